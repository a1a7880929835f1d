// The AMD GPU encoder module: class ids, the GPU check interfaces beyond
// IAMDGPUCheck (velk_gpu_check.h) and the capability record. The filter is
// configured through IVelkH264EncoderConfig and IHdrSetting
// (velk_encoder_config.h).
#pragma once

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#include "velk_gpu_check.h"

#define VELKAMDVCE_FILTER_NAME u"Velkora AMD VCE Encoder"
#define VELKAMDVCE_PAGE_NAME u"AMD VCE PropertyPage"

// {DB4DFEA5-523C-458E-860D-32745BFC5A96}
DEFINE_GUID(CLSID_VelkAMDPropertyPage, 0xdb4dfea5, 0x523c, 0x458e, 0x86, 0x0d, 0x32, 0x74, 0x5b, 0xfc, 0x5a, 0x96);
// {417CEF9A-8FA7-4F30-A091-08D6CECB99BB}
DEFINE_GUID(IID_IAMDGPUCheck2, 0x417cef9a, 0x8fa7, 0x4f30, 0xa0, 0x91, 0x08, 0xd6, 0xce, 0xcb, 0x99, 0xbb);
// {B6D5F52C-CCAA-4DB2-AD32-34A69888FF0F}
DEFINE_GUID(IID_IAMDEncoderCapCheck, 0xb6d5f52c, 0xccaa, 0x4db2, 0xad, 0x32, 0x34, 0xa6, 0x98, 0x88, 0xff, 0x0f);

// What the GPU's encoders offer, filled when the filter is created.
typedef struct AMDEncoderCaps {
  uint8_t bAvcSupported;
  uint32_t dwAvcMaxProfile;
  uint32_t dwAvcMaxLevel;
  int32_t dwAvcMaxWidth;
  int32_t dwAvcMaxHeight;
  uint8_t bAvcAbove1080p;
  uint8_t bHevcSupported;
  uint32_t dwHevcMaxProfile;
  uint32_t dwHevcMaxLevel;
  uint32_t dwHevcMaxTier;
  int32_t dwHevcMaxWidth;
  int32_t dwHevcMaxHeight;
  uint8_t bHevcAbove1080p;
  uint8_t bHevc10BitInput;
  uint8_t bArgbInput;
} AMDEncoderCaps;

#ifdef __cplusplus
// codec: 0 H.264, otherwise HEVC.
struct IAMDGPUCheck2 : public IAMDGPUCheck {
  STDMETHOD(GPUCheckHEVC)(int reserved) = 0;
  // 1 eight bit, 3 eight and ten bit.
  STDMETHOD(GetSupportedBitDepth)(int codec, int* depths) = 0;
  STDMETHOD(GetMaxResolution)(int codec, int* width, int* height) = 0;
  // H.264: bit 0 Baseline, 1 Main, 2 High; HEVC: 0x10000 Main, 0x20000 Main 10.
  STDMETHOD(GetSupportedProfiles)(int codec, int* mask) = 0;
};
// Every field through bHevcAbove1080p; the input-format flags stay inside.
struct IAMDEncoderCapCheck : public IUnknown {
  STDMETHOD(GetEncoderCaps)(AMDEncoderCaps* caps) = 0;
};
VELK_DECLARE_IID(IAMDGPUCheck2, IID_IAMDGPUCheck2);
VELK_DECLARE_IID(IAMDEncoderCapCheck, IID_IAMDEncoderCapCheck);
#endif
