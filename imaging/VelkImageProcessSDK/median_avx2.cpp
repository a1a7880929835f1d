// The median's vector step in AVX2; built with -mavx2 and called only
// where the processor has it.
#include <immintrin.h>

#include "median_rows.h"

namespace VelkImageProcessSDK {

namespace {

struct Avx2Ops {
  using V = __m256i;
  static constexpr int kLanes = 32;
  static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V Min(V a, V b) { return _mm256_min_epu8(a, b); }
  static V Max(V a, V b) { return _mm256_max_epu8(a, b); }
  static V Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static V Colour() { return _mm256_set1_epi32(0x00FFFFFF); }
  static void StoreMask(uint8_t* p, V v) { Store(p, v); }
  static V Select(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
};

}  // namespace

int Median3LanesAvx2(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                     uint8_t* met, const MedianColumns& cols) {
  return Median3Lanes<Avx2Ops>(u, m, d, begin, end, out, met, cols);
}

}  // namespace VelkImageProcessSDK
