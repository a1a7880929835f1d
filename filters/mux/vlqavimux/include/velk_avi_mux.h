// The AVI 2.0 multiplexer filter "Velkora AVI Multiplexer": class ids, its
// property bag and the records that pass through it.
#pragma once

#include <windows.h>

#include "strmif.h"

DEFINE_GUID(CLSID_VelkAviMux, 0x80ac163e, 0x5946, 0x42f0, 0xb6, 0x96, 0x9d, 0xdd, 0xaa, 0x9a, 0x87, 0xf7);
DEFINE_GUID(CLSID_VelkAviMuxPropertyPage, 0xf0c7f4ae, 0x05b8, 0x4566, 0x98, 0x82, 0xaa, 0x3b, 0x33, 0x70, 0x69, 0xf2);

// Property ids of IVelkAVIMuxControl.
VELK_ENUM(DWORD) {
  VLQ_AVIMUX_PROPERTY_MODE = 0,              // u32: 257 synchronous, else drop mode
  VLQ_AVIMUX_PROPERTY_OPTIONS = 1,           // u32: bit 0 split by size, bit 1 by duration, bit 2 replace
  VLQ_AVIMUX_PROPERTY_FILENAME = 6,          // 8-bit string
  VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT = 7,    // u32 MiB
  VLQ_AVIMUX_PROPERTY_FILENAME_EX = 8,       // wide string
  VLQ_AVIMUX_PROPERTY_STATUS = 9,            // u64 bytes written (get only)
  VLQ_AVIMUX_PROPERTY_FILE_CALLBACK = 16,    // VLQ_AVIMUX_CALLBACK_INFO (set only)
  VLQ_AVIMUX_PROPERTY_CALLBACK2 = 17,        // VLQ_AVIMUX_CALLBACK_INFO, stop callback (set only)
  VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH = 18,    // VLQ_AVIMUX_BUFFER_LENGTH_INFO
  VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE = 19,     // u8
  VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION = 20,  // i64 milliseconds
  VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST = 22,    // VLQ_AVIMUX_SPLIT_REQUEST_INFO (set only)
};

VELK_ENUM(DWORD) {
  VLQ_AVIMUX_MODE_DROP = 256,
  VLQ_AVIMUX_MODE_SYNC = 257,
};

// Called with each new output file's name just before it is opened, and
// (stop callback) with the volume root when a recording stops at a limit.
typedef void (*VLQ_AVIMUX_FILE_CALLBACK)(const WCHAR* pszText, void* pContext);

typedef struct VLQ_AVIMUX_CALLBACK_INFO {
  VLQ_AVIMUX_FILE_CALLBACK lpCallback;
  void* lpContext;
} VLQ_AVIMUX_CALLBACK_INFO;

typedef struct VLQ_AVIMUX_BUFFER_LENGTH_INFO {
  DWORD dwVideoBufferMs;
  DWORD dwAudioBufferMs;
} VLQ_AVIMUX_BUFFER_LENGTH_INFO;

// Every entry 0 asks for one split.
typedef struct VLQ_AVIMUX_SPLIT_REQUEST_INFO {
  DWORD dwReserved;
  DWORD dwCount;
  DWORD* lpEntries;
} VLQ_AVIMUX_SPLIT_REQUEST_INFO;

// SetParam and GetParam answer E_FAIL for a refused id.
VELK_DSHOW_IID(IVelkAVIMuxControl, 0xdcd7d09c, 0x9e4f, 0x45e4, 0x8d, 0xdf, 0x31, 0x65, 0x07, 0x4d, 0xc3, 0xac);
#ifdef __cplusplus
struct IVelkAVIMuxControl : public IUnknown {
  STDMETHOD(SetParam)(DWORD dwId, void* pValue) = 0;
  STDMETHOD(GetParam)(DWORD dwId, void* pValue) = 0;
};
VELK_DSHOW_TIE(IVelkAVIMuxControl);
#endif

VELK_DSHOW_IID(IVelkAVIMuxControl1, 0xf3e03707, 0xe997, 0x4686, 0xa3, 0xd7, 0xc6, 0x79, 0x42, 0x07, 0x86, 0xbf);
#ifdef __cplusplus
struct IVelkAVIMuxControl1 : public IVelkAVIMuxControl {
  STDMETHOD(Flush)() = 0;
};
VELK_DSHOW_TIE(IVelkAVIMuxControl1);
#endif

// IsPaused answers 1 (S_FALSE) while paused, 0 otherwise.
VELK_DSHOW_IID(IVelkAVIMuxControl2, 0x2dc27ba5, 0x8a32, 0x4ad7, 0x9a, 0xc9, 0x26, 0xc3, 0x8e, 0x3b, 0xc8, 0x01);
#ifdef __cplusplus
struct IVelkAVIMuxControl2 : public IVelkAVIMuxControl1 {
  STDMETHOD(SetPause)(LONG lPause) = 0;
  STDMETHOD(IsPaused)() = 0;
};
VELK_DSHOW_TIE(IVelkAVIMuxControl2);
#endif
