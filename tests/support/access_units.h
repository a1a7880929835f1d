// An H.264 or HEVC Annex B stream cut into access units, for tests and benchmarks
// that push units themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velktest {

// A new unit starts at an SEI, SPS, PPS or delimiter, or at a slice whose
// first_mb_in_slice is 0, once the current unit holds a slice. Each unit
// keeps its start codes.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::string& es);

// The same for HEVC: a new unit starts at a VPS, SPS, PPS, delimiter or
// prefix SEI, or at a slice with first_slice_segment_in_pic_flag set, once
// the current unit holds a slice.
std::vector<std::vector<uint8_t>> SplitHevcAccessUnits(const std::string& es);

}  // namespace velktest
