// The equaliser library: ten-band graphic equaliser and low-pass, high-pass
// and band-pass filters on interleaved 16-bit PCM, in place. Results: 0,
// -1 (null or zero argument) or -2 (a channel count other than 2).
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// Presets of VLQ_EQ_PARAM.dwPreset.
enum {
  VLQ_EQ_PRESET_CUSTOM = 0,
  VLQ_EQ_PRESET_CLASSICS = 1,
  VLQ_EQ_PRESET_POP = 2,
  VLQ_EQ_PRESET_ROCK = 3,
  VLQ_EQ_PRESET_SOFT = 4,
  VLQ_EQ_PRESET_LIVE = 5,
  VLQ_EQ_PRESET_ELECTRONIC = 6,
  VLQ_EQ_PRESET_VOICE_GAIN = 7,
};

typedef struct VLQ_EQ_PARAM {
  uint32_t dwPreset;
  float fGain[10];  // dB per band
} VLQ_EQ_PARAM;

typedef struct VLQ_BANDPASS_PARAM {
  uint32_t bLowPass;
  uint32_t bHighPass;
  uint32_t dwLowPassCutoff;   // Hz
  uint32_t dwHighPassCutoff;  // Hz
} VLQ_BANDPASS_PARAM;

typedef struct VLQ_EQ_FORMAT {
  uint32_t dwChannels;
  uint32_t dwSamplingRate;
} VLQ_EQ_FORMAT;

#ifdef VLQEQPRCS_BUILD
#define VLQEQ_API EXTERN_C VELK_EXPORT
#else
#define VLQEQ_API EXTERN_C
#endif

VLQEQ_API int32_t VelkCreateEQPrcessor(void** handle);
VLQEQ_API int32_t VelkReleaseEQPrcessor(void* handle);
VLQEQ_API int32_t VelkSetEQParameter(void* handle, VLQ_EQ_PARAM* param, VLQ_EQ_FORMAT* format);
VLQEQ_API int32_t VelkGetEQParameter(void* handle, VLQ_EQ_PARAM* out);
VLQEQ_API int32_t VelkSetBandPassParam(void* handle, VLQ_BANDPASS_PARAM* param, VLQ_EQ_FORMAT* format);
VLQEQ_API int32_t VelkGetBandPassParam(void* handle, VLQ_BANDPASS_PARAM* out);
VLQEQ_API int32_t VelkEqProcess(void* handle, short* samples, int32_t length);
VLQEQ_API int32_t VelkBandPassFilter(void* handle, short* samples, int32_t length);

// Function types for binding the exports by name.
typedef int32_t (*VLQ_PFN_CREATE_EQ)(void**);
typedef int32_t (*VLQ_PFN_RELEASE_EQ)(void*);
typedef int32_t (*VLQ_PFN_SET_EQ)(void*, VLQ_EQ_PARAM*, VLQ_EQ_FORMAT*);
typedef int32_t (*VLQ_PFN_GET_EQ)(void*, VLQ_EQ_PARAM*);
typedef int32_t (*VLQ_PFN_SET_BANDPASS)(void*, VLQ_BANDPASS_PARAM*, VLQ_EQ_FORMAT*);
typedef int32_t (*VLQ_PFN_GET_BANDPASS)(void*, VLQ_BANDPASS_PARAM*);
typedef int32_t (*VLQ_PFN_EQ_PROCESS)(void*, short*, int32_t);
typedef int32_t (*VLQ_PFN_BANDPASS_FILTER)(void*, short*, int32_t);
