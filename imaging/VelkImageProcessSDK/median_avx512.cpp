// The median's vector step in AVX-512 (BW); built with -mavx512bw and
// called only where the processor has it. The columns stay in registers:
// the neighbours' columns are the current vector's shifted by a pixel
// (valignd) against the vectors before and after, so every load is of
// whole source lanes and no column row is stored.
#include <immintrin.h>

#include "median_rows.h"

namespace VelkImageProcessSDK {

namespace {

struct Columns {
  __m512i lo, mid, hi, own;
};

// Dwords [n, 16) of `lo` then [0, n) of `hi` (valignd; the zero mask form
// keeps GCC's header from reading an undefined vector).
template <int N>
__m512i Join(__m512i hi, __m512i lo) {
  return _mm512_maskz_alignr_epi32(0xFFFF, hi, lo, N);
}

}  // namespace

int Median3LanesAvx512(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                       uint8_t* met, const MedianColumns&) {
  constexpr int kL = 64;
  if (end - begin < kL) return begin;
  // Lanes [begin - 4, end + 4) may be read; others load as 0 (masked, so
  // they are never touched).
  const int c0 = begin - 4, c1 = end + 4;
  auto columns = [&](int at) {
    __mmask64 k = ~0ull;
    if (at < c0) k &= ~0ull << (c0 - at);
    if (at + kL > c1) k &= ~0ull >> (at + kL - c1);
    const __m512i a = _mm512_maskz_loadu_epi8(k, u + at), b = _mm512_maskz_loadu_epi8(k, m + at);
    const __m512i e = _mm512_maskz_loadu_epi8(k, d + at);
    const __m512i t0 = _mm512_min_epu8(a, b), t1 = _mm512_max_epu8(a, b), t2 = _mm512_max_epu8(t0, e);
    return Columns{_mm512_min_epu8(t0, e), _mm512_min_epu8(t1, t2), _mm512_max_epu8(t1, t2), b};
  };
  const __mmask64 colour = 0x7777777777777777ull;
  EachVector<kL>(begin, end, columns, [&](int j, Columns prev, Columns cur, Columns next) {
    // The columns a pixel to the left and to the right.
    const __m512i l0 = Join<15>(cur.lo, prev.lo), l2 = Join<1>(next.lo, cur.lo);
    const __m512i m0 = Join<15>(cur.mid, prev.mid), m2 = Join<1>(next.mid, cur.mid);
    const __m512i h0 = Join<15>(cur.hi, prev.hi), h2 = Join<1>(next.hi, cur.hi);
    const __m512i l1 = cur.lo, m1 = cur.mid, h1 = cur.hi;
    const __m512i mn = _mm512_min_epu8(_mm512_min_epu8(l0, l1), l2);
    const __m512i mx = _mm512_max_epu8(_mm512_max_epu8(h0, h1), h2);
    const __m512i lows = _mm512_max_epu8(_mm512_max_epu8(l0, l1), l2);
    const __m512i highs = _mm512_min_epu8(_mm512_min_epu8(h0, h1), h2);
    const __m512i mids = _mm512_max_epu8(_mm512_min_epu8(m0, m1), _mm512_min_epu8(_mm512_max_epu8(m0, m1), m2));
    const __m512i md =
        _mm512_max_epu8(_mm512_min_epu8(lows, mids), _mm512_min_epu8(_mm512_max_epu8(lows, mids), highs));
    const __mmask64 meets = ~(_mm512_cmpeq_epi8_mask(md, mn) | _mm512_cmpeq_epi8_mask(md, mx)) & colour;
    const __mmask64 take = meets & (_mm512_cmpeq_epi8_mask(cur.own, mn) | _mm512_cmpeq_epi8_mask(cur.own, mx));
    _mm512_storeu_si512(out + j, _mm512_mask_blend_epi8(take, cur.own, md));
    if (met) _mm512_storeu_si512(met + j, _mm512_movm_epi8(meets));
  });
  return end;
}

}  // namespace VelkImageProcessSDK
