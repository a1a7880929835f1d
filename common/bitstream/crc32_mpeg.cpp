/*
 * Computes an MSB-first CRC-32 bytewise from a table built at compile time.
 */
#include "crc32_mpeg.h"

namespace velkbits {

namespace {

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      v[i] = c;
    }
  }
};

constexpr CrcTable kTable;

}  // namespace

// Starts from all ones with no final inversion, so empty input gives 0xFFFFFFFF.
uint32_t Crc32Mpeg(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ kTable.v[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace velkbits
