// The NVENC settings record: the whole configuration of one encoder, with
// its defaults.
#pragma once

#include <cstdint>

#include "velk_encoder_config.h"
#include "velk_nvenc.h"

namespace VelkNVH264Enc {

constexpr int32_t kCodecH264 = 0;
constexpr int32_t kCodecHEVC = 1;
constexpr int32_t kDeviceCuda = 2;

struct EncodeConfig {
  int32_t width;
  int32_t height;
  int32_t maxWidth;
  int32_t maxHeight;
  int32_t fp100s;  // frames per second x 100
  int32_t bitrate;
  int32_t vbvMaxBitrate;
  int32_t vbvSize;
  int32_t rcMode;  // NVENC rate-control mode
  int32_t qp;
  float iQuantFactor;
  float bQuantFactor;
  float iQuantOffset;
  float bQuantOffset;
  GUID presetGuid;
  int32_t codec;
  int32_t invalidateRefFrames;
  int32_t intraRefresh;
  int32_t intraRefreshPeriod;
  int32_t intraRefreshDuration;
  int32_t deviceType;  // 0 Direct3D 9, 1 Direct3D 11, 2 CUDA, 3 Direct3D 10
  int32_t gopLength;
  int32_t numB;
  int32_t pictureStruct;  // 1 frame
  int32_t deviceId;
  int32_t inputFormat;  // NVENC buffer format
  int32_t qpDeltaMap;
  int32_t meOnlyMode;
  int32_t asyncMode;
  int32_t temporalAQ;
  int32_t externalMEHints;
  HdrSetting hdr;
  GUID profileGuid;
  int32_t chromaFormatIDC;
};

// Writes the defaults, leaving the fields no key reaches (intra refresh,
// device id, the mode flags, hdr) as they are.
inline void WriteDefaults(EncodeConfig* c) {
  c->width = 1920;
  c->height = 1080;
  c->maxWidth = 4096;
  c->maxHeight = 2160;
  c->fp100s = 6000;
  c->bitrate = 60000000;
  c->vbvMaxBitrate = 240000000;
  c->vbvSize = 0;
  c->rcMode = NV_ENC_PARAMS_RC_CBR;
  c->qp = 28;
  c->iQuantFactor = 0.8f;
  c->bQuantFactor = 1.25f;
  c->iQuantOffset = 0.0f;
  c->bQuantOffset = 1.25f;
  c->presetGuid = NV_ENC_PRESET_DEFAULT_GUID;
  c->codec = kCodecH264;
  c->deviceType = kDeviceCuda;
  c->gopLength = 60;
  c->numB = 0;
  c->pictureStruct = 1;
  c->inputFormat = NV_ENC_BUFFER_FORMAT_NV12;
  c->profileGuid = NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
  c->chromaFormatIDC = 1;
}

// Profile bits of CLSID_H264_Profile and their NVENC identifiers.
struct ProfileBit {
  int32_t bit;
  const GUID* guid;
};
inline constexpr ProfileBit kProfileBits[] = {
    {0x1, &NV_ENC_H264_PROFILE_BASELINE_GUID},          {0x2, &NV_ENC_H264_PROFILE_MAIN_GUID},
    {0x4, &NV_ENC_H264_PROFILE_HIGH_GUID},              {0x8, &NV_ENC_H264_PROFILE_HIGH_444_GUID},
    {0x10, &NV_ENC_H264_PROFILE_STEREO_GUID},           {0x20, &NV_ENC_H264_PROFILE_SVC_TEMPORAL_SCALABILTY},
    {0x40, &NV_ENC_H264_PROFILE_PROGRESSIVE_HIGH_GUID}, {0x80, &NV_ENC_H264_PROFILE_CONSTRAINED_HIGH_GUID},
    {0x10000, &NV_ENC_HEVC_PROFILE_MAIN_GUID},          {0x20000, &NV_ENC_HEVC_PROFILE_MAIN10_GUID},
    {0x40000, &NV_ENC_HEVC_PROFILE_FREXT_GUID},
};

// Frames per second x 100 of an AvgTimePerFrame, as single-precision
// arithmetic gives it.
inline int32_t Fp100sOf(int64_t avgTimePerFrame) {
  const float fps = float(1e7 / double(avgTimePerFrame));
  return int32_t(fps * 100.0f);
}

}  // namespace VelkNVH264Enc
