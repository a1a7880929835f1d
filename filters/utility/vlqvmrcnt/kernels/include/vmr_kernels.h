// Conversion kernels of the VMR connector: row copies and conversions from
// packed YUY2 (and from RGB24) into the layouts a video renderer takes.
//
// Each kernel takes (source, destination, width in pixels, rows or signed
// height, source pitch, destination pitch) and writes every pixel of every
// row at any width. The planar kernels take the luma pitch Lp; their chroma
// planes have pitch Lp / 2 and ceil(h / 2) rows, the second one right after
// the first; an odd last row is paired with itself. RGB kernels take a
// signed height: positive means the RGB side is bottom row first.
//
// A YUY2 row of odd width ends in a lone pixel with a Y and a U byte; its V
// is the previous pair's (128 for a row of one pixel). An RGB row of odd
// width converted to YUY2 ends in that same lone pixel.
//
// Like libyuv, each conversion has a plain row and an SSSE3 row beside it
// (AVX2 for the RGB rows and the interleaved chroma when the processor has
// it); a KernelRows set holds the rows a kernel calls, and the SIMD set's
// rows take any width (vector steps, then the plain row), so both give the
// same bytes.
#pragma once

#include <cstdint>

namespace vlqvmrcnt {

struct KernelRows {
  // The Y bytes of a YUY2 row.
  void (*Yuy2ToY)(const uint8_t* src, uint8_t* y, int width);
  // Chroma of two YUY2 rows, (a + b + 1) >> 1, to U and V rows (ceil(w/2)).
  void (*Yuy2ToUV420)(const uint8_t* src0, const uint8_t* src1, uint8_t* u, uint8_t* v, int width);
  // The same means interleaved U, V (2 x ceil(w/2) bytes).
  void (*Yuy2ToUVInterleaved)(const uint8_t* src0, const uint8_t* src1, uint8_t* uv, int width);
  // Bytes swapped in pairs: YUY2 to UYVY (2 x w bytes).
  void (*Yuy2ToUyvy)(const uint8_t* src, uint8_t* dst, int width);
  // Every byte x to the 16-bit little-endian word x << 8 (2 x w words).
  void (*Yuy2ToY216)(const uint8_t* src, uint8_t* dst, int width);
  // One little-endian word per pixel: U << 2 | Y << 12 | V << 22.
  void (*Yuy2ToY410)(const uint8_t* src, uint8_t* dst, int width);
  // Limited-range BT.601 to B, G, R (bpp 3) or B, G, R, 0 (bpp 4).
  void (*Yuy2ToRgb24)(const uint8_t* src, uint8_t* dst, int width);
  void (*Yuy2ToRgb32)(const uint8_t* src, uint8_t* dst, int width);
  // B, G, R to YUY2, limited-range BT.601.
  void (*Rgb24ToYuy2)(const uint8_t* src, uint8_t* dst, int width);
  // B, G, R to B, G, R, 0.
  void (*Rgb24ToRgb32)(const uint8_t* src, uint8_t* dst, int width);
};

const KernelRows& PlainKernelRows();
// The best SIMD rows this processor runs, or the plain ones without SSSE3.
const KernelRows& SimdKernelRows();

// The plain rows, also the tails of the SSSE3 rows.
void Yuy2ToUyvyRow_C(const uint8_t* src, uint8_t* dst, int width);
void Yuy2ToY216Row_C(const uint8_t* src, uint8_t* dst, int width);
void Yuy2ToY410Row_C(const uint8_t* src, uint8_t* dst, int width);
void Yuy2ToRgb24Row_C(const uint8_t* src, uint8_t* dst, int width);
void Yuy2ToRgb32Row_C(const uint8_t* src, uint8_t* dst, int width);
void Rgb24ToYuy2Row_C(const uint8_t* src, uint8_t* dst, int width);

// One pixel of the YUY2-to-RGB arithmetic: B, G, R.
void Yuy2PixelToBgr(int y, int u, int v, uint8_t* bgr);

// Frame kernels; `rows` null picks SimdKernelRows(). Null buffers, a
// width below 1 or no rows do nothing.
void CopyRows16(const uint8_t* src, uint8_t* dst, int rowBytes, int rows, int srcPitch, int dstPitch);
void Yuy2ToYv12(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int lumaPitch,
                const KernelRows* k = nullptr);
void Yuy2ToI420(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int lumaPitch,
                const KernelRows* k = nullptr);
void Yuy2ToNv12(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int lumaPitch,
                const KernelRows* k = nullptr);
void Yuy2ToUyvy(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch,
                const KernelRows* k = nullptr);
void Yuy2ToY210(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch,
                const KernelRows* k = nullptr);
void Yuy2ToY216(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch,
                const KernelRows* k = nullptr);
void Yuy2ToY410(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch,
                const KernelRows* k = nullptr);
void Yuy2ToRgb24(const uint8_t* src, uint8_t* dst, int width, int height, int srcPitch, int dstPitch,
                 const KernelRows* k = nullptr);
void Yuy2ToRgb32(const uint8_t* src, uint8_t* dst, int width, int height, int srcPitch, int dstPitch,
                 const KernelRows* k = nullptr);
void Rgb24ToYuy2(const uint8_t* src, uint8_t* dst, int width, int height, int srcPitch, int dstPitch,
                 const KernelRows* k = nullptr);
void Rgb24ToRgb32(const uint8_t* src, uint8_t* dst, int width, int height, int srcPitch, int dstPitch,
                  const KernelRows* k = nullptr);

// Bytes a planar kernel writes from its destination pointer: rows x Lp
// plus ceil(rows / 2) rows of Lp (NV12) or two planes of them at Lp / 2.
int64_t PlanarBytes(int rows, int lumaPitch, bool nv12);

}  // namespace vlqvmrcnt
