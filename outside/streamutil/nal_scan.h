// H.264 and H.265 Annex B byte streams: NAL units between start codes, the
// key-frame test and the parameter sets a container needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velksplit {

enum class VideoCodec { H264, HEVC };

// Calls fn(nal, size) for each NAL unit (start code removed); true when the
// data begins with a start code (else fn is not called).
bool ForEachNal(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& fn);

// NAL unit type of a NAL unit's first bytes.
int NalType(VideoCodec codec, const uint8_t* nal, size_t size);

// True when the access unit holds an IDR (H.264) or IRAP (H.265) picture.
bool HasKeyPicture(VideoCodec codec, const uint8_t* data, size_t size);

// The parameter sets (SPS and PPS; for H.265 VPS, SPS and PPS) of the data,
// each behind a 4-byte start code; empty unless all kinds are present.
std::vector<uint8_t> ParameterSets(VideoCodec codec, const uint8_t* data, size_t size);

// Rewrites NAL units prefixed by big-endian lengths of `lengthSize` bytes
// (1, 2 or 4) as Annex B; empty on a length that overruns the data.
std::vector<uint8_t> LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int lengthSize);

}  // namespace velksplit
