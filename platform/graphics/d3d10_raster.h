// The software device's rasterisation rules, the one place they are
// written (the numpy model in tests/platform/graphics follows them):
// - viewport: x = (ndc x + 1) / 2 * width + left, y = (1 - ndc y) / 2 *
//   height + top, snapped to 1/256 pixel; pixels clipped to the viewport
//   and the target;
// - coverage: a pixel is drawn when its centre (x + .5, y + .5) lies inside
//   the triangle, or on an edge that is a top edge (horizontal, the others
//   below it) or a left edge; clockwise triangles only (counter-clockwise
//   ones face away and are culled);
// - varyings: affine, the barycentric weights of the centre (double), the
//   result as float;
// - sampling: texel bytes / 255; point takes texel floor(u * w); linear
//   mixes the four texels around u * w - .5 (fractions in float); the
//   anisotropic filter acts as linear; clamp and wrap addressing;
// - blending: colour and alpha factors of the blend state, destination
//   bytes / 255; float to UNORM rounds to nearest and saturates, NaN is 0.
#pragma once

#include <cmath>
#include <cstdint>

#include "d3dx10.h"

namespace velk::d3d10 {

struct Surface {
  uint8_t* data = nullptr;
  int width = 0, height = 0;
  int pitch = 0;
};

inline uint8_t to_unorm(float v) {
  if (!(v == v)) return 0;
  if (v <= 0.f) return 0;
  if (v >= 1.f) return 255;
  return uint8_t(int(v * 255.f + 0.5f));  // positive: truncation is the floor
}

void sample(const Surface& s, VELK_FX_FILTER filter, VELK_FX_ADDRESS address, float u, float v, float out[4]);

// One pixel through a blend state (null: written as it is).
void blend_pixel(const VELK_FX_BLEND_STATE* state, const float src[4], uint8_t dst[4]);

struct ScreenVertex {
  double x = 0, y = 0;  // after the viewport transform
  const float* varyings = nullptr;
};

// Calls shade(x, y, varyings) for every covered pixel of the triangle
// within [x0, x1) × [y0, y1).
class TriangleRaster {
 public:
  template <class Shade>
  static void run(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int count, int x0, int y0,
                  int x1, int y1, Shade&& shade) {
    const int64_t ax = std::llround(a.x * 256), ay = std::llround(a.y * 256);
    const int64_t bx = std::llround(b.x * 256), by = std::llround(b.y * 256);
    const int64_t cx = std::llround(c.x * 256), cy = std::llround(c.y * 256);
    const int64_t area = edge(ax, ay, bx, by, cx, cy);
    if (area <= 0) return;
    const int64_t minx = std::min(ax, std::min(bx, cx)), maxx = std::max(ax, std::max(bx, cx));
    const int64_t miny = std::min(ay, std::min(by, cy)), maxy = std::max(ay, std::max(by, cy));
    int px0 = int(std::max<int64_t>(x0, (minx >> 8) - 1)), px1 = int(std::min<int64_t>(x1, (maxx >> 8) + 2));
    int py0 = int(std::max<int64_t>(y0, (miny >> 8) - 1)), py1 = int(std::min<int64_t>(y1, (maxy >> 8) + 2));
    const bool tl0 = top_left(bx, by, cx, cy), tl1 = top_left(cx, cy, ax, ay), tl2 = top_left(ax, ay, bx, by);
    float v[16];
    if (count > 16) count = 16;
    for (int y = py0; y < py1; ++y) {
      const int64_t py = int64_t(y) * 256 + 128;
      for (int x = px0; x < px1; ++x) {
        const int64_t px = int64_t(x) * 256 + 128;
        const int64_t w0 = edge(bx, by, cx, cy, px, py), w1 = edge(cx, cy, ax, ay, px, py),
                      w2 = edge(ax, ay, bx, by, px, py);
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
        const double l0 = double(w0) / double(area), l1 = double(w1) / double(area), l2 = double(w2) / double(area);
        for (int i = 0; i < count; ++i)
          v[i] = float(l0 * a.varyings[i] + l1 * b.varyings[i] + l2 * c.varyings[i]);
        shade(x, y, v);
      }
    }
  }

 private:
  // Positive inside a clockwise triangle (y downwards).
  static int64_t edge(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
  }
  // Edge a→b of a clockwise triangle: top when horizontal going right,
  // left when going up.
  static bool top_left(int64_t ax, int64_t ay, int64_t bx, int64_t by) {
    return (ay == by && bx > ax) || by < ay;
  }
};

}  // namespace velk::d3d10
