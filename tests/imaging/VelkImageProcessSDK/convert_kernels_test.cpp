// The neighbourhood kernels against plain per-pixel models of their rules,
// over odd sizes, 1-pixel pictures and few-valued pictures (which push the
// adaptive median to its larger windows); the grey row's four-pixel path;
// the gamma table's values.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "convert_testing.h"
#include "image_kernels.h"

using namespace VelkImageProcessSDK;
using namespace imconvtest;

// Chan and SetChan address channels as bytes inside a Px, and the kernels take the same memory as
// packed 4-byte pixels. Padding would break both.
static_assert(sizeof(Px) == 4);

namespace {

// Channels 0 to 2 are the colours and 3 is alpha. The models loop over the first three only, so
// alpha keeps its input value.
BYTE Chan(const Picture& p, LONG x, LONG y, int c) { return reinterpret_cast<const BYTE*>(&p.at(x, y))[c]; }
// The cast keeps only the low 8 bits, so callers must bring v into 0..255 first.
void SetChan(Picture& p, LONG x, LONG y, int c, int v) { reinterpret_cast<BYTE*>(&p.at(x, y))[c] = (BYTE)v; }

// True when the window of radius r around the pixel lies inside the picture. With width 5 and r =
// 2 only x = 2 qualifies.
bool Interior(const Picture& p, LONG x, LONG y, int r) {
  return x >= r && y >= r && x < p.width - r && y < p.height - r;
}

// Starts from a copy, so border pixels and alpha stay as they were. The weights 5 and four times
// -1 sum to 1, which leaves flat areas unchanged.
Picture ModelSharpen(const Picture& in) {
  Picture out = in;
  if (in.width < 3 || in.height < 3) return out;
  for (LONG y = 1; y < in.height - 1; ++y)
    for (LONG x = 1; x < in.width - 1; ++x)
      for (int c = 0; c < 3; ++c) {
        int v = 5 * Chan(in, x, y, c) - Chan(in, x, y - 1, c) - Chan(in, x, y + 1, c) - Chan(in, x - 1, y, c) -
                Chan(in, x + 1, y, c);
        // The sum can range from -1020 to 1275, hence the clamp. A centre of 60 with neighbours
        // 20, 40, 50 and 80 gives 300 - 190 = 110.
        SetChan(out, x, y, c, std::clamp(v, 0, 255));
      }
  return out;
}

Picture ModelSoften(const Picture& in) {
  static const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  Picture out = in;
  for (LONG y = 0; y < in.height; ++y)
    for (LONG x = 0; x < in.width; ++x) {
      if (!Interior(in, x, y, 1)) continue;
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += k[dy + 1][dx + 1] * Chan(in, x + dx, y + dy, c);
        // The weights sum to 16, so the result cannot exceed 255. The division truncates: a lone
        // 255 in the centre gives 1020 / 16 = 63.
        SetChan(out, x, y, c, sum / 16);
      }
    }
  return out;
}

Picture ModelMean(const Picture& in, int radius) {
  // Radii outside 1..4 are pulled in, so the test's radius 0 behaves as 1 and 7 as 4, a 9 x 9
  // window.
  const int r = std::clamp(radius, 1, 4), d = 2 * r + 1;
  Picture out = in;
  for (LONG y = 0; y < in.height; ++y)
    for (LONG x = 0; x < in.width; ++x) {
      if (!Interior(in, x, y, r)) continue;
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) sum += Chan(in, x + dx, y + dy, c);
        SetChan(out, x, y, c, std::min(sum / (d * d), 255));
      }
    }
  return out;
}

// Per pixel, the window side grows from 3 to 2 * radius + 1 until some channel finds a median
// strictly between its extremes. A radius of 0 or less admits no window side, so the result is a
// plain copy.
Picture ModelMedian(const Picture& in, int radius) {
  Picture out = in;
  for (LONG y = 0; y < in.height; ++y)
    for (LONG x = 0; x < in.width; ++x) {
      // Tested with the full radius, so a pixel near the border is copied even where a 3 x 3
      // window would fit.
      if (!Interior(in, x, y, radius)) continue;
      for (int s = 3; s <= 2 * radius + 1; s += 2) {
        bool met = false;
        for (int c = 0; c < 3; ++c) {
          std::vector<int> w;
          // -s / 2 truncates towards zero, so side 3 runs from -1 to 1.
          for (int dy = -s / 2; dy <= s / 2; ++dy)
            for (int dx = -s / 2; dx <= s / 2; ++dx) w.push_back(Chan(in, x + dx, y + dy, c));
          std::sort(w.begin(), w.end());
          const int mn = w.front(), mx = w.back(), med = w[(w.size() - 1) / 2], own = Chan(in, x, y, c);
          // A median equal to an extreme decides nothing: eight 0s and one 255 have median 0,
          // which is also the minimum, so the channel is not written.
          if (mn < med && med < mx) {
            met = true;
            // A value strictly inside the extremes is kept; one that is itself an extreme is
            // replaced by the median.
            SetChan(out, x, y, c, mn < own && own < mx ? own : med);
          }
        }
        // One satisfied channel ends the growth for all three. Channels not satisfied at this side
        // keep their input value.
        if (met) break;
      }
    }
  return out;
}

Picture Apply(const Picture& in, const std::function<void(const BYTE*, BYTE*, int, int)>& kernel) {
  // Filled with a marker pixel so that pixels the kernel fails to write show up as differences.
  Picture out(in.width, in.height, Px{1, 2, 3, 4});
  kernel(in.bytes(), out.bytes(), (int)in.width, (int)in.height);
  return out;
}

// Noise of only three levels: flat windows are common, so the median often
// needs more than one window side.
Picture FewLevels(LONG w, LONG h, unsigned seed) {
  Picture p = Noise(w, h, seed);
  for (Px& q : p.px) {
    // Maps each colour to 0, 100 or 200; alpha keeps its noise.
    q.b = (BYTE)(q.b % 3 * 100);
    q.g = (BYTE)(q.g % 3 * 100);
    q.r = (BYTE)(q.r % 3 * 100);
  }
  return p;
}

struct Size {
  LONG w, h;
};
// Includes pictures with no interior at all, and 9 x 9, where a radius of 4 leaves a single
// interior pixel.
const Size kSizes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {3, 3}, {4, 4}, {4, 7}, {7, 5}, {9, 9}, {33, 17}, {70, 6}};

}  // namespace

TEST(ConvertKernels, NeighbourhoodFiltersMatchTheirRulesAtOddAndTinySizes) {
  unsigned seed = 1;
  for (const Size& s : kSizes) {
    for (int kind = 0; kind < 2; ++kind) {
      const Picture in = kind ? FewLevels(s.w, s.h, seed) : Noise(s.w, s.h, seed);
      ++seed;
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + (kind ? " few levels" : " noise"));
      EXPECT_EQ(ModelSharpen(in), Apply(in, SharpenPlane));
      EXPECT_EQ(ModelSoften(in), Apply(in, SoftenPlane));
      for (int r : {0, 1, 2, 4, 7}) {
        SCOPED_TRACE("radius " + std::to_string(r));
        EXPECT_EQ(ModelMean(in, r), Apply(in, [r](const BYTE* a, BYTE* b, int w, int h) { MeanPlane(a, b, w, h, r); }));
      }
      for (int r : {-1, 0, 1, 2, 3, 5}) {
        SCOPED_TRACE("median radius " + std::to_string(r));
        EXPECT_EQ(ModelMedian(in, r),
                  Apply(in, [r](const BYTE* a, BYTE* b, int w, int h) { MedianPlane(a, b, w, h, r); }));
      }
    }
  }
}

// No pixel of a 5 x 5 picture has such a window, so the input must come back. 2 * radius + 1 does
// not fit an int here, so the kernel has to settle the case before such arithmetic.
TEST(ConvertKernels, MedianOfAHugeRadiusCopiesAtOnce) {
  const Picture in = Noise(5, 5, 9);
  EXPECT_EQ(in, Apply(in, [](const BYTE* a, BYTE* b, int w, int h) {
              MedianPlane(a, b, w, h, std::numeric_limits<int>::max());
            }));
}

// Every vector row set against the C rows, on widths around the vector
// sizes (bodies, tails, none at all) and few-valued pictures that reach the
// larger windows.
TEST(ConvertKernels, MedianVectorRowsMatchTheCRows) {
  unsigned seed = 100;
  for (KernelRows rows : {KernelRows::Sse2, KernelRows::Avx2, KernelRows::Avx512, KernelRows::Best}) {
    // Row sets that HaveRows does not report are passed over, so coverage depends on the machine.
    if (!HaveRows(rows)) continue;
    // The widths below give interior runs of 1 to 67 pixels, and the heights give one or three
    // interior rows.
    for (int radius : {1, 2, 3})
      for (LONG w = 2 * radius + 1; w <= 2 * radius + 67; ++w)
        for (LONG h : {2 * radius + 1, 2 * radius + 3})
          for (int kind = 0; kind < 2; ++kind) {
            const Picture in = kind ? FewLevels(w, h, seed) : Noise(w, h, seed);
            ++seed;
            SCOPED_TRACE("rows " + std::to_string((int)rows) + " radius " + std::to_string(radius) + " " +
                         std::to_string(w) + "x" + std::to_string(h) + (kind ? " few levels" : " noise"));
            auto with = [radius](KernelRows k) {
              // Captures by value, since the returned kernel outlives the parameter k.
              return [radius, k](const BYTE* a, BYTE* b, int pw, int ph) { MedianPlaneWith(a, b, pw, ph, radius, k); };
            };
            ASSERT_EQ(Apply(in, with(KernelRows::C)), Apply(in, with(rows)));
          }
  }
}

TEST(ConvertKernels, GammaTable) {
  BYTE t[256];
  struct Case {
    float gamma;
    std::vector<std::pair<int, int>> values;  // index, expected entry
  };
  // The entries agree with ((i + 0.5) / 256) ^ (1 / gamma) * 256 - 0.5, cut to an integer. For
  // gamma 0.5 and i = 23 that is 2.16 - 0.5 = 1.66, so 1. For gamma -1 and i = 1 it is 43690,
  // whose low byte is 170.
  const Case cases[] = {
      {0.5f, {{0, 0}, {16, 0}, {23, 1}, {128, 64}, {255, 254}}},
      // Above 255: the low byte of the integer part.
      {-1.0f, {{0, 255}, {1, 170}}},
      // 1 / gamma infinite: every base below 1 gives 0.
      {0.0f, {{0, 0}, {128, 0}, {255, 0}}},
      // Not a number, or an infinite entry: 0 rather than an undefined cast.
      {-0.0f, {{0, 0}, {255, 0}}},
      {std::numeric_limits<float>::quiet_NaN(), {{0, 0}, {200, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("gamma " + std::to_string(c.gamma));
    BuildGammaTable(c.gamma, t);
    for (auto [i, v] : c.values) EXPECT_EQ(v, t[i]) << "entry " << i;
  }
  BuildGammaTable(1.0f, t);
  // Gamma 1 must be an exact identity, with no rounding loss at any index.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(i, t[i]);
  BuildGammaTable(2.2f, t);
  for (int i = 1; i < 256; ++i) ASSERT_GE(t[i], t[i - 1]);  // rising, and brighter than identity
  EXPECT_GT(t[128], 128);
}

// The four-pixel grey path and its tail give the luma of every pixel.
TEST(ConvertKernels, GreyRowAtEveryWidth) {
  // Widths 1 and 3 have only a tail, 4 and 8 only groups of four, 5 and 37 both.
  for (LONG w : {1, 3, 4, 5, 8, 37}) {
    const Picture in = Noise(w, 1, (unsigned)w);
    Picture want = in;
    for (Px& q : want.px) {
      // The weights sum to 65536, so white stays 255. Blue 10, green 200 and red 50 give 8748270
      // >> 16 = 133.
      const int y = (19595 * q.r + 38469 * q.g + 7472 * q.b) >> 16;
      q = Px{(BYTE)y, (BYTE)y, (BYTE)y, q.a};
    }
    Picture out(w, 1, Px{});
    GreyRow(in.bytes(), out.bytes(), (int)w);
    EXPECT_EQ(want, out) << w;
  }
}

// Both quarter turns, block path and leftovers, against their rules.
TEST(ConvertKernels, RotateAtOddAndTinySizes) {
  for (const Size& s : kSizes) {
    const Picture in = Noise(s.w, s.h, 40 + (unsigned)s.w);
    for (int angle : {90, 270}) {
      // Width and height swap. At 90 the top-left result pixel comes from the input's bottom-left
      // corner, a clockwise turn; at 270 it comes from the top-right corner.
      Picture want(s.h, s.w, Px{});
      for (LONG y = 0; y < s.w; ++y)
        for (LONG x = 0; x < s.h; ++x) want.at(x, y) = angle == 90 ? in.at(y, s.h - 1 - x) : in.at(s.w - 1 - y, x);
      Picture out(s.h, s.w, Px{});
      ASSERT_TRUE(RotatePlane(in.bytes(), s.w, s.h, angle, out.bytes()));
      EXPECT_EQ(want, out) << s.w << "x" << s.h << " by " << angle;
    }
  }
}
