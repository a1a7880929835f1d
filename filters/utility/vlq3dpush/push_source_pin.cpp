// Output pins of the 3D push source: YUY2 video, PCM audio or transport
// stream, one media type each, and the allocator sizes of each kind.
#include <algorithm>

#include "push_source.h"

namespace vlq3dpush {

CPushSourceOutputPin::CPushSourceOutputPin(CPushSourceFlt* filter, HRESULT* phr, LPCWSTR name, PinKind kind)
    : CPushOutputPin(NAME("3D push source output pin"), filter, filter->FilterLock(), phr, name, kind),
      m_pFlt(filter) {}

HRESULT CPushSourceOutputPin::OfferedType(CMediaType* pmt) {
  // Every frame leaves as YUY2, whatever the pixel format says.
  VLQ_VIDEO_SAMPLE_INFO video = m_pFlt->VideoFormat();
  video.dwPixelFormat = VLQ_PUSH_PIXEL_YUY2;
  return MakePinMediaType(Kind(), video, m_pFlt->AudioFormat(), pmt);
}

HRESULT CPushSourceOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  switch (Kind()) {
    case kPinVideo: {
      // Buffers hold a whole frame, also past 8 MiB (3840 x 2160 YUY2).
      const VLQ_VIDEO_SAMPLE_INFO v = m_pFlt->VideoFormat();
      const uint64_t frame = uint64_t(v.dwWidth) * v.dwHeight * 2;
      return SetBuffers(pAlloc, pProps, 5,
                        LONG(std::clamp<uint64_t>(frame, CPushSourceFlt::kVideoBufferSize, 0x7FFFFFFF)));
    }
    case kPinAudio:
      // One second of audio fits, also past 192000 bytes.
      return SetBuffers(
          pAlloc, pProps, 10,
          std::max<LONG>(CPushSourceFlt::kAudioBufferSize, LONG(CPushSourceFlt::AudioSecond(m_pFlt->AudioFormat()))));
    default:
      return SetBuffers(pAlloc, pProps, 10, CPushSourceFlt::kTsBufferSize);
  }
}

}  // namespace vlq3dpush
