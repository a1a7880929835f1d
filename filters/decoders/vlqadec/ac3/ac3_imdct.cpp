/*
 * Computes the two AC-3 inverse transforms, each taking 256 coefficients and giving two unwindowed
 * runs of 256 samples. A transform rotates pairs of coefficients by a twiddle table, runs complex
 * FFTs of a quarter of its length, rotates the results by the same table and reorders them with
 * sign changes. The constructor fills the tables; after that the transforms only read them and
 * keep their work arrays on the stack.
 */
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ac3_bitstream.h"

namespace vlqadec {

namespace {

// Mirrors the low `bits` bits of v: Reverse(3, 7) turns 0000011 into 1100000, which is 96.
uint8_t Reverse(unsigned v, int bits) {
  unsigned r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1u) << (bits - 1 - i);
  return uint8_t(r);
}

}  // namespace

Ac3Imdct::Ac3Imdct() {
  const double pi = std::numbers::pi;
  for (int k = 0; k < 128; ++k) {
    cos512_[k] = -std::cos(2 * pi * (8 * k + 1) / 4096.0);
    sin512_[k] = -std::sin(2 * pi * (8 * k + 1) / 4096.0);
    rev128_[k] = Reverse(unsigned(k), 7);
  }
  for (int k = 0; k < 64; ++k) {
    cos256_[k] = -std::cos(2 * pi * (8 * k + 1) / 2048.0);
    sin256_[k] = -std::sin(2 * pi * (8 * k + 1) / 2048.0);
    rev64_[k] = Reverse(unsigned(k), 6);
  }
  // A stage owns entries half to 2 * half - 1, so index 0 stays unset and is not read. The angles
  // depend on half alone, which lets the 64-point FFT share the table and stop one stage earlier.
  for (int half = 1; half < 128; half <<= 1) {
    for (int k = 0; k < half; ++k) {
      stage_re_[half + k] = std::cos(pi * k / half);
      stage_im_[half + k] = std::sin(pi * k / half);
    }
  }
}

// In-place inverse complex FFT (positive exponent, no scaling) of 128 or 64
// points, input in bit-reversed order (the callers' pre-twiddles write it
// so): radix-2, the two first stages without multiplications.
void Ac3Imdct::Fft(double* re, double* im, int n) const {
  for (int s = 0; s < n; s += 4) {
    // Stage 1 (w = 1) and stage 2 (w = 1, i).
    const double ar = re[s] + re[s + 1], ai = im[s] + im[s + 1];
    const double br = re[s] - re[s + 1], bi = im[s] - im[s + 1];
    const double cr = re[s + 2] + re[s + 3], ci = im[s + 2] + im[s + 3];
    const double dr = re[s + 2] - re[s + 3], di = im[s + 2] - im[s + 3];
    re[s] = ar + cr;
    im[s] = ai + ci;
    re[s + 2] = ar - cr;
    im[s + 2] = ai - ci;
    // (dr + i di) x i = -di + i dr
    re[s + 1] = br - di;
    im[s + 1] = bi + dr;
    re[s + 3] = br + di;
    im[s + 3] = bi - dr;
  }
  // Each pass joins neighbouring transforms of `half` points into ones twice as long; for n = 64,
  // half runs through 4, 8, 16 and 32.
  for (int half = 4; half < n; half <<= 1) {
    const double* wr = stage_re_ + half;  // e^(i pi k / half), k < half
    const double* wi = stage_im_ + half;
    for (int start = 0; start < n; start += 2 * half) {
      double* ar = re + start;
      double* ai = im + start;
      double* br = ar + half;
      double* bi = ai + half;
#if defined(__SSE2__)
      // The aligned loads and stores need re and im on 16-byte boundaries. Since start and half
      // are multiples of 4, an even k keeps every address aligned.
      for (int k = 0; k < half; k += 2) {
        const __m128d xr = _mm_load_pd(br + k), xi = _mm_load_pd(bi + k);
        const __m128d cr = _mm_load_pd(wr + k), ci = _mm_load_pd(wi + k);
        const __m128d tr = _mm_sub_pd(_mm_mul_pd(xr, cr), _mm_mul_pd(xi, ci));
        const __m128d ti = _mm_add_pd(_mm_mul_pd(xr, ci), _mm_mul_pd(xi, cr));
        const __m128d yr = _mm_load_pd(ar + k), yi = _mm_load_pd(ai + k);
        _mm_store_pd(br + k, _mm_sub_pd(yr, tr));
        _mm_store_pd(bi + k, _mm_sub_pd(yi, ti));
        _mm_store_pd(ar + k, _mm_add_pd(yr, tr));
        _mm_store_pd(ai + k, _mm_add_pd(yi, ti));
      }
#else
      for (int k = 0; k < half; ++k) {
        const double tr = br[k] * wr[k] - bi[k] * wi[k];
        const double ti = br[k] * wi[k] + bi[k] * wr[k];
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] += tr;
        ai[k] += ti;
      }
#endif
    }
  }
}

void Ac3Imdct::Imdct512(double* row, double* second) const {
  alignas(16) double zr[128], zi[128];
  for (int k = 0; k < 128; ++k) {
    // Pairs run inwards from both ends: k = 0 takes row[255] and row[0], k = 127 takes row[1] and
    // row[254]. The whole row is consumed here, before the output loop overwrites it.
    const double a = row[255 - 2 * k], b = row[2 * k];
    const int j = rev128_[k];
    zr[j] = a * cos512_[k] - b * sin512_[k];
    zi[j] = b * cos512_[k] + a * sin512_[k];
  }
  Fft(zr, zi, 128);
  alignas(16) double yr[128], yi[128];
  for (int n = 0; n < 128; ++n) {
    yr[n] = zr[n] * cos512_[n] - zi[n] * sin512_[n];
    yi[n] = zi[n] * cos512_[n] + zr[n] * sin512_[n];
  }
  // Even samples walk up one part of y while odd samples walk down the other: row[0] is -yi[64]
  // and row[1] is yr[63], ending with row[127] = yr[0].
  for (int n = 0; n < 64; ++n) {
    row[2 * n] = -yi[64 + n];
    row[2 * n + 1] = yr[63 - n];
    row[128 + 2 * n] = -yr[n];
    row[128 + 2 * n + 1] = yi[127 - n];
    second[2 * n] = -yr[64 + n];
    second[2 * n + 1] = yi[63 - n];
    second[128 + 2 * n] = yi[n];
    second[128 + 2 * n + 1] = -yr[127 - n];
  }
}

// Handles a block of two interleaved short transforms. Even-indexed coefficients produce all of
// `row` and odd-indexed ones all of `second`, whereas Imdct512 draws both from one FFT.
void Ac3Imdct::Imdct256(double* row, double* second) const {
  alignas(16) double r1[64], i1[64], r2[64], i2[64];
  for (int k = 0; k < 64; ++k) {
    const double c = cos256_[k], s = sin256_[k];
    const double a1 = row[2 * (127 - 2 * k)], b1 = row[2 * (2 * k)];
    const double a2 = row[2 * (127 - 2 * k) + 1], b2 = row[2 * (2 * k) + 1];
    const int j = rev64_[k];
    r1[j] = a1 * c - b1 * s;
    i1[j] = b1 * c + a1 * s;
    r2[j] = a2 * c - b2 * s;
    i2[j] = b2 * c + a2 * s;
  }
  Fft(r1, i1, 64);
  Fft(r2, i2, 64);
  for (int n = 0; n < 64; ++n) {
    const double c = cos256_[n], s = sin256_[n];
    const double yr1 = r1[n] * c - i1[n] * s, yi1 = i1[n] * c + r1[n] * s;
    const double yr2 = r2[n] * c - i2[n] * s, yi2 = i2[n] * c + r2[n] * s;
    r1[n] = yr1;
    i1[n] = yi1;
    r2[n] = yr2;
    i2[n] = yi2;
  }
  // Needs the finished rotation of all 64 points, because odd samples read from index 63 - n
  // downwards.
  for (int n = 0; n < 64; ++n) {
    row[2 * n] = -i1[n];
    row[2 * n + 1] = r1[63 - n];
    row[128 + 2 * n] = -r1[n];
    row[128 + 2 * n + 1] = i1[63 - n];
    second[2 * n] = -r2[n];
    second[2 * n + 1] = i2[63 - n];
    second[128 + 2 * n] = i2[n];
    second[128 + 2 * n + 1] = -r2[63 - n];
  }
}

}  // namespace vlqadec
