// The audio mixer: a time-stamped ring per line (the engine's own master
// line and up to 15 slaves) and a thread that mixes whole periods of all
// lines in the frequency domain and hands the result back to the engine.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "audio_routines.h"
#include "resample_stage.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"
#include "vlqaprcs.h"

namespace vlqaprcs {

constexpr int kMaxLines = 16;  // line ids 0..15, one queue each

class CAudioMixEngine {
 public:
  // The mixed block: data, length, time.
  using Output = std::function<void(uint8_t*, uint32_t, int64_t)>;

  CAudioMixEngine();
  ~CAudioMixEngine();

  int SetParam(const VLQ_AUDIO_MIX_PARAM& p);
  void GetParam(VLQ_AUDIO_MIX_PARAM* p);
  // Opens the mixer with `mixFormat` and the master line on first use.
  int AddLine(int32_t id, const VLQ_AUDIO_FORMAT_BLOCK& format, const VLQ_AUDIO_LINE_INFO& info,
              const VLQ_AUDIO_PRCS_FORMAT& mixFormat, int32_t masterId, Output out);
  int RemoveLine(int32_t id);
  int Push(int32_t id, const uint8_t* data, uint32_t length, int64_t refTime, int64_t startTime, int64_t latency,
           const VLQ_AUDIO_FORMAT_BLOCK* newFormat);
  void SetMasterId(int32_t id);
  bool HasLines();
  // True when the master line has room for `length` bytes.
  bool MasterHasRoom(uint32_t length);
  int Start();
  void Stop();

 private:
  struct Block {
    bool silence = false;
    int64_t time = 0;
    uint32_t offset = 0, length = 0;
    double gain = 1.0;
  };
  struct Line {
    VLQ_AUDIO_FORMAT_BLOCK format{};
    VLQ_AUDIO_LINE_INFO info{};
    std::vector<uint8_t> ring;
    uint32_t read = 0, write = 0;
    uint32_t fill = 0;      // queued bytes, silence included
    uint32_t ringFill = 0;  // bytes held in the ring
    std::deque<Block> queue;
    std::unique_ptr<IResampleStage> resampler;
    std::vector<uint8_t> scratch;
    bool removed = false, fresh = true;
    // Manual-reset, set when the mixer took from the rings while a push
    // of this line waits for room.
    std::shared_ptr<CAMEvent> room = std::make_shared<CAMEvent>(TRUE);
    uint32_t waiters = 0;
  };

  int ApplyLevel();
  uint32_t Capacity() const;
  void DropOldest(Line& l);
  // Reads n bytes of the line's queued audio into out (null: drops them);
  // returns the time of its first byte.
  int64_t Read(Line& l, uint8_t* out, uint32_t n);
  uint32_t BytesFor(int64_t duration) const;
  void PrependSilence(Line& l, int64_t from, uint32_t bytes);
  void RepairGaps(Line& l);
  // With time-stamp sync: 0 mix all lines, 1 wait, 2 nothing to do, 3 the
  // master alone.
  int Decide(uint32_t Q);
  // Mixes Q bytes of every line into the output buffer; false when the
  // master has nothing queued.
  bool MixAll(uint32_t Q, int64_t* time);
  // Under the lock: a file line's push waits up to 500 ms for room (the
  // lock let go meanwhile); true when woken by the mixer.
  bool WaitForRoom(int32_t id, Line& l);
  // Under the lock: wakes the pushes waiting for room in their line.
  void WakePushers();
  // Under the lock: starts the mixer thread when none runs; -4 when it
  // cannot be made.
  int StartThread();
  void Loop();
  void StopThread();

  // Threads: callers (parameters, lines, pushes of slave lines), the
  // engine's block path (pushes of the master line, HasLines and
  // MasterHasRoom) and the mixer thread. m_lock guards every member below
  // but m_thread; the mixer thread lets go of it while it sleeps and while
  // it hands a mixed block to the engine, and a file line's push while it
  // waits for room. Nothing else is locked under it.
  CCritSec m_lock;
  VLQ_AUDIO_MIX_PARAM m_param{7, 0, 1000, 0, 0};
  uint32_t m_period = 8192;
  VLQ_AUDIO_PRCS_FORMAT m_format{};
  uint32_t m_bytesPerSecond = 0, m_frameBytes = 4;
  int32_t m_masterId = 0;
  std::map<int32_t, std::unique_ptr<Line>> m_lines;
  std::vector<uint8_t> m_out, m_slave;
  CAudioFft m_fft;
  Output m_output;
  int64_t m_masterStart = -1;
  bool m_opened = false, m_run = false, m_started = false, m_running = false;
  bool m_resync = true;
  double m_lateness = 0;
  CWorkerThread m_thread;
};

}  // namespace vlqaprcs
