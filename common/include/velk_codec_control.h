// The control interface of the utility filters, the sample-callback kinds
// and the format records handed to the callbacks.
#pragma once

#include <objbase.h>
#include <strmif.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// {48DD8D62-4EA2-4A69-AFB3-A11F52200613}
DEFINE_GUID(IID_IVelkCodecControl, 0x48dd8d62, 0x4ea2, 0x4a69, 0xaf, 0xb3, 0xa1, 0x1f, 0x52, 0x20, 0x06, 0x13);

// Id-keyed parameters plus callback registration. Ids, kinds and failure
// values belong to each implementing filter; 0 is success. C++ only; C sees
// the IID, the constants and the records.
#ifdef __cplusplus
struct IVelkCodecControl : public IUnknown {
  STDMETHOD_(int32_t, SetParameter)(int32_t id, void* record) = 0;
  STDMETHOD_(int32_t, GetParameter)(int32_t id, void* record) = 0;
  // A null callback clears; context is handed back on every call.
  STDMETHOD_(int32_t, SetCallback)(int32_t kind, void* callback, void* context) = 0;
};
VELK_DECLARE_IID(IVelkCodecControl, IID_IVelkCodecControl);
#endif

// Parameter ids.
VELK_ENUM(int32_t) {
  VLQ_CALLBACK_PARAM_ENABLE = 0,       // int32: 0 off, 1 on (callback filters)
  VLQ_VMRCNT_PARAM_OUTPUT_FORMAT = 0,  // int32: 0..9 (VMR connector)
  VLQ_RELAY_PARAM_SAMPLE = 0,
  VLQ_RELAY_PARAM_FLUSH = 1,
};

// Result of the callback filters for a bad id, null record or bad value.
#ifdef __cplusplus
constexpr int32_t VLQ_CALLBACK_E_PARAM = -4;
#else
enum { VLQ_CALLBACK_E_PARAM = -4 };
#endif

// Callback kinds.
VELK_ENUM(int32_t) {
  VLQ_CALLBACK_TYPE_VIDEO = 1,
  VLQ_CALLBACK_TYPE_AUDIO = 2,
  VLQ_CALLBACK_TYPE_VIDEO2 = 11,
  VLQ_CALLBACK_TYPE_AUDIO2 = 12,
  VLQ_CALLBACK_TYPE_MEDIA = 21,
  VLQ_CALLBACK_TYPE_MEDIA_TYPE = 255,
};

// Stream kinds of VLQ_CALLBACK_MEDIA_FORMAT.
VELK_ENUM(int32_t) {
  VLQ_STREAM_KIND_OTHER = 0,
  VLQ_STREAM_KIND_YUY2 = 1,
  VLQ_STREAM_KIND_PCM = 2,
  VLQ_STREAM_KIND_MPEG2_TS = 16,
  VLQ_STREAM_KIND_H264 = 32,
  VLQ_STREAM_KIND_HEVC = 33,
  VLQ_STREAM_KIND_MPEG_AUDIO = 49,
  VLQ_STREAM_KIND_AAC = 50,
};

typedef struct VLQ_CALLBACK_VIDEO_FORMAT {
  int32_t dwWidth;
  int32_t dwHeight;  // sign kept from biHeight
  int32_t dwStride;  // bytes per line; 0 when unknown
  uint32_t dwPixelFormat;  // FOURCC; 0 when unknown
} VLQ_CALLBACK_VIDEO_FORMAT;

typedef struct VLQ_CALLBACK_AUDIO_FORMAT {
  int32_t dwChannels;
  int32_t dwBitsPerSample;
  int32_t dwSamplingRate;
} VLQ_CALLBACK_AUDIO_FORMAT;

typedef struct VLQ_CALLBACK_MEDIA_FORMAT {
  int32_t dwStreamKind;
  // VLQ_CALLBACK_VIDEO_FORMAT for kind 1, VLQ_CALLBACK_AUDIO_FORMAT for
  // kinds 2 and 49, else null. Valid only during the call.
  void* lpFormat;
} VLQ_CALLBACK_MEDIA_FORMAT;

// Sample callbacks: format by value, data, length in bytes, time in 100-ns
// units, context. The result is ignored. Data and records are valid only
// during the call.
typedef int32_t(CALLBACK* VLQ_VIDEO_SAMPLE_CALLBACK)(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* data, int32_t length,
                                                     int64_t time, void* context);
typedef int32_t(CALLBACK* VLQ_AUDIO_SAMPLE_CALLBACK)(VLQ_CALLBACK_AUDIO_FORMAT format, BYTE* data, int32_t length,
                                                     int64_t time, void* context);
typedef int32_t(CALLBACK* VLQ_MEDIA_SAMPLE_CALLBACK)(VLQ_CALLBACK_MEDIA_FORMAT format, BYTE* data, int32_t length,
                                                     int64_t time, void* context);
// The connected input type; its format pointer points at the filter's copy.
typedef int32_t(CALLBACK* VLQ_MEDIATYPE_SAMPLE_CALLBACK)(AM_MEDIA_TYPE type, BYTE* data, int32_t length,
                                                         int64_t time, void* context);
// Stream event (1 = streaming started).
typedef void(CALLBACK* VLQ_STREAM_EVENT_CALLBACK)(int32_t event, void* context);
