// Velkora RTMP sink: one input pin taking an FLV byte stream, published to
// an RTMP server through librtmp. The connection is made with the first
// tag and closed at the end of the stream or at Stop.
#pragma once

#include "strmif.h"
#include "velk_stream_status.h"

// {226EDC30-5923-41C1-8B8E-83CCE5792202}
DEFINE_GUID(CLSID_VelkRtmpSink, 0x226edc30, 0x5923, 0x41c1, 0x8b, 0x8e, 0x83, 0xcc, 0xe5, 0x79, 0x22, 0x02);
// {3848BBB8-E851-4406-B94E-15A4CE70BFC1}
DEFINE_GUID(IID_IVelkRtmpSinkType, 0x3848bbb8, 0xe851, 0x4406, 0xb9, 0x4e, 0x15, 0xa4, 0xce, 0x70, 0xbf, 0xc1);
// {F1EDBB84-7BA7-4BD9-BB1B-72A6087374F7}
DEFINE_GUID(IID_IVelkRtmpPublish, 0xf1edbb84, 0x7ba7, 0x4bd9, 0xbb, 0x1b, 0x72, 0xa6, 0x08, 0x73, 0x74, 0xf7);
// {63492A74-D31D-4459-B11D-B2627052CEA3}
DEFINE_GUID(IID_IVelkRtmpNetwork, 0x63492a74, 0xd31d, 0x4459, 0xb1, 0x1d, 0xb2, 0x62, 0x70, 0x52, 0xce, 0xa3);
// {C8D051D8-A3AE-44E5-A048-70B8662090F6}
DEFINE_GUID(IID_IVelkRtmpVideo, 0xc8d051d8, 0xa3ae, 0x44e5, 0xa0, 0x48, 0x70, 0xb8, 0x66, 0x20, 0x90, 0xf6);

// The one output type this sink serves.
#define VLQ_RTMPSINK_TYPE_RTMP 9

struct IVelkRtmpSinkType : public IUnknown {
  // VLQ_RTMPSINK_TYPE_RTMP; any other value is E_INVALIDARG.
  STDMETHOD(SetSinkType)(DWORD dwType) = 0;
  STDMETHOD(GetSinkType)(DWORD* pdwType) = 0;
};
VELK_DECLARE_IID(IVelkRtmpSinkType, IID_IVelkRtmpSinkType);

// Publishing settings; they apply at the next connection.
struct IVelkRtmpPublish : public IUnknown {
  STDMETHOD(SetBufferTime)(DWORD dwMilliseconds) = 0;  // 1
  // Codec ids the stream is announced with. They are recorded and
  // reported; the FLV tags themselves say what they carry.
  STDMETHOD(SetVideoCodecId)(DWORD dwId) = 0;    // 2
  STDMETHOD(SetAudioCodecId)(DWORD dwId) = 0;    // 3
  STDMETHOD(SetAudioOnly)(BOOL bAudioOnly) = 0;  // 4 video tags are dropped
  // Server host (name or address), port (1..65535), application and stream
  // names; the texts may not hold control characters or spaces (E_INVALIDARG).
  // Logins are not supported: a user or password gives E_NOTIMPL.
  STDMETHOD(SetServer)
  (LPCSTR pszHost, DWORD dwPort, LPCSTR pszApp, LPCSTR pszStream, LPCSTR pszUser, DWORD dwFlags,
   LPCSTR pszPassword) = 0;                    // 5
  STDMETHOD(SetChunkSize)(DWORD dwBytes) = 0;  // 6 128..65536
};
VELK_DECLARE_IID(IVelkRtmpPublish, IID_IVelkRtmpPublish);

struct IVelkRtmpNetwork : public IUnknown {
  // rtmp://host:port/app/stream, terminated; E_NOT_SUFFICIENT_BUFFER when short.
  STDMETHOD(GetServerUrl)(LPSTR pszUrl, DWORD cbUrl) = 0;                 // 1
  STDMETHOD(GetBytesSent)(ULONGLONG* pullBytes) = 0;                      // 2
  STDMETHOD(GetReconnectCount)(DWORD* pdwCount) = 0;                      // 3
  STDMETHOD(SetConnectTimeout)(DWORD dwSeconds) = 0;                      // 4 1..60
  STDMETHOD(GetConnectTimeout)(DWORD* pdwSeconds) = 0;                    // 5
  STDMETHOD(GetLocalInterface)(LPWSTR pszAddress, DWORD cchAddress) = 0;  // 6
  // Recorded only: librtmp connects from the interface the system routes by.
  STDMETHOD(SetLocalInterface)(LPCWSTR pszAddress) = 0;  // 7
};
VELK_DECLARE_IID(IVelkRtmpNetwork, IID_IVelkRtmpNetwork);

// Counts of the current or last run.
struct IVelkRtmpVideo : public IUnknown {
  STDMETHOD(GetFrameRate)(DWORD* pdwRate) = 0;              // 1
  STDMETHOD(GetVideoTagCount)(ULONGLONG* pullCount) = 0;    // 2
  STDMETHOD(GetAudioTagCount)(ULONGLONG* pullCount) = 0;    // 3
  STDMETHOD(GetScriptTagCount)(ULONGLONG* pullCount) = 0;   // 4
  STDMETHOD(GetLastTimestamp)(DWORD* pdwMilliseconds) = 0;  // 5
  STDMETHOD(GetKeyFrameCount)(ULONGLONG* pullCount) = 0;    // 6
  STDMETHOD(GetDroppedTagCount)(ULONGLONG* pullCount) = 0;  // 7 not sent: no connection
  STDMETHOD(GetVideoCodecId)(DWORD* pdwId) = 0;             // 8
  // Frames per second times 100 of the stream; recorded and reported.
  STDMETHOD(SetFrameRate)(DWORD dwRate) = 0;  // 9
};
VELK_DECLARE_IID(IVelkRtmpVideo, IID_IVelkRtmpVideo);
