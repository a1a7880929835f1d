// The NVIDIA GPU encoder filter module: class ids, the GPU check
// interfaces beyond INVGPUCheck (velk_gpu_check.h), the capability record
// and the raw-frame push interface. The filter is configured through
// IVelkH264EncoderConfig and IHdrSetting (velk_encoder_config.h).
#pragma once

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#include "velk_gpu_check.h"

#define VELKNVENC_FILTER_NAME u"Velkora NVidia GPU Encoder"
#define VELKNVENC_H264_PAGE_NAME u"NVidia H264 PropertyPage"
#define VELKNVENC_HDR_PAGE_NAME u"NVidia HDR PropertyPage"

// {61BF1B39-6DC7-44BC-8089-6AFBC383872A}
DEFINE_GUID(CLSID_VelkNVH264PropertyPage, 0x61bf1b39, 0x6dc7, 0x44bc, 0x80, 0x89, 0x6a, 0xfb, 0xc3, 0x83, 0x87, 0x2a);
// {51B2392D-42A4-4981-8E9D-F919B146ADCF}
DEFINE_GUID(CLSID_VelkNVHdrPropertyPage, 0x51b2392d, 0x42a4, 0x4981, 0x8e, 0x9d, 0xf9, 0x19, 0xb1, 0x46, 0xad, 0xcf);
// {1C60683E-7A73-45DA-839F-E6C3384E316E}
DEFINE_GUID(IID_INVGPUCheckEx, 0x1c60683e, 0x7a73, 0x45da, 0x83, 0x9f, 0xe6, 0xc3, 0x38, 0x4e, 0x31, 0x6e);
// {5F379FC0-A2DC-4125-80CC-0791191460B3}
DEFINE_GUID(IID_INVGPUCapsCheck, 0x5f379fc0, 0xa2dc, 0x4125, 0x80, 0xcc, 0x07, 0x91, 0x19, 0x14, 0x60, 0xb3);
// {0633C7BB-4469-4EB8-81E1-7A7B35DC3032}
DEFINE_GUID(IID_IVelkReceiveVideo, 0x0633c7bb, 0x4469, 0x4eb8, 0x81, 0xe1, 0x7a, 0x7b, 0x35, 0xdc, 0x30, 0x32);

// What the GPU offers for one codec (twelve 32-bit words).
typedef struct NVGPUCaps {
  int32_t nMaxBFrame;
  int32_t bSupportCABAC;
  int32_t nLevelMax;
  int32_t nLevelMin;
  int32_t nWidthMax;
  int32_t nHeightMax;
  uint32_t dwHWSupportBitEncode;  // 1: 8-bit, 3: 8- and 10-bit
  uint32_t dwHWSupportFormat;     // 1 4:2:0, +4 4:4:4, +8 lossless
  int32_t nLTRFrameMax;
  int32_t reserved[3];
} NVGPUCaps;

// Bits of the profile mask (the CLSID_H264_Profile values).
#define NVGPU_PROFILE_H264_BASELINE 0x1
#define NVGPU_PROFILE_H264_MAIN 0x2
#define NVGPU_PROFILE_H264_HIGH 0x4
#define NVGPU_PROFILE_H264_HIGH444 0x8
#define NVGPU_PROFILE_H264_STEREO 0x10
#define NVGPU_PROFILE_H264_SVC 0x20
#define NVGPU_PROFILE_H264_PROGRESSIVE_HIGH 0x40
#define NVGPU_PROFILE_H264_CONSTRAINED_HIGH 0x80
#define NVGPU_PROFILE_HEVC_MAIN 0x10000
#define NVGPU_PROFILE_HEVC_MAIN10 0x20000
#define NVGPU_PROFILE_HEVC_FREXT 0x40000

// Format indexes of IVelkReceiveVideo::ReveiveVideoStream.
#define VELKNVENC_FORMAT_YUY2 0
#define VELKNVENC_FORMAT_NV12 1
#define VELKNVENC_FORMAT_RGB24 2
#define VELKNVENC_FORMAT_ARGB32 3
#define VELKNVENC_FORMAT_P010 4
#define VELKNVENC_FORMAT_P210 5

#ifdef __cplusplus
struct INVGPUCheckEx : public INVGPUCheck {
  // 1 when a CUDA device of compute capability 3.0 or higher is present.
  STDMETHOD(IsCapableGPUPresent)(int* present) = 0;
  // The name of CUDA device `index`; null when the driver cannot be used.
  // The text stays valid until the next call or the filter's end.
  STDMETHOD(GetGPUName)(int index, const char** name) = 0;
};
struct INVGPUCapsCheck : public INVGPUCheckEx {
  STDMETHOD(GPUCheckHWCaps)(int reserved, int codec, NVGPUCaps* caps) = 0;
  STDMETHOD(CheckGPUHEVC)(int reserved) = 0;
  STDMETHOD(GetSupportedProfiles)(int reserved, int codec, int* mask) = 0;
};
struct IVelkReceiveVideo : public IUnknown {
  // Encodes one raw frame of the connected layout on the caller's thread.
  STDMETHOD(ReveiveVideoStream)(unsigned format, int length, LONGLONG time, const BYTE* data) = 0;
  // 0: RGB24 frames are bottom-up (the usual layout), else top-down.
  STDMETHOD(SetRgbFlipMode)(int mode) = 0;
};
#endif
