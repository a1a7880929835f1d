// Output pins of the net streaming source: one media type each, taken from
// the filter's formats, and the allocator sizes of each kind.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mmreg.h"
#include "push_source.h"

namespace vlqnetstrmsrc {

CPushSourceOutputPin::CPushSourceOutputPin(CPushSourceFlt* filter, HRESULT* phr, LPCWSTR name, PinKind kind)
    : CPushOutputPin(NAME("Push source output pin"), filter, filter->FilterLock(), phr, name, kind), m_pFlt(filter) {}

bool CPushSourceOutputPin::AcceptsVideo(const GUID& subtype) const {
  return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_RGB24 ||
         subtype == MEDIASUBTYPE_P010;
}

HRESULT CPushSourceOutputPin::OfferedType(CMediaType* pmt) {
  return MakePinMediaType(Kind(), m_pFlt->VideoFormat(), m_pFlt->AudioFormat(), pmt);
}

HRESULT CPushSourceOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  switch (Kind()) {
    case kPinVideo: {
      CMediaType mt;
      MakePinMediaType(kPinVideo, m_pFlt->VideoFormat(), m_pFlt->AudioFormat(), &mt);
      int64_t size = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biSizeImage;
      // A downstream pin that asked for a wider line step gets buffers
      // that hold every line at that step.
      if (m_mt.formattype == FORMAT_VideoInfo && m_mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.pbFormat)->bmiHeader;
        const int64_t need = int64_t(b.biWidth) * b.biBitCount / 8 * std::abs(int64_t(b.biHeight));
        size = std::max<int64_t>({size, int64_t(b.biSizeImage), std::min<int64_t>(need, 0x7FFFFFFF)});
      }
      return SetBuffers(pAlloc, pProps, 5, LONG(size));
    }
    case kPinAudio:
      return SetBuffers(pAlloc, pProps, 10, CPushSourceFlt::kAudioBufferSize);
    default:
      return SetBuffers(pAlloc, pProps, 10, CPushSourceFlt::kTsBufferSize);
  }
}

}  // namespace vlqnetstrmsrc
