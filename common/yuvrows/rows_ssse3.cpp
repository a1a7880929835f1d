// SSSE3 rows. Each handles any width: whole vector steps first, then the
// plain row for what is left, so the bytes equal the plain row's.
#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "velk_yuv_rows.h"
#include "rows_x86.h"
#include "velk_v210_rows.h"

namespace velkyuv {

namespace {

// 8 pixels, each lane a 16-bit sample (chroma already per pixel), to 24
// bytes B, G, R. Same results as YuvPixel in 16-bit lanes: with
// 298 = 256 + 42 and each chroma coefficient split as 256 m + r,
//   (298c + K d + 128) >> 8 = c + m d + ((42c + r d + 128) >> 8),
// and for both coefficient sets the bracket stays inside 16 bits.
inline void Yuv8ToRgb24(__m128i y, __m128i u, __m128i v, const YuvCoeffs& k, uint8_t* dst) {
  // With byte inputs c lies in -16..239, and d and e in -128..127. The 16-bit bounds below rest on
  // these ranges.
  const __m128i c = _mm_sub_epi16(y, _mm_set1_epi16(16));
  const __m128i d = _mm_sub_epi16(u, _mm_set1_epi16(128));
  const __m128i e = _mm_sub_epi16(v, _mm_set1_epi16(128));
  // The part shared by all three colours: 42 is what is left of 298 after taking out 256, and 128
  // is the rounding term. Its largest value is 42 * 239 + 128 = 10166.
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(42)), _mm_set1_epi16(128));
  // The red factor is split as 2 * 256 plus a remainder: 409 leaves -103 and 459 leaves -53. The
  // unsplit product 409 * 127 = 51943 would overflow a signed lane.
  const __m128i fr = _mm_srai_epi16(_mm_add_epi16(t, _mm_mullo_epi16(e, _mm_set1_epi16(int16_t(k.rv - 512)))), 8);
  // Here the V factor is split as -256 plus a remainder, while the U factor is small enough to
  // stay whole. This is the tightest sum: for kBt709 it reaches 10166 + 55 * 128 + 120 * 127 =
  // 32446, just under 32767, so even a small change of factors can overflow.
  const __m128i fg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_mullo_epi16(d, _mm_set1_epi16(int16_t(k.gu)))),
                                                  _mm_mullo_epi16(e, _mm_set1_epi16(int16_t(k.gv + 256)))),
                                    8);
  const __m128i fb = _mm_srai_epi16(_mm_add_epi16(t, _mm_mullo_epi16(d, _mm_set1_epi16(int16_t(k.bu - 512)))), 8);
  // Adds back the multiples of 256 taken out above: 2e for red, -e for green and 2d for blue. For
  // y = 81, v = 240 with kBt601, c = 65 and e = 112; fr is (2858 - 11536) >> 8 = -34, and red is
  // 65 + 224 - 34 = 255, as the plain formula gives.
  const __m128i r = _mm_add_epi16(_mm_add_epi16(c, _mm_slli_epi16(e, 1)), fr);
  const __m128i g = _mm_add_epi16(_mm_sub_epi16(c, e), fg);
  const __m128i b = _mm_add_epi16(_mm_add_epi16(c, _mm_slli_epi16(d, 1)), fb);
  // The pack with unsigned saturation does the clamping: negative lanes become 0 and lanes above
  // 255 become 255.
  StoreRgb24x8(_mm_packus_epi16(r, g), _mm_packus_epi16(b, b), dst);
}

// Unaligned access, since the rows make no demand on the alignment of their buffers. The void
// pointer lets callers step in bytes or in 16-bit samples.
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

void YUY2ToRGB24Row_SSSE3(const uint8_t* src, uint8_t* dst, int width, const YuvCoeffs& k) {
  const __m128i lo8 = _mm_set1_epi16(0x00FF);
  const __m128i lo16 = _mm_set1_epi32(0x0000FFFF);
  int x = 0;
  for (; x + 8 <= width; x += 8, src += 16, dst += 24) {
    const __m128i s = LoadU(src);
    const __m128i y = _mm_and_si128(s, lo8);
    const __m128i uv = _mm_srli_epi16(s, 8);  // U0 V0 U1 V1 ...
    // Each 32-bit lane covers two pixels. U is kept in the low half and V moved down to it, so
    // that the OR with a copy shifted up by 16 gives both pixels the same chroma.
    const __m128i u = _mm_and_si128(uv, lo16);
    const __m128i v = _mm_srli_epi32(uv, 16);
    Yuv8ToRgb24(y, _mm_or_si128(u, _mm_slli_epi32(u, 16)), _mm_or_si128(v, _mm_slli_epi32(v, 16)), k, dst);
  }
  // src and dst have already moved on, so only the remaining width is passed. x is a multiple of
  // 8, so the tail starts on a whole pair; a remainder of 0 makes the call do nothing.
  YUY2ToRGB24Row_C(src, dst, width - x, k);
}

void YUY2ToRGB24HalfRow_SSSE3(const uint8_t* src, uint8_t* dst, int out_width, const YuvCoeffs& k) {
  // Each 32-bit lane is one Y, U, Y, V group. The mask keeps the first Y, and the second is
  // dropped.
  const __m128i lo8 = _mm_set1_epi32(0xFF);
  int i = 0;
  for (; i + 8 <= out_width; i += 8, src += 32, dst += 24) {
    const __m128i a = LoadU(src), b = LoadU(src + 16);
    const __m128i y = _mm_packs_epi32(_mm_and_si128(a, lo8), _mm_and_si128(b, lo8));
    const __m128i u = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), lo8), _mm_and_si128(_mm_srli_epi32(b, 8), lo8));
    // V is the top byte, so the shift by 24 leaves nothing to mask. The signed packs cannot clamp
    // here because all values are at most 255.
    const __m128i v = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
    Yuv8ToRgb24(y, u, v, k, dst);
  }
  YUY2ToRGB24HalfRow_C(src, dst, out_width - i, k);
}

// Reads exactly the four chroma bytes that eight pixels need, so the load doesn't run past a short
// chroma row. The memcpy keeps it valid at any address.
inline __m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

void I422ToRGB24Row_SSSE3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                          const YuvCoeffs& k) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= width; x += 8, y += 8, u += 4, v += 4, dst += 24) {
    const __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero);
    __m128i uu = Load32(u), vv = Load32(v);
    // Unpacking the bytes with themselves doubles each one (U0 U0 U1 U1 ...), and unpacking with
    // zero then widens them to 16 bits: one chroma lane per pixel.
    uu = _mm_unpacklo_epi8(_mm_unpacklo_epi8(uu, uu), zero);
    vv = _mm_unpacklo_epi8(_mm_unpacklo_epi8(vv, vv), zero);
    Yuv8ToRgb24(yy, uu, vv, k, dst);
  }
  I422ToRGB24Row_C(y, u, v, dst, width - x, k);
}

// 16-bit lanes U0 V0 U1 V1 ... to one U and one V per pixel.
inline void SplitPairsPerPixel(__m128i uv, __m128i* u, __m128i* v) {
  const __m128i uu = _mm_and_si128(uv, _mm_set1_epi32(0xFFFF)), vv = _mm_srli_epi32(uv, 16);
  *u = _mm_or_si128(uu, _mm_slli_epi32(uu, 16));
  *v = _mm_or_si128(vv, _mm_slli_epi32(vv, 16));
}

void NV12ToRGB24Row_SSSE3(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= width; x += 8, dst += 24) {
    __m128i u, v;
    // The 8-byte load takes four U, V pairs, just enough for this step's eight pixels.
    SplitPairsPerPixel(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uv + x)), zero), &u, &v);
    Yuv8ToRgb24(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero), u, v, k, dst);
  }
  NV12ToRGB24Row_C(y + x, uv + x, dst, width - x, k);
}

void P016ToRGB24Row_SSSE3(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  int x = 0;
  for (; x + 8 <= width; x += 8, dst += 24) {
    __m128i u, v;
    // Shifting before the split discards the low byte of each sample, as the plain row does.
    SplitPairsPerPixel(_mm_srli_epi16(LoadU(uv + x), 8), &u, &v);
    Yuv8ToRgb24(_mm_srli_epi16(LoadU(y + x), 8), u, v, k, dst);
  }
  P016ToRGB24Row_C(y + x, uv + x, dst, width - x, k);
}

void Y410ToRGB24Row_SSSE3(const uint32_t* src, uint8_t* dst, int width, const YuvCoeffs& k) {
  const __m128i lo8 = _mm_set1_epi32(0xFF);
  // Takes one 8-bit field out of eight 32-bit pixels. The mask comes before the pack because the
  // neighbouring fields would otherwise make the signed pack clamp.
  auto field = [&](__m128i a, __m128i b, int shift) {
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, shift), lo8), _mm_and_si128(_mm_srli_epi32(b, shift), lo8));
  };
  int x = 0;
  for (; x + 8 <= width; x += 8, dst += 24) {
    const __m128i a = LoadU(src + x), b = LoadU(src + x + 4);
    // The shifts must be those of the plain row: 12 for Y, 2 for U and 22 for V.
    Yuv8ToRgb24(field(a, b, 12), field(a, b, 2), field(a, b, 22), k, dst);
  }
  Y410ToRGB24Row_C(src + x, dst, width - x, k);
}

void YUY2ToNV12422Row_SSSE3(const uint8_t* src, uint8_t* y, uint8_t* uv, int width) {
  const __m128i lo8 = _mm_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 32, y += 16, uv += 16) {
    const __m128i a = LoadU(src), b = LoadU(src + 16);
    // Masked or shifted lanes are at most 255, so packing loses nothing. The mask picks the even
    // (luma) bytes, the shift the odd (chroma) bytes.
    StoreU(y, _mm_packus_epi16(_mm_and_si128(a, lo8), _mm_and_si128(b, lo8)));
    StoreU(uv, _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  YUY2ToNV12422Row_C(src, y, uv, width - x);
}

void YUY2ToYRow_SSSE3(const uint8_t* src, uint8_t* y, int width) {
  const __m128i lo8 = _mm_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 32, y += 16) {
    const __m128i a = LoadU(src), b = LoadU(src + 16);
    StoreU(y, _mm_packus_epi16(_mm_and_si128(a, lo8), _mm_and_si128(b, lo8)));
  }
  YUY2ToYRow_C(src, y, width - x);
}

// The odd bytes of 32 bytes: the U, V bytes of 16 YUY2 pixels, or the high
// bytes of 16 little-endian 16-bit samples.
inline __m128i OddBytes32(const void* p) {
  // Byte order is kept, so for YUY2 input the result is U0 V0 U1 V1 and so on, ready for
  // StoreSplitUV.
  const uint8_t* s = static_cast<const uint8_t*>(p);
  return _mm_packus_epi16(_mm_srli_epi16(LoadU(s), 8), _mm_srli_epi16(LoadU(s + 16), 8));
}

// 16 interleaved U, V pairs (uv0, then uv1) to 16 U and 16 V bytes.
inline void StoreSplitUV(__m128i uv0, __m128i uv1, uint8_t* u, uint8_t* v) {
  const __m128i lo8 = _mm_set1_epi16(0x00FF);
  StoreU(u, _mm_packus_epi16(_mm_and_si128(uv0, lo8), _mm_and_si128(uv1, lo8)));
  StoreU(v, _mm_packus_epi16(_mm_srli_epi16(uv0, 8), _mm_srli_epi16(uv1, 8)));
}

void YUY2ToUVRow_SSSE3(const uint8_t* src, uint8_t* u, uint8_t* v, int width) {
  int x = 0;
  // A step takes 32 pixels because 64 source bytes are what it takes to fill one 16-byte store
  // each of U and V.
  for (; x + 32 <= width; x += 32, src += 64, u += 16, v += 16) StoreSplitUV(OddBytes32(src), OddBytes32(src + 32), u, v);
  YUY2ToUVRow_C(src, u, v, width - x);
}

void YUY2ToUV420Row_SSSE3(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width) {
  int x = 0;
  // The rows are averaged while U and V are still interleaved, which halves the number of averages
  // and gives the same bytes as splitting first.
  for (; x + 32 <= width; x += 32, src0 += 64, src1 += 64, u += 16, v += 16) {
    // _mm_avg_epu8 is (a + b + 1) >> 1.
    StoreSplitUV(_mm_avg_epu8(OddBytes32(src0), OddBytes32(src1)),
                 _mm_avg_epu8(OddBytes32(src0 + 32), OddBytes32(src1 + 32)), u, v);
  }
  YUY2ToUV420Row_C(src0, src1, u, v, width - x);
}

// An odd row leaves its last pair and lone pixel to the plain row, which
// takes the pair's V for the lone pixel.
void YUY2ToUVInterleaved420Row_SSSE3(const uint8_t* src0, const uint8_t* src1, uint8_t* uv, int width) {
  // Stopping three pixels early makes sure the plain row gets a whole pair before the lone pixel.
  // With width 17, a step of 16 would leave it a row of one pixel, and it would write 128 for V
  // instead of the previous pair's V. So width 17 takes no vector step, and width 19 takes one and
  // leaves 3.
  const int end = (width & 1) ? width - 3 : width;
  int x = 0;
  // Two pixels yield two chroma bytes, so uv advances by x while the YUY2 sources advance by 2 *
  // x.
  for (; x + 16 <= end; x += 16) StoreU(uv + x, _mm_avg_epu8(OddBytes32(src0 + 2 * x), OddBytes32(src1 + 2 * x)));
  YUY2ToUVInterleaved420Row_C(src0 + 2 * x, src1 + 2 * x, uv + x, width - x);
}

void SplitUVRow_SSSE3(const uint8_t* uv, uint8_t* u, uint8_t* v, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16, uv += 32, u += 16, v += 16) StoreSplitUV(LoadU(uv), LoadU(uv + 16), u, v);
  SplitUVRow_C(uv, u, v, n - i);
}

void SplitUVHighBytesRow_SSSE3(const uint16_t* uv, uint8_t* u, uint8_t* v, int n) {
  int i = 0;
  // uv counts 16-bit samples here, so 32 of them are 64 bytes, or 16 pairs, per step.
  for (; i + 16 <= n; i += 16, uv += 32, u += 16, v += 16) StoreSplitUV(OddBytes32(uv), OddBytes32(uv + 16), u, v);
  SplitUVHighBytesRow_C(uv, u, v, n - i);
}

// 32 pixels a step; the rest through the plain row.
void I422ToYUY2Row_SSSE3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m128i y0 = LoadU(y + x), y1 = LoadU(y + x + 16);
    const __m128i uu = LoadU(u + x / 2), vv = LoadU(v + x / 2);
    // U and V are interleaved first, then the result with luma. Each half of the chroma holds
    // eight pairs and so serves 16 pixels: uvLo goes with y0 and uvHi with y1.
    const __m128i uvLo = _mm_unpacklo_epi8(uu, vv), uvHi = _mm_unpackhi_epi8(uu, vv);
    uint8_t* d = dst + x * 2;
    StoreU(d, _mm_unpacklo_epi8(y0, uvLo));
    StoreU(d + 16, _mm_unpackhi_epi8(y0, uvLo));
    StoreU(d + 32, _mm_unpacklo_epi8(y1, uvHi));
    StoreU(d + 48, _mm_unpackhi_epi8(y1, uvHi));
  }
  if (x < width) {
    // Back up one pixel pair so that an odd tail still finds its chroma.
    const int back = (width - x) % 2 && x > 0 ? 2 : 0;
    // With width 33 the vector loop stops at x = 32. Backing up to 30 gives the plain row three
    // pixels: it rewrites 30 and 31 with the same bytes, then takes u[15] for pixel 32. Called
    // with that pixel alone it would read u[16], past the 16 samples. If no vector step ran, the
    // tail is the whole row and needs no backing up.
    I422ToYUY2Row_C(y + x - back, u + (x - back) / 2, v + (x - back) / 2, dst + (x - back) * 2, width - x + back);
  }
}

void ShiftLeft6Row_SSSE3(const uint16_t* src, uint16_t* dst, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // The lane shift drops bits that pass bit 15, just like the cast in the plain row.
    StoreU(dst + i, _mm_slli_epi16(LoadU(src + i), 6));
    StoreU(dst + i + 8, _mm_slli_epi16(LoadU(src + i + 8), 6));
  }
  ShiftLeft6Row_C(src + i, dst + i, n - i);
}

// The shift is logical, so samples with bit 15 set are not sign-extended: 0xFFC0 becomes 1023.
void ShiftRight6Row_SSSE3(const uint16_t* src, uint16_t* dst, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    StoreU(dst + i, _mm_srli_epi16(LoadU(src + i), 6));
    StoreU(dst + i + 8, _mm_srli_epi16(LoadU(src + i + 8), 6));
  }
  ShiftRight6Row_C(src + i, dst + i, n - i);
}

void MergeUVShift6Row_SSSE3(const uint16_t* u, const uint16_t* v, uint16_t* uv, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i uu = _mm_slli_epi16(LoadU(u + i), 6), vv = _mm_slli_epi16(LoadU(v + i), 6);
    // The low and high unpacks together turn eight U and eight V samples into 16 samples in U, V
    // order.
    StoreU(uv + 2 * i, _mm_unpacklo_epi16(uu, vv));
    StoreU(uv + 2 * i + 8, _mm_unpackhi_epi16(uu, vv));
  }
  MergeUVShift6Row_C(u + i, v + i, uv + 2 * i, n - i);
}

// Four U, V pairs (32-bit lanes, shifted to 10 bits) to U and V halves.
inline void SplitPairs(__m128i a, __m128i b, uint16_t* u, uint16_t* v) {
  // The pack is a signed one, so inputs must be at most 32767. Callers shift right by 6 first,
  // which limits samples to 1023; an unshifted 40000 would come out as 32767.
  const __m128i lo16 = _mm_set1_epi32(0xFFFF);
  StoreU(u, _mm_packs_epi32(_mm_and_si128(a, lo16), _mm_and_si128(b, lo16)));
  StoreU(v, _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16)));
}

void SplitUVShift6Row_SSSE3(const uint16_t* uv, uint16_t* u, uint16_t* v, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    SplitPairs(_mm_srli_epi16(LoadU(uv + 2 * i), 6), _mm_srli_epi16(LoadU(uv + 2 * i + 8), 6), u + i, v + i);
  }
  SplitUVShift6Row_C(uv + 2 * i, u + i, v + i, n - i);
}

// 32-bit lanes 0 and 2 of a, then of b.
inline __m128i EvenPairs(__m128i a, __m128i b) {
  // A 32-bit lane is two 16-bit samples, so from samples 0 to 15 this keeps 0, 1, 4, 5, 8, 9, 12,
  // 13. That is the selection of HalfShiftRight6Row_C.
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
}

void HalfShiftRight6Row_SSSE3(const uint16_t* src, uint16_t* dst, int out_n) {
  int i = 0;
  // src moves twice as fast as the output. Eight outputs use up 16 samples, a whole number of
  // keep-two, skip-two groups, so the tail can restart the pattern at index 0.
  for (; i + 8 <= out_n; i += 8, src += 16) {
    StoreU(dst + i, _mm_srli_epi16(EvenPairs(LoadU(src), LoadU(src + 8)), 6));
  }
  HalfShiftRight6Row_C(src, dst + i, out_n - i);
}

void HalfSplitUVShift6Row_SSSE3(const uint16_t* uv, uint16_t* u, uint16_t* v, int out_n) {
  int j = 0;
  // Half of the pairs are dropped, so 16 pairs (32 samples) are read to produce eight U and eight
  // V.
  for (; j + 8 <= out_n; j += 8, uv += 32) {
    const __m128i a = _mm_srli_epi16(EvenPairs(LoadU(uv), LoadU(uv + 8)), 6);
    const __m128i b = _mm_srli_epi16(EvenPairs(LoadU(uv + 16), LoadU(uv + 24)), 6);
    SplitPairs(a, b, u + j, v + j);
  }
  HalfSplitUVShift6Row_C(uv, u + j, v + j, out_n - j);
}

void NV12ToYUY2Row_SSSE3(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16, y += 16, uv += 16, dst += 32) {
    const __m128i yy = LoadU(y), cc = LoadU(uv);
    StoreU(dst, _mm_unpacklo_epi8(yy, cc));
    StoreU(dst + 16, _mm_unpackhi_epi8(yy, cc));
  }
  NV12ToYUY2Row_C(y, uv, dst, width - x);
}

template <bool kSwap>
void RGB24To32(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  // An index of -1 makes the shuffle write zero, which leaves every fourth byte clear for the
  // alpha to be ORed in.
  const __m128i shuf = kSwap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                             : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The top byte of a little-endian 32-bit lane is the fourth in memory, where the plain rows put
  // alpha.
  const __m128i a = _mm_set1_epi32(int32_t(uint32_t(alpha) << 24));
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 48, dst += 64) {
    // 16 pixels are exactly these 48 bytes, so nothing past them is read. Four pixels take 12
    // bytes, and the groups start at bytes 0, 12, 24 and 36. The two alignr steps join the groups
    // that cross registers (bytes 12 to 27 and 24 to 39), and the shift by 4 brings byte 36 of the
    // source to the front.
    const __m128i v0 = LoadU(src), v1 = LoadU(src + 16), v2 = LoadU(src + 32);
    StoreU(dst, _mm_or_si128(_mm_shuffle_epi8(v0, shuf), a));
    StoreU(dst + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), shuf), a));
    StoreU(dst + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), shuf), a));
    StoreU(dst + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(v2, 4), shuf), a));
  }
  if (kSwap)
    RGB24ToRGBARow_C(src, dst, width - x, alpha);
  else
    RGB24ToRGB32Row_C(src, dst, width - x, alpha);
}

void RGB24ToRGB32Row_SSSE3(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  RGB24To32<false>(src, dst, width, alpha);
}
void RGB24ToRGBARow_SSSE3(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  RGB24To32<true>(src, dst, width, alpha);
}

void RGB32ToRGB24Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  // Closes the gaps left by the fourth bytes: 12 colour bytes move to the front, and the zeroed
  // last four let the neighbours be joined by OR.
  const __m128i shuf = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 64, dst += 48) {
    const __m128i c0 = _mm_shuffle_epi8(LoadU(src), shuf), c1 = _mm_shuffle_epi8(LoadU(src + 16), shuf);
    const __m128i c2 = _mm_shuffle_epi8(LoadU(src + 32), shuf), c3 = _mm_shuffle_epi8(LoadU(src + 48), shuf);
    // Four 12-byte pieces fill three 16-byte stores: 12 + 4, then 8 + 8, then 4 + 12 bytes.
    // Exactly 48 bytes are written, so nothing after the last pixel is touched.
    StoreU(dst, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    StoreU(dst + 16, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    StoreU(dst + 32, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
  }
  RGB32ToRGB24Row_C(src, dst, width - x);
}

void HighBytesRow_SSSE3(const uint16_t* src, uint8_t* dst, int n) {
  int i = 0;
  // The shift has to come before the pack, which would otherwise clamp the full 16-bit values
  // instead of taking their high bytes.
  for (; i + 16 <= n; i += 16)
    StoreU(dst + i, _mm_packus_epi16(_mm_srli_epi16(LoadU(src + i), 8), _mm_srli_epi16(LoadU(src + i + 8), 8)));
  HighBytesRow_C(src + i, dst + i, n - i);
}

void KeepEven16Row_SSSE3(const uint8_t* src, uint8_t* dst, int out_units) {
  // Gathers the first two bytes of every four into the low half; the unpack below then joins two
  // such halves into one store.
  const __m128i shuf = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  int i = 0;
  for (; i + 8 <= out_units; i += 8, src += 32, dst += 16)
    StoreU(dst, _mm_unpacklo_epi64(_mm_shuffle_epi8(LoadU(src), shuf), _mm_shuffle_epi8(LoadU(src + 16), shuf)));
  KeepEven16Row_C(src, dst, out_units - i);
}

void KeepEven32Row_SSSE3(const uint8_t* src, uint8_t* dst, int out_units) {
  int i = 0;
  // Units of four bytes are whole 32-bit lanes, so the lane selection of EvenPairs does the job
  // without a byte shuffle.
  for (; i + 4 <= out_units; i += 4, src += 32, dst += 16) StoreU(dst, EvenPairs(LoadU(src), LoadU(src + 16)));
  KeepEven32Row_C(src, dst, out_units - i);
}

void KeepEven64Row_SSSE3(const uint8_t* src, uint8_t* dst, int out_units) {
  int i = 0;
  // The even 8-byte units are the low halves of the two loads, and joining them gives one full
  // store.
  for (; i + 2 <= out_units; i += 2, src += 32, dst += 16) StoreU(dst, _mm_unpacklo_epi64(LoadU(src), LoadU(src + 16)));
  KeepEven64Row_C(src, dst, out_units - i);
}

}  // namespace

const RowSet* Ssse3Rows() {
  // Listed by position in the same order as the table in PlainRows, so the two must be changed
  // together. P016ToYUY2Row_SSSE3 and SwapRB32Row_SSSE3 are not part of the set and have to be
  // called by name.
  static const RowSet rows = {
      YUY2ToRGB24Row_SSSE3,     YUY2ToRGB24HalfRow_SSSE3,   I422ToRGB24Row_SSSE3, NV12ToRGB24Row_SSSE3,
      P016ToRGB24Row_SSSE3,     Y410ToRGB24Row_SSSE3,       YUY2ToNV12422Row_SSSE3,
      YUY2ToYRow_SSSE3,         YUY2ToUVRow_SSSE3,          ShiftLeft6Row_SSSE3,  ShiftRight6Row_SSSE3,
      MergeUVShift6Row_SSSE3,   SplitUVShift6Row_SSSE3,     HalfShiftRight6Row_SSSE3,
      HalfSplitUVShift6Row_SSSE3, NV12ToYUY2Row_SSSE3,      RGB24ToRGB32Row_SSSE3, RGB24ToRGBARow_SSSE3,
      RGB32ToRGB24Row_SSSE3,    velkv210::V210ToYuy2Row,    velkv210::V210ToPlanar16Row, HighBytesRow_SSSE3,
      KeepEven16Row_SSSE3,      KeepEven32Row_SSSE3,        KeepEven64Row_SSSE3,  YUY2ToUV420Row_SSSE3,
      I422ToYUY2Row_SSSE3,      SplitUVRow_SSSE3,           SplitUVHighBytesRow_SSSE3,
      YUY2ToUVInterleaved420Row_SSSE3,
  };
  return &rows;
}

void P016ToYUY2Row_SSSE3(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width) {
  // The chroma byte already sits in the upper half of its word, so masking is enough, and only
  // luma is shifted down. Luma 0x1234 and chroma 0xABCD give 0xAB12, stored as bytes 0x12, 0xAB.
  const __m128i hi = _mm_set1_epi16(int16_t(0xFF00));
  int x = 0;
  for (; x + 16 <= width; x += 16, y += 16, uv += 16, dst += 32) {
    StoreU(dst, _mm_or_si128(_mm_srli_epi16(LoadU(y), 8), _mm_and_si128(LoadU(uv), hi)));
    StoreU(dst + 16, _mm_or_si128(_mm_srli_epi16(LoadU(y + 8), 8), _mm_and_si128(LoadU(uv + 8), hi)));
  }
  // One more step of eight pixels where it fits, so the plain row is left with at most seven.
  for (; x + 8 <= width; x += 8, y += 8, uv += 8, dst += 16)
    StoreU(dst, _mm_or_si128(_mm_srli_epi16(LoadU(y), 8), _mm_and_si128(LoadU(uv), hi)));
  P016ToYUY2Row_C(y, uv, dst, width - x);
}

void SwapRB32Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  // Swaps bytes 0 and 2 of each pixel; bytes 1 and 3 stay in place, so alpha is kept.
  const __m128i shuf = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int x = 0;
  // Each 16-byte block is loaded before it is stored at the matching offset, so converting a row
  // in place works here as it does in the plain row.
  for (; x + 4 <= width; x += 4, src += 16, dst += 16) StoreU(dst, _mm_shuffle_epi8(LoadU(src), shuf));
  SwapRB32Row_C(src, dst, width - x);
}

}  // namespace velkyuv
