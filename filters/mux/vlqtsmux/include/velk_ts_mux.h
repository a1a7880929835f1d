// The transport-stream multiplexer filter "Velkora MPEG-2 TS Multiplexer":
// class ids, its control interfaces and their records.
#pragma once

#include <windows.h>

#include "strmif.h"

DEFINE_GUID(CLSID_VelkTSMux, 0x926b969f, 0xfce0, 0x46d8, 0x8a, 0x5f, 0x38, 0x21, 0xfa, 0x61, 0x05, 0x50);
DEFINE_GUID(CLSID_VelkTSMuxPropertyPage, 0x2c8a4319, 0xca9f, 0x4101, 0xbe, 0x6a, 0xc7, 0x88, 0x24, 0xd7, 0x94, 0xf7);

// Bit rates in kbit/s (1 kbit = 1024 bit); frame rate below 1000 an index
// into {15, 20, 23.97, 24, 25, 29.97, 30, 50, 59.94, 60}, from 1000 on in
// thousandths of a frame per second.
typedef struct TsMuxProgramSettings {
  LONG lVideoBitrate;
  LONG lAudio1Bitrate;
  LONG lAudio2Bitrate;
  LONG lTeletextBitrate;
  LONG lFrameRate;
} TsMuxProgramSettings;

// PIDs of one program; each set value must lie in 16..8190.
typedef struct TsMuxProgramPids {
  LONG lVideoPid;
  LONG lAudio1Pid;
  LONG lAudio2Pid;
  LONG lTeletextPid;
  LONG lPcrPid;
  LONG lPmtPid;
} TsMuxProgramPids;

VELK_DSHOW_IID(IVelkTSMux, 0x32b8a812, 0x769a, 0x4588, 0xa8, 0xa8, 0x9e, 0xa3, 0xf1, 0x00, 0xf8, 0xef);
#ifdef __cplusplus
struct IVelkTSMux : public IUnknown {
  STDMETHOD(IsConfigurable)(LONG* pConfigurable) = 0;
  STDMETHOD(SetProgramCount)(LONG lCount) = 0;
  STDMETHOD(GetProgramCount)(LONG* plCount) = 0;
  STDMETHOD(GetMaxProgramCount)(LONG* plCount) = 0;
  STDMETHOD(SetProgramSettings)(LONG lProgram, const TsMuxProgramSettings* pSettings) = 0;
  STDMETHOD(GetProgramSettings)(LONG lProgram, TsMuxProgramSettings* pSettings) = 0;
  STDMETHOD(SetPaddingPackets)(LONG lPadding) = 0;
  STDMETHOD(GetPaddingPackets)(LONG* plPadding) = 0;
};
VELK_DSHOW_TIE(IVelkTSMux);
#endif

VELK_DSHOW_IID(IVelkTSMux1, 0xcf96ccc7, 0x8523, 0x4bb9, 0xb1, 0x4b, 0x68, 0x36, 0xaa, 0x5c, 0x14, 0x58);
#ifdef __cplusplus
struct IVelkTSMux1 : public IVelkTSMux {
  STDMETHOD(SetProgramPids)(LONG lProgram, const TsMuxProgramPids* pPids) = 0;
  STDMETHOD(GetProgramPids)(LONG lProgram, TsMuxProgramPids* pPids) = 0;
  STDMETHOD(SetPause)(LONG lPause) = 0;
  STDMETHOD(GetPause)(LONG* plPause) = 0;
};
VELK_DSHOW_TIE(IVelkTSMux1);
#endif
