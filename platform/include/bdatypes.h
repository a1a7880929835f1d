// Records of the broadcast-driver interfaces: what an MPEG-2
// demultiplexer's output pin delivers for a mapped PID.
#pragma once

#include "minwindef.h"

// Fixed width: a caller may pass any 32-bit value, which the callee checks.
typedef enum : int {
  MEDIA_TRANSPORT_PACKET = 0,   // whole 188-byte transport packets
  MEDIA_ELEMENTARY_STREAM = 1,  // PES payloads
  MEDIA_MPEG2_PSI = 2,          // complete PSI sections
  MEDIA_TRANSPORT_PAYLOAD = 3,  // transport packet payloads
} MEDIA_SAMPLE_CONTENT;

typedef struct {
  ULONG ulPID;
  MEDIA_SAMPLE_CONTENT MediaSampleContent;
} PID_MAP;
