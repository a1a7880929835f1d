// "Velkora RTSP Sink": an H.264 elementary stream and ADTS AAC frames in,
// published as one RTSP stream by the VelkRtspServer library, which the
// filter starts when the graph runs and ends when it stops. Class ids and
// the configuration interface; the state is read through IVelkStreamStatus
// (velk_stream_status.h).
#pragma once

#include <windows.h>

#include "strmif.h"

// {2BCDD708-DCDD-4F44-AD94-DF28FC57FFC3}
DEFINE_GUID(CLSID_VelkRtspSink, 0x2bcdd708, 0xdcdd, 0x4f44, 0xad, 0x94, 0xdf, 0x28, 0xfc, 0x57, 0xff, 0xc3);
// The filter's property page "Rtsp Sink Props". {4A5322B2-3CEC-4BA6-9394-506BB3DC586B}
DEFINE_GUID(CLSID_RtspSinkProp, 0x4a5322b2, 0x3cec, 0x4ba6, 0x93, 0x94, 0x50, 0x6b, 0xb3, 0xdc, 0x58, 0x6b);

VELK_DSHOW_IID(IVelkRtspSinkCfg, 0x313f5cb4, 0xe9ad, 0x421e, 0xb4, 0x8a, 0x47, 0x20, 0xe1, 0x8f, 0xfb, 0xd2);

// Longest texts, without their terminating zero.
#define VLQ_RTSP_SINK_ADDRESS_CHARS 259
#define VLQ_RTSP_SINK_NAME_CHARS 261

#ifdef __cplusplus

// Every method answers S_OK or E_FAIL. The settings take effect at the next
// Run from the stopped state; the three status reads answer E_FAIL while
// no stream exists (before the first Run and after Stop).
struct IVelkRtspSinkCfg : public IUnknown {
  // The local address the server listens on (up to 15 characters are
  // used); null or empty: every local address. A text longer than 259
  // characters is refused and the old address kept.
  STDMETHOD(SetServerAddress)(const char* address) = 0;
  // Copies the text with its zero when it is shorter than *size; else
  // stores its length + 1 in *size and answers E_FAIL.
  STDMETHOD(GetServerAddress)(char* buffer, int* size) = 0;
  // The low 16 bits of port (default 8554); E_FAIL when they are 0.
  STDMETHOD(SetServerPort)(int port) = 0;
  STDMETHOD(GetServerPort)(unsigned short* port) = 0;
  // The stream's name, the path of its URL (default "test"); null or a
  // text longer than 261 characters is refused.
  STDMETHOD(SetStreamName)(const char* name) = 0;
  STDMETHOD(GetStreamName)(char* buffer, int* size) = 0;
  // Most playing sessions (default 10); 0 or less is refused.
  STDMETHOD(SetMaxClients)(int count) = 0;
  STDMETHOD(GetMaxClients)(int* count) = 0;
  // The tracks' bandwidths in kbit/s (defaults 1000 and 100), not checked.
  STDMETHOD(SetVideoBitrate)(int kbps) = 0;
  STDMETHOD(GetVideoBitrate)(int* kbps) = 0;
  STDMETHOD(SetAudioBitrate)(int kbps) = 0;
  STDMETHOD(GetAudioBitrate)(int* kbps) = 0;
  // The server's state (1 not ready, 2 ready, 3 serving, 4 stalled).
  STDMETHOD(GetServerStatus)(int* state) = 0;
  // Playing sessions.
  STDMETHOD(GetClientCount)(int* count) = 0;
  // Send rate in kbit/s.
  STDMETHOD(GetSendBitrate)(LONGLONG* kbps) = 0;
};
VELK_DSHOW_TIE(IVelkRtspSinkCfg);

#endif
