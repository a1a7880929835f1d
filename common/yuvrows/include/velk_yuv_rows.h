// Pixel rows shared by the colour library, the encoders' input conversion,
// the net streaming source and the VMR connector: a plain C row for each, SIMD rows beside
// the ones that carry them. A RowSet holds the rows a converter calls; the
// SIMD set's entries handle any width (the vector part, then the plain row
// for the rest), so both sets give the same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace velkyuv {

// Y coefficient 298 for both sets; R = 298c + rv e, G = 298c + gu d + gv e,
// B = 298c + bu d, then (+128) >> 8 and clamped.
// Samples and words of a frame may sit at any byte address (odd widths, or
// the I010 V plane at 2wh + wh/2): plain code reaches them through these.
template <typename T>
inline T Ld(const T* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void St(T* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

struct YuvCoeffs {
  int32_t rv, gu, gv, bu;
};
extern const YuvCoeffs kBt601;
extern const YuvCoeffs kBt709;
// BT.601 up to 576 rows, BT.709 above.
const YuvCoeffs& CoeffsForHeight(int32_t height);

// One pixel as bytes B, G, R.
inline void YuvPixel(int32_t y, int32_t u, int32_t v, const YuvCoeffs& k, uint8_t* bgr) {
  const int32_t c = y - 16, d = u - 128, e = v - 128;
  const int32_t t = 298 * c + 128;
  auto clamp = [](int32_t x) -> uint8_t { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
  bgr[0] = clamp((t + k.bu * d) >> 8);
  bgr[1] = clamp((t + k.gu * d + k.gv * e) >> 8);
  bgr[2] = clamp((t + k.rv * e) >> 8);
}

struct RowSet {
  // YUY2 row of `width` pixels (pairs only) to B, G, R.
  void (*YUY2ToRGB24)(const uint8_t* src, uint8_t* dst, int width, const YuvCoeffs& k);
  // Half width: output pixel i is input pixel 2i with the chroma of its pair.
  void (*YUY2ToRGB24Half)(const uint8_t* src, uint8_t* dst, int out_width, const YuvCoeffs& k);
  // 4:2:2 8-bit planar row (chroma width / 2) to B, G, R.
  void (*I422ToRGB24)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                      const YuvCoeffs& k);
  // Y row and interleaved U, V row (one pair per two pixels) to B, G, R:
  // 8-bit samples, or 16-bit samples taken by their high bytes.
  void (*NV12ToRGB24)(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const YuvCoeffs& k);
  void (*P016ToRGB24)(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const YuvCoeffs& k);
  // Y410 words (U bits 0-9, Y 10-19, V 20-29) to B, G, R, each sample's
  // top 8 bits.
  void (*Y410ToRGB24)(const uint32_t* src, uint8_t* dst, int width, const YuvCoeffs& k);
  // YUY2 to a Y row and an interleaved U, V row.
  void (*YUY2ToNV12422)(const uint8_t* src, uint8_t* y, uint8_t* uv, int width);
  // YUY2 to Y and to separate U and V rows (width / 2 each).
  void (*YUY2ToY)(const uint8_t* src, uint8_t* y, int width);
  void (*YUY2ToUV)(const uint8_t* src, uint8_t* u, uint8_t* v, int width);
  // Low-aligned 10-bit samples to high-aligned and back (n samples).
  void (*ShiftLeft6)(const uint16_t* src, uint16_t* dst, int n);
  void (*ShiftRight6)(const uint16_t* src, uint16_t* dst, int n);
  // n chroma positions: U, V rows to one shifted U, V row, and back.
  void (*MergeUVShift6)(const uint16_t* u, const uint16_t* v, uint16_t* uv, int n);
  void (*SplitUVShift6)(const uint16_t* uv, uint16_t* u, uint16_t* v, int n);
  // Half size: output sample i from input (i / 2) * 4 + i % 2, shifted.
  void (*HalfShiftRight6)(const uint16_t* src, uint16_t* dst, int out_n);
  // Half size: output chroma position j from input position 2j, shifted.
  void (*HalfSplitUVShift6)(const uint16_t* uv, uint16_t* u, uint16_t* v, int out_n);
  // NV12 Y row and U, V row to YUY2 (pairs only).
  void (*NV12ToYUY2)(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width);
  // B, G, R to B, G, R, A and to R, G, B, A.
  void (*RGB24ToRGB32)(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
  void (*RGB24ToRGBA)(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
  // B, G, R, A to B, G, R.
  void (*RGB32ToRGB24)(const uint8_t* src, uint8_t* dst, int width);
  // One v210 row to YUY2 bytes, and to 10-bit planes (chroma skipped when
  // u is null).
  void (*V210ToYUY2)(const uint8_t* src, uint8_t* dst, int32_t width);
  void (*V210ToPlanar16)(const uint8_t* src, int32_t width, uint16_t* y, uint16_t* u, uint16_t* v);
  // The high byte of each 16-bit sample.
  void (*HighBytes)(const uint16_t* src, uint8_t* dst, int n);
  // Half size: output unit i is input unit 2i, for units of 2, 4 and 8
  // bytes.
  void (*KeepEven16)(const uint8_t* src, uint8_t* dst, int out_units);
  void (*KeepEven32)(const uint8_t* src, uint8_t* dst, int out_units);
  void (*KeepEven64)(const uint8_t* src, uint8_t* dst, int out_units);
  // The chroma of two YUY2 rows averaged, rounding up, to U and V rows
  // (width / 2 each).
  void (*YUY2ToUV420)(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width);
  // 4:2:2 8-bit planar row to YUY2 (width x 2 bytes): pixels 2i and 2i+1
  // become Y(2i) U(i) Y(2i+1) V(i); an odd last pixel becomes its Y and the
  // last of the width / 2 U samples (U(0) for a row of one pixel).
  void (*I422ToYUY2)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
  // n interleaved U, V pairs to U and V rows: 8-bit samples, or the high
  // bytes of 16-bit samples.
  void (*SplitUV)(const uint8_t* uv, uint8_t* u, uint8_t* v, int n);
  void (*SplitUVHighBytes)(const uint16_t* uv, uint8_t* u, uint8_t* v, int n);
  // The chroma of two YUY2 rows averaged, rounding up, interleaved U, V
  // (2 x ceil(width / 2) bytes): NV12's chroma row. A lone last pixel of an
  // odd row takes the previous pair's V (128 in a row of one pixel).
  void (*YUY2ToUVInterleaved420)(const uint8_t* src0, const uint8_t* src1, uint8_t* uv, int width);
};

// The plain rows; the best rows this processor runs (simd false: plain).
const RowSet& PlainRows();
const RowSet& SimdRows();
const RowSet& Rows(bool simd);
// True when SimdRows() differs from the plain set.
bool HaveSimdRows();

struct NamedRowSet {
  const char* name;
  const RowSet* rows;
};
// Every SIMD set this processor runs, best last.
std::vector<NamedRowSet> AvailableSimdRows();

// Plain rows, also the tails of the SIMD rows.
void YUY2ToRGB24Row_C(const uint8_t* src, uint8_t* dst, int width, const YuvCoeffs& k);
void YUY2ToRGB24HalfRow_C(const uint8_t* src, uint8_t* dst, int out_width, const YuvCoeffs& k);
void I422ToRGB24Row_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                      const YuvCoeffs& k);
void NV12ToRGB24Row_C(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const YuvCoeffs& k);
void P016ToRGB24Row_C(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const YuvCoeffs& k);
void Y410ToRGB24Row_C(const uint32_t* src, uint8_t* dst, int width, const YuvCoeffs& k);
void YUY2ToNV12422Row_C(const uint8_t* src, uint8_t* y, uint8_t* uv, int width);
void YUY2ToYRow_C(const uint8_t* src, uint8_t* y, int width);
void YUY2ToUVRow_C(const uint8_t* src, uint8_t* u, uint8_t* v, int width);
void ShiftLeft6Row_C(const uint16_t* src, uint16_t* dst, int n);
void ShiftRight6Row_C(const uint16_t* src, uint16_t* dst, int n);
void MergeUVShift6Row_C(const uint16_t* u, const uint16_t* v, uint16_t* uv, int n);
void SplitUVShift6Row_C(const uint16_t* uv, uint16_t* u, uint16_t* v, int n);
void HalfShiftRight6Row_C(const uint16_t* src, uint16_t* dst, int out_n);
void HalfSplitUVShift6Row_C(const uint16_t* uv, uint16_t* u, uint16_t* v, int out_n);
void NV12ToYUY2Row_C(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width);
void RGB24ToRGB32Row_C(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
void RGB24ToRGBARow_C(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
void RGB32ToRGB24Row_C(const uint8_t* src, uint8_t* dst, int width);
void HighBytesRow_C(const uint16_t* src, uint8_t* dst, int n);
void KeepEven16Row_C(const uint8_t* src, uint8_t* dst, int out_units);
void KeepEven32Row_C(const uint8_t* src, uint8_t* dst, int out_units);
void KeepEven64Row_C(const uint8_t* src, uint8_t* dst, int out_units);
void YUY2ToUV420Row_C(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width);
void I422ToYUY2Row_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
void SplitUVRow_C(const uint8_t* uv, uint8_t* u, uint8_t* v, int n);
// Planar U and V rows of n samples interleaved into one UV row.
void MergeUVRow_C(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n);
void SplitUVHighBytesRow_C(const uint16_t* uv, uint8_t* u, uint8_t* v, int n);
void YUY2ToUVInterleaved420Row_C(const uint8_t* src0, const uint8_t* src1, uint8_t* uv, int width);

// The SSSE3 set, the AVX2 set (the SSSE3 rows with wider YUV to RGB rows,
// shifts, splits and RGB repacks) and the AVX-512 set (the AVX2 rows with
// wider YUV to RGB rows).
const RowSet* Ssse3Rows();
const RowSet* Avx2Rows();
const RowSet* Avx512Rows();

// Rows outside the RowSet, each with its SSSE3 and AVX2 forms (any width,
// plain tail; call the SIMD forms only where the processor has them).
// 16-bit Y and interleaved U, V rows by their high bytes to YUY2: pixel x
// is (Y(x) >> 8, UV(x) >> 8), 2 x width bytes.
void P016ToYUY2Row_C(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width);
void P016ToYUY2Row_SSSE3(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width);
void P016ToYUY2Row_AVX2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width);
// 4-byte pixels with bytes 0 and 2 exchanged.
void SwapRB32Row_C(const uint8_t* src, uint8_t* dst, int width);
void SwapRB32Row_SSSE3(const uint8_t* src, uint8_t* dst, int width);
void SwapRB32Row_AVX2(const uint8_t* src, uint8_t* dst, int width);

// A YUY2 frame to NV12: `rows` lines of `width` pixels `srcStride` bytes
// apart, top line first, to Y lines `yStride` apart and chroma lines
// `uvStride` apart; an odd last line is paired with itself. Null buffers,
// a width or rows below 1 do nothing.
using YUY2ToYRowFn = void (*)(const uint8_t* src, uint8_t* y, int width);
using YUY2ToUVRowFn = void (*)(const uint8_t* src0, const uint8_t* src1, uint8_t* uv, int width);
void YUY2ToNV12Frame(const uint8_t* src, int64_t srcStride, uint8_t* y, int64_t yStride, uint8_t* uv,
                     int64_t uvStride, int width, int rows, YUY2ToYRowFn yRow, YUY2ToUVRowFn uvRow);
inline void YUY2ToNV12(const uint8_t* src, int64_t srcStride, uint8_t* y, int64_t yStride, uint8_t* uv,
                       int64_t uvStride, int width, int rows, const RowSet& set) {
  YUY2ToNV12Frame(src, srcStride, y, yStride, uv, uvStride, width, rows, set.YUY2ToY, set.YUY2ToUVInterleaved420);
}

}  // namespace velkyuv
