// What the simulated card drivers show tests beyond the standard
// interfaces: delivered frame and audio counts, the current formats, and
// the byte-for-byte log of every IKsPropertySet call.
#pragma once

#include "strmif.h"

// One IKsPropertySet call as it reached the driver: the instance and
// property bytes as passed in, and the property bytes as handed back (Get).
struct VelkPropertyCall {
  BOOL isSet;
  GUID set;
  DWORD id;
  DWORD cbInstance;
  DWORD cbData;
  DWORD cbReturned;
  HRESULT hr;
  BYTE instance[512];
  BYTE dataIn[512];
  BYTE dataOut[512];
};

// One write to the card's timer registers.
struct VelkTimerWrite {
  BOOL isSelect;        // a register selected, else a value written
  BYTE reg;             // the register selected, or the one written
  BYTE value;           // the value written (0 for a selection)
  LONGLONG timeMicros;  // arrival on a monotonic clock
};

DEFINE_GUID(IID_IVelkCardDriver, 0x5c56dcd4, 0xef1b, 0x4d89, 0x88, 0xed, 0xb0, 0x8b, 0xd0, 0x0f, 0x95, 0x07);
struct IVelkCardDriver : public IUnknown {
  // Frames and audio blocks delivered since the filter last left the
  // stopped state.
  STDMETHOD_(LONG, GetVideoFrameCount)() = 0;
  STDMETHOD_(LONG, GetAudioBlockCount)() = 0;
  // Property calls logged since creation (ClearPropertyLog empties it).
  STDMETHOD_(LONG, GetPropertyCallCount)() = 0;
  STDMETHOD(GetPropertyCall)(LONG index, VelkPropertyCall* call) = 0;
  STDMETHOD(ClearPropertyLog)() = 0;
  // The device path and channel this filter drives.
  STDMETHOD(GetDevice)(LPWSTR path, DWORD cchPath, LONG* channel) = 0;
  // The per-card register file behind KSPROPSETID_VelkDeviceData (256 bytes
  // per address block; `address` selects the block).
  STDMETHOD(ReadRegisters)(DWORD address, BYTE* data, DWORD cb) = 0;
  // The card's timer behind device-data address 42: every write in order
  // (offset 0 selects a register by the byte sent, offset 1 gives the
  // selected register its value) with the time it arrived.
  STDMETHOD_(LONG, GetTimerWriteCount)() = 0;
  STDMETHOD(GetTimerWrite)(LONG index, VelkTimerWrite* write) = 0;
};
VELK_DECLARE_IID(IVelkCardDriver, IID_IVelkCardDriver);

// Every IAMVideoProcAmp::Set that reached the capture filter, in order:
// property, device value and flags as passed, and the answer.
struct VelkProcAmpCall {
  LONG property;
  LONG value;
  LONG flags;
  HRESULT hr;
};
DEFINE_GUID(IID_IVelkCardProcAmpLog, 0x3b0e6f2a, 0x91d4, 0x4c57, 0xa8, 0x1e, 0x6d, 0x2f, 0x40, 0xb9, 0xc3, 0x15);
struct IVelkCardProcAmpLog : public IUnknown {
  STDMETHOD_(LONG, GetProcAmpCallCount)() = 0;
  STDMETHOD(GetProcAmpCall)(LONG index, VelkProcAmpCall* call) = 0;
};
VELK_DECLARE_IID(IVelkCardProcAmpLog, IID_IVelkCardProcAmpLog);
