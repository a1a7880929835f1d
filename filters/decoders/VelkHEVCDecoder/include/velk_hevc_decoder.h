// The HEVC decoder filter "Velkora HEVC Decoder": its class id, control
// interface and the picture information record.
#pragma once

#include <objbase.h>
#include <strmif.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// {922A15D1-8A27-4B1D-8CE9-71E442BAE4F2}
DEFINE_GUID(CLSID_VelkHEVCDecoder, 0x922a15d1, 0x8a27, 0x4b1d, 0x8c, 0xe9, 0x71, 0xe4, 0x42, 0xba, 0xe4, 0xf2);
// {231F5F25-A4B9-4CC8-BC91-22432EC66664}
DEFINE_GUID(IID_IVelkVideoControl_HEVC, 0x231f5f25, 0xa4b9, 0x4cc8, 0xbc, 0x91, 0x22, 0x43, 0x2e, 0xc6, 0x66, 0x64);

// The current output picture, packed on 4 bytes.
#pragma pack(push, 4)
typedef struct HevcVideoInfo {
  int32_t nWidth;
  int32_t nHeight;
  // width and height divided by their greatest common divisor
  int32_t nAspectX;
  int32_t nAspectY;
  // 100 ns
  int64_t llFrameDuration;
  // left as the caller set it
  int32_t nReserved;
  int32_t nDisplayWidth;
  int32_t nDisplayHeight;
  // written as 0
  int64_t llReserved;
} HevcVideoInfo;
#pragma pack(pop)

#ifdef __cplusplus
struct IVelkVideoControl_HEVC : public IUnknown {
  // S_OK; E_POINTER for a null record.
  STDMETHOD(GetVideoInfo)(HevcVideoInfo* pInfo) = 0;
};
VELK_DECLARE_IID(IVelkVideoControl_HEVC, IID_IVelkVideoControl_HEVC);
#endif
