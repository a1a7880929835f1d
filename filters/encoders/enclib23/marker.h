// The user-data marker unit written after every picture parameter set: an
// SEI NAL unit (user data unregistered) whose 16-byte identifier is made
// anew for each marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace enclib23 {

class MarkerMaker {
 public:
  static constexpr size_t kSize = 25;
  explicit MarkerMaker(uint32_t seed) : m_random(seed) {}
  // Writes the whole unit, start code included.
  void Write(uint8_t* out);

 private:
  std::minstd_rand m_random;
};

}  // namespace enclib23
