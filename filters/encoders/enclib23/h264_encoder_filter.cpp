/*
 * Encodes raw YUY2, NV12 or P010 pictures to H.264 or HEVC as a DirectShow filter, with x264 or a
 * hardware library doing the work. Settings go into a pending copy, and ValidateAndApply moves
 * them to the applied copy that OpenEncoder reads. Receive passes a sample to EncodeSample; x264
 * output leaves through DeliverPicture, while the hardware library fetches and hands back output
 * buffers through two static callbacks. m_csReceive keeps encoding apart from opening, draining
 * and closing, and m_csSettings guards the settings. Where locks nest, the order is m_csFilter,
 * m_csReceive, m_csSettings.
 */
#include "h264_encoder_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "enclib23.h"

namespace enclib23 {

namespace {

constexpr int32_t kMaxDimension = 16384;
// Parameter sets, access unit delimiter and markers beside the picture data.
constexpr LONG kHeaderRoom = 65536;
constexpr int kNalSei = 6;
constexpr int kNalPps = 8;

// Returns null unless the format block is present and large enough for its declared type.
// CheckMediaType refuses a type that fails here, so this is the gate for the casts made elsewhere.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

// Does no checks of its own: call it only for a type that BitmapHeader has accepted, since any
// format other than FORMAT_VideoInfo is read as a VIDEOINFOHEADER2.
REFERENCE_TIME AvgTimePerFrame(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo) return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
}

// Leaves *kind alone for an unknown subtype.
bool KindOf(const GUID& subtype, InputKind* kind) {
  if (subtype == MEDIASUBTYPE_YUY2)
    *kind = kInputYUY2;
  else if (subtype == MEDIASUBTYPE_NV12)
    *kind = kInputNV12;
  else if (subtype == MEDIASUBTYPE_P010)
    *kind = kInputP010;
  else
    return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input pin

CVideoInputPin::CVideoInputPin(CH264EncoderFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("H.264 encoder input"), pFilter, pLock, phr, u"Video In"), m_pEncoder(pFilter) {}

HRESULT CVideoInputPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  InputKind kind;
  if (*pmt->Type() != MEDIATYPE_Video || !KindOf(*pmt->Subtype(), &kind)) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bih = BitmapHeader(*pmt);
  if (!bih) return VFW_E_TYPE_NOT_ACCEPTED;
  // A negative biHeight marks a top-down picture, so the size is its absolute value.
  const int32_t w = bih->biWidth, h = std::abs(bih->biHeight);
  // Width and height must be even because 4:2:0 chroma holds one sample for a 2x2 block. The upper
  // limit also keeps the arithmetic in BufferSize within a 32-bit LONG.
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension || (w & 1) || (h & 1)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVideoInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // The base class has stored the type by now; the filter then takes its own copy of the size,
  // layout, rate and aspect from it.
  m_pEncoder->TakeInputType(*pmt);
  return S_OK;
}

STDMETHODIMP CVideoInputPin::Receive(IMediaSample* pSample) {
  // Held for the whole picture, so that Stop, ResetEncoder or EndOfStream cannot close the encoder
  // in the middle of one.
  CAutoLock lock(&m_pEncoder->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class answers S_FALSE, not an error, while the pin is flushing, so the test is
  // against S_OK. The call also fills m_SampleProps, which is read next.
  if (hr != S_OK) return hr;
  // A sample can bring a new type with it, and its data is already in the new layout, so the
  // encoder has to be switched before the sample is read. A type equal to the current one does not
  // cost a restart.
  if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
    CMediaType mt(*m_SampleProps.pMediaType);
    if (mt != m_mt) {
      hr = m_pEncoder->ChangeFormat(mt);
      if (FAILED(hr)) return hr;
    }
  }
  return m_pEncoder->EncodeSample(pSample);
}

STDMETHODIMP CVideoInputPin::BeginFlush() {
  // This is the pins' lock and not m_csReceive: a Receive blocked downstream holds the latter, and
  // the flush sent on from here is what frees it. The base call comes first so that new samples
  // are refused before downstream starts to flush.
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pEncoder->m_pOutput->DeliverBeginFlush();
}

STDMETHODIMP CVideoInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  // The reverse order of BeginFlush: downstream leaves the flush first, and after that this pin
  // takes samples again.
  HRESULT hr = m_pEncoder->m_pOutput->DeliverEndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CVideoInputPin::EndOfStream() {
  CAutoLock lock(&m_pEncoder->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Pictures the encoder still holds must go out before the end-of-stream mark, as nothing may
  // follow it.
  m_pEncoder->DrainToEnd();
  return m_pEncoder->m_pOutput->DeliverEndOfStream();
}

// ---------------------------------------------------------------------------
// Output pin

CVideoOutputPin::CVideoOutputPin(CH264EncoderFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(NAME("H.264 encoder output"), pFilter, pLock, phr, u"Video Out"), m_pEncoder(pFilter) {}

STDMETHODIMP CVideoOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMVideoCompression) return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoOutputPin::CheckMediaType(const CMediaType* pmt) { return pmt ? S_OK : E_POINTER; }

// Offers two types: position 0 follows the connected input's format block, and position 1 carries
// a header built from scratch with the FourCC subtype for H.264. Both name the codec of the
// applied mode, so changing the mode changes what is offered.
HRESULT CVideoOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
  const bool hevc = m_pEncoder->Applied().encodeMode == ENCLIB23_MODE_HW_HEVC;
  const DWORD fourcc = hevc ? MAKEFOURCC('H', '2', '6', '5') : MAKEFOURCC('H', '2', '6', '4');
  const InputFormat in = m_pEncoder->m_input;
  FreeMediaType(*pmt);
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetVariableSize();
  pmt->SetTemporalCompression(TRUE);

  if (iPosition == 0) {
    CBasePin* input = m_pEncoder->m_pInput;
    if (!input->IsConnected()) return E_FAIL;
    pmt->SetSubtype(hevc ? &MEDIASUBTYPE_HEVC : &MEDIASUBTYPE_H264);
    const CMediaType& inType = input->CurrentMediaType();
    // Copies the input header and replaces the codec and size. An input with another format type
    // leaves position 0 without a format block.
    if (inType.formattype == FORMAT_VideoInfo && inType.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      VIDEOINFOHEADER vih;
      std::memcpy(&vih, inType.pbFormat, sizeof(vih));
      vih.bmiHeader.biCompression = fourcc;
      vih.bmiHeader.biWidth = in.width;
      vih.bmiHeader.biHeight = in.height;
      pmt->SetFormatType(&FORMAT_VideoInfo);
      if (!pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih))) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  VIDEOINFOHEADER vih;
  std::memset(&vih, 0, sizeof(vih));
  vih.rcSource = vih.rcTarget = RECT{0, 0, in.width, in.height};
  VARIANT rate;
  VariantInit(&rate);
  rate.vt = VT_INT;
  INT r = 3000;
  if (SUCCEEDED(m_pEncoder->GetValue(&CLSID_H264_TargetFrameRate, &rate)) && rate.intVal > 0) r = rate.intVal;
  // The rate is in hundredths, so the duration in 100 ns units is 1000000000 / r: 3000 gives
  // 333333. The default of 3000 also keeps a rate of 0 out of the division.
  vih.AvgTimePerFrame = 1000000000LL / r;
  BITMAPINFOHEADER& bih = vih.bmiHeader;
  bih.biSize = 40;
  bih.biWidth = in.width;
  bih.biHeight = in.height;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = fourcc;
  // Rows of a 24-bit bitmap are padded to 4 bytes: a width of 642 needs 1926 bytes and takes 1928.
  bih.biSizeImage = DWORD((24 * in.width + 31) / 32 * 4 * in.height);
  pmt->SetSubtype(hevc ? &MEDIASUBTYPE_HEVC : &MEDIASUBTYPE_H264_FOURCC);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  return pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih)) ? S_OK : E_OUTOFMEMORY;
}

// Two bytes a pixel plus the header room: 1920x1080 gives 4147200 + 65536 = 4212736 bytes.
LONG CVideoOutputPin::BufferSize(int32_t width, int32_t height) { return width * height * 2 + kHeaderRoom; }

HRESULT CVideoOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  const LONG size = BufferSize(m_pEncoder->m_input.width, m_pEncoder->m_input.height);
  ALLOCATOR_PROPERTIES want = *pProps;
  want.cBuffers = std::max<LONG>(want.cBuffers, 1);
  // The downstream wish for the buffer count is kept when it is above 1, but the size is always
  // replaced by the filter's own.
  want.cbBuffer = size;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than it was asked for and still report success, so the actual
  // figures are checked.
  return actual.cBuffers >= 1 && actual.cbBuffer >= size ? S_OK : E_FAIL;
}

STDMETHODIMP CVideoOutputPin::put_KeyFrameRate(LONG) { return E_NOTIMPL; }
STDMETHODIMP CVideoOutputPin::get_KeyFrameRate(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CVideoOutputPin::put_PFramesPerKeyFrame(LONG) { return E_NOTIMPL; }
STDMETHODIMP CVideoOutputPin::get_PFramesPerKeyFrame(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CVideoOutputPin::put_WindowSize(DWORDLONG) { return E_NOTIMPL; }
STDMETHODIMP CVideoOutputPin::get_WindowSize(DWORDLONG*) { return E_NOTIMPL; }
STDMETHODIMP CVideoOutputPin::OverrideKeyFrame(LONG) { return E_NOTIMPL; }
STDMETHODIMP CVideoOutputPin::OverrideFrameSize(LONG, LONG) { return E_NOTIMPL; }

// Turns a quality of 0 to 1 into a set of encoder settings. The value is clamped and multiplied by
// 10, and the first step whose upper bound is not below it applies: 0.35 gives 3.5 and picks the
// step up to 4, with preset 3, a GOP of 120 and 3 reference frames. At 0.1 or below the number is
// remembered and the settings stay as they are.
STDMETHODIMP CVideoOutputPin::put_Quality(double Quality) {
  m_quality = std::clamp(Quality, 0.0, 1.0);
  const double v = 10 * m_quality;
  if (v <= 1) return S_OK;
  struct Step {
    double upto;
    INT preset, gop, maxQP, refs, bframes;
  };
  // maxQP 0: not set.
  static const Step kSteps[] = {
      {2, 1, 60, 0, 1, 0},   {3, 2, 120, 38, 2, 1}, {4, 3, 120, 38, 3, 2},
      {5, 4, 160, 36, 4, 2}, {6, 5, 200, 34, 4, 2}, {10, 6, 200, 32, 5, 4},
  };
  const Step* s = &kSteps[5];
  for (const Step& step : kSteps) {
    if (v <= step.upto) {
      s = &step;
      break;
    }
  }
  IVelkH264EncoderConfig* config = m_pEncoder;
  velk::SetIntSetting(config, CLSID_H264_Profile, 77);
  velk::SetIntSetting(config, CLSID_H264_Entropy, 1);
  velk::SetIntSetting(config, CLSID_H264_FixedGOP, 0);
  velk::SetIntSetting(config, CLSID_H264_Preset, s->preset);
  velk::SetIntSetting(config, CLSID_H264_GOPLength, s->gop);
  if (s->maxQP) velk::SetIntSetting(config, CLSID_H264_MaxQP, s->maxQP);
  velk::SetIntSetting(config, CLSID_H264_RefFrames, s->refs);
  velk::SetIntSetting(config, CLSID_H264_GOPBCount, s->bframes);
  velk::SetIntSetting(config, CLSID_H264_FastEncode, 1);
  // Makes the pending settings count. While the filter is paused or running this returns S_FALSE
  // and they stay pending.
  return config->ValidateAndApply(0);
}

STDMETHODIMP CVideoOutputPin::get_Quality(double* pQuality) {
  CheckPointer(pQuality, E_POINTER);
  *pQuality = m_quality;
  return S_OK;
}

STDMETHODIMP CVideoOutputPin::GetInfo(LPWSTR, int* pcbVersion, LPWSTR, int* pcbDescription, LONG* pDefaultKeyFrameRate,
                                      LONG* pDefaultPFramesPerKey, double* pDefaultQuality, LONG* pCapabilities) {
  if (pcbVersion) *pcbVersion = 0;
  if (pcbDescription) *pcbDescription = 0;
  if (pDefaultKeyFrameRate) *pDefaultKeyFrameRate = 1;
  if (pDefaultPFramesPerKey) *pDefaultPFramesPerKey = 0;
  if (pDefaultQuality) *pDefaultQuality = 1.0;
  // Quality is the one capability claimed, in line with the E_NOTIMPL answers for key frames, P
  // frames, window size and overrides.
  if (pCapabilities) *pCapabilities = CompressionCaps_CanQuality;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CH264EncoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CH264EncoderFilter>(pUnk, phr);
}

CH264EncoderFilter::CH264EncoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("H.264 encoder"), pUnk, &m_csFilter, CLSID_VelkH264Encoder), m_marker(GetTickCount()) {
  m_pInput = new (std::nothrow) CVideoInputPin(this, &m_csPins, phr);
  m_pOutput = new (std::nothrow) CVideoOutputPin(this, &m_csPins, phr);
  if (!m_pInput || !m_pOutput) *phr = E_OUTOFMEMORY;
  // The hardware library gets this object as the context for its callbacks, which cast it back to
  // the filter.
  m_hw.Load(ModuleFolder(), this, &HwGetBuffer, &HwDeliver);
}

CH264EncoderFilter::~CH264EncoderFilter() {
  {
    CAutoLock lock(&m_csReceive);
    // No output is wanted during destruction, so whatever the encoder still holds is dropped.
    m_drain = false;
    CloseEncoder();
  }
  m_encoder.reset();
  // A buffer that the hardware library fetched but never handed back is still owned here. The pins
  // go last, since the callbacks reach downstream through m_pOutput.
  if (m_hwSample) m_hwSample->Release();
  delete m_pInput;
  delete m_pOutput;
}

STDMETHODIMP CH264EncoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVelkH264EncoderConfig) return GetInterface(static_cast<IVelkH264EncoderConfig*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IHdrSetting) return GetInterface(static_cast<IHdrSetting*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CH264EncoderFilter::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// Returns a copy, so the caller can read it without holding the lock.
EncoderSettings CH264EncoderFilter::Applied() {
  CAutoLock lock(&m_csSettings);
  return m_applied;
}

std::u16string CH264EncoderFilter::ModuleFolder() {
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(VelkThisModule(), path, MAX_PATH);
  // A result of MAX_PATH or more means the path was cut off, and a cut path would name the wrong
  // folder; the answer is then empty.
  if (n == 0 || n >= MAX_PATH) return std::u16string();
  std::u16string p(path, n);
  size_t cut = p.find_last_of(u"\\/");
  // Keeps the trailing separator so that a file name can be appended directly: /a/b/mod.so gives
  // /a/b/.
  return cut == std::u16string::npos ? std::u16string() : p.substr(0, cut + 1);
}

void CH264EncoderFilter::TakeInputType(const CMediaType& mt) {
  const BITMAPINFOHEADER* bih = BitmapHeader(mt);
  if (!bih) return;
  CAutoLock lock(&m_csSettings);
  m_input.width = bih->biWidth;
  m_input.height = std::abs(bih->biHeight);
  m_input.imageSize = LONG(bih->biSizeImage);
  m_input.avgTimePerFrame = AvgTimePerFrame(mt);
  KindOf(mt.subtype, &m_input.kind);
  // VIDEOINFOHEADER has no field for the picture aspect, so 4:3 is taken; VIDEOINFOHEADER2 brings
  // its own terms.
  if (mt.formattype == FORMAT_VideoInfo) {
    m_applied.aspectX = 4;
    m_applied.aspectY = 3;
  } else {
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    m_applied.aspectX = INT(vih2->dwPictAspectRatioX);
    m_applied.aspectY = INT(vih2->dwPictAspectRatioY);
  }
  // A type without a frame duration keeps the rate already set.
  FrameRateFromDuration(m_input.avgTimePerFrame, &m_applied.fpsNum, &m_applied.fpsDen);
  // Both copies agree from here on, so settings made but not yet applied are dropped when the
  // input type changes.
  m_pending = m_applied;
}

// --- state ------------------------------------------------------------------

STDMETHODIMP CH264EncoderFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  // The encoder is opened on the way out of the stopped state, before the base class activates the
  // pins, so that it is ready for the first sample. Going from running to paused keeps the session
  // and its times.
  if (m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    m_drain = true;
    m_timeBase = 0;
    m_lastStart = 0;
    HRESULT hr = OpenEncoder();
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) {
    CAutoLock receive(&m_csReceive);
    // The output may not be active after a failed start, so the encoder is closed without sending
    // anything on. m_drain then goes back to its normal value for later closes.
    m_drain = false;
    CloseEncoder();
    m_drain = true;
  }
  return hr;
}

STDMETHODIMP CH264EncoderFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  {
    // While the output is still active, so what the encoder holds can go
    // downstream.
    CAutoLock receive(&m_csReceive);
    CloseEncoder();
  }
  return CBaseFilter::Stop();
}

// Starts a session from a snapshot of the applied settings, taken under the lock so that values
// from two different changes cannot mix. The callers hold m_csReceive.
HRESULT CH264EncoderFilter::OpenEncoder() {
  // An unconnected filter receives nothing and opens nothing.
  if (!m_pInput->IsConnected()) return S_OK;
  EncoderSettings s;
  bool chroma422;
  InputFormat in;
  {
    CAutoLock lock(&m_csSettings);
    s = m_applied;
    chroma422 = m_chroma422 == 1;
    in = m_input;
  }
  // Fixed for the session: EncodeSample goes by this copy and not by the settings.
  m_runMode = s.encodeMode;
  HRESULT hr = S_OK;
  switch (s.encodeMode) {
    case ENCLIB23_MODE_X264:
      if (!m_x264.loaded()) return ENCLIB23_E_ENGINE_MISSING;
      // The encoder object is kept after a close and opened again for the next session.
      if (!m_encoder) m_encoder = std::make_unique<X264Encoder>(m_x264.api());
      hr = m_encoder->Open(s, in, chroma422);
      if (FAILED(hr)) return hr;
      m_frameDuration = m_encoder->frame_duration();
      // Set anew for each x264 session; DeliverPicture clears it once it has left out the first
      // SEI unit.
      m_dropFirstSei = true;
      break;
    case ENCLIB23_MODE_HW_H264:
    case ENCLIB23_MODE_HW_HEVC: {
      if (!m_hw.Available()) return ENCLIB23_E_ENGINE_MISSING;
      int32_t aspectX, aspectY;
      {
        CAutoLock lock(&m_csSettings);
        // Works on the applied aspect terms themselves, hence the second lock. The results are
        // copied out so that the engine starts without it.
        OpenAspectRatio(m_applied.aspectMode, in.width, in.height, &m_applied.aspectX, &m_applied.aspectY);
        aspectX = m_applied.aspectX;
        aspectY = m_applied.aspectY;
      }
      // Length of one picture in 100 ns units: 30000/1001 gives 333666. A rate without positive
      // terms keeps the earlier length.
      if (s.fpsNum > 0 && s.fpsDen > 0) m_frameDuration = 10000000LL * s.fpsDen / s.fpsNum;
      m_hwHevc = s.encodeMode == ENCLIB23_MODE_HW_HEVC;
      m_hw.Start(s, in, aspectX, aspectY, m_hdr);
      break;
    }
    default:
      // No engine encodes in this mode.
      return ENCLIB23_E_ENGINE_MISSING;
  }
  // The error returns above leave this false, and EncodeSample then answers S_FALSE without
  // touching an engine.
  m_open = true;
  return S_OK;
}

// Ends the session of whichever engine is active and does nothing if none is. The callers hold
// m_csReceive and choose through m_drain whether held pictures are sent on or dropped.
void CH264EncoderFilter::CloseEncoder() {
  if (m_encoder && m_encoder->is_open()) {
    if (m_drain) {
      // Bounded: a library that keeps answering "delayed" without output
      // cannot hold the stop.
      for (int guard = 0; guard < 4096; ++guard) {
        x264_nal_t* nal = nullptr;
        int count = 0;
        x264_picture_t out;
        // A null picture asks x264 for the ones it has delayed. An answer of 0 bytes ends the loop
        // only when no delayed picture is left; otherwise it asks again.
        int size = m_encoder->Encode(nullptr, &nal, &count, &out);
        if (size < 0) break;
        if (size > 0) {
          // Drained pictures go out without markers, and a failed delivery does not stop the
          // drain.
          DeliverPicture(nal, count, out, false);
        } else if (m_encoder->Delayed() <= 0) {
          break;
        }
      }
    }
    m_encoder->Close();
  }
  if (m_hw.running()) m_hw.Stop(m_drain);
  m_open = false;
}

HRESULT CH264EncoderFilter::DrainToEnd() {
  if (!m_open) return S_OK;
  // x264 takes no pictures after a drain: the following ones (after a
  // flush) go to a new session.
  CloseEncoder();
  return OpenEncoder();
}

HRESULT CH264EncoderFilter::ChangeFormat(const CMediaType& mt) {
  // The pictures of the old format still inside the encoder go out first.
  CloseEncoder();
  m_pOutput->DeliverBeginFlush();
  // Must come before OpenEncoder, because it refreshes m_input through TakeInputType. If the type
  // is refused, the encoder stays closed and later samples get S_FALSE.
  HRESULT hr = m_pInput->SetMediaType(&mt);
  if (FAILED(hr)) {
    // The flush is ended on the error path too; otherwise downstream would go on refusing data.
    m_pOutput->DeliverEndFlush();
    return hr;
  }
  hr = OpenEncoder();
  m_pOutput->DeliverEndFlush();
  return hr;
}

// --- encoding -----------------------------------------------------------------

HRESULT CH264EncoderFilter::EncodeSample(IMediaSample* pSample) {
  if (!m_open) return S_FALSE;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = pSample->GetActualDataLength();
  if (length <= 0) return S_FALSE;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without a start time fails here. One with a start but no stop time passes, since that
  // is a success code, and the stop time is not used further on.
  hr = pSample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  m_lastStart = start;
  // Times count from m_timeBase, which is 0 after a start from stopped and which ResetEncoder can
  // move: with a base of 50000000, a start of 50333333 becomes 333333.
  const REFERENCE_TIME pictureTime = start - m_timeBase;

  if (m_runMode == ENCLIB23_MODE_X264) {
    if (!m_encoder || !m_encoder->is_open()) return S_OK;
    const InputFormat& in = m_input;
    // The conversion reads a full picture, so a shorter buffer is refused before any of it is
    // read.
    if (size_t(length) < InputPictureSize(in.kind, in.width, in.height)) return VFW_E_BUFFER_UNDERFLOW;
    x264_picture_t& pic = m_encoder->picture();
    PlanarPicture dst{{pic.img.plane[0], pic.img.plane[1], pic.img.plane[2]},
                      {pic.img.i_stride[0], pic.img.i_stride[1], pic.img.i_stride[2]}};
    // Converts straight into the encoder's own input planes. The smaller of the input and encoder
    // sizes is used, so a cropped encoder size neither reads nor writes past its picture.
    ConvertPicture(in.kind, m_encoder->chroma422(), data, in.width, in.height, dst,
                   std::min(in.width, m_encoder->width()), std::min(in.height, m_encoder->height()));
    // The time travels with the picture, because the output of a call can belong to an earlier
    // input.
    pic.i_pts = pictureTime;
    pic.i_type = X264_TYPE_AUTO;
    x264_nal_t* nal = nullptr;
    int count = 0;
    x264_picture_t out;
    int size = m_encoder->Encode(&pic, &nal, &count, &out);
    if (size < 0) return E_FAIL;
    // x264 has kept the picture for lookahead or reordering; having no output yet is not an error.
    if (size == 0) return S_OK;
    return DeliverPicture(nal, count, out, true);
  }
  if (m_runMode == ENCLIB23_MODE_HW_H264 || m_runMode == ENCLIB23_MODE_HW_HEVC) {
    if (!m_hw.running()) return S_OK;
    return m_hw.Encode(data, length, pictureTime);
  }
  return S_OK;
}

// Joins the NAL units of one encoded picture into a single output sample. It goes over them twice,
// first to measure and then to copy, and the two passes must skip and add exactly the same things
// or the size check would not hold.
HRESULT CH264EncoderFilter::DeliverPicture(const x264_nal_t* nal, int count, const x264_picture_t& pic, bool markers) {
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* dst = nullptr;
  hr = sample->GetPointer(&dst);
  if (FAILED(hr)) {
    sample->Release();
    return hr;
  }

  // Measured first: the picture goes out whole or not at all.
  size_t needed = 0;
  // A local copy, so that measuring does not use up the flag the copying pass still needs.
  bool drop = m_dropFirstSei;
  for (int i = 0; i < count; ++i) {
    if (drop && nal[i].i_type == kNalSei) {
      drop = false;
      continue;
    }
    needed += size_t(nal[i].i_payload);
    // Room for the marker that the copying pass puts right after each picture parameter set.
    if (markers && nal[i].i_type == kNalPps) needed += MarkerMaker::kSize;
  }
  if (needed > size_t(sample->GetSize())) {
    sample->Release();
    // Tells the application that streaming cannot go on, as the upstream filter alone sees the
    // return value.
    NotifyEvent(EC_ERRORABORT, VFW_E_BUFFER_OVERFLOW, 0);
    return VFW_E_BUFFER_OVERFLOW;
  }

  size_t written = 0;
  for (int i = 0; i < count; ++i) {
    if (m_dropFirstSei && nal[i].i_type == kNalSei) {
      m_dropFirstSei = false;
      continue;
    }
    std::memcpy(dst + written, nal[i].p_payload, size_t(nal[i].i_payload));
    written += size_t(nal[i].i_payload);
    if (markers && nal[i].i_type == kNalPps) {
      m_marker.Write(dst + written);
      written += MarkerMaker::kSize;
    }
  }

  REFERENCE_TIME start = pic.i_pts, stop = pic.i_pts + m_frameDuration;
  sample->SetTime(&start, &stop);
  sample->SetActualDataLength(LONG(written));
  sample->SetSyncPoint(pic.b_keyframe ? TRUE : FALSE);
  hr = m_pOutput->Deliver(sample);
  // Deliver leaves this reference with the caller, so it is dropped whether or not the delivery
  // worked.
  sample->Release();
  return hr;
}

// --- hardware library callbacks ----------------------------------------------

int32_t CH264EncoderFilter::HwGetBuffer(void* context, uint8_t** buffer) {
  auto* f = static_cast<CH264EncoderFilter*>(context);
  if (!f || !buffer) return 1;
  IMediaSample* sample = nullptr;
  if (FAILED(f->m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return 1;
  if (!sample) return E_POINTER;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) {
    sample->Release();
    return 1;
  }
  if (f->m_hwSample) f->m_hwSample->Release();
  f->m_hwSample = sample;
  *buffer = data;
  return 0;
}

int32_t CH264EncoderFilter::HwDeliver(void* context, const uint8_t* data, void*, int32_t length, int64_t start,
                                      int32_t discontinuity) {
  auto* f = static_cast<CH264EncoderFilter*>(context);
  if (!f) return 1;
  // Ownership moves from the slot to this call, so each way out below has to release the sample
  // once.
  IMediaSample* sample = f->m_hwSample;
  f->m_hwSample = nullptr;
  if (!data) {
    if (sample) sample->Release();
    return E_POINTER;
  }
  if (!sample) return 1;
  BYTE* buffer = nullptr;
  // Nothing is copied from data, which is just tested for null: what goes out is the content of
  // the sample's own buffer. The length is checked against that buffer's size first.
  if (length < 0 || length > sample->GetSize() || FAILED(sample->GetPointer(&buffer))) {
    sample->Release();
    return 1;
  }
  REFERENCE_TIME t0 = start, t1 = start + f->m_frameDuration;
  sample->SetActualDataLength(length);
  sample->SetTime(&t0, &t1);
  // Only a picture a decoder can start from is a sync point.
  sample->SetSyncPoint(HoldsIdrPicture(buffer, size_t(length), f->m_hwHevc) ? TRUE : FALSE);
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  HRESULT hr = f->m_pOutput->Deliver(sample);
  sample->Release();
  // Success codes other than S_OK, such as S_FALSE from downstream, also count as delivered for
  // the library.
  return FAILED(hr) ? 1 : 0;
}

// --- IVelkH264EncoderConfig ------------------------------------------------------

HRESULT CH264EncoderFilter::SetEncodeMode(INT mode) {
  CAutoLock lock(&m_csSettings);
  if (mode == ENCLIB23_MODE_X264) {
    if (!m_x264.loaded() && FAILED(m_x264.Load(ModuleFolder()))) return ENCLIB23_E_ENGINE_MISSING;
    m_pending.encodeMode = mode;
  } else if (mode == ENCLIB23_MODE_HW_H264 || mode == ENCLIB23_MODE_HW_HEVC) {
    if (!m_hw.Available()) return ENCLIB23_E_ENGINE_MISSING;
    m_pending.encodeMode = mode;
    m_hw.SelectCodec(mode);
  } else {
    // Such modes run no engine.
    m_pending.encodeMode = mode >= 4 ? ENCLIB23_MODE_HW_H264 : mode;
  }
  return S_OK;
}

// Bit 1 must be set and restarts the session, bit 2 moves the time base to the last start time,
// and bit 4 drops held pictures instead of sending them. So 3 drains, restarts and counts times
// anew, while 5 restarts and drops. When stopped there is no session to restart and the result is
// S_FALSE.
HRESULT CH264EncoderFilter::ResetEncoder(INT bits) {
  if (!(bits & 1)) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  CAutoLock receive(&m_csReceive);
  HRESULT hr = S_FALSE;
  if (m_State != State_Stopped) {
    m_drain = !(bits & 4);
    CloseEncoder();
    m_drain = true;
    hr = OpenEncoder();
    if (SUCCEEDED(hr)) hr = S_OK;
  }
  if (bits & 2) m_timeBase = m_lastStart;
  return hr;
}

STDMETHODIMP CH264EncoderFilter::SetValue(const GUID* pKey, VARIANT* pValue) {
  CheckPointer(pKey, E_POINTER);
  CheckPointer(pValue, E_POINTER);
  const GUID& key = *pKey;
  // Handled before the settings lock is taken, because a reset takes m_csFilter and m_csReceive,
  // which come earlier in the lock order.
  if (key == CLSID_H264_ResetEncoder) return ResetEncoder(pValue->intVal);
  if (IsIgnoredKey(key)) return S_OK;
  {
    CAutoLock lock(&m_csSettings);
    HRESULT hr = StorePlainSetting(&m_pending, key, *pValue);
    // S_FALSE means the key is not a plain one and goes on to the special cases; any other result
    // is final.
    if (hr != S_FALSE) return hr;
  }
  if (pValue->vt != VT_INT) return E_INVALIDARG;
  const INT v = pValue->intVal;
  if (key == CLSID_H264_ENCODE_MODE || key == CLSID_ENCODE_MODE) return SetEncodeMode(v);
  CAutoLock lock(&m_csSettings);
  if (key == CLSID_H264_TargetFrameRate) {
    int32_t num, den;
    if (!FrameRateFromHundredths(v, &num, &den)) return E_INVALIDARG;
    m_pending.fpsNum = num;
    m_pending.fpsDen = den;
    return S_OK;
  }
  if (key == CLSID_H264_Chroma422) {
    if (v != 0 && v != 1) return E_INVALIDARG;
    // Stored directly, without a pending copy: it counts from the next OpenEncoder even if
    // ValidateAndApply is not called.
    m_chroma422 = v;
    return S_OK;
  }
  return E_INVALIDARG;
}

STDMETHODIMP CH264EncoderFilter::GetValue(const GUID* pKey, VARIANT* pValue) {
  CheckPointer(pKey, E_POINTER);
  CheckPointer(pValue, E_POINTER);
  const GUID& key = *pKey;
  if (key == CLSID_H264_HwQuery) return m_hw.Query(key, &pValue->intVal);
  if (pValue->vt != VT_INT) return E_INVALIDARG;
  CAutoLock lock(&m_csSettings);
  // Reads the applied copy, so a value just set through SetValue shows up here after
  // ValidateAndApply has accepted it.
  const EncoderSettings& a = m_applied;
  if (key == H264_HDAvailable) {
    if ((a.encodeMode != ENCLIB23_MODE_HW_H264 && a.encodeMode != ENCLIB23_MODE_HW_HEVC) || !m_hw.Available())
      return E_INVALIDARG;
    return m_hw.Query(key, &pValue->intVal);
  }
  if (key == CLSID_H264_ENCODE_MODE || key == CLSID_ENCODE_MODE) {
    pValue->intVal = a.encodeMode;
    return S_OK;
  }
  if (key == CLSID_H264_TargetFrameRate) {
    pValue->intVal = FrameRateHundredths(a.fpsNum, a.fpsDen);
    return S_OK;
  }
  if (key == CLSID_H264_Chroma422) {
    pValue->intVal = m_chroma422;
    return S_OK;
  }
  INT out = 0;
  // Unknown and write-only keys both end here as E_INVALIDARG, with the caller's value unchanged.
  if (ReadPlainSetting(a, key, &out) != S_OK) return E_INVALIDARG;
  pValue->intVal = out;
  return S_OK;
}

STDMETHODIMP CH264EncoderFilter::ValidateAndApply(INT) {
  CAutoLock lock(&m_csFilter);
  // S_FALSE is a success code, so a caller has to compare with S_OK to learn whether the settings
  // were taken.
  if (m_State != State_Stopped) return S_FALSE;
  CAutoLock settings(&m_csSettings);
  const INT mode = m_pending.encodeMode;
  if (mode == ENCLIB23_MODE_HW_H264 || mode == ENCLIB23_MODE_HW_HEVC) {
    // The hardware set-up needs the size and layout of the input, which are known once the pin is
    // connected. x264 settings can be applied without a connection.
    if (!m_pInput->IsConnected()) return ENCLIB23_E_INVALID_STATE;
    if (m_pending.chromaFormat > 1 && m_input.kind != kInputYUY2) return E_INVALIDARG;
    HRESULT hr = m_hw.Configure(m_pending, m_input);
    if (hr != S_OK) return hr;
  }
  // Reached after the hardware library has agreed; a refusal leaves the applied settings as they
  // were and the pending ones open to correction.
  m_applied = m_pending;
  return S_OK;
}

STDMETHODIMP CH264EncoderFilter::GetPages(CAUUID* pPages) {
  return velk::GetSinglePage(pPages, CLSID_VelkH264EncoderPropertyPage);
}

STDMETHODIMP CH264EncoderFilter::SetHdrSetting(const HdrSetting* pSetting) {
  CheckPointer(pSetting, E_POINTER);
  // Kept as a copy that OpenEncoder passes to the hardware engine, so a change counts from the
  // next session.
  std::memcpy(&m_hdr, pSetting, sizeof(m_hdr));
  return S_OK;
}

STDMETHODIMP CH264EncoderFilter::GetHdrSetting(HdrSetting* pSetting) {
  CheckPointer(pSetting, E_POINTER);
  std::memcpy(pSetting, &m_hdr, sizeof(m_hdr));
  return S_OK;
}

}  // namespace enclib23
