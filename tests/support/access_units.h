// An H.264 Annex B stream cut into access units, for tests and benchmarks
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

}  // namespace velktest
