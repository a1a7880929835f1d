// Output pins of the 3D push source: YUY2 video, PCM audio or transport
// stream, one media type each, and the allocator sizes of each kind.
#include <algorithm>

#include "push_source.h"

namespace vlq3dpush {

CPushSourceOutputPin::CPushSourceOutputPin(CPushSourceFlt* filter, HRESULT* phr, LPCWSTR name, PinKind kind)
    : CBaseOutputPin(NAME("3D push source output pin"), filter, filter->FilterLock(), phr, name),
      m_pFlt(filter),
      m_kind(kind) {}

HRESULT CPushSourceOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  switch (m_kind) {
    case kPinVideo:
      if (pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_YUY2) return S_OK;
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
  // Every frame leaves as YUY2, whatever the pixel format says.
  VLQ_VIDEO_SAMPLE_INFO video = m_pFlt->VideoFormat();
  video.dwPixelFormat = VLQ_PUSH_PIXEL_YUY2;
  return MakePinMediaType(m_kind, video, m_pFlt->AudioFormat(), pmt);
}

HRESULT CPushSourceOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  switch (m_kind) {
    case kPinVideo: {
      // Buffers hold a whole frame, also past 8 MiB (3840 x 2160 YUY2).
      const VLQ_VIDEO_SAMPLE_INFO v = m_pFlt->VideoFormat();
      pProps->cBuffers = 5;
      pProps->cbBuffer = LONG(std::clamp<uint64_t>(uint64_t(v.dwWidth) * v.dwHeight * 2,
                                                   CPushSourceFlt::kVideoBufferSize, 0x7FFFFFFF));
      break;
    }
    case kPinAudio:
      pProps->cBuffers = 10;
      pProps->cbBuffer =
          std::max<LONG>(CPushSourceFlt::kAudioBufferSize, LONG(CPushSourceFlt::AudioSecond(m_pFlt->AudioFormat())));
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

}  // namespace vlq3dpush
