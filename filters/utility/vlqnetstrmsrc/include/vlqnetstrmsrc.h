// The net streaming source: a source filter that libraries and
// applications feed with raw video frames, PCM audio and transport-stream
// blocks through IVelkPushSrc (velk_push_source.h) and the interfaces
// below. This header's IVelkPushSrc2 is this filter's own; the 3D push
// source has a different one.
#pragma once

#include <objbase.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#include "velk_push_source.h"

// {453A5123-0133-4041-BC22-D09FA1ACA366}
DEFINE_GUID(CLSID_VelkNetStreamingSource, 0x453a5123, 0x0133, 0x4041, 0xbc, 0x22, 0xd0, 0x9f, 0xa1, 0xac, 0xa3, 0x66);

#define VLQ_NET_STREAMING_SOURCE_NAME u"Velkora Net Streaming Source"

// The interfaces and their IIDs are C++ only (the 3D push source has others
// of the same names); C sees the records and the constants, which C++ finds
// in the namespace.
#ifdef __cplusplus
namespace vlqnetstrmsrc {

// {0EF67235-3208-4BB2-89EA-4F2990A7826E}
DEFINE_GUID(IID_IVelkPushSrc2, 0x0ef67235, 0x3208, 0x4bb2, 0x89, 0xea, 0x4f, 0x29, 0x90, 0xa7, 0x82, 0x6e);
// {FECB6CF9-540E-4306-B97E-74B9018B477D}
DEFINE_GUID(IID_IVelkPushSrc3, 0xfecb6cf9, 0x540e, 0x4306, 0xb9, 0x7e, 0x74, 0xb9, 0x01, 0x8b, 0x47, 0x7d);
// {E9A5C139-529C-430F-AAA7-17255648B6CC}
DEFINE_GUID(IID_IVelkPushSrc4, 0xe9a5c139, 0x529c, 0x430f, 0xaa, 0xa7, 0x17, 0x25, 0x56, 0x48, 0xb6, 0xcc);
// {9DB31FF7-0153-4AC5-A310-055546FFBE70}
DEFINE_GUID(IID_IVelkPushSrcDataCapture, 0x9db31ff7, 0x0153, 0x4ac5, 0xa3, 0x10, 0x05, 0x55, 0x46, 0xff, 0xbe, 0x70);
// {7C4003BC-EBD6-4871-8C1A-2AFA5D504253}
DEFINE_GUID(IID_IVelkPushSrcStats, 0x7c4003bc, 0xebd6, 0x4871, 0x8c, 0x1a, 0x2a, 0xfa, 0x5d, 0x50, 0x42, 0x53);

struct IVelkPushSrc2 : public IVelkPushSrc {
  // 1: queue and deliver from a delivery thread (default); 0: deliver in
  // the caller's thread.
  STDMETHOD(SetVideoBuffering)(int32_t on) = 0;
  STDMETHOD(SetAudioBuffering)(int32_t on) = 0;
};

struct IVelkPushSrc3 : public IVelkPushSrc2 {
  // 1: transport stream through a 2 MiB ring and a thread (default 0).
  STDMETHOD(SetTSBuffering)(int32_t on) = 0;
  // Black frames of this format instead of pushed video; null switches off.
  STDMETHOD(SetBlankVideo)(VLQ_VIDEO_SAMPLE_INFO* info) = 0;
};

struct IVelkPushSrc4 : public IVelkPushSrc3 {
  // Not 0 (default 1): YV12 to YUY2, line copies, downstream stride
  // adaptation, data-capture callbacks allowed.
  STDMETHOD(SetVideoConversion)(int32_t on) = 0;
};
#endif  // __cplusplus

typedef struct VLQ_PUSH_CAPTURE_VIDEO_INFO {
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwFramerate;  // frames per second x 100
  uint32_t dwStride;     // width x 2
  uint32_t dwReserved;   // 0
} VLQ_PUSH_CAPTURE_VIDEO_INFO;

typedef struct VLQ_PUSH_CAPTURE_AUDIO_INFO {
  uint32_t dwSamplingRate;
  uint32_t dwBitsPerSample;
  uint32_t dwChannels;
  uint32_t dwReserved[2];  // 0
} VLQ_PUSH_CAPTURE_AUDIO_INFO;

typedef struct VLQ_PUSH_CAPTURE_INFO {
  uint32_t dwType;  // 2 video, 1 audio
  union {
    VLQ_PUSH_CAPTURE_VIDEO_INFO video;
    VLQ_PUSH_CAPTURE_AUDIO_INFO audio;
  };
} VLQ_PUSH_CAPTURE_INFO;

typedef void(CALLBACK* VLQ_PUSH_CAPTURE_CALLBACK)(VLQ_PUSH_CAPTURE_INFO* info, BYTE* data, int32_t length,
                                                  int64_t timeStamp, void* userData);

VELK_ENUM(uint32_t) {
  VLQ_PUSH_CAPTURE_AUDIO = 1,
  VLQ_PUSH_CAPTURE_VIDEO = 2,
};

typedef struct VLQ_PUSH_CAPTURE_SETTING {
  uint32_t dwVersion;
  uint32_t dwFlags;  // VLQ_PUSH_CAPTURE_VIDEO, VLQ_PUSH_CAPTURE_AUDIO
  int64_t llReserved;
  VLQ_PUSH_CAPTURE_CALLBACK lpVideoCallback;
  VLQ_PUSH_CAPTURE_CALLBACK lpAudioCallback;
  void* lpVideoCallbackUserData;
  void* lpAudioCallbackUserData;
} VLQ_PUSH_CAPTURE_SETTING;

#ifdef __cplusplus
struct IVelkPushSrcDataCapture : public IUnknown {
  // S_FALSE while the conversion switch is 0; E_INVALIDARG for a missing
  // callback of a kind named in dwFlags.
  STDMETHOD(SetCaptureCallbacks)(VLQ_PUSH_CAPTURE_SETTING* setting) = 0;
  // Clears the kinds named in dwFlags. Once it returns, no call goes to
  // the cleared callbacks.
  STDMETHOD(ClearCaptureCallbacks)(VLQ_PUSH_CAPTURE_SETTING* setting) = 0;
};
#endif

// Counts of one sample kind since the filter was made.
typedef struct VLQ_PUSH_STREAM_COUNTS {
  int64_t llPushed;     // PushSample calls of this kind that were accepted or dropped
  int64_t llDelivered;  // samples delivered downstream (black frames included)
  int64_t llDropped;    // pushed samples that never left: full ring, refused size, no buffer
  int64_t llBytesDelivered;
} VLQ_PUSH_STREAM_COUNTS;

typedef struct VLQ_PUSH_SOURCE_STATS {
  VLQ_PUSH_STREAM_COUNTS video;
  VLQ_PUSH_STREAM_COUNTS audio;
  VLQ_PUSH_STREAM_COUNTS ts;
} VLQ_PUSH_SOURCE_STATS;

#ifdef __cplusplus
struct IVelkPushSrcStats : public IUnknown {
  STDMETHOD(GetStatistics)(VLQ_PUSH_SOURCE_STATS* stats) = 0;
};

}  // namespace vlqnetstrmsrc

VELK_DECLARE_IID(vlqnetstrmsrc::IVelkPushSrc2, vlqnetstrmsrc::IID_IVelkPushSrc2);
VELK_DECLARE_IID(vlqnetstrmsrc::IVelkPushSrc3, vlqnetstrmsrc::IID_IVelkPushSrc3);
VELK_DECLARE_IID(vlqnetstrmsrc::IVelkPushSrc4, vlqnetstrmsrc::IID_IVelkPushSrc4);
VELK_DECLARE_IID(vlqnetstrmsrc::IVelkPushSrcDataCapture, vlqnetstrmsrc::IID_IVelkPushSrcDataCapture);
VELK_DECLARE_IID(vlqnetstrmsrc::IVelkPushSrcStats, vlqnetstrmsrc::IID_IVelkPushSrcStats);
#endif  // __cplusplus
