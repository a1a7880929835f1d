// The push-source interface shared by the net streaming source and the 3D
// push source, and the records that cross it. Each push source declares
// its own second interface in its own header.
#pragma once

#include <objbase.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// {3EEEA99B-654A-4278-979E-9957010C93A4}
DEFINE_GUID(IID_IVelkPushSrc, 0x3eeea99b, 0x654a, 0x4278, 0x97, 0x9e, 0x99, 0x57, 0x01, 0x0c, 0x93, 0xa4);

typedef struct VLQ_PUSH_SAMPLE {
  uint32_t dwVersion;  // not read by the push sources
  int32_t dwType;      // sample kind; numbering differs between the two sources
  int64_t llTimeStamp;  // 100-ns units
  int32_t dwLength;     // bytes at lpData
  int32_t dwStride;     // bytes per line of a video frame
  BYTE* lpData;         // caller's bytes, read only during the call
} VLQ_PUSH_SAMPLE;

typedef struct VLQ_VIDEO_SAMPLE_INFO {
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwPixelFormat;
  uint32_t dwFramerate;  // frames per second x 100
} VLQ_VIDEO_SAMPLE_INFO;

typedef struct VLQ_AUDIO_SAMPLE_INFO {
  uint32_t dwSamplingRate;
  uint32_t dwChannels;
  uint32_t dwBitsPerSample;
} VLQ_AUDIO_SAMPLE_INFO;

// Sample kinds and source-type mask bits of the net streaming source.
VELK_ENUM(int32_t) {
  VLQ_PUSH_TYPE_AUDIO = 1,
  VLQ_PUSH_TYPE_VIDEO = 2,
  VLQ_PUSH_TYPE_TS = 4,
};

// Sample kinds of the 3D push source.
VELK_ENUM(int32_t) {
  VLQ_3D_PUSH_TYPE_VIDEO = 1,
  VLQ_3D_PUSH_TYPE_AUDIO = 2,
  VLQ_3D_PUSH_TYPE_TS = 4,
  VLQ_3D_PUSH_TYPE_LEFT = 0x10000001,
  VLQ_3D_PUSH_TYPE_RIGHT = 0x10000002,
};

// Pixel formats (dwPixelFormat) of the net streaming source.
VELK_ENUM(uint32_t) {
  VLQ_PUSH_PIXEL_YUY2 = 0,
  VLQ_PUSH_PIXEL_YV12 = 1,  // Y, then V, then U planes
  VLQ_PUSH_PIXEL_RGB24 = 2,
  VLQ_PUSH_PIXEL_P010 = 3,
};

// How two views share one frame (3D push source).
VELK_ENUM_NAMED(VLQ_3D_VIDEO_LAYOUT, int32_t) {
  VLQ_3D_LAYOUT_2D = 0,
  VLQ_3D_LAYOUT_LEFT = 1,
  VLQ_3D_LAYOUT_RIGHT = 2,
  VLQ_3D_LAYOUT_SBS_LR = 3,
  VLQ_3D_LAYOUT_SBS_RL = 4,
  VLQ_3D_LAYOUT_TB_LR = 5,
  VLQ_3D_LAYOUT_TB_RL = 6,
  VLQ_3D_LAYOUT_LINE_LR = 7,
  VLQ_3D_LAYOUT_LINE_RL = 8,
};

// C++ only; C sees the IID, the constants and the records.
#ifdef __cplusplus
struct IVelkPushSrc : public IUnknown {
  // Replaces the output pins by the mask; E_FAIL while a pin is connected.
  STDMETHOD(SetSourceType)(int32_t mask) = 0;
  // E_FAIL while stopped. S_OK when the sample was taken.
  STDMETHOD(PushSample)(VLQ_PUSH_SAMPLE* sample) = 0;
  // The width is rounded up to a multiple of 16 and written back.
  STDMETHOD(SetVideoSampleInfo)(VLQ_VIDEO_SAMPLE_INFO* info) = 0;
  STDMETHOD(SetAudioSampleInfo)(VLQ_AUDIO_SAMPLE_INFO* info) = 0;
};
VELK_DECLARE_IID(IVelkPushSrc, IID_IVelkPushSrc);
#endif
