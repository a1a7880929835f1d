// The TS multiplexing engine: one program of up to four elementary-stream
// buffers that stamp and queue units, a program thread that packetizes and
// schedules them and writes the packets to the output callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "streams.h"
#include "ts_packet.h"
#include "ts_parse.h"
#include "ts_scheduler.h"
#include "ts_stream_types.h"
#include "velk_worker_thread.h"

namespace vlqtsmux {

struct TsProgramRecord {
  int32_t present[4] = {0, 0, 0, 0};  // video, audio 1, audio 2, teletext
  int32_t stream_type[3] = {0, 0, 0};  // video, audio 1, audio 2
  int32_t kbps[4] = {13000, 500, 500, 500};
  int32_t frame_rate = 4;  // index below 1000, else thousandths of a frame/s
};

struct TsPidSet {
  int32_t pid[4] = {100, 101, 102, 104};
  int32_t pcr = 100;
  int32_t pmt = 103;
};

// Frames per second of a program record's frame-rate value.
double FrameRateOf(int32_t value);

class CTsEngine;

// A buffer's handling of the distance between its stamps and its input
// times.
enum class DriftState {
  kSteady,  // within a threshold
  kStepForward,  // the input runs ahead: stamps step forward until a frame is gained
  kStepBack,  // the input lags: stamps step back until a frame is given up
  kJump,  // beyond two thresholds: watched for a few units, then corrected for the whole program
};

// The program's pause state.
enum class PauseState {
  kRunning,
  kPaused,  // units are dropped
  kResuming,  // video resumed; audio lines its gap up before the program runs again
};

class CESBuffer {
 public:
  CESBuffer(CTsEngine* engine, StreamKind kind, int stream_type, int pid, size_t capacity, int64_t frame_duration);
  ~CESBuffer();
  // Turns input times (90 kHz) into the stream's time stamps; called with
  // the engine's stamping lock held.
  void StampLocked(int64_t* pts, int64_t* dts, int64_t input, bool has_time) { Stamp(pts, dts, input, has_time); }
  // Queues a stamped unit, waiting while the buffer is full. 0 when
  // queued; 1 when the engine stops meanwhile; 2 when the unit can never
  // fit.
  int Enqueue(const uint8_t* data, size_t len, int64_t pts, int64_t dts);
  void SetPicOrder(int v) { m_picOrder = v; }
  // The next unit starts a new run after a cut: it is shown after every
  // unit shown so far.
  void ResumeAfterCut() { m_resume = true; }
  void SetTemporalRef(int tr, bool gop_start) {
    m_tr = tr;
    m_gopStart = gop_start;
  }
  // Program thread: queues the units written since the last call (their
  // packets are made as the scheduler reaches them).
  void Deliver(bool pcr);
  bool HasData();
  bool WriterWaiting() const { return m_writerWaiting.load(); }
  // Stop: a waiting writer gives up.
  void Wake();
  // Inputs closing: writers no longer wait for space.
  void Close();
  // Program thread, after each turn: a writer pacing itself goes on.
  void Passed() { m_passed.Set(); }
  size_t capacity() const { return m_capacity; }
  DescQueue& queue() { return m_queue; }
  const CTSPacketizer& packetizer() const { return *m_packetizer; }
  StreamKind kind() const { return m_kind; }
  int stream_type() const { return m_type; }
  int pid() const { return m_pid; }
  int64_t last_dts() const { return m_lastDts; }
  // Drift handling across the program's buffers.
  int64_t PendingCorrection() const { return m_pending; }
  void ApplyCorrection(int64_t applied);

 private:
  void Stamp(int64_t* pts, int64_t* dts, int64_t input, bool has_time);
  void Drift(int64_t* pts, int64_t* dts, int64_t input);
  int64_t Snap(int64_t v) const;
  void KeepOrder(int64_t* pts, int64_t* dts);

  CTsEngine* m_engine;
  StreamKind m_kind;
  int m_type;
  PtsFrom m_ptsFrom = PtsFrom::kInput;
  int m_pid;
  size_t m_capacity;
  int64_t m_D;  // 0: variable timing
  std::unique_ptr<CTSPacketizer> m_packetizer;
  DescQueue m_queue;

  CCritSec m_lock;
  CAMEvent m_space{TRUE};  // set when space is freed or writers stop waiting
  CAMEvent m_passed;  // set after each turn of the program thread
  size_t m_used = 0;
  std::vector<std::shared_ptr<TsUnit>> m_units;  // written, not yet packetized
  std::atomic<bool> m_writerWaiting{false};
  std::atomic<bool> m_closing{false};
  bool m_noWait = false;
  std::atomic<bool> m_noPace{false};  // stopping or closing: writers go on at once

  // Time stamping.
  bool m_first = true;
  int64_t m_base = 0;
  int64_t m_increment = 0;
  int64_t m_anchor = 0;
  int m_picOrder = -1;
  int m_tr = -1;
  bool m_gopStart = false;
  int m_gopIndex = 0;
  int64_t m_lastDts = 0;
  int64_t m_maxPts = 0;
  bool m_resume = false;
  bool m_haveStamp = false;
  int64_t m_lastStampedDts = 0;
  // Drift.
  DriftState m_driftState = DriftState::kSteady;
  int m_k = 1;
  int64_t m_prevDistance = 0;
  int m_countdown = 0;
  bool m_changed = false;
  int64_t m_pending = 0;
};

class CTsEngine : private TsPacketSink {
 public:
  using Output = std::function<void(const uint8_t* data, size_t len)>;

  CTsEngine();
  ~CTsEngine();
  // 1 when nothing could be started; 0 when running.
  int Start(const TsProgramRecord& record, const TsPidSet& pids, bool padding, Output out);
  // 0 taken, 1 refused (not running, empty, bad kind), 2 too large.
  int Input(const uint8_t* data, size_t len, int64_t pts, int64_t dts, int kind, bool paused, bool has_time);
  // Drains every buffer through the scheduler and joins the thread. A
  // writer waiting for space gives up (its Input answers 1).
  void Stop();
  // Before a stop that still takes the last units: writers stop waiting
  // for space, so nothing blocks while those units come.
  void CloseInputs();
  // The input of this kind sends nothing more: the others no longer wait
  // for it.
  void EndStream(int kind);
  bool WriterWaiting(int kind) const;
  // The largest unit the stream's buffer takes (0 when absent).
  size_t UnitLimit(int kind) const;
  bool running() const { return m_running; }
  void SetPadding(bool on) { m_padding = on; }
  bool padding() const { return m_padding; }

  // Called by the buffers.
  int64_t TimeOffset() const { return m_offset; }
  void OnDrift();
  void Notify();
  bool stopping() const { return m_stop.load(); }
  // After a unit of `len` bytes is queued: once the units queued since the
  // last pass add up to kAhead, the writer lets the program thread take
  // them before it goes on, so they are packetized while still in the
  // cache. Not on the program thread itself, nor once `go_on` tells the
  // writer to stop waiting.
  void Pace(size_t len, CAMEvent* passed, const std::atomic<bool>& go_on);
  static constexpr size_t kAhead = 512 * 1024;
  // A writer waits at most kPaceWaits times kPaceWait ms for a turn.
  static constexpr int kPaceWaits = 5;
  static constexpr DWORD kPaceWait = 4;

 private:
  // (Input time, decoding time) pairs an audio unit is written at.
  using AudioWrites = std::vector<std::pair<int64_t, int64_t>>;

  void ThreadMain();
  int InputUnit(const uint8_t* data, size_t len, int64_t pts, int64_t dts, int kind, bool paused, bool has_time);
  int InputTeletext(CESBuffer* buf, const uint8_t* data, size_t len, int64_t pts, int64_t dts, bool has_time);
  int InputVideo(CESBuffer* buf, const uint8_t* data, size_t len, int64_t pts, int64_t dts, bool paused,
                 bool has_time);
  int InputAudio(CESBuffer* buf, int kind, const uint8_t* data, size_t len, int64_t pts, int64_t dts, bool paused,
                 bool has_time);
  // Stamps a unit under the stamping lock; the time offset as it stands
  // after the stamp.
  int64_t StampUnit(CESBuffer* buf, int64_t* pts, int64_t* dts, int64_t input, bool has_time);
  // The pause and resume steps, with the state lock held.
  void PauseInputs();
  void ResumeVideo(CESBuffer* buf, int64_t pts);
  void NoteVideoWritten(int64_t pts, int64_t p, int64_t d, int poc);
  bool AudioMayPass(int64_t pts);
  void ResumeAudio(int64_t pts);
  bool PlanAudioWrites(int64_t pts, int64_t dts, AudioWrites* writes, bool* ends_resume);
  void NoteAudioWritten(int64_t input);
  bool Ready();
  void RunPass(bool stop);
  // Writes the packet into the output block, handed on when full.
  void Put(const TsDesc& d) override;
  // Hands on the packets of a block begun.
  void HandOn();

  TsProgramRecord m_record;
  TsPidSet m_pids;
  bool m_padding = false;
  Output m_out;
  std::unique_ptr<CESBuffer> m_buffers[4];
  std::unique_ptr<CH264Parser> m_h264;
  CTsScheduler m_scheduler;
  bool m_schedulerOk = false;
  CProgramTables m_tables;
  std::vector<uint8_t> m_outBuf;
  size_t m_outFill = 0;  // packets of m_outBuf not yet handed on

  CWorkerThread m_worker;
  CCritSec m_stateLock;  // pause state of the inputs
  CCritSec m_stampLock;  // time stamping and drift across the buffers
  CAMEvent m_data;  // units written, an end said, or the stop
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_ahead{0};  // bytes queued since the last pass took the units
  std::atomic<uint32_t> m_turns{0};  // turns of the program thread
  std::atomic<int64_t> m_busyTurn{-1};  // the turn a writer stopped waiting for
  std::atomic<bool> m_ended[4] = {false, false, false, false};
  CCritSec m_inputLock;
  CAMEvent m_inputsIdle{TRUE};  // set while no Input runs
  int m_activeInputs = 0;
  bool m_running = false;
  int64_t m_offset = 90000;

  // Pause and resume.
  PauseState m_pause = PauseState::kRunning;
  bool m_pausedBeforeData = false;
  int64_t m_pauseOffset = 0;
  int64_t m_inMinusOut = 0;
  int64_t m_ptsDtsGap = 0;
  int64_t m_lastInputPts = 0;
  int64_t m_lastStampedDts = 0;
  int64_t m_lastAudio = 0;
  int64_t m_audioDuration = 0;
  int64_t m_firstAudioPts = -1;
  int64_t m_remainder = 0;
  int64_t m_D = 0;
};

}  // namespace vlqtsmux
