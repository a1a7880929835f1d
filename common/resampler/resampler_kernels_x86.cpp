// SSE2 and AVX2 kernels. Mono sums run several outputs at once and add
// their lanes at the end; stereo sums keep each channel in its own lane
// (rows hold each coefficient twice). No fused multiply-add: products and
// sums are separate, as in the plain code.
#include "resampler_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velkresample {

#if defined(__x86_64__)
namespace {

// Low lane to dst, high lane to the next sample. The sums are already whole numbers, so the
// truncating conversion drops nothing.
inline void Finish2(BYTE* dst, __m128d sums) {
  Store(dst, Finish(_mm_cvttsd_si64(sums)));
  Store(dst + 2, Finish(_mm_cvttsd_si64(_mm_unpackhi_pd(sums, sums))));
}

// Two outputs at a time, each with two accumulators of two taps, so padded must be a multiple of
// 4. The aligned loads need rows on a 16-byte boundary; x is loaded unaligned because at[k] may
// start at any sample.
void Sse2Mono(const Run& r) {
  const size_t count = static_cast<size_t>(r.count);
  size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const double* x0 = r.x + (r.origin + r.at[k]);
    const double* x1 = r.x + (r.origin + r.at[k + 1]);
    const double* h0 = r.rows + k * static_cast<size_t>(r.padded);
    const double* h1 = h0 + r.padded;
    __m128d a0 = _mm_setzero_pd(), b0 = a0, a1 = a0, b1 = a0;
    for (int i = 0; i < r.padded; i += 4) {
      a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(x0 + i), _mm_load_pd(h0 + i)));
      b0 = _mm_add_pd(b0, _mm_mul_pd(_mm_loadu_pd(x0 + i + 2), _mm_load_pd(h0 + i + 2)));
      a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(x1 + i), _mm_load_pd(h1 + i)));
      b1 = _mm_add_pd(b1, _mm_mul_pd(_mm_loadu_pd(x1 + i + 2), _mm_load_pd(h1 + i + 2)));
    }
    a0 = _mm_add_pd(a0, b0);
    a1 = _mm_add_pd(a1, b1);
    // Transposes while adding: the low lanes of a0 and a1 plus their high lanes give [sum 0, sum
    // 1], the order Finish2 writes.
    Finish2(r.dst + static_cast<size_t>(k) * 2, _mm_add_pd(_mm_unpacklo_pd(a0, a1), _mm_unpackhi_pd(a0, a1)));
  }
  // At most one output is left here, when count is odd. Its two lanes are even and odd taps, added
  // together just before the store.
  for (; k < count; ++k) {
    const double* x = r.x + (r.origin + r.at[k]);
    const double* h = r.rows + k * static_cast<size_t>(r.padded);
    __m128d a = _mm_setzero_pd();
    for (int i = 0; i < r.padded; i += 2) a = _mm_add_pd(a, _mm_mul_pd(_mm_loadu_pd(x + i), _mm_load_pd(h + i)));
    a = _mm_add_sd(a, _mm_unpackhi_pd(a, a));
    Store(r.dst + static_cast<size_t>(k) * 2, Finish(_mm_cvttsd_si64(a)));
  }
}

// One frame (left, right) per vector.
void Sse2Stereo(const Run& r) {
  // i counts doubles, not taps: a step of 4 is two frames, so an even padded is enough here, where
  // mono needs a multiple of 4. Accumulators a and b both hold [left, right], and adding them
  // keeps the channels apart.
  const size_t count = static_cast<size_t>(r.count);
  for (size_t k = 0; k < count; ++k) {
    const double* x = r.x + (r.origin + r.at[k]) * 2;
    const double* h = r.rows + k * 2 * static_cast<size_t>(r.padded);
    __m128d a = _mm_setzero_pd(), b = a;
    for (int i = 0; i < 2 * r.padded; i += 4) {
      a = _mm_add_pd(a, _mm_mul_pd(_mm_loadu_pd(x + i), _mm_load_pd(h + i)));
      b = _mm_add_pd(b, _mm_mul_pd(_mm_loadu_pd(x + i + 2), _mm_load_pd(h + i + 2)));
    }
    Finish2(r.dst + static_cast<size_t>(k) * 4, _mm_add_pd(a, b));
  }
}

void Sse2Widen(const BYTE* src, double* dst, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    // Pairing each sample with itself puts it in the top half of a 32-bit lane, and the arithmetic
    // shift then extends its sign: 0xFFFE becomes 0xFFFEFFFE, then -2.
    __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_pd(dst + i, _mm_cvtepi32_pd(lo));
    // The conversion reads only the two low integers of its operand, so the upper pair is moved
    // down first.
    _mm_storeu_pd(dst + i + 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(lo, lo)));
    _mm_storeu_pd(dst + i + 4, _mm_cvtepi32_pd(hi));
    _mm_storeu_pd(dst + i + 6, _mm_cvtepi32_pd(_mm_unpackhi_epi64(hi, hi)));
  }
  // Up to seven samples remain; i is both the count done and the offset into dst, while src moves
  // two bytes a sample.
  WidenPlain(src + 2 * i, dst + i, n - i);
}

// Lets single functions use AVX2 while the rest of the file is built for the baseline processor.
// Code marked with it must run only where HaveAvx2 is true, or it stops on an illegal instruction.
#define VELK_AVX2 __attribute__((target("avx2")))

VELK_AVX2 void Avx2Widen(const BYTE* src, double* dst, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i)));
    _mm256_storeu_pd(dst + i, _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)));
    _mm256_storeu_pd(dst + i + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)));
  }
  WidenPlain(src + 2 * i, dst + i, n - i);
}

// Four exact sums to four output samples, in the low half: the steps of
// Finish on doubles (each exact: the values are integers below 2^53).
VELK_AVX2 inline __m128i Finish4(__m256d sums) {
  // Rounding toward zero matches the integer division in Finish: -300 / 256 gives -1, where a
  // floor would give -2. Scaling by a power of two adds no error of its own.
  __m256d t = _mm256_round_pd(_mm256_mul_pd(sums, _mm256_set1_pd(1.0 / 256)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  // Here a floor is right, as it matches the arithmetic shift by 22 for negative values. With t =
  // -2097153, adding 2^21 leaves -1, and both the shift and the floor give -1; truncation would
  // give 0.
  __m256d v = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(t, _mm256_set1_pd(2097152.0)), _mm256_set1_pd(1.0 / 4194304)));
  v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
  // v is already whole and within 16 bits, so neither the conversion's rounding nor the saturating
  // pack changes it. The pack repeats the four samples in the high half, which callers ignore.
  __m128i w = _mm256_cvtpd_epi32(v);
  return _mm_packs_epi32(w, w);
}

// For a mono accumulator this leaves two partial sums still to be added; for a stereo one it is
// the finished [left, right].
VELK_AVX2 inline __m128d Halves(__m256d a) { return _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1)); }

// P taps a row (a multiple of 4; 0: r.padded), known to the compiler for
// the common lengths.
// Four outputs' sums to [s0 s1 s2 s3].
VELK_AVX2 inline __m256d Sums4(__m256d a0, __m256d a1, __m256d a2, __m256d a3) {
  // [a0 a1 a0 a1] pair sums, [a2 a3 a2 a3], then the halves added.
  __m256d p01 = _mm256_hadd_pd(a0, a1), p23 = _mm256_hadd_pd(a2, a3);
  // 0x20 picks the low halves of p01 and p23, 0x31 the high halves. Each now lists outputs 0 to 3
  // in order, so one addition completes all four sums.
  return _mm256_add_pd(_mm256_permute2f128_pd(p01, p23, 0x20), _mm256_permute2f128_pd(p01, p23, 0x31));
}

// P taps a row (a multiple of 4; 0: r.padded), known to the compiler for
// the common lengths. Eight outputs at once.
template <int P>
VELK_AVX2 void Avx2MonoP(const Run& r) {
  // P is also the distance between rows, so a nonzero P must equal r.padded; another value would
  // read the wrong coefficients, not just too few.
  const int padded = P ? P : r.padded;
  const size_t count = static_cast<size_t>(r.count);
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    // The rows follow each other: one pointer, fixed offsets.
    const double* x[8];
    // The aligned loads need rows on a 32-byte boundary. Four doubles are 32 bytes, so a padded
    // that is a multiple of 4 keeps every following row aligned too.
    const double* h = r.rows + k * static_cast<size_t>(padded);
    __m256d a[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      x[j] = r.x + (r.origin + r.at[k + j]);
      // The first four taps start the sums in place of a zero, so padded must be at least 4.
      a[j] = _mm256_mul_pd(_mm256_loadu_pd(x[j]), _mm256_load_pd(h + j * padded));
    }
    for (int i = 4; i < padded; i += 4)
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j)
        a[j] = _mm256_add_pd(a[j], _mm256_mul_pd(_mm256_loadu_pd(x[j] + i), _mm256_load_pd(h + j * padded + i)));
    // Each Finish4 result holds four samples in its low 8 bytes; joining the two gives the 16
    // bytes for outputs k to k + 7.
    __m128i lo = Finish4(Sums4(a[0], a[1], a[2], a[3])), hi = Finish4(Sums4(a[4], a[5], a[6], a[7]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.dst + k * 2), _mm_unpacklo_epi64(lo, hi));
  }
  // Up to seven outputs remain, done one by one through the scalar Finish, which gives the same
  // integers as Finish4.
  for (; k < count; ++k) {
    const double* x = r.x + (r.origin + r.at[k]);
    const double* h = r.rows + k * static_cast<size_t>(padded);
    __m256d a = _mm256_setzero_pd();
    for (int i = 0; i < padded; i += 4) a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(x + i), _mm256_load_pd(h + i)));
    __m128d s = Halves(a);
    s = _mm_add_sd(s, _mm_unpackhi_pd(s, s));
    Store(r.dst + k * 2, Finish(_mm_cvttsd_si64(s)));
  }
}

VELK_AVX2 void Avx2Mono(const Run& r) {
  // Each case must pass its own value as P. Lengths not listed still work through P = 0, which
  // reads r.padded at run time.
  switch (r.padded) {
    case 16: return Avx2MonoP<16>(r);
    case 20: return Avx2MonoP<20>(r);
    case 32: return Avx2MonoP<32>(r);
    case 96: return Avx2MonoP<96>(r);
    default: return Avx2MonoP<0>(r);
  }
}

// Two frames per vector: lanes left, right, left, right; n doubles.
template <int N>
VELK_AVX2 inline __m256d StereoSum(const double* x, const double* h, int n) {
  // With N = 0 the length passed in is used. The caller passes 2 * P, which stays 0 for the
  // general version.
  if (N) n = N;
  __m256d a = _mm256_mul_pd(_mm256_loadu_pd(x), _mm256_load_pd(h));
  for (int i = 4; i < n; i += 4) a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(x + i), _mm256_load_pd(h + i)));
  return a;
}

// Two outputs' sums [l r l r] to [la ra lb rb].
VELK_AVX2 inline __m256d Frames2(__m256d a, __m256d b) {
  // a is [l r l r] from alternate frames. The low halves of a and b, plus their high halves, give
  // one left and one right total for each output.
  return _mm256_add_pd(_mm256_permute2f128_pd(a, b, 0x20), _mm256_permute2f128_pd(a, b, 0x31));
}

template <int P>
VELK_AVX2 void Avx2StereoP(const Run& r) {
  const size_t count = static_cast<size_t>(r.count);
  // Doubles per row, two for each tap. An even padded makes n a multiple of 4, so whole vectors
  // cover the row and each row stays 32-byte aligned: 18 taps give 36 doubles, nine vectors.
  const int n = 2 * (P ? P : r.padded);
  size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* x0 = r.x + 2 * (r.origin + r.at[k]);
    const double* x1 = r.x + 2 * (r.origin + r.at[k + 1]);
    const double* x2 = r.x + 2 * (r.origin + r.at[k + 2]);
    const double* x3 = r.x + 2 * (r.origin + r.at[k + 3]);
    const double* h0 = r.rows + k * static_cast<size_t>(n);
    const double* h1 = h0 + n;
    const double* h2 = h1 + n;
    const double* h3 = h2 + n;
    __m256d a0 = _mm256_mul_pd(_mm256_loadu_pd(x0), _mm256_load_pd(h0));
    __m256d a1 = _mm256_mul_pd(_mm256_loadu_pd(x1), _mm256_load_pd(h1));
    __m256d a2 = _mm256_mul_pd(_mm256_loadu_pd(x2), _mm256_load_pd(h2));
    __m256d a3 = _mm256_mul_pd(_mm256_loadu_pd(x3), _mm256_load_pd(h3));
    for (int i = 4; i < n; i += 4) {
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(x0 + i), _mm256_load_pd(h0 + i)));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(x1 + i), _mm256_load_pd(h1 + i)));
      a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(x2 + i), _mm256_load_pd(h2 + i)));
      a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(x3 + i), _mm256_load_pd(h3 + i)));
    }
    __m128i lo = Finish4(Frames2(a0, a1)), hi = Finish4(Frames2(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.dst + k * 4), _mm_unpacklo_epi64(lo, hi));
  }
  // Runs at most once, for two of the up to three outputs left. The store writes exactly 8 bytes,
  // two stereo frames, so it does not pass the end of dst.
  for (; k + 2 <= count; k += 2) {
    __m256d a = StereoSum<2 * P>(r.x + 2 * (r.origin + r.at[k]), r.rows + k * static_cast<size_t>(n), n);
    __m256d b = StereoSum<2 * P>(r.x + 2 * (r.origin + r.at[k + 1]), r.rows + (k + 1) * static_cast<size_t>(n), n);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.dst + k * 4), Finish4(Frames2(a, b)));
  }
  // One last output: its single accumulator folds to [left, right], which Finish2 writes as one
  // frame.
  if (k < count)
    Finish2(r.dst + k * 4, Halves(StereoSum<2 * P>(r.x + 2 * (r.origin + r.at[k]), r.rows + k * static_cast<size_t>(n), n)));
}

VELK_AVX2 void Avx2Stereo(const Run& r) {
  switch (r.padded) {
    case 16: return Avx2StereoP<16>(r);
    // 18 can occur here because stereo rows need only an even length; mono rows are padded to
    // multiples of 4.
    case 18: return Avx2StereoP<18>(r);
    case 32: return Avx2StereoP<32>(r);
    case 96: return Avx2StereoP<96>(r);
    default: return Avx2StereoP<0>(r);
  }
}

// One output of the piece rows, channel c, in plain code.
inline void PiecesOne(const PieceRun& r, size_t k, int c, BYTE* dst) {
  const int16_t* x = r.x[c] + (r.origin + r.at[k]);
  // Row k holds padded values of a, then padded values of b, hence the stride of 2 * padded. Both
  // are applied to the same samples.
  const int16_t* h = r.rows + k * 2 * static_cast<size_t>(r.padded);
  int64_t a = 0, b = 0;
  for (int i = 0; i < r.padded; ++i) {
    a += x[i] * h[i];
    b += x[i] * h[r.padded + i];
  }
  Store(dst, FinishPieces(a, b, r.shift));
}

// Four vectors' lane sums, [s0 s1 s2 s3].
VELK_AVX2 inline __m128i Lanes4(__m256i a0, __m256i a1, __m256i a2, __m256i a3) {
  // Two rounds of pairwise adds leave partial sums for outputs 0 to 3 in each 128-bit half, and
  // adding the halves completes them. The 32-bit adds wrap, so only the final sums have to fit,
  // which the choice of rows ensures.
  __m256i q = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
  return _mm_add_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}

// Four outputs from their piece sums, in the low half.
VELK_AVX2 inline __m128i FinishPieces4(__m128i a, __m128i b, int shift) {
  // Done in doubles because a * 2^shift can exceed 32 bits. For example h = 100 with shift 4
  // splits into 6 and 4; a sample of 1000 gives sums 6000 and 4000, and 16 * 6000 + 4000 = 100000
  // = 1000 * 100. There is no division by 256 as in Finish4, since these rows are not scaled by
  // it.
  __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(a), _mm256_set1_pd(static_cast<double>(1 << shift))),
                            _mm256_cvtepi32_pd(b));
  __m256d v = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(y, _mm256_set1_pd(2097152.0)), _mm256_set1_pd(1.0 / 4194304)));
  v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
  __m128i w = _mm256_cvtpd_epi32(v);
  return _mm_packs_epi32(w, w);
}

// Multiplies sixteen sample and coefficient pairs and adds neighbours, giving eight 32-bit sums. h
// must be 32-byte aligned; x may start anywhere.
VELK_AVX2 inline __m256i Madd(const int16_t* x, const int16_t* h) {
  return _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(h)));
}

template <int P>
VELK_AVX2 void PiecesMonoP(const PieceRun& r) {
  const int padded = P ? P : r.padded;
  const size_t count = static_cast<size_t>(r.count);
  size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const int16_t* x0 = r.x[0] + (r.origin + r.at[k]);
    const int16_t* x1 = r.x[0] + (r.origin + r.at[k + 1]);
    const int16_t* x2 = r.x[0] + (r.origin + r.at[k + 2]);
    const int16_t* x3 = r.x[0] + (r.origin + r.at[k + 3]);
    const int16_t* h0 = r.rows + k * 2 * static_cast<size_t>(padded);
    const int16_t* h1 = h0 + 2 * padded;
    const int16_t* h2 = h1 + 2 * padded;
    const int16_t* h3 = h2 + 2 * padded;
    // The first sixteen taps start the sums, so padded must be at least 16. As a multiple of 16 it
    // also keeps the b half, at h0 + padded, aligned for Madd.
    __m256i a0 = Madd(x0, h0), b0 = Madd(x0, h0 + padded);
    __m256i a1 = Madd(x1, h1), b1 = Madd(x1, h1 + padded);
    __m256i a2 = Madd(x2, h2), b2 = Madd(x2, h2 + padded);
    __m256i a3 = Madd(x3, h3), b3 = Madd(x3, h3 + padded);
    for (int i = 16; i < padded; i += 16) {
      a0 = _mm256_add_epi32(a0, Madd(x0 + i, h0 + i));
      b0 = _mm256_add_epi32(b0, Madd(x0 + i, h0 + padded + i));
      a1 = _mm256_add_epi32(a1, Madd(x1 + i, h1 + i));
      b1 = _mm256_add_epi32(b1, Madd(x1 + i, h1 + padded + i));
      a2 = _mm256_add_epi32(a2, Madd(x2 + i, h2 + i));
      b2 = _mm256_add_epi32(b2, Madd(x2 + i, h2 + padded + i));
      a3 = _mm256_add_epi32(a3, Madd(x3 + i, h3 + i));
      b3 = _mm256_add_epi32(b3, Madd(x3 + i, h3 + padded + i));
    }
    // Writes four samples, 8 bytes. The a sums and the b sums must be passed in the same output
    // order, as they are recombined lane by lane.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.dst + k * 2),
                     FinishPieces4(Lanes4(a0, a1, a2, a3), Lanes4(b0, b1, b2, b3), r.shift));
  }
  // Up to three outputs remain; PiecesOne computes the same formula in 64-bit integers, so the
  // results agree with the vector code.
  for (; k < count; ++k) PiecesOne(r, k, 0, r.dst + k * 2);
}

template <int P>
VELK_AVX2 void PiecesStereoP(const PieceRun& r) {
  const int padded = P ? P : r.padded;
  const size_t count = static_cast<size_t>(r.count);
  size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    // The planes hold one channel each, so a frame number is used directly as an index, without
    // the factor 2 of the interleaved kernels.
    const int64_t f0 = r.origin + r.at[k], f1 = r.origin + r.at[k + 1];
    const int16_t *l0 = r.x[0] + f0, *r0 = r.x[1] + f0, *l1 = r.x[0] + f1, *r1 = r.x[1] + f1;
    const int16_t* h0 = r.rows + k * 2 * static_cast<size_t>(padded);
    const int16_t* h1 = h0 + 2 * padded;
    __m256i al0 = Madd(l0, h0), bl0 = Madd(l0, h0 + padded), ar0 = Madd(r0, h0), br0 = Madd(r0, h0 + padded);
    __m256i al1 = Madd(l1, h1), bl1 = Madd(l1, h1 + padded), ar1 = Madd(r1, h1), br1 = Madd(r1, h1 + padded);
    for (int i = 16; i < padded; i += 16) {
      al0 = _mm256_add_epi32(al0, Madd(l0 + i, h0 + i));
      bl0 = _mm256_add_epi32(bl0, Madd(l0 + i, h0 + padded + i));
      ar0 = _mm256_add_epi32(ar0, Madd(r0 + i, h0 + i));
      br0 = _mm256_add_epi32(br0, Madd(r0 + i, h0 + padded + i));
      al1 = _mm256_add_epi32(al1, Madd(l1 + i, h1 + i));
      bl1 = _mm256_add_epi32(bl1, Madd(l1 + i, h1 + padded + i));
      ar1 = _mm256_add_epi32(ar1, Madd(r1 + i, h1 + i));
      br1 = _mm256_add_epi32(br1, Madd(r1 + i, h1 + padded + i));
    }
    // The order left, right for output k, then left, right for k + 1 makes the four lanes come out
    // already interleaved for dst.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.dst + k * 4),
                     FinishPieces4(Lanes4(al0, ar0, al1, ar1), Lanes4(bl0, br0, bl1, br1), r.shift));
  }
  for (; k < count; ++k) {
    PiecesOne(r, k, 0, r.dst + k * 4);
    PiecesOne(r, k, 1, r.dst + k * 4 + 2);
  }
}

#undef VELK_AVX2

}  // namespace

const Kernels& Sse2Kernels() {
  // The any slot reuses the plain code, so for other channel counts all the tables run the same
  // loop. The table is built on the first call and shared after that.
  static const Kernels k = {Sse2Mono, Sse2Stereo, PlainKernels().any, Sse2Widen};
  return k;
}
const Kernels& Avx2Kernels() {
  static const Kernels k = {Avx2Mono, Avx2Stereo, PlainKernels().any, Avx2Widen};
  return k;
}
// Asks the processor at run time, so one build serves machines with and without AVX2.
bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }

void SplitStereo(const BYTE* src, int16_t* left, int16_t* right, size_t n) {
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * j));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * j + 16));
    // Sign-extended halves of each 32-bit frame, packed back exactly.
    __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    // The right sample is already the top half of each 32-bit frame, so one arithmetic shift both
    // moves it down and extends its sign. The left one has to be shifted up first.
    __m128i r = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + j), l);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + j), r);
  }
  // Up to seven frames remain, copied bytewise since src may be unaligned.
  for (; j < n; ++j) {
    std::memcpy(left + j, src + 4 * j, 2);
    std::memcpy(right + j, src + 4 * j + 2, 2);
  }
}

// Carries the target attribute like the templates it calls. The cases are multiples of 16, as
// piece rows are padded to that; other lengths take the general version.
__attribute__((target("avx2"))) void PiecesMonoAvx2(const PieceRun& r) {
  switch (r.padded) {
    case 16: return PiecesMonoP<16>(r);
    case 32: return PiecesMonoP<32>(r);
    case 96: return PiecesMonoP<96>(r);
    default: return PiecesMonoP<0>(r);
  }
}
__attribute__((target("avx2"))) void PiecesStereoAvx2(const PieceRun& r) {
  switch (r.padded) {
    case 16: return PiecesStereoP<16>(r);
    case 32: return PiecesStereoP<32>(r);
    case 96: return PiecesStereoP<96>(r);
    default: return PiecesStereoP<0>(r);
  }
}

#else

// On other processors both tables are the plain one, so choosing either path still gives working
// kernels.
const Kernels& Sse2Kernels() { return PlainKernels(); }
const Kernels& Avx2Kernels() { return PlainKernels(); }
bool HaveAvx2() { return false; }
void SplitStereo(const BYTE* src, int16_t* left, int16_t* right, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    std::memcpy(left + j, src + 4 * j, 2);
    std::memcpy(right + j, src + 4 * j + 2, 2);
  }
}
// These write nothing to dst. HaveAvx2 is false in this build, so a caller that checks it first
// does not get here.
void PiecesMonoAvx2(const PieceRun&) {}
void PiecesStereoAvx2(const PieceRun&) {}

#endif

// SSE2 belongs to every x86-64 processor, so it needs no check. On other processors this also
// returns kSse2, whose table there is the plain one.
Path BestPath() { return HaveAvx2() ? Path::kAvx2 : Path::kSse2; }

}  // namespace velkresample
