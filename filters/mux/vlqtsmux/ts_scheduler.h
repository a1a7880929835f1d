// The 27 MHz multiplex clock and the decoder buffer model: slot by slot it
// picks a table, a PCR, an elementary-stream packet or a null packet.
#pragma once

#include <cstdint>
#include <climits>
#include <deque>
#include <vector>

#include "ts_packet.h"

namespace vlqtsmux {

// Where the scheduler puts the packets it picks, in their order: each one
// is written before the next is picked.
class TsPacketSink {
 public:
  virtual void Put(const TsDesc& d) = 0;

 protected:
  ~TsPacketSink() = default;
};

struct SchedStream {
  StreamKind kind = kVideo;
  int stream_type = 0;
  int pid = 0;
  DescQueue* queue = nullptr;  // filled by the stream's packetizer
  const CTSPacketizer* packetizer = nullptr;
  bool writer_waiting = false;  // sampled by the program thread before a pass
  bool ended = false;  // the input said it sends nothing more
};

class CTsScheduler {
 public:
  // Bit rates in kbit/s; `tables` when this program writes PAT and PMT.
  // 1 when the present streams' rates add up to 0.
  int Setup(const std::vector<SchedStream>& streams, const int kbps[4], bool padding, int pcr_pid, bool tables,
            CProgramTables* pat_pmt);
  // Puts what the streams carry next to `sink`; with `stop` every queue is
  // drained. 1 while the clock has not started; 2 when the pass stopped at
  // its size limit with more to schedule (hand the output on and call
  // again).
  int Pass(TsPacketSink* sink, bool stop);
  void SetWriterWaiting(size_t slot, bool waiting) { m_slots[slot].s.writer_waiting = waiting; }
  void SetEnded(size_t slot, bool ended) { m_slots[slot].s.ended = ended; }

  // An empty stream whose last unit is this far (90 kHz) behind the newest
  // unit of another stream is taken as absent: the others go on without it.
  static constexpr int64_t kAbsentAfter = 5 * 90000;
  // Packets one pass puts at most before they are handed on.
  static constexpr size_t kPassLimit = 100000;

  double ticks_per_packet() const { return m_x; }
  int pcr_interval() const { return m_nPcr; }
  int psi_interval() const { return m_nPsi; }
  bool clock_started() const { return m_started; }

 private:
  // Levels and costs in bits; the rate in bits per second, credited per
  // 90 kHz tick with the remainder carried so slow rates still fill.
  struct Stage {
    int64_t capacity = 0, rate = 0, level = 0, cost = 0, last = INT64_MIN, carry = 0;
  };
  struct Slot {
    SchedStream s;
    int64_t allowance = 0;
    int64_t unit_left = 0;
    bool new_unit = true;
    std::deque<std::pair<int64_t, int64_t>> units;  // (decoding time, size)
    int64_t deadline = 0;
    std::vector<Stage> stages;
    // Video after a discarded unit: wait for the next unit that carries the
    // stream header, so decoding restarts cleanly.
    bool resync = false;
    size_t blocked_stage = 0;  // the stage that failed the last test
    bool ready = false;  // buffer model set up from the stream's first unit
    bool seen = false;  // some unit has been queued
    int64_t frontier = 0;  // decoding time of the newest queued unit
    int64_t first = 0;  // decoding time of the first queued unit
    // The head packet is too early while the clock is below this: asking
    // again before then would answer the same.
    int64_t early_until = INT64_MIN;
  };
  enum Answer { kEmpty, kStale, kTooEarly, kBlocked, kDue, kNoRoom, kEligible };

  bool StartClock(bool stop);
  void NoteQueued();
  bool Absent(size_t i, bool stop) const;
  bool SlotStart(Slot& slot, int64_t* start);
  Answer Ask(Slot& slot, int64_t t, int64_t* priority);
  bool StageTest(Slot& slot, int64_t t);
  // Clock at which the stage that failed has gathered its cost again.
  int64_t StageReady(const Slot& slot) const;
  // The slot's front descriptor taken: its payload leaves the allowance
  // and the unit (the caller pops it).
  void Consume(Slot& slot);
  // Takes the PCR when it asks for one and puts the descriptor.
  void Store(TsDesc& d);
  void StoreTables();
  void StoreNull();
  // After a slot is stored: the clock, the count and the PCR it may call for.
  void Slotted();
  void StorePcr();
  void Put(const TsDesc& d) {
    m_sink->Put(d);
    ++m_handed;
  }
  void AdvanceClock() {
    m_ext += m_extInc;
    m_base += m_baseInc;
    if (m_ext >= 300) {
      m_ext -= 300;
      m_base++;
    }
  }
  // Adds k slots to the count, its remainders by the PCR and table
  // intervals kept along.
  void Count(uint32_t k) {
    const uint32_t before = m_counter;
    m_counter += k;
    if (m_counter < before) {
      // The count wrapped: the phases start over from its new value.
      m_pcrPhase = m_counter % uint32_t(m_nPcr);
      m_psiPhase = m_counter % uint32_t(m_nPsi);
      return;
    }
    m_pcrPhase += k;
    if (m_pcrPhase >= uint32_t(m_nPcr)) m_pcrPhase %= uint32_t(m_nPcr);
    m_psiPhase += k;
    if (m_psiPhase >= uint32_t(m_nPsi)) m_psiPhase %= uint32_t(m_nPsi);
  }
  // Skips null slots up to `target` without storing them (padding off).
  void SkipTo(int64_t target);
  // Slots a gap of g ticks takes, as SkipTo reckons them, for the gaps
  // below kSkipTable.
  static constexpr size_t kSkipTable = 2048;
  std::vector<uint32_t> m_slotsFor;

  std::vector<Slot> m_slots;
  CProgramTables* m_tables = nullptr;
  bool m_writesTables = false;
  bool m_padding = false;
  int m_pcrPid = 0;
  bool m_pcrInVideo = false;
  int m_videoSlot = -1;
  int64_t m_R = 0, m_Rv = 0;
  double m_x = 0;
  int64_t m_baseInc = 0, m_extInc = 0;
  int m_nPcr = 1, m_nPsi = 1;
  int64_t m_base = 0;
  uint32_t m_counter = 0;
  uint32_t m_pcrPhase = 0;  // m_counter % m_nPcr
  uint32_t m_psiPhase = 0;  // m_counter % m_nPsi
  uint32_t m_lastPcrCounter = 0;
  int m_lastVideoCc = 0;
  bool m_anyWaiting = false;
  // The clock runs unwrapped; only what is written is taken modulo 2^33.
  int64_t m_M = 0;
  // Apart from the base: stored one by one, they would be loaded as a pair
  // (and wait for both stores) where the compiler adds them in one step.
  int64_t m_ext = 0;
  bool m_started = false;
  size_t m_handed = 0;  // packets put since the pass began or last stopped at its limit
  TsPacketSink* m_sink = nullptr;
};

}  // namespace vlqtsmux
