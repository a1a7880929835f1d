// Layout conversions of packed YUY2 frames (macropixels Y0 U Y1 V) between
// the 3D layouts of VLQ_3D_VIDEO_LAYOUT, and the rows they are made of.
// Widths are in pixels and even; line steps in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlq3dpush {

// Rows: a plain C reference and the vector row, equal byte for byte.
// Half width: `outPixels` pixels from 2 x outPixels source pixels.
void HalfWidthRow_C(const uint8_t* src, uint8_t* dst, int outPixels);
void HalfWidthRow_SSSE3(const uint8_t* src, uint8_t* dst, int outPixels);
// Double width: 2 x srcPixels pixels from srcPixels source pixels.
void DoubleWidthRow_C(const uint8_t* src, uint8_t* dst, int srcPixels);
void DoubleWidthRow_SSSE3(const uint8_t* src, uint8_t* dst, int srcPixels);
// Byte-wise mean rounded half up.
void MeanRow_C(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes);
void MeanRow_SSE2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes);

// The rows in use (the vector ones when the CPU has them; `plain` forces C).
struct StereoRows {
  void (*halfWidth)(const uint8_t*, uint8_t*, int);
  void (*doubleWidth)(const uint8_t*, uint8_t*, int);
  void (*mean)(const uint8_t*, const uint8_t*, uint8_t*, int);
};
const StereoRows& Rows(bool plain = false);

// One frame of width x height, source line step srcStride, written at
// dstStride. Width must be a multiple of 4 for the layouts that halve it.
struct FrameGeometry {
  int width;
  int height;
  ptrdiff_t srcStride;
  ptrdiff_t dstStride;
};

// A frame that carries both views (or a plain frame) in input layout
// `in`, written whole in output layout `out`.
void ConvertFrame(int32_t in, int32_t out, const uint8_t* src, uint8_t* dst, const FrameGeometry& g,
                  const StereoRows& rows = Rows());

enum Eye { kLeftEye = 1, kRightEye = 2 };

// One eye's full picture, written into its place in a frame of output
// layout `out`; places of the other eye stay as they are. 2D output
// (0 and codes out of range) shows the left view.
void PlaceEye(Eye eye, int32_t out, const uint8_t* src, uint8_t* dst, const FrameGeometry& g,
              const StereoRows& rows = Rows());

}  // namespace vlq3dpush
