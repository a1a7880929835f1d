// v210 rows of the library: the row stride (padded to 128 bytes) and
// packing; unpacking is the shared v210 rows'.
#pragma once

#include <cstdint>
#include <cstring>

#include "rows.h"
#include "velk_v210_rows.h"

namespace vlqcolor {

using velkv210::UnpackV210Row;

// Bytes per v210 row: 128 for every 48 pixels or part of 48.
inline int32_t V210RowBytes(int32_t width) { return width < 48 ? 128 : (width + 47) / 48 * 128; }

// Packs one row of 10-bit samples (Y, and U, V at half width); a group cut
// short by the row's end writes only the words of its pixel pairs.
inline void PackV210Row(const uint16_t* y, const uint16_t* u, const uint16_t* v, int32_t width, uint8_t* dst) {
  auto put = [&dst](uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t w = (a & 0x3FF) | (b & 0x3FF) << 10 | (c & 0x3FF) << 20;
    std::memcpy(dst, &w, 4);
    dst += 4;
  };
  auto Y = [&y](int i) { return uint32_t(Ld(y + i)); };
  auto U = [&u](int i) { return uint32_t(Ld(u + i)); };
  auto V = [&v](int i) { return uint32_t(Ld(v + i)); };
  int32_t x = 0;
  for (; x + 6 <= width; x += 6, y += 6, u += 3, v += 3) {
    put(U(0), Y(0), V(0));
    put(Y(1), U(1), Y(2));
    put(V(1), Y(3), U(2));
    put(Y(4), V(2), Y(5));
  }
  const int32_t rest = width - x;
  if (rest < 2) return;
  put(U(0), Y(0), V(0));
  if (rest < 4) {
    put(Y(1), 0, 0);
    return;
  }
  put(Y(1), U(1), Y(2));
  put(V(1), Y(3), 0);
}

}  // namespace vlqcolor
