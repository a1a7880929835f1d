/*
 * Takes samples from applications through PushSample and sends them out of DirectShow output pins,
 * in the caller's thread or through rings that delivery threads drain. SetUpRun copies the stored
 * settings into m_run, prepares the rings and starts the threads. PushSample takes the lock of the
 * sample's kind, then the filter lock, and has PushVideo, PushAudio or PushTs queue the sample or
 * hand it back for delivery once the filter lock is released. DeliverVideo and DeliverAudio map
 * times and run capture callbacks; Send copies into a downstream buffer. Stop ends threads and
 * deliveries before it frees the rings.
 */
#include "push_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "yuv_convert.h"

namespace vlqnetstrmsrc {

namespace {

constexpr DWORD kThreadWaitMs = 1000;

}  // namespace

CUnknown* CALLBACK CPushSourceFlt::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CPushSourceFlt>(outer, phr);
}

CPushSourceFlt::CPushSourceFlt(LPUNKNOWN outer, HRESULT* phr)
    : CPushSourceBase(NAME("Velkora Net Streaming Source"), outer, CLSID_VelkNetStreamingSource, phr) {}

CPushSourceFlt::~CPushSourceFlt() {
  // A filter released while running still ends its threads before the
  // rings go.
  m_stop = true;
  StopThreads();
  DestroyPins();
}

STDMETHODIMP CPushSourceFlt::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // Each of these interfaces extends the one before, so one IVelkPushSrc4 pointer serves all four
  // ids.
  if (riid == IID_IVelkPushSrc || riid == IID_IVelkPushSrc2 || riid == IID_IVelkPushSrc3 ||
      riid == IID_IVelkPushSrc4)
    return GetInterface(static_cast<IVelkPushSrc4*>(this), ppv);
  if (riid == IID_IVelkPushSrcDataCapture) return GetInterface(static_cast<IVelkPushSrcDataCapture*>(this), ppv);
  if (riid == IID_IVelkPushSrcStats) return GetInterface(static_cast<IVelkPushSrcStats*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// --- IVelkPushSrc ---------------------------------------------------------

STDMETHODIMP CPushSourceFlt::SetSourceType(int32_t mask) {
  // No delivery in the caller's thread may be using a pin replaced here.
  CAutoLock video(&m_videoDeliverLock), audio(&m_audioDeliverLock), ts(&m_tsDeliverLock);
  // The filter lock comes after the kind locks, as in PushSample; the reverse order could deadlock
  // with a push.
  CAutoLock lock(&m_filterLock);
  const HRESULT hr = ReplacePins(mask);
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;  // no pins; the mask stays
  m_mask = mask;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetVideoSampleInfo(VLQ_VIDEO_SAMPLE_INFO* info) {
  if (!info) return E_FAIL;
  AlignVideoWidth(info);
  CAutoLock lock(&m_filterLock);
  m_video = *info;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetAudioSampleInfo(VLQ_AUDIO_SAMPLE_INFO* info) { return StoreAudioFormat(info); }

STDMETHODIMP CPushSourceFlt::SetVideoBuffering(int32_t on) {
  CAutoLock lock(&m_filterLock);
  // Read by SetUpRun: a change during a run waits for the next start after a stop. The audio and
  // transport-stream switches work the same way.
  m_videoBuffering = on;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetAudioBuffering(int32_t on) {
  CAutoLock lock(&m_filterLock);
  m_audioBuffering = on;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetTSBuffering(int32_t on) {
  CAutoLock lock(&m_filterLock);
  m_tsBuffering = on;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetBlankVideo(VLQ_VIDEO_SAMPLE_INFO* info) {
  CAutoLock lock(&m_filterLock);
  // Blank and pushed video share m_video, so this format replaces the one from SetVideoSampleInfo.
  // Null only clears the switch; the format stays.
  if (info) m_video = *info;
  m_blankVideo = info != nullptr;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetVideoConversion(int32_t on) {
  CAutoLock lock(&m_filterLock);
  m_conversion = on;
  return S_OK;
}

// --- Data capture -----------------------------------------------------------

STDMETHODIMP CPushSourceFlt::SetCaptureCallbacks(VLQ_PUSH_CAPTURE_SETTING* setting) {
  CheckPointer(setting, E_POINTER);
  {
    // Released before a callback lock is taken. Callbacks run under their callback lock and may
    // call methods that need the filter lock, so holding both in this order could deadlock.
    CAutoLock lock(&m_filterLock);
    if (!m_conversion) return S_FALSE;
  }
  if (setting->dwFlags & VLQ_PUSH_CAPTURE_VIDEO) {
    if (!setting->lpVideoCallback) return E_INVALIDARG;
    CAutoLock lock(&m_videoCbLock);
    m_videoCallback = setting->lpVideoCallback;
    m_videoUser = setting->lpVideoCallbackUserData;
    m_videoCapture = true;
  }
  if (setting->dwFlags & VLQ_PUSH_CAPTURE_AUDIO) {
    if (!setting->lpAudioCallback) return E_INVALIDARG;
    CAutoLock lock(&m_audioCbLock);
    m_audioCallback = setting->lpAudioCallback;
    m_audioUser = setting->lpAudioCallbackUserData;
    m_audioCapture = true;
  }
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::ClearCaptureCallbacks(VLQ_PUSH_CAPTURE_SETTING* setting) {
  CheckPointer(setting, E_POINTER);
  // Under the callback locks: once this returns, a call in progress has
  // ended and no further call reaches the cleared callback.
  if (setting->dwFlags & VLQ_PUSH_CAPTURE_VIDEO) {
    CAutoLock lock(&m_videoCbLock);
    m_videoCapture = false;
    m_videoCallback = nullptr;
    m_videoUser = nullptr;
  }
  if (setting->dwFlags & VLQ_PUSH_CAPTURE_AUDIO) {
    CAutoLock lock(&m_audioCbLock);
    m_audioCapture = false;
    m_audioCallback = nullptr;
    m_audioUser = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::GetStatistics(VLQ_PUSH_SOURCE_STATS* stats) {
  CheckPointer(stats, E_POINTER);
  auto fill = [](const Counts& c) {
    return VLQ_PUSH_STREAM_COUNTS{c.pushed.load(), c.delivered.load(), c.dropped.load(), c.bytes.load()};
  };
  stats->video = fill(m_videoCounts);
  stats->audio = fill(m_audioCounts);
  stats->ts = fill(m_tsCounts);
  return S_OK;
}

// --- Pushing ---------------------------------------------------------------

HRESULT CPushSourceFlt::Dropped(Counts& c, HRESULT hr) {
  c.dropped++;
  return hr;
}

CCritSec* CPushSourceFlt::DeliveryLock(int32_t type) {
  switch (type) {
    case VLQ_PUSH_TYPE_VIDEO:
      return &m_videoDeliverLock;
    case VLQ_PUSH_TYPE_AUDIO:
      return &m_audioDeliverLock;
    case VLQ_PUSH_TYPE_TS:
      return &m_tsDeliverLock;
    default:
      return nullptr;
  }
}

STDMETHODIMP CPushSourceFlt::PushSample(VLQ_PUSH_SAMPLE* sample) {
  CheckPointer(sample, E_POINTER);
  // Pushes of one kind follow each other under that kind's lock; a sample
  // delivered in the caller's thread leaves under it alone, so that a
  // delivery held up downstream (a multiplexer waiting for the other
  // stream) holds up neither the other kind's pushes nor Run and Stop.
  CCritSec* kindLock = DeliveryLock(sample->dwType);
  if (!kindLock) {
    CAutoLock lock(&m_filterLock);
    return m_State == State_Stopped ? E_FAIL : S_OK;  // a kind this filter does not take is ignored
  }
  CAutoLock kind(kindLock);
  Unbuffered now;
  HRESULT hr = S_OK;
  {
    CAutoLock lock(&m_filterLock);
    // The clock is read under the lock that guards its replacement.
    CRefTime streamTime;
    if (FAILED(StreamTime(streamTime))) streamTime = CRefTime(REFERENCE_TIME(0));
    if (m_State == State_Stopped) return E_FAIL;
    // The run's first push maps its time onto the stream time; a first
    // time of 0 is a time like any other.
    if (!m_havePushed.load()) {
      // Audio and video share this one pair of times, so the offset between them as pushed is
      // kept.
      m_firstPushed = sample->llTimeStamp;
      m_streamAtFirst = streamTime.m_time;
      m_havePushed = true;
    }
    switch (sample->dwType) {
      case VLQ_PUSH_TYPE_VIDEO:
        if (m_mask & VLQ_PUSH_TYPE_VIDEO) hr = PushVideo(*sample, &now);
        break;
      case VLQ_PUSH_TYPE_AUDIO:
        if (m_mask & VLQ_PUSH_TYPE_AUDIO) hr = PushAudio(*sample, &now);
        break;
      default:
        // The mask is a set of bits, but transport stream is taken only when it is the whole mask,
        // as in SetUpRun.
        if (m_mask == VLQ_PUSH_TYPE_TS) hr = PushTs(*sample, &now);
        break;
    }
  }
  // Data is set only for a sample to be delivered in this thread. Queued, refused and ignored
  // samples end here with their result.
  if (!now.data) return hr;
  // Stop waits for this kind's lock before it frees what the delivery
  // uses (the conversion buffer) and after the filters downstream, which
  // release a delivery they hold, have stopped.
  switch (sample->dwType) {
    case VLQ_PUSH_TYPE_VIDEO:
      return DeliverVideo(now.data, now.length, now.time);
    case VLQ_PUSH_TYPE_AUDIO:
      return DeliverAudio(now.data, now.length, now.time);
    default:
      return now.pin ? Send(now.pin, now.data, now.length, now.time, m_tsCounts) : Dropped(m_tsCounts, S_FALSE);
  }
}

HRESULT CPushSourceFlt::PushVideo(const VLQ_PUSH_SAMPLE& s, Unbuffered* now) {
  Counts& c = m_videoCounts;
  c.pushed++;
  if (!m_setUp || m_run.blank) return Dropped(c, S_FALSE);
  if (s.dwLength <= 0 || !m_videoSlotSize) return Dropped(c, E_INVALIDARG);
  if (!s.lpData) return Dropped(c, E_POINTER);
  const BYTE* frame = s.lpData;
  int32_t length = s.dwLength;
  int32_t stride = s.dwStride;
  const uint32_t w = m_run.video.dwWidth, h = m_run.video.dwHeight;
  // YV12 takes 12 bits per pixel: a 640 x 480 frame needs 460800 bytes and becomes 614400 bytes of
  // YUY2 with a stride of 1280. One conversion buffer is enough, because the kind lock is held
  // until the frame is in a slot or delivered.
  if (m_run.video.dwPixelFormat == VLQ_PUSH_PIXEL_YV12 && m_run.conversion) {
    // The planes are read in full: a shorter frame is refused.
    if (w < 2 || h < 2 || m_convBuffer.empty() || uint64_t(length) < uint64_t(w) * h * 3 / 2)
      return Dropped(c, E_INVALIDARG);
    Yv12ToYuy2(frame, m_convBuffer.data(), int(w), int(h));
    frame = m_convBuffer.data();
    length = int32_t(w * h * 2);
    stride = int32_t(w * 2);
  }
  // No copy is made: the pointer names the caller's memory or the conversion buffer, and
  // PushSample delivers it before it returns.
  if (!m_run.videoBuffering) {
    *now = {frame, length, s.llTimeStamp, nullptr};
    return S_OK;
  }

  Ring<kVideoSlots>& ring = m_videoRing;
  if (ring.count.load() >= kVideoSlots) return Dropped(c, S_FALSE);
  Slot& slot = ring.slots[size_t(ring.write)];
  if (m_run.conversion) {
    // The stride divides the length below, so zero and negative values are refused; without
    // conversion it is not used.
    if (stride <= 0) return Dropped(c, E_INVALIDARG);
    // Copies line by line to leave out padding. A 640 x 480 YUY2 frame with stride 1408 has 675840
    // bytes, which gives 480 lines, and 1280 bytes of each go into the slot. A short frame gives
    // fewer lines.
    const uint32_t lines = std::min<uint32_t>(h, uint32_t(length / stride));
    const uint32_t bytes = std::min<uint32_t>(m_videoLineStride, uint32_t(stride));
    for (uint32_t i = 0; i < lines; ++i)
      std::memcpy(slot.buffer.data() + size_t(i) * m_videoLineStride, frame + size_t(i) * size_t(stride), bytes);
  } else {
    // A frame longer than its slot is refused instead of overrunning it.
    if (uint32_t(length) > m_videoSlotSize) return Dropped(c, E_INVALIDARG);
    std::memcpy(slot.buffer.data(), frame, size_t(length));
  }
  slot.time = s.llTimeStamp;
  slot.length = int32_t(m_videoSlotSize);
  ring.write = (ring.write + 1) % kVideoSlots;
  // Raised last, because the delivery thread reads a slot as soon as the count covers it. During a
  // run only pushes move write and only the thread moves read; the count is what they share.
  ring.count++;
  return S_OK;
}

HRESULT CPushSourceFlt::PushAudio(const VLQ_PUSH_SAMPLE& s, Unbuffered* now) {
  Counts& c = m_audioCounts;
  c.pushed++;
  if (!m_setUp) return Dropped(c, S_FALSE);
  if (s.dwLength <= 0) return Dropped(c, E_INVALIDARG);
  if (!s.lpData) return Dropped(c, E_POINTER);
  if (!m_run.audioBuffering) {
    *now = {s.lpData, s.dwLength, s.llTimeStamp, nullptr};
    return S_OK;
  }
  Ring<kAudioSlots>& ring = m_audioRing;
  if (ring.count.load() >= kAudioSlots) return Dropped(c, S_FALSE);
  // A block longer than a slot (one second) or than a downstream buffer
  // is refused.
  CPushSourceOutputPin* pin = PinOf(kPinAudio);
  // A BufferSize of 0 sets no limit here; Send still checks the length against the buffer it gets.
  const LONG downstream = pin ? pin->BufferSize() : 0;
  if (uint32_t(s.dwLength) > m_audioSlotSize || (downstream > 0 && s.dwLength > downstream))
    return Dropped(c, E_INVALIDARG);
  Slot& slot = ring.slots[size_t(ring.write)];
  std::memcpy(slot.buffer.data(), s.lpData, size_t(s.dwLength));
  slot.time = s.llTimeStamp;
  slot.length = s.dwLength;
  ring.write = (ring.write + 1) % kAudioSlots;
  ring.count++;
  return S_OK;
}

HRESULT CPushSourceFlt::PushTs(const VLQ_PUSH_SAMPLE& s, Unbuffered* now) {
  Counts& c = m_tsCounts;
  c.pushed++;
  if (!m_setUp) return Dropped(c, S_FALSE);
  if (s.dwLength <= 0) return Dropped(c, E_INVALIDARG);
  if (!s.lpData) return Dropped(c, E_POINTER);
  CPushSourceOutputPin* pin = PinOf(kPinTs);
  if (!m_run.tsBuffering) {
    if (!pin) return Dropped(c, S_FALSE);
    *now = {s.lpData, s.dwLength, s.llTimeStamp, pin};
    return S_OK;
  }
  const LONG downstream = pin ? pin->BufferSize() : 0;
  if (downstream > 0 && s.dwLength > downstream) return Dropped(c, E_INVALIDARG);
  const size_t len = size_t(s.dwLength);
  CAutoLock lock(&m_tsLock);
  // An entry is a 4-byte length and the data, but twice the data must be free: 1316 bytes need
  // 2636 free and use 1320. The test comes before the first Put, so an entry goes in whole or not
  // at all.
  if (m_tsRing.Free() < 2 * len + 4) return Dropped(c, S_FALSE);
  const int32_t field = s.dwLength;
  m_tsRing.Put(&field, 4);
  m_tsRing.Put(s.lpData, len);
  m_tsRing.queued++;
  return S_OK;
}

// --- Delivery -------------------------------------------------------------

HRESULT CPushSourceFlt::DeliverVideo(const BYTE* data, int32_t length, int64_t timeIn) {
  // Maps the pushed time onto the run: with a first push of 5000000 at stream time 2000000, a
  // frame pushed with 5400000 gets 2400000 plus kDeliveryLead. DeliverAudio does the same.
  const REFERENCE_TIME out = timeIn - m_firstPushed.load() + m_streamAtFirst.load() + kDeliveryLead;
  if (m_run.conversion) {
    CAutoLock lock(&m_videoCbLock);
    if (m_videoCapture && m_videoCallback) {
      VLQ_PUSH_CAPTURE_INFO info{};
      info.dwType = VLQ_PUSH_CAPTURE_VIDEO;
      info.video = VLQ_PUSH_CAPTURE_VIDEO_INFO{m_run.video.dwWidth, m_run.video.dwHeight, m_run.video.dwFramerate,
                                               m_run.video.dwWidth * 2, 0};
      // The callback lock is held during the call, which is what makes ClearCaptureCallbacks wait
      // for it. The callback gets the bytes that Send copies next, so changes it makes there go
      // downstream.
      m_videoCallback(&info, const_cast<BYTE*>(data), length, out, m_videoUser);
    }
  }
  CPushSourceOutputPin* pin = PinOf(kPinVideo);
  if (!pin) return Dropped(m_videoCounts, S_FALSE);
  return Send(pin, data, length, out, m_videoCounts);
}

HRESULT CPushSourceFlt::DeliverAudio(const BYTE* data, int32_t length, int64_t timeIn) {
  const REFERENCE_TIME out = timeIn - m_firstPushed.load() + m_streamAtFirst.load() + kDeliveryLead;
  {
    CAutoLock lock(&m_audioCbLock);
    if (m_audioCapture && m_audioCallback) {
      VLQ_PUSH_CAPTURE_INFO info{};
      info.dwType = VLQ_PUSH_CAPTURE_AUDIO;
      info.audio.dwSamplingRate = m_run.audio.dwSamplingRate;
      info.audio.dwBitsPerSample = m_run.audio.dwBitsPerSample;
      info.audio.dwChannels = m_run.audio.dwChannels;
      m_audioCallback(&info, const_cast<BYTE*>(data), length, out, m_audioUser);
    }
  }
  CPushSourceOutputPin* pin = PinOf(kPinAudio);
  if (!pin) return Dropped(m_audioCounts, S_FALSE);
  return Send(pin, data, length, out, m_audioCounts);
}

HRESULT CPushSourceFlt::Send(CPushSourceOutputPin* pin, const BYTE* data, int32_t length, REFERENCE_TIME start,
                             Counts& c) {
  if (!pin->IsConnected()) return Dropped(c, S_FALSE);
  BYTE* dst = nullptr;
  IMediaSample* sample = pin->TakeBuffer(&dst);
  if (!sample) return Dropped(c, S_FALSE);
  const LONG room = sample->GetSize();
  LONG actual = length;
  const CMediaType& mt = pin->ConnectionType();
  const VIDEOINFOHEADER* vih = (pin->Kind() == kPinVideo && mt.majortype == MEDIATYPE_Video &&
                                mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
                                   ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)
                                   : nullptr;
  const LONG dstStep = vih ? vih->bmiHeader.biWidth * vih->bmiHeader.biBitCount / 8 : 0;
  if (vih && m_run.conversion && vih->bmiHeader.biWidth != LONG(m_run.video.dwWidth) && dstStep > 0) {
    // Downstream asked for another line step: place each line there.
    const LONG srcStep = LONG(m_run.video.dwWidth * 2);
    // The smallest of frame height, whole lines in the data and lines that fit the buffer, which
    // keeps the copy inside both. A 640 x 480 frame for a 704-pixel YUY2 step copies 1280 bytes
    // every 1408; 480 lines give a length of 675840.
    const LONG lines = std::min({LONG(m_run.video.dwHeight), srcStep ? length / srcStep : 0, room / dstStep});
    const LONG bytes = std::min(srcStep, dstStep);
    for (LONG i = 0; i < lines; ++i) std::memcpy(dst + i * dstStep, data + i * srcStep, size_t(bytes));
    actual = lines * dstStep;
  } else {
    if (length > room) {
      sample->Release();
      return Dropped(c, E_INVALIDARG);
    }
    std::memcpy(dst, data, size_t(length));
  }
  const HRESULT hr = pin->DeliverStamped(sample, actual, start);
  if (hr != S_OK) return Dropped(c, S_FALSE);
  c.delivered++;
  c.bytes += actual;
  return S_OK;
}

// --- Threads --------------------------------------------------------------

template <int N, typename Deliver>
void CPushSourceFlt::DrainRing(Ring<N>& ring, Deliver deliver) {
  while (!m_stop.load()) {
    // Everything queued leaves before the next sleep: one entry per
    // millisecond falls behind streams of many small samples.
    while (ring.count.load() != 0 && !m_stop.load()) {
      const Slot& slot = ring.slots[size_t(ring.read)];
      deliver(slot);
      ring.read = (ring.read + 1) % N;
      // Lowered only after delivery: until then a full ring refuses pushes, so the slot in use is
      // not overwritten.
      ring.count--;
    }
    Sleep(1);
  }
}

void CPushSourceFlt::RunVideoRing() {
  DrainRing(m_videoRing, [this](const Slot& s) { DeliverVideo(s.buffer.data(), s.length, s.time); });
}

void CPushSourceFlt::RunAudioRing() {
  DrainRing(m_audioRing, [this](const Slot& s) { DeliverAudio(s.buffer.data(), s.length, s.time); });
}

void CPushSourceFlt::RunTsRing() {
  std::vector<BYTE> scratch;
  try {
    // 1 MiB holds the largest block: PushTs asks for 2 * len + 4 free bytes in a 2 MiB ring, which
    // keeps len below half of it.
    scratch.resize(0x100000);
  } catch (const std::bad_alloc&) {
    return;
  }
  CPushSourceOutputPin* pin = nullptr;
  {
    CAutoLock lock(&m_filterLock);
    pin = PinOf(kPinTs);
  }
  while (!m_stop.load()) {
    // PushTs refuses empty blocks, so a length still 0 after the lock means that nothing was
    // queued.
    size_t len = 0;
    {
      // Held only for the copy out of the ring; a slow Send must not keep PushTs waiting.
      CAutoLock lock(&m_tsLock);
      if (m_tsRing.queued > 0) {
        m_tsRing.queued--;
        int32_t field = 0;
        m_tsRing.Get(&field, 4);
        len = size_t(field);
        if (len > scratch.size()) scratch.resize(len);
        m_tsRing.Get(scratch.data(), len);
      }
    }
    if (len && pin) Send(pin, scratch.data(), int32_t(len), 0, m_tsCounts);
    if (!len) Sleep(1);  // idle; blocks queued go on without a pause
  }
}

void CPushSourceFlt::RunBlankVideo() {
  const uint32_t w = m_run.video.dwWidth, h = m_run.video.dwHeight, rate = m_run.video.dwFramerate;
  std::vector<BYTE> frame;
  try {
    frame.resize(size_t(w) * h * 2);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Four bytes are two YUY2 pixels: both luma values 16 and both chroma values 128, which is black
  // in limited range.
  for (size_t i = 0; i + 3 < frame.size(); i += 4) {
    frame[i] = 16;
    frame[i + 1] = 128;
    frame[i + 2] = 16;
    frame[i + 3] = 128;
  }
  LARGE_INTEGER freq{}, start{};
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  // The run's clock, held since the run was set up.
  REFERENCE_TIME now = 0;
  if (!m_runClock || FAILED(m_runClock->GetTime(&now))) now = m_runStart;
  // DeliverVideo adds this to the elapsed time it is given as the push time. Without a usable
  // clock, now equals m_runStart and the offset is 0.
  m_streamAtFirst = now - m_runStart;
  // The rate is frames per second times 100, so this is milliseconds per frame: 2500 gives 40,
  // 2997 about 33.37.
  const double period = rate ? 100000.0 / rate : 0.0;
  int64_t i = 0;
  while (!m_stop.load()) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const int64_t elapsed = (now.QuadPart - start.QuadPart) * 1000 / (freq.QuadPart ? freq.QuadPart : 1);
    // Due times are counted from the start, not from the last frame, so sleep errors do not add
    // up. With a rate of 0 only the first frame is sent.
    if (i == 0 || (rate && double(elapsed) - double(i) * period >= period)) {
      DeliverVideo(frame.data(), int32_t(frame.size()), elapsed * 10000);
      ++i;
    }
    Sleep(1);
  }
}

// --- State ------------------------------------------------------------------

uint32_t CPushSourceFlt::RingLineStride(const VLQ_VIDEO_SAMPLE_INFO& v) {
  const uint32_t pf = v.dwPixelFormat;
  // Bytes per pixel in a slot: 3 for RGB24 and P010, 2 otherwise. A width of 1920 gives 5760 or
  // 3840.
  return v.dwWidth * (pf == VLQ_PUSH_PIXEL_RGB24 || pf == VLQ_PUSH_PIXEL_P010 ? 3 : 2);
}

void CPushSourceFlt::SetUpRun() {
  m_stop = false;
  m_runClock = m_pClock;
  m_runStart = m_tStart.m_time;
  // Deliveries read m_run without the filter lock, so the settings are copied before a thread
  // starts and stay fixed until the next set-up.
  m_run.video = m_video;
  m_run.audio = m_audio;
  m_run.videoBuffering = m_videoBuffering != 0;
  m_run.audioBuffering = m_audioBuffering != 0;
  m_run.tsBuffering = m_tsBuffering != 0;
  m_run.conversion = m_conversion != 0;
  m_run.blank = m_blankVideo && (m_mask & VLQ_PUSH_TYPE_VIDEO) && m_mask != VLQ_PUSH_TYPE_TS;
  const VLQ_VIDEO_SAMPLE_INFO& v = m_run.video;
  const VLQ_AUDIO_SAMPLE_INFO& a = m_run.audio;
  if (m_mask == VLQ_PUSH_TYPE_TS) {
    if (m_run.tsBuffering) {
      m_tsRing.Reset();
      StartThread<&CPushSourceFlt::RunTsRing>(m_tsThread);
    }
  } else {
    if (m_mask & VLQ_PUSH_TYPE_VIDEO) {
      if (m_run.blank) {
        StartThread<&CPushSourceFlt::RunBlankVideo>(m_blankThread);
      } else {
        // Sizes past 2 GiB cannot be delivered: such a run takes no video.
        const uint64_t slot = uint64_t(v.dwHeight) * (uint64_t(v.dwWidth) * 3);
        // The limit is tested at 3 bytes per pixel, the larger of RingLineStride's two factors,
        // whatever the format. A run past it gets a slot size of 0, which PushVideo answers with
        // E_INVALIDARG even without buffering.
        m_videoLineStride = slot <= 0x7FFFFFFF ? RingLineStride(v) : 0;
        m_videoSlotSize = m_videoLineStride ? v.dwHeight * m_videoLineStride : 0;
        if (m_videoSlotSize && v.dwPixelFormat == VLQ_PUSH_PIXEL_YV12 && m_run.conversion)
          m_convBuffer.assign(size_t(v.dwWidth) * v.dwHeight * 2, 0);
        m_videoRing.count = 0;
        m_videoRing.read = m_videoRing.write = 0;
        if (m_run.videoBuffering) {
          for (Slot& s : m_videoRing.slots) s.buffer.assign(m_videoSlotSize, 0);
          StartThread<&CPushSourceFlt::RunVideoRing>(m_videoThread);
        }
      }
    }
    if (m_mask & VLQ_PUSH_TYPE_AUDIO) {
      m_audioRing.count = 0;
      m_audioRing.read = m_audioRing.write = 0;
      // One second of PCM: 16 bits, 48000 Hz and 2 channels give 2 * 48000 * 2 = 192000 bytes. A
      // size past the limit becomes 0, so with buffering on every block is refused.
      const uint64_t second = uint64_t(a.dwBitsPerSample / 8) * a.dwSamplingRate * a.dwChannels;
      m_audioSlotSize = second <= 0x7FFFFFFF ? uint32_t(second) : 0;
      if (m_run.audioBuffering) {
        for (Slot& s : m_audioRing.slots) s.buffer.assign(m_audioSlotSize, 0);
        StartThread<&CPushSourceFlt::RunAudioRing>(m_audioThread);
      }
    }
  }
  // Set last: if an allocation throws it stays false, and pushes are dropped with S_FALSE.
  m_setUp = true;
}

STDMETHODIMP CPushSourceFlt::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  // Read first, because the base Run changes the state. On the way from Stop through Pause the
  // state is already paused here, and the cleared m_setUp asks for the set-up; a pause within a
  // run leaves it set, so threads and rings carry on.
  const bool fromStopped = m_State == State_Stopped;
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  if (fromStopped || !m_setUp) {
    try {
      SetUpRun();
    } catch (const std::bad_alloc&) {
      // Threads already started must end before the rings they read are freed.
      m_stop = true;
      StopThreads();
      FreeRings();
      return E_OUTOFMEMORY;
    }
  }
  return hr;
}

STDMETHODIMP CPushSourceFlt::Pause() { return CBaseFilter::Pause(); }

void CPushSourceFlt::StopThreads() {
  JoinThreads({&m_videoThread, &m_audioThread, &m_tsThread, &m_blankThread}, kThreadWaitMs);
}

void CPushSourceFlt::WaitForDeliveries() {
  // A delivery in the caller's thread holds its kind's lock until it has
  // left; the flag cleared under the filter lock keeps later ones out.
  for (CCritSec* l : {&m_videoDeliverLock, &m_audioDeliverLock, &m_tsDeliverLock}) CAutoLock wait(l);
}

void CPushSourceFlt::FreeRings() {
  // What the threads did not deliver is lost with the rings: count it.
  m_videoCounts.dropped += m_videoRing.count.load();
  m_audioCounts.dropped += m_audioRing.count.load();
  {
    CAutoLock lock(&m_tsLock);
    m_tsCounts.dropped += m_tsRing.queued;
    m_tsRing.Reset();
  }
  // Swapping with an empty vector returns the memory, which clear would keep as capacity.
  for (Slot& s : m_videoRing.slots) std::vector<BYTE>().swap(s.buffer);
  for (Slot& s : m_audioRing.slots) std::vector<BYTE>().swap(s.buffer);
  std::vector<BYTE>().swap(m_convBuffer);
  m_videoRing.count = 0;
  m_audioRing.count = 0;
}

STDMETHODIMP CPushSourceFlt::Stop() {
  {
    // No sample is taken once the flag is set.
    CAutoLock lock(&m_filterLock);
    m_stop = true;
    m_setUp = false;
  }
  // The threads are joined without the filter lock, which a data-capture
  // callback may need; the rings are freed only after they ended.
  StopThreads();
  // Also called without the filter lock: a push holding its kind's lock may be waiting for the
  // filter lock.
  WaitForDeliveries();
  CAutoLock lock(&m_filterLock);
  FreeRings();
  m_runClock.Release();
  // Reset so that the next run's first push sets a new mapping. The lock is held through the base
  // Stop, so no push comes in between.
  m_firstPushed = 0;
  m_streamAtFirst = 0;
  m_havePushed = false;
  return CBaseFilter::Stop();
}

STDMETHODIMP CPushSourceFlt::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
  // VFW_S_CANT_CUE tells the graph not to wait for a first sample in the paused state, which a
  // live source cannot promise.
  if (SUCCEEDED(hr) && *State == State_Paused) return VFW_S_CANT_CUE;
  return hr;
}

}  // namespace vlqnetstrmsrc
