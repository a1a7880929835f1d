/*
 * Mixes PCM from several lines into one stream on a worker thread. Push copies each block,
 * resampled if needed, into its line's ring and queues a time-stamped Block for it. Loop wakes at
 * short intervals, lets Decide align the lines on the master's clock, has MixAll add a period of
 * each ready line to the master's, and hands the result to the output callback. m_lock guards this
 * state but is released around waits and the callback, so lines can change meanwhile. The first
 * AddLine fixes the mix format and creates the master; Push is refused until Start.
 */
#include "audio_mixer.h"

#include <algorithm>
#include <cstring>

#include "audio_result.h"
#include "crash_dump.h"

namespace vlqaprcs {

LONG WINAPI AudioProcessorCrashDump(EXCEPTION_POINTERS* ptrs);

// The result is not looked at here; Start applies the level again and reports a failure.
CAudioMixEngine::CAudioMixEngine() { ApplyLevel(); }

CAudioMixEngine::~CAudioMixEngine() { StopThread(); }

// Ring size in bytes, eight times what dwBufferMs spans: 192000 bytes a second and 1000 ms give
// 1536000. The product is 64-bit because 8000 ms would already overflow 32 bits. The fallback rate
// serves until AddLine has set a format.
uint32_t CAudioMixEngine::Capacity() const {
  const uint64_t bps = m_bytesPerSecond ? m_bytesPerSecond : 192000;
  return uint32_t(bps * m_param.dwBufferMs * 8 / 1000);
}

// Sets the period in frames and resizes the transform and the buffers with it. m_period changes
// only after InitMix succeeded. The buffers get eight bytes per frame, so 512 frames take 4096.
int CAudioMixEngine::ApplyLevel() {
  const uint32_t period = m_param.dwLevel == 0 ? 512 : m_param.dwLevel == 1 ? 16384 : 32768;
  if (period == m_period && m_fft.MixPoints() == period) return 0;
  m_fft.ReleaseMix();
  if (m_fft.InitMix(period) != 0) return kResultNoResources;
  m_period = period;
  try {
    m_out.assign(size_t(period) * 8, 0);
    m_slave.assign(size_t(period) * 8, 0);
  } catch (...) {
    return kResultNoResources;
  }
  return kResultOk;
}

int CAudioMixEngine::SetParam(const VLQ_AUDIO_MIX_PARAM& p) {
  CAutoLock g(&m_lock);
  // The period and the rings must not change under a running loop.
  if (m_running) return kResultRunning;
  const uint32_t previous = m_param.dwBufferMs;
  m_param = p;
  m_param.dwBufferMs = std::clamp<uint32_t>(p.dwBufferMs, 1000, 8000);
  if (m_param.dwFlags == 0) m_param.dwFlags = 7;
  if (m_param.dwLevel > 2) m_param.dwLevel = 2;
  const uint32_t cap = Capacity();
  if (cap < 1000) {
    m_param.dwBufferMs = previous;
  } else {
    // Only rings without data are replaced, since queued blocks refer to their bytes by offset. A
    // ring that is already large enough is kept.
    for (auto& [id, l] : m_lines)
      if (l->ringFill == 0 && l->ring.size() < cap) {
        l->ring.assign(cap, 0);
        l->read = l->write = 0;
      }
  }
  return ApplyLevel();
}

void CAudioMixEngine::GetParam(VLQ_AUDIO_MIX_PARAM* p) {
  CAutoLock g(&m_lock);
  *p = m_param;
}

int CAudioMixEngine::AddLine(int32_t id, const VLQ_AUDIO_FORMAT_BLOCK& format, const VLQ_AUDIO_LINE_INFO& info,
                             const VLQ_AUDIO_PRCS_FORMAT& mixFormat, int32_t masterId, Output out) {
  CCrashDumpGuard guard(AudioProcessorCrashDump);
  // Each line has one of the sixteen queues: ids beyond them are refused.
  if (id < 1 || id >= kMaxLines) return kResultInvalid;
  CAutoLock g(&m_lock);
  // Each call with a valid id replaces the callback for the whole mixer, not just for this line.
  m_output = std::move(out);
  // The mix format and the master's id count on the first call only; later calls keep the ones
  // stored.
  if (!m_opened) {
    m_format = mixFormat;
    // At least 1, because it serves as a divisor. Two 16-bit channels give 4 bytes a frame and, at
    // 48000, 192000 bytes a second.
    m_frameBytes = std::max<uint32_t>(1, mixFormat.dwChannels * mixFormat.dwBitsPerSample / 8);
    m_bytesPerSecond = m_frameBytes * mixFormat.dwSamplingRate;
    m_masterId = masterId;
    auto master = std::make_unique<Line>();
    master->format.fmt = mixFormat;
    master->ring.assign(Capacity(), 0);
    m_lines[masterId] = std::move(master);
    m_opened = true;
  }
  // Also refuses the master's id and a removed line that has not been erased yet.
  if (m_lines.count(id)) return kResultInvalid;
  if (m_lines.size() >= size_t(kMaxLines)) return kResultNoResources;
  auto line = std::make_unique<Line>();
  if (format.fmt.dwSamplingRate != m_format.dwSamplingRate) {
    line->resampler = CreateResampleStage(format.fmt.dwSamplingRate, m_format.dwSamplingRate, m_format.dwChannels);
    if (!line->resampler) return kResultNoLineResampler;
  }
  line->format = format;
  line->info = info;
  try {
    line->ring.assign(Capacity(), 0);
    line->scratch.assign(Capacity(), 0);
  } catch (...) {
    return kResultNoResources;
  }
  m_lines[id] = std::move(line);
  // Start launches the thread only when m_run is set. A line added before Start leaves the launch
  // to it; one added afterwards launches here.
  m_run = true;
  if (m_started) return StartThread();
  return kResultOk;
}

int CAudioMixEngine::StartThread() {
  // A loop that ended on a stop asked from its own thread is joined first.
  if (m_thread.Joinable() && m_thread.state() == CWorkerThread::kStopped && !m_thread.IsCurrent()) m_thread.Join();
  // A thread that is still joinable counts as started and is left alone.
  if (m_thread.Joinable() || m_thread.Start([this] { Loop(); })) return kResultOk;
  return kResultNoResources;
}

// Needs m_lock held, as the waiter counts are read here.
void CAudioMixEngine::WakePushers() {
  for (auto& [id, l] : m_lines)
    if (l->waiters) l->room->Set();
}

int CAudioMixEngine::RemoveLine(int32_t id) {
  CAutoLock g(&m_lock);
  auto it = m_lines.find(id);
  // Only marks the line: Push refuses it from now on, while the loop still plays its full periods
  // before erasing it. The master's id and unknown ids are ignored without an error.
  if (it != m_lines.end() && id != m_masterId) it->second->removed = true;
  return 0;
}

void CAudioMixEngine::SetMasterId(int32_t id) {
  CAutoLock g(&m_lock);
  if (!m_opened) m_masterId = id;
}

bool CAudioMixEngine::HasLines() {
  CAutoLock g(&m_lock);
  // The master is an entry too, so one entry means no added lines.
  return m_lines.size() > 1;
}

bool CAudioMixEngine::MasterHasRoom(uint32_t length) {
  CAutoLock g(&m_lock);
  auto it = m_lines.find(m_masterId);
  return it == m_lines.end() || it->second->ring.size() - it->second->ringFill >= length;
}

// Gives up the oldest block whole. `fill` counts silence and real data, `ringFill` only bytes held
// in the ring, so a silence block lowers the first alone.
void CAudioMixEngine::DropOldest(Line& l) {
  if (l.queue.empty()) {
    l.read = l.write = l.fill = l.ringFill = 0;
    return;
  }
  const Block b = l.queue.front();
  l.queue.pop_front();
  l.fill -= std::min(l.fill, b.length);
  if (!b.silence) {
    l.read = (b.offset + b.length) % uint32_t(l.ring.size());
    l.ringFill -= std::min(l.ringFill, b.length);
  }
}

// Durations are in 100-ns units, and the result is cut to whole frames. At 176400 bytes a second
// with 4-byte frames, 50000 units (5 ms) make 882 bytes, cut to 880.
uint32_t CAudioMixEngine::BytesFor(int64_t duration) const {
  if (duration <= 0) return 0;
  const uint64_t bytes = uint64_t(duration) * m_bytesPerSecond / 10000000;
  return uint32_t(bytes - bytes % m_frameBytes);
}

// Moves the start of the line back to `from` without using ring space. The caller picks `bytes` so
// that the silence ends where the old front begins.
void CAudioMixEngine::PrependSilence(Line& l, int64_t from, uint32_t bytes) {
  if (bytes == 0) return;
  Block b;
  b.silence = true;
  b.time = from;
  b.length = bytes;
  l.queue.push_front(b);
  l.fill += bytes;
}

void CAudioMixEngine::RepairGaps(Line& l) {
  if (l.queue.empty() || !m_bytesPerSecond) return;
  const Block& last = l.queue.back();
  const int64_t span = last.time + int64_t(last.length) * 10000000 / m_bytesPerSecond - l.queue.front().time;
  const int64_t held = int64_t(l.fill) * 10000000 / m_bytesPerSecond;
  // Compares the time the queue spans with the time its bytes last, and goes on only when over 25
  // ms are unaccounted for.
  if (span - held <= 250000) return;
  for (size_t i = 1; i < l.queue.size(); i++) {
    const Block& prev = l.queue[i - 1];
    const int64_t end = prev.time + int64_t(prev.length) * 10000000 / m_bytesPerSecond;
    const int64_t gap = l.queue[i].time - end;
    const uint32_t bytes = BytesFor(gap);
    // Gaps of 150 ms or more stay as real breaks. At 192000 bytes a second, 10-ms blocks at 0 and
    // 400000 leave a gap of 300000, filled with 5760 bytes.
    if (gap > 0 && gap < 1500000 && bytes >= m_frameBytes) {
      Block b;
      b.silence = true;
      b.time = end;
      b.length = bytes;
      l.queue.insert(l.queue.begin() + long(i), b);
      l.fill += bytes;
      // Steps over the inserted silence, so the next pass compares the block after it with its
      // true neighbour.
      i++;
    }
  }
}

int CAudioMixEngine::Push(int32_t id, const uint8_t* data, uint32_t length, int64_t refTime, int64_t startTime,
                          int64_t latency, const VLQ_AUDIO_FORMAT_BLOCK* newFormat) {
  CCrashDumpGuard guard(AudioProcessorCrashDump);
  CAutoLock g(&m_lock);
  if (!m_running) return kResultRunning;
  if (length == 0) return kResultOk;
  // The first master block sets the zero point from which all block times are counted.
  if (id == m_masterId && m_masterStart == -1) m_masterStart = startTime;
  auto it = m_lines.find(id);
  if (it == m_lines.end() || it->second->removed) return kResultInvalid;
  Line& l = *it->second;
  if (newFormat) {
    if (newFormat->fmt.dwSamplingRate != l.format.fmt.dwSamplingRate) {
      l.resampler.reset();
      // A line already at the mix rate needs no stage and goes into the ring directly.
      if (newFormat->fmt.dwSamplingRate != m_format.dwSamplingRate) {
        l.resampler = CreateResampleStage(newFormat->fmt.dwSamplingRate, m_format.dwSamplingRate, m_format.dwChannels);
        if (!l.resampler) return kResultNoLineResampler;
        if (l.scratch.size() < l.ring.size()) l.scratch.assign(l.ring.size(), 0);
      }
    }
    l.format = *newFormat;
  }
  if (l.resampler) {
    const int n = l.resampler->Resample(data, length, l.scratch.data(), uint32_t(l.scratch.size()));
    if (n < 0) return kResultInvalid;
    data = l.scratch.data();
    length = uint32_t(n);
    // The stage may take input without giving output yet; that is a success with nothing to queue.
    if (length == 0) return 0;
  }
  if (l.fresh && !l.queue.empty() && l.ring.size() < size_t(length) * 16) {
    // Blocks this large need room for sixteen of them: the empty rings grow.
    for (auto& [lid, other] : m_lines)
      if (other->ringFill == 0 && other->ring.size() < size_t(length) * 16) {
        other->ring.assign(size_t(length) * 16, 0);
        other->scratch.assign(size_t(length) * 16, 0);
        other->read = other->write = 0;
      }
  }
  const uint32_t cap = uint32_t(l.ring.size());
  // A block larger than the ring could never fit, and the loop below would not end.
  if (length > cap) return kResultInvalid;
  while (cap - l.ringFill < length) {
    if (l.info.dwSourceType == 1 && id != m_masterId) {
      // A file line waits for room while the mixer runs.
      if (!WaitForRoom(id, l) && !m_running) return kResultRunning;
      // The lock was released during the wait, so the line may be gone. Comparing the address also
      // catches a different line stored under the same id.
      it = m_lines.find(id);
      if (it == m_lines.end() || it->second->removed || it->second.get() != &l) return kResultInvalid;
      continue;
    }
    DropOldest(l);
  }
  Block b;
  // With refTime and latency 0, a start of 5000000 and a master start of 3000000, the block lies
  // at 2000000, or 200 ms.
  b.time = refTime + startTime + latency - m_masterStart;
  b.offset = l.write;
  b.length = length;
  // Copies in two parts around the ring's end: with cap 1000, write at 900 and length 300, 100
  // bytes go to the end and 200 to the front, leaving write at 200.
  const uint32_t first = std::min(length, cap - l.write);
  std::memcpy(l.ring.data() + l.write, data, first);
  std::memcpy(l.ring.data(), data + first, length - first);
  l.write = (l.write + length) % cap;
  l.fill += length;
  l.ringFill += length;
  l.queue.push_back(b);
  return kResultOk;
}

bool CAudioMixEngine::WaitForRoom(int32_t id, Line& l) {
  // Reset only here, under the lock, right after the room was looked at;
  // the mixer sets it under the lock after it took from the ring.
  l.room->Reset();
  // WakePushers signals only lines with a waiter, so this must be counted before the lock is
  // released.
  l.waiters++;
  const std::shared_ptr<CAMEvent> room = l.room;  // outlives a line erased meanwhile
  BOOL woken;
  {
    CAutoUnlock u(&m_lock);
    woken = room->Wait(500);
  }
  // The line is looked up again before `l` is touched, as it may have been erased during the wait.
  auto it = m_lines.find(id);
  if (it != m_lines.end() && it->second.get() == &l && l.waiters) l.waiters--;
  return woken != FALSE;
}

// Takes up to n bytes from the front and returns the time of the first one, or 0 for an empty
// line. A null `out` discards the bytes. Silence is written as zeros and leaves the ring position
// alone.
int64_t CAudioMixEngine::Read(Line& l, uint8_t* out, uint32_t n) {
  const uint32_t cap = uint32_t(l.ring.size());
  const int64_t time = l.queue.empty() ? 0 : l.queue.front().time;
  while (n > 0 && !l.queue.empty()) {
    Block& b = l.queue.front();
    const uint32_t take = std::min(n, b.length);
    if (b.silence) {
      if (out) std::memset(out, 0, take);
    } else {
      const uint32_t first = std::min(take, cap - b.offset);
      if (out) {
        std::memcpy(out, l.ring.data() + b.offset, first);
        std::memcpy(out + first, l.ring.data(), take - first);
      }
      l.ringFill -= std::min(l.ringFill, take);
      b.offset = (b.offset + take) % cap;
      l.read = b.offset;
    }
    l.fill -= std::min(l.fill, take);
    b.length -= take;
    // A block used in part keeps a correct time for its remainder: 1920 bytes at 192000 a second
    // move it by 100000.
    if (m_bytesPerSecond) b.time += int64_t(take) * 10000000 / m_bytesPerSecond;
    if (b.length == 0) l.queue.pop_front();
    if (out) out += take;
    n -= take;
  }
  return time;
}

bool CAudioMixEngine::MixAll(uint32_t Q, int64_t* time) {
  auto master = m_lines.find(m_masterId);
  if (master == m_lines.end() || master->second->queue.empty()) return false;
  *time = Read(*master->second, m_out.data(), Q);
  for (auto& [id, l] : m_lines) {
    // A line without a full period is left out of this mix and keeps its data. The master is not
    // checked for a full period here; the callers see to that.
    if (id == m_masterId || l->fill < Q || l->queue.empty()) continue;
    l->fresh = false;
    // Taken before Read, which may remove the front block.
    const double gain = l->queue.front().gain;
    Read(*l, m_slave.data(), Q);
    CAudioFft::MixRecord r{true, reinterpret_cast<int16_t*>(m_out.data()),
                           reinterpret_cast<const int16_t*>(m_slave.data()), Q, Q, gain};
    m_fft.MixStreams(r);
  }
  return true;
}

// Answers 0 when a period can be mixed, 3 when only the master is left, and 1 or 2 when the loop
// has to wait, which it treats alike. On the way it fills gaps, erases finished lines and shifts
// the others onto the master's time.
int CAudioMixEngine::Decide(uint32_t Q) {
  for (auto& [id, l] : m_lines) RepairGaps(*l);
  for (auto it = m_lines.begin(); it != m_lines.end();) {
    if (it->first != m_masterId && it->second->removed && it->second->fill < Q)
      it = m_lines.erase(it);
    else
      ++it;
  }
  if (m_lines.size() == 1) return 3;
  auto masterIt = m_lines.find(m_masterId);
  if (masterIt == m_lines.end()) return 2;
  Line& master = *masterIt->second;
  auto oldest = [](const Line& l) { return l.queue.empty() ? int64_t(0) : l.queue.front().time; };
  int64_t latest = INT64_MIN, earliest = INT64_MAX;
  uint32_t smallest = UINT32_MAX;
  int othersShort = 0;
  const bool masterShort = master.fill < Q;
  for (auto& [id, l] : m_lines) {
    // Only lines with a full period enter the spread, so a nearly empty one can't distort it.
    if (l->fill >= Q) {
      latest = std::max(latest, oldest(*l));
      earliest = std::min(earliest, oldest(*l));
    }
    if (l->fill) smallest = std::min(smallest, l->fill);
    if (id != m_masterId && l->fill < Q) othersShort++;
  }
  const int64_t spread = latest == INT64_MIN ? 0 : latest - earliest;
  if (!m_resync) {
    // More than 4 seconds apart: each such call adds one period's length. With 512 frames at 48000
    // that is about 0.0107 s, so the flag is set at the 188th.
    if (spread > 40000000 && earliest > 0) {
      m_lateness += m_bytesPerSecond ? double(Q) / m_bytesPerSecond : 0;
      if (m_lateness >= 2.0) m_param.dwFlags |= VLQ_AUDIO_MIX_DROP_DELAYED_SLAVE;
      return 1;
    }
    if (!masterShort && othersShort > 0) {
      if (spread > 2000000) return 1;
      if (othersShort > int(m_lines.size() / 2)) return 2;
      return smallest != UINT32_MAX && smallest >= Q ? 1 : 2;
    }
    // Outside a resync, a short master with all other lines full still goes on to the alignment;
    // during a resync any short line means waiting.
    if (masterShort && othersShort > 0) return 2;
  } else if (masterShort || othersShort > 0) {
    return 2;
  }
  // Alignment on the master's clock.
  const int64_t mt = oldest(master);
  if (m_resync) {
    // After a restart, lines that begin later than the master are padded back to its time instead
    // of cutting the master.
    for (auto& [id, l] : m_lines)
      if (id != m_masterId && !l->queue.empty() && oldest(*l) > mt) PrependSilence(*l, mt, BytesFor(oldest(*l) - mt));
  }
  // Computed anew after each padding step, since padding changes the front times.
  auto latestTime = [&] {
    int64_t t = INT64_MIN;
    for (auto& [id, l] : m_lines)
      if (!l->queue.empty()) t = std::max(t, oldest(*l));
    return t;
  };
  int64_t top = latestTime();
  Line* newest = nullptr;
  size_t behind = 0;
  for (auto& [id, l] : m_lines) {
    if (l->queue.empty()) continue;
    if (top - oldest(*l) > 200000) behind++;
    if (l->fresh && oldest(*l) == top && id != m_masterId) newest = l.get();
  }
  // When a new line is the latest and at least half of the lines lag over 20 ms behind it, the new
  // line is padded. Otherwise the last step would discard the others' data to catch up with it.
  if (newest && behind * 2 >= m_lines.size()) {
    PrependSilence(*newest, mt, BytesFor(oldest(*newest) - mt));
    newest->fresh = false;
    top = latestTime();
  }
  if (top - mt >= 200000 && master.fill) {
    for (auto& [id, l] : m_lines)
      if (id != m_masterId && !l->queue.empty() && oldest(*l) - mt > 200000)
        PrependSilence(*l, mt, BytesFor(oldest(*l) - mt));
    top = latestTime();
  }
  for (auto& [id, l] : m_lines) {
    if (l->queue.empty() || !l->fill) continue;
    const int64_t lag = top - oldest(*l);
    // What still lags by over 20 ms is discarded up to the latest front: a lag of 300000 at 192000
    // bytes a second drops up to 5760 bytes.
    if (lag > 200000) Read(*l, nullptr, std::min(l->fill, BytesFor(lag)));
  }
  // Checked again because the discarding may have left less than a period.
  if (master.fill < Q) return 2;
  for (auto& [id, l] : m_lines) {
    if (id != m_masterId && l->fill < Q) return 1;
    if (l->queue.empty()) return 2;
  }
  m_resync = false;
  m_lateness = 0;
  return 0;
}

void CAudioMixEngine::Loop() {
  CCrashDumpGuard guard(AudioProcessorCrashDump);
  CAutoLock g(&m_lock);
  auto hand = [&](uint32_t n, int64_t time) {
    // Reading has just freed ring space, so waiting pushers are woken before the lock is released.
    WakePushers();
    // A local copy, because AddLine can replace m_output while the callback runs unlocked.
    Output out = m_output;
    CAutoUnlock u(&m_lock);
    if (out) out(m_out.data(), n, time);
  };
  while (m_run) {
    bool on;
    {
      CAutoUnlock u(&m_lock);
      on = m_thread.Sleep(1);
    }
    if (!on || !m_run) break;
    const uint32_t Q = m_period * m_frameBytes;
    if (!(m_param.dwFlags & VLQ_AUDIO_MIX_PTS_SYNC)) {
      // Simple mix: a full master period and whatever other line has one.
      for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (it->first != m_masterId && it->second->removed && it->second->fill < Q)
          it = m_lines.erase(it);
        else
          ++it;
      }
      auto master = m_lines.find(m_masterId);
      int64_t time = 0;
      if (master != m_lines.end() && master->second->fill >= Q && MixAll(Q, &time)) hand(Q, time);
      continue;
    }
    for (int answer = Decide(Q); m_run;) {
      int64_t time = 0;
      if (answer == 0) {
        if (!MixAll(Q, &time)) break;
        hand(Q, time);
      } else if (answer == 3) {
        auto master = m_lines.find(m_masterId);
        if (master == m_lines.end() || master->second->queue.empty()) break;
        uint32_t n = std::min(Q, master->second->fill);
        // A lone master may hand over less than a period, but only whole frames.
        n -= n % m_frameBytes;
        if (n == 0) break;
        time = Read(*master->second, m_out.data(), n);
        hand(n, time);
      } else {
        break;
      }
      answer = Decide(Q);
      // Mixing goes on while full periods are ready, but a lone master hands over one piece per
      // wake-up, since a second answer of 3 ends the loop.
      if (answer != 0) break;
    }
  }
  ApplyLevel();
}

int CAudioMixEngine::Start() {
  CAutoLock g(&m_lock);
  if (ApplyLevel() != 0) return 1;
  // Set even when no thread is needed yet, so the master can be pushed and a later AddLine
  // launches the loop.
  m_started = m_running = true;
  if (m_run && StartThread() != kResultOk) return 1;
  return 0;
}

void CAudioMixEngine::StopThread() {
  bool run;
  {
    CAutoLock g(&m_lock);
    // m_run is remembered and put back below, so the next Start launches the thread without a new
    // AddLine.
    run = m_run;
    m_run = false;
    WakePushers();
  }
  // From the mixer's own thread this only asks: the loop ends after its
  // hand-over, and the next start or the destructor joins it.
  m_thread.Stop();
  CAutoLock g(&m_lock);
  m_run = run;
  // Times may have drifted apart over the pause, so the next run aligns all lines before it mixes.
  m_resync = true;
}

void CAudioMixEngine::Stop() {
  // The loop is stopped first, because the lines it reads are erased and emptied next.
  StopThread();
  CAutoLock g(&m_lock);
  for (auto it = m_lines.begin(); it != m_lines.end();) {
    if (it->second->removed) {
      it = m_lines.erase(it);
      continue;
    }
    Line& l = *it->second;
    l.queue.clear();
    l.read = l.write = l.fill = l.ringFill = 0;
    // Lines survive a stop with their rings and formats but count as new again, so the next run
    // can pad them as late joiners.
    l.fresh = true;
    ++it;
  }
  m_started = m_running = false;
  // Lets the first master block after a restart set a new zero point.
  m_masterStart = -1;
}

}  // namespace vlqaprcs
