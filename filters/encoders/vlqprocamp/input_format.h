// The input format a media type gives, frame rates from AvgTimePerFrame,
// and the buffer an access unit needs.
#pragma once

#include <cstdint>

#include "streams.h"

namespace vlqprocamp {

struct FrameRate {
  int32_t num = 0, den = 1;
};

// The common durations to their exact rates; any other t > 0 to
// (10000000 / t) / 1.
FrameRate FrameRateOf(int64_t avgTimePerFrame);

// Delivery buffer bytes for a width x height picture: width x height, or
// room for its largest access unit (the raw 4:2:0 picture and its headers)
// where that is more.
int64_t DeliveryBytes(int32_t width, int32_t height);

struct InputFormat {
  int32_t width = 0, height = 0;  // height as the header gives it
  int32_t lineWidth = 0;          // pixels
  FrameRate rate;
  int32_t kind = 0;  // 1 YUY2, 0 NV12
};
// S_OK and the format of an acceptable input type (YUY2 or NV12 with a
// VideoInfo or VideoInfo2 header and a frame duration), else
// VFW_E_TYPE_NOT_ACCEPTED.
HRESULT ReadInputFormat(const CMediaType* mt, InputFormat* out);

}  // namespace vlqprocamp
