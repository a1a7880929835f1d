// The median's vector step in AVX2; built with -mavx2 and called only
// where the processor has it. As in the AVX-512 step, the columns stay in
// registers: the neighbours' columns are the current vector's shifted by a
// pixel against the vectors before and after.
#include <immintrin.h>

#include "median_rows.h"

namespace VelkImageProcessSDK {

namespace {

struct Columns {
  __m256i lo, mid, hi, own;
};

// Lanes [j - 4, j + 28) and [j + 4, j + 36) from the vectors at j - 32, j
// and j + 32.
inline __m256i Left(__m256i prev, __m256i cur) {
  return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 12);
}
inline __m256i Right(__m256i cur, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, 0x21), cur, 4);
}

}  // namespace

int Median3LanesAvx2(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                     uint8_t* met, const MedianColumns&) {
  constexpr int kL = 32;
  if (end - begin < kL) return begin;
  // Lanes [begin - 4, end + 4) may be read; the others load as 0 (masked by
  // whole pixels, so they are never touched).
  const int c0 = begin - 4, c1 = end + 4;
  const __m256i steps = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  auto columns = [&](int at) {
    __m256i a, b, e;
    if (at >= c0 && at + kL <= c1) {
      a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + at));
      b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + at));
      e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at));
    } else {
      const __m256i lane = _mm256_add_epi32(steps, _mm256_set1_epi32(at));
      const __m256i k = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(c0), lane),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(c1), lane));
      a = _mm256_maskload_epi32(reinterpret_cast<const int*>(u + at), k);
      b = _mm256_maskload_epi32(reinterpret_cast<const int*>(m + at), k);
      e = _mm256_maskload_epi32(reinterpret_cast<const int*>(d + at), k);
    }
    const __m256i t0 = _mm256_min_epu8(a, b), t1 = _mm256_max_epu8(a, b), t2 = _mm256_max_epu8(t0, e);
    return Columns{_mm256_min_epu8(t0, e), _mm256_min_epu8(t1, t2), _mm256_max_epu8(t1, t2), b};
  };
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  EachVector<kL>(begin, end, columns, [&](int j, Columns prev, Columns cur, Columns next) {
    const __m256i l0 = Left(prev.lo, cur.lo), l1 = cur.lo, l2 = Right(cur.lo, next.lo);
    const __m256i m0 = Left(prev.mid, cur.mid), m1 = cur.mid, m2 = Right(cur.mid, next.mid);
    const __m256i h0 = Left(prev.hi, cur.hi), h1 = cur.hi, h2 = Right(cur.hi, next.hi);
    const __m256i mn = _mm256_min_epu8(_mm256_min_epu8(l0, l1), l2);
    const __m256i mx = _mm256_max_epu8(_mm256_max_epu8(h0, h1), h2);
    const __m256i lows = _mm256_max_epu8(_mm256_max_epu8(l0, l1), l2);
    const __m256i highs = _mm256_min_epu8(_mm256_min_epu8(h0, h1), h2);
    const __m256i mids = _mm256_max_epu8(_mm256_min_epu8(m0, m1), _mm256_min_epu8(_mm256_max_epu8(m0, m1), m2));
    const __m256i md =
        _mm256_max_epu8(_mm256_min_epu8(lows, mids), _mm256_min_epu8(_mm256_max_epu8(lows, mids), highs));
    const __m256i meets =
        _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi8(md, mn), _mm256_cmpeq_epi8(md, mx)), colour);
    const __m256i take =
        _mm256_and_si256(meets, _mm256_or_si256(_mm256_cmpeq_epi8(cur.own, mn), _mm256_cmpeq_epi8(cur.own, mx)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_blendv_epi8(cur.own, md, take));
    if (met) _mm256_storeu_si256(reinterpret_cast<__m256i*>(met + j), meets);
  });
  return end;
}

}  // namespace VelkImageProcessSDK
