/*
 * Converts v210 frames to YUY2 or Y210 inside a DirectShow transform filter. Type negotiation
 * leaves the input bitmap header, the output subtype and the output row size in members, which
 * buffer sizing and row conversion then read. For each media sample, Receive has
 * PrepareOutputSample fetch an output buffer and take up a format attached to it, then runs
 * Transform and delivers the result. That order matters because Transform lays out its rows from
 * the recorded output size.
 */
#include "v210_converter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "velk_v210_rows.h"
#include "vlqspclvprcs.h"

namespace vlqspclvprcs {

namespace {

// The bitmap header of a VideoInfo or VideoInfo2 format, or null.
const BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE* mt) {
  if (!mt || !mt->pbFormat) return nullptr;
  // The cast needs both a matching format GUID and a long enough block, so a truncated format
  // gives null instead of a read past its end.
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
  return nullptr;
}

// The static_cast selects the const overload; without it this function would call itself. Dropping
// const is sound because the caller's type is mutable.
BITMAPINFOHEADER* HeaderOf(AM_MEDIA_TYPE* mt) {
  return const_cast<BITMAPINFOHEADER*>(HeaderOf(static_cast<const AM_MEDIA_TYPE*>(mt)));
}

LONG AbsHeight(const BITMAPINFOHEADER& bih) { return bih.biHeight < 0 ? -bih.biHeight : bih.biHeight; }

// Bytes of one v210 input row: ((2w + 2) / 3) * 4 rounded up to 128.
LONG V210InputRowBytes(LONG width) {
  // Width 1280 gives 2562 / 3 * 4 = 3416 bytes, which the next step rounds up to 27 * 128 = 3456.
  // Width 1920 gives 5120, already a multiple of 128.
  const LONG bytes = (2 * width + 2) / 3 * 4;
  return (bytes + 127) / 128 * 128;
}

}  // namespace

CUnknown* CALLBACK CVideoProcessorFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVideoProcessorFilter>(pUnk, phr);
}

CVideoProcessorFilter::CVideoProcessorFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransformFilter(NAME("Velkora v210 Converter"), pUnk, CLSID_VelkV210Converter),
      m_pInputHeader(static_cast<BITMAPINFOHEADER*>(std::calloc(1, sizeof(BITMAPINFOHEADER)))) {
  // A constructor returns nothing, so failure goes out through phr, which is left untouched on
  // success.
  if (!m_pInputHeader) *phr = E_OUTOFMEMORY;
}

CVideoProcessorFilter::~CVideoProcessorFilter() { std::free(m_pInputHeader); }

HRESULT CVideoProcessorFilter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn || mtIn->majortype != MEDIATYPE_Video || mtIn->subtype != MEDIASUBTYPE_v210)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bih = HeaderOf(mtIn);
  if (!bih) return VFW_E_TYPE_NOT_ACCEPTED;
  *m_pInputHeader = *bih;
  return S_OK;
}

// The row size follows the output type's own biWidth, which may exceed the picture width: a Y210
// type 2048 wide has rows of 8192 bytes even for 1920 input pixels.
bool CVideoProcessorFilter::OutputTypeOf(const CMediaType* mt, GUID* subtype, LONG* rowBytes) {
  if (!mt || mt->majortype != MEDIATYPE_Video) return false;
  const BITMAPINFOHEADER* bih = HeaderOf(mt);
  if (!bih) return false;
  if (mt->subtype == MEDIASUBTYPE_Y210)
    *rowBytes = 4 * bih->biWidth;
  else if (mt->subtype == MEDIASUBTYPE_YUY2)
    *rowBytes = 2 * bih->biWidth;
  else
    return false;
  *subtype = mt->subtype;
  return true;
}

bool CVideoProcessorFilter::RecordOutputType(const CMediaType* mt) {
  GUID subtype;
  LONG rowBytes = 0;
  // Results land in locals first, so a refused type leaves the recorded one intact.
  if (!OutputTypeOf(mt, &subtype, &rowBytes)) return false;
  m_outputSubtype = subtype;
  m_nOutputRowBytes = rowBytes;
  return true;
}

// Accepting a type also records it, so this call changes what Transform writes. The input type
// plays no part.
HRESULT CVideoProcessorFilter::CheckTransform(const CMediaType*, const CMediaType* mtOut) {
  return RecordOutputType(mtOut) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoProcessorFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
  CheckPointer(pMediaType, E_POINTER);
  HRESULT hr = pMediaType->Set(m_pInput->CurrentMediaType());
  if (FAILED(hr)) return hr;
  BITMAPINFOHEADER* bih = HeaderOf(pMediaType);
  if (!bih) return VFW_E_TYPE_NOT_ACCEPTED;
  if (iPosition == 0) {
    // GetBitmapSize works from biBitCount, so it must see 32 (4 bytes per pixel) before the field
    // becomes 20. At 1920x1080 the size is 8294400 bytes.
    bih->biBitCount = 32;
    bih->biSizeImage = GetBitmapSize(bih);
    bih->biCompression = MAKEFOURCC('Y', '2', '1', '0');
    bih->biBitCount = 20;
    pMediaType->SetSubtype(&MEDIASUBTYPE_Y210);
  } else {
    bih->biBitCount = 16;
    bih->biSizeImage = GetBitmapSize(bih);
    bih->biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    pMediaType->SetSubtype(&MEDIASUBTYPE_YUY2);
  }
  // Samples are whole frames of the new format, not of the v210 input.
  pMediaType->SetSampleSize(bih->biSizeImage);
  return S_OK;
}

HRESULT CVideoProcessorFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction == PINDIR_OUTPUT) return RecordOutputType(pmt) ? S_OK : S_FALSE;
  // Only the fixed-size header is copied; a type without one keeps the earlier header.
  if (const BITMAPINFOHEADER* bih = HeaderOf(pmt)) *m_pInputHeader = *bih;
  return S_OK;
}

HRESULT CVideoProcessorFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  // A buffer holds a whole output frame even when the output type's sample
  // size says less.
  const LONGLONG frame = LONGLONG(m_nOutputRowBytes) * AbsHeight(*m_pInputHeader);
  const LONGLONG size = std::max<LONGLONG>(m_pOutput->CurrentMediaType().GetSampleSize(), frame) + 64;
  // The sum is 64-bit so that it can be tested before narrowing to the LONG in cbBuffer. Y210 at
  // 1920x1080 asks for 8294400 + 64 bytes.
  if (size > 0x7FFFFFFF) return E_INVALIDARG;
  pRequest->cBuffers = 1;
  pRequest->cbBuffer = LONG(size);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than was asked, so the actual values are compared too.
  if (actual.cBuffers < pRequest->cBuffers || actual.cbBuffer < pRequest->cbBuffer) return E_INVALIDARG;
  return S_OK;
}

HRESULT CVideoProcessorFilter::StartStreaming() { return S_OK; }

HRESULT CVideoProcessorFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst)) || !src || !dst) return E_POINTER;
  const LONG width = m_pInputHeader->biWidth;
  // Both row sizes are divisors below, so zero must not get past here.
  if (width <= 0 || m_nOutputRowBytes <= 0) return S_OK;
  const LONG inRow = V210InputRowBytes(width);
  const LONG outRow = m_nOutputRowBytes;
  const bool y210 = m_outputSubtype == MEDIASUBTYPE_Y210;
  if (!y210 && m_outputSubtype != MEDIASUBTYPE_YUY2) return S_OK;
  // Never more pixels than an output row holds, nor more rows than either
  // buffer holds.
  const LONG pixels = std::min<LONG>(width, outRow / (y210 ? 4 : 2));
  LONG rows = AbsHeight(*m_pInputHeader);
  // Integer division drops a partial last row: 10300 bytes at 5120 per row give 2 rows.
  rows = std::min<LONG>(rows, pIn->GetActualDataLength() / inRow);
  rows = std::min<LONG>(rows, pOut->GetSize() / outRow);
  for (LONG r = 0; r < rows; ++r) {
    // The offset is widened before multiplying. Rows keep their memory order whatever the sign of
    // biHeight.
    const BYTE* s = src + ptrdiff_t(r) * inRow;
    BYTE* d = dst + ptrdiff_t(r) * outRow;
    if (y210)
      velkv210::V210ToY210Row(s, reinterpret_cast<uint16_t*>(d), pixels);
    else
      velkv210::V210ToYuy2Row(s, d, pixels);
  }
  return S_OK;
}

HRESULT CVideoProcessorFilter::PrepareOutputSample(IMediaSample* pIn, IMediaSample** ppOut) {
  HRESULT hr = InitializeOutputSample(pIn, ppOut);
  if (FAILED(hr)) return hr;
  IMediaSample* out = *ppOut;
  // A type attached by downstream becomes the output pin's type.
  AM_MEDIA_TYPE* pmt = nullptr;
  if (out->GetMediaType(&pmt) == S_OK && pmt) {
    CMediaType mt(*pmt);
    // The copy in mt allows the attached type to be freed now, before the early return below.
    DeleteMediaType(pmt);
    // This records the new subtype and row size, so the current sample is already converted to the
    // new format.
    hr = CheckTransform(&m_pInput->CurrentMediaType(), &mt);
    if (FAILED(hr)) return hr;
    m_pOutput->SetMediaType(&mt);
  }
  // Each uncompressed frame stands alone, whatever flag the input sample carried.
  out->SetSyncPoint(TRUE);
  const BITMAPINFOHEADER* bih = HeaderOf(&m_pOutput->CurrentMediaType());
  LONG length = bih ? LONG(bih->biSizeImage) : 0;
  // A biSizeImage that is zero or larger than the buffer is replaced by the computed frame size,
  // capped at the buffer.
  if (length <= 0 || length > out->GetSize()) {
    const LONGLONG frame = LONGLONG(m_nOutputRowBytes) * AbsHeight(*m_pInputHeader);
    length = LONG(std::min<LONGLONG>(frame, out->GetSize()));
  }
  out->SetActualDataLength(length);
  return S_OK;
}

HRESULT CVideoProcessorFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Samples of other streams are passed on unconverted.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
  IMediaSample* out = nullptr;
  HRESULT hr = PrepareOutputSample(pSample, &out);
  if (SUCCEEDED(hr)) hr = Transform(pSample, out);
  if (SUCCEEDED(hr)) hr = m_pOutput->Deliver(out);
  // PrepareOutputSample can fail after obtaining the sample, so the release covers failures as
  // well; out stays null when no buffer was obtained.
  if (out) out->Release();
  return hr;
}

}  // namespace vlqspclvprcs
