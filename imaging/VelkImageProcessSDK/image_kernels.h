// Pixel kernels of the image conversions. Every picture is 32-bit B, G, R, A,
// top row first, rows width x 4 bytes apart (the processor's own layout).
// Row functions take a pixel count; plane functions take the picture's size
// and write a whole picture of the stated size into `dst` (which never
// overlaps `src`). The IImageConvert methods are thin wrappers over these.
#pragma once

#include <cstdint>

#include "VelkImageProcessor.h"

namespace VelkImageProcessSDK {

// Luma: (19595 R + 38469 G + 7472 B) >> 16.
inline int Luma(const BYTE* bgra) {
  return (19595 * bgra[2] + 38469 * bgra[1] + 7472 * bgra[0]) >> 16;
}

// ---- geometry ----

// The clip rectangle limited to the picture: x to 0..width - 1, y to
// 0..height - 1, then the size to what is left from there (the last column
// and row included); negative sizes become 0.
ImageRect ClampClipRect(ImageRect rect, LONG width, LONG height);
// Copies the (already clamped) rectangle out of a picture `srcWidth` wide.
void ClipPlane(const BYTE* src, LONG srcWidth, const ImageRect& rect, BYTE* dst);
// Bicubic (GDI+'s high-quality mode) to newWidth x newHeight, alpha 255;
// false when GDI+ cannot make its bitmaps.
bool ScalePlane(const BYTE* src, LONG width, LONG height, BYTE* dst, LONG newWidth, LONG newHeight);
// Mode 0 both axes, 1 horizontal mirror, 2 vertical flip; false (nothing
// written) for any other mode.
bool FlipPlane(const BYTE* src, LONG width, LONG height, WORD mode, BYTE* dst);
// 90 a quarter turn clockwise, 270 anticlockwise; `dst` is height x width.
// False (nothing written) for any other angle.
bool RotatePlane(const BYTE* src, LONG width, LONG height, int angle, BYTE* dst);

// ---- point operations (alpha kept unless said otherwise) ----

void GreyRow(const BYTE* src, BYTE* dst, int count);
// Luma above centre + width / 2 (at most 255) gives 255, below
// centre - width / 2 (at least 0) gives 0, else the luma itself.
void WindowLevelRow(const BYTE* src, BYTE* dst, int count, int centre, int width);
void NegativeRow(const BYTE* src, BYTE* dst, int count);
// Blue, cyan, green, yellow, red along the luma.
void PseudoColorRow(const BYTE* src, BYTE* dst, int count);
// Through packed 4:2:2 YUV: each horizontal pair shares its chroma, every
// luma moves by `offset`, alpha becomes 0. A last odd pixel is converted on
// its own (its chroma unshared).
void BrightnessRow(const BYTE* src, BYTE* dst, int count, int offset);
// The contrast argument as applied: 1..254 become 65025 / (255 - v) - 255.
int ContrastFactor(int value);
void ContrastRow(const BYTE* src, BYTE* dst, int count, int factor);
// Saturation moved by `value` percent through HSL; grey pixels kept.
void SaturationRow(const BYTE* src, BYTE* dst, int count, int value);
// table[i] = low byte of the integer part of ((i + 0.5) / 256) ^ (1 / gamma)
// x 256 - 0.5, single precision; 0 where that is not a finite number.
void BuildGammaTable(float gamma, BYTE table[256]);
// B, G and R through `table`.
void TableRow(const BYTE* src, BYTE* dst, int count, const BYTE table[256]);

// ---- neighbourhood filters (borders copied from the source) ----

// 5 x centre - the four direct neighbours, clamped; fewer than three rows or
// columns: a plain copy.
void SharpenPlane(const BYTE* src, BYTE* dst, int width, int height);
// The 1 2 1 / 2 4 2 / 1 2 1 kernel divided by 16 (truncated).
void SoftenPlane(const BYTE* src, BYTE* dst, int width, int height);
// Mean over a (2r + 1)-square window, r limited to 1..4; pixels closer than
// r to an edge copied.
void MeanPlane(const BYTE* src, BYTE* dst, int width, int height, int radius);
// Adaptive median with windows 3, 5, .. up to 2 x radius + 1, per channel;
// pixels closer than radius to an edge copied.
void MedianPlane(const BYTE* src, BYTE* dst, int width, int height, int radius);

// The row sets of the vector kernels: Best is the widest the processor has.
enum class KernelRows { Best, C, Sse2, Avx2, Avx512 };
bool HaveRows(KernelRows rows);
// MedianPlane on the given rows (a set the processor lacks runs the C rows).
void MedianPlaneWith(const BYTE* src, BYTE* dst, int width, int height, int radius, KernelRows rows);

}  // namespace VelkImageProcessSDK
