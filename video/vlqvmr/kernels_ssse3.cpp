// SSSE3 rows. Each takes any width: vector steps over whole 8-pixel groups
// that lie inside the row, then the plain row for the rest.
#include <emmintrin.h>
#include <tmmintrin.h>

#include "kernel_math.h"
#include "velk_yuv_rows.h"
#include "vlqvmr_kernels.h"

namespace vlqvmr {

namespace {

// Unaligned access is needed here: rows may start at any byte, and the 24-bit loops below step
// through the source 12 bytes at a time.
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// Reads exactly 8 bytes and zeroes the upper half, so the last NV12 group does not touch anything
// past its 8 luma and 8 chroma bytes.
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Per 32-bit pixel or pair: all bytes within tolerance (a tolerance byte
// of 0xFF lets its byte pass).
inline __m128i WithinTolerance(__m128i v, __m128i key, __m128i tol) {
  // At least one of the two saturating differences is zero, so the OR is |v - key|: 100 against
  // 110 gives 0 | 10 = 10.
  const __m128i d = _mm_or_si128(_mm_subs_epu8(v, key), _mm_subs_epu8(key, v));
  // Taking off the tolerance leaves zero just where a byte passes. The compare works on whole
  // 32-bit lanes, so a lane becomes all ones if its four bytes pass together and zero otherwise.
  return _mm_cmpeq_epi32(_mm_subs_epu8(d, tol), _mm_setzero_si128());
}

// Alpha bytes from the match mask: the key's alpha or the constant one.
inline __m128i WithAlpha(__m128i bgrx, __m128i match, __m128i keyA, __m128i constA) {
  // This is a select because each match lane is all ones or all zeros. keyA and constA must hold
  // nothing below their top byte, or the OR that follows would change the colours.
  const __m128i a = _mm_or_si128(_mm_and_si128(match, keyA), _mm_andnot_si128(match, constA));
  return _mm_or_si128(_mm_and_si128(bgrx, _mm_set1_epi32(0x00FFFFFF)), a);
}

struct KeyVectors {
  __m128i key, tol, keyA, constA;
  // Built once per row, before the loop. The yuv flag must agree with what the row compares: Y, U,
  // Y, V groups if true, B, G, R pixels if false.
  KeyVectors(const KeyArgs& a, bool yuv) {
    uint32_t k, t;
    KeyWords(a, yuv, k, t);
    key = _mm_set1_epi32(int32_t(k));
    tol = _mm_set1_epi32(int32_t(t));
    // In YUV mode the comparison word lines up with a Y, U, Y, V group, so its top byte is not an
    // alpha. The alpha for matches is therefore read from a.key itself in both modes.
    k = a.key;
    keyA = _mm_set1_epi32(int32_t(k & 0xFF000000u));
    // Keeps the low 8 bits of alpha: 128 gives 0x80000000, and -1 gives 0xFF000000, which is
    // opaque.
    constA = _mm_set1_epi32(int32_t(uint32_t(a.alpha) << 24));
  }
};

// Eight pixels given as YUY2 bytes to 32 bytes B, G, R, A.
template <bool Studio, bool KeyYuv>
inline void KeyedYuy2x8(__m128i s, uint8_t* dst, const KeyArgs& a, const KeyVectors& kv) {
  // Each 16-bit lane of s holds luma in its low byte and a chroma byte in its high one, so a mask
  // and a shift separate them.
  const __m128i lo = _mm_set1_epi16(0xFF);
  const __m128i y16 = _mm_and_si128(s, lo);
  const __m128i uv = _mm_sub_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(128));  // u0 v0 u1 v1 ...
  // Half of 1 << 13, which makes the shift by 13 round to nearest. The chroma gains are thus
  // scaled by 8192.
  const __m128i bias = _mm_set1_epi32(4096);
  auto term = [&](int16_t gu, int16_t gv) {
    // The two gains sit side by side so that madd yields u * gu + v * gv, one 32-bit sum per pixel
    // pair. Going through uint16_t stops the sign bits of a negative gu from overwriting gv.
    const __m128i g = _mm_set1_epi32(int32_t(uint16_t(gu)) | int32_t(uint32_t(uint16_t(gv)) << 16));
    const __m128i t = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(uv, g), bias), 13);
    const __m128i p = _mm_packs_epi32(t, t);
    return _mm_unpacklo_epi16(p, p);  // each pair's term for both pixels
  };
  const __m128i bc = term(a.c.ub, 0), gc = term(a.c.ug, a.c.vg), rc = term(0, a.c.vr);
  __m128i y = y16;
  if (!Studio) {
    // Expands luma from 16..235 to 0..255 in unsigned 16-bit steps. For 235, d is 219, 219 * 64 *
    // 2384 >> 16 is 509, and (509 + 1) >> 1 is 255. Luma below 16 saturates to 0, and 255 gives
    // 278, which the pack below clamps.
    const __m128i d = _mm_subs_epu16(y16, _mm_set1_epi16(16));
    const __m128i t = _mm_mulhi_epu16(_mm_slli_epi16(d, 6), _mm_set1_epi16(2384));
    y = _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), 1);
  }
  // The signed-to-unsigned pack is the clamp to 0..255 for sums that chroma pushed out of range.
  const __m128i b = _mm_packus_epi16(_mm_add_epi16(y, bc), _mm_setzero_si128());
  const __m128i g = _mm_packus_epi16(_mm_add_epi16(y, gc), _mm_setzero_si128());
  const __m128i r = _mm_packus_epi16(_mm_add_epi16(y, rc), _mm_setzero_si128());
  // Two rounds of interleaving turn the three planes into B, G, R, 0 pixels. WithAlpha fills the
  // zero byte at the end.
  const __m128i bg = _mm_unpacklo_epi8(b, g), rz = _mm_unpacklo_epi8(r, _mm_setzero_si128());
  __m128i p0 = _mm_unpacklo_epi16(bg, rz), p1 = _mm_unpackhi_epi16(bg, rz);
  __m128i m0, m1;
  if (KeyYuv) {
    // The key is tested on the source bytes, one mask lane per Y, U, Y, V group. Doubling the
    // lanes keys both pixels of a pair together, so one luma outside the tolerance keeps the whole
    // pair from matching.
    const __m128i pm = WithinTolerance(s, kv.key, kv.tol);
    m0 = _mm_unpacklo_epi32(pm, pm);
    m1 = _mm_unpackhi_epi32(pm, pm);
  } else {
    m0 = WithinTolerance(p0, kv.key, kv.tol);
    m1 = WithinTolerance(p1, kv.key, kv.tol);
  }
  StoreU(dst, WithAlpha(p0, m0, kv.keyA, kv.constA));
  StoreU(dst + 16, WithAlpha(p1, m1, kv.keyA, kv.constA));
}

// The plain row is picked with the same index that UseSsse3KernelRows stores this instance under:
// Studio in bit 0, KeyYuv in bit 1. The rest starts at a multiple of 8, so no chroma pair is
// split: width 21 gives 16 vector pixels and 5 plain ones.
template <bool Studio, bool KeyYuv>
void Yuy2KeyRow_SSSE3(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, KeyYuv);
  int x = 0;
  for (; x + 8 <= width; x += 8) KeyedYuy2x8<Studio, KeyYuv>(LoadU(src + 2 * x), dst + 4 * x, a, kv);
  PlainKernelRows().Yuy2Key[Studio + 2 * KeyYuv](src + 2 * x, dst + 4 * x, width - x, a);
}

template <bool Studio, bool KeyYuv>
void Nv12KeyRow_SSSE3(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, KeyYuv);
  int x = 0;
  // Interleaving 8 luma bytes with 4 U, V pairs gives the YUY2 layout. Chroma advances by x bytes
  // just like luma, because two bytes serve two pixels.
  for (; x + 8 <= width; x += 8)
    KeyedYuy2x8<Studio, KeyYuv>(_mm_unpacklo_epi8(Load8(y + x), Load8(uv + x)), dst + 4 * x, a, kv);
  PlainKernelRows().Nv12Key[Studio + 2 * KeyYuv](y + x, uv + x, dst + 4 * x, width - x, a);
}

// 16-bit samples by their high bytes, joined as YUY2 bytes.
inline __m128i P016AsYuy2(const uint16_t* y, const uint16_t* uv) {
  // Luma 0xABCD becomes 0x00AB and chroma 0xABCD becomes 0xAB00, so the OR puts them in the low
  // and high byte of a lane. The low bytes are dropped without rounding.
  return _mm_or_si128(_mm_srli_epi16(LoadU(y), 8), _mm_and_si128(LoadU(uv), _mm_set1_epi16(int16_t(0xFF00))));
}

template <bool Studio, bool KeyYuv>
void P016KeyRow_SSSE3(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, KeyYuv);
  int x = 0;
  for (; x + 8 <= width; x += 8) KeyedYuy2x8<Studio, KeyYuv>(P016AsYuy2(y + x, uv + x), dst + 4 * x, a, kv);
  PlainKernelRows().P016Key[Studio + 2 * KeyYuv](y + x, uv + x, dst + 4 * x, width - x, a);
}

// Source alpha kept (constant alpha -1) or replaced.
inline __m128i Rgb32KeyRgb4(__m128i px, const KeyVectors& kv, bool ownAlpha) {
  const __m128i m = WithinTolerance(px, kv.key, kv.tol);
  // With ownAlpha, pixels that miss the key keep their alpha. WithAlpha clears the top byte of px
  // before it puts the chosen alpha in.
  const __m128i other = ownAlpha ? _mm_and_si128(px, _mm_set1_epi32(int32_t(0xFF000000u))) : kv.constA;
  return WithAlpha(px, m, kv.keyA, other);
}

void Rgb32KeyRgbRow_SSSE3(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, false);
  // This has to be tested apart from KeyVectors, where alpha -1 simply turns into the constant
  // 255.
  const bool own = a.alpha == -1;
  int x = 0;
  for (; x + 4 <= width; x += 4) StoreU(dst + 4 * x, Rgb32KeyRgb4(LoadU(src + 4 * x), kv, own));
  PlainKernelRows().Rgb32Key[0](src + 4 * x, dst + 4 * x, width - x, a);
}

void Rgb24KeyRgbRow_SSSE3(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, false);
  // Index -1 writes a zero byte, so each 3-byte pixel becomes B, G, R, 0. With no source alpha to
  // keep, the row passes ownAlpha as false and alpha -1 comes out as 255.
  const __m128i shuf = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  // 16 bytes loaded for 12 used: only while they lie inside the row.
  for (; 3 * x + 16 <= 3 * width; x += 4)
    StoreU(dst + 4 * x, Rgb32KeyRgb4(_mm_shuffle_epi8(LoadU(src + 3 * x), shuf), kv, false));
  // The load limit can leave four or more pixels here. At width 8 the loop stops after one step,
  // since 12 + 16 is more than 24, and the last 4 pixels go to the plain row.
  PlainKernelRows().Rgb24Key[0](src + 3 * x, dst + 4 * x, width - x, a);
}

void P016ToYuy2DitherRow_SSSE3(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const uint16_t* d) {
  const __m128i hi = _mm_set1_epi16(int16_t(0xFF00));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    // The dither table repeats every 32 entries. x is a multiple of 8, so the load starts at entry
    // 0, 8, 16 or 24 and stays inside the table.
    const __m128i dv = LoadU(d + (x & 31));
    // The saturating add keeps bright samples bright: 0xFFF0 + 0x20 stays at 0xFFFF, where a plain
    // add would wrap to 0x0010 and turn white to black.
    const __m128i ly = _mm_srli_epi16(_mm_adds_epu16(LoadU(y + x), dv), 8);
    const __m128i lc = _mm_and_si128(_mm_adds_epu16(LoadU(uv + x), dv), hi);
    StoreU(dst + 2 * x, _mm_or_si128(ly, lc));
  }
  PlainKernelRows().P016ToYuy2Dither(y + x, uv + x, dst + 2 * x, width - x, d + (x & 31));
}

// Read-backs: Y, U, V of 8 R, G, B, A pixels in 16-bit lanes, each
// clamped to 0..255.
struct Yuv8 {
  __m128i y, u, v;
};
// The zero fourth gain removes the alpha byte from the sums. Arguments follow the byte order of
// the pixels, so callers with B, G, R, X data pass the blue gain first.
inline __m128i Gains(int r, int g, int b) {
  return _mm_setr_epi16(int16_t(r), int16_t(g), int16_t(b), 0, int16_t(r), int16_t(g), int16_t(b), 0);
}
// Each w holds two pixels. madd forms two partial sums per pixel and hadd joins them, keeping
// pixel order. Gains are scaled by 1 << 14, and the shift rounds down before the offset is added
// and the result clamped.
inline __m128i Sums8(__m128i w0, __m128i w1, __m128i w2, __m128i w3, __m128i gains, int off) {
  const __m128i a = _mm_srai_epi32(_mm_hadd_epi32(_mm_madd_epi16(w0, gains), _mm_madd_epi16(w1, gains)), 14);
  const __m128i b = _mm_srai_epi32(_mm_hadd_epi32(_mm_madd_epi16(w2, gains), _mm_madd_epi16(w3, gains)), 14);
  const __m128i s = _mm_add_epi16(_mm_packs_epi32(a, b), _mm_set1_epi16(int16_t(off)));
  return _mm_min_epi16(_mm_max_epi16(s, _mm_setzero_si128()), _mm_set1_epi16(255));
}
// Pixels 0-3 and 4-7 (4 bytes each); gains in the order of their bytes.
inline Yuv8 Yuv8Of(__m128i s0, __m128i s1, __m128i gy, int yoff, __m128i gu, __m128i gv) {
  const __m128i z = _mm_setzero_si128();
  const __m128i w0 = _mm_unpacklo_epi8(s0, z), w1 = _mm_unpackhi_epi8(s0, z);
  const __m128i w2 = _mm_unpacklo_epi8(s1, z), w3 = _mm_unpackhi_epi8(s1, z);
  return {Sums8(w0, w1, w2, w3, gy, yoff), Sums8(w0, w1, w2, w3, gu, 128), Sums8(w0, w1, w2, w3, gv, 128)};
}
inline Yuv8 ReadbackYuv8(const uint8_t* src, const ReadbackCoeffs& c) {
  return Yuv8Of(LoadU(src), LoadU(src + 16), Gains(c.yr, c.yg, c.yb), c.yoff, Gains(c.ur, c.ug, c.ub),
                Gains(c.vr, c.vg, c.vb));
}
// Pair means (a + b + 1) >> 1 in the even lanes, zero in the odd ones.
inline __m128i PairMeans(__m128i v) {
  // The shift moves each odd pixel beside its even neighbour: 100 and 103 average to 102. The mask
  // clears the odd lanes, which Chroma needs to be zero before it ORs V into them.
  return _mm_and_si128(_mm_avg_epu16(v, _mm_srli_epi32(v, 16)), _mm_set1_epi32(0xFFFF));
}
// U means in the even lanes, V means in the odd: the chroma bytes in order.
inline __m128i Chroma(__m128i um, __m128i vm) { return _mm_or_si128(um, _mm_slli_epi32(vm, 16)); }

// Eight B, G, R, X pixels (p0: 0-3, p1: 4-7) with the YUV key of their
// BT.709 values per pair.
inline void RgbKeyYuv8(__m128i p0, __m128i p1, uint8_t* dst, const KeyVectors& kv, bool ownAlpha) {
  // Blue, green and red gains in that order. White gives 255 * 14069 >> 14 = 218, plus 16 is 234.
  // Each chroma row adds up to zero, so greys give exactly 128.
  const Yuv8 v = Yuv8Of(p0, p1, Gains(1015, 10063, 2991), 16, Gains(7196, -5548, -1648), Gains(-660, -6536, 7196));
  const __m128i ch = Chroma(PairMeans(v.u), PairMeans(v.v));
  // The pixels are laid out as Y, U, Y, V groups for the compare alone. The colours written out
  // are the untouched p0 and p1.
  const __m128i pairs = _mm_unpacklo_epi8(_mm_packus_epi16(v.y, v.y), _mm_packus_epi16(ch, ch));
  const __m128i pm = WithinTolerance(pairs, kv.key, kv.tol);
  const __m128i own = _mm_set1_epi32(int32_t(0xFF000000u));
  StoreU(dst, WithAlpha(p0, _mm_unpacklo_epi32(pm, pm), kv.keyA, ownAlpha ? _mm_and_si128(p0, own) : kv.constA));
  StoreU(dst + 16,
         WithAlpha(p1, _mm_unpackhi_epi32(pm, pm), kv.keyA, ownAlpha ? _mm_and_si128(p1, own) : kv.constA));
}

void Rgb32KeyYuvRow_SSSE3(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, true);
  int x = 0;
  for (; x + 8 <= width; x += 8) RgbKeyYuv8(LoadU(src + 4 * x), LoadU(src + 4 * x + 16), dst + 4 * x, kv, a.alpha == -1);
  PlainKernelRows().Rgb32Key[1](src + 4 * x, dst + 4 * x, width - x, a);
}

void Rgb24KeyYuvRow_SSSE3(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a) {
  const KeyVectors kv(a, true);
  const __m128i shuf = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  // Two 16-byte loads 12 bytes apart: only while both lie inside the row.
  for (; 3 * x + 28 <= 3 * width; x += 8) {
    const __m128i p0 = _mm_shuffle_epi8(LoadU(src + 3 * x), shuf), p1 = _mm_shuffle_epi8(LoadU(src + 3 * x + 12), shuf);
    RgbKeyYuv8(p0, p1, dst + 4 * x, kv, false);
  }
  // A row of 8 pixels has 24 bytes, fewer than the 28 the loop needs, so it goes wholly to the
  // plain row; 10 pixels are the least that take a vector step.
  PlainKernelRows().Rgb24Key[1](src + 3 * x, dst + 4 * x, width - x, a);
}

// M picks the coefficients and the plain row for the rest, so kReadback and the RgbaToYuy2 and
// RgbaToNv12 tables must share one order.
template <int M>
void RgbaToYuy2Row_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
  const ReadbackCoeffs& c = kReadback[M];
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const Yuv8 p = ReadbackYuv8(src + 4 * x, c);
    const __m128i ch = Chroma(PairMeans(p.u), PairMeans(p.v));
    StoreU(dst + 2 * x, _mm_unpacklo_epi8(_mm_packus_epi16(p.y, p.y), _mm_packus_epi16(ch, ch)));
  }
  PlainKernelRows().RgbaToYuy2[M](src + 4 * x, dst + 2 * x, width - x);
}

template <int M>
void RgbaToNv12Row_SSSE3(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int width) {
  const ReadbackCoeffs& c = kReadback[M];
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    // s1 is read even when y1 is null, since the chroma averages both rows. A caller without a
    // second row still has to pass a readable s1.
    const Yuv8 a = ReadbackYuv8(s0 + 4 * x, c), b = ReadbackYuv8(s1 + 4 * x, c);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(a.y, a.y));
    if (y1) _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(b.y, b.y));
    // The vertical mean is taken of rounded horizontal means, so rounding up happens twice:
    // samples 0, 1 over 0, 0 give 1 and 0, then 1.
    const __m128i um = _mm_avg_epu16(PairMeans(a.u), PairMeans(b.u));
    const __m128i vm = _mm_avg_epu16(PairMeans(a.v), PairMeans(b.v));
    const __m128i ch = Chroma(um, vm);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + x), _mm_packus_epi16(ch, ch));
  }
  // A null y1 is passed on as null; adding x to it would make it look like a real row.
  PlainKernelRows().RgbaToNv12[M](s0 + 4 * x, s1 + 4 * x, y0 + x, y1 ? y1 + x : nullptr, uv + x, width - x);
}

void Nv12ToYuy2Row_SSSE3(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width) {
  // The library row gets an even width, and an odd last pixel goes to the plain row: width 7
  // splits into 6 and 1.
  const int pairs = width & ~1;
  velkyuv::Ssse3Rows()->NV12ToYUY2(y, uv, dst, pairs);
  PlainKernelRows().Nv12ToYuy2(y + pairs, uv + pairs, dst + 2 * pairs, width - pairs);
}

}  // namespace

// Replaces entries of the table with the rows above, without testing the processor, so the caller
// must know that SSSE3 is present. The rows hand their remaining pixels to PlainKernelRows(), so
// that table must keep its plain entries: a row that found itself there would call itself without
// end. For the keyed YUV formats, bit 0 of the index is Studio and bit 1 the YUV key; for the RGB
// sources, index 1 is the YUV key.
void UseSsse3KernelRows(KernelRows* rows) {
  rows->Yuy2Key[0] = Yuy2KeyRow_SSSE3<false, false>;
  rows->Yuy2Key[1] = Yuy2KeyRow_SSSE3<true, false>;
  rows->Yuy2Key[2] = Yuy2KeyRow_SSSE3<false, true>;
  rows->Yuy2Key[3] = Yuy2KeyRow_SSSE3<true, true>;
  rows->Nv12Key[0] = Nv12KeyRow_SSSE3<false, false>;
  rows->Nv12Key[1] = Nv12KeyRow_SSSE3<true, false>;
  rows->Nv12Key[2] = Nv12KeyRow_SSSE3<false, true>;
  rows->Nv12Key[3] = Nv12KeyRow_SSSE3<true, true>;
  rows->P016Key[0] = P016KeyRow_SSSE3<false, false>;
  rows->P016Key[1] = P016KeyRow_SSSE3<true, false>;
  rows->P016Key[2] = P016KeyRow_SSSE3<false, true>;
  rows->P016Key[3] = P016KeyRow_SSSE3<true, true>;
  rows->Rgb32Key[0] = Rgb32KeyRgbRow_SSSE3;
  rows->Rgb24Key[0] = Rgb24KeyRgbRow_SSSE3;
  rows->Rgb32Key[1] = Rgb32KeyYuvRow_SSSE3;
  rows->Rgb24Key[1] = Rgb24KeyYuvRow_SSSE3;
  rows->Nv12ToYuy2 = Nv12ToYuy2Row_SSSE3;
  rows->P016ToYuy2 = velkyuv::P016ToYUY2Row_SSSE3;
  rows->P016ToYuy2Dither = P016ToYuy2DitherRow_SSSE3;
  rows->Rgb24ToRgba = velkyuv::Ssse3Rows()->RGB24ToRGBA;
  rows->RgbaToYuy2[0] = RgbaToYuy2Row_SSSE3<0>;
  rows->RgbaToYuy2[1] = RgbaToYuy2Row_SSSE3<1>;
  rows->RgbaToYuy2[2] = RgbaToYuy2Row_SSSE3<2>;
  rows->RgbaToYuy2[3] = RgbaToYuy2Row_SSSE3<3>;
  rows->RgbaToNv12[0] = RgbaToNv12Row_SSSE3<0>;
  rows->RgbaToNv12[1] = RgbaToNv12Row_SSSE3<1>;
  rows->RgbaToNv12[2] = RgbaToNv12Row_SSSE3<2>;
  rows->RgbaToNv12[3] = RgbaToNv12Row_SSSE3<3>;
  rows->SwapRedBlue = velkyuv::SwapRB32Row_SSSE3;
}

}  // namespace vlqvmr
