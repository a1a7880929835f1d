// AVX2 rows: the YUV to RGB rows, 16 pixels a step, with the same integer
// formulas as the plain rows, the 10-bit shifts, the YUY2 and U, V splits
// and the RGB repacks. Every other row is the SSSE3 one.
#include <immintrin.h>

#include "velk_yuv_rows.h"
#include "rows_x86.h"
#include "rows_yuv_math.h"

namespace velkyuv {

namespace {

// Unaligned load: a row may start at any byte address, so the aligned form, which faults off a
// 32-byte boundary, can't be used here.
inline __m256i LoadU256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// The 16-bit lane arithmetic that YuvToRgbMath is instantiated with, so the formula is written
// apart from the vector width. All operations wrap modulo 65536; none of them saturates.
struct Ops256 {
  using V = __m256i;
  static V Set(int32_t x) { return _mm256_set1_epi16(int16_t(x)); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  // Keeps the low 16 bits of each product, so larger products wrap: 298 x 219 = 65262 reads back
  // as -274 in a signed lane.
  static V Mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
  // The shift is arithmetic, so negative sums stay negative and the unsigned pack in Store can
  // still turn them into 0.
  static V Shr8(V a) { return _mm256_srai_epi16(a, 8); }
};

// 16 pixels, each lane a 16-bit sample (chroma already per pixel, lane
// order = pixel order), to 48 bytes B, G, R.
class YuvToRgb16 {
 public:
  // Each row function builds one converter before its loop, so the coefficients are set up once
  // per row and not once per step.
  explicit YuvToRgb16(const YuvCoeffs& k) : math_(k) {}

  // The three inputs hold one sample per pixel in 16-bit lanes, values 0 to 255. Packing works
  // within 128-bit lanes, so the low lanes carry pixels 0-7 and the high lanes pixels 8-15, and no
  // permute is needed before the two halves are stored.
  void Store(__m256i y, __m256i u, __m256i v, uint8_t* dst) const {
    __m256i r, g, b;
    math_.Compute(y, u, v, &r, &g, &b);
    // The pack reads signed lanes and saturates to a byte, which is the final clamp: -20 becomes 0
    // and 300 becomes 255.
    const __m256i rg = _mm256_packus_epi16(r, g);  // per lane: R0..7 G0..7
    const __m256i bb = _mm256_packus_epi16(b, b);
    StoreRgb24x8(_mm256_castsi256_si128(rg), _mm256_castsi256_si128(bb), dst);
    // Pixels 8-15 start 24 bytes on, eight pixels of three bytes after the first half.
    StoreRgb24x8(_mm256_extracti128_si256(rg, 1), _mm256_extracti128_si256(bb, 1), dst + 24);
  }

 private:
  YuvToRgbMath<Ops256> math_;
};

// Byte shuffles to 16-bit lanes: each lane's byte at the index, or zero.
inline __m256i Widen(__m256i v, __m256i mask) { return _mm256_shuffle_epi8(v, mask); }
// A shuffle index with its top bit set writes a zero byte, which makes the upper half of each
// widened 16-bit sample zero.
constexpr int8_t Z = -128;

// In a 16-bit lane of YUY2 the low byte is Y and the high byte is U or V, so masking gives Y and a
// shuffle repeats each chroma byte for both pixels of its pair. Steps of 16 pixels end between
// pairs, so the tail starts on a Y0 U0 Y1 V0 group.
void YUY2ToRGB24Row_AVX2(const uint8_t* src, uint8_t* dst, int width, const YuvCoeffs& k) {
  const YuvToRgb16 conv(k);
  const __m256i lo8 = _mm256_set1_epi16(0x00FF);
  // Per 128-bit lane Y0 U0 Y1 V0 ...: U and V of each pixel's pair.
  const __m256i us = _mm256_setr_epi8(1, Z, 1, Z, 5, Z, 5, Z, 9, Z, 9, Z, 13, Z, 13, Z, 1, Z, 1, Z, 5, Z, 5, Z, 9, Z, 9,
                                      Z, 13, Z, 13, Z);
  // V sits two bytes after U in each group: bytes 3, 7, 11 and 15 of a lane, each used for two
  // pixels.
  const __m256i vs = _mm256_setr_epi8(3, Z, 3, Z, 7, Z, 7, Z, 11, Z, 11, Z, 15, Z, 15, Z, 3, Z, 3, Z, 7, Z, 7, Z, 11, Z,
                                      11, Z, 15, Z, 15, Z);
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 32, dst += 48) {
    const __m256i s = LoadU256(src);
    conv.Store(_mm256_and_si256(s, lo8), Widen(s, us), Widen(s, vs), dst);
  }
  // The pointers have moved along with x, so they already address the first pixel left, and up to
  // 15 pixels go to the SSSE3 row.
  if (x < width) Ssse3Rows()->YUY2ToRGB24(src, dst, width - x, k);
}

// Each 32-bit word of the source is one pair Y0 U Y1 V and gives one output pixel; Y1 is dropped.
// Sixteen output pixels therefore use 64 source bytes: output pixel 3 comes from bytes 12-15, with
// the Y of input pixel 6.
void YUY2ToRGB24HalfRow_AVX2(const uint8_t* src, uint8_t* dst, int out_width, const YuvCoeffs& k) {
  const YuvToRgb16 conv(k);
  const __m256i lo8 = _mm256_set1_epi32(0xFF);
  // packs interleaves the two loads by lane; this puts the pairs in order.
  auto pack = [](__m256i a, __m256i b) {
    // The pack leaves the 64-bit quarters as a low, b low, a high, b high; the permute swaps the
    // middle two. The values are at most 255, so the signed saturation of the pack never changes
    // them.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  };
  int i = 0;
  for (; i + 16 <= out_width; i += 16, src += 64, dst += 48) {
    const __m256i a = LoadU256(src), b = LoadU256(src + 32);
    const __m256i y = pack(_mm256_and_si256(a, lo8), _mm256_and_si256(b, lo8));
    const __m256i u = pack(_mm256_and_si256(_mm256_srli_epi32(a, 8), lo8), _mm256_and_si256(_mm256_srli_epi32(b, 8), lo8));
    // V is the top byte, so the logical shift alone isolates it and no mask is needed.
    const __m256i v = pack(_mm256_srli_epi32(a, 24), _mm256_srli_epi32(b, 24));
    conv.Store(y, u, v, dst);
  }
  if (i < out_width) Ssse3Rows()->YUY2ToRGB24Half(src, dst, out_width - i, k);
}

// Each chroma byte is doubled by interleaving the register with itself, U0 U0 U1 U1 and so on,
// then widened to 16 bits in pixel order.
void I422ToRGB24Row_AVX2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                         const YuvCoeffs& k) {
  const YuvToRgb16 conv(k);
  int x = 0;
  for (; x + 16 <= width; x += 16, y += 16, u += 8, v += 8, dst += 48) {
    // Only eight chroma bytes belong to 16 pixels; a 16-byte load could read past the end of the
    // chroma row on the last step.
    const __m128i uu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    const __m128i vv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    conv.Store(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))),
               _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(uu, uu)), _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(vv, vv)), dst);
  }
  if (x < width) Ssse3Rows()->I422ToRGB24(y, u, v, dst, width - x, k);
}

// Takes 16-bit U, V pairs and repeats each sample for two pixels: the word U0 V0 becomes U0 U0 in
// one result and V0 V0 in the other. The work stays inside 32-bit words, so the order across the
// 128-bit lanes is kept.
inline void SplitPairsPerPixel(__m256i uv, __m256i* u, __m256i* v) {
  const __m256i uu = _mm256_and_si256(uv, _mm256_set1_epi32(0xFFFF)), vv = _mm256_srli_epi32(uv, 16);
  *u = _mm256_or_si256(uu, _mm256_slli_epi32(uu, 16));
  *v = _mm256_or_si256(vv, _mm256_slli_epi32(vv, 16));
}

// Two pixels share two chroma bytes, so the same offset x serves both the Y and the chroma row. It
// is a multiple of 16 and always lands on a U.
void NV12ToRGB24Row_AVX2(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  const YuvToRgb16 conv(k);
  // 16 bytes U0 V0 .. U7 V7 in both lanes: pairs 0-3 to the low lane's
  // pixels, 4-7 to the high lane's.
  const __m256i us = _mm256_setr_epi8(0, Z, 0, Z, 2, Z, 2, Z, 4, Z, 4, Z, 6, Z, 6, Z, 8, Z, 8, Z, 10, Z, 10, Z, 12, Z, 12,
                                      Z, 14, Z, 14, Z);
  const __m256i vs = _mm256_setr_epi8(1, Z, 1, Z, 3, Z, 3, Z, 5, Z, 5, Z, 7, Z, 7, Z, 9, Z, 9, Z, 11, Z, 11, Z, 13, Z, 13,
                                      Z, 15, Z, 15, Z);
  int x = 0;
  for (; x + 16 <= width; x += 16, dst += 48) {
    // The byte shuffle can't cross 128-bit lanes, so all eight pairs are copied to both lanes and
    // each lane picks its own four.
    const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x)));
    conv.Store(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x))), Widen(c, us),
               Widen(c, vs), dst);
  }
  if (x < width) Ssse3Rows()->NV12ToRGB24(y + x, uv + x, dst, width - x, k);
}

// Reduces each sample to its high byte before the conversion, so 0x8040 counts as 0x80. Offsets
// count 16-bit samples, and the chroma row has one sample per pixel, U and V in turn.
void P016ToRGB24Row_AVX2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const YuvCoeffs& k) {
  const YuvToRgb16 conv(k);
  int x = 0;
  for (; x + 16 <= width; x += 16, dst += 48) {
    __m256i u, v;
    SplitPairsPerPixel(_mm256_srli_epi16(LoadU256(uv + x), 8), &u, &v);
    conv.Store(_mm256_srli_epi16(LoadU256(y + x), 8), u, v, dst);
  }
  if (x < width) Ssse3Rows()->P016ToRGB24(y + x, uv + x, dst, width - x, k);
}

// The shifts are each field's lowest bit plus 2, so 2, 12 and 22 give the top 8 of the 10 bits: a
// Y of 940 becomes 235. The mask removes the neighbouring fields and the two top bits of the word.
void Y410ToRGB24Row_AVX2(const uint32_t* src, uint8_t* dst, int width, const YuvCoeffs& k) {
  const YuvToRgb16 conv(k);
  const __m256i lo8 = _mm256_set1_epi32(0xFF);
  auto field = [&](__m256i a, __m256i b, int shift) {
    // Masked values fit in a byte, so the signed pack can't saturate; the permute then puts the
    // eight pixels of a before those of b.
    const __m256i p = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(a, shift), lo8),
                                         _mm256_and_si256(_mm256_srli_epi32(b, shift), lo8));
    return _mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0));
  };
  int x = 0;
  for (; x + 16 <= width; x += 16, dst += 48) {
    const __m256i a = LoadU256(src + x), b = LoadU256(src + x + 8);
    conv.Store(field(a, b, 12), field(a, b, 2), field(a, b, 22), dst);
  }
  if (x < width) Ssse3Rows()->Y410ToRGB24(src + x, dst, width - x, k);
}

inline void StoreU256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// 32 samples a step, then 16.
void ShiftLeft6Row_AVX2(const uint16_t* src, uint16_t* dst, int n) {
  int i = 0;
  // Both loads come before either store, so a step also works when src and dst are the same row.
  for (; i + 32 <= n; i += 32) {
    const __m256i a = LoadU256(src + i), b = LoadU256(src + i + 16);
    // Moves a 10-bit value to the top of its word, 940 to 60160. Bits above the tenth are shifted
    // out.
    StoreU256(dst + i, _mm256_slli_epi16(a, 6));
    StoreU256(dst + i + 16, _mm256_slli_epi16(b, 6));
  }
  // Fewer than 32 samples remain here, so this runs at most once and leaves under 16 for the SSSE3
  // row.
  for (; i + 16 <= n; i += 16) StoreU256(dst + i, _mm256_slli_epi16(LoadU256(src + i), 6));
  if (i < n) Ssse3Rows()->ShiftLeft6(src + i, dst + i, n - i);
}

void ShiftRight6Row_AVX2(const uint16_t* src, uint16_t* dst, int n) {
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = LoadU256(src + i), b = LoadU256(src + i + 16);
    // A logical shift, so samples with the top bit set are not sign-extended: 60160 goes back to
    // 940.
    StoreU256(dst + i, _mm256_srli_epi16(a, 6));
    StoreU256(dst + i + 16, _mm256_srli_epi16(b, 6));
  }
  for (; i + 16 <= n; i += 16) StoreU256(dst + i, _mm256_srli_epi16(LoadU256(src + i), 6));
  if (i < n) Ssse3Rows()->ShiftRight6(src + i, dst + i, n - i);
}

// n counts chroma positions, not samples: each step reads 16 U and 16 V and writes 32 words, hence
// the 2 * i on the output.
void MergeUVShift6Row_AVX2(const uint16_t* u, const uint16_t* v, uint16_t* uv, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i uu = _mm256_slli_epi16(LoadU256(u + i), 6), vv = _mm256_slli_epi16(LoadU256(v + i), 6);
    // Interleaving works per 128-bit lane; the permutes restore the order.
    const __m256i lo = _mm256_unpacklo_epi16(uu, vv), hi = _mm256_unpackhi_epi16(uu, vv);
    // lo holds pairs 0-3 and 8-11, hi holds 4-7 and 12-15. Selector 0x20 joins the low lanes into
    // pairs 0-7, and 0x31 joins the high lanes into pairs 8-15.
    StoreU256(uv + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
    StoreU256(uv + 2 * i + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (i < n) Ssse3Rows()->MergeUVShift6(u + i, v + i, uv + 2 * i, n - i);
}

// The reverse of the merge: U is the low half of each 32-bit word and V the high half, and the
// pack narrows them to one row each.
void SplitUVShift6Row_AVX2(const uint16_t* uv, uint16_t* u, uint16_t* v, int n) {
  const __m256i lo16 = _mm256_set1_epi32(0xFFFF);
  auto pack = [](__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // Shifting first matters beyond the scaling: it brings every sample to 1023 or less, below the
    // 32767 at which the signed pack would saturate.
    const __m256i a = _mm256_srli_epi16(LoadU256(uv + 2 * i), 6), b = _mm256_srli_epi16(LoadU256(uv + 2 * i + 16), 6);
    StoreU256(u + i, pack(_mm256_and_si256(a, lo16), _mm256_and_si256(b, lo16)));
    StoreU256(v + i, pack(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16)));
  }
  if (i < n) Ssse3Rows()->SplitUVShift6(uv + 2 * i, u + i, v + i, n - i);
}

// Bytes of a and b, in order, with the lane interleave of the pack undone:
// the low bytes of their 16-bit lanes, or the high bytes.
inline __m256i PackLow(__m256i a, __m256i b) {
  const __m256i lo8 = _mm256_set1_epi16(0x00FF);
  // The pack takes its lanes as signed, so the mask must come first; an unmasked lane of 0x8000 or
  // more would become 0, and one of 256 to 0x7FFF would become 255.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(a, lo8), _mm256_and_si256(b, lo8)),
                                  _MM_SHUFFLE(3, 1, 2, 0));
}
inline __m256i PackHigh(__m256i a, __m256i b) {
  // The logical shift leaves 0 to 255 in each lane, so the saturating pack passes the values
  // unchanged.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)),
                                  _MM_SHUFFLE(3, 1, 2, 0));
}

void YUY2ToYRow_AVX2(const uint8_t* src, uint8_t* y, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32, src += 64, y += 32) StoreU256(y, PackLow(LoadU256(src), LoadU256(src + 32)));
  if (x < width) Ssse3Rows()->YUY2ToY(src, y, width - x);
}

// 32 interleaved U, V pairs (uv0, then uv1) to 32 U and 32 V bytes.
inline void StoreSplitUV256(__m256i uv0, __m256i uv1, uint8_t* u, uint8_t* v) {
  // These lanes are little-endian pairs: U is the low byte and V the high byte of each.
  StoreU256(u, PackLow(uv0, uv1));
  StoreU256(v, PackHigh(uv0, uv1));
}

// The odd bytes of 64 bytes: U, V of 32 YUY2 pixels, or the high bytes of
// 32 16-bit samples.
inline __m256i OddBytes64(const void* p) {
  const uint8_t* s = static_cast<const uint8_t*>(p);
  return PackHigh(LoadU256(s), LoadU256(s + 32));
}

// Sixty-four pixels carry 32 chroma pairs, so a step reads 128 bytes and fills one whole vector
// each of U and V. Up to 63 pixels are left to the SSSE3 row.
void YUY2ToUVRow_AVX2(const uint8_t* src, uint8_t* u, uint8_t* v, int width) {
  int x = 0;
  for (; x + 64 <= width; x += 64, src += 128, u += 32, v += 32)
    StoreSplitUV256(OddBytes64(src), OddBytes64(src + 64), u, v);
  if (x < width) Ssse3Rows()->YUY2ToUV(src, u, v, width - x);
}

void YUY2ToUV420Row_AVX2(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width) {
  int x = 0;
  for (; x + 64 <= width; x += 64, src0 += 128, src1 += 128, u += 32, v += 32) {
    // The average is taken while U and V are still interleaved, so one operation covers both. It
    // rounds up as (a + b + 1) >> 1: 100 and 101 give 101.
    StoreSplitUV256(_mm256_avg_epu8(OddBytes64(src0), OddBytes64(src1)),
                    _mm256_avg_epu8(OddBytes64(src0 + 64), OddBytes64(src1 + 64)), u, v);
  }
  if (x < width) Ssse3Rows()->YUY2ToUV420(src0, src1, u, v, width - x);
}

// NV12 chroma needs no split: the odd bytes are already U, V in turn. Thirty-two pixels give 32
// chroma bytes, so x is the output offset and 2 * x the source offset.
void YUY2ToUVInterleaved420Row_AVX2(const uint8_t* src0, const uint8_t* src1, uint8_t* uv, int width) {
  // A lone last pixel takes its V from the pair before it, so the tail must include that pair.
  // Stopping at width - 3 leaves at least three pixels: width 35 does one step and passes 3 on,
  // while width 33 does none and passes all 33. Without this, width 33 would leave a tail of one
  // pixel, which gets V 128. Width 1 gives a negative end and skips the loop.
  const int end = (width & 1) ? width - 3 : width;
  int x = 0;
  for (; x + 32 <= end; x += 32)
    StoreU256(uv + x, _mm256_avg_epu8(OddBytes64(src0 + 2 * x), OddBytes64(src1 + 2 * x)));
  if (x < width) Ssse3Rows()->YUY2ToUVInterleaved420(src0 + 2 * x, src1 + 2 * x, uv + x, width - x);
}

void SplitUVRow_AVX2(const uint8_t* uv, uint8_t* u, uint8_t* v, int n) {
  int i = 0;
  // n counts pairs; 32 of them fill two 32-byte loads.
  for (; i + 32 <= n; i += 32, uv += 64, u += 32, v += 32) StoreSplitUV256(LoadU256(uv), LoadU256(uv + 32), u, v);
  if (i < n) Ssse3Rows()->SplitUV(uv, u, v, n - i);
}

void SplitUVHighBytesRow_AVX2(const uint16_t* uv, uint8_t* u, uint8_t* v, int n) {
  int i = 0;
  // uv points to 16-bit samples, so the steps of 32 and 64 are 64 and 128 bytes. The high bytes
  // come out as interleaved 8-bit U, V, ready for the common split.
  for (; i + 32 <= n; i += 32, uv += 64, u += 32, v += 32) StoreSplitUV256(OddBytes64(uv), OddBytes64(uv + 32), u, v);
  if (i < n) Ssse3Rows()->SplitUVHighBytes(uv, u, v, n - i);
}

void HighBytesRow_AVX2(const uint16_t* src, uint8_t* dst, int n) {
  int i = 0;
  for (; i + 32 <= n; i += 32) StoreU256(dst + i, OddBytes64(src + i));
  if (i < n) Ssse3Rows()->HighBytes(src + i, dst + i, n - i);
}

// 32 pixels of three bytes from three 32-byte loads: the 12 bytes of every
// four pixels start on a 4-byte word, so word permutes (with a blend where
// eight pixels straddle two loads) put them at the start of each 128-bit
// lane, and a byte shuffle spreads them to four bytes with alpha.
template <bool kSwap>
void RGB24To32Avx2(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  // The swapped form reverses each group of three bytes, so B, G, R comes out as R, G, B. In both
  // forms the fourth byte is zero, which lets the alpha be put in with an OR.
  const __m256i shuf = kSwap ? _mm256_setr_epi8(2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, 11, 10, 9, Z, 2, 1, 0, Z, 5, 4, 3, Z,
                                                8, 7, 6, Z, 11, 10, 9, Z)
                             : _mm256_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z, 0, 1, 2, Z, 3, 4, 5, Z,
                                                6, 7, 8, Z, 9, 10, 11, Z);
  // The shift is done unsigned because an alpha of 128 or more would reach the sign bit of an int.
  const __m256i a = _mm256_set1_epi32(int32_t(uint32_t(alpha) << 24));
  // Pixels 0-3 are words 0-2 and pixels 4-7 words 3-5 of the first load. The fourth index of each
  // lane is filler, since the byte shuffle reads only 12 bytes.
  const __m256i p0 = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  // Pixels 8-15 are words 6-11 of the 96 bytes: 6 and 7 from the first load, then 0-3 of the
  // second. The blend with 0xC0 puts them in one vector without moving them.
  const __m256i p1 = _mm256_setr_epi32(6, 7, 0, 0, 1, 2, 3, 0);
  // Pixels 16-23 are words 12-17: 4-7 of the second load, then 0 and 1 of the third, which the
  // blend with 0x03 brings in.
  const __m256i p2 = _mm256_setr_epi32(4, 5, 6, 0, 7, 0, 1, 0);
  const __m256i p3 = _mm256_setr_epi32(2, 3, 4, 0, 5, 6, 7, 0);
  auto put = [&](__m256i v, uint8_t* d) { StoreU256(d, _mm256_or_si256(_mm256_shuffle_epi8(v, shuf), a)); };
  int x = 0;
  for (; x + 32 <= width; x += 32, src += 96, dst += 128) {
    // The three loads cover exactly the 96 bytes of 32 pixels, so the last step doesn't read
    // beyond the row.
    const __m256i v0 = LoadU256(src), v1 = LoadU256(src + 32), v2 = LoadU256(src + 64);
    put(_mm256_permutevar8x32_epi32(v0, p0), dst);
    put(_mm256_permutevar8x32_epi32(_mm256_blend_epi32(v1, v0, 0xC0), p1), dst + 32);
    put(_mm256_permutevar8x32_epi32(_mm256_blend_epi32(v1, v2, 0x03), p2), dst + 64);
    put(_mm256_permutevar8x32_epi32(v2, p3), dst + 96);
  }
  if (x == width) return;
  if (kSwap)
    Ssse3Rows()->RGB24ToRGBA(src, dst, width - x, alpha);
  else
    Ssse3Rows()->RGB24ToRGB32(src, dst, width - x, alpha);
}

void RGB24ToRGB32Row_AVX2(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  RGB24To32Avx2<false>(src, dst, width, alpha);
}
void RGB24ToRGBARow_AVX2(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  RGB24To32Avx2<true>(src, dst, width, alpha);
}

// 32 pixels of four bytes to 96 bytes in three 32-byte stores: a byte
// shuffle keeps 12 bytes at the start of each lane, word permutes move
// them where each store wants them and blends join neighbours.
void RGB32ToRGB24Row_AVX2(const uint8_t* src, uint8_t* dst, int width) {
  // Drops bytes 3, 7, 11 and 15, the fourth byte of each pixel. Words 3 and 7 are left zero and
  // must not be picked by a permute whose result is kept.
  const __m256i shuf = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z, 0, 1, 2, 4, 5, 6, 8, 9, 10,
                                        12, 13, 14, Z, Z, Z, Z);
  // Valid words of a shuffled vector: 0, 1, 2, 4, 5, 6.
  const __m256i first = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 1);  // its six words, then two spare
  const __m256i tail2 = _mm256_setr_epi32(4, 5, 6, 0, 0, 0, 0, 1);  // words 0, 1 at 6, 7
  const __m256i mid = _mm256_setr_epi32(2, 4, 5, 6, 0, 1, 2, 4);    // words 2-5 at 0-3, words 0-3 at 4-7
  const __m256i last = _mm256_setr_epi32(5, 6, 0, 1, 2, 4, 5, 6);   // words 4, 5 at 0, 1, all six at 2-7
  int x = 0;
  for (; x + 32 <= width; x += 32, src += 128, dst += 96) {
    const __m256i c0 = _mm256_shuffle_epi8(LoadU256(src), shuf), c1 = _mm256_shuffle_epi8(LoadU256(src + 32), shuf);
    const __m256i c2 = _mm256_shuffle_epi8(LoadU256(src + 64), shuf), c3 = _mm256_shuffle_epi8(LoadU256(src + 96), shuf);
    // The first store is all 24 bytes of c0 plus the first 8 of c1, so it ends inside pixel 10,
    // and the next store continues from c1's third valid word.
    StoreU256(dst, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c0, first), _mm256_permutevar8x32_epi32(c1, tail2),
                                      0xC0));
    // Sixteen bytes remain of c1 and the first 16 of c2 follow; mask 0xF0 takes the upper four
    // words from c2, so one permute serves both.
    StoreU256(dst + 32, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c1, mid), _mm256_permutevar8x32_epi32(c2, mid),
                                           0xF0));
    // The last 8 bytes of c2, then all 24 of c3. The three stores write exactly 96 bytes.
    StoreU256(dst + 64, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c2, last), _mm256_permutevar8x32_epi32(c3, last),
                                           0xFC));
  }
  if (x < width) Ssse3Rows()->RGB32ToRGB24(src, dst, width - x);
}

}  // namespace

// Builds the table on the first call and returns the same pointer afterwards; initialization of a
// local static is thread-safe. Nothing here tests the processor, so check for AVX2 before calling
// the rows.
const RowSet* Avx2Rows() {
  static const RowSet rows = [] {
    // Starting from a copy keeps every entry filled: those not assigned below, such as NV12ToYUY2,
    // the v210 rows and the KeepEven rows, stay the SSSE3 ones.
    RowSet r = *Ssse3Rows();
    r.YUY2ToRGB24 = YUY2ToRGB24Row_AVX2;
    r.YUY2ToRGB24Half = YUY2ToRGB24HalfRow_AVX2;
    r.I422ToRGB24 = I422ToRGB24Row_AVX2;
    r.NV12ToRGB24 = NV12ToRGB24Row_AVX2;
    r.P016ToRGB24 = P016ToRGB24Row_AVX2;
    r.Y410ToRGB24 = Y410ToRGB24Row_AVX2;
    r.ShiftLeft6 = ShiftLeft6Row_AVX2;
    r.ShiftRight6 = ShiftRight6Row_AVX2;
    r.MergeUVShift6 = MergeUVShift6Row_AVX2;
    r.SplitUVShift6 = SplitUVShift6Row_AVX2;
    r.YUY2ToY = YUY2ToYRow_AVX2;
    r.YUY2ToUV = YUY2ToUVRow_AVX2;
    r.YUY2ToUV420 = YUY2ToUV420Row_AVX2;
    r.YUY2ToUVInterleaved420 = YUY2ToUVInterleaved420Row_AVX2;
    r.SplitUV = SplitUVRow_AVX2;
    r.SplitUVHighBytes = SplitUVHighBytesRow_AVX2;
    r.HighBytes = HighBytesRow_AVX2;
    r.RGB24ToRGB32 = RGB24ToRGB32Row_AVX2;
    r.RGB24ToRGBA = RGB24ToRGBARow_AVX2;
    r.RGB32ToRGB24 = RGB32ToRGB24Row_AVX2;
    return r;
  }();
  return &rows;
}

// The high byte of a chroma sample is already where YUY2 wants it, so it is only masked, while Y
// moves down to the low byte. Chroma samples alternate U and V, which gives Y0 U0 Y1 V0 with no
// shuffle.
void P016ToYUY2Row_AVX2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width) {
  const __m256i hi = _mm256_set1_epi16(int16_t(0xFF00));
  int x = 0;
  for (; x + 16 <= width; x += 16, y += 16, uv += 16, dst += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_or_si256(_mm256_srli_epi16(LoadU256(y), 8), _mm256_and_si256(LoadU256(uv), hi)));
  // Called even when nothing is left, so the SSSE3 form must accept a width of 0.
  P016ToYUY2Row_SSSE3(y, uv, dst, width - x);
}

// Bytes 1 and 3 of each pixel keep their place, and applying the row twice restores the input.
// Pixels never straddle a 128-bit lane, so the in-lane shuffle is enough.
void SwapRB32Row_AVX2(const uint8_t* src, uint8_t* dst, int width) {
  const __m256i shuf = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                        10, 9, 8, 11, 14, 13, 12, 15);
  int x = 0;
  for (; x + 8 <= width; x += 8, src += 32, dst += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_shuffle_epi8(LoadU256(src), shuf));
  SwapRB32Row_SSSE3(src, dst, width - x);
}

}  // namespace velkyuv
