// Broadcast-driver interfaces: the PID map of an MPEG-2 demultiplexer's
// output pin and its enumerator.
#pragma once

#include "bdatypes.h"
#include "strmif.h"

VELK_DSHOW_IID(IEnumPIDMap, 0xafb6c2a2, 0x2c41, 0x11d3, 0x8a, 0x60, 0x00, 0x00, 0xf8, 0x1e, 0x0e, 0x4a);
struct IEnumPIDMap : public IUnknown {
  STDMETHOD(Next)(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) = 0;
  STDMETHOD(Skip)(ULONG cRecords) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumPIDMap** ppIEnumPIDMap) = 0;
};
VELK_DSHOW_TIE(IEnumPIDMap);

VELK_DSHOW_IID(IMPEG2PIDMap, 0xafb6c2a1, 0x2c41, 0x11d3, 0x8a, 0x60, 0x00, 0x00, 0xf8, 0x1e, 0x0e, 0x4a);
struct IMPEG2PIDMap : public IUnknown {
  STDMETHOD(MapPID)(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) = 0;
  STDMETHOD(UnmapPID)(ULONG culPID, ULONG* pulPID) = 0;
  STDMETHOD(EnumPIDMap)(IEnumPIDMap** pIEnumPIDMap) = 0;
};
VELK_DSHOW_TIE(IMPEG2PIDMap);
