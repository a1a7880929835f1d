// The MJPEG decompressor's frame decoder (platform/filters/mjpeg): the
// input as one frame at the size its header names (capped), into each
// output layout, upwards for RGB as the filter writes DIBs.
#include <cstdint>
#include <vector>

#include "mjpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0;
  if (!velkmjpeg::MjpegDecoder::PeekSize(data, size, &w, &h)) return 0;
  if (w <= 0 || h <= 0 || (w & 1) || w > 1024 || h > 1024) return 0;
  static velkmjpeg::MjpegDecoder decoder;
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  decoder.Decode(data, size, w, h, velkmjpeg::MjpegOutput::kYuy2, out.data(), w * 2);
  const ptrdiff_t row3 = ptrdiff_t(w) * 3, row4 = ptrdiff_t(w) * 4;
  decoder.Decode(data, size, w, h, velkmjpeg::MjpegOutput::kRgb24, out.data() + row3 * (h - 1), -row3);
  decoder.Decode(data, size, w, h, velkmjpeg::MjpegOutput::kRgb32, out.data() + row4 * (h - 1), -row4);
  return 0;
}
