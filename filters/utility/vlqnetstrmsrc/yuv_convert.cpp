/*
 * Turns a YV12 frame into packed YUY2 one output line at a time, with a row routine picked once
 * per frame.
 */
#include "yuv_convert.h"

#include "velk_yuv_rows.h"

namespace vlqnetstrmsrc {

void Yv12RowToYuy2_C(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int width) {
  velkyuv::I422ToYUY2Row_C(y, u, v, dst, width);
}

void Yv12RowToYuy2_SSE2(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int width) {
  velkyuv::Ssse3Rows()->I422ToYUY2(y, u, v, dst, width);
}

void Yv12ToYuy2(const BYTE* src, BYTE* dst, int width, int height) {
  const auto row = velkyuv::SimdRows().I422ToYUY2;
  const size_t luma = size_t(width) * size_t(height);
  // A 4 x 2 frame has 8 luma bytes, so V starts at byte 8 and U at byte 10.
  const BYTE* vPlane = src + luma;
  const BYTE* uPlane = src + luma * 5 / 4;
  const int chromaStep = width / 2;
  const int chromaLines = height / 2;
  for (int line = 0; line < height; ++line) {
    // An odd last line shares the last chroma line.
    const int c = line / 2 < chromaLines ? line / 2 : chromaLines - 1;
    row(src + size_t(line) * size_t(width), uPlane + size_t(c) * size_t(chromaStep),
        vPlane + size_t(c) * size_t(chromaStep), dst + size_t(line) * size_t(width) * 2, width);
  }
}

}  // namespace vlqnetstrmsrc
