// Class identifier, name and sample record of the data relay. It answers
// IVelkCodecControl (velk_codec_control.h): parameter 0 sends one encoded
// sample (VLQ_RELAY_SAMPLE), parameter 1 flushes the filters downstream.
#pragma once

#include <objbase.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#include "velk_codec_control.h"

// {D4EA629B-D900-4C5B-9DF9-6CF56983F061}
DEFINE_GUID(CLSID_VelkDataRelay, 0xd4ea629b, 0xd900, 0x4c5b, 0x9d, 0xf9, 0x6c, 0xf5, 0x69, 0x83, 0xf0, 0x61);

#define VLQ_DATA_RELAY_NAME u"Velkora Data Relay Filter"

// Largest sample the relay takes (its one buffer).
#define VLQ_RELAY_MAX_SAMPLE 8388608

typedef struct VLQ_RELAY_SAMPLE {
  int64_t llStartTime;  // 100-ns units; -1: not a sync point, no time
  int32_t dwLength;     // bytes at lpData, 0 to VLQ_RELAY_MAX_SAMPLE
  BYTE* lpData;         // caller's bytes, read only during the call
} VLQ_RELAY_SAMPLE;
