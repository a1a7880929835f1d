/*
 * Queues video and audio samples in two rings and has a worker thread interleave them into AVI
 * files. Open prepares rings, streams and the first file, Start launches the worker, and Close
 * ends the run and resets it. Deliver copies samples in; WriteQueued takes, writes and releases
 * one entry at a time, with file splits in between. Nested locks are taken in the order m_control,
 * m_videoLock, m_audioLock, m_writerGuard. Application callbacks run directly or on a second
 * thread, with m_cbLock guarding their queue and counts.
 */
#include "avi_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "crash_dump.h"
#include "h264_scan.h"

using velkbits::H264ScanSample;
using velkbits::H264ParseContext;
using velkbits::H264SampleInfo;

namespace vlqavimux {

namespace {

// Limit for the audio that HoldAudio keeps before a deferred open, 10 MiB in total.
constexpr uint32_t kHeldAudioBytes = 0xA00000;

// True for formats whose frames each stand alone, including compressed ones such as MJPG. Code 0
// is uncompressed RGB. The answer decides ring sizes, whether frames may be dropped, and whether a
// split sets m_alignPending.
bool IsIntraFourCC(DWORD fcc) {
  static const char* const kIntra[] = {"BITF", "RGB ", "YUV ", "Y211", "NV12", "YV12", "YUY2", "YVU9",
                                       "YVYU", "MJPG", "Y41P", "CLJR", "HFYU", "AYUV", "IYUV", "UYVY"};
  if (fcc == 0) return true;
  for (const char* s : kIntra)
    if (fcc == MAKEFOURCC(s[0], s[1], s[2], s[3])) return true;
  return false;
}

uint32_t AudioKindOf(WORD tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM: return kAviAudioPcm;
    case WAVE_FORMAT_MPEG: return kAviAudioMpeg;
    case WAVE_FORMAT_MPEGLAYER3: return kAviAudioMp3;
    default: return kAviAudioOther;
  }
}

uint32_t VideoKindOf(DWORD fcc) {
  if (IsIntraFourCC(fcc)) return kAviVideoIntra;
  return fcc == MAKEFOURCC('H', '2', '6', '4') ? kAviVideoH264 : kAviVideoCompressed;
}

// Microseconds per frame of a format; a missing frame rate counts as 30
// frames per second so that nothing divides by zero.
uint32_t FramePeriodOf(const VIDEOINFOHEADER& v) {
  // From 100-ns units to microseconds: 333667 gives 33366. Values below 10 round to 0 and take the
  // default too.
  const int64_t us = v.AvgTimePerFrame / 10;
  return us > 0 && us <= 0xFFFFFFFF ? uint32_t(us) : 33333;
}

// frame = floor(10^9 / trunc(10^8 / microseconds per frame)), 100-ns units.
int64_t SplitFrameTime(uint32_t period) {
  // A period of 33333 gives 100000000 / 33333 = 3000, then 1000000000 / 3000 = 333333. A period
  // above 100000000 makes the first quotient 0 and takes the default, so the second division never
  // sees zero.
  const int64_t fps100 = period ? int64_t(100000000 / period) : 0;
  return fps100 > 0 ? int64_t(1000000000 / fps100) : 333333;
}

// Copies with at most one wrap: in a ring of 100 bytes, 25 bytes at offset 90 put 10 at the end
// and 15 at the start. The caller has made sure that the offset lies inside the ring and that the
// length fits.
void CopyIn(AviBytes& ring, uint32_t offset, const uint8_t* data, uint32_t len) {
  const size_t cap = ring.size();
  const size_t first = std::min<size_t>(len, cap - offset);
  memcpy(ring.data() + offset, data, first);
  if (len > first) memcpy(ring.data(), data + first, len - first);
}

}  // namespace

HRESULT CheckPictureSize(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > kAviMaxPictureSide || height > kAviMaxPictureSide)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CheckVideoFormat(const VIDEOINFOHEADER& vih) {
  const BITMAPINFOHEADER& b = vih.bmiHeader;
  // A negative height marks a top-down picture, so sizes are compared without sign. Widening
  // before abs keeps the lowest 32-bit value representable.
  const uint64_t w = uint64_t(std::abs(int64_t(b.biWidth))), h = uint64_t(std::abs(int64_t(b.biHeight)));
  // A format block may leave the size to the stream (0 x 0).
  if ((w || h) && FAILED(CheckPictureSize(w, h))) return VFW_E_TYPE_NOT_ACCEPTED;
  if (b.biSizeImage > kAviMaxImageBytes || vih.AvgTimePerFrame < 0) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// SizeAudioRing allocates in proportion to this rate, which is why it is bounded before a format
// is taken.
HRESULT CheckAudioFormat(const WAVEFORMATEX& wfx) {
  return wfx.nAvgBytesPerSec <= kAviMaxAudioRate ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// S_FALSE means that this sample gave no usable format and a later one may; a failure means that
// the picture size is refused. The outputs are written only with S_OK.
HRESULT VideoFormatFromSample(const uint8_t* data, uint32_t length, uint32_t seedWidth, uint32_t seedHeight,
                              VIDEOINFOHEADER* out, uint32_t* framePeriod) {
  if (!data || !length || length > 0x7FFFFFFF || !out || !framePeriod) return S_FALSE;
  H264ParseContext ctx;
  H264SampleInfo info{0, 0, seedWidth, seedHeight};
  if (H264ScanSample(&ctx, data, int32_t(length), &info) != S_OK || !info.framePeriod) return S_FALSE;
  if (FAILED(CheckPictureSize(info.width, info.height))) return VFW_E_TYPE_NOT_ACCEPTED;
  VIDEOINFOHEADER v{};
  v.rcSource = v.rcTarget = RECT{0, 0, LONG(info.width), LONG(info.height)};
  // A period of 40000 microseconds gives 100000000 / 40000 = 2500, then 1000000000 / 2500 =
  // 400000. The lower bound of 1 keeps a very long period from causing a division by zero.
  v.AvgTimePerFrame = REFERENCE_TIME(1000000000LL / std::max<int64_t>(100000000LL / info.framePeriod, 1));
  v.bmiHeader.biSize = 40;
  v.bmiHeader.biWidth = LONG(info.width);
  v.bmiHeader.biHeight = LONG(info.height);
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biCompression = MAKEFOURCC('H', '2', '6', '4');
  // Two bytes per pixel, rows rounded up to 4 bytes: width 1281 gives 2564 bytes a row.
  v.bmiHeader.biSizeImage = DWORD((2 * uint64_t(info.width) + 3) / 4 * 4 * info.height);
  *out = v;
  *framePeriod = info.framePeriod;
  return S_OK;
}

// The new block is obtained before the old one is let go, so a failed call leaves the buffer and
// its size as they were.
bool AviBytes::Allocate(size_t bytes) {
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[bytes]);
  if (!b) return false;
  m_bytes = std::move(b);
  m_size = bytes;
  return true;
}

// An offset or length that the ring cannot hold copies nothing and leaves the output untouched.
void CopyOutRing(const AviBytes& ring, uint32_t offset, uint8_t* out, uint32_t len) {
  const size_t cap = ring.size();
  if (offset >= cap || len > cap) return;
  const size_t first = std::min<size_t>(len, cap - offset);
  memcpy(out, ring.data() + offset, first);
  if (len > first) memcpy(out + first, ring.data(), len - first);
}

CAviMuxEngine::CAviMuxEngine() {
  m_writer.fileState = &m_fileState;
  // The idle event stands for m_cbDone == m_cbPosted, which holds before anything is posted.
  m_cbIdle.Set();
  ResetState();
}

CAviMuxEngine::~CAviMuxEngine() {
  // Close and the worker end before m_cbQuit is set, so that a callback posted by either still
  // finds the callback thread running.
  Close(false);
  m_worker.Stop();
  // The callback thread delivers what is still queued, then ends.
  {
    CAutoLock l(&m_cbLock);
    m_cbQuit = true;
  }
  m_cbWake.Set();
  m_cbWorker.Stop();
}

void CAviMuxEngine::CallbackLoop() {
  for (;;) {
    AppCallback c{};
    {
      CAutoLock l(&m_cbLock);
      if (m_cbQueue.empty() && m_cbQuit) return;
      if (!m_cbQueue.empty()) {
        c = std::move(m_cbQueue.front());
        m_cbQueue.pop_front();
        // Entered under the same lock that removes it from the queue, so ReplaceCallback and
        // WaitForReplacedCallbacks see a callback as queued or as active, with no gap between the
        // two.
        m_cbActive.push_back({c.fn, c.ctx, GetCurrentThreadId()});
      }
    }
    if (!c.fn) {
      // Waits without the lock. A post made after the queue was checked has already set the event,
      // so it is not missed.
      m_cbWake.Wait();
      continue;
    }
    // Called with no lock held, so the application may call back into the engine from here.
    c.fn(c.text.c_str(), c.ctx);
    {
      CAutoLock l(&m_cbLock);
      EndActive(c.fn, c.ctx);
      m_cbDone++;
      if (m_cbDone == m_cbPosted) m_cbIdle.Set();
    }
    if (c.delivered) c.delivered->Set();
  }
}

// Either calls the application on this thread or queues the call for CallbackLoop. Function and
// context are read together under the lock, so a pair is never mixed from two registrations.
void CAviMuxEngine::RunAppCallback(CallbackKind kind, const WCHAR* text, CallbackWay way) {
  bool here = false;
  std::shared_ptr<CAMEvent> delivered;
  VLQ_AVIMUX_FILE_CALLBACK fn = nullptr;
  void* ctx = nullptr;
  {
    CAutoLock l(&m_cbLock);
    fn = kind == CallbackKind::kFile ? m_fileCallback : m_stopCallback;
    ctx = kind == CallbackKind::kFile ? m_fileContext : m_stopContext;
    if (!fn) return;
    // On the callback thread itself: called in turn, as queued ones are.
    here = m_cbWorker.IsCurrent();
    // Directly only when nothing posted before it is still on its way, so
    // that callbacks keep their order.
    here = here || (way == CallbackWay::kDirect && m_cbDone == m_cbPosted);
    // The callback thread is started by the first call that needs it. If it cannot start, the call
    // is made here instead of being lost.
    if (!here && !m_cbWorker.Joinable()) here = !m_cbWorker.Start([this] { CallbackLoop(); });
    if (here) {
      // Direct calls are listed as well, so that WaitForReplacedCallbacks also waits for them.
      m_cbActive.push_back({fn, ctx, GetCurrentThreadId()});
    } else {
      // Shared ownership, because the waiter below may leave when m_cbClosing is set while
      // CallbackLoop still has to signal the event. The text is copied for the same reason.
      if (way == CallbackWay::kPosted) delivered = std::make_shared<CAMEvent>(TRUE);
      m_cbQueue.push_back(AppCallback{fn, ctx, std::u16string(text), delivered, kind});
      ++m_cbPosted;
      m_cbIdle.Reset();
      m_cbWake.Set();
    }
  }
  if (here) {
    fn(text, ctx);
    CAutoLock l(&m_cbLock);
    EndActive(fn, ctx);
    return;
  }
  // A posted callback from a thread that holds the filter's locks is not
  // waited for; it is delivered once those are released.
  if (!delivered) return;
  const HANDLE ends[] = {*delivered, m_cbClosing};
  // Ends when the callback has run, when ReplaceCallback has withdrawn it, or when Close begins.
  WaitForMultipleObjects(2, ends, FALSE, INFINITE);
}

void CAviMuxEngine::WaitForCallbacks() {
  // On the callback thread the wait would be for the very call that is making it.
  if (m_cbWorker.IsCurrent()) return;
  for (;;) {
    {
      CAutoLock l(&m_cbLock);
      // The counts decide and the event only wakes, so a callback posted in the meantime leads to
      // another round.
      if (m_cbDone == m_cbPosted) return;
    }
    m_cbIdle.Wait();
  }
}

// The result points into the vector and holds only while that is unchanged.
static const WAVEFORMATEX* WfxOf(const std::vector<uint8_t>& v) {
  return v.size() >= sizeof(WAVEFORMATEX) ? reinterpret_cast<const WAVEFORMATEX*>(v.data()) : nullptr;
}

// A time of -1 means that no sample has been seen. Queues, write positions and the used count are
// cleared together, because entries are offsets into the rings; the ring memory itself stays.
void CAviMuxEngine::ResetState() {
  m_firstAudioTime = m_firstVideoTime = -1;
  m_videoCounter = 0;
  m_videoFramesWritten = 0;
  m_audioSecondsWritten = 0.0;
  m_aloneVideoFrames = 0;
  m_aloneAudioSeconds = 0.0;
  m_lastAudioLength = 0;
  m_alignPending = true;
  m_stop = false;
  m_stoppedByLimit = false;
  m_filesOpened = 0;
  m_renameCounter = 0;
  m_writeError = S_OK;
  CAutoLock v(&m_videoLock);
  CAutoLock a(&m_audioLock);
  m_audioQueue.clear();
  m_videoQueue.clear();
  m_splitRequests.clear();
  m_audioWrite = 0;
  m_audioUsed = 0;
  m_videoWrite = 0;
}

void CAviMuxEngine::ClearDropper() {
  m_dropper.level = 0.0;
  m_dropper.counter = 0;
  m_dropper.active = 0;
  m_dropper.patternLevel = 0.0;
}

bool CAviMuxEngine::HasCallback(CallbackKind kind) {
  CAutoLock l(&m_cbLock);
  return (kind == CallbackKind::kFile ? m_fileCallback : m_stopCallback) != nullptr;
}

// Called with m_cbLock held. The thread is compared too, since the same pair can be active on two
// threads, and one entry is removed per call so that nested calls stay listed.
void CAviMuxEngine::EndActive(VLQ_AVIMUX_FILE_CALLBACK fn, void* ctx) {
  const DWORD me = GetCurrentThreadId();
  for (auto it = m_cbActive.begin(); it != m_cbActive.end(); ++it) {
    if (it->fn == fn && it->ctx == ctx && it->thread == me) {
      m_cbActive.erase(it);
      break;
    }
  }
  m_cbActiveEnded.Set();
}

void CAviMuxEngine::ReplaceCallback(CallbackKind kind, VLQ_AVIMUX_FILE_CALLBACK fn, void* ctx) {
  CAutoLock l(&m_cbLock);
  auto& curFn = kind == CallbackKind::kFile ? m_fileCallback : m_stopCallback;
  auto& curCtx = kind == CallbackKind::kFile ? m_fileContext : m_stopContext;
  const VLQ_AVIMUX_FILE_CALLBACK oldFn = curFn;
  void* const oldCtx = curCtx;
  curFn = fn;
  curCtx = ctx;
  // Registering the same pair again keeps its queued calls.
  if (!oldFn || (oldFn == fn && oldCtx == ctx)) return;
  // What is still queued for the one replaced is not delivered: its
  // context may be gone once the caller has withdrawn it.
  for (auto it = m_cbQueue.begin(); it != m_cbQueue.end();) {
    if (it->kind == kind && it->fn == oldFn && it->ctx == oldCtx) {
      // Frees a thread that is waiting in RunAppCallback for a call that will no longer come.
      if (it->delivered) it->delivered->Set();
      // A withdrawn call counts as done; otherwise the two counts would never meet and
      // WaitForCallbacks would not return.
      ++m_cbDone;
      it = m_cbQueue.erase(it);
    } else {
      ++it;
    }
  }
  if (m_cbDone == m_cbPosted) m_cbIdle.Set();
}

// Returns once no replaced callback is running on another thread, after which its context may be
// freed. Calls on the current thread are passed over, because a callback that withdraws itself
// would wait for its own end.
void CAviMuxEngine::WaitForReplacedCallbacks() {
  const DWORD me = GetCurrentThreadId();
  CAutoLock l(&m_cbLock);
  for (;;) {
    bool busy = false;
    for (const ActiveCallback& a : m_cbActive) {
      const bool current = (a.fn == m_fileCallback && a.ctx == m_fileContext) ||
                           (a.fn == m_stopCallback && a.ctx == m_stopContext);
      busy = busy || (!current && a.thread != me);
    }
    if (!busy) return;
    // Reset before the lock is released. EndActive sets the event under that lock, so a call that
    // ends between unlocking and waiting still wakes this thread.
    m_cbActiveEnded.Reset();
    CAutoUnlock u(&m_cbLock);
    m_cbActiveEnded.Wait();
  }
}

void CAviMuxEngine::SetFileCallback(VLQ_AVIMUX_FILE_CALLBACK cb, void* ctx) {
  ReplaceCallback(CallbackKind::kFile, cb, ctx);
}

void CAviMuxEngine::SetStopCallback(VLQ_AVIMUX_FILE_CALLBACK cb, void* ctx) {
  ReplaceCallback(CallbackKind::kStop, cb, ctx);
}

void CAviMuxEngine::SetStreamCallbacks(AviStreamCallback endStream, AviStreamCallback releaseStream,
                                       AviErrorCallback error, void* ctx) {
  m_endStream = endStream;
  m_releaseStream = releaseStream;
  m_errorCallback = error;
  m_filterContext = ctx;
}

void CAviMuxEngine::SetAudioKind(uint32_t kind) {
  CAutoLock g(&m_writerGuard);
  m_writer.audioKind = kind;
  m_pcm = kind == kAviAudioPcm;
  m_dropper.audioEnable = m_pcm;
}

HRESULT CAviMuxEngine::SetMediaType(const VIDEOINFOHEADER* vih, const WAVEFORMATEX* wfx) {
  if (!vih && !wfx) return E_FAIL;
  // Both formats are checked before either is applied, so a refusal changes nothing.
  if ((vih && FAILED(CheckVideoFormat(*vih))) || (wfx && FAILED(CheckAudioFormat(*wfx)))) return VFW_E_TYPE_NOT_ACCEPTED;
  CAutoLock g(&m_writerGuard);
  if (vih) {
    const DWORD fcc = vih->bmiHeader.biCompression;
    m_intraVideo = IsIntraFourCC(fcc);
    m_writer.videoKind = VideoKindOf(fcc);
    m_writer.video = vih->bmiHeader;
    m_writer.framePeriod = FramePeriodOf(*vih);
    // During a run m_vih keeps the format the rings were sized for; only the writer's copy
    // changes, and the open file's header is rewritten below.
    if (!m_running) m_vih = *vih;
    m_dropper.videoEnable = m_intraVideo;
  }
  if (wfx) {
    m_pcm = wfx->wFormatTag == WAVE_FORMAT_PCM;
    m_writer.audioKind = AudioKindOf(wfx->wFormatTag);
    m_dropper.audioEnable = m_pcm;
  }
  if (m_running && !m_noFileOpen) AviRewriteHeader(&m_writer);
  return S_OK;
}

// Video is kept within 400 to 800 ms. Audio is stored as 64 times its length, within 32000 to
// 96000, and raised when it is shorter than video. Asking for 200 and 700 gives 12800, raised to
// 32000; 700 exceeds 32000 / 64 = 500, so audio becomes 800 * 64 = 51200.
HRESULT CAviMuxEngine::SetBufferLength(DWORD audioMs, DWORD videoMs) {
  if (m_running) return E_FAIL;
  DWORD video = videoMs ? std::min<DWORD>(videoMs, 800) : 400;
  if (video < 400) video = 400;
  uint64_t audio = audioMs ? std::clamp<uint64_t>(uint64_t(audioMs) * 64, 32000, 96000) : 64000;
  for (int i = 0; i < 4 && video > audio / 64; ++i) audio = std::clamp<uint64_t>(uint64_t(video + 100) * 64, 32000, 96000);
  m_videoSetting = video;
  m_audioSetting = DWORD(audio);
  return S_OK;
}

// Either pointer may be null, but not both. A length that was never set is worked out from the
// ring's size instead.
HRESULT CAviMuxEngine::GetBufferLength(DWORD* audioMs, DWORD* videoMs) {
  if (!audioMs && !videoMs) return E_FAIL;
  DWORD a = m_audioSetting / 64, v = m_videoSetting;
  const WAVEFORMATEX* wfx = WfxOf(m_wfx);
  if (!m_audioSetting && wfx && wfx->nAvgBytesPerSec) a = DWORD(uint64_t(m_audioRing.size()) * 1000 / wfx->nAvgBytesPerSec);
  if (!m_videoSetting && m_vih.bmiHeader.biSizeImage) {
    const uint64_t frames = m_videoRing.size() / m_vih.bmiHeader.biSizeImage;
    const uint32_t period = FramePeriodOf(m_vih);
    // Uses the rate plus one, as SizeVideoRing does: a ring of 12 frames at a period of 33333
    // gives 12000 / 31 = 387 ms.
    v = DWORD(frames * 1000 / (1000000 / period + 1));
  }
  if (audioMs) *audioMs = a;
  if (videoMs) *videoMs = v;
  return S_OK;
}

HRESULT CAviMuxEngine::GetStatus(uint64_t* bytes) {
  if (!bytes) return E_POINTER;
  CAutoLock g(&m_writerGuard);
  *bytes = 0;
  if (m_noFileOpen || !m_writer.output || !m_writer.output->file) return S_OK;
  // Flushed first, so that bytes still in the write buffer are part of the count.
  AviByteIOFlush(m_writer.output);
  *bytes = uint64_t(m_writer.output->file->bytesWritten);
  return S_OK;
}

HRESULT CAviMuxEngine::RequestSplit(const VLQ_AVIMUX_SPLIT_REQUEST_INFO* info) {
  if (!info || !info->lpEntries) return E_INVALIDARG;
  if (!m_running || info->dwCount == 0) return S_OK;
  CAutoLock v(&m_videoLock);
  // Only entries equal to 0 add a request, and at most the first 1024 are looked at. The worker
  // serves requests between two queue entries.
  for (DWORD i = 0; i < info->dwCount && i < 1024; ++i)
    if (info->lpEntries[i] == 0) m_splitRequests.push_back(0);
  return S_OK;
}

// Drops everything queued and forgets the stream times, so the next samples count as the first
// again. The rings stay allocated and the file is not touched.
void CAviMuxEngine::Resume() {
  CAutoLock v(&m_videoLock);
  CAutoLock a(&m_audioLock);
  m_videoQueue.clear();
  m_audioQueue.clear();
  m_audioUsed = 0;
  m_audioWrite = 0;
  m_videoWrite = 0;
  m_lastAudioTime = -1;
  m_lastVideoTime = -1;
  m_lastAudioLength = 0;
  m_firstAudioTime = m_firstVideoTime = -1;
  m_aloneVideoFrames = 0;
  m_aloneAudioSeconds = 0.0;
  m_alignPending = true;
}

void CAviMuxEngine::FreeRun() {
  m_writer.streams.clear();
  m_audioRing.Free();
  m_videoRing.Free();
  m_scratch.Free();
  m_mpegTemplate.clear();
}

void CAviMuxEngine::KeepForDeferredOpen(int streams, const WCHAR* name, const VIDEOINFOHEADER* vih,
                                        const WAVEFORMATEX* wfx) {
  // Everything is copied, since the real open happens during a later Deliver, when the caller's
  // pointers may be gone. The name is stored with its terminator.
  m_keptName.assign(name, name + std::char_traits<char16_t>::length(name) + 1);
  m_keptVih = vih ? *vih : VIDEOINFOHEADER{};
  m_keptWfx.clear();
  // 18 is the size of a WAVEFORMATEX without padding; cbSize extra bytes follow it.
  if (wfx) m_keptWfx.assign(reinterpret_cast<const uint8_t*>(wfx), reinterpret_cast<const uint8_t*>(wfx) + 18 + wfx->cbSize);
  m_keptStreams = streams;
}

void CAviMuxEngine::SetBaseName(const WCHAR* name) {
  size_t n = 0;
  // A name longer than MAX_PATH - 1 characters is cut, which leaves room for the terminator.
  for (; name[n] && n + 1 < MAX_PATH; ++n) m_baseName[n] = m_currentName[n] = name[n];
  m_baseName[n] = m_currentName[n] = 0;
}

HRESULT CAviMuxEngine::TakeFormats(const VIDEOINFOHEADER* vih, const WAVEFORMATEX* wfx) {
  // Buffers are sized from the formats: what does not fit is refused first.
  if ((vih && FAILED(CheckVideoFormat(*vih))) || (wfx && FAILED(CheckAudioFormat(*wfx)))) return VFW_E_TYPE_NOT_ACCEPTED;
  m_vih = vih ? *vih : VIDEOINFOHEADER{};
  m_wfx.clear();
  if (wfx) m_wfx.assign(reinterpret_cast<const uint8_t*>(wfx), reinterpret_cast<const uint8_t*>(wfx) + 18 + wfx->cbSize);
  if (!CheckDiskSpace(true)) {
    m_wfx.clear();
    return E_FAIL;
  }
  return S_OK;
}

void CAviMuxEngine::SizeScratch(size_t bytes) {
  // When it cannot be had it grows to an entry's length when one needs it.
  m_scratch.Allocate(bytes);
}

// The result points into m_wfx, and SetUpStreams hands it on to m_writer.audio, so m_wfx must not
// change while the streams exist. A missing block size is filled in, 16 bits * 2 channels / 8 = 4.
// Null means that no audio can be written, because the later code sizes and divides by the byte
// rate.
WAVEFORMATEX* CAviMuxEngine::UsableAudioFormat() {
  WAVEFORMATEX* audio = m_wfx.empty() ? nullptr : reinterpret_cast<WAVEFORMATEX*>(m_wfx.data());
  if (audio && audio->nBlockAlign == 0) audio->nBlockAlign = WORD(audio->wBitsPerSample * audio->nChannels / 8);
  if (audio && (audio->nAvgBytesPerSec == 0 || audio->nBlockAlign == 0)) audio = nullptr;
  return audio;
}

// At 176400 bytes per second the default of 24000 ms gives 4233600 bytes. Without intra video the
// ring is raised to 20 MiB. One second is the lower bound and 1 GiB the upper one; a ring that
// already exists is kept.
bool CAviMuxEngine::SizeAudioRing(const WAVEFORMATEX& audio) {
  const uint64_t setting = m_audioSetting ? m_audioSetting : 24000;
  uint64_t cap = uint64_t(audio.nAvgBytesPerSec) * setting / 1000;
  if (!m_intraVideo && cap < 0x1400000) cap = 0x1400000;
  cap = std::max<uint64_t>(cap, audio.nAvgBytesPerSec);
  if (!m_audioRing.empty()) return true;
  return m_audioRing.Allocate(size_t(std::min<uint64_t>(cap, 0x40000000)));
}

bool CAviMuxEngine::SizeVideoRing() {
  if (!m_videoRing.empty()) return true;
  const DWORD length = m_asyncSource ? 1600 : (m_videoSetting ? m_videoSetting : 400);
  BITMAPINFOHEADER& b = m_vih.bmiHeader;
  // A missing image size is taken as two bytes per pixel and stored in m_vih, where SetUpStreams
  // and the scratch buffer in Open also read it.
  if (b.biSizeImage == 0)
    b.biSizeImage = DWORD(uint64_t(std::abs(int64_t(b.biWidth))) * uint64_t(std::abs(int64_t(b.biHeight))) * 2);
  const REFERENCE_TIME period = m_vih.AvgTimePerFrame > 0 ? m_vih.AvgTimePerFrame : 333333;
  const int64_t fps = std::max<int64_t>(10000000 / period, 1);
  // At 30 frames per second and 400 ms this is 31 * 400 / 1000 = 12 whole frames; for 640 x 480 at
  // two bytes a pixel, 12 * 614400 = 7372800 bytes. The steps below ensure room for two pictures
  // at least.
  uint64_t cap = uint64_t(double(fps + 1) * length / 1000.0) * b.biSizeImage;
  if (!m_intraVideo && cap < 52428800) cap = 52428800;
  cap = std::max<uint64_t>(cap, uint64_t(b.biSizeImage) * 2);
  return m_videoRing.Allocate(size_t(std::min<uint64_t>(cap, 0x7FFFFFFF)));
}

void CAviMuxEngine::SetUpStreams(bool hasVideo, WAVEFORMATEX* audio) {
  CAutoLock g(&m_writerGuard);
  m_writer.streams.clear();
  m_writer.dataRate = 0;
  // Video is added before audio, so with both present it is the first stream of the file.
  if (hasVideo) {
    AviStream s;
    s.type = kAviVideo;
    s.handler = m_vih.bmiHeader.biCompression;
    m_writer.streams.push_back(std::move(s));
    m_writer.video = m_vih.bmiHeader;
    m_writer.framePeriod = FramePeriodOf(m_vih);
    m_writer.dataRate += m_vih.dwBitRate ? m_vih.dwBitRate : m_vih.bmiHeader.biSizeImage + 8;
    m_intraVideo = IsIntraFourCC(m_vih.bmiHeader.biCompression);
    m_writer.videoKind = VideoKindOf(m_vih.bmiHeader.biCompression);
  } else {
    m_writer.video = BITMAPINFOHEADER{};
    m_intraVideo = false;
  }
  if (audio) {
    AviStream s;
    s.type = kAviAudio;
    s.handler = audio->wFormatTag;
    m_writer.streams.push_back(std::move(s));
    m_writer.audio = audio;
    m_writer.audioKind = AudioKindOf(audio->wFormatTag);
    m_pcm = audio->wFormatTag == WAVE_FORMAT_PCM;
  } else {
    m_writer.audio = nullptr;
  }
  m_streamCount = int(m_writer.streams.size());
  m_writer.streamCount = m_streamCount;
  // Close and ChooseStream rely on this mask, which also tells AfterEntry whether there are two
  // streams to balance.
  m_writer.streamKinds = (audio ? kAviAudio : kAviNoStream) | (hasVideo ? kAviVideo : kAviNoStream);
  m_dropper.videoEnable = m_intraVideo;
  m_dropper.audioEnable = m_pcm;
}

void CAviMuxEngine::AnnounceFirstFile() {
  if (!HasCallback(CallbackKind::kFile)) return;
  // Announced before the file is created, without the stream locks: from
  // the caller's Run directly, from a streaming thread (the deferred open)
  // through the callback thread.
  const std::u16string name(m_currentName);
  // The caller holds each of these locks exactly once. They are recursive, so a second hold would
  // keep them locked during the callback. They are retaken in the usual order, video before audio.
  m_audioLock.Unlock();
  m_videoLock.Unlock();
  RunAppCallback(CallbackKind::kFile, name.c_str(),
                 m_deferredOpen ? CallbackWay::kPosted : CallbackWay::kDirect);
  m_videoLock.Lock();
  m_audioLock.Lock();
}

HRESULT CAviMuxEngine::Open(int streams, const WCHAR* name, const VIDEOINFOHEADER* vih, const WAVEFORMATEX* wfx) {
  // While the worker runs, only the second half of a deferred open may come through here.
  if (m_running && !m_deferredOpen) return E_FAIL;
  if (!name || !name[0]) return E_FAIL;
  m_audioSecondsWritten = 0;
  m_videoFramesWritten = 0;
  m_spsSeen = false;
  m_audioFull = false;
  m_videoFull = false;
  m_lastAudioTime = m_lastVideoTime = -1;
  // The worker's own; a deferred open comes while it runs.
  if (!m_running) m_choice = kAviNoStream;
  m_streamCount = streams;
  // The first call in deferred mode only stores its arguments. DeferredDeliver sets m_deferredDone
  // and calls again, and that call does the work.
  if (m_deferredOpen && !m_deferredDone) {
    KeepForDeferredOpen(streams, name, vih, wfx);
    return S_OK;
  }
  CAutoLock c(&m_control);
  ResetState();
  ClearDropper();
  SetBaseName(name);
  const HRESULT taken = TakeFormats(vih, wfx);
  if (FAILED(taken)) return taken;
  CAutoLock v(&m_videoLock);
  CAutoLock a(&m_audioLock);
  // A stream without a usable format is left out.
  WAVEFORMATEX* audio = UsableAudioFormat();
  // When one stream is asked for and both formats are given, audio wins; with two streams, each
  // usable format gets its own.
  const bool hasVideo = streams >= 1 && vih && m_vih.bmiHeader.biSize != 0 && !(streams == 1 && audio);
  const bool hasAudio = audio && (streams == 2 || (streams == 1 && !hasVideo));
  if (!hasVideo && !hasAudio) {
    FreeRun();
    return E_FAIL;
  }
  // Set before the rings are sized, because both size functions read it.
  m_intraVideo = hasVideo && IsIntraFourCC(m_vih.bmiHeader.biCompression);
  if ((hasAudio && !SizeAudioRing(*audio)) || (hasVideo && !SizeVideoRing())) {
    FreeRun();
    return E_FAIL;
  }
  SetUpStreams(hasVideo, hasAudio ? audio : nullptr);
  MakeSplitFileName();
  AnnounceFirstFile();
  HRESULT hr;
  {
    CAutoLock g(&m_writerGuard);
    hr = OpenOutputFile(false);
  }
  if (FAILED(hr)) {
    FreeRun();
    return E_FAIL;
  }
  if (m_scratch.empty()) SizeScratch(hasVideo ? m_vih.bmiHeader.biSizeImage : audio->nAvgBytesPerSec);
  return S_OK;
}

bool CAviMuxEngine::Start() {
  if (m_running) return true;
  // An earlier worker may have ended by itself after a stop; its thread is collected before a new
  // one starts.
  m_worker.Join();
  m_videoEnded = 0;
  m_audioEnded = 0;
  {
    CAutoLock l(&m_cbLock);
    m_closing = false;
    m_cbClosing.Reset();
  }
  // Set before the thread starts, as WorkerLoop tests it at once and would otherwise leave; taken
  // back when the thread cannot be started.
  m_running = true;
  if (m_worker.Start([this] { WorkerBody(); })) return true;
  m_running = false;
  return false;
}

HRESULT CAviMuxEngine::Close(bool allEnded) {
  // Whoever waits for a callback stops waiting: the one in progress may be
  // waiting for the caller of Close.
  {
    CAutoLock l(&m_cbLock);
    m_closing = true;
    m_cbClosing.Set();
  }
  // Taken only after m_cbClosing is set. A Deliver inside a deferred open holds m_control while it
  // waits for its file callback, and that event is what ends the wait.
  CAutoLock c(&m_control);
  if (!m_running) {
    if (!m_noFileOpen) {
      CAutoLock g(&m_writerGuard);
      CompleteFile();
    }
    return S_OK;
  }
  m_running = false;
  // The worker has ended before Finish runs on this thread, so the two never write at the same
  // time.
  m_worker.Stop();
  m_alignPending = true;
  Finish(allEnded);
  {
    CAutoLock g(&m_writerGuard);
    const uint32_t videoKind = m_writer.videoKind;
    m_writer.streams.clear();
    // Cleared before m_wfx is emptied below, because it points into that buffer.
    m_writer.audio = nullptr;
    m_writer.streamCount = 0;
    m_writer.streamKinds = kAviNoStream;
    if (m_deferredOpen) m_writer.videoKind = videoKind;
  }
  ResetState();
  ClearDropper();
  FreeRun();
  m_wfx.clear();
  m_held.clear();
  m_heldBytes = 0;
  m_deferredDone = false;
  return S_OK;
}

// ---------------------------------------------------------------------------
// The worker

void CAviMuxEngine::WorkerBody() {
  if (m_crashFilter) {
    CCrashDumpGuard guard(m_crashFilter);
    WorkerLoop();
  } else {
    WorkerLoop();
  }
}

uint32_t CAviMuxEngine::StreamKinds() {
  CAutoLock g(&m_writerGuard);
  return m_writer.streamKinds;
}

// Later rules override earlier ones: the previous choice, then a stream that has ended, then the
// only stream the file has. At the start audio goes first if some is queued. The release calls are
// made with no stream lock held and let a pin go on whose queue has run empty.
void CAviMuxEngine::ChooseStream(uint32_t kinds) {
  bool audioEmpty, videoEmpty;
  {
    CAutoLock v(&m_videoLock);
    CAutoLock a(&m_audioLock);
    audioEmpty = m_audioQueue.empty();
    videoEmpty = m_videoQueue.empty();
  }
  if (m_choice == kAviNoStream) m_choice = (m_writer.audio && !audioEmpty) ? kAviAudio : kAviVideo;
  if (kinds == kAviAudio) m_choice = kAviAudio;
  // With audio empty and video full, waiting for audio could block both pins, so video is written
  // out of turn.
  if (m_syncMode && audioEmpty && m_videoFull && m_streamCount == 2) m_choice = kAviVideo;
  if (m_videoEnded) m_choice = kAviAudio;
  if (m_audioEnded) m_choice = kAviVideo;
  if (kinds == kAviAudio) m_choice = kAviAudio;
  if (kinds == kAviVideo) m_choice = kAviVideo;
  if (m_releaseStream) {
    if (videoEmpty) m_releaseStream(m_filterContext, kAviVideoPin);
    if (audioEmpty) {
      m_releaseStream(m_filterContext, kAviAudioPin);
      if (m_syncMode && m_videoFull && !m_audioEnded) m_choice = kAviVideo;
    }
  }
}

// Called with both stream locks held. True tells TakeEntry to leave the entry in its queue, so
// that it becomes the first of the new file or stays unwritten after a stop.
bool CAviMuxEngine::SplitBeforeEntry(const MuxQueueEntry& e) {
  // Noted first, because opening a file can change these totals and the lead is computed from the
  // old ones.
  const double notedAudio = m_audioSecondsWritten;
  const int64_t notedVideo = m_videoFramesWritten;
  bool opened;
  {
    CAutoLock g(&m_writerGuard);
    opened = ServeSplitRequest();
    if (!opened && !m_stop) opened = m_split.bySize ? CheckSplitBySize(e.length) : CheckSplitByDuration(e.length);
  }
  if (!opened && !m_stop) return false;
  if (!m_intraVideo) m_alignPending = true;
  // The new file takes over the lead one stream had over the other.
  const int64_t frame = SplitFrameTime(m_writer.framePeriod);
  // In 100-ns units, positive when audio is ahead. With a frame of 333333, 10.0 s of audio and 297
  // frames give 1000099, so the audio count starts at 0.1000099 s; 303 frames give -999899, so the
  // video count starts at 2 frames.
  const int64_t lead = int64_t(notedAudio * 1e7) - frame * notedVideo;
  if (opened && !m_stop) {
    if (lead < 1)
      m_videoFramesWritten = -(lead / frame);
    else
      m_audioSecondsWritten = double(lead) / 1e7;
  }
  if (!opened) m_stoppedByLimit = true;
  return true;
}

CAviMuxEngine::EntryStep CAviMuxEngine::TakeEntry(bool video, MuxQueueEntry* e, const uint8_t** data) {
  CAutoLock v(&m_videoLock);
  CAutoLock a(&m_audioLock);
  std::deque<MuxQueueEntry>& q = video ? m_videoQueue : m_audioQueue;
  // Checked again because WriteQueued released the locks after its own test.
  if (q.empty()) return EntryStep::kEnd;
  *e = q.front();
  if (SplitBeforeEntry(*e)) return EntryStep::kEnd;
  // The payload is taken while the entry is still queued, so its bytes count as occupied until
  // they are held.
  const bool taken = TakePayload(video, *e, data);
  q.pop_front();
  // m_audioUsed covers queued bytes only; OccupiedAudio adds the span being written through
  // HeldBytes.
  if (e->ringData && !video) m_audioUsed -= e->length;
  if (!video) m_lastAudioLength = e->length;
  return taken ? EntryStep::kTaken : EntryStep::kLost;
}

void CAviMuxEngine::AfterEntry(uint32_t kinds) {
  // The stream that is behind in time goes next: video at 2.0 s and audio at 1.9 s choose audio,
  // and a tie chooses video.
  if (kinds == kAviAudioAndVideo) m_choice = VideoSeconds() > m_audioSecondsWritten ? kAviAudio : kAviVideo;
  if (kinds == kAviAudio) m_choice = kAviAudio;
  if (!m_releaseStream) return;
  bool af, vf;
  {
    CAutoLock v(&m_videoLock);
    // Space may have come free with the entry just written, so the levels are measured again
    // before a pin is released.
    RefreshFill(true);
    vf = m_videoFull;
  }
  {
    CAutoLock a(&m_audioLock);
    RefreshFill(false);
    af = m_audioFull;
  }
  if (!af) m_releaseStream(m_filterContext, kAviAudioPin);
  if (!vf) m_releaseStream(m_filterContext, kAviVideoPin);
}

void CAviMuxEngine::WriteQueued() {
  for (;;) {
    if (!m_running || m_stop) return;
    // A deferred open sets the streams up while the worker runs.
    const uint32_t kinds = StreamKinds();
    {
      CAutoLock v(&m_videoLock);
      CAutoLock a(&m_audioLock);
      // Returns even if the other stream has data, which keeps the interleaving; ChooseStream
      // decides again on the next round.
      if ((m_choice == kAviAudio ? m_audioQueue : m_videoQueue).empty()) return;
    }
    if (Synchronise(kinds) != 0) return;
    const bool video = m_choice == kAviVideo;
    MuxQueueEntry e;
    const uint8_t* data = nullptr;
    const EntryStep step = TakeEntry(video, &e, &data);
    if (step == EntryStep::kEnd) return;
    if (step == EntryStep::kLost) continue;  // the entry is lost, the recording goes on
    // Written without the stream locks, so the pins can queue samples meanwhile. ReleasePayload
    // follows whatever the result, as a held span counts as occupied.
    const bool written = WriteEntry(video, e, data);
    ReleasePayload(video);
    if (!written) return;
    AfterEntry(kinds);
  }
}

void CAviMuxEngine::WorkerLoop() {
  while (m_running) {
    if (m_openPending) CompletePendingOpen();
    if (m_stop) break;
    Sleep(1);
    ChooseStream(StreamKinds());
    WriteQueued();
  }
  // A file announced as the loop ended is still created: Close writes
  // what is queued into it.
  if (m_openPending) CompletePendingOpen();
  // After a stop the worker finishes the file itself; after a normal end Close calls Finish.
  if (m_stop) {
    Finish(false);
    if (m_stoppedByLimit) StopByLimit();
  }
}

// Called with the stream's lock held. A stream is full above 66 percent of its ring, and an empty
// queue is never full, so a blocked pin can always be released.
void CAviMuxEngine::RefreshFill(bool video) {
  if (video) {
    const int64_t cap = int64_t(m_videoRing.size());
    m_videoFull = !m_videoQueue.empty() && OccupiedVideo() > int64_t(double(cap) * 0.66);
  } else {
    const int64_t cap = int64_t(m_audioRing.size());
    m_audioFull = !m_audioQueue.empty() && OccupiedAudio() > int64_t(double(cap) * 0.66);
  }
}

size_t CAviMuxEngine::Queued(bool video) {
  CAutoLock l(video ? &m_videoLock : &m_audioLock);
  return video ? m_videoQueue.size() : m_audioQueue.size();
}

int64_t CAviMuxEngine::HeldBytes(bool video) const {
  const RingHold& h = video ? m_videoHold : m_audioHold;
  if (!h.active) return 0;
  // With the hold at offset 800 and length 100 in a ring of 1000, a tail hold occupies 200 bytes,
  // a plain one 100.
  return h.tail ? int64_t((video ? m_videoRing : m_audioRing).size()) - h.offset : h.length;
}

int64_t CAviMuxEngine::OccupiedVideo() const {
  int64_t n = HeldBytes(true);
  for (const MuxQueueEntry& e : m_videoQueue) n += e.length;
  return n;
}

int64_t CAviMuxEngine::OccupiedAudio() const { return m_audioUsed + HeldBytes(false); }

// With the queue empty the ring holds at most the span being written. New
// data starts at the ring's start when it fits before that span, which
// then keeps the rest of the ring up to the end until it is written, so
// that what is taken stays one run [span, write); else right after it.
uint32_t CAviMuxEngine::RingRestart(bool video, uint32_t length) {
  RingHold& h = video ? m_videoHold : m_audioHold;
  const size_t cap = (video ? m_videoRing : m_audioRing).size();
  // In a ring of 1000 with 600 to 800 being written, 500 new bytes start at 0 and the hold grows
  // to the end; 700 bytes start at 800 and wrap. Since this changes the hold, it is called only
  // with an empty queue.
  h.tail = h.active && h.offset >= length;
  if (!h.active || h.tail || !cap) return 0;
  return uint32_t((uint64_t(h.offset) + h.length) % cap);
}

void CAviMuxEngine::HoldAudio(const AviMuxSample* s) {
  // A sample over the whole limit is skipped, as the loop below would throw out everything else
  // for it. Otherwise the oldest samples make room, so the latest audio is kept.
  if (s->length > kHeldAudioBytes) return;
  while (!m_held.empty() && m_heldBytes + s->length > kHeldAudioBytes) {
    m_heldBytes -= m_held.front().data.size();
    m_held.pop_front();
  }
  HeldAudio h;
  h.data.assign(s->data, s->data + s->length);
  h.flags = s->flags;
  h.time = s->start;
  h.previousTime = s->previousStart;
  m_heldBytes += s->length;
  m_held.push_back(std::move(h));
}

// Before the deferred open: video waits for its first sequence parameter
// set, audio is held. True when the sample goes on to be queued.
bool CAviMuxEngine::DeferredDeliver(AviMuxSample* s, HRESULT* result) {
  if (s->type == kAviAudio) {
    HoldAudio(s);
    return false;
  }
  // Other video kinds cannot end the wait, since the format is read from H.264 parameter sets.
  if (s->type != kAviVideo || m_writer.videoKind != kAviVideoH264) return false;
  VIDEOINFOHEADER v{};
  uint32_t period = 0;
  const HRESULT hr = VideoFormatFromSample(s->data, s->length, uint32_t(std::abs(int64_t(m_keptVih.bmiHeader.biWidth))),
                                           uint32_t(std::abs(int64_t(m_keptVih.bmiHeader.biHeight))), &v, &period);
  if (hr != S_OK) {
    // A picture that does not fit is refused; a later parameter set may.
    if (FAILED(hr) && result) *result = hr;
    return false;
  }
  m_keptVih = v;
  // Set before Open, which would otherwise only store its arguments again.
  m_deferredDone = true;
  std::vector<WCHAR> name = m_keptName;
  std::vector<uint8_t> wfx = m_keptWfx;
  const int streams = m_keptStreams;
  if (FAILED(Open(streams, name.data(), &v, wfx.empty() ? nullptr : reinterpret_cast<WAVEFORMATEX*>(wfx.data())))) {
    // Makes Deliver refuse all further samples of this run.
    m_stoppedByLimit = true;
    return false;
  }
  // The scanned period replaces the one SetUpStreams derived from the rounded frame time.
  m_writer.framePeriod = period;
  m_spsSeen = true;
  std::deque<HeldAudio> held;
  held.swap(m_held);
  m_heldBytes = 0;
  // The held audio is queued before the picture that triggered the open, which Deliver queues
  // after the return.
  for (HeldAudio& h : held) {
    AviMuxSample a{h.flags, kAviAudio, uint32_t(h.data.size()), h.data.data(), h.time, h.previousTime};
    Enqueue(&a);
  }
  return true;
}

uint32_t CAviMuxEngine::Deliver(AviMuxSample* s, HRESULT* result) {
  if (result) *result = S_OK;
  // Held for the whole call, so video and audio samples enter one at a time and Close cannot take
  // the rings away in between.
  CAutoLock c(&m_control);
  if (!m_running || m_stoppedByLimit || m_stop) return 0;
  if (!s) return uint32_t(E_FAIL);
  if (m_deferredOpen && !m_deferredDone && !DeferredDeliver(s, result)) return 0;
  if (s->type == kAviVideo && m_writer.videoKind == kAviVideoH264 && s->data && s->length) {
    H264ParseContext ctx;
    // The scan starts with the current size, so without new size data it stays unchanged.
    H264SampleInfo info{0, 0, uint32_t(m_writer.video.biWidth), uint32_t(std::abs(int64_t(m_writer.video.biHeight)))};
    if (H264ScanSample(&ctx, s->data, int32_t(s->length), &info) == S_OK) {
      // The pin's sync flag stands; an in-band key picture adds to it.
      if (info.key) s->flags |= kAviSampleKey;
      if (info.framePeriod && !m_spsSeen) {
        CAutoLock g(&m_writerGuard);
        // The header is corrected only while no video has been written and a file is open, since
        // later frames have been timed with the old period.
        if (m_noVideoWrittenYet && m_videoFramesWritten == 0 && !m_noFileOpen) {
          if (info.framePeriod != m_writer.framePeriod) {
            m_writer.framePeriod = info.framePeriod;
            AviUpdateFramePeriod(&m_writer, info.framePeriod);
          }
          // A picture size out of bounds leaves the format block's.
          if (SUCCEEDED(CheckPictureSize(info.width, info.height)) &&
              (LONG(info.width) != m_writer.video.biWidth ||
               int64_t(info.height) != std::abs(int64_t(m_writer.video.biHeight)))) {
            m_writer.video.biWidth = LONG(info.width);
            m_writer.video.biHeight = LONG(info.height);
            AviRewriteHeader(&m_writer);
          }
        }
      }
      // Set even when the header could not be changed, so only the first parameter set with a
      // frame rate is considered.
      if (info.framePeriod) m_spsSeen = true;
    }
  }
  Enqueue(s);
  if (s->type == kAviVideo && m_intraVideo && !m_syncMode) {
    CAutoLock v(&m_videoLock);
    DropperUpdateLevel();
  }
  // Each stream adds one value, block or release, so the caller learns the state of both from
  // either one's sample.
  uint32_t bits = m_audioFull ? kBlockAudio : kReleaseAudio;
  bits += m_videoFull ? kBlockVideo : kReleaseVideo;
  return bits;
}

void CAviMuxEngine::Enqueue(AviMuxSample* s) {
  if (s->type == kAviAudio) EnqueueAudio(s);
  if (s->type == kAviVideo) EnqueueVideo(s);
  {
    CAutoLock v(&m_videoLock);
    RefreshFill(true);
  }
  CAutoLock a(&m_audioLock);
  RefreshFill(false);
}

void CAviMuxEngine::EnqueueAudio(AviMuxSample* s) {
  CAutoLock a(&m_audioLock);
  const WAVEFORMATEX* wfx = m_writer.audio;
  if (!wfx || m_audioRing.empty() || !s->data || !s->length) return;
  if (m_firstAudioTime < 0) m_firstAudioTime = s->start;
  // With nothing queued the write position starts afresh, clear of the span that may still be
  // being written.
  if (m_audioQueue.empty()) {
    m_audioWrite = RingRestart(false, s->length);
    m_audioUsed = 0;
  }
  const int64_t cap = int64_t(m_audioRing.size());
  // A sample that does not fit is left out whole; what is already queued is never overwritten.
  if (OccupiedAudio() + int64_t(s->length) > cap) {
    m_audioFull = true;
    return;
  }
  const uint32_t start = m_audioWrite;
  CopyIn(m_audioRing, start, s->data, s->length);
  if (m_writer.audioKind == kAviAudioMp3 && m_mpegTemplate.empty()) {
    // Keeps the first MP3 sample's length and its 4 header bytes, with zeros for the rest.
    m_mpegTemplate.assign(s->data, s->data + s->length);
    if (m_mpegTemplate.size() > 4) std::fill(m_mpegTemplate.begin() + 4, m_mpegTemplate.end(), 0);
  }
  MuxQueueEntry e;
  e.key = s->flags ? 1 : 0;
  e.ringData = 1;
  const uint32_t avg = wfx->nAvgBytesPerSec;
  // Long PCM samples are queued in pieces of about 50 ms for finer interleaving. At 176400 bytes
  // per second and block size 4, a sample of 20000 bytes exceeds 17640 and becomes 8820, 8820 and
  // 2360 bytes, each starting 500000 units after the one before. Pieces are rounded to whole
  // blocks so that no audio frame is cut.
  if (m_writer.audioKind == kAviAudioPcm && s->length > uint32_t(avg * 0.1)) {
    const uint32_t align = std::max<uint32_t>(wfx->nBlockAlign, 1);
    uint32_t piece = uint32_t(avg * 0.05);
    piece = std::max<uint32_t>((piece + align - 1) / align * align, align);
    int64_t time = s->start, prev = s->previousStart;
    uint32_t done = 0;
    while (done < s->length) {
      const uint32_t len = std::min(piece, s->length - done);
      e.offset = uint32_t((start + done) % cap);
      e.length = len;
      e.time = time;
      e.previousTime = prev;
      m_audioQueue.push_back(e);
      prev = time;
      time += int64_t(double(len) / avg * 1e7);
      done += len;
    }
    // The caller's sample gets the start time of the last piece.
    s->start = m_audioQueue.back().time;
  } else {
    e.offset = start;
    e.length = s->length;
    e.time = s->start;
    e.previousTime = s->previousStart;
    m_audioQueue.push_back(e);
  }
  m_audioWrite = uint32_t((start + s->length) % cap);
  m_audioUsed += s->length;
}

// Drop mode with intra video: the first free span of the ring that holds
// the frame, a span may wrap around the end.
bool CAviMuxEngine::StoreVideo(const uint8_t* data, uint32_t len, uint32_t* offset) {
  // Called with m_videoLock held. The used spans are sorted and the gaps between them collected;
  // the two work vectors are members, so their memory is reused from frame to frame.
  const uint64_t cap = m_videoRing.size();
  std::vector<std::pair<uint64_t, uint64_t>>& used = m_usedSpans;  // [begin, end)
  used.clear();
  auto take = [&](uint64_t begin, uint64_t length) {
    if (!length) return;
    const uint64_t end = begin + length;
    if (end <= cap) {
      used.push_back({begin, end});
    } else {
      used.push_back({begin, cap});
      used.push_back({0, end - cap});
    }
  };
  // The span being written is no longer in the queue, yet it must not be overwritten.
  if (m_videoHold.active) take(m_videoHold.offset, uint64_t(HeldBytes(true)));
  for (const MuxQueueEntry& e : m_videoQueue) take(e.offset, e.length);
  std::sort(used.begin(), used.end());
  std::vector<std::pair<uint64_t, uint64_t>>& spans = m_freeSpans;  // begin, length
  spans.clear();
  uint64_t cursor = 0;
  for (const auto& u : used) {
    if (u.first > cursor) spans.push_back({cursor, u.first - cursor});
    cursor = std::max(cursor, u.second);
  }
  if (cursor < cap) spans.push_back({cursor, cap - cursor});
  // Free space at the end and at the start is one span across the wrap: in a ring of 1000 with 300
  // to 700 used, the gaps of 300 and 300 become one of 600 at offset 700.
  if (spans.size() > 1 && spans.front().first == 0 && spans.back().first + spans.back().second == cap) {
    spans.back().second += spans.front().second;
    spans.erase(spans.begin());
  }
  for (const auto& s : spans) {
    if (s.second < len) continue;
    *offset = uint32_t(s.first);
    CopyIn(m_videoRing, *offset, data, len);
    return true;
  }
  return false;
}

void CAviMuxEngine::EnqueueVideo(AviMuxSample* s) {
  CAutoLock v(&m_videoLock);
  if (m_videoRing.empty() || !s->data || !s->length) return;
  if (m_firstVideoTime < 0) m_firstVideoTime = s->start;
  // Counted before any test below, so a frame that is left out shows as a gap in the sequence
  // numbers.
  const uint64_t seq = ++m_videoCounter;
  const bool drop = !m_syncMode && m_intraVideo;
  if (drop) DropperApply();
  if (m_videoQueue.empty()) m_videoWrite = drop ? 0 : RingRestart(true, s->length);
  const int64_t cap = int64_t(m_videoRing.size());
  // Compares the total free space. In drop mode that space may be in several pieces, so StoreVideo
  // can still find no single span and refuse the frame.
  if (cap - OccupiedVideo() < int64_t(s->length)) {
    m_videoFull = true;
    return;
  }
  MuxQueueEntry e;
  e.key = (s->flags & kAviSampleKey) ? 1 : 0;
  e.ringData = 1;
  e.length = s->length;
  // A start of 0 is stored as 1, and a previous start of 0 as -1.
  e.time = s->start == 0 ? 1 : s->start;
  e.previousTime = s->previousStart == 0 ? -1 : s->previousStart;
  e.sequence = seq;
  if (drop) {
    if (!StoreVideo(s->data, s->length, &e.offset)) {
      m_videoFull = true;
      return;
    }
  } else {
    e.offset = m_videoWrite;
    CopyIn(m_videoRing, e.offset, s->data, s->length);
    // Summed in 64 bits, since offset plus length can exceed 32 bits before the remainder is
    // taken.
    m_videoWrite = uint32_t((uint64_t(e.offset) + s->length) % uint64_t(cap));
  }
  m_videoQueue.push_back(e);
}

}  // namespace vlqavimux
