/*
 * Connects the JPEG encoder to a DirectShow graph as a transform filter. Type negotiation accepts
 * an uncompressed input, derives one MJPG output type of the same size from it, and sizes the
 * output buffers to match. Streaming opens the encoder with the connected input type, codes sample
 * by sample and closes it on stop. The output pin's configuration interfaces keep their values in
 * the filter: format changes take the filter's state lock and need a stopped filter, while quality
 * and key frame rate have a lock of their own and may change during streaming.
 */
#include "mjpeg_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "velk_mjpeg.h"

namespace velkmjpeg {

namespace {

const char16_t kVersion[] = u"1.0";
const char16_t kDescription[] = u"Velkora MJPEG Compressor (baseline JPEG per frame)";

// Gives the format block as a VIDEOINFOHEADER, or null when the type is not video, has another
// format type or a block too short to hold one. The pointer refers into the media type and is good
// no longer than its format block.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE* pmt) {
  if (!pmt || pmt->majortype != MEDIATYPE_Video || pmt->formattype != FORMAT_VideoInfo) return nullptr;
  if (pmt->cbFormat < sizeof(VIDEOINFOHEADER) || pmt->pbFormat == nullptr) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
}

// Copies a string into a caller's buffer of *pcb bytes (truncated, always
// terminated); *pcb becomes the bytes written, or the bytes needed when
// there is no buffer.
void CopyInfoString(const char16_t* s, LPWSTR buffer, int* pcb) {
  if (!pcb) return;
  int chars = 0;
  while (s[chars]) chars++;
  int needed = (chars + 1) * int(sizeof(WCHAR));
  if (!buffer) {
    *pcb = needed;
    return;
  }
  // Whole characters that fit, terminator included. With two-byte characters, *pcb = 5 gives room
  // for 2, so one character and the terminator are written and *pcb becomes 4.
  int room = *pcb / int(sizeof(WCHAR));
  if (room <= 0) {
    *pcb = 0;
    return;
  }
  int n = std::min(chars, room - 1);
  memcpy(buffer, s, size_t(n) * sizeof(WCHAR));
  buffer[n] = 0;
  *pcb = (n + 1) * int(sizeof(WCHAR));
}

}  // namespace

// ---------------------------------------------------------------------------
// Output pin

CMjpegOutputPin::CMjpegOutputPin(LPCTSTR pName, CMjpegCompressor* pFilter, HRESULT* phr, LPCWSTR pPinName)
    : CTransformOutputPin(pName, pFilter, phr, pPinName), m_pCompressor(pFilter) {}

STDMETHODIMP CMjpegOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMVideoCompression) return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
  return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Makes the given type the preferred output. It has to fit the connected input, so the input must
// be connected before any output format can be set.
STDMETHODIMP CMjpegOutputPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pCompressor->pStateLock());
  if (!m_pCompressor->m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!m_pCompressor->IsStopped()) return VFW_E_NOT_STOPPED;
  CMediaType mt(*pmt);
  HRESULT hr = m_pCompressor->CheckTransform(&m_pCompressor->m_pInput->CurrentMediaType(), &mt);
  if (FAILED(hr)) return hr;
  // Stored before the reconnect, because GetMediaType offers this type while the pins negotiate
  // again. It stays stored if the reconnect fails.
  m_pCompressor->m_mtPreferred = mt;
  if (IsConnected() && CurrentMediaType() != mt) return m_pCompressor->ReconnectPin(this, &mt);
  return S_OK;
}

// Reports the agreed type when connected, otherwise the type that would be offered. The caller
// owns the returned block and frees it with DeleteMediaType.
STDMETHODIMP CMjpegOutputPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  CheckPointer(ppmt, E_POINTER);
  *ppmt = nullptr;
  CAutoLock lock(m_pCompressor->pStateLock());
  CMediaType mt;
  HRESULT hr = S_OK;
  if (IsConnected())
    mt = CurrentMediaType();
  else
    hr = m_pCompressor->OutputType(&mt);
  if (FAILED(hr)) return VFW_E_NOT_CONNECTED;
  *ppmt = CreateMediaType(&mt);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMjpegOutputPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  CheckPointer(piCount, E_POINTER);
  CheckPointer(piSize, E_POINTER);
  *piCount = 1;
  *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CMjpegOutputPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  CheckPointer(ppmt, E_POINTER);
  CheckPointer(pSCC, E_POINTER);
  *ppmt = nullptr;
  if (iIndex < 0) return E_INVALIDARG;
  // There is a single capability, at index 0; S_FALSE tells an enumerating caller that it has
  // passed the end.
  if (iIndex > 0) return S_FALSE;
  CAutoLock lock(m_pCompressor->pStateLock());
  CMediaType mt;
  if (FAILED(m_pCompressor->DefaultOutputType(&mt))) return VFW_E_NOT_CONNECTED;
  // Not null here: DefaultOutputType has just built a complete VIDEOINFOHEADER.
  const VIDEOINFOHEADER* vih = VideoInfo(&mt);
  VIDEO_STREAM_CONFIG_CAPS caps;
  memset(&caps, 0, sizeof(caps));
  caps.guid = FORMAT_VideoInfo;
  SIZE size{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
  // The compressor neither scales nor crops, so the smallest and largest sizes are both that of
  // the input.
  caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = size;
  caps.MinOutputSize = caps.MaxOutputSize = size;
  caps.CropGranularityX = caps.CropGranularityY = caps.CropAlignX = caps.CropAlignY = 1;
  caps.OutputGranularityX = caps.OutputGranularityY = 1;
  caps.MinFrameInterval = caps.MaxFrameInterval = vih->AvgTimePerFrame;
  // The caller's buffer must hold the size that GetNumberOfCapabilities reports.
  memcpy(pSCC, &caps, sizeof(caps));
  *ppmt = CreateMediaType(&mt);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMjpegOutputPin::put_KeyFrameRate(LONG KeyFrameRate) {
  CAutoLock lock(&m_pCompressor->m_csSettings);
  // Every frame is a key frame whatever the rate; the value is kept.
  m_pCompressor->m_keyFrameRate = KeyFrameRate < 0 ? CMjpegCompressor::kDefaultKeyFrameRate : KeyFrameRate;
  return S_OK;
}

STDMETHODIMP CMjpegOutputPin::get_KeyFrameRate(LONG* pKeyFrameRate) {
  CheckPointer(pKeyFrameRate, E_POINTER);
  CAutoLock lock(&m_pCompressor->m_csSettings);
  *pKeyFrameRate = m_pCompressor->m_keyFrameRate;
  return S_OK;
}

STDMETHODIMP CMjpegOutputPin::put_PFramesPerKeyFrame(LONG) { return E_NOTIMPL; }
STDMETHODIMP CMjpegOutputPin::get_PFramesPerKeyFrame(LONG*) { return E_NOTIMPL; }

// A negative value selects the default, so -1.0 stores 0.75. The settings lock rather than the
// state lock is used, so quality can change while the filter runs; Transform picks it up with the
// next sample.
STDMETHODIMP CMjpegOutputPin::put_Quality(double Quality) {
  if (Quality > 1.0) return E_INVALIDARG;
  CAutoLock lock(&m_pCompressor->m_csSettings);
  m_pCompressor->m_quality = Quality < 0.0 ? CMjpegCompressor::kDefaultQuality : Quality;
  return S_OK;
}

STDMETHODIMP CMjpegOutputPin::get_Quality(double* pQuality) {
  CheckPointer(pQuality, E_POINTER);
  CAutoLock lock(&m_pCompressor->m_csSettings);
  *pQuality = m_pCompressor->m_quality;
  return S_OK;
}

STDMETHODIMP CMjpegOutputPin::put_WindowSize(DWORDLONG) { return E_NOTIMPL; }
STDMETHODIMP CMjpegOutputPin::get_WindowSize(DWORDLONG*) { return E_NOTIMPL; }

// Null output pointers are skipped, so a caller can ask for a single item. Passing a null string
// buffer with a count returns the bytes needed.
STDMETHODIMP CMjpegOutputPin::GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription,
                                      int* pcbDescription, LONG* pDefaultKeyFrameRate,
                                      LONG* pDefaultPFramesPerKey, double* pDefaultQuality, LONG* pCapabilities) {
  CopyInfoString(kVersion, pszVersion, pcbVersion);
  CopyInfoString(kDescription, pszDescription, pcbDescription);
  if (pDefaultKeyFrameRate) *pDefaultKeyFrameRate = CMjpegCompressor::kDefaultKeyFrameRate;
  if (pDefaultPFramesPerKey) *pDefaultPFramesPerKey = 0;
  if (pDefaultQuality) *pDefaultQuality = CMjpegCompressor::kDefaultQuality;
  if (pCapabilities) *pCapabilities = CompressionCaps_CanQuality | CompressionCaps_CanKeyFrame;
  return S_OK;
}

// Every frame is a key frame already.
STDMETHODIMP CMjpegOutputPin::OverrideKeyFrame(LONG) { return S_OK; }
STDMETHODIMP CMjpegOutputPin::OverrideFrameSize(LONG, LONG) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CMjpegCompressor::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMjpegCompressor>(pUnk, phr);
}

CMjpegCompressor::CMjpegCompressor(LPUNKNOWN pUnk, HRESULT*)
    : CTransformFilter(NAME("MJPEG compressor"), pUnk, CLSID_VelkMjpegCompressor) {}

STDMETHODIMP CMjpegCompressor::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMjpegCompressor::GetPin(int n) {
  return PinOf<CTransformInputPin, CMjpegOutputPin>(this, n, u"Input", u"Output");
}

HRESULT CMjpegCompressor::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  const VIDEOINFOHEADER* vih = VideoInfo(mtIn);
  if (!vih || !MjpegEncoder::Supports(*mtIn->Subtype())) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bih = vih->bmiHeader;
  // The limit keeps later sizes within a LONG: 16384 x 16384 is 2^28 pixels, and OutputBufferSize
  // then gives 2^30 + 65536. A negative height is allowed and means a top-down picture.
  if (bih.biWidth <= 0 || bih.biHeight == 0 || bih.biWidth > 16384 || std::abs(bih.biHeight) > 16384)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMjpegCompressor::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  CheckPointer(mtIn, E_POINTER);
  CheckPointer(mtOut, E_POINTER);
  HRESULT hr = CheckInputType(mtIn);
  if (FAILED(hr)) return hr;
  const VIDEOINFOHEADER* out = VideoInfo(mtOut);
  if (!out || *mtOut->Subtype() != MEDIASUBTYPE_MJPG || out->bmiHeader.biCompression != MAKEFOURCC('M', 'J', 'P', 'G'))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Cannot be null, since CheckInputType has already accepted this type.
  const BITMAPINFOHEADER& in = VideoInfo(mtIn)->bmiHeader;
  // Heights compare without sign: a top-down input of 640 x -480 matches an output of 640 x 480.
  if (out->bmiHeader.biWidth != in.biWidth || std::abs(out->bmiHeader.biHeight) != std::abs(in.biHeight))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Builds the MJPG type from the connected input, taking over its size and frame duration. The
// height is made positive because row order has no meaning once the picture is coded.
HRESULT CMjpegCompressor::DefaultOutputType(CMediaType* pmt) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  const VIDEOINFOHEADER* in = VideoInfo(&m_pInput->CurrentMediaType());
  if (!in) return E_UNEXPECTED;
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  vih.AvgTimePerFrame = in->AvgTimePerFrame;
  BITMAPINFOHEADER& bih = vih.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = in->bmiHeader.biWidth;
  bih.biHeight = std::abs(in->bmiHeader.biHeight);
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
  // The size of the picture as 24-bit pixels, 921600 bytes at 640 x 480. It is a nominal figure;
  // coded samples vary in length.
  bih.biSizeImage = DWORD(bih.biWidth) * DWORD(bih.biHeight) * 3;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_MJPG);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetVariableSize();
  // Each JPEG decodes by itself, so all samples are sync points.
  pmt->SetTemporalCompression(FALSE);
  pmt->lSampleSize = bih.biSizeImage;
  return pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMjpegCompressor::OutputType(CMediaType* pmt) {
  // The preferred type is checked again on each use, because the input may have been reconnected
  // with another size since SetFormat. If it no longer fits, the default takes its place.
  if (m_mtPreferred.IsValid() && m_pInput && m_pInput->IsConnected() &&
      CheckTransform(&m_pInput->CurrentMediaType(), &m_mtPreferred) == S_OK) {
    *pmt = m_mtPreferred;
    return S_OK;
  }
  return DefaultOutputType(pmt);
}

HRESULT CMjpegCompressor::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return OutputType(pmt);
}

// Needs a connected input, as the type is read without a null check. 640 x 480 gives 307200 * 4 +
// 65536 = 1294336 bytes.
LONG CMjpegCompressor::OutputBufferSize() {
  const VIDEOINFOHEADER* in = VideoInfo(&m_pInput->CurrentMediaType());
  LONG pixels = in->bmiHeader.biWidth * std::abs(in->bmiHeader.biHeight);
  // Room for a picture at the finest quality.
  return pixels * 4 + 65536;
}

HRESULT CMjpegCompressor::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  ALLOCATOR_PROPERTIES want = *pProps;
  // The downstream request is raised where needed and never lowered.
  want.cBuffers = std::max<LONG>(want.cBuffers, 2);
  want.cbBuffer = std::max(want.cbBuffer, OutputBufferSize());
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the actual values decide.
  // With smaller buffers a large picture would fail in Encode.
  return actual.cBuffers >= 1 && actual.cbBuffer >= OutputBufferSize() ? S_OK : E_FAIL;
}

HRESULT CMjpegCompressor::StartStreaming() {
  const CMediaType& mt = m_pInput->CurrentMediaType();
  const VIDEOINFOHEADER* vih = VideoInfo(&mt);
  if (!vih) return E_UNEXPECTED;
  // The height goes in with its sign, which tells the encoder whether RGB rows run bottom-up.
  return m_encoder.Open(*mt.Subtype(), vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->AvgTimePerFrame);
}

HRESULT CMjpegCompressor::StopStreaming() {
  m_encoder.Close();
  return S_OK;
}

HRESULT CMjpegCompressor::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  HRESULT hr = pIn->GetPointer(&src);
  if (FAILED(hr)) return hr;
  hr = pOut->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  {
    // Held just to copy the setting, so a put_Quality call does not wait while a picture is being
    // coded.
    CAutoLock lock(&m_csSettings);
    m_encoder.SetQuality(m_quality);
  }
  LONG written = 0;
  hr = m_encoder.Encode(src, pIn->GetActualDataLength(), dst, pOut->GetSize(), &written);
  if (FAILED(hr)) return hr;
  // The buffer is sized for the worst case; downstream learns the real JPEG length from here.
  pOut->SetActualDataLength(written);
  pOut->SetSyncPoint(TRUE);
  return S_OK;
}

STDMETHODIMP CMjpegCompressor::GetPages(CAUUID* pPages) {
  return velk::GetSinglePage(pPages, CLSID_VelkMjpegCompressorPage);
}

}  // namespace velkmjpeg
