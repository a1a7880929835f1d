// Pieces shared by the x86 row files. Each file is built for its own
// instruction set, so everything here has internal linkage: no file may
// pick up another file's build of it.
#pragma once

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstdint>

namespace velkyuv {
namespace {

struct Mask16 {
  int8_t m[16];
};

// Byte shuffle that builds bytes [start, start + 16) of a B, G, R stream
// from two vectors: rg = R0..R7 G0..G7, b = B0..B7. `from_b` picks which
// source this mask serves (the other one's places are zeroed).
constexpr Mask16 RgbMask(int start, bool from_b) {
  Mask16 r{};
  for (int i = 0; i < 16; ++i) {
    const int p = start + i, pix = p / 3, ch = p % 3;
    int8_t idx = -128;
    if (p < 24) {
      if (from_b && ch == 0) idx = int8_t(pix);
      if (!from_b && ch == 1) idx = int8_t(8 + pix);
      if (!from_b && ch == 2) idx = int8_t(pix);
    }
    r.m[i] = idx;
  }
  return r;
}

constexpr Mask16 kRgb0FromRG = RgbMask(0, false);
constexpr Mask16 kRgb0FromB = RgbMask(0, true);
constexpr Mask16 kRgb1FromRG = RgbMask(16, false);
constexpr Mask16 kRgb1FromB = RgbMask(16, true);

inline __m128i Load(const Mask16& m) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.m)); }

// Bytes B, G, R of 8 pixels from rg = R0..R7 G0..G7 and bb = B0..B7.
inline void StoreRgb24x8(__m128i rg, __m128i bb, uint8_t* dst) {
  const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(rg, Load(kRgb0FromRG)), _mm_shuffle_epi8(bb, Load(kRgb0FromB)));
  const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(rg, Load(kRgb1FromRG)), _mm_shuffle_epi8(bb, Load(kRgb1FromB)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), out1);
}

}  // namespace
}  // namespace velkyuv
