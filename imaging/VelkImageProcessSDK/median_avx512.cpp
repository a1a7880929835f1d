// The median's vector step in AVX-512 (BW); built with -mavx512bw and called only
// where the processor has it.
#include <immintrin.h>

#include "median_rows.h"

namespace VelkImageProcessSDK {

namespace {

struct Avx512Ops {
  using V = __m512i;
  using M = __mmask64;
  static constexpr int kLanes = 64;
  static V Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  static V Min(V a, V b) { return _mm512_min_epu8(a, b); }
  static V Max(V a, V b) { return _mm512_max_epu8(a, b); }
  static M Eq(V a, V b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static M Or(M a, M b) { return a | b; }
  static M And(M a, M b) { return a & b; }
  static M AndNot(M a, M b) { return ~a & b; }
  static M Colour() { return 0x7777777777777777ull; }
  static void StoreMask(uint8_t* p, M m) { Store(p, _mm512_movm_epi8(m)); }
  static V Select(M mask, V a, V b) { return _mm512_mask_blend_epi8(mask, b, a); }
};

}  // namespace

int Median3LanesAvx512(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                       uint8_t* met, const MedianColumns& cols) {
  return Median3Lanes<Avx512Ops>(u, m, d, begin, end, out, met, cols);
}

}  // namespace VelkImageProcessSDK
