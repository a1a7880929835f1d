// The median's vector step in SSE2, the x86-64 baseline: a row's sorted
// columns go to the scratch rows first (SSE2 has no byte shift across two
// vectors), then each lane reads its three columns from there.
#include <emmintrin.h>

#include "median_rows.h"

namespace VelkImageProcessSDK {

namespace {

// `Ops` gives the vector type V, kLanes, Load, Store, Min, Max, and on
// lane masks (vectors, or mask registers) Eq, Or, AndNot(a, b) = ~a & b,
// And, Colour (the B, G, R lanes), Select(mask, a, b) = mask ? a : b and
// StoreMask (0xFF or 0 per lane).
template <class Ops>
int Median3Lanes(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out, uint8_t* met,
                 const MedianColumns& cols) {
  using V = typename Ops::V;
  constexpr int kL = Ops::kLanes;
  uint8_t* const lo = cols.lo;
  uint8_t* const mid = cols.mid;
  uint8_t* const hi = cols.hi;
  if (end - begin < kL) return begin;
  // Sorted columns for lanes [begin - 4, end + 4).
  const int c1 = end + 4;
  for (int c = begin - 4;; c += kL) {
    if (c + kL > c1) c = c1 - kL;
    const V a = Ops::Load(u + c), b = Ops::Load(m + c), e = Ops::Load(d + c);
    const V t0 = Ops::Min(a, b), t1 = Ops::Max(a, b);
    const V t2 = Ops::Max(t0, e);
    Ops::Store(lo + c, Ops::Min(t0, e));
    Ops::Store(mid + c, Ops::Min(t1, t2));
    Ops::Store(hi + c, Ops::Max(t1, t2));
    if (c + kL == c1) break;
  }
  const auto colour = Ops::Colour();
  // Lanes restart on a pixel's first byte: end - begin is a multiple of 4.
  for (int j = begin;; j += kL) {
    if (j + kL > end) j = end - kL;
    const V l0 = Ops::Load(lo + j - 4), l1 = Ops::Load(lo + j), l2 = Ops::Load(lo + j + 4);
    const V m0 = Ops::Load(mid + j - 4), m1 = Ops::Load(mid + j), m2 = Ops::Load(mid + j + 4);
    const V h0 = Ops::Load(hi + j - 4), h1 = Ops::Load(hi + j), h2 = Ops::Load(hi + j + 4);
    const V mn = Ops::Min(Ops::Min(l0, l1), l2), mx = Ops::Max(Ops::Max(h0, h1), h2);
    const V lows = Ops::Max(Ops::Max(l0, l1), l2), highs = Ops::Min(Ops::Min(h0, h1), h2);
    const V mids = Ops::Max(Ops::Min(m0, m1), Ops::Min(Ops::Max(m0, m1), m2));
    const V md = Ops::Max(Ops::Min(lows, mids), Ops::Min(Ops::Max(lows, mids), highs));
    // Every value lies in [mn, mx], so "strictly inside" is "equal to
    // neither end".
    const V own = Ops::Load(m + j);
    const auto meets = Ops::AndNot(Ops::Or(Ops::Eq(md, mn), Ops::Eq(md, mx)), colour);
    const auto take = Ops::And(meets, Ops::Or(Ops::Eq(own, mn), Ops::Eq(own, mx)));
    Ops::Store(out + j, Ops::Select(take, md, own));
    if (met) Ops::StoreMask(met + j, meets);
    if (j + kL == end) break;
  }
  return end;
}

struct Sse2Ops {
  using V = __m128i;
  static constexpr int kLanes = 16;
  static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V Min(V a, V b) { return _mm_min_epu8(a, b); }
  static V Max(V a, V b) { return _mm_max_epu8(a, b); }
  static V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V Colour() { return _mm_set1_epi32(0x00FFFFFF); }
  static void StoreMask(uint8_t* p, V v) { Store(p, v); }
  static V Select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
};

}  // namespace

int Median3LanesSse2(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                     uint8_t* met, const MedianColumns& cols) {
  return Median3Lanes<Sse2Ops>(u, m, d, begin, end, out, met, cols);
}

}  // namespace VelkImageProcessSDK
