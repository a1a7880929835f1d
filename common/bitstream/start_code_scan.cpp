#include "start_code_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
// 32 positions a step where the processor has AVX2; where the search
// stopped (a code found, or fewer than 34 bytes left) in *at.
__attribute__((target("avx2"))) size_t ScanAvx2(const uint8_t* p, size_t size, size_t* at, bool* sound) {
  size_t i = *at;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i high = _mm256_set1_epi8(static_cast<char>(0xFC));
  while (i + 34 <= size) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
    const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, b), zero),
                                         _mm256_cmpeq_epi8(_mm256_and_si256(c, high), zero));
    unsigned mask = unsigned(_mm256_movemask_epi8(hit));
    while (mask) {
      const size_t j = i + size_t(__builtin_ctz(mask));
      if (AtZeroPair(p, size, j, sound)) return j;
      mask &= mask - 1;
    }
    i += 32;
  }
  *at = i;
  return size;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

size_t ScanStartCodeBytes(const uint8_t* p, size_t size, size_t from, bool* sound) {
  for (size_t j = from; j + 3 <= size; ++j) {
    if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] <= 3 && AtZeroPair(p, size, j, sound)) return j;
  }
  return size;
}

namespace {

size_t ScanSse2(const uint8_t* p, size_t size, size_t i, bool* sound) {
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

}  // namespace

bool ScanSetSupported(ScanSet set) {
#if defined(__x86_64__)
  if (set == ScanSet::kAvx2) return HasAvx2();
#endif
#if defined(__SSE2__)
  if (set == ScanSet::kSse2) return true;
#endif
  return set == ScanSet::kBytes;
}

size_t ScanStartCodeWith(ScanSet set, const uint8_t* p, size_t size, size_t from, bool* sound) {
  if (set == ScanSet::kBytes || !ScanSetSupported(set)) return ScanStartCodeBytes(p, size, from, sound);
#if defined(__x86_64__)
  if (set == ScanSet::kAvx2) {
    const size_t j = ScanAvx2(p, size, &from, sound);
    if (j < size) return j;
  }
#endif
  return ScanSse2(p, size, from, sound);
}

size_t ScanStartCode(const uint8_t* p, size_t size, size_t from, bool* sound) {
#if defined(__x86_64__)
  if (HasAvx2()) {
    const size_t j = ScanAvx2(p, size, &from, sound);
    if (j < size) return j;
  }
#endif
  return ScanSse2(p, size, from, sound);
}

}  // namespace velkbits
