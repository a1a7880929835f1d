// YV12 (Y, then V, then U planes) to packed YUY2, through the shared
// 4:2:2-planar to YUY2 row (velk_yuv_rows.h).
#pragma once

#include <windows.h>

namespace vlqnetstrmsrc {

// One output line of width x 2 bytes: pixels 2i and 2i+1 become Y(2i) U(i)
// Y(2i+1) V(i); an odd last pixel becomes its Y and the last U (width >= 2).
// The shared plain row, and the shared SSSE3 set's row (SSE2 vector steps,
// any width).
void Yv12RowToYuy2_C(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int width);
void Yv12RowToYuy2_SSE2(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int width);

// The whole frame: Y plane of width x height, V plane at width x height,
// U plane at width x height x 5 / 4, chroma lines of width / 2 shared by
// each pair of lines; output lines of width x 2 bytes. The caller checks
// that the source holds width x height x 3 / 2 bytes and that width and
// height are at least 2.
void Yv12ToYuy2(const BYTE* src, BYTE* dst, int width, int height);

}  // namespace vlqnetstrmsrc
