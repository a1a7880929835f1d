// Writes small valid AC-3 frames of chosen header fields: 2/0, dithered
// noise at one exponent, no mantissas (all SNR offsets 0). Used where
// ffmpeg cannot make the case (bsid 9 to 11, rare frame sizes, a block
// that fails to parse).
#pragma once

#include <cstdint>
#include <vector>

namespace ac3test {

struct FrameRecipe {
  int fscod = 0;
  int frmsizecod = 20;  // 192 kbit/s
  int bsid = 8;
  int exponent = 6;         // of every bin
  int bad_group_block = -1; // this block's first exponent group is 125
  int bad_bandwidth_block = -1;  // this block sends exponents with chbwcod 61
  int dynrng = -1;           // block 0's dynamic range word, if any
  // Block 0's delta bit allocation for the left channel: two segments,
  // bands 31 to 39 and then 40 up to 40 + second_length.
  int delta_second_length = -1;
};

std::vector<uint8_t> WriteFrame(const FrameRecipe& recipe);

}  // namespace ac3test
