#include "graphics/gdip_resample.h"

#include <algorithm>
#include <cmath>

namespace velk::gdip {

namespace {

constexpr int kBits = 14;
constexpr int kOne = 1 << kBits;

// Catmull-Rom (a = -0.5): the bicubic of high-quality scaling.
double cubic(double x) {
  const double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

double triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

// Taps of one output position: first source index and fixed-point weights
// that add up to kOne (edge pixels repeat).
struct Taps {
  int count = 0;
  std::vector<int> first;
  std::vector<int16_t> weights;  // count per position
};

Taps make_taps(int src, int dst, Filter f) {
  Taps t;
  double scale = (double)src / dst;
  double widen = std::max(1.0, scale);
  double radius = (f == Filter::Bicubic ? 2.0 : 1.0) * widen;
  if (f == Filter::Nearest) radius = 0.5;
  t.count = f == Filter::Nearest ? 1 : (int)std::ceil(radius) * 2 + 1;
  t.first.resize((size_t)dst);
  t.weights.assign((size_t)dst * t.count, 0);
  std::vector<double> w((size_t)t.count);
  for (int i = 0; i < dst; ++i) {
    double centre = (i + 0.5) * scale - 0.5;
    if (f == Filter::Nearest) {
      t.first[(size_t)i] = std::clamp((int)std::floor((i + 0.5) * scale), 0, src - 1);
      t.weights[(size_t)i] = kOne;
      continue;
    }
    int left = (int)std::floor(centre - radius) + 1;
    double sum = 0;
    for (int k = 0; k < t.count; ++k) {
      double v = f == Filter::Bicubic ? cubic((left + k - centre) / widen) : triangle((left + k - centre) / widen);
      w[(size_t)k] = v;
      sum += v;
    }
    // Fold taps that fall outside onto the edge pixels, then start the
    // window inside the picture.
    std::vector<double> folded((size_t)t.count, 0.0);
    int start = std::clamp(left, 0, std::max(0, src - t.count));
    for (int k = 0; k < t.count; ++k) {
      int j = std::clamp(left + k, 0, src - 1);
      int slot = std::clamp(j - start, 0, t.count - 1);
      folded[(size_t)slot] += w[(size_t)k] / sum;
    }
    int total = 0, biggest = 0;
    for (int k = 0; k < t.count; ++k) {
      int16_t v = (int16_t)std::lround(folded[(size_t)k] * kOne);
      t.weights[(size_t)i * t.count + k] = v;
      total += v;
      if (std::abs(v) > std::abs(t.weights[(size_t)i * t.count + biggest])) biggest = k;
    }
    t.weights[(size_t)i * t.count + biggest] = (int16_t)(t.weights[(size_t)i * t.count + biggest] + kOne - total);
    t.first[(size_t)i] = start;
  }
  return t;
}

uint8_t clamp8(int v) { return (uint8_t)std::clamp((v + kOne / 2) >> kBits, 0, 255); }

}  // namespace

bool resample(const uint32_t* src, int sw, int sh, int dw, int dh, Filter f, std::vector<uint32_t>& out) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || (int64_t)dw * dh > (int64_t(1) << 28)) return false;
  // Premultiplied bytes, B G R A; source pixels narrower than a window
  // still work because the taps fold onto the edge.
  bool opaque = true;
  for (int64_t i = 0, n = (int64_t)sw * sh; i < n && opaque; ++i) opaque = (src[i] >> 24) == 0xFF;
  std::vector<uint8_t> pre;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  if (!opaque) {
    pre.resize((size_t)sw * sh * 4);
    for (int64_t i = 0, n = (int64_t)sw * sh; i < n; ++i) {
      uint32_t v = src[i], a = v >> 24;
      pre[i * 4] = (uint8_t)(((v & 0xFF) * a + 127) / 255);
      pre[i * 4 + 1] = (uint8_t)((((v >> 8) & 0xFF) * a + 127) / 255);
      pre[i * 4 + 2] = (uint8_t)((((v >> 16) & 0xFF) * a + 127) / 255);
      pre[i * 4 + 3] = (uint8_t)a;
    }
    in = pre.data();
  }
  Taps tx = make_taps(sw, dw, f), ty = make_taps(sh, dh, f);
  int cx = std::min(tx.count, sw), cy = std::min(ty.count, sh);
  // Horizontal pass into dw x sh bytes.
  std::vector<uint8_t> mid((size_t)dw * sh * 4);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* row = in + (size_t)y * sw * 4;
    uint8_t* o = mid.data() + (size_t)y * dw * 4;
    for (int x = 0; x < dw; ++x) {
      const uint8_t* p = row + (size_t)tx.first[(size_t)x] * 4;
      const int16_t* w = &tx.weights[(size_t)x * tx.count];
      int b = 0, g = 0, r = 0, a = 0;
      for (int k = 0; k < cx; ++k, p += 4) {
        b += w[k] * p[0], g += w[k] * p[1], r += w[k] * p[2], a += w[k] * p[3];
      }
      o[x * 4] = clamp8(b), o[x * 4 + 1] = clamp8(g), o[x * 4 + 2] = clamp8(r), o[x * 4 + 3] = clamp8(a);
    }
  }
  // Vertical pass, a row of sums at a time.
  out.resize((size_t)dw * dh);
  std::vector<int> acc((size_t)dw * 4);
  for (int y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int16_t* w = &ty.weights[(size_t)y * ty.count];
    for (int k = 0; k < cy; ++k) {
      const uint8_t* row = mid.data() + (size_t)(ty.first[(size_t)y] + k) * dw * 4;
      int wk = w[k];
      for (int i = 0; i < dw * 4; ++i) acc[(size_t)i] += wk * row[i];
    }
    uint32_t* o = out.data() + (size_t)y * dw;
    for (int x = 0; x < dw; ++x) {
      uint32_t a = clamp8(acc[(size_t)x * 4 + 3]);
      uint32_t b = clamp8(acc[(size_t)x * 4]), g = clamp8(acc[(size_t)x * 4 + 1]), r = clamp8(acc[(size_t)x * 4 + 2]);
      if (!opaque) {
        if (a == 0) {
          o[x] = 0;
          continue;
        }
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
      } else {
        a = 255;
      }
      o[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return true;
}

uint32_t over(uint32_t s, uint32_t d) {
  uint32_t sa = s >> 24;
  if (sa == 255) return s;
  if (sa == 0) return d;
  uint32_t da = d >> 24;
  uint32_t keep = da * (255 - sa) / 255;  // destination alpha left showing
  uint32_t oa = sa + keep;
  auto ch = [&](int sh) {
    uint32_t sc = (s >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
    return ((sc * sa + dc * keep + oa / 2) / oa) << sh;
  };
  return oa << 24 | ch(16) | ch(8) | ch(0);
}

}  // namespace velk::gdip
