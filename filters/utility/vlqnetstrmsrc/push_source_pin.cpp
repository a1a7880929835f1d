// Output pins of the net streaming source: one media type each, taken from
// the filter's formats, and the allocator sizes of each kind.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mmreg.h"
#include "push_source.h"

namespace vlqnetstrmsrc {

CPushSourceOutputPin::CPushSourceOutputPin(CPushSourceFlt* filter, HRESULT* phr, LPCWSTR name, PinKind kind)
    : CBaseOutputPin(NAME("Push source output pin"), filter, filter->FilterLock(), phr, name),
      m_pFlt(filter),
      m_kind(kind) {}

HRESULT CPushSourceOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  switch (m_kind) {
    case kPinVideo:
      if (pmt->majortype == MEDIATYPE_Video &&
          (pmt->subtype == MEDIASUBTYPE_YUY2 || pmt->subtype == MEDIASUBTYPE_YV12 ||
           pmt->subtype == MEDIASUBTYPE_RGB24 || pmt->subtype == MEDIASUBTYPE_P010))
        return S_OK;
      break;
    case kPinAudio:
      if (pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM) return S_OK;
      break;
    case kPinTs:
      if (pmt->majortype == MEDIATYPE_Stream && pmt->subtype == MEDIASUBTYPE_MPEG2_TRANSPORT) return S_OK;
      break;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPushSourceOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return MakePinMediaType(m_kind, m_pFlt->VideoFormat(), m_pFlt->AudioFormat(), pmt);
}

HRESULT CPushSourceOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  switch (m_kind) {
    case kPinVideo: {
      CMediaType mt;
      MakePinMediaType(kPinVideo, m_pFlt->VideoFormat(), m_pFlt->AudioFormat(), &mt);
      pProps->cBuffers = 5;
      pProps->cbBuffer = LONG(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biSizeImage);
      // A downstream pin that asked for a wider line step gets buffers
      // that hold every line at that step.
      if (m_mt.formattype == FORMAT_VideoInfo && m_mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.pbFormat)->bmiHeader;
        const int64_t need = int64_t(b.biWidth) * b.biBitCount / 8 * std::abs(int64_t(b.biHeight));
        pProps->cbBuffer = LONG(std::max<int64_t>({pProps->cbBuffer, int64_t(b.biSizeImage), std::min<int64_t>(need, 0x7FFFFFFF)}));
      }
      break;
    }
    case kPinAudio:
      pProps->cBuffers = 10;
      pProps->cbBuffer = CPushSourceFlt::kAudioBufferSize;
      break;
    case kPinTs:
      pProps->cBuffers = 10;
      pProps->cbBuffer = CPushSourceFlt::kTsBufferSize;
      break;
  }
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < pProps->cBuffers || actual.cbBuffer < pProps->cbBuffer) return E_INVALIDARG;
  m_cbBuffer = actual.cbBuffer;
  return S_OK;
}

HRESULT CPushSourceOutputPin::BreakConnect() {
  m_cbBuffer = 0;
  return CBaseOutputPin::BreakConnect();
}

}  // namespace vlqnetstrmsrc
