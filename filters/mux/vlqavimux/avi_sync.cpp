// Lining up the two streams before each packet: start alignment, gap
// filling, offset correction, and the frame dropper of the drop mode.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio_headers.h"
#include "avi_engine.h"

namespace vlqavimux {

namespace {

// Upper bound of the entries one gap may add, so that a wild time stamp
// cannot flood the queue.
constexpr int64_t kMaxGapEntries = 108000;

// A fraction of exactly one half goes down: 2.5 gives 2 and 2.6 gives 3.
int64_t RoundHalfUp(double v) {
  const double f = std::floor(v);
  return int64_t(v - f > 0.5 ? f + 1 : f);
}

// PCM silence of `bytes` in entries of at most `piece` bytes from `start`
// on, chained after `previous`.
std::vector<MuxQueueEntry> SilenceEntries(int64_t bytes, int64_t piece, uint32_t avg, int64_t start, int64_t previous,
                                          uint32_t offset) {
  std::vector<MuxQueueEntry> add;
  int64_t t = start;
  while (bytes > 0 && int64_t(add.size()) < kMaxGapEntries) {
    MuxQueueEntry s;
    s.key = 1;
    s.silence = 1;
    s.offset = offset;
    s.length = uint32_t(std::min(bytes, piece));
    s.time = t;
    s.previousTime = add.empty() ? previous : add.back().time;
    t += s.length == avg ? 10000000 : int64_t(double(s.length) / avg * 1e7);
    bytes -= s.length;
    add.push_back(s);
  }
  return add;
}

}  // namespace

// One frame period in 100-ns units, from the rate cut to two decimals: a framePeriod of 33366
// gives 29.97 and so 333667. A rate that is cut to 0 falls back to 333333.
int64_t CAviMuxEngine::FrameTime() {
  const double fps = std::trunc(1e6 / std::max<uint32_t>(m_writer.framePeriod, 1) * 100) / 100.0;
  return fps > 0 ? std::max<int64_t>(int64_t(1e7 / fps), 1) : 333333;
}

// How far the audio lags the video after taking off the time already written; both queues need an
// entry. With both fronts at 5 s, 5 s of video and 4.8 s of audio written, it is about 2000000; a
// negative value means the audio is ahead.
int64_t CAviMuxEngine::Offset() {
  const int64_t writtenVideo = int64_t(double(m_writer.framePeriod) * double(m_videoFramesWritten) / 1e6 * 1e7);
  const int64_t writtenAudio = int64_t(m_audioSecondsWritten * 1e7);
  return m_audioQueue.front().time - m_videoQueue.front().time - writtenAudio + writtenVideo;
}

void CAviMuxEngine::PopAudioFront() {
  const MuxQueueEntry& e = m_audioQueue.front();
  // Entries without ringData, such as the copies from FillAudioGapsByRepeat, hold no ring bytes of
  // their own, so m_audioUsed must stay as it is.
  if (e.ringData) m_audioUsed -= e.length;
  m_audioQueue.pop_front();
}

void CAviMuxEngine::PopVideoFront() {
  m_videoQueue.pop_front();
  if (m_videoCounter) m_videoCounter--;
}

// Returns 1 to wait and 0 to go on writing. Gaps are filled before the offset is measured, because
// OffsetCorrection reads the queue fronts and would take an unfilled gap there for an offset
// between the streams.
int CAviMuxEngine::Synchronise(uint32_t mask) {
  if (mask != kAviAudioAndVideo) {
    if (mask == kAviVideo && !m_intraVideo && m_alignPending) {
      CAutoLock v(&m_videoLock);
      if (AlignToKeyFrame()) return 1;
      m_alignPending = false;
    }
    return 0;
  }
  // Code that needs both locks must take the video lock first as here, or two threads can block
  // each other.
  CAutoLock v(&m_videoLock);
  CAutoLock a(&m_audioLock);
  if (!m_intraVideo && m_split.splitOn && !m_videoEnded && !HasTwoKeyFrames()) return 1;
  if (m_videoQueue.empty() && m_videoEnded) return 0;
  if (m_audioQueue.empty() && m_audioEnded) return 0;
  if (m_videoQueue.empty() || m_audioQueue.empty()) return EmptyQueueRule();
  if (m_alignPending && StartAlignment()) return 1;
  if (m_videoQueue.empty() || m_audioQueue.empty()) return 1;
  if (m_pcm)
    FillPcmGaps();
  else
    FillAudioGapsByRepeat();
  if (m_videoQueue.empty() || m_audioQueue.empty()) return 1;
  FillVideoGaps();
  if (m_videoQueue.empty() || m_audioQueue.empty()) return 1;
  return OffsetCorrection();
}

// With one queue empty the caller waits, except in m_syncMode once the other stream's full flag is
// set: that stream is then written alone.
int CAviMuxEngine::EmptyQueueRule() {
  if (!m_syncMode) return 1;
  // A stream written alone gets its gaps filled as it does beside the other.
  if (m_audioQueue.empty()) {
    if (!m_videoFull) return 1;
    FillVideoGaps();
    return 0;
  }
  if (m_videoQueue.empty()) {
    if (!m_audioFull) return 1;
    if (m_pcm)
      FillPcmGaps();
    else
      FillAudioGapsByRepeat();
    return 0;
  }
  return 1;
}

bool CAviMuxEngine::HasTwoKeyFrames() const {
  int n = 0;
  for (const MuxQueueEntry& e : m_videoQueue)
    if (e.key && ++n >= 2) return true;
  return false;
}

// Drops frames up to the first key frame, as a decoder cannot start at a frame that depends on
// earlier ones. Without a key frame the queue is emptied and 1 returned; this check also keeps the
// second loop from running into an empty queue.
int CAviMuxEngine::AlignToKeyFrame() {
  if (!m_alignPending || m_videoQueue.empty()) return 0;
  const bool anyKey = std::any_of(m_videoQueue.begin(), m_videoQueue.end(), [](const MuxQueueEntry& e) { return e.key; });
  if (!anyKey) {
    while (!m_videoQueue.empty()) PopVideoFront();
    return 1;
  }
  while (!m_videoQueue.front().key) PopVideoFront();
  return 0;
}

// Drops or adds entries until both streams start close together; 1 means wait. Starts up to 50 ms
// apart are accepted at once for intra-only video, up to 150 ms for other video.
int CAviMuxEngine::StartAlignment() {
  if (m_writer.videoKind == kAviVideoH264 && !m_spsSeen) return 1;
  int64_t t = 1;
  if (!m_intraVideo) {
    if (AlignToKeyFrame()) return 1;
    t = 3;
  }
  auto done = [&] {
    m_firstAudioTime = m_audioQueue.front().time;
    m_firstVideoTime = m_videoQueue.front().time;
    m_videoCounter = m_videoQueue.size();
    m_alignPending = false;
    m_aloneVideoFrames = 0;
    m_aloneAudioSeconds = 0.0;
    return 0;
  };
  const WAVEFORMATEX* wfx = m_writer.audio;
  // A stream that was written alone before the other came starts where its
  // first written entry was: the fronts are compared with those starts.
  const bool videoFixed = m_aloneVideoFrames > 0, audioFixed = m_aloneAudioSeconds > 0;
  // Time written alone: 30 frames of 40000 microseconds give 12000000. gap() takes it off the
  // front's time to get back to where that stream started.
  const int64_t videoShift = int64_t(double(m_writer.framePeriod) * double(m_aloneVideoFrames) / 1e6 * 1e7);
  const int64_t audioShift = int64_t(m_aloneAudioSeconds * 1e7);
  auto gap = [&] {
    return (m_videoQueue.front().time - videoShift) - (m_audioQueue.front().time - audioShift);
  };
  // PCM silence that covers the audio's late start; false when none fits.
  auto silenceUpTo = [&](int64_t late) {
    if (!m_pcm || !wfx || !wfx->nBlockAlign) return false;
    const int64_t bytes = int64_t(double(late) / 1e7 * wfx->nAvgBytesPerSec) / wfx->nBlockAlign * wfx->nBlockAlign;
    if (bytes < wfx->nBlockAlign) return false;
    InsertPcmSilenceAtFront(bytes);
    return true;
  };
  int64_t d = gap();
  if (std::llabs(d) <= t * 500000) return done();
  for (size_t guard = m_audioQueue.size() + m_videoQueue.size() + 4; guard > 0; --guard) {
    if (d > 0) {
      // Audio written alone stays whole: no queued audio is dropped to
      // meet video that starts later.
      if (audioFixed) return done();
      // With video 1200000 later and audio entries 400000 apart, two entries are dropped and the
      // loop ends at a gap of 400000.
      PopAudioFront();
    } else if (videoFixed) {
      // Audio that starts after video written alone: silence up to it.
      silenceUpTo(-d);
      return done();
    } else if (m_intraVideo || !m_videoQueue.front().key) {
      PopVideoFront();
    } else if (audioFixed) {
      return done();
    } else {
      // Compressed video starting at a key frame after the audio: fill the
      // audio up to it; with nothing to fill, keep the offset as it is.
      bool inserted = false;
      if (m_pcm && wfx && wfx->nBlockAlign) {
        inserted = silenceUpTo(-d);
      } else if (m_writer.audioKind == kAviAudioMp3 && !m_mpegTemplate.empty()) {
        double td = 0;
        if (CheckMpegAudioFrame(m_mpegTemplate.data(), uint32_t(m_mpegTemplate.size()), &td) == 0 && td > 0)
          inserted = InsertMpegSilence(RoundHalfUp(double(-d) / std::trunc(td * 1e7)));
      }
      if (!inserted) return done();
    }
    if (m_videoQueue.empty() || m_audioQueue.empty()) return 1;
    d = gap();
    if (d < 500001) return done();
  }
  return done();
}

void CAviMuxEngine::FillVideoGaps() {
  if (m_videoQueue.empty() || m_noVideoWrittenYet) return;
  const int64_t frame = FrameTime();
  int64_t r = m_lastVideoTime >= 0 ? m_lastVideoTime : m_videoQueue.front().time;
  for (size_t i = 0; i < m_videoQueue.size(); ++i) {
    const int64_t gap = m_videoQueue[i].time - r;
    // With a frame of 400000, steps up to 800000 are left alone; a step of 2000000 is five periods
    // and gets four repeats.
    if (gap > 2 * frame) {
      // A gap of k frame periods lacks k - 1 frames between its ends.
      const int64_t k = m_intraVideo ? gap / frame : RoundHalfUp(double(gap) / double(frame));
      const int64_t repeats = std::min(k - 1, kMaxGapEntries);
      MuxQueueEntry rep;
      rep.offset = m_videoQueue[i].offset;
      int64_t prev = r;
      std::vector<MuxQueueEntry> add;
      for (int64_t j = 1; j <= repeats; ++j) {
        rep.time = r + j * frame;
        rep.previousTime = prev;
        prev = rep.time;
        add.push_back(rep);
      }
      m_videoQueue[i].previousTime = prev;
      m_videoQueue.insert(m_videoQueue.begin() + long(i), add.begin(), add.end());
      m_videoCounter += uint64_t(add.size());
      i += add.size();
    }
    r = m_videoQueue[i].time;
  }
}

// Measures each entry against the end of the one before, starting from the last written one. At
// 176400 bytes per second, 17640 bytes at 0 end at 1000000; if the next entry is at 3000000, 35280
// bytes of silence go in at 1000000.
void CAviMuxEngine::FillPcmGaps() {
  const WAVEFORMATEX* wfx = m_writer.audio;
  if (!wfx || !wfx->nAvgBytesPerSec || !wfx->nBlockAlign) return;
  const uint32_t avg = wfx->nAvgBytesPerSec, align = wfx->nBlockAlign;
  int64_t prevTime = m_lastAudioTime;
  int64_t prevLen = m_lastAudioLength;
  for (size_t i = 0; i < m_audioQueue.size(); ++i) {
    MuxQueueEntry& e = m_audioQueue[i];
    const int64_t dur = prevLen * 10000000 / avg;
    const int64_t expected = prevTime + dur;
    if (prevTime >= 0 && e.time > prevTime && expected < e.time) {
      int64_t gap = int64_t(double(e.time - dur - prevTime) / 1e7 * avg);
      gap -= gap % align;
      if (gap >= align && double(gap) / avg > 0.01) {
        const std::vector<MuxQueueEntry> add = SilenceEntries(gap, avg, avg, expected, prevTime, e.offset);
        // Set before the insertion, which can make the reference e invalid; the code after it uses
        // the index.
        e.previousTime = add.back().time;
        m_audioQueue.insert(m_audioQueue.begin() + long(i), add.begin(), add.end());
        i += add.size();
      }
    }
    prevTime = m_audioQueue[i].time;
    prevLen = m_audioQueue[i].length;
  }
}

// Covers a hole before the front of compressed audio other than MP3 with copies of the front
// entry. If the last entry lasted 200000 and the step is 800000, k is 3 and the copies lie 200000,
// 400000 and 600000 after the previous time.
void CAviMuxEngine::FillAudioGapsByRepeat() {
  const WAVEFORMATEX* wfx = m_writer.audio;
  if (m_writer.audioKind == kAviAudioPcm || m_writer.audioKind == kAviAudioMp3 || !wfx || !wfx->nAvgBytesPerSec) return;
  if (m_audioQueue.empty() || m_lastAudioLength == 0) return;
  MuxQueueEntry f = m_audioQueue.front();
  const int64_t dur = int64_t(double(m_lastAudioLength) / wfx->nAvgBytesPerSec * 1e7);
  if (dur <= 0 || f.previousTime < 0) return;
  const int64_t gap = f.time - f.previousTime;
  if (double(gap) < 1.5 * double(dur)) return;
  const int64_t k = std::min(RoundHalfUp(double(gap) / double(dur) - 1.0), kMaxGapEntries);
  std::vector<MuxQueueEntry> add;
  MuxQueueEntry c = f;
  // Copies share the original's ring bytes and stand ahead of it, so the bytes are given back
  // once, when the original is popped.
  c.ringData = 0;
  int64_t prev = f.previousTime;
  for (int64_t j = 1; j <= k; ++j) {
    c.time = f.previousTime + dur * j;
    c.previousTime = prev;
    prev = c.time;
    add.push_back(c);
  }
  // The original now follows its copies, so the gap is not seen again.
  m_audioQueue.front().previousTime = prev;
  m_audioQueue.insert(m_audioQueue.begin(), add.begin(), add.end());
}

// Acts once the offset reaches 4 frame periods, or 10 in m_syncMode, and then aims for one period,
// so small swings cause no changes. At 25 fps the limits are 1600000 and 4000000. Returns 1 when
// the audio queue ran empty.
int CAviMuxEngine::OffsetCorrection() {
  const WAVEFORMATEX* wfx = m_writer.audio;
  const int64_t frame = FrameTime();
  const int64_t tolerance = (m_syncMode ? 10 : 4) * frame;
  int64_t off = Offset();
  if (std::llabs(off) < tolerance) return 0;
  auto pcmBytes = [&](int64_t o) {
    if (!wfx || !wfx->nBlockAlign) return int64_t(0);
    return int64_t(double(wfx->nAvgBytesPerSec) * double(o) / 1e7) / wfx->nBlockAlign * wfx->nBlockAlign;
  };
  if (!m_intraVideo || !m_pcm) {
    if (off < 1) {
      while (std::llabs(off) > frame && !m_audioQueue.empty()) {
        // The dropped entry counts as the last written one; otherwise FillPcmGaps would fill the
        // hole it leaves with silence.
        m_lastAudioTime = m_audioQueue.front().time;
        m_lastAudioLength = m_audioQueue.front().length;
        PopAudioFront();
        if (m_audioQueue.empty()) return 1;
        off = Offset();
        if (off >= 0) return 0;
      }
      return m_audioQueue.empty() ? 1 : 0;
    }
    if (!m_pcm) {
      double td = 0;
      if (m_writer.audioKind == kAviAudioMp3 && !m_mpegTemplate.empty() &&
          CheckMpegAudioFrame(m_mpegTemplate.data(), uint32_t(m_mpegTemplate.size()), &td) == 0 && td > 0)
        InsertMpegSilence(RoundHalfUp(double(off) / std::trunc(td * 1e7)));
      return 0;
    }
    InsertPcmSilence(pcmBytes(off), m_audioQueue.front().time - off);
    return 0;
  }
  for (int guard = 0; guard < 64 && std::llabs(off) > frame; ++guard) {
    if (off < 1) {
      if (m_audioQueue.empty()) break;
      InsertVideoRepeats(std::min(-(off / frame), kMaxGapEntries));
    } else {
      if (m_videoQueue.empty()) break;
      InsertPcmSilence(pcmBytes(off), m_audioQueue.front().time - off);
    }
    const int64_t next = Offset();
    // Stops when the sign turns, as both sides would then add entries in turn, or when a pass
    // changed nothing.
    if ((off < 0 && next >= 0) || (off > 0 && next <= 0) || next == off) break;
    off = next;
  }
  return 0;
}

// The repeats end at the last written frame's time and reach back from there, which lowers the
// front time and so raises Offset(). With n = 3, a last time of 1200000 and frames of 400000 they
// lie at 400000, 800000 and 1200000.
void CAviMuxEngine::InsertVideoRepeats(int64_t n) {
  if (n <= 0 || !m_intraVideo || m_videoQueue.empty()) return;
  const int64_t frame = FrameTime();
  const int64_t b = m_lastVideoTime >= 0 ? m_lastVideoTime : m_videoQueue.front().time;
  std::vector<MuxQueueEntry> add;
  MuxQueueEntry rep;
  rep.offset = m_videoQueue.front().offset;
  for (int64_t j = n - 1; j >= 0; --j) {
    rep.time = b - j * frame;
    rep.previousTime = add.empty() ? rep.time - frame : add.back().time;
    add.push_back(rep);
  }
  m_videoQueue.front().previousTime = b;
  m_videoQueue.insert(m_videoQueue.begin(), add.begin(), add.end());
  m_videoCounter += uint64_t(n);
}

void CAviMuxEngine::InsertPcmSilence(int64_t bytes, int64_t time) {
  const WAVEFORMATEX* wfx = m_writer.audio;
  if (!wfx || !wfx->nAvgBytesPerSec || !wfx->nBlockAlign) return;
  const uint32_t avg = wfx->nAvgBytesPerSec, align = wfx->nBlockAlign;
  // Treats the last written entry as ending at `time`, so FillPcmGaps sees no hole before the
  // silence; this is done even when `bytes` is too small to insert any.
  m_lastAudioTime = time - int64_t(double(m_lastAudioLength) / avg * 1e7);
  if (bytes < align) return;
  bytes -= bytes % align;
  const std::vector<MuxQueueEntry> add = SilenceEntries(bytes, avg, avg, time, m_lastAudioTime,
                                                        m_audioQueue.empty() ? 0 : m_audioQueue.front().offset);
  m_audioQueue.insert(m_audioQueue.begin(), add.begin(), add.end());
}

// Silence of `bytes` in 25-ms entries that ends where the audio queue
// starts, so the streams meet.
void CAviMuxEngine::InsertPcmSilenceAtFront(int64_t bytes) {
  const WAVEFORMATEX* wfx = m_writer.audio;
  if (!wfx || !wfx->nAvgBytesPerSec || !wfx->nBlockAlign || m_audioQueue.empty()) return;
  const uint32_t avg = wfx->nAvgBytesPerSec, align = wfx->nBlockAlign;
  bytes -= bytes % align;
  bytes = std::min<int64_t>(bytes, int64_t(avg) * 3600);
  // At 176400 bytes per second and a block of 4, 25 ms is 4410 bytes, cut to 4408; one second
  // makes 40 such entries and one of 80 bytes.
  int64_t chunk = int64_t(avg * 0.025) / align * align;
  if (chunk < align) chunk = align;
  if (bytes <= 0) return;
  const int64_t start = m_audioQueue.front().time - int64_t(double(bytes) / avg * 1e7);
  const std::vector<MuxQueueEntry> add =
      SilenceEntries(bytes, chunk, avg, start, m_lastAudioTime, m_audioQueue.front().offset);
  m_audioQueue.front().previousTime = add.back().time;
  m_audioQueue.insert(m_audioQueue.begin(), add.begin(), add.end());
}

// Puts n template frames before the front, the last one a frame period ahead of it. With n = 8, a
// period of 240000 and the front at 3000000 they run from 1080000 to 2760000. Fewer than 2, or
// than 5 in m_syncMode, are refused.
bool CAviMuxEngine::InsertMpegSilence(int64_t n) {
  if (n <= 0 || m_mpegTemplate.empty() || m_writer.audioKind != kAviAudioMp3 || m_audioQueue.empty()) return false;
  double td = 0;
  if (CheckMpegAudioFrame(m_mpegTemplate.data(), uint32_t(m_mpegTemplate.size()), &td) != 0) return false;
  if (n < (m_syncMode ? 5 : 2)) return false;
  n = std::min(n, kMaxGapEntries);
  const int64_t d = int64_t(td * 1e7);
  const int64_t start = m_audioQueue.front().time - (n + 1) * d;
  if (start < 0 || d <= 0) return false;
  std::vector<MuxQueueEntry> add;
  for (int64_t j = 1; j <= n; ++j) {
    MuxQueueEntry s;
    s.key = 1;
    s.tmpl = 1;
    s.offset = m_audioQueue.front().offset;
    s.length = uint32_t(m_mpegTemplate.size());
    s.time = start + j * d;
    s.previousTime = start + (j - 1) * d;
    add.push_back(s);
  }
  m_audioQueue.insert(m_audioQueue.begin(), add.begin(), add.end());
  return true;
}

void CAviMuxEngine::DropperUpdateLevel() {
  const double cap = double(m_videoRing.size());
  const double queued = double(OccupiedVideo());
  if (queued > cap * 0.67) {
    m_dropper.level = 3.0;
    m_dropper.active = 1;
  } else if (queued > cap * 0.5) {
    m_dropper.level = 1.0;
    m_dropper.active = 1;
  } else {
    m_dropper.level = 0.0;
    m_dropper.active = 0;
  }
}

// Thins the queued frames: a dropped frame keeps its entry with no data,
// so the writer repeats the previous frame and the timeline stays whole.
void CAviMuxEngine::DropperApply() {
  FrameDropper& d = m_dropper;
  if (!d.videoEnable || !d.active || d.level == 0.0 || m_videoQueue.empty()) return;
  // Level 3 drops three frames and keeps the fourth, level 1 drops every other one, and below 1
  // the sense turns: 0.5 keeps two and drops the third.
  const int k = d.level > 1.0 ? int(d.level) : int(1.0 / d.level);
  if (k > 128) return;
  // The pattern runs on across calls (one new frame comes per call); it
  // starts afresh when the level changes.
  if (d.level != d.patternLevel) {
    d.counter = 0;
    d.patternLevel = d.level;
  }
  // Weight 0 marks frames not handled yet, so the pattern is not applied twice to one entry.
  size_t s = m_videoQueue.size();
  for (size_t i = 0; i < m_videoQueue.size(); ++i)
    if (m_videoQueue[i].dropWeight == 0.0) {
      s = i;
      break;
    }
  if (s > 0) {
    for (size_t i = s; i < m_videoQueue.size(); ++i) {
      MuxQueueEntry& e = m_videoQueue[i];
      if (d.level >= 1.0) {
        e.dropWeight = k;
        if (d.counter < k) {
          e.length = 0;
          d.counter++;
        } else {
          d.counter = 0;
        }
      } else {
        e.dropWeight = 1.0 / k;
        if (d.counter < k) {
          d.counter++;
        } else {
          e.length = 0;
          d.counter = 0;
        }
      }
    }
  }
  DropperUpdateLevel();
  if (!d.active) return;
  // While the ring is still over the limit the front goes too; its length of 0 keeps later calls
  // from weighing it again.
  MuxQueueEntry& front = m_videoQueue.front();
  if (front.length) {
    front.dropWeight += 1.0;
    if (front.dropWeight > 1.0) front.dropWeight = 3.0;
    front.length = 0;
  }
  DropperUpdateLevel();
}

// Returns 0 when the last header found describes a frame as long as the whole buffer and no sync
// follows a frame: 384 bytes at 128 kbit/s and 48 kHz give a duration of 0.024 s. Two frames in a
// row, a cut frame or a missing header give 1.
int CheckMpegAudioFrame(const uint8_t* data, uint32_t length, double* duration) {
  if (!data || !duration) return 1;
  double total = 0;
  int64_t lastFrame = -1;
  for (uint32_t i = 0; i + 4 <= length; ++i) {
    velkbits::MpegAudioHeader h;
    if (!velkbits::ReadMpegAudioHeader(data + i, &h)) continue;
    const int64_t br = int64_t(h.kbps) * 1000;
    const int64_t bytes = h.FrameSize();
    total += double(bytes) / (double(br) / 8.0);
    lastFrame = bytes;
    const uint64_t next = uint64_t(i) + uint64_t(bytes);
    if (next + 1 < length && velkbits::IsMpegAudioSync(data + next)) return 1;
  }
  *duration = total;
  return lastFrame == int64_t(length) ? 0 : 1;
}

}  // namespace vlqavimux
