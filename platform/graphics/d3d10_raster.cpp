// Sampling and blending of the software Direct3D 10 device.
#include "graphics/d3d10_raster.h"

#include <algorithm>

namespace velk::d3d10 {
namespace {

// Reads texels with point or linear filtering and blends shader results into four-byte pixels. For
// sampling, coordinates are scaled to texels, floored and brought into the surface by address_of,
// so texel can read without a check. Blending works in floats from 0 to 1 and returns to bytes
// through to_unorm.
int address_of(int i, int n, VELK_FX_ADDRESS address) {
  if (address == VELK_FX_WRAP) {
    i %= n;
    // The remainder keeps the sign of i: with n = 4, -1 stays -1 and becomes 3 here.
    return i < 0 ? i + n : i;
  }
  return std::min(std::max(i, 0), n - 1);
}

// byte / 255 for every byte (the same values as the division).
struct Unit {
  float v[256];
  Unit() {
    for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.f;
  }
};
const Unit kUnit;

void texel(const Surface& s, int x, int y, float out[4]) {
  const uint8_t* p = s.data + size_t(y) * size_t(s.pitch) + size_t(x) * 4;
  for (int c = 0; c < 4; ++c) out[c] = kUnit.v[p[c]];
}

// floor() of a value within ±1e9.
int floor_int(float x) {
  // The cast cuts towards zero, so -0.5 gives 0 and has to step down to -1.
  const int i = int(x);
  return x < float(i) ? i - 1 : i;
}

float blend_factor(VELK_FX_BLEND f, float srcAlpha) {
  switch (f) {
    case VELK_FX_ONE:
      return 1.f;
    case VELK_FX_SRC_ALPHA:
      return srcAlpha;
    case VELK_FX_INV_SRC_ALPHA:
      return 1.f - srcAlpha;
    default:
      return 0.f;
  }
}

}  // namespace

void sample(const Surface& s, VELK_FX_FILTER filter, VELK_FX_ADDRESS address, float u, float v, float out[4]) {
  // Also keeps a zero size away from the remainder in address_of.
  if (!s.data || s.width <= 0 || s.height <= 0) {
    for (int c = 0; c < 4; ++c) out[c] = 0.f;
    return;
  }
  if (!(u == u)) u = 0.f;
  if (!(v == v)) v = 0.f;
  const float fx = u * float(s.width), fy = v * float(s.height);
  if (filter == VELK_FX_POINT) {
    // Limited first, because converting an infinite or huge float to int is undefined.
    const int x = address_of(floor_int(std::max(std::min(fx, 1e9f), -1e9f)), s.width, address);
    const int y = address_of(floor_int(std::max(std::min(fy, 1e9f), -1e9f)), s.height, address);
    texel(s, x, y, out);
    return;
  }
  // Texel centres lie at .5. With width 4 and u = 0, sx is -0.5, so ix is -1 and ax 0.5: wrapping
  // mixes columns 3 and 0, clamping uses column 0 twice.
  const float sx = std::max(std::min(fx - 0.5f, 1e9f), -1e9f), sy = std::max(std::min(fy - 0.5f, 1e9f), -1e9f);
  const float ix = float(floor_int(sx)), iy = float(floor_int(sy));
  const float ax = sx - ix, ay = sy - iy;
  const int x0 = address_of(int(ix), s.width, address), x1 = address_of(int(ix) + 1, s.width, address);
  const int y0 = address_of(int(iy), s.height, address), y1 = address_of(int(iy) + 1, s.height, address);
  float t00[4], t10[4], t01[4], t11[4];
  texel(s, x0, y0, t00);
  texel(s, x1, y0, t10);
  texel(s, x0, y1, t01);
  texel(s, x1, y1, t11);
  for (int c = 0; c < 4; ++c) {
    const float top = t00[c] * (1.f - ax) + t10[c] * ax;
    const float bottom = t01[c] * (1.f - ax) + t11[c] * ax;
    out[c] = top * (1.f - ay) + bottom * ay;
  }
}

void blend_pixel(const VELK_FX_BLEND_STATE* state, const float src[4], uint8_t dst[4]) {
  // Shader results are saturated (NaN 0) before they meet the target.
  float s[4], out[4];
  for (int c = 0; c < 4; ++c) s[c] = !(src[c] == src[c]) ? 0.f : std::min(std::max(src[c], 0.f), 1.f);
  if (!state || !state->Enable) {
    for (int c = 0; c < 4; ++c) out[c] = s[c];
  } else {
    // Factors use the saturated source alpha, so they stay within 0 and 1.
    const float a = s[3];
    const float sc = blend_factor(state->SrcColour, a), dc = blend_factor(state->DestColour, a);
    const float sa = blend_factor(state->SrcAlpha, a), da = blend_factor(state->DestAlpha, a);
    // Sums may pass 1 (0.8 + 0.6 with both factors ONE); to_unorm then gives 255.
    for (int c = 0; c < 3; ++c) out[c] = s[c] * sc + kUnit.v[dst[c]] * dc;
    out[3] = s[3] * sa + kUnit.v[dst[3]] * da;
  }
  // The mask counts even with blending off: 0x7 leaves the fourth byte as it was.
  const uint8_t mask = state ? state->WriteMask : 0xF;
  for (int c = 0; c < 4; ++c)
    if (mask & (1 << c)) dst[c] = to_unorm(out[c]);
}

}  // namespace velk::d3d10
