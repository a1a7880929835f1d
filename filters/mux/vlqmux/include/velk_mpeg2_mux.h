// The program-stream multiplexer filter "Velkora MPEG-2 Multiplexer":
// class ids and its property interface.
#pragma once

#include <windows.h>

#include "strmif.h"

DEFINE_GUID(CLSID_VelkMpeg2Mux, 0xdecd6800, 0x36c4, 0x41bc, 0xa7, 0x2b, 0xbe, 0xc1, 0x2a, 0x62, 0xd3, 0x43);
DEFINE_GUID(CLSID_VelkMpeg2MuxPropertyPage, 0x8f9a47c1, 0xb035, 0x48da, 0x93, 0x2f, 0xf1, 0x78, 0x9d, 0x99, 0x73, 0xd0);
// Subtype of AVS video.
DEFINE_GUID(MEDIASUBTYPE_AVS0, 0x30535641, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

// Property ids of IVelkMux (values are signed 32-bit).
enum {
  VLQ_MUX_PROPERTY_PACK_SIZE = 1,  // 2048..8192 bytes
  VLQ_MUX_PROPERTY_FORMAT = 2,  // 1 MPEG1, 2 MPEG2, 3 VCD, 4 DVD
  VLQ_MUX_PROPERTY_FLAGS = 3,  // bit 0: pad every pack to the pack size
  VLQ_MUX_PROPERTY_RUN_STATE = 4,  // 1 normal, 2 paused, 4 stop and flush
  VLQ_MUX_PROPERTY_STREAMS = 5,  // 0 auto, 1 audio only, 2 video only, 3 both
};

// SetParam answers S_OK when stored, S_FALSE when refused.
VELK_DSHOW_IID(IVelkMux, 0xd8c8267a, 0x9f04, 0x418f, 0xbf, 0x15, 0xd7, 0xcb, 0x96, 0x40, 0xf8, 0xbb);
#ifdef __cplusplus
struct IVelkMux : public IUnknown {
  STDMETHOD(SetParam)(DWORD dwId, LONG* pValue) = 0;
  STDMETHOD(GetParam)(DWORD dwId, LONG* pValue) = 0;
};
VELK_DSHOW_TIE(IVelkMux);
#endif
