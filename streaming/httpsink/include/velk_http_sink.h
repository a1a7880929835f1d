// "Velkora HTTP Sink": a finished transport stream or FLV byte stream in,
// served from a built-in HTTP server as HLS (playlist and segment files),
// an endless HTTP-TS body or an endless HTTP-FLV body. Class ids and the
// configuration interface.
#pragma once

#include <windows.h>

#include "strmif.h"

// {806EFA4D-9A1A-4256-87C8-8275FFCF7501}
DEFINE_GUID(CLSID_VelkHttpSink, 0x806efa4d, 0x9a1a, 0x4256, 0x87, 0xc8, 0x82, 0x75, 0xff, 0xcf, 0x75, 0x01);
// The filter's property page "HTTP Sink Props". {E1B53EFA-A691-4D6B-9F6C-319701173EEA}
DEFINE_GUID(CLSID_VelkHttpSinkPropertyPage, 0xe1b53efa, 0xa691, 0x4d6b, 0x9f, 0x6c, 0x31, 0x97, 0x01, 0x17, 0x3e,
            0xea);

VELK_DSHOW_IID(IVelkHttpSinkCfg, 0xef26124a, 0xd1de, 0x4a50, 0xb6, 0x11, 0x99, 0xbd, 0x1c, 0x37, 0x48, 0x20);

// Stream types.
#define VLQ_HTTP_SINK_HLS 1
#define VLQ_HTTP_SINK_HTTP_TS 2
#define VLQ_HTTP_SINK_HTTP_FLV 4

#ifdef __cplusplus

// Changes take effect at the next Run, the URI at once.
struct IVelkHttpSinkCfg : public IUnknown {
  // 1 HLS, 2 HTTP-TS, 4 HTTP-FLV (default 1).
  STDMETHOD(SetStreamType)(int type) = 0;
  STDMETHOD(GetStreamType)(int* type) = 0;
  // TCP port (default 8990); 0 is refused.
  STDMETHOD(SetPort)(short port) = 0;
  STDMETHOD(GetPort)(short* port) = 0;
  // The stream's name without its leading "/" (default "test").
  STDMETHOD(SetUri)(const WCHAR* uri) = 0;
  STDMETHOD(GetUri)(BSTR* uri) = 0;
  // Folder of the HLS files (default: "VelkHLS" below the temporary folder).
  STDMETHOD(SetOutputFolder)(const WCHAR* folder) = 0;
  STDMETHOD(GetOutputFolder)(BSTR* folder) = 0;
  // Segments listed in the playlist (20), kept on disk (30), duration (10000 ms).
  STDMETHOD(SetSegmentFileNumber)(int count) = 0;
  STDMETHOD(GetSegmentFileNumber)(int* count) = 0;
  STDMETHOD(SetSegmentCachedFileNumber)(int count) = 0;
  STDMETHOD(GetSegmentCachedFileNumber)(int* count) = 0;
  STDMETHOD(SetSegmentDuration)(int milliseconds) = 0;
  STDMETHOD(GetSegmentDuration)(int* milliseconds) = 0;
};
VELK_DSHOW_TIE(IVelkHttpSinkCfg);

#endif
