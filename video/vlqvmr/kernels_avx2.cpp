// AVX2 rows: the SSSE3 set with 16-pixel keyed YUV and read-back steps
// and wider repacks. Each step works on two 8-pixel halves, one per
// 128-bit lane, as the SSSE3 step does, then puts the pixels back in
// order; the tail goes to the SSSE3 set's row.
#include <immintrin.h>

#include "kernel_math.h"
#include "velk_yuv_rows.h"
#include "vlqvmr_kernels.h"

namespace vlqvmr {

namespace {

inline __m256i LoadU(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline __m128i LoadU128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreU(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// One of the two saturating differences is zero in each byte, so their OR is the absolute
// difference. Taking off the tolerance leaves zero where the byte is near enough: 10 against key
// 14 with tolerance 4 gives 4, then 0. The 32-bit compare then needs all four bytes to pass.
inline __m256i WithinTolerance(__m256i v, __m256i key, __m256i tol) {
  const __m256i d = _mm256_or_si256(_mm256_subs_epu8(v, key), _mm256_subs_epu8(key, v));
  return _mm256_cmpeq_epi32(_mm256_subs_epu8(d, tol), _mm256_setzero_si256());
}

// match must be all ones or all zeros in each 32-bit lane, and keyA and constA may have bits in
// the top byte only, as they are ORed over the colour bytes.
inline __m256i WithAlpha(__m256i bgrx, __m256i match, __m256i keyA, __m256i constA) {
  const __m256i a = _mm256_or_si256(_mm256_and_si256(match, keyA), _mm256_andnot_si256(match, constA));
  return _mm256_or_si256(_mm256_and_si256(bgrx, _mm256_set1_epi32(0x00FFFFFF)), a);
}

struct KeyVectors {
  __m256i key, tol, keyA, constA;
  KeyVectors(const KeyArgs& a, bool yuv) {
    uint32_t k, t;
    KeyWords(a, yuv, k, t);
    key = _mm256_set1_epi32(int32_t(k));
    tol = _mm256_set1_epi32(int32_t(t));
    // KeyWords has put zero (RGB) or V (YUV) in the top byte of k, so the alpha for matching
    // pixels has to come from the caller's key again.
    k = a.key;
    keyA = _mm256_set1_epi32(int32_t(k & 0xFF000000u));
    constA = _mm256_set1_epi32(int32_t(uint32_t(a.alpha) << 24));
  }
};

// Sixteen pixels as YUY2 bytes to 64 bytes B, G, R, A.
template <bool Studio, bool KeyYuv>
inline void KeyedYuy2x16(__m256i s, uint8_t* dst, const KeyArgs& a, const KeyVectors& kv) {
  const __m256i z = _mm256_setzero_si256();
  // Each 16-bit lane holds Y in its low byte and U or V in its high byte, U in even lanes and V in
  // odd ones.
  const __m256i y16 = _mm256_and_si256(s, _mm256_set1_epi16(0xFF));
  const __m256i uv = _mm256_sub_epi16(_mm256_srli_epi16(s, 8), _mm256_set1_epi16(128));
  const __m256i bias = _mm256_set1_epi32(4096);
  // ChromaTerms for a whole step: madd forms U * gu + V * gv for each pair with 32-bit precision,
  // then the same bias and shift follow. Packing and unpacking t with itself repeats each term,
  // giving t0 t0 t1 t1 and so on, one for each pixel of the pair.
  auto term = [&](int16_t gu, int16_t gv) {
    const __m256i g = _mm256_set1_epi32(int32_t(uint16_t(gu)) | int32_t(uint32_t(uint16_t(gv)) << 16));
    const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(uv, g), bias), 13);
    const __m256i p = _mm256_packs_epi32(t, t);
    return _mm256_unpacklo_epi16(p, p);
  };
  const __m256i bc = term(a.c.ub, 0), gc = term(a.c.ug, a.c.vg), rc = term(0, a.c.vr);
  __m256i y = y16;
  if (!Studio) {
    // ExpandLuma in 16-bit lanes, where mulhi supplies the shift by 16. For Y 235: d is 219, 219 *
    // 64 * 2384 >> 16 is 509, and (509 + 1) >> 1 is 255.
    const __m256i d = _mm256_subs_epu16(y16, _mm256_set1_epi16(16));
    const __m256i t = _mm256_mulhi_epu16(_mm256_slli_epi16(d, 6), _mm256_set1_epi16(2384));
    y = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), 1);
  }
  // The unsigned pack does the work of Clamp255, so sums below 0 or above 255 must reach it as
  // signed 16-bit values without wrapping.
  const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(y, bc), z);
  const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(y, gc), z);
  const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(y, rc), z);
  const __m256i bg = _mm256_unpacklo_epi8(b, g), rz = _mm256_unpacklo_epi8(r, z);
  // Lane-wise: p0 holds pixels 0-3 and 8-11, p1 pixels 4-7 and 12-15.
  const __m256i p0 = _mm256_unpacklo_epi16(bg, rz), p1 = _mm256_unpackhi_epi16(bg, rz);
  __m256i m0, m1;
  if (KeyYuv) {
    // The YUV key gives one result for each 32-bit Y, U, Y, V pair. Doubling it covers both pixels
    // and yields the same lane-wise order as p0 and p1.
    const __m256i pm = WithinTolerance(s, kv.key, kv.tol);
    m0 = _mm256_unpacklo_epi32(pm, pm);
    m1 = _mm256_unpackhi_epi32(pm, pm);
  } else {
    // The RGB key tests the converted and clamped bytes, pixel by pixel, as the plain row does.
    m0 = WithinTolerance(p0, kv.key, kv.tol);
    m1 = WithinTolerance(p1, kv.key, kv.tol);
  }
  const __m256i o0 = WithAlpha(p0, m0, kv.keyA, kv.constA), o1 = WithAlpha(p1, m1, kv.keyA, kv.constA);
  // 0x20 joins the low lanes (pixels 0-3 and 4-7), 0x31 the high lanes (8-11 and 12-15).
  StoreU(dst, _mm256_permute2x128_si256(o0, o1, 0x20));
  StoreU(dst + 32, _mm256_permute2x128_si256(o0, o1, 0x31));
}

// Relies on AvailableKernelRows listing the SSSE3 set first. The set is looked up at the first row
// call, not while the AVX2 table is being built, which would enter that function's static
// initialisation again.
const KernelRows& Ssse3() {
  static const KernelRows* rows = [] {
    NamedKernelRows sets[2];
    AvailableKernelRows(sets, 2);
    return sets[0].rows;
  }();
  return *rows;
}

template <bool Studio, bool KeyYuv>
void Yuy2KeyRow_AVX2(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, KeyYuv);
  int x = 0;
  for (; x + 16 <= width; x += 16) KeyedYuy2x16<Studio, KeyYuv>(LoadU(src + 2 * x), dst + 4 * x, a, kv);
  // The tail is 0 to 15 pixels and starts on an even pixel, so no chroma pair is split. The index
  // Studio + 2 * KeyYuv is the order in which the tables are filled.
  Ssse3().Yuy2Key[Studio + 2 * KeyYuv](src + 2 * x, dst + 4 * x, width - x, a);
}

template <bool Studio, bool KeyYuv>
void Nv12KeyRow_AVX2(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, KeyYuv);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i yy = LoadU128(y + x), cc = LoadU128(uv + x);
    // Interleaving luma with the U, V bytes makes YUY2, pixels 0-7 in the low lane and 8-15 in the
    // high one. Chroma has one byte per pixel of width, hence uv + x.
    const __m256i s = _mm256_set_m128i(_mm_unpackhi_epi8(yy, cc), _mm_unpacklo_epi8(yy, cc));
    KeyedYuy2x16<Studio, KeyYuv>(s, dst + 4 * x, a, kv);
  }
  Ssse3().Nv12Key[Studio + 2 * KeyYuv](y + x, uv + x, dst + 4 * x, width - x, a);
}

template <bool Studio, bool KeyYuv>
void P016KeyRow_AVX2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, KeyYuv);
  const __m256i hi = _mm256_set1_epi16(int16_t(0xFF00));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    // Only the top 8 bits of each sample count: luma moves down to the low byte, chroma stays in
    // the high byte. Y 0xABCD with U 0x80C0 gives 0x80AB.
    const __m256i s = _mm256_or_si256(_mm256_srli_epi16(LoadU(y + x), 8), _mm256_and_si256(LoadU(uv + x), hi));
    KeyedYuy2x16<Studio, KeyYuv>(s, dst + 4 * x, a, kv);
  }
  Ssse3().P016Key[Studio + 2 * KeyYuv](y + x, uv + x, dst + 4 * x, width - x, a);
}

void Rgb32KeyRgbRow_AVX2(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, false);
  const __m256i own = _mm256_set1_epi32(int32_t(0xFF000000u));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i px = LoadU(src + 4 * x);
    const __m256i m = WithinTolerance(px, kv.key, kv.tol);
    // Alpha -1 keeps the source alpha of pixels that miss the key; matching pixels still get the
    // key's alpha.
    StoreU(dst + 4 * x, WithAlpha(px, m, kv.keyA, a.alpha == -1 ? _mm256_and_si256(px, own) : kv.constA));
  }
  Ssse3().Rgb32Key[0](src + 4 * x, dst + 4 * x, width - x, a);
}

void P016ToYuy2DitherRow_AVX2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const uint16_t* d) {
  const __m256i hi = _mm256_set1_epi16(int16_t(0xFF00));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    // x moves by 16, so the offset is 0 or 16 and the load stays inside the 32 entries of a dither
    // row.
    const __m256i dv = LoadU(d + (x & 31));
    const __m256i ly = _mm256_srli_epi16(_mm256_adds_epu16(LoadU(y + x), dv), 8);
    const __m256i lc = _mm256_and_si256(_mm256_adds_epu16(LoadU(uv + x), dv), hi);
    StoreU(dst + 2 * x, _mm256_or_si256(ly, lc));
  }
  // The tail counts its own x from zero, so the dither pointer must carry the phase reached here.
  Ssse3().P016ToYuy2Dither(y + x, uv + x, dst + 2 * x, width - x, d + (x & 31));
}

// Read-backs, 16 pixels a step: Y, U, V in 16-bit lanes in pixel order,
// each clamped to 0..255.
struct Yuv16 {
  __m256i y, u, v;
};
// The zero fourth gain drops the alpha byte from the sum.
inline __m256i Gains(int r, int g, int b) {
  return _mm256_setr_epi16(int16_t(r), int16_t(g), int16_t(b), 0, int16_t(r), int16_t(g), int16_t(b), 0, int16_t(r),
                           int16_t(g), int16_t(b), 0, int16_t(r), int16_t(g), int16_t(b), 0);
}
// Sums of 8 pixels: lane-wise pixels 0-3 | 4-7.
inline __m256i Sums8(__m256i px, __m256i gains) {
  // madd leaves R and G in one sum and B alone in the next; hadd joins them into one total per
  // pixel.
  const __m256i z = _mm256_setzero_si256();
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, z), gains);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, z), gains);
  return _mm256_srai_epi32(_mm256_hadd_epi32(lo, hi), 14);
}
inline __m256i Sums16(__m256i a, __m256i b, __m256i gains, int off) {
  // The pack works by lane and leaves a0-3, b0-3, a4-7, b4-7; 0xD8 swaps the middle quarters back
  // into pixel order.
  const __m256i s = _mm256_permute4x64_epi64(_mm256_packs_epi32(Sums8(a, gains), Sums8(b, gains)), 0xD8);
  const __m256i t = _mm256_add_epi16(s, _mm256_set1_epi16(int16_t(off)));
  return _mm256_min_epi16(_mm256_max_epi16(t, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}
inline Yuv16 ReadbackYuv16(const uint8_t* src, const ReadbackCoeffs& c) {
  const __m256i a = LoadU(src), b = LoadU(src + 32);
  return {Sums16(a, b, Gains(c.yr, c.yg, c.yb), c.yoff), Sums16(a, b, Gains(c.ur, c.ug, c.ub), 128),
          Sums16(a, b, Gains(c.vr, c.vg, c.vb), 128)};
}
// Rounded mean (a + b + 1) >> 1 of each even lane and its right neighbour: 100 and 103 give 102.
// The mask drops the odd lanes, whose result is no pair's mean.
inline __m256i PairMeans(__m256i v) {
  return _mm256_and_si256(_mm256_avg_epu16(v, _mm256_srli_epi32(v, 16)), _mm256_set1_epi32(0xFFFF));
}
inline __m256i Chroma(__m256i um, __m256i vm) { return _mm256_or_si256(um, _mm256_slli_epi32(vm, 16)); }
// 16 16-bit lanes to 16 bytes.
inline __m128i Bytes16(__m256i v) {
  // After the pack each lane holds its 8 bytes twice; 0x08 brings one copy from each lane
  // together.
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

template <int M>
void RgbaToYuy2Row_AVX2(const uint8_t* src, uint8_t* dst, int width) {
  const ReadbackCoeffs& c = kReadback[M];
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const Yuv16 p = ReadbackYuv16(src + 4 * x, c);
    const __m256i ch = Chroma(PairMeans(p.u), PairMeans(p.v));
    StoreU(dst + 2 * x, _mm256_unpacklo_epi8(_mm256_packus_epi16(p.y, p.y), _mm256_packus_epi16(ch, ch)));
  }
  Ssse3().RgbaToYuy2[M](src + 4 * x, dst + 2 * x, width - x);
}

template <int M>
void RgbaToNv12Row_AVX2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int width) {
  const ReadbackCoeffs& c = kReadback[M];
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const Yuv16 a = ReadbackYuv16(s0 + 4 * x, c), b = ReadbackYuv16(s1 + 4 * x, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), Bytes16(a.y));
    if (y1) _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), Bytes16(b.y));
    // Across first, then down, rounding each time as the plain row does. Means of 10, 11 and of
    // 10, 10 are 11 and 10, which give 11, while one mean of all four would give 10.
    const __m256i um = _mm256_avg_epu16(PairMeans(a.u), PairMeans(b.u));
    const __m256i vm = _mm256_avg_epu16(PairMeans(a.v), PairMeans(b.v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), Bytes16(Chroma(um, vm)));
  }
  Ssse3().RgbaToNv12[M](s0 + 4 * x, s1 + 4 * x, y0 + x, y1 ? y1 + x : nullptr, uv + x, width - x);
}

}  // namespace

// Entries not assigned here, such as Rgb32Key[1], Rgb24Key and Nv12ToYuy2, keep what the caller's
// table already held.
void UseAvx2KernelRows(KernelRows* rows) {
  rows->Yuy2Key[0] = Yuy2KeyRow_AVX2<false, false>;
  rows->Yuy2Key[1] = Yuy2KeyRow_AVX2<true, false>;
  rows->Yuy2Key[2] = Yuy2KeyRow_AVX2<false, true>;
  rows->Yuy2Key[3] = Yuy2KeyRow_AVX2<true, true>;
  rows->Nv12Key[0] = Nv12KeyRow_AVX2<false, false>;
  rows->Nv12Key[1] = Nv12KeyRow_AVX2<true, false>;
  rows->Nv12Key[2] = Nv12KeyRow_AVX2<false, true>;
  rows->Nv12Key[3] = Nv12KeyRow_AVX2<true, true>;
  rows->P016Key[0] = P016KeyRow_AVX2<false, false>;
  rows->P016Key[1] = P016KeyRow_AVX2<true, false>;
  rows->P016Key[2] = P016KeyRow_AVX2<false, true>;
  rows->P016Key[3] = P016KeyRow_AVX2<true, true>;
  rows->Rgb32Key[0] = Rgb32KeyRgbRow_AVX2;
  rows->P016ToYuy2 = velkyuv::P016ToYUY2Row_AVX2;
  rows->P016ToYuy2Dither = P016ToYuy2DitherRow_AVX2;
  rows->Rgb24ToRgba = velkyuv::Avx2Rows()->RGB24ToRGBA;
  rows->SwapRedBlue = velkyuv::SwapRB32Row_AVX2;
  rows->RgbaToYuy2[0] = RgbaToYuy2Row_AVX2<0>;
  rows->RgbaToYuy2[1] = RgbaToYuy2Row_AVX2<1>;
  rows->RgbaToYuy2[2] = RgbaToYuy2Row_AVX2<2>;
  rows->RgbaToYuy2[3] = RgbaToYuy2Row_AVX2<3>;
  rows->RgbaToNv12[0] = RgbaToNv12Row_AVX2<0>;
  rows->RgbaToNv12[1] = RgbaToNv12Row_AVX2<1>;
  rows->RgbaToNv12[2] = RgbaToNv12Row_AVX2<2>;
  rows->RgbaToNv12[3] = RgbaToNv12Row_AVX2<3>;
}

}  // namespace vlqvmr
