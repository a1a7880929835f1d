// Scan of an H.264 Annex B sample: does it start a key picture, and when it
// carries a sequence and a picture parameter set, what are the picture size
// and the frame period.
#pragma once

#include <windows.h>

#include <cstdint>

#include "bitsaver.h"

namespace velkbits {

// Filled by H264ScanSample.
struct H264SampleInfo {
  uint32_t key;          // 1 when the sample starts a key picture
  uint32_t framePeriod;  // microseconds per frame; written only when the SPS was read
  uint32_t width;        // luma width; caller's value kept unless the SPS was read
  uint32_t height;       // luma height in whole macroblocks (1088 for 1080 lines)
};

// Working state of one call; owned by the caller.
struct H264ParseContext {
  CBitReader reader;
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t frameDuration = 0;  // 100-ns units
};

// S_OK when a decision was reached, 1 when the sample ended first (key 0),
// E_FAIL for a null pointer or a zero length.
HRESULT H264ScanSample(H264ParseContext* ctx, const BYTE* data, int32_t length, H264SampleInfo* info);

// Reads an SPS NAL unit (header byte included, emulation prevention still
// in). 1 when read and valid (ctx width, height and frameDuration set),
// else 0.
int H264ParseSps(H264ParseContext* ctx, const BYTE* nal, int32_t length);

}  // namespace velkbits
