// The Media Foundation H.264 encoder filter "Velkora H.264 MF Encoder":
// YUY2 or NV12 video in, an H.264 elementary stream out, encoded by the
// first synchronous H.264 encoder transform Media Foundation lists. An
// application builds it by class identifier and sets it through
// IVelkH264MFEncConfig.
#pragma once

#include <objbase.h>
#include <stdint.h>

// {D68858D9-EB11-4E8F-A398-345AC63D8053}
DEFINE_GUID(CLSID_VelkH264MFEncoder, 0xd68858d9, 0xeb11, 0x4e8f, 0xa3, 0x98, 0x34, 0x5a, 0xc6, 0x3d, 0x80, 0x53);
// {29721001-3A5C-4AD9-A71F-BCFD20C54AB4}
DEFINE_GUID(CLSID_VelkH264MFEncoderPage, 0x29721001, 0x3a5c, 0x4ad9, 0xa7, 0x1f, 0xbc, 0xfd, 0x20, 0xc5, 0x4a, 0xb4);
// {D2CF653A-E79E-4B09-A4EF-87EF3499684F}
DEFINE_GUID(IID_IVelkH264MFEncConfig, 0xd2cf653a, 0xe79e, 0x4b09, 0xa4, 0xef, 0x87, 0xef, 0x34, 0x99, 0x68, 0x4f);
// The Microsoft H.264 video encoder transform.
// {6CA50344-051A-4DED-9779-A43305165E35}
DEFINE_GUID(CLSID_VelkMSH264EncoderMFT, 0x6ca50344, 0x051a, 0x4ded, 0x97, 0x79, 0xa4, 0x33, 0x05, 0x16, 0x5e, 0x35);

#define VLQPROCAMP_FILTER_NAME u"Velkora H.264 MF Encoder"
#define VLQPROCAMP_PAGE_NAME u"Filter Property Page"

// Encoder types.
#define VLQ_MFENC_NONE 0
#define VLQ_MFENC_MICROSOFT 1
#define VLQ_MFENC_INTEL 2
#define VLQ_MFENC_NVIDIA 4
#define VLQ_MFENC_AMD 8

typedef struct MFEncoderSetting {
  int32_t version;      // must be 1
  int32_t encoderType;  // VLQ_MFENC_*; 0 encodes nothing
  int32_t bitRate;      // kbit/s (1 kbit = 1024 bits)
  int32_t bFrames;      // B pictures between references
} MFEncoderSetting;

#ifdef __cplusplus
struct IVelkH264MFEncConfig : public IUnknown {
  // The mask of encoders found when the filter was made: bit 0, the
  // Microsoft H.264 encoder transform. E_POINTER for null.
  STDMETHOD(GetEncoderCaps)(int32_t* mask) = 0;
  // Version 1, a type other than 0, at most 2 B frames for type 1: copied,
  // S_OK; anything else (null too) E_FAIL, the record unchanged.
  STDMETHOD(SetEncoderSetting)(const MFEncoderSetting* setting) = 0;
  STDMETHOD(GetEncoderSetting)(MFEncoderSetting* setting) = 0;
};
#else
typedef struct IVelkH264MFEncConfig IVelkH264MFEncConfig;
#endif
VELK_DECLARE_IID(IVelkH264MFEncConfig, IID_IVelkH264MFEncConfig);
