// DirectX Video Acceleration 1: the MPEG-2 mode GUIDs, the configuration
// records a decoder probes and locks with an accelerator, and the query
// and function numbers it passes to IAMVideoAccelerator::Execute. The
// records are packed, as the accelerator reads them byte for byte.
#pragma once

#include "guiddef.h"
#include "minwindef.h"

DEFINE_GUID(DXVA_ModeMPEG2_A, 0x1b81be0a, 0xa0c7, 0x11d3, 0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5);
DEFINE_GUID(DXVA_ModeMPEG2_B, 0x1b81be0b, 0xa0c7, 0x11d3, 0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5);
DEFINE_GUID(DXVA_ModeMPEG2_C, 0x1b81be0c, 0xa0c7, 0x11d3, 0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5);
DEFINE_GUID(DXVA_ModeMPEG2_D, 0x1b81be0d, 0xa0c7, 0x11d3, 0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5);
DEFINE_GUID(DXVA_NoEncrypt, 0x1b81bed0, 0xa0c7, 0x11d3, 0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5);

// Whether a media subtype is one of the four MPEG-2 modes.
inline bool IsDxvaMpeg2Mode(const GUID& g) {
  return g == DXVA_ModeMPEG2_A || g == DXVA_ModeMPEG2_B || g == DXVA_ModeMPEG2_C || g == DXVA_ModeMPEG2_D;
}

// Restricted-mode numbers of the four MPEG-2 modes (and of none).
#define DXVA_RESTRICTED_MODE_MPEG2_A 0x0A
#define DXVA_RESTRICTED_MODE_MPEG2_B 0x0B
#define DXVA_RESTRICTED_MODE_MPEG2_C 0x0C
#define DXVA_RESTRICTED_MODE_MPEG2_D 0x0D
#define DXVA_RESTRICTED_MODE_UNRESTRICTED 0xFFFF

// Execute function numbers: a query's top 24 bits name the query, its low
// 8 bits the function it is about.
#define DXVA_PICTURE_DECODING_FUNCTION 1
#define DXVA_ALPHA_BLEND_DATA_LOAD_FUNCTION 2
#define DXVA_QUERY_DECODER_PROBE 0xFFFFF100u  // may the accelerator use this configuration?
#define DXVA_QUERY_DECODER_LOCK 0xFFFFF500u   // use it from now on
#define DXVA_REPLY_PROBE_OK 0xFFFFF000u       // the accelerator's answer to a probe
#define DXVA_REPLY_LOCK_OK 0xFFFFF400u        // and to a lock
// A picture decoding call (the function number in the top byte).
#define DXVA_EXECUTE_PICTURE_DECODING (DWORD(DXVA_PICTURE_DECODING_FUNCTION) << 24)

// The device that owns the surfaces went away; the decoder must connect again.
#define DXVA_E_DEVICE_LOST ((HRESULT)0x887601C2L)

#pragma pack(push, 1)

typedef struct _DXVA_ConfigPictureDecode {
  DWORD dwFunction;
  DWORD dwReservedBits[3];
  GUID guidConfigBitstreamEncryption;
  GUID guidConfigMBcontrolEncryption;
  GUID guidConfigResidDiffEncryption;
  BYTE bConfigBitstreamRaw;
  BYTE bConfigMBcontrolRasterOrder;
  BYTE bConfigResidDiffHost;
  BYTE bConfigSpatialResid8;
  BYTE bConfigResid8Subtraction;
  BYTE bConfigSpatialHost8or9Clipping;
  BYTE bConfigSpatialResidInterleaved;
  BYTE bConfigIntraResidUnsigned;
  BYTE bConfigResidDiffAccelerator;
  BYTE bConfigHostInverseScan;
  BYTE bConfigSpecificIDCT;
  BYTE bConfig4GroupedCoefs;
} DXVA_ConfigPictureDecode, *LPDXVA_ConfigPictureDecode;

typedef struct _DXVA_ConfigAlphaLoad {
  DWORD dwFunction;
  DWORD dwReservedBits[3];
  BYTE bConfigDataType;
} DXVA_ConfigAlphaLoad, *LPDXVA_ConfigAlphaLoad;

#pragma pack(pop)

static_assert(sizeof(DXVA_ConfigPictureDecode) == 76, "the accelerator reads 76 bytes");
static_assert(sizeof(DXVA_ConfigAlphaLoad) == 17, "the accelerator reads 17 bytes");
