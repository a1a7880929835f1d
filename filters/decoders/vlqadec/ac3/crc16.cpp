#include "crc16.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace vlqadec {

uint16_t Crc16(const uint8_t* data, size_t size) {
  // libavutil keeps a 16-bit CRC byte-swapped in its low bits.
  const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
  const uint32_t v = av_crc(table, 0, data, size);
  return uint16_t(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}

}  // namespace vlqadec
