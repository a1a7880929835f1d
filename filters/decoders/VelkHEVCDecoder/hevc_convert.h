// Decoded HEVC pictures and their conversion into the four 8-bit output
// layouts. A picture keeps each plane at its own sample size (1 byte up to
// 8 bits, 2 bytes little-endian above) and chroma layout; the conversion
// shifts with rounding to 8 bits and takes chroma at the output's
// positions: 4:2:0 outputs average the two source rows a chroma row
// stands for, 4:2:2 ones take the chroma row of the luma row, a luma pixel
// of RGB32 the chroma sample that covers it; 4:0:0 gives grey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VelkHEVCDecoder {

// Output layouts, numbered as the output media types.
enum Layout : int { kLayoutYUY2 = 0, kLayoutNV12 = 1, kLayoutYV12 = 2, kLayoutRGB32 = 3 };
constexpr int kLayoutCount = 4;

// Chroma formats, numbered as libde265 numbers them.
enum Chroma : int { kChroma400 = 0, kChroma420 = 1, kChroma422 = 2, kChroma444 = 3 };

struct PlaneCopy {
  std::vector<uint8_t> data;  // rows back to back, width samples each
  int width = 0;
  int height = 0;
  int bits = 8;
  int BytesPerSample() const { return bits > 8 ? 2 : 1; }
};

struct DecodedPicture {
  PlaneCopy plane[3];  // Y, Cb, Cr (chroma empty for 4:0:0)
  int chroma = kChroma420;
  int64_t start = 0;
  // Order of output, run generation and the layout it is converted to.
  uint64_t seq = 0;
  uint32_t gen = 0;
  int layout = kLayoutYUY2;
};

// A plane as libde265 hands it out.
struct PlaneView {
  const uint8_t* data = nullptr;
  int stride = 0;  // bytes
  int width = 0;
  int height = 0;
  int bits = 8;
};

// Copies a plane row by row, `width` samples of each; false when the
// geometry is unusable.
bool CopyPlane(const PlaneView& view, PlaneCopy* out);

// Whether the planes fit the chroma format (sizes, sample sizes), so the
// conversion reads only inside them.
bool PictureIsConvertible(const DecodedPicture& pic);

// Row bytes and total bytes of a picture of `width` x `height` in `layout`.
size_t LayoutRowBytes(int layout, int width);
size_t LayoutSize(int layout, int width, int height);

// Converts into `out` (LayoutSize bytes). RGB32 rows go bottom-up.
void ConvertPicture(const DecodedPicture& pic, int layout, uint8_t* out);

// One RGB32 pixel from 8-bit Y, Cb, Cr: blue, green, red, 255.
void YuvToBgra(int y, int cb, int cr, uint8_t* bgra);

}  // namespace VelkHEVCDecoder
