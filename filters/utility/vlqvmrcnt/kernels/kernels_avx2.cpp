// AVX2 rows for the kernels where 16 pixels a step pay: the BT.601 rows,
// and the shared rows' interleaved chroma means. Same arithmetic as the
// SSSE3 rows in each 128-bit lane; the plain row takes what is left.
#include <immintrin.h>

#include <cstring>

#include "velk_yuv_rows.h"
#include "vmr_kernels.h"

namespace vlqvmrcnt {

namespace {

inline __m256i LoadU(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void StoreU(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Pixels the vector steps may cover. An odd row keeps its last three for the plain row, because
// the lone pixel borrows the V of the pair before it and must find that pair in the same call.
// Width 19 gives 16: one step, then a pair and the lone pixel. Width 17 gives 14, so the plain row
// does it all; a tail of one pixel would wrongly get V 128.
inline int VectorEnd(int width) { return (width & 1) ? width - 3 : width; }

// 16 YUY2 pixels to B, G, R, 0: pixels 0-7 in *lo, 8-15 in *hi.
inline void Yuy2x16ToBgr0(__m256i s, __m256i* lo, __m256i* hi) {
  const __m256i lo8w = _mm256_set1_epi16(0xFF), lo8d = _mm256_set1_epi32(0xFF), lo16 = _mm256_set1_epi32(0xFFFF);
  // The saturating subtraction stops at 0, like the max() in Yuy2PixelToBgr. The largest d is 239,
  // and 239 * 64 = 15296 still fits the 16-bit lane.
  const __m256i d = _mm256_subs_epu16(_mm256_and_si256(s, lo8w), _mm256_set1_epi16(16));
  const __m256i l = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(d, 6), _mm256_set1_epi16(2384)), _mm256_set1_epi16(1)),
      1);
  // Each 32-bit lane holds one pair as Y, U, Y, V, so U is byte 1 and V is byte 3.
  const __m256i du = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(s, 8), lo8d), _mm256_set1_epi32(128));
  const __m256i dv = _mm256_sub_epi32(_mm256_srli_epi32(s, 24), _mm256_set1_epi32(128));
  const __m256i one = _mm256_set1_epi32(1 << 16), round = _mm256_set1_epi32(4096);
  // A 1 in the high word lets madd add the rounding term in the same step: v * 13074 + 1 * 4096.
  const __m256i v1 = _mm256_or_si256(_mm256_and_si256(dv, lo16), one);
  const __m256i u1 = _mm256_or_si256(_mm256_and_si256(du, lo16), one);
  const __m256i uv = _mm256_or_si256(_mm256_and_si256(du, lo16), _mm256_slli_epi32(dv, 16));
  const __m256i cr = _mm256_srai_epi32(_mm256_madd_epi16(v1, _mm256_set1_epi32(13074 | (4096 << 16))), 13);
  const __m256i cb = _mm256_srai_epi32(_mm256_madd_epi16(u1, _mm256_set1_epi32(16531 | (4096 << 16))), 13);
  // Here both words carry chroma, U low and V high, so the rounding has to be added separately.
  const __m256i cg = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(uv, _mm256_set1_epi32(int32_t(uint16_t(-3203)) | (-6660 * 65536))), round),
      13);
  // Narrows the four chroma terms of a lane to words and doubles each one, since both pixels of a
  // pair share it.
  auto perPixel = [](__m256i c) {
    const __m256i p = _mm256_packs_epi32(c, c);
    return _mm256_unpacklo_epi16(p, p);
  };
  const __m256i r = _mm256_add_epi16(l, perPixel(cr));
  const __m256i g = _mm256_add_epi16(l, perPixel(cg));
  const __m256i b = _mm256_add_epi16(l, perPixel(cb));
  // packus clamps to 0..255, which matches Clamp255 in the plain row.
  const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), _mm256_packus_epi16(g, g));
  const __m256i r0 = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, r), _mm256_setzero_si256());
  // Unpacking stays inside 128-bit lanes, which leaves the pixels out of order; the permutes join
  // the two low lanes, then the two high ones.
  const __m256i a = _mm256_unpacklo_epi16(bg, r0);  // pixels 0-3 | 8-11
  const __m256i c = _mm256_unpackhi_epi16(bg, r0);  // pixels 4-7 | 12-15
  *lo = _mm256_permute2x128_si256(a, c, 0x20);
  *hi = _mm256_permute2x128_si256(a, c, 0x31);
}

void Yuy2ToRgb32Row_AVX2(const uint8_t* src, uint8_t* dst, int width) {
  const int end = VectorEnd(width);
  int x = 0;
  for (; x + 16 <= end; x += 16) {
    __m256i lo, hi;
    Yuy2x16ToBgr0(LoadU(src + 2 * x), &lo, &hi);
    StoreU(dst + 4 * x, lo);
    StoreU(dst + 4 * x + 32, hi);
  }
  Yuy2ToRgb32Row_C(src + 2 * x, dst + 4 * x, width - x);
}

void Yuy2ToRgb24Row_AVX2(const uint8_t* src, uint8_t* dst, int width) {
  // Gathers the 12 colour bytes at the front of each lane; an index with its top bit set writes 0.
  const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                                        5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const int end = VectorEnd(width);
  int x = 0;
  for (; x + 16 <= end; x += 16) {
    __m256i lo, hi;
    Yuy2x16ToBgr0(LoadU(src + 2 * x), &lo, &hi);
    const __m256i p = _mm256_shuffle_epi8(lo, drop), q = _mm256_shuffle_epi8(hi, drop);
    // Goes through a buffer so that exactly 48 bytes reach dst. Storing whole lanes would write 4
    // bytes past the last pixel.
    alignas(32) uint8_t out[64];
    StoreU(out, p);
    StoreU(out + 32, q);
    uint8_t* d = dst + 3 * x;
    std::memcpy(d, out, 12);
    std::memcpy(d + 12, out + 16, 12);
    std::memcpy(d + 24, out + 32, 12);
    std::memcpy(d + 36, out + 48, 12);
  }
  Yuy2ToRgb24Row_C(src + 2 * x, dst + 3 * x, width - x);
}

}  // namespace

// Call only after the processor is known to have AVX2. Entries not named here keep the rows
// already in the set.
void UseAvx2KernelRows(KernelRows* rows) {
  rows->Yuy2ToRgb24 = Yuy2ToRgb24Row_AVX2;
  rows->Yuy2ToRgb32 = Yuy2ToRgb32Row_AVX2;
  rows->Yuy2ToUVInterleaved = velkyuv::Avx2Rows()->YUY2ToUVInterleaved420;
}

}  // namespace vlqvmrcnt
