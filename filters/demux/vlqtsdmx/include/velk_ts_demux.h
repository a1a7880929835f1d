// The TS playback demultiplexer filter "Velkora TS Playback Demultiplexer":
// class id and its demultiplexer object's interface.
#pragma once

#include <windows.h>

#include "strmif.h"

DEFINE_GUID(CLSID_VelkTsPlaybackDemux, 0x65971cce, 0xc1f0, 0x4c0c, 0x84, 0xef, 0xad, 0x72, 0x35, 0xbb, 0x69, 0x5d);
DEFINE_GUID(IID_IAVDemultiplexer, 0xaebae129, 0xe7a4, 0x45a2, 0x9b, 0x71, 0x01, 0xfb, 0xeb, 0x78, 0x21, 0x34);

#ifdef __cplusplus
struct IAVDemultiplexer : public IUnknown {
  // The interface itself, without a reference.
  STDMETHOD(GetSelf)(IAVDemultiplexer** ppSelf) = 0;
};
VELK_DECLARE_IID(IAVDemultiplexer, IID_IAVDemultiplexer);
#endif
