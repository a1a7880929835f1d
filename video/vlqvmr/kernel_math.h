// Per-pixel arithmetic of the plain rows, shared by the row files (each
// builds it for its own instruction set, hence internal linkage).
#pragma once

#include <cstdint>

#include "vlqvmr_kernels.h"

namespace vlqvmr {
namespace {

inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Limited-range luma expanded: 16 -> 0, 235 -> 255, up to 278 at 255.
inline int ExpandLuma(int y) {
  const int d = y < 16 ? 0 : y - 16;
  return (((d * 64 * 2384) >> 16) + 1) >> 1;
}

inline void ChromaTerms(const YuvKeyCoeffs& c, int u, int v, int& b, int& g, int& r) {
  u -= 128;
  v -= 128;
  b = (u * c.ub + 4096) >> 13;
  g = (u * c.ug + v * c.vg + 4096) >> 13;
  r = (v * c.vr + 4096) >> 13;
}

inline bool Near(int a, uint32_t key, uint32_t tol, int shift) {
  const int d = a - int((key >> shift) & 0xFF);
  return (d < 0 ? -d : d) <= int((tol >> shift) & 0xFF);
}
inline bool RgbKeyMatch(int b, int g, int r, uint32_t key, uint32_t tol) {
  return Near(b, key, tol, 0) && Near(g, key, tol, 8) && Near(r, key, tol, 16);
}
inline bool YuvKeyMatch(int y0, int y1, int u, int v, uint32_t key, uint32_t tol) {
  return Near(y0, key, tol, 16) && Near(y1, key, tol, 16) && Near(u, key, tol, 8) && Near(v, key, tol, 0);
}

// The key and tolerance as 32-bit words for a byte-wise test of a pixel
// (B, G, R, then a tolerance byte of 0xFF that lets alpha pass) or of a
// YUY2 pair (Y, U, Y, V).
inline void KeyWords(const KeyArgs& a, bool yuv, uint32_t& key, uint32_t& tol) {
  const uint32_t k = a.key, t = a.tolerance;
  if (yuv) {
    const uint32_t ky = (k >> 16) & 0xFF, ku = (k >> 8) & 0xFF, kv = k & 0xFF;
    const uint32_t ty = (t >> 16) & 0xFF, tu = (t >> 8) & 0xFF, tv = t & 0xFF;
    key = ky | ku << 8 | ky << 16 | kv << 24;
    tol = ty | tu << 8 | ty << 16 | tv << 24;
  } else {
    key = k & 0x00FFFFFF;
    tol = (t & 0x00FFFFFF) | 0xFF000000u;
  }
}

// BT.709 limited-range Y, U, V of a B, G, R pixel, for the YUV key of RGB
// input.
inline int ReadY709(const uint8_t* p) { return Clamp255(((2991 * p[2] + 10063 * p[1] + 1015 * p[0]) >> 14) + 16); }
inline int ReadU709(const uint8_t* p) { return Clamp255(((-1648 * p[2] - 5548 * p[1] + 7196 * p[0]) >> 14) + 128); }
inline int ReadV709(const uint8_t* p) { return Clamp255(((7196 * p[2] - 6536 * p[1] - 660 * p[0]) >> 14) + 128); }

// Read-back gains (1/16384) on R, G, B source bytes.
struct ReadbackCoeffs {
  int yr, yg, yb, yoff, ur, ug, ub, vr, vg, vb;
};
// BT.601, BT.601 studio, BT.709, BT.709 studio.
constexpr ReadbackCoeffs kReadback[4] = {
    {4207, 8259, 1604, 16, -2428, -4768, 7196, 7196, -6024, -1172},
    {4899, 9617, 1868, 0, -2828, -5551, 8379, 8379, -7016, -1363},
    {2991, 10063, 1015, 16, -1648, -5548, 7196, 7196, -6536, -660},
    {3483, 11718, 1183, 0, -1920, -6459, 8379, 8379, -7610, -768},
};
inline uint8_t ReadbackY(const ReadbackCoeffs& c, const uint8_t* p) {
  return Clamp255(((c.yr * p[0] + c.yg * p[1] + c.yb * p[2]) >> 14) + c.yoff);
}
inline int ReadbackU(const ReadbackCoeffs& c, const uint8_t* p) {
  return Clamp255(((c.ur * p[0] + c.ug * p[1] + c.ub * p[2]) >> 14) + 128);
}
inline int ReadbackV(const ReadbackCoeffs& c, const uint8_t* p) {
  return Clamp255(((c.vr * p[0] + c.vg * p[1] + c.vb * p[2]) >> 14) + 128);
}

}  // namespace
}  // namespace vlqvmr
