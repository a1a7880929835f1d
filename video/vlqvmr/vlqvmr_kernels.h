// Pixel kernels of the video mixing renderer: colour-keyed conversion of
// each input format to B, G, R, A; repacking of NV12, P010, P210 to YUY2
// and of RGB24 to R, G, B, A; read-back of R, G, B, A pictures to YUY2,
// NV12 and B, G, R, A.
//
// Every kernel converts exactly `width` pixels of every row and touches
// nothing outside its rows: a YUY2 input row is read as whole pixel pairs
// (4 x ceil(width / 2) bytes, an odd last pixel has its pair's U and V); a
// YUY2 output row is 2 x width bytes (pixel x: its Y, then chroma byte x).
// Interleaved chroma rows hold 2 x ceil(width / 2) samples. An odd last
// 4:2:0 row takes the chroma row it falls in.
//
// A negative row count reads the source bottom-up (destination rows stay
// top-down). Strides and pitches are in bytes. Row count 0, a width below
// 1 or a null buffer converts nothing.
//
// Each family has a plain row, the reference, and SSSE3 / AVX2 rows picked
// by processor; the SIMD rows end in the plain row, so both give the same
// bytes at any width. `k` null picks the best set.
#pragma once

#include <cstdint>

namespace vlqvmr {

// YUV to RGB gains in units of 1/8192: U to B, U to G, V to G, V to R.
struct YuvKeyCoeffs {
  int16_t ub, ug, vg, vr;
};
// Matrix 0 (BT.601), 2 (BT.709) or 4 (BT.2020); null for any other.
const YuvKeyCoeffs* KeyCoeffs(uint32_t matrix, bool studio);

// What the keyed rows take besides the pixels.
struct KeyArgs {
  YuvKeyCoeffs c;  // unused by the RGB input rows
  uint32_t key;    // 0xAARRGGBB (RGB key) or 0xAAYYUUVV (YUV key)
  uint32_t tolerance;
  int32_t alpha;  // low byte; -1 keeps the source alpha of RGB32 input
};

struct KernelRows {
  // Keyed rows of YUV input, index: RGB key, RGB key studio, YUV key, YUV
  // key studio.
  void (*Yuy2Key[4])(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a);
  void (*Nv12Key[4])(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, const KeyArgs& a);
  void (*P016Key[4])(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const KeyArgs& a);
  // Keyed rows of RGB input: B, G, R, X/A and B, G, R; RGB key, YUV key.
  void (*Rgb32Key[2])(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a);
  void (*Rgb24Key[2])(const uint8_t* src, uint8_t* dst, int width, const KeyArgs& a);
  // Repacks.
  void (*Nv12ToYuy2)(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width);
  void (*P016ToYuy2)(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width);
  void (*P016ToYuy2Dither)(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, const uint16_t* d32);
  void (*Rgb24ToRgba)(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
  // Read-backs, index: BT.601, BT.601 studio, BT.709, BT.709 studio. The
  // NV12 row takes two source rows (the same one twice for a lone last
  // row) and skips the second luma row when y1 is null.
  void (*RgbaToYuy2[4])(const uint8_t* src, uint8_t* dst, int width);
  void (*RgbaToNv12[4])(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int width);
  void (*SwapRedBlue)(const uint8_t* src, uint8_t* dst, int width);
};

const KernelRows& PlainKernelRows();
// The best rows this processor runs (the plain ones without SSSE3).
const KernelRows& SimdKernelRows();
// Every SIMD set this processor runs, best last.
struct NamedKernelRows {
  const char* name;
  const KernelRows* rows;
};
int AvailableKernelRows(NamedKernelRows* out, int max);

// Colour-keyed kernels to B, G, R, A. YUY2: one buffer.
void Yuy2ToBgraKeyRgb(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch,
                      const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance, int32_t alpha,
                      const KernelRows* k = nullptr);
void Yuy2ToBgraKeyRgbStudio(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch,
                            const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance, int32_t alpha,
                            const KernelRows* k = nullptr);
void Yuy2ToBgraKeyYuv(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch,
                      const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance, int32_t alpha,
                      const KernelRows* k = nullptr);
void Yuy2ToBgraKeyYuvStudio(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch,
                            const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance, int32_t alpha,
                            const KernelRows* k = nullptr);

// Two planes, both walked with their own stride.
#define VLQVMR_KEYED_PLANES(Name, Sample)                                                                   \
  void Name(const Sample* y, const Sample* uv, uint8_t* dst, int width, int rows, int yStride, int uvStride, \
            int dstPitch, const YuvKeyCoeffs* coeffs, uint32_t key, uint32_t tolerance, int32_t alpha,     \
            const KernelRows* k = nullptr)
VLQVMR_KEYED_PLANES(Nv12ToBgraKeyRgb, uint8_t);
VLQVMR_KEYED_PLANES(Nv12ToBgraKeyRgbStudio, uint8_t);
VLQVMR_KEYED_PLANES(Nv12ToBgraKeyYuv, uint8_t);
VLQVMR_KEYED_PLANES(Nv12ToBgraKeyYuvStudio, uint8_t);
VLQVMR_KEYED_PLANES(P010ToBgraKeyRgb, uint16_t);
VLQVMR_KEYED_PLANES(P010ToBgraKeyRgbStudio, uint16_t);
VLQVMR_KEYED_PLANES(P010ToBgraKeyYuv, uint16_t);
VLQVMR_KEYED_PLANES(P010ToBgraKeyYuvStudio, uint16_t);
VLQVMR_KEYED_PLANES(P210ToBgraKeyRgb, uint16_t);
VLQVMR_KEYED_PLANES(P210ToBgraKeyRgbStudio, uint16_t);
VLQVMR_KEYED_PLANES(P210ToBgraKeyYuv, uint16_t);
VLQVMR_KEYED_PLANES(P210ToBgraKeyYuvStudio, uint16_t);
#undef VLQVMR_KEYED_PLANES

// RGB input; the YUV key compares BT.709 limited-range values per pair.
#define VLQVMR_KEYED_RGB(Name)                                                                               \
  void Name(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch, uint32_t key, \
            uint32_t tolerance, int32_t alpha, const KernelRows* k = nullptr)
VLQVMR_KEYED_RGB(Rgb32KeyRgb);
VLQVMR_KEYED_RGB(Rgb32KeyYuv);
VLQVMR_KEYED_RGB(Rgb24ToBgraKeyRgb);
VLQVMR_KEYED_RGB(Rgb24ToBgraKeyYuv);
#undef VLQVMR_KEYED_RGB

// Repacks to YUY2 (16-bit samples by their high bytes) and to R, G, B, A.
void Nv12ToYuy2(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int width, int rows, int yStride, int uvStride,
                int dstPitch, const KernelRows* k = nullptr);
void P010ToYuy2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int yStride,
                int uvStride, int dstPitch, const KernelRows* k = nullptr);
void P210ToYuy2(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int yStride,
                int uvStride, int dstPitch, const KernelRows* k = nullptr);
// Sample + dither value of table row 2k for rows 2k, 2k + 1 (32 values a
// row), saturated, high byte. No table: nothing converted. Any alignment.
void P010ToYuy2Dithered(const uint16_t* y, const uint16_t* uv, uint8_t* dst, int width, int rows, int yStride,
                        int uvStride, int dstPitch, const uint16_t* ditherTable, const KernelRows* k = nullptr);
void Rgb24ToRgba(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstPitch, int32_t alpha,
                 const KernelRows* k = nullptr);

// Read-backs of R, G, B, A pictures.
#define VLQVMR_READBACK(Name)                                                                         \
  void Name(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstStride, \
            const KernelRows* k = nullptr)
VLQVMR_READBACK(RgbaToYuy2Bt601);
VLQVMR_READBACK(RgbaToYuy2Bt601Studio);
VLQVMR_READBACK(RgbaToYuy2Bt709);
VLQVMR_READBACK(RgbaToYuy2Bt709Studio);
VLQVMR_READBACK(SwapRedBlue);
#undef VLQVMR_READBACK
#define VLQVMR_READBACK_NV12(Name)                                                                          \
  void Name(const uint8_t* src, uint8_t* y, uint8_t* uv, int width, int rows, int srcPitch, int yStride, \
            int uvStride, const KernelRows* k = nullptr)
VLQVMR_READBACK_NV12(RgbaToNv12Bt601);
VLQVMR_READBACK_NV12(RgbaToNv12Bt601Studio);
VLQVMR_READBACK_NV12(RgbaToNv12Bt709);
VLQVMR_READBACK_NV12(RgbaToNv12Bt709Studio);
#undef VLQVMR_READBACK_NV12

}  // namespace vlqvmr
