// v210 rows: six pixels in four little-endian words of three 10-bit fields
// (U0 Y0 V0, Y1 U1 Y2, V1 Y3 U2, Y4 V2 Y5). Each row function handles whole
// pixel pairs: a group cut short by the row's end gives the pairs it holds,
// an odd last pixel is left out. The dispatching rows use SSSE3 where the
// processor has it and give the same bytes as the plain (_C) rows.
#pragma once

#include <cstdint>
#include <cstring>

namespace velkv210 {

// One row to YUY2 bytes (top 8 bits of each sample, Y0 U Y1 V).
void V210ToYuy2Row(const uint8_t* src, uint8_t* dst, int32_t width);
void V210ToYuy2Row_C(const uint8_t* src, uint8_t* dst, int32_t width);
// One row to Y210 words (Y0 U Y1 V, 10-bit samples in the low bits).
void V210ToY210Row(const uint8_t* src, uint16_t* dst, int32_t width);
void V210ToY210Row_C(const uint8_t* src, uint16_t* dst, int32_t width);
// One row to 10-bit planes: Y, and U, V at half width unless u is null.
void V210ToPlanar16Row(const uint8_t* src, int32_t width, uint16_t* y, uint16_t* u, uint16_t* v);
void V210ToPlanar16Row_C(const uint8_t* src, int32_t width, uint16_t* y, uint16_t* u, uint16_t* v);

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Unpacks one row into Y and (when u is set) U, V rows, each sample
// shifted right by `Shift`.
// Stores one sample at any byte address.
template <typename T>
inline void StoreSample(T* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T, int Shift>
void UnpackV210Row(const uint8_t* src, int32_t width, T* y, T* u, T* v) {
  auto f = [](uint32_t w, int i) { return T(((w >> (10 * i)) & 0x3FF) >> Shift); };
  int32_t x = 0;
  for (; x + 6 <= width; x += 6, src += 16, y += 6) {
    const uint32_t w0 = LoadWord(src), w1 = LoadWord(src + 4), w2 = LoadWord(src + 8), w3 = LoadWord(src + 12);
    StoreSample(y, f(w0, 1)), StoreSample(y + 1, f(w1, 0)), StoreSample(y + 2, f(w1, 2));
    StoreSample(y + 3, f(w2, 1)), StoreSample(y + 4, f(w3, 0)), StoreSample(y + 5, f(w3, 2));
    if (u) {
      StoreSample(u, f(w0, 0)), StoreSample(u + 1, f(w1, 1)), StoreSample(u + 2, f(w2, 2));
      StoreSample(v, f(w0, 2)), StoreSample(v + 1, f(w2, 0)), StoreSample(v + 2, f(w3, 1));
      u += 3, v += 3;
    }
  }
  const int32_t rest = width - x;
  if (rest < 2) return;
  const uint32_t w0 = LoadWord(src), w1 = LoadWord(src + 4);
  StoreSample(y, f(w0, 1)), StoreSample(y + 1, f(w1, 0));
  if (u) StoreSample(u, f(w0, 0)), StoreSample(v, f(w0, 2));
  if (rest < 4) return;
  const uint32_t w2 = LoadWord(src + 8);
  StoreSample(y + 2, f(w1, 2)), StoreSample(y + 3, f(w2, 1));
  if (u) StoreSample(u + 1, f(w1, 1)), StoreSample(v + 1, f(w2, 0));
}

}  // namespace velkv210
