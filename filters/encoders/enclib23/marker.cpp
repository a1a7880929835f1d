#include "marker.h"

#include <array>

namespace enclib23 {

namespace {

// One constant per identifier word.
constexpr uint32_t kWordKeys[4] = {0x5A3C96E1u, 0xC3A55A3Cu, 0x96E1C3A5u, 0x3C965AC3u};

// One table per word: the low 24 bits that follow a random top byte. No
// byte of an entry equals the key's byte at its place, so after the XOR the
// low three bytes are never zero; the top byte may be, but never two zero
// bytes in a row, so the identifier cannot form a start-code prefix.
constexpr uint32_t MixEntry(uint32_t word, uint32_t r) {
  uint32_t x = (r + 1) * 0x9E3779B1u ^ (word + 1) * 0x85EBCA77u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t b = (x >> (8 * i)) & 0xFF;
    const uint32_t key = (kWordKeys[word] >> (8 * i)) & 0xFF;
    if (b == key) b ^= 0x5B;
    out |= b << (8 * i);
  }
  return out;
}

constexpr std::array<std::array<uint32_t, 256>, 4> MakeTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (uint32_t w = 0; w < 4; ++w)
    for (uint32_t r = 0; r < 256; ++r) t[w][r] = MixEntry(w, r);
  return t;
}

constexpr auto kTables = MakeTables();

}  // namespace

void MarkerMaker::Write(uint8_t* out) {
  static const uint8_t kHead[] = {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x11};
  size_t n = 0;
  for (uint8_t b : kHead) out[n++] = b;
  for (int w = 0; w < 4; ++w) {
    const uint32_t r = uint32_t(m_random()) & 0xFF;
    const uint32_t word = ((r << 24) | kTables[w][r]) ^ kWordKeys[w];
    // Memory order of the 32-bit word (little-endian).
    for (int i = 0; i < 4; ++i) out[n++] = uint8_t(word >> (8 * i));
  }
  out[n++] = 0x00;
  out[n++] = 0x80;
}

}  // namespace enclib23
