// Plain rows: the reference every SIMD row is checked against.
#include "velk_yuv_rows.h"
#include "velk_v210_rows.h"

#include <cstring>

namespace velkyuv {

// The factors are in 1/256 steps, so 409 stands for about 1.6. They can't be changed freely: the
// SSSE3 conversion splits off multiples of 256 and needs what remains to fit in 16-bit lanes, so
// new values have to be checked against those sums too.
const YuvCoeffs kBt601 = {409, -100, -208, 516};
const YuvCoeffs kBt709 = {459, -55, -136, 541};

// The limit is inclusive: 576 lines still take kBt601, and 577 is the first height that takes
// kBt709.
const YuvCoeffs& CoeffsForHeight(int32_t height) { return height <= 576 ? kBt601 : kBt709; }

// Two pixels share the U at byte 1 and the V at byte 3. The loop needs a whole pair, so with width
// 5 it writes four pixels (12 bytes) and leaves the fifth in dst untouched.
void YUY2ToRGB24Row_C(const uint8_t* src, uint8_t* dst, int width, const YuvCoeffs& k) {
  for (int x = 0; x + 1 < width; x += 2, src += 4, dst += 6) {
    YuvPixel(src[0], src[1], src[3], k, dst);
    YuvPixel(src[2], src[1], src[3], k, dst + 3);
  }
}

// out_width counts output pixels. Each one uses the first luma of a 4-byte group and skips the
// second, so the row reads 4 * out_width source bytes and an odd out_width is fine.
void YUY2ToRGB24HalfRow_C(const uint8_t* src, uint8_t* dst, int out_width, const YuvCoeffs& k) {
  for (int i = 0; i < out_width; ++i, src += 4, dst += 3) YuvPixel(src[0], src[1], src[3], k, dst);
}

void I422ToRGB24Row_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                      const YuvCoeffs& k) {
  for (int x = 0; x + 1 < width; x += 2, y += 2, ++u, ++v, dst += 6) {
    YuvPixel(y[0], *u, *v, k, dst);
    YuvPixel(y[1], *u, *v, k, dst + 3);
  }
}

// x serves as luma index and chroma byte offset at once, because a U, V pair takes two bytes for
// two pixels: at x = 6 the lumas are y[6] and y[7], the chroma uv[6] and uv[7].
void NV12ToRGB24Row_C(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  for (int x = 0; x + 1 < width; x += 2, dst += 6) {
    YuvPixel(y[x], uv[x], uv[x + 1], k, dst);
    YuvPixel(y[x + 1], uv[x], uv[x + 1], k, dst + 3);
  }
}

// Only the high byte of each 16-bit sample takes part; the low byte is cut off, not rounded.
void P016ToRGB24Row_C(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  for (int x = 0; x + 1 < width; x += 2, dst += 6) {
    const int32_t u = Ld(uv + x) >> 8, v = Ld(uv + x + 1) >> 8;
    YuvPixel(Ld(y + x) >> 8, u, v, k, dst);
    YuvPixel(Ld(y + x + 1) >> 8, u, v, k, dst + 3);
  }
}

// The 10-bit fields start at bits 0 (U), 10 (Y) and 20 (V). Shifting by two more keeps the top
// eight bits of each, so a Y of 940 becomes 235. Every pixel has its own chroma, so odd widths
// convert in full.
void Y410ToRGB24Row_C(const uint32_t* src, uint8_t* dst, int width, const YuvCoeffs& k) {
  for (int x = 0; x < width; ++x, dst += 3) {
    const uint32_t w = Ld(src + x);
    YuvPixel(int32_t((w >> 12) & 0xFF), int32_t((w >> 2) & 0xFF), int32_t((w >> 22) & 0xFF), k, dst);
  }
}

void YUY2ToNV12422Row_C(const uint8_t* src, uint8_t* y, uint8_t* uv, int width) {
  for (int x = 0; x + 1 < width; x += 2, src += 4, y += 2, uv += 2) {
    y[0] = src[0];
    uv[0] = src[1];
    y[1] = src[2];
    uv[1] = src[3];
  }
}

// Needs no chroma pair, so unlike YUY2ToUVRow_C it also writes the last pixel of an odd row.
void YUY2ToYRow_C(const uint8_t* src, uint8_t* y, int width) {
  for (int x = 0; x < width; ++x) y[x] = src[2 * x];
}

void YUY2ToUVRow_C(const uint8_t* src, uint8_t* u, uint8_t* v, int width) {
  for (int x = 0; x + 1 < width; x += 2, src += 4) {
    *u++ = src[1];
    *v++ = src[3];
  }
}

// Moves a 10-bit value to the top of its word: 1023 becomes 65472. The cast drops whatever passes
// bit 15, so inputs above 1023 lose their high bits.
void ShiftLeft6Row_C(const uint16_t* src, uint16_t* dst, int n) {
  for (int i = 0; i < n; ++i) St(dst + i, uint16_t(Ld(src + i) << 6));
}

void ShiftRight6Row_C(const uint16_t* src, uint16_t* dst, int n) {
  for (int i = 0; i < n; ++i) St(dst + i, uint16_t(Ld(src + i) >> 6));
}

// n counts U, V pairs, so uv receives 2 * n samples.
void MergeUVShift6Row_C(const uint16_t* u, const uint16_t* v, uint16_t* uv, int n) {
  for (int i = 0; i < n; ++i) {
    St(uv + 2 * i, uint16_t(Ld(u + i) << 6));
    St(uv + 2 * i + 1, uint16_t(Ld(v + i) << 6));
  }
}

void SplitUVShift6Row_C(const uint16_t* uv, uint16_t* u, uint16_t* v, int n) {
  for (int i = 0; i < n; ++i) {
    St(u + i, uint16_t(Ld(uv + 2 * i) >> 6));
    St(v + i, uint16_t(Ld(uv + 2 * i + 1) >> 6));
  }
}

// Keeps two samples and skips two: outputs 0, 1, 2, 3 come from samples 0, 1, 4, 5. Keeping pairs
// lets the luma stay matched with the chroma pairs that HalfSplitUVShift6Row_C keeps, which also
// start at samples 0, 4, 8.
void HalfShiftRight6Row_C(const uint16_t* src, uint16_t* dst, int out_n) {
  for (int i = 0; i < out_n; ++i) St(dst + i, uint16_t(Ld(src + (i / 2) * 4 + i % 2) >> 6));
}

void HalfSplitUVShift6Row_C(const uint16_t* uv, uint16_t* u, uint16_t* v, int out_n) {
  for (int j = 0; j < out_n; ++j) {
    St(u + j, uint16_t(Ld(uv + 4 * j) >> 6));
    St(v + j, uint16_t(Ld(uv + 4 * j + 1) >> 6));
  }
}

void NV12ToYUY2Row_C(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width) {
  for (int x = 0; x + 1 < width; x += 2, y += 2, uv += 2, dst += 4) {
    dst[0] = y[0];
    dst[1] = uv[0];
    dst[2] = y[1];
    dst[3] = uv[1];
  }
}

void RGB24ToRGB32Row_C(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  for (int x = 0; x < width; ++x, src += 3, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = alpha;
  }
}

// Bytes 0 and 2 trade places on the way, which is the only difference from RGB24ToRGB32Row_C.
void RGB24ToRGBARow_C(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  for (int x = 0; x < width; ++x, src += 3, dst += 4) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = alpha;
  }
}

void RGB32ToRGB24Row_C(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

void HighBytesRow_C(const uint16_t* src, uint8_t* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = uint8_t(Ld(src + i) >> 8);
}

// Copies units 0, 2, 4 and so on, each N bytes long. The skipped unit after the last kept one is
// not read, so three units of two bytes touch source bytes 0 to 9 only.
template <size_t N>
void KeepEven(const uint8_t* src, uint8_t* dst, int out_units) {
  for (int i = 0; i < out_units; ++i) std::memcpy(dst + N * i, src + 2 * N * i, N);
}
void KeepEven16Row_C(const uint8_t* src, uint8_t* dst, int out_units) { KeepEven<2>(src, dst, out_units); }
void KeepEven32Row_C(const uint8_t* src, uint8_t* dst, int out_units) { KeepEven<4>(src, dst, out_units); }
void KeepEven64Row_C(const uint8_t* src, uint8_t* dst, int out_units) { KeepEven<8>(src, dst, out_units); }

// The added 1 rounds halves up: 100 and 101 give 101. SIMD versions must round the same way to
// match.
void YUY2ToUV420Row_C(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width) {
  for (int x = 0; x + 1 < width; x += 2, src0 += 4, src1 += 4) {
    *u++ = uint8_t((src0[1] + src1[1] + 1) >> 1);
    *v++ = uint8_t((src0[3] + src1[3] + 1) >> 1);
  }
}

void I422ToYUY2Row_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 1 < width; x += 2, dst += 4) {
    dst[0] = y[x];
    dst[1] = u[x / 2];
    dst[2] = y[x + 1];
    dst[3] = v[x / 2];
  }
  if (x < width) {
    // An odd last pixel gets the first half of a macropixel only, so the
    // row stays width x 2 bytes; a chroma row of an odd width holds
    // width / 2 samples, so it takes the last.
    dst[0] = y[x];
    // With width 5, x is 4 here and x / 2 is 2, one past the two chroma samples, so u[1] is used.
    // Width 1 reads u[0], so even then u must hold a byte. Only two bytes are written and v is not
    // read.
    dst[1] = u[x / 2 > 0 ? x / 2 - 1 : 0];
  }
}

// U, V pairs of samples of type T to bytes, each sample shifted right.
template <typename T, int Shift>
void SplitPairsToBytes(const T* uv, uint8_t* u, uint8_t* v, int n) {
  // The byte version uses a shift of 0 and the 16-bit version a shift of 8, which keeps the high
  // byte.
  for (int i = 0; i < n; ++i) {
    u[i] = uint8_t(Ld(uv + 2 * i) >> Shift);
    v[i] = uint8_t(Ld(uv + 2 * i + 1) >> Shift);
  }
}
void SplitUVRow_C(const uint8_t* uv, uint8_t* u, uint8_t* v, int n) { SplitPairsToBytes<uint8_t, 0>(uv, u, v, n); }

void MergeUVRow_C(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
  for (int i = 0; i < n; ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
}
void SplitUVHighBytesRow_C(const uint16_t* uv, uint8_t* u, uint8_t* v, int n) {
  SplitPairsToBytes<uint16_t, 8>(uv, u, v, n);
}

// An odd width still produces a full last pair, so uv needs width rounded up to even: width 5
// writes six bytes.
void YUY2ToUVInterleaved420Row_C(const uint8_t* s0, const uint8_t* s1, uint8_t* uv, int width) {
  int x = 0;
  for (; x + 1 < width; x += 2, s0 += 4, s1 += 4, uv += 2) {
    uv[0] = uint8_t((s0[1] + s1[1] + 1) >> 1);
    uv[1] = uint8_t((s0[3] + s1[3] + 1) >> 1);
  }
  if (width & 1) {
    // The lone last pixel: its U, and the previous pair's V (none in a row
    // of one pixel).
    uv[0] = uint8_t((s0[1] + s1[1] + 1) >> 1);
    // The loop has moved s0 and s1 past the previous four-byte group, so index -1 is that group's
    // V. One-pixel rows have no such group, and 128 is neutral chroma.
    uv[1] = width > 1 ? uint8_t((s0[-1] + s1[-1] + 1) >> 1) : uint8_t(128);
  }
}

void YUY2ToNV12Frame(const uint8_t* src, int64_t srcStride, uint8_t* y, int64_t yStride, uint8_t* uv,
                     int64_t uvStride, int width, int rows, YUY2ToYRowFn yRow, YUY2ToUVRowFn uvRow) {
  if (!src || !y || !uv || width < 1 || rows < 1) return;
  // Each turn takes two source rows and makes two luma rows and one chroma row. With an odd row
  // count the last row is paired with itself: its chroma averages to its own values and its luma
  // is written once. Five rows give three chroma rows, so uv must have room for (rows + 1) / 2.
  for (int r = 0; 2 * r < rows; ++r) {
    const uint8_t* s0 = src + 2 * r * srcStride;
    const uint8_t* s1 = 2 * r + 1 < rows ? s0 + srcStride : s0;
    yRow(s0, y + 2 * r * yStride, width);
    if (s1 != s0) yRow(s1, y + (2 * r + 1) * yStride, width);
    uvRow(s0, s1, uv + r * uvStride, width);
  }
}

// The entries are matched to the fields of RowSet by position. Many share a signature, such as the
// two shift rows, so a swapped pair would compile and silently give wrong pixels; a new field
// needs its entry at the same place in each such table.
const RowSet& PlainRows() {
  static const RowSet rows = {
      YUY2ToRGB24Row_C,   YUY2ToRGB24HalfRow_C, I422ToRGB24Row_C,  NV12ToRGB24Row_C, P016ToRGB24Row_C,
      Y410ToRGB24Row_C,
      YUY2ToNV12422Row_C,     YUY2ToYRow_C,
      YUY2ToUVRow_C,      ShiftLeft6Row_C,      ShiftRight6Row_C,  MergeUVShift6Row_C,     SplitUVShift6Row_C,
      HalfShiftRight6Row_C, HalfSplitUVShift6Row_C, NV12ToYUY2Row_C, RGB24ToRGB32Row_C, RGB24ToRGBARow_C,
      RGB32ToRGB24Row_C,  velkv210::V210ToYuy2Row_C, velkv210::V210ToPlanar16Row_C, HighBytesRow_C,
      KeepEven16Row_C,    KeepEven32Row_C,      KeepEven64Row_C,  YUY2ToUV420Row_C, I422ToYUY2Row_C,
      SplitUVRow_C,       SplitUVHighBytesRow_C, YUY2ToUVInterleaved420Row_C,
  };
  return rows;
}

// The order matters: SimdRows takes the last entry, so the widest set must be added last. The
// AVX-512 entry also requires AVX2, because that set starts as a copy of the AVX2 one and hands
// its tails to it.
std::vector<NamedRowSet> AvailableSimdRows() {
  std::vector<NamedRowSet> sets;
  if (__builtin_cpu_supports("ssse3")) sets.push_back({"SSSE3", Ssse3Rows()});
  if (__builtin_cpu_supports("avx2")) sets.push_back({"AVX2", Avx2Rows()});
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi"))
    sets.push_back({"AVX512", Avx512Rows()});
  return sets;
}

bool HaveSimdRows() { return !AvailableSimdRows().empty(); }

// The choice is made on the first call and kept for the rest of the run. The list itself goes away
// with the lambda; only the pointer to the row set is kept.
const RowSet& SimdRows() {
  static const RowSet* best = [] {
    const std::vector<NamedRowSet> sets = AvailableSimdRows();
    return sets.empty() ? &PlainRows() : sets.back().rows;
  }();
  return *best;
}

const RowSet& Rows(bool simd) { return simd ? SimdRows() : PlainRows(); }

// Chroma samples alternate U, V, one per pixel, so uv[x] already is the right byte to follow y[x].
// An odd last pixel gets its Y and U, and the row is exactly 2 * width bytes.
void P016ToYUY2Row_C(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    dst[2 * x] = uint8_t(Ld(y + x) >> 8);
    dst[2 * x + 1] = uint8_t(Ld(uv + x) >> 8);
  }
}

// All four bytes are read before the first is written, so src and dst may be the same row.
void SwapRB32Row_C(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    const uint8_t r = src[0], g = src[1], b = src[2], a = src[3];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
    dst[3] = a;
  }
}

}  // namespace velkyuv
