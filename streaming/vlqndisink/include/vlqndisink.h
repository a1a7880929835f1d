// "Velkora NDI Network Sink Filter": uncompressed video (YUY2) and 16-bit
// PCM published as an NDI source. Class id and the naming interface.
#pragma once

#include <windows.h>

#include "strmif.h"

// {17D7AF7D-42A0-4DB4-B2BC-95F278F1C684}
DEFINE_GUID(CLSID_VelkNdiStreamingFilter, 0x17d7af7d, 0x42a0, 0x4db4, 0xb2, 0xbc, 0x95, 0xf2, 0x78, 0xf1, 0xc6, 0x84);

VELK_DSHOW_IID(IVelkNDINetworkSink, 0x88a6582a, 0xd155, 0x4c4a, 0xa2, 0x15, 0x4b, 0xf2, 0x7c, 0x1e, 0x0a, 0xf1);

#ifdef __cplusplus
// 8-bit (UTF-8) texts; null clears. A getter with nothing stored gives
// length 0 and S_FALSE; a null buffer asks for the length with the
// terminator; a buffer gets at most the stored text and its terminator.
struct IVelkNDINetworkSink : public IUnknown {
  STDMETHOD(SetSourceName)(const char* name) = 0;
  STDMETHOD(GetSourceName)(char* buffer, DWORD* length) = 0;
  STDMETHOD(SetGroups)(const char* groups) = 0;
  STDMETHOD(GetGroups)(char* buffer, DWORD* length) = 0;
};
VELK_DSHOW_TIE(IVelkNDINetworkSink);
#endif
