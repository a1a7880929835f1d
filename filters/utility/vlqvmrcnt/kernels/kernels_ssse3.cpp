// SSSE3 rows. Each takes any width: whole vector steps first, then the
// plain row for the rest, so the bytes equal the plain row's. A row of odd
// width leaves at least one whole pair to the plain row, whose lone last
// pixel takes that pair's V.
#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "velk_yuv_rows.h"
#include "vmr_kernels.h"

namespace vlqvmrcnt {

namespace {

// Unaligned access, since rows start at arbitrary addresses and pitches.
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Pixels the vector steps may take from a row of `width` pixels.
inline int VectorEnd(int width) { return (width & 1) ? width - 3 : width; }

// Uses the full width and not VectorEnd, because swapping the bytes of a pixel never looks at its
// neighbours.
void Yuy2ToUyvyRow_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i s = LoadU(src + 2 * x);
    StoreU(dst + 2 * x, _mm_or_si128(_mm_slli_epi16(s, 8), _mm_srli_epi16(s, 8)));
  }
  Yuy2ToUyvyRow_C(src + 2 * x, dst + 2 * x, width - x);
}

void Yuy2ToY216Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i s = LoadU(src + 2 * x);
    // Interleaving with zero as the low byte is the plain row's shift left by 8, for 8 source
    // bytes per store.
    StoreU(dst + 4 * x, _mm_unpacklo_epi8(zero, s));
    StoreU(dst + 4 * x + 16, _mm_unpackhi_epi8(zero, s));
  }
  Yuy2ToY216Row_C(src + 2 * x, dst + 4 * x, width - x);
}

void Yuy2ToY410Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  const __m128i lo8 = _mm_set1_epi32(0xFF);
  const int end = VectorEnd(width);
  int x = 0;
  for (; x + 8 <= end; x += 8) {
    // Each 32-bit lane holds one pair, from the lowest byte up: Y0, U, Y1, V.
    const __m128i s = LoadU(src + 2 * x);
    const __m128i uv = _mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(s, 24), 22),
                                    _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(s, 8), lo8), 2));
    // a holds the first pixel of each pair and b the second, both with the shared chroma. The
    // unpacks below interleave them back into pixel order.
    const __m128i a = _mm_or_si128(uv, _mm_slli_epi32(_mm_and_si128(s, lo8), 12));
    const __m128i b = _mm_or_si128(uv, _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(s, 16), lo8), 12));
    StoreU(dst + 4 * x, _mm_unpacklo_epi32(a, b));
    StoreU(dst + 4 * x + 16, _mm_unpackhi_epi32(a, b));
  }
  Yuy2ToY410Row_C(src + 2 * x, dst + 4 * x, width - x);
}

// 8 YUY2 pixels to B, G, R, 0 in two vectors, with the plain row's
// arithmetic: luma through a high multiply, chroma per pair in 32 bits.
inline void Yuy2x8ToBgr0(__m128i s, __m128i* lo, __m128i* hi) {
  const __m128i lo8w = _mm_set1_epi16(0xFF), lo8d = _mm_set1_epi32(0xFF), lo16 = _mm_set1_epi32(0xFFFF);
  // The saturating subtraction stops at zero, like max(y - 16, 0) in the plain code.
  const __m128i d = _mm_subs_epu16(_mm_and_si128(s, lo8w), _mm_set1_epi16(16));
  // d * 64 is at most 239 * 64 = 15296, so it fits a word, and the high multiply yields exactly
  // the plain code's product >> 16.
  const __m128i l = _mm_srli_epi16(
      _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(d, 6), _mm_set1_epi16(2384)), _mm_set1_epi16(1)), 1);
  const __m128i du = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(s, 8), lo8d), _mm_set1_epi32(128));
  const __m128i dv = _mm_sub_epi32(_mm_srli_epi32(s, 24), _mm_set1_epi32(128));
  // With 1 in the high word and 4096 as its factor, the multiply-add for cr and cb also adds the
  // rounding term.
  const __m128i one = _mm_set1_epi32(1 << 16), round = _mm_set1_epi32(4096);
  // Lanes (low word, high word): (dv, 1), (du, 1), (du, dv).
  const __m128i v1 = _mm_or_si128(_mm_and_si128(dv, lo16), one);
  const __m128i u1 = _mm_or_si128(_mm_and_si128(du, lo16), one);
  const __m128i uv = _mm_or_si128(_mm_and_si128(du, lo16), _mm_slli_epi32(dv, 16));
  const __m128i cr = _mm_srai_epi32(_mm_madd_epi16(v1, _mm_set1_epi32(13074 | (4096 << 16))), 13);
  const __m128i cb = _mm_srai_epi32(_mm_madd_epi16(u1, _mm_set1_epi32(16531 | (4096 << 16))), 13);
  // Both words carry chroma here, so the rounding is added separately. The uint16_t cast keeps the
  // sign bits of -3203 out of the high word.
  const __m128i cg = _mm_srai_epi32(
      _mm_add_epi32(_mm_madd_epi16(uv, _mm_set1_epi32(int32_t(uint16_t(-3203)) | (-6660 * 65536))), round), 13);
  // Narrows the four chroma terms to words and doubles each, c0 c0 c1 c1 and so on, so that both
  // pixels of a pair get the same term.
  auto perPixel = [](__m128i c) {
    const __m128i p = _mm_packs_epi32(c, c);
    return _mm_unpacklo_epi16(p, p);
  };
  // Luma is at most 278 and a chroma term at most 256 in size, so the word sums cannot overflow.
  // The unsigned packs below then clamp to 0 to 255, as Clamp255 does.
  const __m128i r = _mm_add_epi16(l, perPixel(cr));
  const __m128i g = _mm_add_epi16(l, perPixel(cg));
  const __m128i b = _mm_add_epi16(l, perPixel(cb));
  const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
  // Interleaving red with zero supplies the fourth byte of each pixel.
  const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_setzero_si128());
  *lo = _mm_unpacklo_epi16(bg, r0);
  *hi = _mm_unpackhi_epi16(bg, r0);
}

void Yuy2ToRgb32Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  const int end = VectorEnd(width);
  int x = 0;
  for (; x + 8 <= end; x += 8) {
    __m128i lo, hi;
    Yuy2x8ToBgr0(LoadU(src + 2 * x), &lo, &hi);
    StoreU(dst + 4 * x, lo);
    StoreU(dst + 4 * x + 16, hi);
  }
  Yuy2ToRgb32Row_C(src + 2 * x, dst + 4 * x, width - x);
}

void Yuy2ToRgb24Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  // Skips every fourth byte, so 4 pixels fill the low 12 bytes; an index with its high bit set
  // gives zero.
  const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const int end = VectorEnd(width);
  int x = 0;
  for (; x + 8 <= end; x += 8) {
    __m128i lo, hi;
    Yuy2x8ToBgr0(LoadU(src + 2 * x), &lo, &hi);
    // The second store covers bytes 12 to 27, four more than the 24 of the result. Going through a
    // buffer keeps them from spilling past the end of the row in dst.
    alignas(16) uint8_t out[32];
    StoreU(out, _mm_shuffle_epi8(lo, drop));
    StoreU(out + 12, _mm_shuffle_epi8(hi, drop));
    std::memcpy(dst + 3 * x, out, 24);
  }
  Yuy2ToRgb24Row_C(src + 2 * x, dst + 3 * x, width - x);
}

// 4 pixels of B, G, R bytes (the first 12 bytes of p) to 16-bit pairs
// (B, G) and (R, 0).
inline void SplitBgr4(__m128i p, __m128i* bg, __m128i* r) {
  *bg = _mm_shuffle_epi8(p, _mm_setr_epi8(0, -128, 1, -128, 3, -128, 4, -128, 6, -128, 7, -128, 9, -128, 10, -128));
  *r = _mm_shuffle_epi8(p, _mm_setr_epi8(2, -128, -128, -128, 5, -128, -128, -128, 8, -128, -128, -128, 11, -128,
                                         -128, -128));
}

// Factors for the multiply-add, a in the low word and b in the high word. The casts stop a
// negative a from spreading its sign into b's word: -1172 becomes 0xFB6C.
inline __m128i Pair(int a, int b) { return _mm_set1_epi32(int32_t(uint16_t(int16_t(a))) | (b * 65536)); }

void Rgb24ToYuy2Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  const __m128i kyBG = Pair(1604, 8259), kyR = Pair(4207, 0);
  const __m128i kuBG = Pair(7196, -4768), kuR = Pair(-2428, 0);
  const __m128i kvBG = Pair(-1172, -6024), kvR = Pair(7196, 0);
  int x = 0;
  // 8 pixels read 24 bytes; the last step must not read past the row.
  for (; x + 8 <= width; x += 8) {
    const uint8_t* s = src + 3 * x;
    const __m128i lo = LoadU(s);
    // Loads only 8 bytes, so the step reads bytes 0 to 23 and no more.
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    __m128i bg0, r0, bg1, r1;
    SplitBgr4(lo, &bg0, &r0);
    // Shifts the 24 bytes down by 12, which brings pixels 4 to 7 to the front where SplitBgr4
    // expects them.
    SplitBgr4(_mm_alignr_epi8(hi, lo, 12), &bg1, &r1);
    // One weighted sum per pixel. The arithmetic shift rounds down, as the plain row's >> 14 does
    // for negative sums.
    auto dot = [](__m128i bg, __m128i r, __m128i kBG, __m128i kR) {
      return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(bg, kBG), _mm_madd_epi16(r, kR)), 14);
    };
    const __m128i y = _mm_add_epi16(_mm_packs_epi32(dot(bg0, r0, kyBG, kyR), dot(bg1, r1, kyBG, kyR)),
                                    _mm_set1_epi16(16));
    const __m128i half = _mm_set1_epi32(1), mid = _mm_set1_epi32(128);
    // The horizontal add sums neighbouring pixels, giving one value per pair in order; adding 1
    // and halving is the plain row's rounded mean.
    const __m128i u = _mm_add_epi32(
        _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(dot(bg0, r0, kuBG, kuR), dot(bg1, r1, kuBG, kuR)), half), 1), mid);
    const __m128i v = _mm_add_epi32(
        _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(dot(bg0, r0, kvBG, kvR), dot(bg1, r1, kvBG, kvR)), half), 1), mid);
    // y as 32-bit lanes is Y0 | Y1 << 16 per pair.
    StoreU(dst + 2 * x, _mm_or_si128(y, _mm_or_si128(_mm_slli_epi32(u, 8), _mm_slli_epi32(v, 24))));
  }
  // The tail may be a single pixel, since the plain row pairs it with itself. That is why this
  // loop runs on the full width.
  Rgb24ToYuy2Row_C(src + 3 * x, dst + 2 * x, width - x);
}

void Rgb24ToRgb32Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  // The bound is 6 although a step takes 4 pixels: 5 pixels are only 15 bytes, 6 are 18. Width 8
  // thus makes one step and leaves 4 pixels to the plain row.
  int x = 0;
  // 4 pixels a step read 16 bytes; stop while 16 bytes remain in the row.
  for (; x + 6 <= width; x += 4) StoreU(dst + 4 * x, _mm_shuffle_epi8(LoadU(src + 3 * x), spread));
  PlainKernelRows().Rgb24ToRgb32(src + 3 * x, dst + 4 * x, width - x);
}

}  // namespace

const KernelRows* Ssse3KernelRows() {
  static const KernelRows rows = {
      nullptr,
      nullptr,
      velkyuv::Ssse3Rows()->YUY2ToUVInterleaved420,
      Yuy2ToUyvyRow_SSSE3,
      Yuy2ToY216Row_SSSE3,
      Yuy2ToY410Row_SSSE3,
      Yuy2ToRgb24Row_SSSE3,
      Yuy2ToRgb32Row_SSSE3,
      Rgb24ToYuy2Row_SSSE3,
      Rgb24ToRgb32Row_SSSE3,
  };
  return &rows;
}

}  // namespace vlqvmrcnt
