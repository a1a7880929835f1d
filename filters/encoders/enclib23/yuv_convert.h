// Raw input pictures into the encoder's planar 4:2:0 or 4:2:2 pictures,
// row by row through the shared pixel rows (velk_yuv_rows.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace enclib23 {

// Input layouts, numbered as the filter records them.
enum InputKind : int32_t { kInputNV12 = 0, kInputYUY2 = 1, kInputP010 = 2 };

struct PlanarPicture {
  uint8_t* plane[3];
  int stride[3];
};

// Bytes of one packed input picture (YUY2 lines of 2w bytes, NV12 and P010
// luma lines of w and 2w bytes followed by the interleaved chroma lines).
size_t InputPictureSize(InputKind kind, int width, int height);

// Row kernels; `width` is in pixels and even.
using YuyvToYRow = void (*)(const uint8_t* src, uint8_t* y, int width);
using YuyvToUV422Row = void (*)(const uint8_t* src, uint8_t* u, uint8_t* v, int width);
using YuyvToUV420Row = void (*)(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width);

struct YuyvRows {
  YuyvToYRow y;
  YuyvToUV422Row uv422;
  YuyvToUV420Row uv420;
};

// The shared plain rows, the shared SSSE3 set's rows (SSE2 vector steps)
// and the rows the conversions use (the best set this processor runs).
// Each handles any width: vector steps first, the plain row for the rest.
YuyvRows YuyvRowsC();
YuyvRows YuyvRowsSSE2();
YuyvRows YuyvRowsAny();

// YUY2 lines of `src_stride` bytes into 4:2:0 (chroma of each pair of
// lines averaged, rounding up) or 4:2:2. `height` is even.
void YuyvToI420(const uint8_t* src, int src_stride, const PlanarPicture& dst, int width, int height,
                const YuyvRows& rows = YuyvRowsAny());
void YuyvToI422(const uint8_t* src, int src_stride, const PlanarPicture& dst, int width, int height,
                const YuyvRows& rows = YuyvRowsAny());

// NV12 (8-bit) and P010 (10 bits in the top of 16) pictures of
// src_width x src_height into 8-bit 4:2:0 or 4:2:2 (each chroma line used
// for two lines); the top-left width x height (even, at most the source
// size) is converted.
void Nv12ToI420(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height);
void Nv12ToI422(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height);
void P010ToI420(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height);
void P010ToI422(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height);

// Converts one input picture of `kind` as above; chroma422 selects 4:2:2.
void ConvertPicture(InputKind kind, bool chroma422, const uint8_t* src, int src_width, int src_height,
                    const PlanarPicture& dst, int width, int height);

}  // namespace enclib23
