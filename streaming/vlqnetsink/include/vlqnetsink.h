// "Velkora Network Sink Filter": a transport stream in, sent plain or in RTP
// (payload type 33) to UDP unicast or multicast destinations or to TCP
// clients. Class ids and the configuration interface.
#pragma once

#include <windows.h>

#include "strmif.h"

// {DE279352-5C51-4A75-8522-CF5A41E5F76F}
DEFINE_GUID(CLSID_NetworkSinkFilter, 0xde279352, 0x5c51, 0x4a75, 0x85, 0x22, 0xcf, 0x5a, 0x41, 0xe5, 0xf7, 0x6f);
// The filter's property page. {1C612EAD-93EA-4C8B-B07C-1AED8A497C5B}
DEFINE_GUID(CLSID_NetworkSinkPage, 0x1c612ead, 0x93ea, 0x4c8b, 0xb0, 0x7c, 0x1a, 0xed, 0x8a, 0x49, 0x7c, 0x5b);

VELK_DSHOW_IID(ITsUdpMulticastStreaming, 0x3d788869, 0xf81b, 0x45c4, 0xae, 0x86, 0x17, 0x5a, 0x74, 0x8e, 0x45, 0x1e);
VELK_DSHOW_IID(ITsUdpMulticastStreaming2, 0xf0a72337, 0xec04, 0x465c, 0x8d, 0x42, 0xab, 0x96, 0xdc, 0xa4, 0x64, 0x8b);
VELK_DSHOW_IID(ITsUdpMulticastStreaming3, 0x0f441cdf, 0xf9f4, 0x491f, 0x80, 0xf1, 0x27, 0x4a, 0x88, 0x14, 0x44, 0x73);
VELK_DSHOW_IID(ITsUdpMulticastStreaming4, 0xf9543751, 0x49cf, 0x4b92, 0x96, 0x08, 0x59, 0x23, 0x97, 0x31, 0xf7, 0xf5);
VELK_DSHOW_IID(ITsUdpMulticastStreaming5, 0x71c58ed8, 0x7ad6, 0x4d1a, 0xaa, 0xaf, 0x36, 0xe3, 0x85, 0x2e, 0xf0, 0x50);
VELK_DSHOW_IID(ITsUdpMulticastStreaming6, 0x354654d1, 0xad23, 0x44f0, 0x8a, 0xd6, 0x19, 0xf3, 0xc5, 0xb0, 0xb6, 0x13);

// Transport modes.
#define VLQ_NETSINK_TCP_SERVER 0
#define VLQ_NETSINK_UDP_UNICAST 1
#define VLQ_NETSINK_UDP_MULTICAST 2

#ifdef __cplusplus

// Every identifier of the chain leads to the same table; the numbered
// interfaces add nothing.
struct ITsUdpMulticastStreaming : public IUnknown {
  // Makes a new, unstarted sender for the target (UDP: address, port, TTL;
  // TCP: the listening port). The sender starts at the filter's next Run.
  STDMETHOD(StartStreaming)(LPCWSTR address, UINT port, int ttl) = 0;
  // Closes and deletes the sender.
  STDMETHOD(StopStreaming)() = 0;
  // Non-zero: plain TS (default); zero: RTP with payload type 33.
  STDMETHOD(SetRawTsMode)(BOOL raw) = 0;
  // 0 TCP server, 1 UDP unicast, 2 UDP multicast (default).
  STDMETHOD(SetTransportMode)(int mode) = 0;
  // A copy of the sent stream; on only for VARIANT_TRUE. A path longer than
  // 259 characters is refused with E_INVALIDARG.
  STDMETHOD(SetDumpFile)(VARIANT_BOOL enable, LPCWSTR path) = 0;
  // The local adapter: its MAC text (16 hex digits) or an address text;
  // null clears it. A text longer than 65 characters is refused with
  // E_INVALIDARG.
  STDMETHOD(SetLocalInterface)(LPCWSTR text) = 0;
  // UDP modes: one more (or one fewer) destination of the running sender.
  STDMETHOD(AddDestination)(LPCWSTR address, UINT port) = 0;
  STDMETHOD(RemoveDestination)(LPCWSTR address, UINT port) = 0;
};
VELK_DSHOW_TIE(ITsUdpMulticastStreaming);

struct ITsUdpMulticastStreaming2 : public ITsUdpMulticastStreaming {};
VELK_DSHOW_TIE(ITsUdpMulticastStreaming2);
struct ITsUdpMulticastStreaming3 : public ITsUdpMulticastStreaming2 {};
VELK_DSHOW_TIE(ITsUdpMulticastStreaming3);
struct ITsUdpMulticastStreaming4 : public ITsUdpMulticastStreaming3 {};
VELK_DSHOW_TIE(ITsUdpMulticastStreaming4);
struct ITsUdpMulticastStreaming5 : public ITsUdpMulticastStreaming4 {};
VELK_DSHOW_TIE(ITsUdpMulticastStreaming5);
struct ITsUdpMulticastStreaming6 : public ITsUdpMulticastStreaming5 {};
VELK_DSHOW_TIE(ITsUdpMulticastStreaming6);

#endif
