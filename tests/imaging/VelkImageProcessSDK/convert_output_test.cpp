// The adaptive median's exact output, pinned by MD5 over pictures that take
// every path: vector bodies and their tails (odd widths), the larger windows
// (few-valued pictures), alpha kept, borders copied.
#include <algorithm>
#include <cstdint>
#include <string>

#include "convert_testing.h"
#include "digest.h"
#include "image_kernels.h"

using namespace VelkImageProcessSDK;
using namespace imconvtest;

namespace {

// Smooth gradients with edges and noise (kind 0), or three levels per
// channel (kind 1) so that flat windows are common.
Picture Photo(LONG w, LONG h, int kind) {
  Picture p(w, h, Px{});
  uint32_t state = 12345u + (uint32_t)(w * 31 + h);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = (int)(state >> 27) - 16;
      const int edge = ((x / 13 + y / 9) & 1) * 60;
      const int base[3] = {(int)(x * 180 / w) + edge, (int)(y * 200 / h), (int)((x + y) * 150 / (w + h)) + edge};
      BYTE v[3];
      for (int c = 0; c < 3; ++c) {
        const int q = std::clamp(base[c] + noise, 0, 255);
        v[c] = (BYTE)(kind ? q % 3 * 100 : q);
      }
      p.at(x, y) = Px{v[0], v[1], v[2], (BYTE)(state >> 8)};
    }
  return p;
}

}  // namespace

TEST(MedianOutput, BytesAreUnchanged) {
  struct Case {
    LONG w, h;
    int kind, radius;
    const char *md5;
  };
  const Case cases[] = {
      {1920, 24, 0, 1, "f95bbfd53db5e45a23017cad6e81ac1b"}, {1921, 19, 1, 1, "bd451be19cbee4f94ba7abb153129ee3"},
      {67, 45, 0, 1, "f608a42e9d8aa5e628912a9425b205a7"},   {3, 3, 1, 1, "c17868318a7177b030e2b3ded4916d69"},
      {13, 7, 0, 1, "86fc3fe76378921f1939f931f32f02c8"},    {255, 33, 1, 2, "999ae1a41666d78453ec50abe8e57bca"},
      {131, 29, 1, 3, "9a543ceceac16066fe6d0b30e66430d6"},  {70, 9, 0, 2, "7f4e2d76a6fe2056dfcf83cd0cf35924"},
      {5, 5, 1, 2, "602bb50b1592e828f291c50fcddbb0bd"},
  };
  for (const Case &c : cases) {
    const Picture in = Photo(c.w, c.h, c.kind);
    Picture out(c.w, c.h, Px{1, 2, 3, 4});
    MedianPlane(in.bytes(), out.bytes(), (int)c.w, (int)c.h, c.radius);
    const std::string md5 = velktest::md5_hex(out.px);
    EXPECT_EQ(md5, c.md5) << c.w << "x" << c.h << " kind " << c.kind << " radius " << c.radius << ": " << md5;
  }
}
