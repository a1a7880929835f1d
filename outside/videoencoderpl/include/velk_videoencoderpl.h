// The alternative video encoder library "VideoEncoderPL.dll", as the x264
// encoder filter calls it: two C entry points and one encoder object whose
// operations sit at fixed positions of its table. Keys and values of
// SetValue and GetValue are the encoder setting keys of
// velk_encoder_config.h plus CLSID_HW_CODEC_TYPE, as plain 32-bit integers.
#pragma once

#include <cstdint>

#include "velk_encoder_config.h"

// Codec of the encoder object: HW_CODEC_H264 or HW_CODEC_HEVC.
VELK_ENCODER_KEY(CLSID_HW_CODEC_TYPE, "{9127EB89-FB88-4F65-932B-EB9573A05DE1}");
#define HW_CODEC_H264 1
#define HW_CODEC_HEVC 2

// Input kinds of HwInputFormat.
#define HW_INPUT_NV12 0
#define HW_INPUT_YUY2 1
#define HW_INPUT_P010 2

struct HwInputFormat {
  int32_t kind;
  int32_t width;
  int32_t height;
  int32_t aspectX;  // display aspect ratio
  int32_t aspectY;
  int32_t frameRate;  // hundredths of a frame per second
};

struct HwEncoderConfig {
  int32_t codec;  // HW_CODEC_*, 0 for none
  int32_t width;
  int32_t height;
  int32_t bitDepth;      // 8 or 10
  int32_t chromaFormat;  // 1 4:2:0, 2 4:2:2
  int32_t progressive;   // 1 progressive, 0 interlaced
  int32_t hwParam;
};

// Hands the encoder a buffer for the next encoded picture: 0 with *buffer
// set, nonzero when there is none.
typedef int32_t (*HwGetBufferCallback)(void* context, uint8_t** buffer);
// Gives the encoded picture written into the buffer back: `data` null
// returns the buffer unused. 0 delivered, nonzero not.
typedef int32_t (*HwDeliverCallback)(void* context, const uint8_t* data, void* unused, int32_t length,
                                     int64_t start, int32_t discontinuity);

// The encoder object. Positions 0, 2, 5, 7 and 15 are not called by the
// filter; the object is destroyed through DeleteVideoEncoder only.
class HwEncoder {
 public:
  virtual void Reserved0() = 0;
  virtual void SetInputFormat(const HwInputFormat* format) = 0;
  virtual void Reserved2() = 0;
  // 0 for success.
  virtual int32_t SetValue(const GUID* key, const int32_t* value) = 0;
  virtual HRESULT GetValue(const GUID* key, int32_t* value) = 0;
  virtual void Reserved5() = 0;
  virtual void Initialize() = 0;
  virtual void Reserved7() = 0;
  virtual void SetBufferCallback(void* context, HwGetBufferCallback callback) = 0;
  virtual void SetDeliverCallback(void* context, HwDeliverCallback callback) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // One raw picture of `length` bytes; `time` in 100-ns units. The two
  // reserved arguments are 0.
  virtual HRESULT Encode(const uint8_t* frame, void* reserved, int32_t length, int64_t time, int32_t flags) = 0;
  // Hands the pictures still held back out through the callbacks.
  virtual void Drain() = 0;
  // Negative for failure.
  virtual int32_t Configure(const HwEncoderConfig* config) = 0;
  virtual void Reserved15() = 0;
  virtual void SetHdr(const HdrSetting* hdr) = 0;

 protected:
  ~HwEncoder() = default;
};

// The library's entry points (both arguments of CreateVideoEncoder are 0).
typedef HwEncoder* (*CreateVideoEncoderFn)(void* reserved1, void* reserved2);
typedef void (*DeleteVideoEncoderFn)(HwEncoder* encoder);
