// Pixel conversions of loading and saving: caller frames (BGRA, BGR, 4:2:2)
// to the processor's BGRA, packed DIBs of the DICOM library, and packed RGB
// for DICOM saves. Plain C rows are the reference; the 4:2:2 row has an
// SSE2 version that gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "image_processor.h"

namespace VelkImageProcessSDK {

// Byte stride of a row of `width` pixels of `bits` bits, padded to 4 bytes.
inline int64_t PaddedStride(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

// Largest side and pixel count of an image the processor takes in.
constexpr int64_t kMaxSide = 1 << 16;
constexpr int64_t kMaxPixels = int64_t(1) << 27;

// One row of 4:2:2 (Y0 U Y1 V) to BGRA with alpha 0; converts the width
// rounded down to even.
void Yuy2RowToBgra_C(const BYTE* src, BYTE* dst, int width);
void Yuy2RowToBgra(const BYTE* src, BYTE* dst, int width);
// One row of BGR to BGRA with alpha 255.
void BgrRowToBgra(const BYTE* src, BYTE* dst, int width);
// One row of BGRA to packed R, G, B.
void BgraRowToRgb(const BYTE* src, BYTE* dst, int width);
// One row of BGR to packed R, G, B.
void BgrRowToRgb(const BYTE* src, BYTE* dst, int width);

// Copies a caller's record (format 0, 1 or 2; either sign of height) into
// `out`, top row first. 0, -3 unknown format or a size that cannot be, -4
// null pixels, -6 out of memory.
int ImageFromBuffer(const ImageBuffer& src, OwnedImage& out);

// Exchanges row i with row height - 1 - i.
void FlipRowsInPlace(ImageBuffer& image);

// A packed DIB as the DICOM library hands it out: a 40-byte header and
// `size` bytes of rows, bottom row first.
struct DibView {
  LONG width = 0;
  LONG height = 0;
  int bitCount = 0;
  int64_t stride = 0;
  const BYTE* rows = nullptr;
};

// Checks a DIB against the bytes that come with it: 0, -3 for a bit count
// other than 24 or 32, -7 for no DIB, a size that is not positive or
// absurd, or rows that do not fit the data.
int ParseDib(const BYTE* dib, int64_t size, DibView* out);
// The DIB's picture as a processor image (BGRA, top row first).
int ImageFromDib(const DibView& dib, OwnedImage& out);
// The DIB's picture as packed RGB, top row first.
int RgbFromDib(const DibView& dib, std::vector<BYTE>& out);
// An image as packed RGB, top row first.
int RgbFromImage(const ImageBuffer& image, std::vector<BYTE>& out);

}  // namespace VelkImageProcessSDK
