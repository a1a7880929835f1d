// The 3D push source: a source filter that the 3D library feeds with
// frames (2D or frame-compatible 3D), separate left-eye and right-eye
// pictures, PCM audio and transport-stream blocks through IVelkPushSrc
// (velk_push_source.h, kinds VLQ_3D_PUSH_TYPE_...), and that delivers
// YUY2 frames in the output 3D layout. This header's IVelkPushSrc2 is this
// filter's own; the net streaming source has a different one.
#pragma once

#include <objbase.h>

#include "velk_push_source.h"

// {CC410A94-CE71-4733-936D-DAE3B12DCB06}
DEFINE_GUID(CLSID_Velk3DPushSource, 0xcc410a94, 0xce71, 0x4733, 0x93, 0x6d, 0xda, 0xe3, 0xb1, 0x2d, 0xcb, 0x06);

#define VLQ_3D_PUSH_SOURCE_NAME u"Velkora Net Streaming Source"

#ifdef __cplusplus
namespace vlq3dpush {

// {2F34C87E-FB1D-4902-B700-8CE4250155A0}
DEFINE_GUID(IID_IVelkPushSrc2, 0x2f34c87e, 0xfb1d, 0x4902, 0xb7, 0x00, 0x8c, 0xe4, 0x25, 0x01, 0x55, 0xa0);

struct IVelkPushSrc2 : public IVelkPushSrc {
  // Layout (VLQ_3D_VIDEO_LAYOUT) of frames pushed as VLQ_3D_PUSH_TYPE_VIDEO.
  STDMETHOD(SetVideoInput3DLayout)(int32_t layout) = 0;
  // Layout of the frames delivered.
  STDMETHOD(SetVideoOutput3DLayout)(int32_t layout) = 0;
};

}  // namespace vlq3dpush

VELK_DECLARE_IID(vlq3dpush::IVelkPushSrc2, vlq3dpush::IID_IVelkPushSrc2);
#endif  // __cplusplus
