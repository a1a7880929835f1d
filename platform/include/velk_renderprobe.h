// Platform-private interfaces through which tests look into the platform's
// headless renderers. Each renderer keeps its own block below.
#pragma once

#include "strmif.h"

// ---------------------------------------------------------------------------
// Video renderers ("Video Mixing Renderer Filter", "Video Mixing Renderer 9",
// "Enhanced Video Renderer").

// {57F6E212-7508-480E-BE9D-04E2AACE073D}
DEFINE_GUID(IID_IVelkVideoRendererProbe, 0x57f6e212, 0x7508, 0x480e, 0xbe, 0x9d, 0x04, 0xe2, 0xaa, 0xce, 0x07, 0x3d);

struct IVelkVideoRendererProbe : public IUnknown {
  // Frames presented and frames dropped as late since the filter was made.
  STDMETHOD(GetFrameCounts)(LONG* pPresented, LONG* pDropped) = 0;
  // Copies the last presented frame (at most cbBuffer bytes) and gives its
  // size and time stamps (0 when it had none). pBuffer may be null to ask
  // for the size only. S_FALSE (size 0) when nothing was presented yet.
  STDMETHOD(GetLastFrame)(BYTE* pBuffer, LONG cbBuffer, LONG* pcbFrame, REFERENCE_TIME* pStart,
                          REFERENCE_TIME* pStop) = 0;
  // The media type of the last presented frame (free it with
  // FreeMediaType); S_FALSE and an empty type when nothing was presented.
  STDMETHOD(GetLastFrameType)(AM_MEDIA_TYPE* pmt) = 0;
  // Repaints asked for through the control interfaces.
  STDMETHOD(GetRepaintCount)(LONG* pCount) = 0;
};
VELK_DECLARE_IID(IVelkVideoRendererProbe, IID_IVelkVideoRendererProbe);
