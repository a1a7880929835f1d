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

// Where a sample's parameter sets go when it is rewritten.
enum class Avc1SetPlacement : uint8_t {
  kNone,                // never added
  kBeforeBareIdr,       // ahead of the first IDR slice that no SPS comes before in the sample
  kKeySampleWithoutSps, // in a key sample without an SPS: ahead of its first unit that is no delimiter
};

// What a unit of length zero becomes.
enum class Avc1EmptyUnit : uint8_t {
  kBareStartCode,  // a start code with nothing behind it
  kSkip,           // nothing
  kRefuse,         // the sample is refused
};

struct Avc1Conversion {
  int32_t lengthSize = 4;  // 1 to 4 bytes, big-endian
  Avc1SetPlacement sets = Avc1SetPlacement::kNone;
  Avc1EmptyUnit empty = Avc1EmptyUnit::kSkip;
  bool keySample = false;  // for kKeySampleWithoutSps
  // A length field that ends the sample is passed over, whatever it says.
  bool passTrailingLength = false;
};

// Appends one sample of length-prefixed NAL units to `out` in start-code
// form (00 00 00 01 before each unit), with `sets` (start-code form) where
// `how` places them. False when the length size is out of range, a length
// field or a unit runs past the sample, or an empty unit is refused; `out`
// then holds what was appended before.
bool AppendAvc1AsAnnexB(const uint8_t* data, size_t size, const Avc1Conversion& how,
                        const std::vector<uint8_t>& sets, std::vector<uint8_t>* out);

}  // namespace velkbits
