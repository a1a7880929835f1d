#include "graphics/gdip_resample.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::gdip {

namespace {

constexpr int kBits = 14;
constexpr int kOne = 1 << kBits;

// Catmull-Rom (a = -0.5): the bicubic of high-quality scaling.
double cubic(double x) {
  const double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

double triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

// Taps of one output position: first source index and fixed-point weights
// that add up to kOne (edge pixels repeat).
struct Taps {
  int count = 0;
  std::vector<int> first;
  std::vector<int16_t> weights;  // count per position
};

Taps make_taps(int src, int dst, Filter f) {
  Taps t;
  double scale = (double)src / dst;
  double widen = std::max(1.0, scale);
  double radius = (f == Filter::Bicubic ? 2.0 : 1.0) * widen;
  if (f == Filter::Nearest) radius = 0.5;
  t.count = f == Filter::Nearest ? 1 : (int)std::ceil(radius) * 2 + 1;
  t.first.resize((size_t)dst);
  t.weights.assign((size_t)dst * t.count, 0);
  std::vector<double> w((size_t)t.count);
  for (int i = 0; i < dst; ++i) {
    double centre = (i + 0.5) * scale - 0.5;
    if (f == Filter::Nearest) {
      t.first[(size_t)i] = std::clamp((int)std::floor((i + 0.5) * scale), 0, src - 1);
      t.weights[(size_t)i] = kOne;
      continue;
    }
    int left = (int)std::floor(centre - radius) + 1;
    double sum = 0;
    for (int k = 0; k < t.count; ++k) {
      double v = f == Filter::Bicubic ? cubic((left + k - centre) / widen) : triangle((left + k - centre) / widen);
      w[(size_t)k] = v;
      sum += v;
    }
    // Fold taps that fall outside onto the edge pixels, then start the
    // window inside the picture.
    std::vector<double> folded((size_t)t.count, 0.0);
    int start = std::clamp(left, 0, std::max(0, src - t.count));
    for (int k = 0; k < t.count; ++k) {
      int j = std::clamp(left + k, 0, src - 1);
      int slot = std::clamp(j - start, 0, t.count - 1);
      folded[(size_t)slot] += w[(size_t)k] / sum;
    }
    int total = 0, biggest = 0;
    for (int k = 0; k < t.count; ++k) {
      int16_t v = (int16_t)std::lround(folded[(size_t)k] * kOne);
      t.weights[(size_t)i * t.count + k] = v;
      total += v;
      if (std::abs(v) > std::abs(t.weights[(size_t)i * t.count + biggest])) biggest = k;
    }
    t.weights[(size_t)i * t.count + biggest] = (int16_t)(t.weights[(size_t)i * t.count + biggest] + kOne - total);
    t.first[(size_t)i] = start;
  }
  return t;
}

uint8_t clamp8(int v) { return (uint8_t)std::clamp((v + kOne / 2) >> kBits, 0, 255); }

#define VELK_AVX2 __attribute__((target("avx2")))

bool have_avx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// The horizontal taps for the vector rows: every window `padded` (a
// multiple of 4) pixels wide, moved left where it would pass the row's end,
// its weights zero outside the real taps. Weight pairs (w[k], w[k + 1]) as
// 32-bit words, four copies each, laid out [x / 2][pair][x % 2] so that the
// AVX2 rows load two positions' pairs at once.
struct VectorTaps {
  int padded = 0;
  std::vector<int> first;
  std::vector<int32_t> pairs;
  const int32_t* at(int x, int pair) const { return &pairs[(((size_t)(x / 2) * (padded / 2) + pair) * 2 + x % 2) * 4]; }
};

// False (no vector rows) when the source row is narrower than a window.
bool make_vector_taps(const Taps& t, int taps, int src, int dst, VectorTaps& v) {
  v.padded = (taps + 3) & ~3;
  if (v.padded > src) return false;
  v.first.resize((size_t)dst);
  v.pairs.assign(((size_t)dst + 1) / 2 * (v.padded / 2) * 8, 0);
  std::vector<int16_t> w((size_t)v.padded);
  for (int x = 0; x < dst; ++x) {
    const int first = std::min(t.first[(size_t)x], src - v.padded), shift = t.first[(size_t)x] - first;
    v.first[(size_t)x] = first;
    std::fill(w.begin(), w.end(), 0);
    for (int k = 0; k < taps; ++k) w[(size_t)(k + shift)] = t.weights[(size_t)x * t.count + k];
    for (int q = 0; q < v.padded / 2; ++q) {
      const int32_t pair =
          (int32_t)((uint32_t)(uint16_t)w[(size_t)q * 2] | (uint32_t)(uint16_t)w[(size_t)q * 2 + 1] << 16);
      int32_t* o = const_cast<int32_t*>(v.at(x, q));
      o[0] = o[1] = o[2] = o[3] = pair;
    }
  }
  return true;
}

// One row of the horizontal pass: dw pixels of premultiplied B, G, R, A.
void hrow_c(const uint8_t* row, const Taps& t, int taps, int dw, uint8_t* o) {
  for (int x = 0; x < dw; ++x) {
    const uint8_t* p = row + (size_t)t.first[(size_t)x] * 4;
    const int16_t* w = &t.weights[(size_t)x * t.count];
    int b = 0, g = 0, r = 0, a = 0;
    for (int k = 0; k < taps; ++k, p += 4) {
      b += w[k] * p[0], g += w[k] * p[1], r += w[k] * p[2], a += w[k] * p[3];
    }
    o[x * 4] = clamp8(b), o[x * 4 + 1] = clamp8(g), o[x * 4 + 2] = clamp8(r), o[x * 4 + 3] = clamp8(a);
  }
}

// 32-bit sums to bytes as clamp8 does: round, shift, saturate to 0..255.
inline __m128i round_pack(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i half = _mm_set1_epi32(kOne / 2);
  auto sh = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, half), kBits); };
  return _mm_packus_epi16(_mm_packs_epi32(sh(a), sh(b)), _mm_packs_epi32(sh(c), sh(d)));
}

// The B, G, R, A sums of one position: pixels p[0 .. padded).
inline __m128i hsum_sse2(const uint8_t* p, const VectorTaps& v, int x) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int q = 0; q < v.padded / 2; q += 2, p += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.at(x, q)));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.at(x, q + 1)));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(lo, _mm_unpackhi_epi64(lo, lo)), w0));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(hi, _mm_unpackhi_epi64(hi, hi)), w1));
  }
  return acc;
}

// Positions [x0, dw).
void hrow_sse2(const uint8_t* row, const VectorTaps& v, int x0, int dw, uint8_t* o) {
  for (int x = x0; x < dw; ++x) {
    const __m128i acc = hsum_sse2(row + (size_t)v.first[(size_t)x] * 4, v, x);
    const int32_t px = _mm_cvtsi128_si32(round_pack(acc, acc, acc, acc));
    std::memcpy(o + (size_t)x * 4, &px, 4);
  }
}

VELK_AVX2 void hrow_avx2(const uint8_t* row, const VectorTaps& v, int dw, uint8_t* o) {
  // Per 128-bit half: pixels k, k + 1 as 16-bit B B G G R R A A, then k + 2, k + 3.
  const __m256i pair01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                          5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i pair23 = _mm256_add_epi8(pair01, _mm256_set1_epi16(8));
  const __m256i half = _mm256_set1_epi32(kOne / 2);
  int x = 0;
  for (; x + 2 <= dw; x += 2) {
    const uint8_t* p0 = row + (size_t)v.first[(size_t)x] * 4;
    const uint8_t* p1 = row + (size_t)v.first[(size_t)x + 1] * 4;
    __m256i acc = _mm256_setzero_si256();
    for (int q = 0; q < v.padded / 2; q += 2, p0 += 16, p1 += 16) {
      const __m256i px =
          _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.at(x, q)));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.at(x, q + 1)));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, pair01), w0));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, pair23), w1));
    }
    acc = _mm256_srai_epi32(_mm256_add_epi32(acc, half), kBits);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(acc, acc), _mm256_setzero_si256());
    const int32_t a = _mm256_cvtsi256_si32(bytes), b = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
    std::memcpy(o + (size_t)x * 4, &a, 4);
    std::memcpy(o + (size_t)x * 4 + 4, &b, 4);
  }
  hrow_sse2(row, v, x, dw, o);  // a last odd position
}

// One row of the vertical pass: lanes [i0, n) of `rows` (taps of them)
// weighted by w, to bytes.
void vrow_c(const uint8_t* const* rows, const int16_t* w, int taps, int i0, int n, uint8_t* o) {
  for (int i = i0; i < n; ++i) {
    int acc = 0;
    for (int k = 0; k < taps; ++k) acc += w[k] * rows[k][i];
    o[i] = clamp8(acc);
  }
}

inline __m128i wpair(const int16_t* w, int k, int taps) {
  const int hi = k + 1 < taps ? w[k + 1] : 0;
  return _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)w[k] | (uint32_t)(uint16_t)hi << 16));
}

// From lane i0 while 16 lanes are left; returns the first lane not done.
int vrow_sse2(const uint8_t* const* rows, const int16_t* w, int taps, int i0, int n, uint8_t* o) {
  const __m128i zero = _mm_setzero_si128();
  int i = i0;
  for (; i + 16 <= n; i += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int k = 0; k < taps; k += 2) {
      const __m128i wk = wpair(w, k, taps);
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1 < taps ? k + 1 : k] + i));
      const __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wk));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wk));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wk));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wk));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), round_pack(a0, a1, a2, a3));
  }
  return i;
}

VELK_AVX2 int vrow_avx2(const uint8_t* const* rows, const int16_t* w, int taps, int i0, int n, uint8_t* o) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(kOne / 2);
  int i = i0;
  for (; i + 32 <= n; i += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int k = 0; k < taps; k += 2) {
      const int hi16 = k + 1 < taps ? w[k + 1] : 0;
      const __m256i wk = _mm256_set1_epi32((int32_t)((uint32_t)(uint16_t)w[k] | (uint32_t)(uint16_t)hi16 << 16));
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1 < taps ? k + 1 : k] + i));
      const __m256i lo = _mm256_unpacklo_epi8(r0, r1), hi = _mm256_unpackhi_epi8(r0, r1);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
    }
    a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, half), kBits);
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, half), kBits);
    a2 = _mm256_srai_epi32(_mm256_add_epi32(a2, half), kBits);
    a3 = _mm256_srai_epi32(_mm256_add_epi32(a3, half), kBits);
    // In-lane packs undo the in-lane unpacks: the bytes come out in order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), bytes);
  }
  return vrow_sse2(rows, w, taps, i, n, o);
}

bool all_opaque(const uint32_t* src, int64_t n) {
  int64_t i = 0;
  for (; i + 1024 <= n; i += 1024) {
    uint32_t all = 0xFFFFFFFFu;
    for (int k = 0; k < 1024; ++k) all &= src[i + k];
    if ((all >> 24) != 0xFF) return false;
  }
  for (; i < n; ++i)
    if ((src[i] >> 24) != 0xFF) return false;
  return true;
}

}  // namespace

bool resample(const uint32_t* src, int sw, int sh, int dw, int dh, Filter f, std::vector<uint32_t>& out) {
  return resample(src, sw, sh, dw, dh, f, out, Rows::Best);
}

bool have_rows(Rows rows) { return rows != Rows::Avx2 || have_avx2(); }

bool resample(const uint32_t* src, int sw, int sh, int dw, int dh, Filter f, std::vector<uint32_t>& out, Rows rows) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || (int64_t)dw * dh > (int64_t(1) << 28)) return false;
  if (rows == Rows::Best) rows = have_avx2() ? Rows::Avx2 : Rows::Sse2;
  if (!have_rows(rows)) rows = Rows::C;
  // Premultiplied bytes, B G R A; source pixels narrower than a window
  // still work because the taps fold onto the edge.
  const bool opaque = all_opaque(src, (int64_t)sw * sh);
  std::vector<uint8_t> pre;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  if (!opaque) {
    pre.resize((size_t)sw * sh * 4);
    for (int64_t i = 0, n = (int64_t)sw * sh; i < n; ++i) {
      uint32_t v = src[i], a = v >> 24;
      pre[i * 4] = (uint8_t)(((v & 0xFF) * a + 127) / 255);
      pre[i * 4 + 1] = (uint8_t)((((v >> 8) & 0xFF) * a + 127) / 255);
      pre[i * 4 + 2] = (uint8_t)((((v >> 16) & 0xFF) * a + 127) / 255);
      pre[i * 4 + 3] = (uint8_t)a;
    }
    in = pre.data();
  }
  Taps tx = make_taps(sw, dw, f), ty = make_taps(sh, dh, f);
  int cx = std::min(tx.count, sw), cy = std::min(ty.count, sh);
  VectorTaps vx;
  const bool vector_h = rows != Rows::C && make_vector_taps(tx, cx, sw, dw, vx);
  // The horizontal pass's rows, cy of them in a ring: source row r in slot
  // r % cy (the windows' first rows never go back).
  const size_t line = (size_t)dw * 4;
  std::vector<uint8_t> ring(line * cy), bytes(line);
  int made = 0;  // source rows through the horizontal pass so far
  std::vector<const uint8_t*> taps((size_t)cy);
  out.resize((size_t)dw * dh);
  for (int y = 0; y < dh; ++y) {
    const int first = ty.first[(size_t)y];
    for (made = std::max(made, first); made < first + cy; ++made) {
      const uint8_t* row = in + (size_t)made * sw * 4;
      uint8_t* o = ring.data() + line * (made % cy);
      if (!vector_h)
        hrow_c(row, tx, cx, dw, o);
      else if (rows == Rows::Avx2)
        hrow_avx2(row, vx, dw, o);
      else
        hrow_sse2(row, vx, 0, dw, o);
    }
    for (int k = 0; k < cy; ++k) taps[(size_t)k] = ring.data() + line * ((first + k) % cy);
    const int16_t* w = &ty.weights[(size_t)y * ty.count];
    const int n = dw * 4;
    const int i = rows == Rows::Avx2   ? vrow_avx2(taps.data(), w, cy, 0, n, bytes.data())
                  : rows == Rows::Sse2 ? vrow_sse2(taps.data(), w, cy, 0, n, bytes.data())
                                       : 0;
    vrow_c(taps.data(), w, cy, i, n, bytes.data());
    uint32_t* o = out.data() + (size_t)y * dw;
    if (opaque) {
      for (int x = 0; x < dw; ++x) {
        uint32_t px;
        std::memcpy(&px, bytes.data() + (size_t)x * 4, 4);
        o[x] = px | 0xFF000000u;
      }
      continue;
    }
    for (int x = 0; x < dw; ++x) {
      const uint8_t* p = bytes.data() + (size_t)x * 4;
      uint32_t b = p[0], g = p[1], r = p[2], a = p[3];
      if (a == 0) {
        o[x] = 0;
        continue;
      }
      b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
      g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
      r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
      o[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return true;
}

uint32_t over(uint32_t s, uint32_t d) {
  uint32_t sa = s >> 24;
  if (sa == 255) return s;
  if (sa == 0) return d;
  uint32_t da = d >> 24;
  uint32_t keep = da * (255 - sa) / 255;  // destination alpha left showing
  uint32_t oa = sa + keep;
  auto ch = [&](int sh) {
    uint32_t sc = (s >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
    return ((sc * sa + dc * keep + oa / 2) / oa) << sh;
  };
  return oa << 24 | ch(16) | ch(8) | ch(0);
}

}  // namespace velk::gdip
