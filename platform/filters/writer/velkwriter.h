// Interfaces of the velkwriter filters beyond the standard ones.
#pragma once

#include "strmif.h"

// The Null Renderer's counters, for tests and diagnostics. Both restart
// when the renderer goes from stopped to paused.
DEFINE_GUID(IID_IVelkNullRendererStats, 0x38c82552, 0x30fd, 0x4b87, 0x91, 0x22, 0xf4, 0x67, 0x05, 0xdb, 0x93, 0xab);
struct IVelkNullRendererStats : public IUnknown {
  // Samples rendered (discarded) in this run.
  STDMETHOD_(LONG, GetSampleCount)() = 0;
  // End-of-stream notifications received in this run.
  STDMETHOD_(LONG, GetEndOfStreamCount)() = 0;
};
VELK_DECLARE_IID(IVelkNullRendererStats, IID_IVelkNullRendererStats);
