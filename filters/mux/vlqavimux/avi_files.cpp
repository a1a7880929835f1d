// Output files, splitting and the disk-space watch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "avi_engine.h"
#include "fileapi.h"

namespace vlqavimux {

namespace {

// Bounds the retries of both CompletePendingOpen and OpenNextFile, so a volume that refuses every
// file ends the recording instead of holding the thread in a loop.
constexpr int kMaxOpenAttempts = 8;
constexpr int kMaxRenames = 10000;

std::u16string Dec(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// True for a folder as well, since only the presence of attributes is tested.
bool FileExists(const WCHAR* name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; }

// A failed query gives 0, so CheckDiskSpace can add the result without a test of its own.
int64_t FileSize(const WCHAR* name) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(name, GetFileExInfoStandard, &d)) return 0;
  return (int64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// The target must hold MAX_PATH units. A longer name is cut and still terminated: with MAX_PATH at
// 260, a name of 300 units keeps 259 and the null.
void CopyName(WCHAR* dst, const std::u16string& src) {
  const size_t n = std::min<size_t>(src.size(), MAX_PATH - 1);
  std::copy(src.begin(), src.begin() + long(n), dst);
  dst[n] = 0;
}

}  // namespace

// Gives the path that the free-space and volume queries take. "C:\rec\a.avi" yields "C:\",
// "/data/a.avi" yields "/data" and "/a.avi" yields "/". A null or empty name yields an empty
// string, and a name shorter than three units is returned whole.
std::u16string AviVolumeOf(const WCHAR* name) {
  if (!name || !name[0]) return std::u16string();
  if (name[0] == u'/') {
    const std::u16string n(name);
    const size_t slash = n.find_last_of(u'/');
    return slash == 0 ? std::u16string(u"/") : n.substr(0, slash);
  }
  std::u16string root(1, name[0]);
  for (int i = 1; i < 3 && name[i]; ++i) root += name[i];
  return root;
}

// Length of the video from its chunk count, on the rule that a video stream sits at index 0. With
// a framePeriod of 40000 microseconds, 300 chunks make 12 seconds.
double CAviMuxEngine::VideoSeconds() {
  if (m_writer.streams.empty() || m_writer.streams[0].type != kAviVideo) return 0.0;
  return double(m_writer.streams[0].state.chunkCount) * m_writer.framePeriod / 1e6;
}

// The worker's new file: the file callback runs with no lock held (and
// the worker waits for it unless Close begins), then the file is created;
// a file that does not open is retried under fresh names as OpenNextFile
// does.
void CAviMuxEngine::CompletePendingOpen() {
  for (int attempt = 0;; ++attempt) {
    if (m_stop) {
      m_openPending = false;
      return;
    }
    // The copy keeps the callback's pointer valid for the whole call, because no lock guards
    // m_currentName while the callback runs.
    const std::u16string name(m_currentName);
    RunAppCallback(CallbackKind::kFile, name.c_str(), CallbackWay::kPosted);
    // Video lock, audio lock, writer guard: Finish nests them in the same order, and a different
    // order here could deadlock the two.
    CAutoLock v(&m_videoLock);
    CAutoLock a(&m_audioLock);
    CAutoLock g(&m_writerGuard);
    m_openPending = false;
    // Tested again because a stop may have come while the callback ran without locks. No file is
    // created then.
    if (m_stop) return;
    // The lead carried over from the old file stays.
    const double audio = m_audioSecondsWritten;
    const int64_t video = m_videoFramesWritten;
    if (SUCCEEDED(CreateOutputFile())) {
      // CreateOutputFile zeroes both counters, so the saved values go back in after it.
      m_audioSecondsWritten = audio;
      m_videoFramesWritten = video;
      m_choice = kAviNoStream;
      return;
    }
    // Attempts count from 0, so the eighth refusal gives up. Without splitting there is no other
    // name to try and the first refusal is final.
    if (!m_split.splitOn || attempt + 1 >= kMaxOpenAttempts) {
      m_stop = true;
      m_stoppedByLimit = true;
      return;
    }
    MakeSplitFileName();
    m_openPending = true;
  }
}

// Sets *data to e.length contiguous bytes: straight into the ring when the payload lies in one
// piece there, otherwise built up in m_scratch. A scratch pointer lasts until the next call that
// uses the buffer. False means that the scratch could not grow. Finish calls this with both stream
// locks held.
bool CAviMuxEngine::TakePayload(bool video, const MuxQueueEntry& e, const uint8_t** data) {
  const AviBytes& ring = video ? m_videoRing : m_audioRing;
  const bool fromRing = video || (!e.silence && !e.tmpl);
  // Subtracting keeps offset plus length from overflowing. In a ring of 1000 bytes, offset 900
  // with length 100 is used in place, while length 101 runs over the end and is copied. The hold
  // set here marks the bytes as in use until ReleasePayload.
  if (fromRing && e.length && e.offset < ring.size() && e.length <= ring.size() - e.offset) {
    (video ? m_videoHold : m_audioHold) = RingHold{e.offset, e.length, true, false};
    *data = ring.data() + e.offset;
    return true;
  }
  if (m_scratch.size() < e.length && !m_scratch.Allocate(e.length)) return false;
  *data = m_scratch.data();
  if (!e.length) return true;
  if (!fromRing && e.silence) {
    memset(m_scratch.data(), 0, e.length);
  } else if (!fromRing) {
    memcpy(m_scratch.data(), m_mpegTemplate.data(), std::min<size_t>(e.length, m_mpegTemplate.size()));
  } else {
    // CopyOutRing joins a payload that runs over the ring's end, because the writer takes one
    // plain pointer.
    CopyOutRing(ring, e.offset, m_scratch.data(), e.length);
  }
  return true;
}

// Must follow the write, since the writer may be reading directly from the held ring bytes. Takes
// the stream lock itself, so Finish calls it after its own locked block has ended.
void CAviMuxEngine::ReleasePayload(bool video) {
  CAutoLock l(video ? &m_videoLock : &m_audioLock);
  (video ? m_videoHold : m_audioHold) = RingHold{};
}

// Writes one entry taken from its queue. False when the output refused
// the data: the recording then stops and the error is reported.
bool CAviMuxEngine::WriteEntry(bool video, const MuxQueueEntry& e, const uint8_t* data) {
  // Finish has let go of the stream locks by now, so a slow disk holds up the writer guard but not
  // the queues.
  CAutoLock g(&m_writerGuard);
  if (m_noFileOpen || !m_writer.output) return false;
  AviMuxSample p{e.key ? kAviSampleKey : 0u, video ? kAviVideo : kAviAudio, e.length, data, e.time, e.previousTime};
  const int32_t r = AviWritePacket(&m_writer, &p);
  // A refused write shows in the output's own flag, so it is tested before the packet result.
  if (m_writer.output->writeFailed) {
    m_writeError = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    m_stop = true;
    // Besides m_stop, this flag makes Finish skip the entries still queued, which the output could
    // not take either.
    m_stoppedByLimit = true;
    if (m_errorCallback) m_errorCallback(m_filterContext, m_writeError);
    return false;
  }
  // A nonzero result without a write failure leaves the counters untouched and lets the recording
  // go on with the next entry.
  if (r != 0) return true;
  const double audioBefore = m_audioSecondsWritten;
  if (video) {
    if (m_alignPending) m_aloneVideoFrames++;
    m_videoFramesWritten++;
    m_noVideoWrittenYet = false;
    m_lastVideoTime = e.time;
  } else {
    m_lastAudioTime = e.time;
    m_lastAudioLength = e.length;
    const WAVEFORMATEX* wfx = m_writer.audio;
    // MP3 time is taken from the frame itself rather than from the byte rate. A frame that
    // CheckMpegAudioFrame does not accept adds no time.
    if (m_writer.audioKind == kAviAudioMp3) {
      double d = 0;
      if (CheckMpegAudioFrame(data, e.length, &d) == 0) m_audioSecondsWritten += d;
    } else if (wfx && wfx->nAvgBytesPerSec) {
      // For example, 17640 bytes at 176400 bytes per second add 0.1 second.
      m_audioSecondsWritten += double(e.length) / wfx->nAvgBytesPerSec;
    }
    // The difference covers both ways of counting above, and is 0 when neither applied.
    if (m_alignPending) m_aloneAudioSeconds += m_audioSecondsWritten - audioBefore;
  }
  return true;
}

// What is still queued is written, in time order, unless the recording
// stopped at a limit.
void CAviMuxEngine::Finish(bool allEnded) {
  (void)allEnded;
  if (m_noFileOpen) return;
  if (!m_stoppedByLimit) {
    // The count is a backstop of 16777216 passes. The normal way out is the break on two empty
    // queues.
    for (int guard = 0; guard < 1 << 24; ++guard) {
      bool video, taken;
      MuxQueueEntry e;
      const uint8_t* data = nullptr;
      {
        CAutoLock v(&m_videoLock);
        CAutoLock a(&m_audioLock);
        const bool hasV = !m_videoQueue.empty(), hasA = !m_audioQueue.empty();
        if (!hasV && !hasA) break;
        // On equal times video goes first. A queue that is empty leaves the choice to the other
        // one.
        video = hasV && (!hasA || m_videoQueue.front().time <= m_audioQueue.front().time);
        std::deque<MuxQueueEntry>& q = video ? m_videoQueue : m_audioQueue;
        // Copied because the entry is popped below, before WriteEntry uses it outside the locks.
        e = q.front();
        bool opened;
        {
          CAutoLock g(&m_writerGuard);
          // An explicit request goes before the limits. When it has brought a new file, this entry
          // is not measured against them again.
          opened = ServeSplitRequest();
          if (!opened && !m_stop) opened = m_split.bySize ? CheckSplitBySize(e.length) : CheckSplitByDuration(e.length);
        }
        // The split step may have stopped the recording or closed the old file without a new one.
        // The entry has not been popped at this point.
        if (m_stop || m_noFileOpen) break;
        (void)opened;
        taken = TakePayload(video, e, &data);
        q.pop_front();
        // Only audio entries whose bytes lie in the ring give room back to m_audioUsed.
        if (e.ringData && !video) m_audioUsed -= e.length;
        if (!taken) continue;
      }
      const bool written = WriteEntry(video, e, data);
      ReleasePayload(video);
      if (!written) break;
    }
  }
  // Reached after a full drain and after a break alike. CompleteFile returns at once when nothing
  // is open.
  CAutoLock g(&m_writerGuard);
  CompleteFile();
}

// Finishes the current file. The trailer and the index chunk ids need the output still open, and
// the second flush pushes them out before writeFailed is read, so a failure in these last bytes is
// reported too. A second call does nothing, because m_noFileOpen is set at the end.
void CAviMuxEngine::CompleteFile() {
  if (m_noFileOpen || !m_writer.output) return;
  AviByteIO* io = m_writer.output;
  AviByteIOFlush(io);
  AviWriteTrailer(&m_writer);
  if ((m_writer.streamKinds & kAviVideo) && !m_writer.streams.empty())
    AviSetVideoIndexChunkId(&m_writer, m_dbFlag ? 0 : 1, 0);
  AviByteIOFlush(io);
  // An error already recorded by WriteEntry is kept and not reported a second time.
  if (io->writeFailed && m_writeError == S_OK) {
    m_writeError = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    if (m_errorCallback) m_errorCallback(m_filterContext, m_writeError);
  }
  AviByteIOClose(io);
  m_writer.output = nullptr;
  m_writer.stdIndexReserved = 0;
  AviResetStreamStates(&m_writer);
  m_noFileOpen = true;
}

// Closes the old file, then creates the next one or leaves that to the worker. S_OK does not prove
// that a file is open: it is also returned after a stop and while m_openPending waits for
// CompletePendingOpen. With splitting off, only the first file is allowed.
HRESULT CAviMuxEngine::OpenOutputFile(bool announce) {
  if (!m_split.splitOn && m_filesOpened > 0) return E_FAIL;
  if (!m_noFileOpen) CompleteFile();
  if (m_stop) return S_OK;
  if (announce && HasCallback(CallbackKind::kFile)) {
    if (m_worker.IsCurrent()) {
      // The worker holds the stream locks here: it announces and creates
      // the file once it has let them go.
      m_openPending = true;
      // Zeroed now because CompletePendingOpen carries these counters over CreateOutputFile's own
      // reset.
      m_audioSecondsWritten = 0;
      m_videoFramesWritten = 0;
      m_noVideoWrittenYet = true;
      return S_OK;
    }
    // Close's thread: it holds the filter's locks, as a callback may.
    RunAppCallback(CallbackKind::kFile, m_currentName, CallbackWay::kDirect);
  }
  return CreateOutputFile();
}

// Opens m_currentName and writes the header. The previous output must be closed already, since
// m_writer.output is overwritten. On failure the writer and m_noFileOpen are left as they were.
HRESULT CAviMuxEngine::CreateOutputFile() {
  AviByteIO* io = AviByteIOCreate();
  if (!io) return E_FAIL;
  io->indexFlag = 1;
  io->file = io->open(m_currentName, 1);
  if (!io->file) {
    AviByteIOClose(io);
    return E_FAIL;
  }
  m_noFileOpen = false;
  m_fileState = AviFileState{};
  // File and stream states must be fresh before AviWriteHeader, or the new file would start with
  // the old one's counts.
  m_writer.fileState = &m_fileState;
  AviResetStreamStates(&m_writer);
  m_writer.output = io;
  m_writer.stdIndexReserved = 0;
  AviWriteHeader(&m_writer);
  // Counts successful opens only. MakeSplitFileName uses it as the number in the next name.
  m_filesOpened++;
  m_audioSecondsWritten = 0;
  m_videoFramesWritten = 0;
  m_aloneVideoFrames = 0;
  m_aloneAudioSeconds = 0.0;
  m_noVideoWrittenYet = true;
  return S_OK;
}

// Retries a bounded number of times with fresh names; a refusal that
// persists stops the recording as a full disk does.
bool CAviMuxEngine::OpenNextFile() {
  for (int i = 0; i < kMaxOpenAttempts; ++i) {
    MakeSplitFileName();
    if (SUCCEEDED(OpenOutputFile())) {
      m_choice = kAviNoStream;
      // A file that waits for the worker counts as success, although m_noFileOpen is still set.
      return !m_noFileOpen || m_openPending;
    }
    if (!m_split.splitOn) break;
  }
  m_stop = true;
  m_stoppedByLimit = true;
  return false;
}

// Derives m_currentName from m_baseName and the number of files opened. With base "rec.avi" and
// two files opened it is "rec_2.avi". If that exists and may not be replaced, the base becomes
// "rec(1).avi" and the name "rec(1)_2.avi". Before the first file the name stays as set unless it
// is taken.
void CAviMuxEngine::MakeSplitFileName() {
  const std::u16string base(m_baseName);
  const size_t dot = base.rfind(u'.');
  const std::u16string stem = dot == std::u16string::npos ? base : base.substr(0, dot);
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : base.substr(dot);
  const int k = m_filesOpened;
  if (k > 0) CopyName(m_currentName, stem + u"_" + Dec(k) + ext);
  if (m_split.replace) return;
  for (int i = 0; i < kMaxRenames && FileExists(m_currentName); ++i) {
    m_renameCounter++;
    // The base is renamed too, so that later parts carry the same mark in brackets.
    CopyName(m_baseName, stem + u"(" + Dec(m_renameCounter) + u")" + ext);
    CopyName(m_currentName, stem + u"(" + Dec(m_renameCounter) + u")_" + Dec(k) + ext);
  }
}

// Network paths are not queried and get a fixed figure. A failed query counts as 0 bytes free.
int64_t CAviMuxEngine::VolumeFree() {
  if (m_currentName[0] == u'\\' && m_currentName[1] == u'\\') return kAviNetworkFree;
  const std::u16string root = AviVolumeOf(m_currentName);
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &avail, nullptr, nullptr)) return 0;
  // Clamped so that a huge unsigned value does not turn negative in the signed arithmetic of the
  // callers.
  return int64_t(std::min<uint64_t>(avail.QuadPart, uint64_t(INT64_MAX)));
}

// With replacement on, a file about to be overwritten counts as free room: 1 GiB free and an old
// file of 3 GiB make 4 GiB.
bool CAviMuxEngine::CheckDiskSpace(bool countExisting) {
  int64_t free = VolumeFree();
  if (countExisting && m_split.replace && FileExists(m_currentName)) free += FileSize(m_currentName);
  m_split.freeSpace = free;
  return free > kAviReserveBytes;
}

int64_t CAviMuxEngine::IndexOverhead() {
  AviByteIO* io = m_writer.output;
  if (!io || !io->indexFlag) return 0;
  int64_t x = AviEstimateIndexSize(&m_writer);
  // While no standard index is reserved, each stream needs 32 bytes and 8 per listed entry, so
  // 1000 entries add 8032 bytes to the estimate.
  if (!m_writer.stdIndexReserved && m_fileState.riffCount <= kAviMaxIndexedRiffs) {
    for (const AviStream& s : m_writer.streams) x += 32 + 8 * int64_t(s.state.list.count);
  }
  return x;
}

void CAviMuxEngine::StopByLimit() {
  if (m_endStream) {
    m_endStream(m_filterContext, kAviVideoPin);
    m_endStream(m_filterContext, kAviAudioPin);
  }
  if (HasCallback(CallbackKind::kStop)) {
    const std::u16string root = AviVolumeOf(m_currentName);
    // The worker holds no lock here; the callback may stop the recording.
    RunAppCallback(CallbackKind::kStop, root.c_str(), CallbackWay::kPosted);
  }
}

// Serves one request per call, the first whose value has reached 0, and leaves the others. The
// request is used up even when the next file does not open.
bool CAviMuxEngine::ServeSplitRequest() {
  auto it = std::find(m_splitRequests.begin(), m_splitRequests.end(), 0u);
  if (it == m_splitRequests.end()) return false;
  m_splitRequests.erase(it);
  return OpenNextFile();
}

// The first steps of both split checks: the volume's free space, the
// limit and the index estimate. False when the recording stops here.
bool CAviMuxEngine::SplitCheckStart(uint32_t n, bool duration, int64_t* limit, int64_t* x, int64_t* room) {
  m_split.freeSpace = VolumeFree();
  *limit = std::min(m_split.sizeLimit, m_split.fileSystemMax);
  AviByteIO* io = m_writer.output;
  if (*limit >= 1 && (!io || !io->file)) return false;
  if (*limit >= 1) {
    // Pushes buffered data to the file first, so that the bytesWritten read by CheckSplitBySize is
    // current.
    AviByteIOFlush(io);
    *x = IndexOverhead();
    *room = m_split.freeSpace - int64_t(n) - (duration ? *x : 0);
    if (*room > kAviReserveBytes) return true;
  }
  // Reached when the limit is below 1 or when the room does not exceed the reserve.
  m_stop = true;
  m_stoppedByLimit = true;
  return false;
}

// True when a new file was opened. If any entry may begin a file, the split falls where this entry
// would reach the limit: with limit 1000, index 50 and 900 written, 49 bytes still go in and 50
// bytes split. Other video has to wait for a key frame.
bool CAviMuxEngine::CheckSplitBySize(uint32_t n) {
  int64_t limit = 0, x = 0, room = 0;
  if (!SplitCheckStart(n, false, &limit, &x, &room)) return false;
  const int64_t written = m_writer.output->file->bytesWritten;
  if (m_intraVideo || !(m_writer.streamKinds & kAviVideo)) {
    if (int64_t(n) + x + written < limit) return false;
    if (!m_split.splitOn) {
      m_stop = true;
      return false;
    }
    return OpenNextFile();
  }
  return CheckCompressedSplit(true, n, written, x, limit, 0, room);
}

// Works in units of 100 ns. The file is split once its length has reached the set duration, so the
// entry that crosses the mark still belongs to the old file.
bool CAviMuxEngine::CheckSplitByDuration(uint32_t n) {
  int64_t limit = 0, x = 0, room = 0;
  if (!SplitCheckStart(n, true, &limit, &x, &room)) return false;
  int64_t d;
  if (m_writer.streamKinds & kAviVideo) {
    // The rate is cut to two decimals: a framePeriod of 33367 gives 29.96 frames per second and
    // 333778 units per frame. The lower bound of 1 avoids a division by zero, and a rate cut down
    // to 0 falls back to 333333 units.
    const double fps = std::trunc(1e6 / std::max<uint32_t>(m_writer.framePeriod, 1) * 100) / 100.0;
    const int64_t frame = fps > 0 ? int64_t(1e7 / fps) : 333333;
    d = int64_t(m_writer.streams[0].state.chunkCount) * frame;
  } else {
    d = int64_t(m_audioSecondsWritten * 1e7);
  }
  if (m_intraVideo || !(m_writer.streamKinds & kAviVideo)) {
    if (d < m_split.duration) return false;
    if (!m_split.splitOn) {
      m_stop = true;
      return false;
    }
    return OpenNextFile();
  }
  return CheckCompressedSplit(false, n, 0, x, limit, d, room);
}

// A new file of compressed video starts at a key frame: the queued groups
// of pictures decide whether the next one still fits.
bool CAviMuxEngine::CheckCompressedSplit(bool bySize, uint32_t n, int64_t written, int64_t x, int64_t limit,
                                         int64_t d, int64_t room) {
  (void)n;
  const std::deque<MuxQueueEntry>& q = m_videoQueue;
  const bool frontKey = !q.empty() && q.front().key;
  // Common end of both states below. With splitting off, the recording stops where a new file
  // would have begun.
  auto splitNow = [&]() -> bool {
    if (!m_split.splitOn) {
      m_stop = true;
      return false;
    }
    if (room > kAviReserveBytes) return OpenNextFile();
    m_stop = true;
    m_stoppedByLimit = true;
    return false;
  };
  if (m_evaluate) {
    // Groups A and B: bytes and the time of their last entry.
    int64_t ga = -1, gb = -1, ta = 0, tb = 0;
    // The queue's size stands for "not found". Key frames at 0, 12 and 24 give k1 = 0, k2 = 12 and
    // k3 = 24.
    size_t k1 = q.size(), k2 = q.size(), k3 = q.size();
    for (size_t i = 0; i < q.size(); ++i) {
      if (!q[i].key) continue;
      if (k1 == q.size()) k1 = i;
      else if (k2 == q.size()) k2 = i;
      else if (k3 == q.size()) {
        k3 = i;
        break;
      }
    }
    const bool anyKey = k1 < q.size();
    size_t aEnd, bBegin, bEnd;
    // The front is in the middle of a group. With key frames at 5 and 17, A is the rest of that
    // group, entries 0 to 4, and B is 5 to 16. B counts only once the key frame after it is
    // queued.
    if (anyKey && k1 > 0) {
      aEnd = k1;
      bBegin = k1;
      bEnd = k2;
      const bool haveB = k2 < q.size();
      ga = 0;
      for (size_t i = 0; i < aEnd; ++i) ga += q[i].length;
      ta = q[aEnd - 1].time;
      if (haveB) {
        gb = 0;
        for (size_t i = bBegin; i < bEnd; ++i) gb += q[i].length;
        tb = q[bEnd - 1].time;
      }
    } else if (anyKey) {
      // The front is a key frame, so A is its whole group, up to the next key frame or the queue's
      // end. B is the group after that.
      aEnd = k2;
      ga = 0;
      for (size_t i = 0; i < aEnd; ++i) ga += q[i].length;
      ta = q[aEnd - 1].time;
      if (k2 < q.size()) {
        gb = 0;
        bEnd = k3;
        for (size_t i = k2; i < bEnd; ++i) gb += q[i].length;
        tb = q[bEnd - 1].time;
      }
    }
    if (anyKey && ga >= 0) {
      auto audioBefore = [&](int64_t t) {
        int64_t sum = 0;
        for (const MuxQueueEntry& a : m_audioQueue) {
          // Stopping here relies on the audio queue being in time order.
          if (a.time >= t) break;
          sum += a.length;
        }
        return sum;
      };
      bool now, arm;
      if (bySize) {
        // Sizes the file as if group A and the audio before its last entry were added. With limit
        // 1000, 700 written, x = 20, ga = 200 and 60 bytes of audio, the sum is exactly 1000 and
        // the split is due now.
        const int64_t base = written + 2 * x + ga + audioBefore(ta);
        now = base >= limit;
        arm = gb >= 0 && base + gb + audioBefore(tb) >= limit;
      } else {
        const int64_t t0 = q.front().time;
        const int64_t da = ta - t0, db = tb - t0;
        now = !(da + d <= m_split.duration);
        arm = gb >= 0 && !(db + da + d <= m_split.duration);
      }
      // A file must start with a key frame: with another picture in front,
      // wait for the next key frame unless the file system's limit is near.
      if (now && !frontKey && (!bySize || written + 2 * x + ga < m_split.fileSystemMax)) {
        // Leaves the measuring state with m_armed clear, so the next key frame at the front splits
        // in the code below.
        m_evaluate = false;
        m_armed = false;
        return false;
      }
      if (now) return splitNow();
      if (arm) {
        m_evaluate = false;
        // If the front is a key frame, its group still fits and the split belongs to the key frame
        // after it, so this one must be passed over. Otherwise the next key frame is the right
        // place.
        m_armed = frontKey;
      }
    }
    return false;
  }
  if (!m_armed) {
    if (!frontKey) return false;
    // Set before the split so that the new file starts by measuring its groups again.
    m_evaluate = true;
    return splitNow();
  }
  // The key frame to be passed over only clears m_armed and has its sequence remembered. A later
  // call with a key frame in front then splits.
  if (frontKey && q.front().sequence != m_rememberedSequence) {
    m_armed = false;
    m_rememberedSequence = q.front().sequence;
  }
  return false;
}

HRESULT CAviMuxEngine::GetSplitSettings(AviSplitSettings* out) {
  if (!out) return E_POINTER;
  out->splitOn = m_split.splitOn;
  out->replace = m_split.replace;
  out->bySize = m_split.bySize;
  // The smallest of the three bounds is the one that takes effect. Durations are kept in units of
  // 100 ns, so 6000000000 is reported as 600000 ms.
  out->effectiveLimit = std::min({m_split.freeSpace, m_split.fileSystemMax, m_split.sizeLimit});
  out->freeSpace = m_split.freeSpace;
  out->fileSystemMax = m_split.fileSystemMax;
  out->durationMs = m_split.duration / 10000;
  return S_OK;
}

// Replaces the settings as a whole. To change one field, a caller takes the copy from SplitFields,
// edits it and hands it back.
void CAviMuxEngine::SetSplitFields(const AviSplitFields& f) { m_split = f; }

AviSplitFields CAviMuxEngine::SplitFields() { return m_split; }

}  // namespace vlqavimux
