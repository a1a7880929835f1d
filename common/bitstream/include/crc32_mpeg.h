// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial value all ones, no
// reflection, no final inversion), as PSI sections carry it. A section
// followed by its own CRC checks to 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkbits {

uint32_t Crc32Mpeg(const uint8_t* data, size_t size);

}  // namespace velkbits
