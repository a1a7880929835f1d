/*
 * Turns raw YUY2, NV12 or P010 pictures into three separate 8-bit planes, line by line.
 * ConvertPicture picks the routine from the input layout and the wanted chroma format. The YUY2
 * routines go through a table of row functions, while the four NV12 and P010 ones share
 * SemiPlanarToPlanar and differ only in sample size and chroma repeat. Nothing is kept between
 * calls, and the caller provides destination planes large enough for the size it asks for.
 */
#include "yuv_convert.h"

#include <algorithm>

#include "velk_yuv_rows.h"

namespace enclib23 {

namespace {

YuyvRows YuyvRowsOf(const velkyuv::RowSet& r) { return {r.YUY2ToY, r.YUY2ToUV, r.YUY2ToUV420}; }

// Semi-planar source (NV12: 1 byte per sample, P010: 2, the top byte
// kept). Chroma lines are repeated `repeat` times (1 for 4:2:0, 2 for
// 4:2:2).
void SemiPlanarToPlanar(const uint8_t* src, int bytes, int src_width, int src_height, const PlanarPicture& dst,
                        int width, int height, int repeat) {
  const velkyuv::RowSet& rows = velkyuv::SimdRows();
  // One stride serves luma and chroma, since a line of interleaved pairs has as many bytes as a
  // luma line: 3840 for P010 at 1920 pixels.
  const ptrdiff_t stride = ptrdiff_t(src_width) * bytes;
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + row * stride;
    uint8_t* d = dst.plane[0] + ptrdiff_t(row) * dst.stride[0];
    if (bytes == 1)
      std::copy_n(s, width, d);
    else
      rows.HighBytes(reinterpret_cast<const uint16_t*>(s), d, width);
  }
  const uint8_t* chroma = src + stride * src_height;
  for (int row = 0; row < height / 2 * repeat; ++row) {
    const uint8_t* s = chroma + (row / repeat) * stride;
    uint8_t* u = dst.plane[1] + ptrdiff_t(row) * dst.stride[1];
    uint8_t* v = dst.plane[2] + ptrdiff_t(row) * dst.stride[2];
    if (bytes == 1)
      rows.SplitUV(s, u, v, width / 2);
    else
      rows.SplitUVHighBytes(reinterpret_cast<const uint16_t*>(s), u, v, width / 2);
  }
}

}  // namespace

// For 1920x1080 this gives 4147200 bytes of YUY2, 3110400 of NV12 and 6220800 of P010. An unknown
// kind gives 0.
size_t InputPictureSize(InputKind kind, int width, int height) {
  size_t pixels = size_t(width) * size_t(height);
  switch (kind) {
    case kInputYUY2:
      return pixels * 2;
    case kInputNV12:
      return pixels * 3 / 2;
    case kInputP010:
      return pixels * 3;
  }
  return 0;
}

YuyvRows YuyvRowsC() { return YuyvRowsOf(velkyuv::PlainRows()); }
// Only for processors on which Ssse3Rows returns a set, as the pointer is used untested.
YuyvRows YuyvRowsSSE2() { return YuyvRowsOf(*velkyuv::Ssse3Rows()); }
YuyvRows YuyvRowsAny() { return YuyvRowsOf(velkyuv::SimdRows()); }

void YuyvToI420(const uint8_t* src, int src_stride, const PlanarPicture& dst, int width, int height,
                const YuyvRows& rows) {
  // Two source lines make two luma lines and one line of each chroma plane, so an odd last line
  // would be left out.
  for (int pair = 0; pair < height / 2; ++pair) {
    const uint8_t* s0 = src + ptrdiff_t(2 * pair) * src_stride;
    const uint8_t* s1 = s0 + src_stride;
    uint8_t* y0 = dst.plane[0] + ptrdiff_t(2 * pair) * dst.stride[0];
    rows.y(s0, y0, width);
    rows.y(s1, y0 + dst.stride[0], width);
    rows.uv420(s0, s1, dst.plane[1] + ptrdiff_t(pair) * dst.stride[1], dst.plane[2] + ptrdiff_t(pair) * dst.stride[2],
               width);
  }
}

void YuyvToI422(const uint8_t* src, int src_stride, const PlanarPicture& dst, int width, int height,
                const YuyvRows& rows) {
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + ptrdiff_t(row) * src_stride;
    rows.y(s, dst.plane[0] + ptrdiff_t(row) * dst.stride[0], width);
    rows.uv422(s, dst.plane[1] + ptrdiff_t(row) * dst.stride[1], dst.plane[2] + ptrdiff_t(row) * dst.stride[2], width);
  }
}

void Nv12ToI420(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height) {
  SemiPlanarToPlanar(src, 1, src_width, src_height, dst, width, height, 1);
}

void Nv12ToI422(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height) {
  SemiPlanarToPlanar(src, 1, src_width, src_height, dst, width, height, 2);
}

void P010ToI420(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height) {
  SemiPlanarToPlanar(src, 2, src_width, src_height, dst, width, height, 1);
}

void P010ToI422(const uint8_t* src, int src_width, int src_height, const PlanarPicture& dst, int width, int height) {
  SemiPlanarToPlanar(src, 2, src_width, src_height, dst, width, height, 2);
}

// YUY2 has no separate chroma area, so src_height matters only to the other two layouts. The YUY2
// stride is 2 bytes per pixel, and an unknown kind leaves dst untouched.
void ConvertPicture(InputKind kind, bool chroma422, const uint8_t* src, int src_width, int src_height,
                    const PlanarPicture& dst, int width, int height) {
  switch (kind) {
    case kInputYUY2:
      if (chroma422)
        YuyvToI422(src, 2 * src_width, dst, width, height);
      else
        YuyvToI420(src, 2 * src_width, dst, width, height);
      break;
    case kInputNV12:
      if (chroma422)
        Nv12ToI422(src, src_width, src_height, dst, width, height);
      else
        Nv12ToI420(src, src_width, src_height, dst, width, height);
      break;
    case kInputP010:
      if (chroma422)
        P010ToI422(src, src_width, src_height, dst, width, height);
      else
        P010ToI420(src, src_width, src_height, dst, width, height);
      break;
  }
}

}  // namespace enclib23
