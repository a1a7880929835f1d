/*
 * Takes video, audio and teletext units from writer threads, puts them on a 90 kHz clock and has
 * one program thread turn them into transport packets. A unit passes from Input through stamping
 * into its stream's bounded buffer; the program thread moves it on to the scheduler, whose packets
 * gather in one output block until HandOn. Pauses are cut out on the input side, by shifting input
 * times before stamping. Pause state has its own lock, the clocks another, and neither is held
 * while a writer waits for room. Stop lets the writers leave first, then the thread, and frees the
 * buffers last.
 */
#include "ts_engine.h"

#include <algorithm>
#include <cstring>

namespace vlqtsmux {

namespace {

// Charged for each unit on top of its data, so a flood of tiny units also fills a buffer.
constexpr size_t kUnitHeader = 48;
// 348 packets of 188 bytes make 65424 bytes; one more would give 65612 and pass the limit of
// 65536.
constexpr size_t kOutBlock = 348 * velkbits::kTsPacketSize;  // at most 0x10000 bytes per hand-over
const double kRates[10] = {15, 20, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// The stream type of an input: the record's, the teletext type for teletext.
int StreamTypeOf(const TsProgramRecord& record, int kind) {
  return kind < kTeletext ? record.stream_type[kind] : TeletextStreamType().stream_type;
}

// An input that comes back this far (90 kHz) ahead of where its stamped
// times had got to was lost meanwhile; smaller steps are drift.
constexpr int64_t kGap = 2 * 90000;

}  // namespace

// For example 5 and 29970 both give 29.97. Negative values and 10 to 999 fall back to 25, so the
// result can be divided by for any input.
double FrameRateOf(int32_t value) {
  if (value >= 1000) return value / 1000.0;
  if (value >= 0 && value < 10) return kRates[value];
  return 25;
}

// ---------------------------------------------------------------------------
// Elementary-stream buffer

CESBuffer::CESBuffer(CTsEngine* engine, StreamKind kind, int stream_type, int pid, size_t capacity, int64_t frame_duration)
    : m_engine(engine), m_kind(kind), m_type(stream_type), m_pid(pid), m_capacity(capacity), m_D(frame_duration) {
  const TsStreamType* row = FindStreamType(MediaOf(kind), stream_type);
  if (row) m_ptsFrom = row->pts_from;
  if (kind == kTeletext) {
    m_packetizer = std::make_unique<CTtxTSPacketizer>(pid);
    // Teletext runs on a fixed step of 1800 ticks, 20 ms, whatever frame duration the caller
    // passed.
    m_D = 1800;
  } else {
    m_packetizer = std::make_unique<CTSPacketizer>(pid, stream_type);
  }
}

// The units' on_free callbacks use m_lock and m_used, so the units are let go here, while those
// members still exist.
CESBuffer::~CESBuffer() {
  m_queue.clear();
  m_units.clear();
}

// Makes a writer waiting in Enqueue give up with 1 and ends its pacing. The flags are set before
// the events, so a woken writer finds them.
void CESBuffer::Wake() {
  CAutoLock lock(&m_lock);
  m_closing = true;
  m_noPace = true;
  m_space.Set();
  m_passed.Set();
}

// Unlike Wake, this lets waiting writers finish: their units are taken even beyond the capacity.
void CESBuffer::Close() {
  CAutoLock lock(&m_lock);
  m_noWait = true;
  m_noPace = true;
  m_space.Set();
  m_passed.Set();
}

bool CESBuffer::HasData() {
  CAutoLock lock(&m_lock);
  return !m_units.empty() || m_queue.holds_any();
}

// Rounds v to the nearest point of the grid m_base + n * m_D. With m_base 90000 and m_D 3600,
// 95000 gives 93600. The negative branch rounds down by hand because C++ division truncates
// towards zero: 86000 gives 86400.
int64_t CESBuffer::Snap(int64_t v) const {
  if (m_D <= 0) return v;
  const int64_t k = (m_D / 2 + v - m_base);
  return m_base + m_D * (k >= 0 ? k / m_D : -((-k + m_D - 1) / m_D));
}

// Fits this stream's clock to a shift of the shared offset by `applied`, the largest correction of
// the buffers. With 9000 applied, the buffer that asked for 9000 keeps its m_base, while one that
// asked for 0 moves on by 9000, so both stay in step.
void CESBuffer::ApplyCorrection(int64_t applied) {
  if (m_pending <= applied) m_base += applied - m_pending;
  m_pending = 0;
  m_changed = false;
}

// Compares the stamped time with the input time t and pulls the stream back when they part by more
// than T. An error up to 2 * T is worked off in small growing steps on this stream alone; a larger
// one must first prove stable and then moves the offset shared by video and audio.
void CESBuffer::Drift(int64_t* pts, int64_t* dts, int64_t t) {
  const bool fixed = m_D > 0;
  const int64_t T = fixed ? m_D : 2160;
  // Each step is 5 percent of a frame, or 108 ticks for a stream without a fixed duration.
  const int64_t S = fixed ? m_D * 5 / 100 : 108;
  const int64_t D = fixed ? m_D : std::max<int64_t>(m_increment, 1);
  switch (m_driftState) {
    case DriftState::kSteady:
      if (t - *pts > T) {
        if (t - *pts > 2 * T) {
          m_driftState = DriftState::kJump;
        } else {
          m_k = 1;
          m_driftState = DriftState::kStepForward;
        }
      } else if (*pts - t > T) {
        if (*pts - t > 2 * T) {
          m_driftState = DriftState::kJump;
        } else {
          m_k = 1;
          m_driftState = DriftState::kStepBack;
        }
      }
      break;
    case DriftState::kStepForward:
      *pts += m_k * S;
      *dts += m_k * S;
      // The shift is added to a freshly computed time for each unit, so m_k has to grow for the
      // ramp to proceed. With m_D 3600 a step is 180, and a pts that starts at m_base passes D at
      // the 21st unit, with 3780.
      m_k++;
      if (*pts - m_base > D) {
        // The clock now takes over the whole frame that the ramp has gained. The picture-order
        // anchor moves too, or the pictures up to the next anchor would fall back by a frame.
        m_base += D;
        m_anchor += D;
        m_driftState = DriftState::kSteady;
      }
      break;
    case DriftState::kStepBack:
      *pts -= m_k * S;
      *dts -= m_k * S;
      m_k++;
      if (m_base - *pts > D) {
        m_base -= D;
        m_anchor -= D;
        m_driftState = DriftState::kSteady;
      }
      break;
    case DriftState::kJump: {
      const int64_t distance = Abs(t - *pts);
      // A distance that is still changing restarts the count. The unit that sets it to 5 already
      // uses one, so the correction comes with the sixth unit at a steady distance.
      if (Abs(distance - m_prevDistance) > T) {
        m_countdown = 5;
        m_changed = true;
      }
      m_prevDistance = distance;
      if (m_countdown > 0) {
        m_countdown--;
        break;
      }
      // The distance is the one seen before and no new correction is due.
      if (!m_changed) {
        m_driftState = DriftState::kSteady;
        break;
      }
      const int64_t g = fixed ? Snap(t) : t;
      // How far the stream's next time lies ahead of its input; negative when it lags. OnDrift
      // collects this value from each buffer and clears it through ApplyCorrection, so it must be
      // set before the call.
      m_pending = m_base + (fixed ? m_D : 0) - g;
      m_engine->OnDrift();
      m_driftState = DriftState::kSteady;
      break;
    }
  }
}

// Turns input times into output times in one of three ways: teletext counts on by its step,
// streams without a fixed duration follow their input smoothly, and the others advance by one
// frame per unit. m_base is the clock in all three, and t keeps the input time for the drift
// check.
void CESBuffer::Stamp(int64_t* pts, int64_t* dts, int64_t input, bool has_time) {
  const int64_t offset = m_engine->TimeOffset();
  *pts += offset;
  *dts += offset;
  const int64_t t = *pts;
  // Only the first unit's time counts; later input times are ignored.
  if (m_kind == kTeletext) {
    m_base = m_first ? *pts : m_base + m_D;
    m_first = false;
    *pts = *dts = m_base;
    return;
  }
  if (m_D <= 0) {
    // Zero stands for a clock that has not started.
    if (m_base == 0) {
      m_base = *pts;
    } else if (has_time && *pts - m_base > kGap) {
      // The stream was lost for a while: it comes back at its own time.
      m_base = *pts;
      m_driftState = DriftState::kSteady;
      m_prevDistance = 0;
      m_countdown = 0;
    } else {
      // A step that is zero or negative leaves the clock where it is.
      int64_t d = *pts - m_base;
      if (d <= 0) {
        *pts = m_base;
      } else {
        // The running average weighs the new step by a quarter, and the step is then bounded by
        // it. With an average of 3000 and a step of 40, the average becomes 2260 and the step is
        // raised to 282. While the average is 0 the bounds would both be 0 and stop the clock,
        // hence the test.
        m_increment = (d + 3 * m_increment) / 4;
        if (m_increment > 0) d = std::clamp(d, m_increment / 8, 8 * m_increment);
        m_base += d;
      }
    }
    *pts = m_base;
    *dts = m_base - 9000;
    if (has_time) Drift(pts, dts, t);
    KeepOrder(pts, dts);
    return;
  }
  // The clock advances by a frame for each unit, whether or not it carries a time.
  m_base = m_first ? *pts : m_base + m_D;
  if (has_time && !m_first && !m_resume && t - m_base > kGap) {
    // Units were lost for a while: the stream goes on at the time it came
    // back with (not snapped to the grid of the times before the gap, whose
    // phase drift steps may have moved), its picture-order anchor moved
    // along.
    const int64_t jump = t - m_base;
    m_base += jump;
    m_anchor += jump;
    m_driftState = DriftState::kSteady;
    m_prevDistance = 0;
    m_countdown = 0;
  }
  // Reordered pictures may have been stamped ahead of m_base, so after a cut the clock starts at
  // least one frame past the highest pts given out.
  if (m_resume && !m_first) m_base = std::max(m_base, m_maxPts + m_D);
  m_resume = false;
  m_first = false;
  *dts = m_base - 9000;
  if (m_ptsFrom == PtsFrom::kPictureOrder) {
    *pts = m_base;
    // Picture order counts in half frames from the last picture with order 0: with m_D 3600, order
    // 4 lies 7200 ticks after the anchor. A negative order leaves the pts at m_base.
    if (m_picOrder == 0) {
      m_anchor = m_base;
    } else if (m_picOrder > 0) {
      *pts = m_anchor + int64_t(m_picOrder) * m_D / 2;
    }
  } else if (m_ptsFrom == PtsFrom::kTemporalReference && m_tr >= 0) {
    // Display order from the picture's temporal reference within its GOP.
    if (m_gopStart) m_gopIndex = 0;
    *pts = m_base + int64_t(m_tr - m_gopIndex) * m_D;
    // Counts pictures in coding order, so the difference to m_tr is the reordering. A first
    // picture with reference 2 is shown two frames after its slot; the next one, with reference 0,
    // one frame before its own.
    m_gopIndex++;
  } else {
    *pts = has_time ? Snap(t) : m_base;
  }
  if (*pts < *dts) *pts = *dts;
  // The drift check comes after reordering, since it compares the final pts with the input time,
  // and before KeepOrder, which repairs the order its steps may break.
  if (has_time) Drift(pts, dts, t);
  KeepOrder(pts, dts);
  m_maxPts = std::max(m_maxPts, *pts);
  (void)input;
}

void CESBuffer::KeepOrder(int64_t* pts, int64_t* dts) {
  // Decoding times never go back, whatever the drift steps did.
  if (m_haveStamp && *dts <= m_lastStampedDts) *dts = m_lastStampedDts + 1;
  // Raising the dts can carry it past the pts, so this test has to come second.
  if (*pts < *dts) *pts = *dts;
  m_lastStampedDts = *dts;
  m_haveStamp = true;
}

// Copies the unit and returns 0 when it is stored, 1 when it is refused because the engine stops,
// and 2 when it could not fit even into an empty buffer and would wait for ever.
int CESBuffer::Enqueue(const uint8_t* data, size_t len, int64_t pts, int64_t dts) {
  if (len + kUnitHeader > m_capacity) return 2;
  auto unit = std::make_shared<TsUnit>();
  unit->kind = m_kind;
  unit->data.assign(data, data + len);
  unit->pts = pts;
  unit->dts = dts;
  unit->duration = m_D > 0 ? m_D : std::max<int64_t>(m_increment, 0);
  // Waits for space until the engine stops (the unit is refused) or the
  // inputs close (the last units are taken beyond the limit). The event is
  // reset under the lock, so space freed after the test wakes the wait.
  m_lock.Lock();
  while (m_used + len + kUnitHeader > m_capacity && !m_closing && !m_noWait) {
    m_space.Reset();
    // Lets Ready and the scheduler see that this stream is blocked for want of space, not short of
    // data.
    m_writerWaiting = true;
    m_lock.Unlock();
    m_engine->Notify();
    m_space.Wait();
    m_lock.Lock();
  }
  m_writerWaiting = false;
  if (m_closing) {
    m_lock.Unlock();
    return 1;
  }
  m_used += len + kUnitHeader;
  // Gives back what was charged above. The callback holds a bare pointer to this buffer, so the
  // buffer must outlive its units.
  unit->on_free = [this](size_t n) {
    CAutoLock l(&m_lock);
    m_used -= n + kUnitHeader;
    m_space.Set();
  };
  m_units.push_back(std::move(unit));
  m_lock.Unlock();
  m_lastDts = dts;
  m_engine->Notify();
  // Called without the lock, as it may block. m_noPace goes by reference, so that Wake and Close
  // also end a wait already begun.
  m_engine->Pace(len + kUnitHeader, &m_passed, m_noPace);
  return 0;
}

void CESBuffer::Deliver(bool pcr) {
  std::vector<std::shared_ptr<TsUnit>> units;
  {
    CAutoLock lock(&m_lock);
    // The swap keeps the lock short; on_free takes the same lock when units are released.
    units.swap(m_units);
  }
  // The packets are made when the scheduler reaches each unit.
  m_queue.SetPacketizer(m_packetizer.get(), pcr && m_kind == kVideo);
  for (auto& u : units) m_queue.AddUnit(std::move(u));
}

// ---------------------------------------------------------------------------
// Engine

CTsEngine::CTsEngine() { m_inputsIdle.Set(); }

// The thread runs on this object's members and must have ended before they are destroyed.
CTsEngine::~CTsEngine() { Stop(); }

int CTsEngine::Start(const TsProgramRecord& record, const TsPidSet& pids, bool padding, Output out) {
  // A second Start changes nothing: the new record and output are ignored and 0 is returned.
  if (m_running) return 0;
  m_record = record;
  m_pids = pids;
  m_padding = padding;
  m_out = std::move(out);
  m_outBuf.resize(kOutBlock);
  m_outFill = 0;
  m_stop = false;
  m_ahead = 0;
  m_busyTurn = -1;
  m_data.Reset();
  for (auto& e : m_ended) e = false;
  // One second of lead keeps the decoding times, 9000 ticks before m_base, above zero for input
  // that starts at 0.
  m_offset = 90000;
  m_pause = PauseState::kRunning;
  m_pausedBeforeData = false;
  m_pauseOffset = m_inMinusOut = m_ptsDtsGap = 0;
  m_lastInputPts = m_lastStampedDts = m_lastAudio = m_audioDuration = m_remainder = 0;
  m_firstAudioPts = -1;
  // Cut to whole ticks: 25 frames per second give 3600, 23.976 gives 3753.
  m_D = int64_t(90000 / FrameRateOf(record.frame_rate));
  m_h264.reset();

  // Program tables.
  std::vector<PmtEntry> entries;
  for (int k = 0; k < kStreamKinds; ++k) {
    if (!record.present[k]) continue;
    PmtEntry e;
    e.pid = pids.pid[k];
    e.stream_type = StreamTypeOf(record, k);
    if (const TsStreamType* row = FindStreamType(MediaOf(k), e.stream_type))
      e.descriptors.assign(row->descriptors.begin(), row->descriptors.end());
    entries.push_back(std::move(e));
  }
  m_tables = CProgramTables();
  m_tables.SetProgram(pids.pmt, pids.pcr, std::move(entries));

  std::vector<SchedStream> streams;
  for (int k = 0; k < kStreamKinds; ++k) {
    if (!record.present[k]) continue;
    const int type = StreamTypeOf(record, k);
    // One second of the stream at its nominal rate plus a reserve of 10 MiB for video or 2 MiB for
    // the others. Video at 8000 kbit/s gets 1024000 + 10485760 bytes.
    const size_t bytes = size_t(std::max(record.kbps[k], 0)) * 1024 / 8 + (k == kVideo ? 0xA00000 : 0x200000);
    m_buffers[k] = std::make_unique<CESBuffer>(this, StreamKind(k), type, pids.pid[k], bytes, k == kVideo ? m_D : 0);
    const TsStreamType* row = FindStreamType(MediaOf(k), type);
    if (k == kVideo && row && row->pts_from == PtsFrom::kPictureOrder) m_h264 = std::make_unique<CH264Parser>();
    SchedStream s;
    s.kind = StreamKind(k);
    s.stream_type = type;
    s.pid = pids.pid[k];
    // The scheduler keeps pointers into the buffers, so they may only be freed once the program
    // thread no longer runs.
    s.queue = &m_buffers[k]->queue();
    s.packetizer = &m_buffers[k]->packetizer();
    streams.push_back(s);
  }
  // When the setup fails, Start still goes on: without buffers InputUnit refuses units with 1, and
  // RunPass returns at once.
  m_schedulerOk = m_scheduler.Setup(streams, record.kbps, padding, pids.pcr, true, &m_tables) == 0;
  if (!m_schedulerOk) {
    for (auto& b : m_buffers) b.reset();
  }
  if (!m_worker.Start([this] { ThreadMain(); })) {
    for (auto& b : m_buffers) b.reset();
    m_h264.reset();
    return 1;
  }
  m_running = true;
  return 0;
}

void CTsEngine::Notify() { m_data.Set(); }

void CTsEngine::Pace(size_t len, CAMEvent* passed, const std::atomic<bool>& go_on) {
  // Counts the bytes written since the last pass began and holds the writer only from kAhead on.
  // The program thread itself must not wait here, since only it can end the turn.
  if (m_ahead.fetch_add(len) + len < kAhead || m_worker.IsCurrent()) return;
  // Any turn of the program thread from here on took these units, or
  // stopped short of them for want of another stream's.
  const uint32_t turn = m_turns.load();
  // A writer has already waited in vain during this turn, so the next ones do not try again.
  if (m_busyTurn.load() == int64_t(turn)) return;
  for (int waits = 0; m_turns.load() == turn && !go_on.load() && !m_stop.load(); ++waits) {
    if (waits == kPaceWaits) {
      // The program thread is held (by the output, say): the writers go on
      // into the buffer until it turns again.
      m_busyTurn = int64_t(turn);
      return;
    }
    // The wait is limited, so the loop tests its conditions again even if no signal comes.
    passed->Wait(kPaceWait);
  }
}

// The video and audio buffers share one correction; teletext keeps its own
// clock.
void CTsEngine::OnDrift() {
  int64_t largest = 0;
  bool any = false;
  for (int k = 0; k < kTeletext; ++k) {
    if (!m_buffers[k]) continue;
    // The first buffer found is taken as it is, so the result can be negative when all corrections
    // are.
    if (!any || m_buffers[k]->PendingCorrection() > largest) largest = m_buffers[k]->PendingCorrection();
    any = true;
  }
  m_offset += largest;
  for (int k = 0; k < kTeletext; ++k) {
    if (m_buffers[k]) m_buffers[k]->ApplyCorrection(largest);
  }
}

bool CTsEngine::Ready() {
  // The scheduler decides whether a stream without data is awaited or
  // absent, so a pass runs whenever some stream has something.
  for (auto& b : m_buffers) {
    if (b && (b->HasData() || b->WriterWaiting())) return true;
  }
  return false;
}

void CTsEngine::RunPass(bool stop) {
  // Reset before the units are taken, so bytes written during the pass count towards the next one.
  m_ahead = 0;
  if (!m_schedulerOk) return;
  size_t slot = 0;
  const bool pcr_in_video = m_buffers[kVideo] && m_pids.pcr == m_pids.pid[kVideo];
  for (int k = 0; k < kStreamKinds; ++k) {
    CESBuffer* b = m_buffers[k].get();
    if (!b) continue;
    // The end is read before the units are taken: every unit written
    // before the end was said is then in this pass.
    const bool ended = m_ended[k].load();
    b->Deliver(pcr_in_video);
    m_scheduler.SetEnded(slot, ended);
    // slot counts only the streams present, in the order in which Start handed them to the
    // scheduler; both loops must skip the same streams.
    m_scheduler.SetWriterWaiting(slot++, b->WriterWaiting());
  }
  while (m_scheduler.Pass(this, stop) == 2) HandOn();
  // Hands on a partly filled block too, so no packet waits for a later pass.
  HandOn();
}

void CTsEngine::Put(const TsDesc& d) {
  uint8_t* p = m_outBuf.data() + m_outFill;
  switch (d.kind) {
    case kNull: WriteNullPacket(p); break;
    case kPat: m_tables.WritePat(p); break;
    case kPmt: m_tables.WritePmt(p); break;
    default: WritePacket(d, p, velkbits::kTsPacketSize); break;
  }
  m_outFill += velkbits::kTsPacketSize;
  // The block is a whole number of packets, so the fill level meets its size exactly and the next
  // packet has room.
  if (m_outFill == kOutBlock) HandOn();
}

void CTsEngine::HandOn() {
  if (m_outFill && m_out) m_out(m_outBuf.data(), m_outFill);
  // Emptied even without an output, or Put would run past the block.
  m_outFill = 0;
}

void CTsEngine::ThreadMain() {
  for (;;) {
    m_data.Wait();
    if (m_stop) break;
    if (Ready()) RunPass(false);
    // Counted also when no pass ran, and before Passed, so that a writer woken by it finds the new
    // turn and leaves Pace.
    m_turns++;
    for (auto& b : m_buffers) {
      if (b) b->Passed();
    }
  }
  // A last pass, with the stop flag, for the units stored before the stop.
  RunPass(true);
}

void CTsEngine::CloseInputs() {
  if (!m_running) return;
  for (auto& b : m_buffers) {
    if (b) b->Close();
  }
}

void CTsEngine::EndStream(int kind) {
  if (!IsStreamKind(kind) || !m_running) return;
  // Set before the thread is woken, so the pass that follows sees it.
  m_ended[kind] = true;
  Notify();
}

bool CTsEngine::WriterWaiting(int kind) const {
  return IsStreamKind(kind) && m_running && m_buffers[kind] && m_buffers[kind]->WriterWaiting();
}

size_t CTsEngine::UnitLimit(int kind) const {
  if (!IsStreamKind(kind) || !m_running || !m_buffers[kind]) return 0;
  // The longest unit that Enqueue does not turn away with 2.
  return m_buffers[kind]->capacity() - kUnitHeader;
}

// The order matters: the flag bars new inputs, Wake frees the waiting writers, and only when the
// last has left and the thread has made its final pass are the buffers freed.
void CTsEngine::Stop() {
  if (!m_running) return;
  {
    // Under the input lock: an Input either counted itself in before or
    // sees the stop.
    CAutoLock lock(&m_inputLock);
    m_stop = true;
  }
  m_data.Set();
  for (auto& b : m_buffers) {
    if (b) b->Wake();
  }
  // Writers woken above give up; the buffers live until they have.
  m_inputsIdle.Wait();
  m_worker.Stop();
  for (auto& b : m_buffers) b.reset();
  m_h264.reset();
  m_running = false;
}

// ---------------------------------------------------------------------------
// Input and the pause logic

int CTsEngine::Input(const uint8_t* data, size_t len, int64_t pts, int64_t dts, int kind, bool paused,
                     bool has_time) {
  {
    CAutoLock lock(&m_inputLock);
    if (!m_running || m_stop) return 1;
    // The first input in clears the idle event and the last one out sets it, so Stop can wait for
    // all of them at once.
    if (m_activeInputs++ == 0) m_inputsIdle.Reset();
  }
  const int r = InputUnit(data, len, pts, dts, kind, paused, has_time);
  CAutoLock lock(&m_inputLock);
  if (--m_activeInputs == 0) m_inputsIdle.Set();
  return r;
}

int CTsEngine::InputUnit(const uint8_t* data, size_t len, int64_t pts, int64_t dts, int kind, bool paused,
                         bool has_time) {
  if (!data || len == 0 || !IsStreamKind(kind)) return 1;
  CESBuffer* buf = m_buffers[kind].get();
  if (!buf) return 1;
  if (kind == kTeletext) return InputTeletext(buf, data, len, pts, dts, has_time);
  if (kind == kVideo) return InputVideo(buf, data, len, pts, dts, paused, has_time);
  return InputAudio(buf, kind, data, len, pts, dts, paused, has_time);
}

int64_t CTsEngine::StampUnit(CESBuffer* buf, int64_t* pts, int64_t* dts, int64_t input, bool has_time) {
  CAutoLock stamp(&m_stampLock);
  buf->StampLocked(pts, dts, input, has_time);
  // Read under the same lock, since stamping may itself have changed the offset; InputVideo needs
  // the value that went into this unit's time.
  return m_offset;
}

int CTsEngine::InputTeletext(CESBuffer* buf, const uint8_t* data, size_t len, int64_t pts, int64_t dts,
                             bool has_time) {
  // Shorter units are skipped but reported as taken.
  if (len < 860) return 0;
  std::vector<uint8_t> payload = BuildTeletextPayload(data, len);
  int64_t p = pts, d = dts;
  StampUnit(buf, &p, &d, p, has_time);
  return buf->Enqueue(payload.data(), payload.size(), p, d);
}

void CTsEngine::PauseInputs() {
  if (m_pause == PauseState::kRunning) {
    m_pause = PauseState::kPaused;
    // Set only when a running program is paused. It holds the audio back until ResumeVideo clears
    // it, so that video restarts first.
    m_pausedBeforeData = true;
  } else if (m_pause == PauseState::kResuming) {
    m_pause = PauseState::kPaused;
  }
}

// ---------------------------------------------------------------------------
// Video

int CTsEngine::InputVideo(CESBuffer* buf, const uint8_t* data, size_t len, int64_t pts, int64_t dts, bool paused,
                          bool has_time) {
  int poc = -2;
  int64_t p = 0, d = 0;
  {
    CAutoLock lock(&m_stateLock);
    // Parsed before the pause test, so the parser sees dropped units as well.
    if (m_h264) poc = m_h264->ParseAccessUnit(data, len);
    if (paused) {
      PauseInputs();
      return 0;
    }
    const bool resume = m_pause == PauseState::kPaused;
    if (resume) {
      if (m_h264 && poc != 0) return 0;  // wait for the next IDR unit
      ResumeVideo(buf, pts);
    }
    if (m_h264) buf->SetPicOrder(poc);
    p = pts - m_pauseOffset;
    d = dts - m_pauseOffset;
    // A resumed unit is stamped as if it had no time, so it takes the clock's next slot without a
    // drift check.
    const int64_t offset = StampUnit(buf, &p, &d, p, has_time && !resume);
    // Input times from here on map onto the clock the resumed unit got.
    if (resume) m_pauseOffset = pts - (p - offset);
  }
  // Outside the state lock, because it can wait for space while audio input needs that lock.
  const int r = buf->Enqueue(data, len, p, d);
  if (r) return r;
  CAutoLock lock(&m_stateLock);
  NoteVideoWritten(pts, p, d, poc);
  return 0;
}

void CTsEngine::ResumeVideo(CESBuffer* buf, int64_t pts) {
  // Puts the unit one frame after the last picture. With a last dts of 981000, a gap of 9000,
  // m_inMinusOut -90000 and m_D 3600, input 1500000 gives an offset of 596400 and maps to 903600;
  // the time offset of 90000 makes it 993600, one frame after 990000.
  m_pauseOffset = pts - m_D - m_inMinusOut - m_ptsDtsGap - m_lastStampedDts;
  m_pause = PauseState::kResuming;
  m_pausedBeforeData = false;
  buf->ResumeAfterCut();
}

void CTsEngine::NoteVideoWritten(int64_t pts, int64_t p, int64_t d, int poc) {
  m_lastInputPts = pts;
  m_lastStampedDts = d;
  if (m_pause == PauseState::kRunning) {
    if (m_inMinusOut == 0) m_inMinusOut = pts - p;
    const int64_t gap = p - d;
    // H.264 takes the gap of the latest picture with order 0; other video keeps the largest gap
    // seen.
    if (m_h264 ? poc == 0 : gap > m_ptsDtsGap) m_ptsDtsGap = gap;
  } else if (m_pause == PauseState::kResuming && !m_buffers[kAudio1] && !m_buffers[kAudio2]) {
    // Without audio the first picture written ends the resume; otherwise InputAudio does.
    m_pause = PauseState::kRunning;
  }
}

// ---------------------------------------------------------------------------
// Audio

int CTsEngine::InputAudio(CESBuffer* buf, int kind, const uint8_t* data, size_t len, int64_t pts, int64_t dts,
                          bool paused, bool has_time) {
  AudioWrites writes;
  bool ends_resume = false;
  int64_t p = pts, d = dts;
  {
    CAutoLock lock(&m_stateLock);
    if (paused) {
      PauseInputs();
      return 0;
    }
    if (!AudioMayPass(pts)) return 0;
    if (kind == kAudio2) {
      StampUnit(buf, &p, &d, p, has_time);
    } else if (!PlanAudioWrites(pts, dts, &writes, &ends_resume)) {
      return 0;
    }
  }
  if (kind == kAudio2) return buf->Enqueue(data, len, p, d);
  for (auto [p0, d0] : writes) {
    p = p0;
    d = d0;
    // Stamped one at a time just before writing, since each stamp advances the stream's clock.
    StampUnit(buf, &p, &d, p0, has_time);
    const int r = buf->Enqueue(data, len, p, d);
    if (r) return r;
    CAutoLock lock(&m_stateLock);
    NoteAudioWritten(p0);
  }
  CAutoLock lock(&m_stateLock);
  if (m_pause == PauseState::kResuming && ends_resume) m_pause = PauseState::kRunning;
  return 0;
}

bool CTsEngine::AudioMayPass(int64_t pts) {
  const bool video = m_buffers[kVideo] != nullptr;
  if (m_pausedBeforeData && (m_pause == PauseState::kPaused || m_pause == PauseState::kResuming)) {
    if (video) {
      // Back to paused, so that the next video unit goes through the resume again.
      if (m_pause == PauseState::kResuming) m_pause = PauseState::kPaused;
      return false;
    }
    // Without video nothing else resumes the program: audio does.
    m_pausedBeforeData = false;
    ResumeAudio(pts);
  } else if (m_pause == PauseState::kPaused) {
    if (video) return false;
    ResumeAudio(pts);
  }
  return true;
}

void CTsEngine::ResumeAudio(int64_t pts) {
  // Places this unit one audio frame after the last: with m_lastAudio 900000 and a duration of
  // 2160, input 1500000 gives an offset of 597840 and maps to 902160.
  m_pauseOffset = pts - m_lastAudio - std::max<int64_t>(m_audioDuration, 0);
  m_pause = PauseState::kRunning;
}

bool CTsEngine::PlanAudioWrites(int64_t pts, int64_t dts, AudioWrites* writes, bool* ends_resume) {
  if (m_pause != PauseState::kResuming) {
    writes->emplace_back(pts - m_pauseOffset, dts - m_pauseOffset);
    return true;
  }
  if (m_audioDuration <= 0) {
    // No audio frame length learned before the pause: nothing to line the
    // gap up with, the audio goes on from here.
    writes->emplace_back(pts - m_pauseOffset, pts - m_pauseOffset);
    *ends_resume = true;
    return true;
  }
  const int64_t e = pts - m_pauseOffset;
  const int64_t dur = m_audioDuration;
  // Would overlap the audio written before the pause, so the unit is dropped.
  if (e < m_lastAudio + dur) return false;
  // With m_lastAudio 900000, a duration of 2160 and e 909000, the span of 9000 gives f = 4 and a
  // remainder of 360. Repeats go to 902160, 904320 and 906480, then the unit itself to 909000. The
  // remainder is carried into the next unit's span.
  const int64_t span = e - m_lastAudio + m_remainder;
  int64_t f = span / dur;
  m_remainder = span % dur;
  if (m_remainder >= dur) {
    f++;
    m_remainder -= dur;
  }
  // The gap is filled with repeats of this unit, at most a second of them.
  const int64_t most = std::max<int64_t>(1, 90000 / dur);
  for (int64_t k = 1; k < f && k <= most; ++k) writes->emplace_back(m_lastAudio + k * dur, m_lastAudio + k * dur);
  writes->emplace_back(e, e);
  *ends_resume = f <= 1 || f > most;
  return true;
}

void CTsEngine::NoteAudioWritten(int64_t input) {
  if (m_firstAudioPts < 0) {
    m_firstAudioPts = input;
  } else if (m_audioDuration == 0 && input > m_firstAudioPts) {
    // The frame length is learned once, from the first two distinct times written.
    m_audioDuration = input - m_firstAudioPts;
  }
  m_lastAudio = input;
}

}  // namespace vlqtsmux
