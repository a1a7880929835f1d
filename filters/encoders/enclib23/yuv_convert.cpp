#include "yuv_convert.h"

#include <emmintrin.h>

#include <algorithm>

namespace enclib23 {

namespace {

// ---------------------------------------------------------------------------
// Reference rows

void YuyvToYRow_C(const uint8_t* src, uint8_t* y, int width) {
  for (int x = 0; x < width; ++x) y[x] = src[2 * x];
}

void YuyvToUV422Row_C(const uint8_t* src, uint8_t* u, uint8_t* v, int width) {
  for (int x = 0; x < width / 2; ++x) {
    u[x] = src[4 * x + 1];
    v[x] = src[4 * x + 3];
  }
}

void YuyvToUV420Row_C(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width) {
  for (int x = 0; x < width / 2; ++x) {
    u[x] = uint8_t((src0[4 * x + 1] + src1[4 * x + 1] + 1) >> 1);
    v[x] = uint8_t((src0[4 * x + 3] + src1[4 * x + 3] + 1) >> 1);
  }
}

// ---------------------------------------------------------------------------
// SSE2 rows: 16 pixels (32 source bytes) per step

inline __m128i LowBytes(__m128i a, __m128i b) {
  const __m128i mask = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
}

inline __m128i HighBytes(__m128i a, __m128i b) { return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)); }

// The 16 interleaved U,V bytes of one group, split into 8 U and 8 V.
inline void StoreUV(__m128i uv, uint8_t* u, uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u), LowBytes(uv, zero));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v), HighBytes(uv, zero));
}

void YuyvToYRow_SSE2(const uint8_t* src, uint8_t* y, int width) {
  for (int x = 0; x < width; x += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), LowBytes(a, b));
  }
}

void YuyvToUV422Row_SSE2(const uint8_t* src, uint8_t* u, uint8_t* v, int width) {
  for (int x = 0; x < width; x += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
    StoreUV(HighBytes(a, b), u + x / 2, v + x / 2);
  }
}

void YuyvToUV420Row_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width) {
  for (int x = 0; x < width; x += 16) {
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src0 + 2 * x));
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src0 + 2 * x + 16));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src1 + 2 * x));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src1 + 2 * x + 16));
    // _mm_avg_epu8 is (a + b + 1) >> 1.
    StoreUV(_mm_avg_epu8(HighBytes(a0, b0), HighBytes(a1, b1)), u + x / 2, v + x / 2);
  }
}

// ---------------------------------------------------------------------------
// Any width: SSE2 over the whole groups, C over the tail

void YuyvToYRow_Any(const uint8_t* src, uint8_t* y, int width) {
  int body = width & ~15;
  if (body) YuyvToYRow_SSE2(src, y, body);
  YuyvToYRow_C(src + 2 * body, y + body, width - body);
}

void YuyvToUV422Row_Any(const uint8_t* src, uint8_t* u, uint8_t* v, int width) {
  int body = width & ~15;
  if (body) YuyvToUV422Row_SSE2(src, u, v, body);
  YuyvToUV422Row_C(src + 2 * body, u + body / 2, v + body / 2, width - body);
}

void YuyvToUV420Row_Any(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width) {
  int body = width & ~15;
  if (body) YuyvToUV420Row_SSE2(src0, src1, u, v, body);
  YuyvToUV420Row_C(src0 + 2 * body, src1 + 2 * body, u + body / 2, v + body / 2, width - body);
}

// 16-bit samples (little-endian) to their top 8 bits.
void P010ToYRow(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) dst[x] = src[2 * x + 1];
}

// An interleaved chroma line into U and V lines; `bytes` is 1 (NV12) or 2
// (P010, top byte kept).
void SplitUVRow(const uint8_t* src, int bytes, uint8_t* u, uint8_t* v, int pairs) {
  const int top = bytes - 1;
  for (int x = 0; x < pairs; ++x) {
    u[x] = src[2 * bytes * x + top];
    v[x] = src[2 * bytes * x + bytes + top];
  }
}

// Semi-planar source (NV12: 1 byte per sample, P010: 2). Chroma lines are
// repeated `repeat` times (1 for 4:2:0, 2 for 4:2:2).
void SemiPlanarToPlanar(const uint8_t* src, int bytes, int src_width, int src_height, const PlanarPicture& dst,
                        int width, int height, int repeat) {
  const ptrdiff_t stride = ptrdiff_t(src_width) * bytes;
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + row * stride;
    uint8_t* d = dst.plane[0] + ptrdiff_t(row) * dst.stride[0];
    if (bytes == 1)
      std::copy_n(s, width, d);
    else
      P010ToYRow(s, d, width);
  }
  const uint8_t* chroma = src + stride * src_height;
  for (int row = 0; row < height / 2 * repeat; ++row) {
    const uint8_t* s = chroma + (row / repeat) * stride;
    SplitUVRow(s, bytes, dst.plane[1] + ptrdiff_t(row) * dst.stride[1], dst.plane[2] + ptrdiff_t(row) * dst.stride[2],
               width / 2);
  }
}

}  // namespace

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

YuyvRows YuyvRowsC() { return {YuyvToYRow_C, YuyvToUV422Row_C, YuyvToUV420Row_C}; }
YuyvRows YuyvRowsSSE2() { return {YuyvToYRow_SSE2, YuyvToUV422Row_SSE2, YuyvToUV420Row_SSE2}; }
YuyvRows YuyvRowsAny() { return {YuyvToYRow_Any, YuyvToUV422Row_Any, YuyvToUV420Row_Any}; }

void YuyvToI420(const uint8_t* src, int src_stride, const PlanarPicture& dst, int width, int height,
                const YuyvRows& rows) {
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
