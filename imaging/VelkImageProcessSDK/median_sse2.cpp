// The median's vector step in SSE2, the x86-64 baseline.
#include <emmintrin.h>

#include "median_rows.h"

namespace VelkImageProcessSDK {

namespace {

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
