// The 3 x 3 step of the adaptive median over byte lanes, in vectors: each
// row's columns sorted top to bottom once, then per lane the median of the
// nine as med3(largest low, median of the middles, smallest high), and the
// window's ends as the smallest low and largest high. Included by one file
// per instruction set, so everything here has internal linkage.
#pragma once

#include <cstdint>

namespace VelkImageProcessSDK {

// Scratch of the vector step: three rows of `stride` bytes.
struct MedianColumns {
  uint8_t* lo;
  uint8_t* mid;
  uint8_t* hi;
};

// Lanes [begin, end) of the step when there is at least one vector of them
// (the last vector overlaps the one before it); returns the first lane not
// done: `end`, or `begin` for fewer lanes. `met` may be null.
int Median3LanesSse2(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                     uint8_t* met, const MedianColumns& cols);
int Median3LanesAvx2(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                     uint8_t* met, const MedianColumns& cols);
int Median3LanesAvx512(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                       uint8_t* met, const MedianColumns& cols);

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

}  // namespace
}  // namespace VelkImageProcessSDK
