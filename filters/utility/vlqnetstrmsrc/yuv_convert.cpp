#include "yuv_convert.h"

#include <emmintrin.h>

namespace vlqnetstrmsrc {

void Yv12RowToYuy2_C(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int width) {
  int x = 0;
  for (; x + 1 < width; x += 2) {
    dst[0] = y[x];
    dst[1] = u[x / 2];
    dst[2] = y[x + 1];
    dst[3] = v[x / 2];
    dst += 4;
  }
  if (x < width) {
    // An odd last pixel gets the first half of a macropixel only, so the
    // line stays width x 2 bytes; a chroma line of an odd width holds
    // width / 2 samples, so it takes the last.
    dst[0] = y[x];
    dst[1] = u[x / 2 > 0 ? x / 2 - 1 : 0];
  }
}

// 32 pixels per step; the rest through the C row.
void Yv12RowToYuy2_SSE2(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16));
    const __m128i uu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
    const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
    const __m128i uvLo = _mm_unpacklo_epi8(uu, vv);
    const __m128i uvHi = _mm_unpackhi_epi8(uu, vv);
    BYTE* d = dst + x * 2;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(y0, uvLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi8(y0, uvLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_unpacklo_epi8(y1, uvHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_unpackhi_epi8(y1, uvHi));
  }
  if (x < width) {
    // Back up one pixel pair so that an odd tail still finds its chroma.
    const int back = (width - x) % 2 && x > 0 ? 2 : 0;
    Yv12RowToYuy2_C(y + x - back, u + (x - back) / 2, v + (x - back) / 2, dst + (x - back) * 2, width - x + back);
  }
}

void Yv12ToYuy2(const BYTE* src, BYTE* dst, int width, int height) {
  const size_t luma = size_t(width) * size_t(height);
  const BYTE* vPlane = src + luma;
  const BYTE* uPlane = src + luma * 5 / 4;
  const int chromaStep = width / 2;
  const int chromaLines = height / 2;
  for (int line = 0; line < height; ++line) {
    // An odd last line shares the last chroma line.
    const int c = line / 2 < chromaLines ? line / 2 : chromaLines - 1;
    Yv12RowToYuy2_SSE2(src + size_t(line) * size_t(width), uPlane + size_t(c) * size_t(chromaStep),
                       vPlane + size_t(c) * size_t(chromaStep), dst + size_t(line) * size_t(width) * 2, width);
  }
}

}  // namespace vlqnetstrmsrc
