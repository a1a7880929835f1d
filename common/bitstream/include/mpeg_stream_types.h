// The PMT stream_type codes that the stream readers and writers share.
#pragma once

#include <cstdint>

namespace velkbits {

inline constexpr uint8_t kStreamTypeMpeg1Video = 0x01;
inline constexpr uint8_t kStreamTypeMpeg2Video = 0x02;
inline constexpr uint8_t kStreamTypeMpeg1Audio = 0x03;
inline constexpr uint8_t kStreamTypeMpeg2Audio = 0x04;
inline constexpr uint8_t kStreamTypePrivatePes = 0x06;
inline constexpr uint8_t kStreamTypeAacAdts = 0x0F;
inline constexpr uint8_t kStreamTypeAacLatm = 0x11;
inline constexpr uint8_t kStreamTypeH264 = 0x1B;
inline constexpr uint8_t kStreamTypeHevc = 0x24;
// A private PES stream that an AC-3 or E-AC-3 descriptor marks (the form
// ATSC gives the type itself).
inline constexpr uint8_t kStreamTypeAc3 = 0x81;

// Descriptor tags of the PMT's loops.
inline constexpr uint8_t kDescriptorCa = 0x09;
inline constexpr uint8_t kDescriptorAc3 = 0x6A;
inline constexpr uint8_t kDescriptorEac3 = 0x7A;

}  // namespace velkbits
