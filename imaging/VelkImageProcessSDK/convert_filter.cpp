// Neighbourhood kernels: sharpen, soften, mean and adaptive median. Each
// starts from a copy of the source (the median: of its border), so borders
// and untouched pixels are the source's; interior rows are then computed a byte lane at a time (alpha
// lanes put back from the source afterwards) so the loops vectorise.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image_kernels.h"
#include "median_rows.h"

namespace VelkImageProcessSDK {

namespace {

void CopyPlane(const BYTE* src, BYTE* dst, int width, int height) {
  if (width > 0 && height > 0) std::memcpy(dst, src, (size_t)width * 4 * height);
}

// Alpha of pixels [x0, x1) of a row back from the source.
void RestoreAlpha(const BYTE* src, BYTE* dst, int x0, int x1) {
  for (int x = x0; x < x1; ++x) dst[x * 4 + 3] = src[x * 4 + 3];
}

inline void Order(BYTE& a, BYTE& b) {
  const BYTE lo = std::min(a, b), hi = std::max(a, b);
  a = lo;
  b = hi;
}

// The 3 x 3 step of the adaptive median for byte lanes [begin, end) of the
// middle row `m` (rows `u` above, `d` below; `begin` on a pixel's first
// byte): per lane, with min <= median <= max of the window, a lane "meets"
// when min < median < max and then takes its own value when that lies
// strictly inside (min, max), else the median. Lanes that do not meet, and
// alpha lanes, keep their own value; `met` is 0xFF or 0 per lane (null:
// not wanted). The C reference of the vector steps.
void Median3RowC(const BYTE* u, const BYTE* m, const BYTE* d, int begin, int end, BYTE* out, BYTE* met) {
  for (int j = begin; j < end; ++j) {
    BYTE p0 = u[j - 4], p1 = u[j], p2 = u[j + 4];
    BYTE p3 = m[j - 4], p4 = m[j], p5 = m[j + 4];
    BYTE p6 = d[j - 4], p7 = d[j], p8 = d[j + 4];
    const BYTE own = p4;
    // Sort each row of three, then the median of the nine.
    Order(p1, p2), Order(p4, p5), Order(p7, p8);
    Order(p0, p1), Order(p3, p4), Order(p6, p7);
    Order(p1, p2), Order(p4, p5), Order(p7, p8);
    const BYTE mn = std::min(std::min(p0, p3), p6);
    const BYTE mx = std::max(std::max(p2, p5), p8);
    Order(p0, p3), Order(p5, p8), Order(p4, p7);
    Order(p3, p6), Order(p1, p4), Order(p2, p5);
    Order(p4, p7), Order(p4, p2), Order(p6, p4);
    Order(p4, p2);
    const bool meets = (j - begin) % 4 != 3 && mn < p4 && p4 < mx;
    out[j] = meets && !(mn < own && own < mx) ? p4 : own;
    if (met) met[j] = meets ? 0xFF : 0;
  }
}

using Median3Step = int (*)(const BYTE*, const BYTE*, const BYTE*, int, int, BYTE*, BYTE*, const MedianColumns&);

// The vector steps of a row set: the widest first, then one for rows too
// narrow for it (null: none).
struct Median3Steps {
  Median3Step wide = nullptr, narrow = nullptr;
};

Median3Steps StepsOf(KernelRows rows) {
  switch (rows) {
    case KernelRows::C: return {};
    case KernelRows::Sse2: return {nullptr, Median3LanesSse2};
    case KernelRows::Avx2: return {HaveRows(rows) ? Median3LanesAvx2 : nullptr, Median3LanesSse2};
    case KernelRows::Avx512: return {HaveRows(rows) ? Median3LanesAvx512 : nullptr, Median3LanesSse2};
    case KernelRows::Best: break;
  }
  if (HaveRows(KernelRows::Avx512)) return {Median3LanesAvx512, Median3LanesSse2};
  return {HaveRows(KernelRows::Avx2) ? Median3LanesAvx2 : nullptr, Median3LanesSse2};
}

// The larger windows (sides 5 .. maxSide) for one pixel whose 3 x 3 window
// settled no channel; `s` is its row in the source, `o` in the result.
void MedianLarger(const BYTE* s, BYTE* o, int stride, int x, int maxSide, std::vector<BYTE>& window) {
  for (int side = 5; side <= maxSide; side += 2) {
    const int h = side / 2, n = side * side, mid = (n - 1) / 2;
    bool done = false;
    for (int c = 0; c < 3; ++c) {
      BYTE* w = window.data();
      for (int k = -h; k <= h; ++k) {
        const BYTE* row = s + (ptrdiff_t)stride * k + (x - h) * 4 + c;
        for (int i = 0; i < side; ++i) *w++ = row[i * 4];
      }
      BYTE* begin = window.data();
      std::nth_element(begin, begin + mid, begin + n);
      const BYTE med = begin[mid];
      const BYTE lo = *std::min_element(begin, begin + mid + 1);
      const BYTE hi = *std::max_element(begin + mid, begin + n);
      if (lo < med && med < hi) {
        done = true;
        const BYTE own = s[x * 4 + c];
        o[x * 4 + c] = lo < own && own < hi ? own : med;
      }
    }
    if (done) return;
  }
}

}  // namespace

namespace {

// The frame of the 3 x 3 filters: a copy of the source, then `row`(source
// row, result row, stride) for every row but the first and last, writing
// byte lanes [4, stride - 4); alpha put back afterwards.
template <class Row>
void Each3x3Row(const BYTE* src, BYTE* dst, int width, int height, Row row) {
  CopyPlane(src, dst, width, height);
  if (width < 3 || height < 3) return;
  const int stride = width * 4;
  for (int y = 1; y < height - 1; ++y) {
    const BYTE* s = src + (size_t)stride * y;
    BYTE* o = dst + (size_t)stride * y;
    row(s, o, stride);
    RestoreAlpha(s, o, 1, width - 1);
  }
}

void SharpenRow(const BYTE* s, BYTE* o, int stride) {
  int j = 4;
#if defined(__SSE2__)
  // 16-bit lanes; the unsigned saturating pack is the clamp.
  const __m128i zero = _mm_setzero_si128();
  auto lanes = [&](const BYTE* p, bool high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return high ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero);
  };
  for (; j + 16 <= stride - 4; j += 16) {
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i c = lanes(s + j, h);
      const __m128i five = _mm_add_epi16(_mm_slli_epi16(c, 2), c);
      const __m128i around = _mm_add_epi16(_mm_add_epi16(lanes(s + j - stride, h), lanes(s + j + stride, h)),
                                           _mm_add_epi16(lanes(s + j - 4, h), lanes(s + j + 4, h)));
      half[h] = _mm_sub_epi16(five, around);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), _mm_packus_epi16(half[0], half[1]));
  }
#endif
  for (; j < stride - 4; ++j) {
    const int v = 5 * s[j] - s[j - stride] - s[j + stride] - s[j - 4] - s[j + 4];
    o[j] = (BYTE)std::clamp(v, 0, 255);
  }
}

void SoftenRow(const BYTE* s, BYTE* o, int stride) {
  const BYTE* u = s - stride;
  const BYTE* d = s + stride;
  for (int j = 4; j < stride - 4; ++j) {
    const int v = 4 * s[j] + 2 * (u[j] + d[j] + s[j - 4] + s[j + 4]) + u[j - 4] + u[j + 4] + d[j - 4] + d[j + 4];
    o[j] = (BYTE)(v >> 4);
  }
}

}  // namespace

void SharpenPlane(const BYTE* src, BYTE* dst, int width, int height) {
  Each3x3Row(src, dst, width, height, SharpenRow);
}

void SoftenPlane(const BYTE* src, BYTE* dst, int width, int height) {
  Each3x3Row(src, dst, width, height, SoftenRow);
}

void MeanPlane(const BYTE* src, BYTE* dst, int width, int height, int radius) {
  CopyPlane(src, dst, width, height);
  const int r = std::clamp(radius, 1, 4), side = 2 * r + 1;
  if (width < side || height < side) return;
  const int stride = width * 4, area = side * side;
  std::vector<int> columns((size_t)stride);
  for (int y = r; y < height - r; ++y) {
    // Per byte lane, the sum over the window's rows.
    std::fill(columns.begin(), columns.end(), 0);
    for (int k = -r; k <= r; ++k) {
      const BYTE* s = src + (size_t)stride * (y + k);
      for (int j = 0; j < stride; ++j) columns[(size_t)j] += s[j];
    }
    BYTE* o = dst + (size_t)stride * y;
    for (int x = r; x < width - r; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int k = -r; k <= r; ++k) sum += columns[(size_t)((x + k) * 4 + c)];
        o[x * 4 + c] = (BYTE)std::min(sum / area, 255);
      }
    }
  }
}

bool HaveRows(KernelRows rows) {
  static const bool avx2 = __builtin_cpu_supports("avx2"), avx512 = __builtin_cpu_supports("avx512bw");
  return rows == KernelRows::Avx2 ? avx2 : rows == KernelRows::Avx512 ? avx512 : true;
}

void MedianPlane(const BYTE* src, BYTE* dst, int width, int height, int radius) {
  MedianPlaneWith(src, dst, width, height, radius, KernelRows::Best);
}

void MedianPlaneWith(const BYTE* src, BYTE* dst, int width, int height, int radius, KernelRows rows) {
  const int64_t largest = 2 * (int64_t)radius + 1;
  if (radius < 1 || largest > width || largest > height) {  // no pixel radius away from every edge
    CopyPlane(src, dst, width, height);
    return;
  }
  const int stride = width * 4, r = radius, maxSide = (int)largest;
  // Only the border is copied: every lane of [r, width - r) is written.
  std::memcpy(dst, src, (size_t)stride * r);
  std::memcpy(dst + (size_t)stride * (height - r), src + (size_t)stride * (height - r), (size_t)stride * r);
  const Median3Steps steps = StepsOf(rows);
  std::vector<BYTE> met(maxSide > 3 ? (size_t)stride : 0);
  // Column rows 64-byte aligned at their first lane (begin - 4), a line apart.
  const size_t span = ((size_t)stride + 127) / 64 * 64;
  std::vector<BYTE> scratch(span * 3 + 64);
  BYTE* const base = scratch.data() + (64 - (reinterpret_cast<uintptr_t>(scratch.data()) + (size_t)(r - 1) * 4) % 64) % 64;
  const MedianColumns cols{base, base + span, base + 2 * span};
  BYTE* const metRow = met.empty() ? nullptr : met.data();
  std::vector<BYTE> window((size_t)maxSide * maxSide);
  for (int y = r; y < height - r; ++y) {
    const BYTE* s = src + (size_t)stride * y;
    BYTE* o = dst + (size_t)stride * y;
    std::memcpy(o, s, (size_t)r * 4);
    std::memcpy(o + (width - r) * 4, s + (width - r) * 4, (size_t)r * 4);
    const int begin = r * 4, end = (width - r) * 4;
    int j = steps.wide ? steps.wide(s - stride, s, s + stride, begin, end, o, metRow, cols) : begin;
    if (j == begin && steps.narrow) j = steps.narrow(s - stride, s, s + stride, begin, end, o, metRow, cols);
    Median3RowC(s - stride, s, s + stride, j, end, o, metRow);
    if (!metRow) continue;
    for (int x = r; x < width - r; ++x)
      if (!(met[x * 4] | met[x * 4 + 1] | met[x * 4 + 2])) MedianLarger(s, o, stride, x, maxSide, window);
  }
}

}  // namespace VelkImageProcessSDK
