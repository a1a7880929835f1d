// The transport-stream demultiplexer and the PSI parser: class ids, the
// demultiplexer's control interface and the parser's program-table
// interface. Output pins are made through IMpeg2Demultiplexer (strmif.h)
// and fed through IMPEG2PIDMap (bdaiface.h).
#pragma once

#include "objbase.h"

// {09765C19-2052-4025-B0CB-FE228E43502B}
DEFINE_GUID(CLSID_VelkMpeg2Demux, 0x09765c19, 0x2052, 0x4025, 0xb0, 0xcb, 0xfe, 0x22, 0x8e, 0x43, 0x50, 0x2b);
// {BC08AF6C-63AB-4E43-A774-04BCA4879810}
DEFINE_GUID(CLSID_VelkPsiParser, 0xbc08af6c, 0x63ab, 0x4e43, 0xa7, 0x74, 0x04, 0xbc, 0xa4, 0x87, 0x98, 0x10);

// {70DAC26F-A81D-429F-B3C9-E88DE4798703}
DEFINE_GUID(IID_IVelkDemuxControl, 0x70dac26f, 0xa81d, 0x429f, 0xb3, 0xc9, 0xe8, 0x8d, 0xe4, 0x79, 0x87, 0x03);
// {AE1A2884-540E-4077-B1AB-67A34A72298C}
DEFINE_GUID(IID_IVelkPsiParser, 0xae1a2884, 0x540e, 0x4077, 0xb1, 0xab, 0x67, 0xa3, 0x4a, 0x72, 0x29, 0x8c);

// ---------------------------------------------------------------------------
// Demultiplexer parameters (IVelkDemuxControl::SetParam / GetParam)

// Video delivery mode asked for by the decoder in use. Kept and read back;
// every mode gets one access unit per sample, so the value changes nothing.
#define VELK_DEMUX_PARAM_VIDEO_MODE 0x10000001
// Sample times: 0 (default) counts from the first time stamp of the run,
// 1 gives the stream's own time stamps unchanged.
#define VELK_DEMUX_PARAM_TIME_BASE 0x10000002

#define VELK_DEMUX_TIME_FROM_FIRST 0
#define VELK_DEMUX_TIME_RAW 1

// What the demultiplexer has seen since the run began (kept after Stop).
typedef struct {
  ULONGLONG cbInput;            // bytes received
  ULONGLONG cPackets;           // transport packets read
  ULONGLONG cbSkipped;          // bytes dropped while looking for packet sync
  DWORD cContinuityErrors;      // packets lost or repeated on a mapped PID
  DWORD cDamagedUnits;          // PES packets or sections dropped as damaged
  DWORD cSectionCrcErrors;      // sections whose CRC did not match
  DWORD cSamplesDelivered;      // samples handed to the output pins
} VELK_DEMUX_STATISTICS;

struct IVelkDemuxControl : public IUnknown {
  // Sets parameter `id` from *pValue; E_INVALIDARG for an unknown id or value.
  STDMETHOD(SetParam)(DWORD id, DWORD* pValue) = 0;
  STDMETHOD(GetParam)(DWORD id, DWORD* pValue) = 0;
  STDMETHOD(GetStatistics)(VELK_DEMUX_STATISTICS* pStats) = 0;
};
VELK_DECLARE_IID(IVelkDemuxControl, IID_IVelkDemuxControl);

// ---------------------------------------------------------------------------
// PSI parser: takes PSI sections from a demultiplexer pin that maps PID 0,
// maps the program map PIDs it finds on that same pin, and answers what the
// tables say.

typedef void(CALLBACK* VELK_PSI_CALLBACK)(LPVOID pContext);

typedef struct {
  LPVOID pContext;
  VELK_PSI_CALLBACK pfnCallback;  // called with pContext when tables change
} VELK_PSI_CALLBACK_INFO;

struct IVelkPsiParser : public IUnknown {
  STDMETHOD(GetTransportStreamId)(WORD* pTsId) = 0;
  STDMETHOD(GetPatVersion)(BYTE* pVersion) = 0;
  STDMETHOD(GetProgramCount)(DWORD* pCount) = 0;
  STDMETHOD(GetProgramNumber)(DWORD index, WORD* pProgramNumber) = 0;
  STDMETHOD(GetProgramMapPid)(DWORD index, WORD* pPid) = 0;
  STDMETHOD(FindProgramMapPid)(WORD programNumber, WORD* pPid) = 0;
  STDMETHOD(GetPmtVersion)(WORD programNumber, BYTE* pVersion) = 0;
  STDMETHOD(GetStreamCount)(WORD programNumber, DWORD* pCount) = 0;
  STDMETHOD(GetStreamType)(WORD programNumber, DWORD index, BYTE* pStreamType) = 0;
  STDMETHOD(GetStreamPid)(WORD programNumber, DWORD index, WORD* pPid) = 0;
  STDMETHOD(GetPcrPid)(WORD programNumber, WORD* pPid) = 0;
  // Registers (or, with a null function, clears) the change callback.
  STDMETHOD(SetCallback)(const VELK_PSI_CALLBACK_INFO* pInfo) = 0;
};
VELK_DECLARE_IID(IVelkPsiParser, IID_IVelkPsiParser);
