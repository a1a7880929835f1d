// "Velkora WMV Streaming Filter": YUY2 video and PCM audio encoded with
// the Windows Media encoders and served live over HTTP by the Windows
// Media runtime's writer network sink. Class ids, the settings records and
// the configuration interface.
#pragma once

#include <windows.h>

#include "strmif.h"

// {26C6296C-726F-4091-803C-AD2845D25D15}
DEFINE_GUID(CLSID_VelkWmvStreamingFilter, 0x26c6296c, 0x726f, 0x4091, 0x80, 0x3c, 0xad, 0x28, 0x45, 0xd2, 0x5d, 0x15);

VELK_DSHOW_IID(IVelkWmvStreaming, 0x64286a38, 0x2519, 0x4d6c, 0x89, 0x6d, 0x07, 0x26, 0x13, 0xf8, 0xd8, 0xcf);

// 60 bytes.
typedef struct VLQ_WMV_VIDEO_SETTINGS {
  DWORD dwVersion;  // 1
  DWORD dwReserved;
  INT nProfile;  // 0 main, 1 simple, 2 complex
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwBitrate;  // bit/s
  float fFrameRate;  // 0 keeps the input's
  DWORD dwAspectRatioX;
  DWORD dwAspectRatioY;
  DWORD dwKeyFrameDistance;  // milliseconds
  DWORD dwVideoWindow;       // milliseconds
  DWORD dwQuality;
  DWORD dwRateControl;  // 1 constant bit rate, 2 quality-based
  DWORD dwVBRQuality;
  DWORD dwComplexity;  // 0xFFFFFFFF: the codec's own
} VLQ_WMV_VIDEO_SETTINGS;

// 28 bytes.
typedef struct VLQ_WMV_AUDIO_SETTINGS {
  DWORD dwVersion;  // 1
  DWORD dwReserved;
  DWORD dwSampleRate;
  DWORD dwBitsPerSample;
  DWORD dwChannels;
  DWORD dwBitrateOrQuality;  // bit/s (mode 1) or quality (mode 2)
  DWORD dwRateControl;
} VLQ_WMV_AUDIO_SETTINGS;

// 20 bytes.
typedef struct VLQ_WMV_NETWORK_SETTINGS {
  DWORD dwVersion;  // 1
  DWORD dwPort;
  DWORD dwMaxClients;
  DWORD dwVideoBufferWindow;  // milliseconds
  DWORD dwAudioBufferWindow;
} VLQ_WMV_NETWORK_SETTINGS;

// The audio format of EnumAudioBitrateOrQuality.
typedef struct VLQ_WMV_AUDIO_FORMAT {
  DWORD dwSampleRate;
  DWORD dwChannels;
  DWORD dwBitsPerSample;
} VLQ_WMV_AUDIO_FORMAT;

// The filter's state (0 stopped, 1 paused, 2 running) as the result.
VELK_DSHOW_IID(IGetFilterState, 0x1f854865, 0x8425, 0x490e, 0xaa, 0xae, 0x9f, 0xc6, 0x69, 0x3a, 0x04, 0xdb);

// The property pages: network, video, audio.
DEFINE_GUID(CLSID_VelkWmvNetworkPage, 0x2598e6c0, 0x6184, 0x42fb, 0xa0, 0xe7, 0x6f, 0x51, 0x15, 0x43, 0xa8, 0x28);
DEFINE_GUID(CLSID_VelkWmvVideoPage, 0x707acce4, 0x03aa, 0x4740, 0x9a, 0x07, 0xa2, 0x13, 0x0e, 0x2b, 0xbe, 0x45);
DEFINE_GUID(CLSID_VelkWmvAudioPage, 0xe8fb90fb, 0xbc75, 0x488c, 0x85, 0xf5, 0xbb, 0x95, 0xef, 0x1c, 0xf4, 0x6c);

#ifdef __cplusplus
struct IGetFilterState : public IUnknown {
  STDMETHOD(GetState)() = 0;
};
VELK_DSHOW_TIE(IGetFilterState);

struct IVelkWmvStreaming : public IUnknown {
  STDMETHOD(GetHostURL)(WCHAR* url) = 0;
  STDMETHOD(SetVideoEncoderSettings)(VLQ_WMV_VIDEO_SETTINGS* settings) = 0;
  STDMETHOD(GetVideoEncoderSettings)(VLQ_WMV_VIDEO_SETTINGS* settings) = 0;
  // Kind 1 bit rates (bit/s), 2 qualities; a null array asks for the count.
  STDMETHOD(EnumAudioBitrateOrQuality)(VLQ_WMV_AUDIO_FORMAT* format, DWORD kind, DWORD* values, DWORD* count) = 0;
  STDMETHOD(SetAudioEncoderSettings)(VLQ_WMV_AUDIO_SETTINGS* settings) = 0;
  STDMETHOD(GetAudioEncoderSettings)(VLQ_WMV_AUDIO_SETTINGS* settings) = 0;
  STDMETHOD(SetNetworkSettings)(VLQ_WMV_NETWORK_SETTINGS* settings) = 0;
  STDMETHOD(GetNetworkSettings)(VLQ_WMV_NETWORK_SETTINGS* settings) = 0;
  STDMETHOD(EnumVideoCodecs)(WCHAR (*names)[256], DWORD* count) = 0;
  STDMETHOD(EnumAudioCodecs)(WCHAR (*names)[256], DWORD* count) = 0;
  STDMETHOD(GetClientCount)(DWORD* count) = 0;
  STDMETHOD(Reserved1)(DWORD value) = 0;
  STDMETHOD(Reserved2)(DWORD value) = 0;
};
VELK_DSHOW_TIE(IVelkWmvStreaming);

#endif
