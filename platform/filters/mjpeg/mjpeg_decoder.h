// Decodes one Motion-JPEG frame with libjpeg: baseline or progressive,
// 4:2:0, 4:2:2, 4:4:4 or grey, with or without its own Huffman tables (the
// standard tables stand in, as Motion JPEG allows). The output is YUY2
// (video range, as video renderers take it) or BGR / BGRX rows, written
// from `dst` on with `stride` bytes between rows (negative: upwards).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "windows.h"

namespace velkmjpeg {

enum class MjpegOutput { kYuy2, kRgb24, kRgb32 };

class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  // The picture's size from the frame header; false when there is none.
  static bool PeekSize(const uint8_t* src, size_t size, int* width, int* height);

  // Decodes a frame of `width` x `height` into `dst`: S_OK, S_FALSE when
  // the frame is damaged but a picture came out (what could not be
  // decoded is grey or repeated), E_FAIL when no picture came out, and
  // VFW_E_TYPE_NOT_ACCEPTED when the frame has another size.
  HRESULT Decode(const uint8_t* src, size_t size, int width, int height, MjpegOutput out, uint8_t* dst,
                 ptrdiff_t stride);

  struct State;

 private:
  State* m_state;
  std::vector<uint8_t> m_rows;  // planar rows of one band
};

}  // namespace velkmjpeg
