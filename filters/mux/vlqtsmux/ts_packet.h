// The transport stream as written: packet descriptors, the packetizers
// that cut one elementary-stream unit into PES-carrying packets, the
// packet writer and the program tables with their CRC.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "crc32_mpeg.h"
#include "mpeg_ts.h"

namespace vlqtsmux {

enum TsKind : uint8_t { kNull = 0, kPat = 1, kPmt = 2, kEs = 3, kPcrOnly = 4 };
enum StreamKind { kVideo = 0, kAudio1 = 1, kAudio2 = 2, kTeletext = 3 };
constexpr int kStreamKinds = 4;
constexpr bool IsStreamKind(int kind) { return kind >= kVideo && kind <= kTeletext; }

// One elementary-stream unit; its bytes live until its last packet has
// been written, then `on_free` gives the space back.
struct TsUnit {
  StreamKind kind = kVideo;
  std::vector<uint8_t> data;
  int64_t pts = 0, dts = 0;  // 90 kHz
  int64_t duration = 0;
  std::function<void(size_t)> on_free;
  ~TsUnit() {
    if (on_free) on_free(data.size());
  }
};

// Fields ordered and sized to keep a descriptor to a cache line and a
// half: the scheduler reads one per packet.
struct TsDesc {
  int64_t time = 0;  // scheduled time, 90 kHz
  // This packet's share of the unit. The unit's last packet holds it: the
  // packets leave their queue in order, so it outlives the others.
  const TsUnit* es = nullptr;
  std::shared_ptr<TsUnit> unit;
  int payload_off = 0;
  int payload_len = 0;
  int64_t pcr_base = 0;
  // PES header of the unit (first packet only).
  int64_t pts = 0, dts = 0;
  int pes_len = 0;
  int unit_payload = 0;
  int16_t pid = velkbits::kTsNullPid;
  int16_t af_len = 0;
  int16_t stuffing = 0;
  int16_t pcr_ext = 0;
  int16_t stream_id = 0;
  int16_t hdr_len = 0;
  int16_t pes_stuffing = 0;
  int16_t pes_header_bytes = 0;
  TsKind kind = kNull;
  int8_t cc = 0;
  int8_t afc = 1;
  int8_t pts_dts_flags = 0;
  bool pcr = false;
  bool pusi = false;
  bool want_pcr = false;  // first packet of a unit that carries the PCR
};

class CTSPacketizer;

// Descriptors first in, first out, in blocks that are kept for reuse once
// emptied, so a steady stream allocates nothing and nothing is moved. Units
// may wait in it whole: their packets are made when the front reaches
// them, while they are still in the cache.
class DescQueue {
 public:
  template <typename Q, typename D>
  class Iter {
   public:
    Iter(Q* q, size_t i) : m_q(q), m_i(i) {}
    D& operator*() const { return (*m_q)[m_i]; }
    D* operator->() const { return &(*m_q)[m_i]; }
    Iter& operator++() {
      ++m_i;
      return *this;
    }
    bool operator!=(const Iter& o) const { return m_i != o.m_i; }
    bool operator==(const Iter& o) const { return m_i == o.m_i; }

   private:
    Q* m_q;
    size_t m_i;
  };
  using iterator = Iter<DescQueue, TsDesc>;
  using const_iterator = Iter<const DescQueue, const TsDesc>;

  // Whether nothing is queued; the next waiting unit's packets are made
  // when none are left.
  bool empty() {
    if (!m_size && !m_waiting.empty()) Fill();
    return m_size == 0;
  }
  // Packets or waiting units queued, without making packets.
  bool holds_any() const { return m_size || !m_waiting.empty(); }
  // Packets made so far.
  size_t size() const { return m_size; }
  // Units whose packets `packetizer` makes when they are reached, with the
  // PCR when `pcr`; a unit it refuses is dropped.
  void SetPacketizer(CTSPacketizer* packetizer, bool pcr) {
    m_packetizer = packetizer;
    m_pcr = pcr;
  }
  void AddUnit(std::shared_ptr<TsUnit> unit) { m_waiting.push_back(std::move(unit)); }
  // Decoding times of the oldest and the newest unit queued (not empty).
  int64_t oldest_time() { return front().es ? front().es->dts : front().time; }
  int64_t newest_time() {
    if (!m_waiting.empty()) return m_waiting.back()->dts;
    return back().es ? back().es->dts : back().time;
  }
  TsDesc& operator[](size_t i) { return At(m_head + i); }
  const TsDesc& operator[](size_t i) const { return At(m_head + i); }
  TsDesc& front() { return At(m_head); }
  const TsDesc& front() const { return At(m_head); }
  TsDesc& back() { return At(m_head + m_size - 1); }
  const TsDesc& back() const { return At(m_head + m_size - 1); }
  void push_back(TsDesc d) {
    if (m_head + m_size == m_blocks.size() * kBlock) AddBlock();
    At(m_head + m_size) = std::move(d);
    ++m_size;
  }
  // A descriptor added at the back as a copy of `d`, to be filled in
  // place (it stays where it is until popped).
  TsDesc& emplace_back(const TsDesc& d) {
    if (m_head + m_size == m_blocks.size() * kBlock) AddBlock();
    TsDesc& slot = At(m_head + m_size);
    slot = d;
    ++m_size;
    return slot;
  }
  // Drops the front descriptor (and the unit, from its last packet).
  void pop_front() {
    At(m_head).unit.reset();
    --m_size;
    if (++m_head == kBlock) {
      DropFirstBlock();
      m_head = 0;
    }
  }
  // The front descriptor taken out.
  TsDesc take_front() {
    TsDesc d = std::move(At(m_head));
    pop_front();
    return d;
  }
  void clear() {
    while (m_size) pop_front();
    m_waiting.clear();
  }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, m_size); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, m_size); }

 private:
  void Fill();
  static constexpr size_t kBlock = 256;
  static constexpr size_t kSpare = 16;  // emptied blocks kept
  TsDesc& At(size_t i) { return m_blocks[i / kBlock][i % kBlock]; }
  const TsDesc& At(size_t i) const { return m_blocks[i / kBlock][i % kBlock]; }
  // A unit's packets fill a few blocks at most: the first one leaves the
  // front of a short vector.
  void DropFirstBlock() {
    if (m_spare.size() < kSpare) m_spare.push_back(std::move(m_blocks.front()));
    m_blocks.erase(m_blocks.begin());
  }
  void AddBlock() {
    if (m_spare.empty()) {
      m_blocks.push_back(std::make_unique<TsDesc[]>(kBlock));
    } else {
      m_blocks.push_back(std::move(m_spare.back()));
      m_spare.pop_back();
    }
  }
  std::vector<std::unique_ptr<TsDesc[]>> m_blocks;
  std::vector<std::unique_ptr<TsDesc[]>> m_spare;
  size_t m_head = 0;  // in the first block
  size_t m_size = 0;
  std::deque<std::shared_ptr<TsUnit>> m_waiting;
  CTSPacketizer* m_packetizer = nullptr;
  bool m_pcr = false;
};

class CTSPacketizer {
 public:
  CTSPacketizer(int pid, int stream_type) : m_pid(pid), m_type(stream_type) {}
  virtual ~CTSPacketizer() = default;
  // Appends the unit's packets to `q`; 0 on success, 1 when refused.
  int Packetize(const std::shared_ptr<TsUnit>& unit, DescQueue* q, bool pcr);
  int pid() const { return m_pid; }
  // Continuity counter of the last packet with payload.
  int last_cc() const { return m_cc; }

 protected:
  virtual int BuildPesHeader(const TsUnit& u, TsDesc* pes);
  int SplitPes(const TsDesc& pes, const std::shared_ptr<TsUnit>& unit, DescQueue* q, bool pcr);

  int m_pid;
  int m_type;
  int m_cc = 15;  // the first packet carries 0
};

class CTtxTSPacketizer : public CTSPacketizer {
 public:
  explicit CTtxTSPacketizer(int pid);

 protected:
  int BuildPesHeader(const TsUnit& u, TsDesc* pes) override;
};

// Renders an elementary-stream or PCR-only descriptor; false for a buffer
// shorter than a packet.
bool WritePacket(const TsDesc& d, uint8_t* out, size_t room);
void WriteNullPacket(uint8_t* out);

// CRC-32/MPEG-2 over `n` bytes.
using velkbits::Crc32Mpeg;

struct PmtEntry {
  int stream_type;
  int pid;
  std::vector<uint8_t> descriptors;
};

// PAT and PMT writers with their own continuity counters.
class CProgramTables {
 public:
  void SetProgram(int pmt_pid, int pcr_pid, std::vector<PmtEntry> entries) {
    m_pmtPid = pmt_pid;
    m_pcrPid = pcr_pid;
    m_entries = std::move(entries);
  }
  void WritePat(uint8_t* out);
  void WritePmt(uint8_t* out);

 private:
  int m_pmtPid = 103;
  int m_pcrPid = 100;
  std::vector<PmtEntry> m_entries;
  int m_patCc = 15;
  int m_pmtCc = 15;
};

// The teletext PES payload of one 860-byte (or longer) VBI sample.
std::vector<uint8_t> BuildTeletextPayload(const uint8_t* vbi, size_t len);

}  // namespace vlqtsmux
