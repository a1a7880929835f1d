#include "start_code_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkbits {

namespace {

// The pair of zeros at `j` (p[j + 2] at most 3 and inside `size`): true for
// a start code; an unsound escape clears `sound`.
inline bool AtZeroPair(const uint8_t* p, size_t size, size_t j, bool* sound) {
  const uint8_t c = p[j + 2];
  if (c == 1) return true;
  if (c == 3 && sound && j + 3 < size && p[j + 3] > 3) *sound = false;
  return false;
}

}  // namespace

size_t ScanStartCodeBytes(const uint8_t* p, size_t size, size_t from, bool* sound) {
  for (size_t j = from; j + 3 <= size; ++j) {
    if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] <= 3 && AtZeroPair(p, size, j, sound)) return j;
  }
  return size;
}

size_t ScanStartCode(const uint8_t* p, size_t size, size_t from, bool* sound) {
  size_t i = from;
#if defined(__SSE2__)
  // Each block of 16 positions: a bit for each j where p[j] and p[j + 1]
  // are zero and p[j + 2] is at most 3 (bytes above 3 have a bit of 0xFC).
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi8(static_cast<char>(0xFC));
  while (i + 18 <= size) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
    const __m128i hit =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, b), zero), _mm_cmpeq_epi8(_mm_and_si128(c, high), zero));
    unsigned mask = unsigned(_mm_movemask_epi8(hit));
    while (mask) {
      const size_t j = i + size_t(__builtin_ctz(mask));
      if (AtZeroPair(p, size, j, sound)) return j;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  return ScanStartCodeBytes(p, size, i, sound);
}

}  // namespace velkbits
