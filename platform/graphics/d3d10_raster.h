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
// - sampling: velk::fx::sample in d3dx10.h, inline for the shaders;
// - blending: colour and alpha factors of the blend state, destination
//   bytes / 255; float to UNORM rounds to nearest and saturates, NaN is 0.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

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

using fx::kUnit;

// A blend state made ready for many pixels (null: written as it is).
class Blender {
 public:
  explicit Blender(const VELK_FX_BLEND_STATE* state)
      : m_enable(state && state->Enable), m_mask(state ? state->WriteMask : 0xF) {
    if (m_enable) {
      m_sc = state->SrcColour;
      m_dc = state->DestColour;
      m_sa = state->SrcAlpha;
      m_da = state->DestAlpha;
    }
  }
  // One pixel.
  [[gnu::always_inline]] void operator()(const float src[4], uint8_t dst[4]) const {
    // Shader results are saturated (NaN 0) before they meet the target.
    // Without branches: NaN fails both tests and becomes 0.
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
    // max and min answer their second operand for NaN, as unit() does.
    auto unit4 = [&](__m128 v) { return _mm_min_ps(_mm_max_ps(v, zero), one); };
    __m128 out = unit4(_mm_loadu_ps(src));
    if (m_enable) {
      const float a = _mm_cvtss_f32(_mm_shuffle_ps(out, out, _MM_SHUFFLE(3, 3, 3, 3)));
      const __m128 fs = _mm_setr_ps(factor(m_sc, a), factor(m_sc, a), factor(m_sc, a), factor(m_sa, a));
      const float dc = factor(m_dc, a), da = factor(m_da, a);
      // Zero destination factors add +0 (the bytes are finite): the target
      // is not read, as for an opaque layer.
      const __m128 d = dc == 0.f && da == 0.f ? _mm_setzero_ps()
                                              : _mm_mul_ps(fx::detail::texel4(dst), _mm_setr_ps(dc, dc, dc, da));
      out = unit4(_mm_add_ps(_mm_mul_ps(out, fs), d));
    }
    // Saturated values: to_unorm is the rounding alone (0.5 and 255.5
    // truncate to 0 and 255).
    const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(out, _mm_set1_ps(255.f)), _mm_set1_ps(0.5f)));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
    const uint32_t word = uint32_t(_mm_cvtsi128_si32(packed));
#else
    float s[4], out[4];
    for (int c = 0; c < 4; ++c) s[c] = unit(src[c]);
    if (!m_enable) {
      for (int c = 0; c < 4; ++c) out[c] = s[c];
    } else {
      const float a = s[3];
      const float sc = factor(m_sc, a), dc = factor(m_dc, a);
      const float sa = factor(m_sa, a), da = factor(m_da, a);
      for (int c = 0; c < 3; ++c) out[c] = unit(s[c] * sc + kUnit.v[dst[c]] * dc);
      out[3] = unit(s[3] * sa + kUnit.v[dst[3]] * da);
    }
    // Saturated values: to_unorm is the rounding alone (0.5 and 255.5
    // truncate to 0 and 255).
    uint32_t word = 0;
    for (int c = 0; c < 4; ++c) word |= uint32_t(int(out[c] * 255.f + 0.5f)) << (8 * c);
#endif
    // Channel c in byte c, as in memory.
    static_assert(std::endian::native == std::endian::little);
    if (m_mask == 0xF) {
      std::memcpy(dst, &word, 4);
      return;
    }
    for (int c = 0; c < 4; ++c)
      if (m_mask & (1 << c)) dst[c] = uint8_t(word >> (8 * c));
  }

 private:
  static float unit(float v) {
    v = v > 0.f ? v : 0.f;
    return v < 1.f ? v : 1.f;
  }
  static float factor(VELK_FX_BLEND f, float srcAlpha) {
    return f == VELK_FX_ONE ? 1.f : f == VELK_FX_SRC_ALPHA ? srcAlpha : f == VELK_FX_INV_SRC_ALPHA ? 1.f - srcAlpha : 0.f;
  }
  bool m_enable;
  uint8_t m_mask;
  VELK_FX_BLEND m_sc = VELK_FX_ONE, m_dc = VELK_FX_ZERO, m_sa = VELK_FX_ONE, m_da = VELK_FX_ZERO;
};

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
    if (px0 >= px1) return;
    // The edge functions step by a constant along a row: (by - ay) * 256
    // less per pixel for edge a→b. The covered pixels of a row are one run
    // (the triangle is convex), so the row ends where the run does.
    const int64_t s0 = -(cy - by) * 256, s1 = -(ay - cy) * 256, s2 = -(by - ay) * 256;
    const double darea = double(area);
    for (int y = py0; y < py1; ++y) {
      const int64_t py = int64_t(y) * 256 + 128, px = int64_t(px0) * 256 + 128;
      int64_t w0 = edge(bx, by, cx, cy, px, py), w1 = edge(cx, cy, ax, ay, px, py), w2 = edge(ax, ay, bx, by, px, py);
      bool inside = false;
      for (int x = px0; x < px1; ++x, w0 += s0, w1 += s1, w2 += s2) {
        if (w0 < 0 || w1 < 0 || w2 < 0 || (w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) {
          if (inside) break;
          continue;
        }
        inside = true;
        const double l0 = double(w0) / darea, l1 = double(w1) / darea, l2 = double(w2) / darea;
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
