// v210 rows: six pixels in four little-endian words of three 10-bit fields
// (U0 Y0 V0, Y1 U1 Y2, V1 Y3 U2, Y4 V2 Y5), rows padded to 128 bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace vlqcolor {

// Bytes per v210 row: 128 for every 48 pixels or part of 48.
inline int32_t V210RowBytes(int32_t width) { return width < 48 ? 128 : (width + 47) / 48 * 128; }

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Unpacks one row into Y and (when u is set) U, V rows, each sample
// shifted right by `Shift`. A group cut short by the row's end gives its
// whole pixel pairs; an odd last pixel is left out.
template <typename T, int Shift>
void UnpackV210Row(const uint8_t* src, int32_t width, T* y, T* u, T* v) {
  auto f = [](uint32_t w, int i) { return T(((w >> (10 * i)) & 0x3FF) >> Shift); };
  int32_t x = 0;
  for (; x + 6 <= width; x += 6, src += 16, y += 6) {
    const uint32_t w0 = LoadWord(src), w1 = LoadWord(src + 4), w2 = LoadWord(src + 8), w3 = LoadWord(src + 12);
    y[0] = f(w0, 1), y[1] = f(w1, 0), y[2] = f(w1, 2), y[3] = f(w2, 1), y[4] = f(w3, 0), y[5] = f(w3, 2);
    if (u) {
      u[0] = f(w0, 0), u[1] = f(w1, 1), u[2] = f(w2, 2);
      v[0] = f(w0, 2), v[1] = f(w2, 0), v[2] = f(w3, 1);
      u += 3, v += 3;
    }
  }
  const int32_t rest = width - x;
  if (rest < 2) return;
  const uint32_t w0 = LoadWord(src), w1 = LoadWord(src + 4);
  y[0] = f(w0, 1), y[1] = f(w1, 0);
  if (u) u[0] = f(w0, 0), v[0] = f(w0, 2);
  if (rest < 4) return;
  const uint32_t w2 = LoadWord(src + 8);
  y[2] = f(w1, 2), y[3] = f(w2, 1);
  if (u) u[1] = f(w1, 1), v[1] = f(w2, 0);
}

// One row to YUY2 bytes (top 8 bits of every sample).
inline void V210ToYuy2Row(const uint8_t* src, int32_t width, uint8_t* dst) {
  constexpr int32_t kChunk = 384;  // 64 groups
  uint8_t y[kChunk], u[kChunk / 2], v[kChunk / 2];
  for (int32_t x = 0; x < width; x += kChunk) {
    const int32_t n = width - x < kChunk ? width - x : kChunk;
    UnpackV210Row<uint8_t, 2>(src + x / 6 * 16, n, y, u, v);
    for (int32_t i = 0; i + 1 < n; i += 2, dst += 4) {
      dst[0] = y[i];
      dst[1] = u[i / 2];
      dst[2] = y[i + 1];
      dst[3] = v[i / 2];
    }
  }
}

// Packs one row of 10-bit samples (Y, and U, V at half width); a group cut
// short by the row's end writes only the words of its pixel pairs.
inline void PackV210Row(const uint16_t* y, const uint16_t* u, const uint16_t* v, int32_t width, uint8_t* dst) {
  auto put = [&dst](uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t w = (a & 0x3FF) | (b & 0x3FF) << 10 | (c & 0x3FF) << 20;
    std::memcpy(dst, &w, 4);
    dst += 4;
  };
  int32_t x = 0;
  for (; x + 6 <= width; x += 6, y += 6, u += 3, v += 3) {
    put(u[0], y[0], v[0]);
    put(y[1], u[1], y[2]);
    put(v[1], y[3], u[2]);
    put(y[4], v[2], y[5]);
  }
  const int32_t rest = width - x;
  if (rest < 2) return;
  put(u[0], y[0], v[0]);
  if (rest < 4) {
    put(y[1], 0, 0);
    return;
  }
  put(y[1], u[1], y[2]);
  put(v[1], y[3], 0);
}

}  // namespace vlqcolor
