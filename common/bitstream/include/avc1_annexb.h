// Length-prefixed H.264 ('AVC1' samples, MPEG2VIDEOINFO format blocks) to
// the start-code form the pins' parsers read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkbits {

// The NAL length size (1, 2 or 4, from dwFlags) and the parameter sets of an
// MPEG2VIDEOINFO format block of `size` bytes, each set behind a start code.
// False when the block is too short, the size is not 1, 2 or 4, a set runs
// past the sequence header, or there is no set at all.
bool ParseAvc1FormatBlock(const uint8_t* format, size_t size, int32_t* lengthSize, std::vector<uint8_t>* sets);

// One sample of length-prefixed NAL units into start-code form in `out`;
// `sets` (start-code form) go ahead of an IDR slice that has no SPS before
// it in the sample. False, `out` emptied, when a length runs past the
// sample or a unit is empty.
bool Avc1ToAnnexB(const uint8_t* data, size_t length, int32_t lengthSize, const std::vector<uint8_t>& sets,
                  std::vector<uint8_t>* out);

}  // namespace velkbits
