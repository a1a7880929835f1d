// Float samples checked against the 16-bit samples they were made from.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace velktest {

// How many of the little-endian floats in `f32` differ from s16 / 32768 of
// the 16-bit samples in `s16`, sample for sample (the shorter decides).
inline size_t CountUnlikeS16(const std::vector<uint8_t>& s16, const std::string& f32) {
  size_t wrong = 0;
  const size_t n = std::min(s16.size() / 2, f32.size() / 4);
  for (size_t i = 0; i < n; ++i) {
    int16_t s;
    float f;
    memcpy(&s, &s16[2 * i], 2);
    memcpy(&f, &f32[4 * i], 4);
    wrong += f != float(s) / 32768.0f;
  }
  return wrong;
}

}  // namespace velktest
