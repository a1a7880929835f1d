#include "push_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "stereo_layout.h"

namespace vlq3dpush {

namespace {

constexpr DWORD kThreadWaitMs = 1000;
// A second of audio beyond this is not buffered (no audio is taken).
constexpr uint64_t kMaxAudioSecond = 64u << 20;

}  // namespace

CUnknown* CALLBACK CPushSourceFlt::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CPushSourceFlt>(outer, phr);
}

CPushSourceFlt::CPushSourceFlt(LPUNKNOWN outer, HRESULT* phr)
    : CPushSourceBase(NAME("Velkora 3D Push Source"), outer, CLSID_Velk3DPushSource, phr) {}

CPushSourceFlt::~CPushSourceFlt() {
  m_stop = true;
  StopThreads();
  DestroyPins();
}

STDMETHODIMP CPushSourceFlt::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkPushSrc || riid == IID_IVelkPushSrc2) return GetInterface(static_cast<IVelkPushSrc2*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

uint32_t CPushSourceFlt::AudioSecond(const VLQ_AUDIO_SAMPLE_INFO& a) {
  // For example 16 bits, 48000 Hz and 2 channels give 2 * 48000 * 2 = 192000 bytes. Past the limit
  // the result is 0, which leaves the slots empty and makes PushAudio drop every block.
  const uint64_t second = uint64_t(a.dwBitsPerSample / 8) * a.dwSamplingRate * a.dwChannels;
  return second <= kMaxAudioSecond ? uint32_t(second) : 0;
}

// --- IVelkPushSrc / IVelkPushSrc2 ---------------------------------------------

STDMETHODIMP CPushSourceFlt::SetSourceType(int32_t mask) {
  CAutoLock lock(&m_filterLock);
  const HRESULT hr = ReplacePins(mask);
  // A success code other than S_OK leaves m_mode as it was and is reported as S_OK.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  // Either of bits 1 and 2 serves both audio and video.
  m_mode = mask == VLQ_PUSH_TYPE_TS ? 4 : 3;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetVideoSampleInfo(VLQ_VIDEO_SAMPLE_INFO* info) {
  if (!info) return E_FAIL;
  AlignVideoWidth(info);
  CAutoLock lock(&m_filterLock);
  m_video = *info;
  CAutoLock list(&m_listLock);
  // Queued and spare buffers have the old frame size. A frame that RunVideo is sending at this
  // moment is in no list; GiveBack frees it later if the size has changed.
  DiscardFrames();
  // Frames that no sample could carry take no video.
  const bool fits = uint64_t(info->dwWidth) * info->dwHeight * 2 <= 0x7FFFFFFF;
  m_frameWidth = fits ? info->dwWidth : 0;
  m_frameHeight = fits ? info->dwHeight : 0;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetAudioSampleInfo(VLQ_AUDIO_SAMPLE_INFO* info) { return StoreAudioFormat(info); }

STDMETHODIMP CPushSourceFlt::SetVideoInput3DLayout(int32_t layout) {
  CAutoLock lock(&m_queueLock);
  m_inLayout = layout;
  return S_OK;
}

STDMETHODIMP CPushSourceFlt::SetVideoOutput3DLayout(int32_t layout) {
  CAutoLock lock(&m_queueLock);
  m_outLayout = layout;
  return S_OK;
}

// --- Frame queue --------------------------------------------------------------

bool CPushSourceFlt::TakeBuffer(Frame* f) {
  const size_t size = size_t(m_frameWidth) * m_frameHeight * 2;
  // Spares of another size are freed as the loop passes them. With none left a new buffer is
  // allocated, and if that fails the picture is dropped.
  while (!m_free.empty()) {
    Frame spare = std::move(m_free.back());
    m_free.pop_back();
    if (spare.size == size) {
      f->buffer = std::move(spare.buffer);
      f->size = size;
      return true;
    }
  }
  f->buffer.reset(new (std::nothrow) BYTE[size]);
  f->size = f->buffer ? size : 0;
  return f->buffer != nullptr;
}

void CPushSourceFlt::GiveBack(Frame&& f) {
  // A buffer of an earlier format is freed, not recycled.
  if (f.buffer && f.size == size_t(m_frameWidth) * m_frameHeight * 2) m_free.push_back(std::move(f));
}

void CPushSourceFlt::DiscardFrames() {
  m_ready.clear();
  m_pending.clear();
  m_free.clear();
}

void CPushSourceFlt::PushFrame(const VLQ_PUSH_SAMPLE& s) {
  if (m_ready.size() >= kReadyFrames) return;
  Frame f;
  if (!TakeBuffer(&f)) return;
  const FrameGeometry g{int(m_frameWidth), int(m_frameHeight), s.dwStride, ptrdiff_t(m_frameWidth) * 2};
  ConvertFrame(m_inLayout, m_outLayout, s.lpData, f.buffer.get(), g);
  f.time = s.llTimeStamp;
  f.kind = kFinished;
  m_ready.push_back(std::move(f));
}

void CPushSourceFlt::PushEye(const VLQ_PUSH_SAMPLE& s) {
  // m_pending holds pictures of one eye at a time: one is added only when the list is empty or
  // starts with the same eye. With left pictures at 10 and 20 waiting, a right one at 5 is
  // dropped, one at 15 completes the 10 and leaves the 20, and one at 25 completes the 20 and
  // recycles the 10.
  if (m_ready.size() >= kReadyFrames) return;
  const EntryKind me = s.dwType == VLQ_3D_PUSH_TYPE_LEFT ? kLeft : kRight;
  const Eye eye = me == kLeft ? kLeftEye : kRightEye;
  // The last waiting picture of the other eye that is not later than this
  // one, before any picture of this eye.
  auto match = m_pending.end();
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->kind == me) break;
    if (it->time <= s.llTimeStamp) {
      match = it;
    } else {
      if (match == m_pending.end()) return;  // older than every waiting picture of the other eye
      break;
    }
  }
  const FrameGeometry g{int(m_frameWidth), int(m_frameHeight), s.dwStride, ptrdiff_t(m_frameWidth) * 2};
  if (match == m_pending.end()) {
    Frame f;
    if (!TakeBuffer(&f)) return;
    PlaceEye(eye, m_outLayout, s.lpData, f.buffer.get(), g);
    f.time = s.llTimeStamp;
    f.kind = me;
    m_pending.push_back(std::move(f));
    return;
  }
  PlaceEye(eye, m_outLayout, s.lpData, match->buffer.get(), g);
  Frame done = std::move(*match);
  m_pending.erase(match);
  // Left in the list, a picture the match skipped could later be paired with a much newer one of
  // the other eye.
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->time <= s.llTimeStamp) {
      GiveBack(std::move(*it));
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
  // The pair carries the later of its two times, since the match is never later than this picture.
  done.time = s.llTimeStamp;
  done.kind = kFinished;
  m_ready.push_back(std::move(done));
}

// --- Pushing ------------------------------------------------------------------

STDMETHODIMP CPushSourceFlt::PushSample(VLQ_PUSH_SAMPLE* sample) {
  if (!sample) return E_FAIL;
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return E_FAIL;
  // Data that cannot be taken is ignored with S_OK; the caller gets an error only for a null
  // sample or a stopped filter.
  if (!m_setUp || sample->dwLength <= 0 || !sample->lpData) return S_OK;
  const VLQ_PUSH_SAMPLE& s = *sample;
  switch (s.dwType) {
    case VLQ_3D_PUSH_TYPE_VIDEO:
    case VLQ_3D_PUSH_TYPE_LEFT:
    case VLQ_3D_PUSH_TYPE_RIGHT: {
      if (m_mode != 3) break;
      CAutoLock list(&m_listLock);
      CAutoLock queue(&m_queueLock);
      // A picture shorter than its lines is dropped, not read past.
      const uint64_t rowBytes = uint64_t(m_frameWidth) * 2;
      // The last line needs no padding: 1920 x 1080 with a stride of 4096 needs 1079 * 4096 + 3840
      // = 4423424 bytes. The height is tested for 0 first because the unsigned m_frameHeight - 1
      // would wrap.
      if (!rowBytes || !m_frameHeight || s.dwStride <= 0 || uint64_t(s.dwStride) < rowBytes ||
          uint64_t(s.dwLength) < uint64_t(m_frameHeight - 1) * uint64_t(s.dwStride) + rowBytes)
        break;
      if (s.dwType == VLQ_3D_PUSH_TYPE_VIDEO)
        PushFrame(s);
      else
        PushEye(s);
      break;
    }
    case VLQ_3D_PUSH_TYPE_AUDIO:
      if (m_mode == 3) PushAudio(s);
      break;
    case VLQ_3D_PUSH_TYPE_TS:
      if (m_mode == 4) PushTs(s);
      break;
    default:
      break;
  }
  return S_OK;
}

void CPushSourceFlt::PushAudio(const VLQ_PUSH_SAMPLE& s) {
  if (m_audioCount.load() >= kAudioSlots) return;
  // A block larger than its slot or than a downstream buffer is dropped.
  CPushSourceOutputPin* pin = PinOf(kPinAudio);
  const LONG downstream = pin ? pin->BufferSize() : 0;
  if (uint32_t(s.dwLength) > m_audioSlotSize || (downstream > 0 && s.dwLength > downstream)) return;
  Slot& slot = m_audioSlots[size_t(m_audioWrite)];
  std::memcpy(slot.buffer.data(), s.lpData, size_t(s.dwLength));
  slot.length = s.dwLength;
  slot.time = s.llTimeStamp;
  m_audioWrite = (m_audioWrite + 1) % kAudioSlots;
  // Raised last: RunAudio takes a slot once the count covers it, so data, length and time must be
  // complete by then.
  m_audioCount++;
}

void CPushSourceFlt::PushTs(const VLQ_PUSH_SAMPLE& s) {
  CPushSourceOutputPin* pin = PinOf(kPinTs);
  const LONG downstream = pin && pin->BufferSize() > 0 ? pin->BufferSize() : kTsBufferSize;
  if (s.dwLength > downstream) return;
  const size_t len = size_t(s.dwLength);
  CAutoLock lock(&m_tsLock);
  // Asks for twice the block plus the 12 bytes of time and length: a block of 188 bytes needs 388
  // free, though 200 are written.
  if (m_tsRing.Free() < 2 * len + 12) return;
  // Time, length and block.
  const int64_t time = s.llTimeStamp;
  const int32_t length = s.dwLength;
  m_tsRing.Put(&time, 8);
  m_tsRing.Put(&length, 4);
  m_tsRing.Put(s.lpData, len);
  m_tsRing.queued++;
}

// --- Delivery -----------------------------------------------------------------

HRESULT CPushSourceFlt::Send(CPushSourceOutputPin* pin, const BYTE* data, LONG length, REFERENCE_TIME start) {
  if (!pin || !pin->IsConnected()) return S_FALSE;
  BYTE* dst = nullptr;
  IMediaSample* sample = pin->TakeBuffer(&dst);
  if (!sample) return S_FALSE;
  // A block larger than the sample is dropped whole. The sample is released here, or its buffer
  // would stay taken from the allocator.
  if (length > sample->GetSize()) {
    sample->Release();
    return S_FALSE;
  }
  std::memcpy(dst, data, size_t(length));
  return pin->DeliverStamped(sample, length, start);
}

void CPushSourceFlt::RunVideo() {
  CPushSourceOutputPin* pin = nullptr;
  {
    CAutoLock lock(&m_filterLock);
    pin = PinOf(kPinVideo);
  }
  while (!m_stop.load()) {
    Frame f;
    {
      CAutoLock list(&m_listLock);
      if (!m_ready.empty()) {
        f = std::move(m_ready.front());
        m_ready.pop_front();
      }
    }
    if (!f.buffer) {
      Sleep(1);
      continue;
    }
    Send(pin, f.buffer.get(), LONG(f.size), f.time);
    CAutoLock list(&m_listLock);
    GiveBack(std::move(f));
  }
}

void CPushSourceFlt::RunAudio() {
  CPushSourceOutputPin* pin = nullptr;
  {
    CAutoLock lock(&m_filterLock);
    pin = PinOf(kPinAudio);
  }
  while (!m_stop.load()) {
    if (m_audioCount.load() == 0) {
      Sleep(1);
      continue;
    }
    const Slot& slot = m_audioSlots[size_t(m_audioRead)];
    // The slot is sent in place and counted free only afterwards; lowering the count earlier would
    // let PushAudio overwrite it during delivery.
    Send(pin, slot.buffer.data(), slot.length, slot.time);
    m_audioRead = (m_audioRead + 1) % kAudioSlots;
    m_audioCount--;
  }
}

void CPushSourceFlt::RunTs() {
  CPushSourceOutputPin* pin = nullptr;
  {
    CAutoLock lock(&m_filterLock);
    pin = PinOf(kPinTs);
  }
  std::vector<BYTE> block;
  while (!m_stop.load()) {
    int64_t time = 0;
    bool have = false;
    {
      CAutoLock lock(&m_tsLock);
      if (m_tsRing.queued > 0) {
        int32_t length = 0;
        // Reads in the order PushTs wrote. The block is copied out so that the lock is free again
        // before delivery, which may take long.
        m_tsRing.Get(&time, 8);
        m_tsRing.Get(&length, 4);
        block.resize(size_t(length));
        m_tsRing.Get(block.data(), block.size());
        m_tsRing.queued--;
        have = true;
      }
    }
    if (!have) {
      Sleep(1);
      continue;
    }
    Send(pin, block.data(), LONG(block.size()), time);
  }
}

// --- State --------------------------------------------------------------------

void CPushSourceFlt::SetUp() {
  m_stop = false;
  if (m_mode == 4) {
    CAutoLock lock(&m_tsLock);
    m_tsRing.Reset();
    StartThread<&CPushSourceFlt::RunTs>(m_tsThread);
  } else {
    m_audioCount = 0;
    m_audioRead = m_audioWrite = 0;
    m_audioSlotSize = AudioSecond(m_audio);
    for (Slot& s : m_audioSlots) s.buffer.assign(m_audioSlotSize, 0);
    StartThread<&CPushSourceFlt::RunVideo>(m_videoThread);
    StartThread<&CPushSourceFlt::RunAudio>(m_audioThread);
  }
  m_setUp = true;
}

STDMETHODIMP CPushSourceFlt::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) {
    try {
      SetUp();
    } catch (const std::bad_alloc&) {
      // CBaseFilter::Pause is not reached, so the filter stays stopped and a later Pause can try
      // again.
      m_stop = true;
      StopThreads();
      FreeAudio();
      m_setUp = false;
      return E_OUTOFMEMORY;
    }
  }
  return CBaseFilter::Pause();
}

void CPushSourceFlt::StopThreads() {
  JoinThreads({&m_tsThread, &m_videoThread, &m_audioThread}, kThreadWaitMs);
}

void CPushSourceFlt::FreeAudio() {
  for (Slot& s : m_audioSlots) std::vector<BYTE>().swap(s.buffer);
  m_audioCount = 0;
  m_audioSlotSize = 0;
}

STDMETHODIMP CPushSourceFlt::Stop() {
  {
    CAutoLock lock(&m_filterLock);
    m_stop = true;
    m_setUp = false;
  }
  // Joined without the filter lock, which a thread may be waiting for.
  StopThreads();
  {
    CAutoLock list(&m_listLock);
    DiscardFrames();
  }
  CAutoLock lock(&m_filterLock);
  // Freed only after the join, because RunAudio reads the slots in place.
  FreeAudio();
  return CBaseFilter::Stop();
}

}  // namespace vlq3dpush
