#include "velk_v210_rows.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

namespace velkv210 {

namespace {

// Walks a row in groups of six pixels and writes Y0 U Y1 V for each whole
// pixel pair, every sample shifted right by Shift.
template <typename T, int Shift>
void Row_C(const uint8_t* src, T* dst, int32_t width) {
  auto f = [](uint32_t w, int i) { return T(((w >> (10 * i)) & 0x3FF) >> Shift); };
  const int32_t pairs = width / 2;
  for (int32_t p = 0; p < pairs; p += 3, src += 16) {
    const uint32_t w0 = LoadWord(src), w1 = LoadWord(src + 4);
    dst[0] = f(w0, 1), dst[1] = f(w0, 0), dst[2] = f(w1, 0), dst[3] = f(w0, 2);
    dst += 4;
    if (p + 1 >= pairs) break;
    const uint32_t w2 = LoadWord(src + 8);
    dst[0] = f(w1, 2), dst[1] = f(w1, 1), dst[2] = f(w2, 1), dst[3] = f(w2, 0);
    dst += 4;
    if (p + 2 >= pairs) break;
    const uint32_t w3 = LoadWord(src + 12);
    dst[0] = f(w3, 0), dst[1] = f(w2, 2), dst[2] = f(w3, 2), dst[3] = f(w3, 1);
    dst += 4;
  }
}

// The three fields of four words, each in 32-bit lanes.
struct Fields {
  __m128i a, b, c;
};

__attribute__((target("ssse3"))) inline Fields Split(const uint8_t* src) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i m = _mm_set1_epi32(0x3FF);
  return {_mm_and_si128(w, m), _mm_and_si128(_mm_srli_epi32(w, 10), m), _mm_and_si128(_mm_srli_epi32(w, 20), m)};
}

// Output order of a group from [a0..a3 b0..b3] and [c0..c3]:
// b0 a0 a1 c0 c1 b1 b2 a2 a3 c2 c3 b3.

__attribute__((target("ssse3"))) void Yuy2Row_SSSE3(const uint8_t* src, uint8_t* dst, int32_t width) {
  const __m128i shuf = _mm_setr_epi8(4, 0, 1, 8, 9, 5, 6, 2, 3, 10, 11, 7, -1, -1, -1, -1);
  int32_t x = 0;
  // Each step stores 16 bytes of which 12 are the group's; the 4 over are
  // written again by the next group, so the loop stops a group early.
  for (; x + 12 <= width; x += 6, src += 16, dst += 12) {
    Fields f = Split(src);
    const __m128i ab = _mm_packs_epi32(_mm_srli_epi32(f.a, 2), _mm_srli_epi32(f.b, 2));
    const __m128i cc = _mm_packs_epi32(_mm_srli_epi32(f.c, 2), _mm_srli_epi32(f.c, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(_mm_packus_epi16(ab, cc), shuf));
  }
  Row_C<uint8_t, 2>(src, dst, width - x);
}

__attribute__((target("ssse3"))) void Y210Row_SSSE3(const uint8_t* src, uint16_t* dst, int32_t width) {
  // 16-bit lanes: ab = a0..a3 b0..b3, cc = c0..c3 c0..c3.
  const __m128i s0ab = _mm_setr_epi8(8, 9, 0, 1, 2, 3, -1, -1, -1, -1, 10, 11, 12, 13, 4, 5);
  const __m128i s0c = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1, -1, -1);
  const __m128i s1ab = _mm_setr_epi8(6, 7, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i s1c = _mm_setr_epi8(-1, -1, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  int32_t x = 0;
  for (; x + 6 <= width; x += 6, src += 16, dst += 12) {
    Fields f = Split(src);
    const __m128i ab = _mm_packs_epi32(f.a, f.b);
    const __m128i cc = _mm_packs_epi32(f.c, f.c);
    const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(ab, s0ab), _mm_shuffle_epi8(cc, s0c));
    const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(ab, s1ab), _mm_shuffle_epi8(cc, s1c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 8), hi);
  }
  Row_C<uint16_t, 0>(src, dst, width - x);
}

__attribute__((target("ssse3"))) void Planar16Row_SSSE3(const uint8_t* src, int32_t width, uint16_t* y, uint16_t* u,
                                                        uint16_t* v) {
  // Y = b0 a1 c1 b2 a3 c3, U = a0 b1 c2, V = c0 a2 b3.
  const __m128i yab = _mm_setr_epi8(8, 9, 2, 3, -1, -1, 12, 13, 6, 7, -1, -1, -1, -1, -1, -1);
  const __m128i yc = _mm_setr_epi8(-1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1);
  const __m128i uvab = _mm_setr_epi8(0, 1, 10, 11, -1, -1, -1, -1, -1, -1, 4, 5, 14, 15, -1, -1);
  const __m128i uvc = _mm_setr_epi8(-1, -1, -1, -1, 4, 5, -1, -1, 0, 1, -1, -1, -1, -1, -1, -1);
  int32_t x = 0;
  // Stores run 4 (luma) and 2 (chroma) bytes past the group; the next
  // group writes them again, so the loop stops a group early.
  for (; x + 12 <= width; x += 6, src += 16, y += 6) {
    Fields f = Split(src);
    const __m128i ab = _mm_packs_epi32(f.a, f.b);
    const __m128i cc = _mm_packs_epi32(f.c, f.c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_or_si128(_mm_shuffle_epi8(ab, yab), _mm_shuffle_epi8(cc, yc)));
    if (u) {
      const __m128i uv = _mm_or_si128(_mm_shuffle_epi8(ab, uvab), _mm_shuffle_epi8(cc, uvc));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u), uv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(uv, 8));
      u += 3, v += 3;
    }
  }
  UnpackV210Row<uint16_t, 0>(src, width - x, y, u, v);
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

}  // namespace

void V210ToPlanar16Row_C(const uint8_t* src, int32_t width, uint16_t* y, uint16_t* u, uint16_t* v) {
  UnpackV210Row<uint16_t, 0>(src, width, y, u, v);
}

void V210ToPlanar16Row(const uint8_t* src, int32_t width, uint16_t* y, uint16_t* u, uint16_t* v) {
  if (HaveSsse3())
    Planar16Row_SSSE3(src, width, y, u, v);
  else
    V210ToPlanar16Row_C(src, width, y, u, v);
}

void V210ToYuy2Row_C(const uint8_t* src, uint8_t* dst, int32_t width) { Row_C<uint8_t, 2>(src, dst, width); }
void V210ToY210Row_C(const uint8_t* src, uint16_t* dst, int32_t width) { Row_C<uint16_t, 0>(src, dst, width); }

void V210ToYuy2Row(const uint8_t* src, uint8_t* dst, int32_t width) {
  if (HaveSsse3())
    Yuy2Row_SSSE3(src, dst, width);
  else
    V210ToYuy2Row_C(src, dst, width);
}

void V210ToY210Row(const uint8_t* src, uint16_t* dst, int32_t width) {
  if (HaveSsse3())
    Y210Row_SSSE3(src, dst, width);
  else
    V210ToY210Row_C(src, dst, width);
}

}  // namespace velkv210
