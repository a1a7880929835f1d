// AVX-512 rows (BW, VL and VBMI): the YUV to RGB rows, 32 pixels a step,
// with the integer formulas of the plain rows; the byte permutes of VBMI
// spread the chroma and interleave B, G, R in one instruction each. Every
// other row, and the tails, are the AVX2 ones.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "rows_yuv_math.h"
#include "velk_yuv_rows.h"

namespace velkyuv {

namespace {

struct Index64 {
  int8_t b[64];
};

// Bytes [64 part, 64 part + 64) of the B, G, R stream of 32 pixels from
// rg (per 128-bit lane L: R, then G of pixels 8L..8L+7) and, as the second
// table, bb (per lane: B of the same pixels, twice).
constexpr Index64 RgbIndex(int part) {
  Index64 r{};
  for (int i = 0; i < 64; ++i) {
    const int p = 64 * part + i, pix = p / 3, ch = p % 3;
    const int lane = pix / 8, j = pix % 8;
    int idx = 0;
    if (p < 96) idx = ch == 0 ? 64 + 16 * lane + j : ch == 1 ? 16 * lane + 8 + j : 16 * lane + j;
    r.b[i] = int8_t(idx);
  }
  return r;
}

// Each 16-bit lane k takes byte `first + step * (k / 2)` (its pair's chroma).
constexpr Index64 ChromaIndex(int first, int step) {
  Index64 r{};
  for (int i = 0; i < 64; ++i) r.b[i] = int8_t(i % 2 ? 0 : first + step * (i / 4));
  return r;
}

constexpr Index64 kRgb0 = RgbIndex(0);
constexpr Index64 kRgb1 = RgbIndex(1);
constexpr __mmask64 kEvenBytes = 0x5555555555555555ull;
constexpr __mmask64 kLow16Bytes = 0xFFFFull;
constexpr __mmask64 kLow32Bytes = 0xFFFFFFFFull;

inline __m512i Load(const Index64& t) { return _mm512_loadu_si512(t.b); }

struct Ops512 {
  using V = __m512i;
  static V Set(int32_t x) { return _mm512_set1_epi16(int16_t(x)); }
  static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V Mul(V a, V b) { return _mm512_mullo_epi16(a, b); }
  static V Shr8(V a) { return _mm512_srai_epi16(a, 8); }
};

// 32 pixels, 16-bit lanes in pixel order, to 96 bytes B, G, R.
class YuvToRgb32 {
 public:
  explicit YuvToRgb32(const YuvCoeffs& k) : math_(k), rgb0_(Load(kRgb0)), rgb1_(Load(kRgb1)) {}

  void Store(__m512i y, __m512i u, __m512i v, uint8_t* dst) const {
    __m512i r, g, b;
    math_.Compute(y, u, v, &r, &g, &b);
    const __m512i rg = _mm512_packus_epi16(r, g);
    const __m512i bb = _mm512_packus_epi16(b, b);
    _mm512_storeu_si512(dst, _mm512_permutex2var_epi8(rg, rgb0_, bb));
    _mm512_mask_storeu_epi8(dst + 64, kLow32Bytes, _mm512_permutex2var_epi8(rg, rgb1_, bb));
  }

 private:
  YuvToRgbMath<Ops512> math_;
  __m512i rgb0_, rgb1_;
};

inline __m512i Widen32(const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// 16-bit lanes whose low bytes the table picks from `src`.
inline __m512i Pick(__m512i table, __m512i src) { return _mm512_maskz_permutexvar_epi8(kEvenBytes, table, src); }

void YUY2ToRGB24Row_AVX512(const uint8_t* src, uint8_t* dst, int width, const YuvCoeffs& k) {
  const YuvToRgb32 conv(k);
  const __m512i us = Load(ChromaIndex(1, 4)), vs = Load(ChromaIndex(3, 4));
  const __m512i lo8 = _mm512_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 32 <= width; x += 32, src += 64, dst += 96) {
    const __m512i s = _mm512_loadu_si512(src);
    conv.Store(_mm512_and_si512(s, lo8), Pick(us, s), Pick(vs, s), dst);
  }
  if (x < width) Avx2Rows()->YUY2ToRGB24(src, dst, width - x, k);
}

void I422ToRGB24Row_AVX512(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                           const YuvCoeffs& k) {
  const YuvToRgb32 conv(k);
  const __m512i half = Load(ChromaIndex(0, 1));
  auto chroma = [&](const uint8_t* p) {
    return Pick(half, _mm512_maskz_loadu_epi8(kLow16Bytes, p));
  };
  int x = 0;
  for (; x + 32 <= width; x += 32, y += 32, u += 16, v += 16, dst += 96) conv.Store(Widen32(y), chroma(u), chroma(v), dst);
  if (x < width) Avx2Rows()->I422ToRGB24(y, u, v, dst, width - x, k);
}

void NV12ToRGB24Row_AVX512(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  const YuvToRgb32 conv(k);
  const __m512i us = Load(ChromaIndex(0, 2)), vs = Load(ChromaIndex(1, 2));
  int x = 0;
  for (; x + 32 <= width; x += 32, dst += 96) {
    const __m512i c = _mm512_maskz_loadu_epi8(kLow32Bytes, uv + x);
    conv.Store(Widen32(y + x), Pick(us, c), Pick(vs, c), dst);
  }
  if (x < width) Avx2Rows()->NV12ToRGB24(y + x, uv + x, dst, width - x, k);
}

void P016ToRGB24Row_AVX512(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  const YuvToRgb32 conv(k);
  // High bytes of the U, V words: U of pair j at byte 4j + 1, V at 4j + 3.
  const __m512i us = Load(ChromaIndex(1, 4)), vs = Load(ChromaIndex(3, 4));
  int x = 0;
  for (; x + 32 <= width; x += 32, dst += 96) {
    const __m512i c = _mm512_loadu_si512(uv + x);
    conv.Store(_mm512_srli_epi16(_mm512_loadu_si512(y + x), 8), Pick(us, c), Pick(vs, c), dst);
  }
  if (x < width) Avx2Rows()->P016ToRGB24(y + x, uv + x, dst, width - x, k);
}

// 16 pixels of three bytes (one masked 48-byte load) spread to four bytes
// with alpha by one byte permute; kSwap swaps B and R.
constexpr Index64 SpreadIndex(bool swap) {
  Index64 r{};
  for (int i = 0; i < 64; ++i) {
    const int pix = i / 4, ch = i % 4;
    r.b[i] = int8_t(ch == 3 ? 0 : 3 * pix + (swap ? 2 - ch : ch));
  }
  return r;
}

constexpr __mmask64 kLow48Bytes = 0xFFFFFFFFFFFFull;
// The colour bytes of 16 four-byte pixels: the alpha bytes stay zero for
// the alpha to be ORed in.
constexpr __mmask64 kColourBytes = 0x7777777777777777ull;

template <bool kSwap>
void RGB24To32Avx512(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  const RowSet& narrow = *Avx2Rows();
  auto rest = kSwap ? narrow.RGB24ToRGBA : narrow.RGB24ToRGB32;
  // Pixels up to the next 64-byte line of the output first, so that no
  // store of the vector part crosses a line.
  int x = 0;
  if (uintptr_t(dst) % 4 == 0) {
    x = std::min(width, int((64 - uintptr_t(dst) % 64) % 64 / 4));
    if (x > 0) rest(src, dst, x, alpha);
    src += 3 * x;
    dst += 4 * x;
  }
  const __m512i spread = Load(SpreadIndex(kSwap));
  const __m512i a = _mm512_set1_epi32(int32_t(uint32_t(alpha) << 24));
  for (; x + 16 <= width; x += 16, src += 48, dst += 64) {
    const __m512i v = _mm512_maskz_loadu_epi8(kLow48Bytes, src);
    _mm512_storeu_si512(dst, _mm512_or_si512(_mm512_maskz_permutexvar_epi8(kColourBytes, spread, v), a));
  }
  if (x < width) rest(src, dst, width - x, alpha);
}

void RGB24ToRGB32Row_AVX512(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  RGB24To32Avx512<false>(src, dst, width, alpha);
}
void RGB24ToRGBARow_AVX512(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  RGB24To32Avx512<true>(src, dst, width, alpha);
}

}  // namespace

const RowSet* Avx512Rows() {
  static const RowSet rows = [] {
    RowSet r = *Avx2Rows();
    r.YUY2ToRGB24 = YUY2ToRGB24Row_AVX512;
    r.I422ToRGB24 = I422ToRGB24Row_AVX512;
    r.NV12ToRGB24 = NV12ToRGB24Row_AVX512;
    r.P016ToRGB24 = P016ToRGB24Row_AVX512;
    r.RGB24ToRGB32 = RGB24ToRGB32Row_AVX512;
    r.RGB24ToRGBA = RGB24ToRGBARow_AVX512;
    return r;
  }();
  return &rows;
}

}  // namespace velkyuv
