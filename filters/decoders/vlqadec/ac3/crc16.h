// The 16-bit CRC of AC-3 and E-AC-3 frames: polynomial 0x8005, initial
// value 0, most significant bit first, no final inversion. A frame part
// followed by its own CRC word checks to 0; "123456789" gives 0xFEE8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlqadec {

uint16_t Crc16(const uint8_t* data, size_t size);

}  // namespace vlqadec
