// The FLV multiplexer filter "Velkora Flv Multiplexer": class ids, its
// property interface, property ids and option bits.
#pragma once

#include <windows.h>

#include "strmif.h"

// {A60276C5-831B-40B7-B68F-5F95F6298A98}
DEFINE_GUID(CLSID_VelkFlvMux, 0xa60276c5, 0x831b, 0x40b7, 0xb6, 0x8f, 0x5f, 0x95, 0xf6, 0x29, 0x8a, 0x98);
// {C2F77BB0-2347-4570-AD30-1A9913FA66CD}
DEFINE_GUID(CLSID_VelkFlvMuxPropertyPage, 0xc2f77bb0, 0x2347, 0x4570, 0xad, 0x30, 0x1a, 0x99, 0x13, 0xfa, 0x66, 0xcd);
// The hardware H.264 encoder whose samples are one access unit each
// (compared only, never called). {FA0B3CC0-DEDB-441A-941C-DD0BB72CA427}
DEFINE_GUID(CLSID_VelkFlvPerSampleEncoder, 0xfa0b3cc0, 0xdedb, 0x441a, 0x94, 0x1c, 0xdd, 0x0b, 0xb7, 0x2c, 0xa4, 0x27);

// Property ids of IVelkFlvMux.
enum {
  VLQ_FLVMUX_PROPERTY_OPTIONS = 1,          // DWORD option bits; non-zero selects file mode
  VLQ_FLVMUX_PROPERTY_GOP_LENGTH = 2,       // LONG frames
  VLQ_FLVMUX_PROPERTY_BFRAME_COUNT = 3,     // LONG
  VLQ_FLVMUX_PROPERTY_RUN_STATE = 4,        // LONG: 1 normal, 2 pause, 4 flush and restart
  VLQ_FLVMUX_PROPERTY_STREAMS = 5,          // LONG: 0 auto, 1 audio only, 2 video only, 3 both
  VLQ_FLVMUX_PROPERTY_FILENAME = 6,         // char[] (UTF-8); get fills a 260-byte buffer
  VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT = 7,   // DWORD MiB, 0..4096
  VLQ_FLVMUX_PROPERTY_FILENAME_W = 8,       // WCHAR[]; get fills up to 1024 characters
  VLQ_FLVMUX_PROPERTY_BYTES_WRITTEN = 9,    // ULONGLONG, get only
  VLQ_FLVMUX_PROPERTY_FILE_CALLBACK = 16,   // VLQ_FLVMUX_FILE_CALLBACK_RECORD, set only
  VLQ_FLVMUX_PROPERTY_METADATA = 17,        // LONG: 1 writes onMetaData
  VLQ_FLVMUX_PROPERTY_DURATION = 18,        // double
  VLQ_FLVMUX_PROPERTY_DATARATE = 19,        // double
  VLQ_FLVMUX_PROPERTY_LIVETIME = 20,        // double
  VLQ_FLVMUX_PROPERTY_VIDEO_DATARATE = 21,  // double
  VLQ_FLVMUX_PROPERTY_FRAMERATE = 22,       // double
  VLQ_FLVMUX_PROPERTY_FILESIZE = 23,        // double
  VLQ_FLVMUX_PROPERTY_NAL_REWRITE = 24,     // LONG
};

enum {
  VLQ_FLVMUX_OPTION_AUTO_SPLIT = 0x01,
  VLQ_FLVMUX_OPTION_WRITE_FILE = 0x10,
};

// Called with the full name of every output file after the first.
typedef void(CALLBACK* VLQ_FLVMUX_FILE_CALLBACK)(LPCWSTR pszFileName, void* pContext);
typedef struct VLQ_FLVMUX_FILE_CALLBACK_RECORD {
  VLQ_FLVMUX_FILE_CALLBACK pfnCallback;
  void* pContext;
} VLQ_FLVMUX_FILE_CALLBACK_RECORD;

// SetParam and GetParam answer S_OK, or S_FALSE for a refused id or value.
// {CE0614F0-CDC5-4144-8F73-62B08A46A3CB}
VELK_DSHOW_IID(IVelkFlvMux, 0xce0614f0, 0xcdc5, 0x4144, 0x8f, 0x73, 0x62, 0xb0, 0x8a, 0x46, 0xa3, 0xcb);
#ifdef __cplusplus
struct IVelkFlvMux : public IUnknown {
  STDMETHOD(SetParam)(LONG lId, void* pValue) = 0;
  STDMETHOD(GetParam)(LONG lId, void* pValue) = 0;
};
VELK_DSHOW_TIE(IVelkFlvMux);
#endif
