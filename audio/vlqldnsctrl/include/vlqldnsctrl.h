// The loudness control library: peak normalisation of 16-bit PCM toward a
// fixed target over a history window, with an optional look-ahead
// compressor in front. Results: 0 or E_FAIL.
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

typedef struct VLQ_LOUDNESS_PARAM {
  uint32_t bGCEnable;         // low byte: compressor on
  uint32_t dwSensitiveLevel;  // 1..4: history of 30, 60, 90 or 120 s
  int32_t nNoiseThreshold;    // dBFS below which nothing is amplified
  uint32_t dwChannels;
  uint32_t dwSamplingRate;
} VLQ_LOUDNESS_PARAM;

#ifdef VLQLDNSCTRL_BUILD
#define VLQLDNS_API EXTERN_C VELK_EXPORT
#else
#define VLQLDNS_API EXTERN_C
#endif

VLQLDNS_API int32_t VelkCreateLoudnessCtrl(void** handle);
VLQLDNS_API int32_t VelkReleaseLoudnessCtrl(void* handle);
VLQLDNS_API int32_t VelkInitLoudnessCtrl(void* handle, VLQ_LOUDNESS_PARAM param);
// Processes *length bytes in place; may lower *length. The levels (floats,
// dBFS) are written through the non-null pointers.
VLQLDNS_API int32_t VelkDoLoudnessCtrl(void* handle, short* samples, uint32_t* length, float* level1, float* level2);

typedef int32_t (*VLQ_PFN_CREATE_LOUDNESS)(void**);
typedef int32_t (*VLQ_PFN_RELEASE_LOUDNESS)(void*);
typedef int32_t (*VLQ_PFN_INIT_LOUDNESS)(void*, VLQ_LOUDNESS_PARAM);
typedef int32_t (*VLQ_PFN_DO_LOUDNESS)(void*, short*, uint32_t*, float*, float*);
