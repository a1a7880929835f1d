// The VMR connector's kernels: SSSE3 rows against the plain rows, libyuv,
// and a model of the arithmetic written out from the formulas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "libyuv.h"
#include "vmr_kernels.h"

namespace {

using namespace vlqvmrcnt;

// A buffer with guard bytes on both sides and an odd start, so unaligned
// access and any write outside [data, data + size) are seen.
struct Guarded {
  static constexpr size_t kGuard = 67;
  static constexpr uint8_t kFill = 0xA5;
  explicit Guarded(size_t n) : size(n), bytes(n + 2 * kGuard + 1, kFill) {}
  uint8_t* data() { return bytes.data() + kGuard + 1; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kFill || bytes[kGuard + 1 + size + i] != kFill) return false;
    return true;
  }
  std::vector<uint8_t> Content() const { return {bytes.begin() + kGuard + 1, bytes.begin() + kGuard + 1 + size}; }
  size_t size;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

using Kernel = std::function<void(const uint8_t*, uint8_t*, int w, int h, int sp, int dp, const KernelRows*)>;

struct KernelCase {
  const char* name;
  int srcBpp;  // bytes per source pixel
  bool planar;
  bool nv12;
  int dstBpp;  // bytes per destination pixel (packed)
  Kernel run;
  bool signedHeight = false;  // RGB side: negative is top row first; else a row count
};

const std::vector<KernelCase>& Kernels() {
  static const std::vector<KernelCase> cases = {
      {"Yuy2ToYv12", 2, true, false, 0, Yuy2ToYv12},
      {"Yuy2ToI420", 2, true, false, 0, Yuy2ToI420},
      {"Yuy2ToNv12", 2, true, true, 0, Yuy2ToNv12},
      {"Yuy2ToUyvy", 2, false, false, 2, Yuy2ToUyvy},
      {"Yuy2ToY210", 2, false, false, 4, Yuy2ToY210},
      {"Yuy2ToY216", 2, false, false, 4, Yuy2ToY216},
      {"Yuy2ToY410", 2, false, false, 4, Yuy2ToY410},
      {"Yuy2ToRgb24", 2, false, false, 3, Yuy2ToRgb24, true},
      {"Yuy2ToRgb32", 2, false, false, 4, Yuy2ToRgb32, true},
      {"Rgb24ToYuy2", 3, false, false, 2, Rgb24ToYuy2, true},
      {"Rgb24ToRgb32", 3, false, false, 4, Rgb24ToRgb32, true},
      {"CopyRows16", 2, false, false, 2,
       [](const uint8_t* s, uint8_t* d, int w, int h, int sp, int dp, const KernelRows*) {
         CopyRows16(s, d, 2 * w, h, sp, dp);
       }},
  };
  return cases;
}

// Runs one kernel with exact-size buffers; returns the destination bytes.
std::vector<uint8_t> RunKernel(const KernelCase& k, const std::vector<uint8_t>& srcBytes, int w, int h, int pad,
                               const KernelRows* rows) {
  const int rowsAbs = h < 0 ? -h : h;
  const int sp = k.srcBpp * w + pad;
  Guarded src(size_t(sp) * rowsAbs);
  std::memcpy(src.data(), srcBytes.data(), src.size);
  const int dp = k.planar ? w + (w & 1) + 2 * pad : k.dstBpp * w + pad;
  const size_t dstSize = k.planar ? size_t(PlanarBytes(rowsAbs, dp, k.nv12)) : size_t(dp) * rowsAbs;
  Guarded dst(dstSize);
  k.run(src.data(), dst.data(), w, h, sp, dp, rows);
  EXPECT_TRUE(dst.GuardsIntact()) << k.name << " wrote outside its destination at " << w << "x" << h;
  EXPECT_TRUE(src.GuardsIntact());
  return dst.Content();
}

TEST(VmrKernels, SimdRowsEqualThePlainRowsAtEveryWidthAndWriteEveryByte) {
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  widths.push_back(1366);
  widths.push_back(1920);
  for (const KernelCase& k : Kernels()) {
    for (int w : widths) {
      for (int h0 : {1, 3, 4, -5}) {
        const int h = k.signedHeight ? h0 : std::abs(h0);
        const int pad = w % 3;  // pitch beyond the row: 0 to 2 bytes
        const auto src = Random(size_t(k.srcBpp * w + pad) * 5, uint32_t(w * 31 + h));
        const auto plain = RunKernel(k, src, w, h, pad, &PlainKernelRows());
        const auto simd = RunKernel(k, src, w, h, pad, &SimdKernelRows());
        ASSERT_TRUE(plain == simd) << k.name << " differs at " << w << "x" << h;
        // Every byte of every row is written: a second run over another
        // fill leaves no byte of the fill behind. Pitch padding is not part
        // of a row, so only padless runs are compared.
        const bool odd = w & 1;
        if (pad == 0 && !(odd && (k.planar || k.name == std::string("Rgb24ToYuy2")))) {
          std::vector<uint8_t> before = plain;
          Guarded again(before.size());
          std::memset(again.data(), 0x5A, again.size);
          Guarded s2(src.size());
          std::memcpy(s2.data(), src.data(), src.size());
          k.run(s2.data(), again.data(), w, h, k.srcBpp * w, k.planar ? w + (w & 1) : k.dstBpp * w,
                &SimdKernelRows());
          EXPECT_TRUE(again.Content() == before) << k.name << " left bytes unwritten at " << w << "x" << h;
        }
      }
    }
  }
}

TEST(VmrKernels, NullBuffersAndEmptyPicturesDoNothing) {
  uint8_t buf[64] = {};
  for (const KernelCase& k : Kernels()) {
    k.run(nullptr, buf, 8, 2, 16, 16, nullptr);
    k.run(buf, nullptr, 8, 2, 16, 16, nullptr);
    k.run(buf, buf + 32, 0, 2, 16, 16, nullptr);
    k.run(buf, buf + 32, 8, 0, 16, 16, nullptr);
  }
  for (uint8_t b : buf) EXPECT_EQ(b, 0);
}

// libyuv's planar conversions, byte for byte, at even widths and at odd
// heights (the last row paired with itself).
TEST(VmrKernels, PlanarAndPackedConversionsEqualLibyuv) {
  for (int w : {2, 16, 34, 70, 1366, 1920}) {
    for (int h : {2, 7, 16}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      const auto src = Random(size_t(2 * w) * h, uint32_t(w + 7 * h));
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch);
      ASSERT_EQ(libyuv::YUY2ToI420(src.data(), 2 * w, y.data(), w, u.data(), cw, v.data(), cw, w, h), 0);
      std::vector<uint8_t> i420(y);
      i420.insert(i420.end(), u.begin(), u.end());
      i420.insert(i420.end(), v.begin(), v.end());
      std::vector<uint8_t> yv12(y);
      yv12.insert(yv12.end(), v.begin(), v.end());
      yv12.insert(yv12.end(), u.begin(), u.end());
      const auto& cases = Kernels();
      EXPECT_EQ(RunKernel(cases[1], src, w, h, 0, nullptr), i420);
      EXPECT_EQ(RunKernel(cases[0], src, w, h, 0, nullptr), yv12);

      std::vector<uint8_t> uv(size_t(2 * cw) * ch);
      ASSERT_EQ(libyuv::YUY2ToNV12(src.data(), 2 * w, y.data(), w, uv.data(), 2 * cw, w, h), 0);
      std::vector<uint8_t> nv12(y);
      nv12.insert(nv12.end(), uv.begin(), uv.end());
      const auto nv12Ours = RunKernel(cases[2], src, w, h, 0, nullptr);
      // The libyuv of Debian 12 averages the last pixels of a 1366-wide
      // row wrongly (from 1360 on); there the means are checked instead.
      const size_t good = w == 1366 ? size_t(w) * h + 1360 : nv12Ours.size();
      EXPECT_TRUE(std::equal(nv12Ours.begin(), nv12Ours.begin() + long(good), nv12.begin()));
      if (w == 1366) {
        for (int r = 0; r < ch; ++r)
          for (int i = 1360; i < w; ++i) {
            const int a = src[size_t(2 * w * 2 * r + 2 * i + 1)];
            const int b = src[size_t(2 * w * std::min(2 * r + 1, h - 1) + 2 * i + 1)];
            ASSERT_EQ(nv12Ours[size_t(w * h + w * r + i)], (a + b + 1) >> 1) << r << " " << i;
          }
      }

      std::vector<uint8_t> u2(size_t(cw) * h), v2(size_t(cw) * h), uyvy(size_t(2 * w) * h);
      ASSERT_EQ(libyuv::YUY2ToI422(src.data(), 2 * w, y.data(), w, u2.data(), cw, v2.data(), cw, w, h), 0);
      ASSERT_EQ(libyuv::I422ToUYVY(y.data(), w, u2.data(), cw, v2.data(), cw, uyvy.data(), 2 * w, w, h), 0);
      EXPECT_EQ(RunKernel(cases[3], src, w, h, 0, nullptr), uyvy);

      const auto rgb = Random(size_t(3 * w) * h, uint32_t(w * 3 + h));
      std::vector<uint8_t> argb(size_t(4 * w) * h);
      ASSERT_EQ(libyuv::RGB24ToARGB(rgb.data(), 3 * w, argb.data(), 4 * w, w, h), 0);
      auto ours = RunKernel(cases[10], rgb, w, -h, 0, nullptr);
      for (size_t i = 3; i < argb.size(); i += 4) {
        EXPECT_EQ(ours[i], 0);  // the fourth byte is 0 here, 255 in libyuv
        ours[i] = argb[i];
      }
      EXPECT_EQ(ours, argb);
    }
  }
}

// The arithmetic as written: 10-bit words and BT.601 in both directions.
uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
void ModelYuvToBgr(int y, int u, int v, uint8_t* bgr) {
  const int d = y - 16 < 0 ? 0 : y - 16;
  const int l = ((((d * 64) * 2384) >> 16) + 1) >> 1;
  bgr[2] = Clamp(l + ((13074 * (v - 128) + 4096) >> 13));
  bgr[1] = Clamp(l + ((-3203 * (u - 128) - 6660 * (v - 128) + 4096) >> 13));
  bgr[0] = Clamp(l + ((16531 * (u - 128) + 4096) >> 13));
}

TEST(VmrKernels, WordAndRgbConversionsFollowTheirArithmetic) {
  const int w = 70, h = 3;
  const auto src = Random(size_t(2 * w) * h, 99);
  const auto& cases = Kernels();
  const auto y216 = RunKernel(cases[5], src, w, h, 0, nullptr);
  EXPECT_EQ(RunKernel(cases[4], src, w, h, 0, nullptr), y216);  // Y210: the same words
  const auto y410 = RunKernel(cases[6], src, w, h, 0, nullptr);
  const auto rgb24 = RunKernel(cases[7], src, w, -h, 0, nullptr);
  const auto rgb32 = RunKernel(cases[8], src, w, h, 0, nullptr);  // bottom row first
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src.data() + 2 * w * r;
    for (int i = 0; i < 2 * w; ++i)
      ASSERT_EQ(y216[size_t(4 * w * r + 2 * i)] | y216[size_t(4 * w * r + 2 * i + 1)] << 8, s[i] << 8);
    for (int x = 0; x < w; ++x) {
      const int Y = s[2 * x], U = s[4 * (x / 2) + 1], V = s[4 * (x / 2) + 3];
      uint32_t word;
      std::memcpy(&word, &y410[size_t(4 * (w * r + x))], 4);
      ASSERT_EQ(word, uint32_t(U << 2 | Y << 12 | V << 22));
      uint8_t bgr[3];
      ModelYuvToBgr(Y, U, V, bgr);
      ASSERT_EQ(0, std::memcmp(&rgb24[size_t(3 * (w * r + x))], bgr, 3)) << x;
      ASSERT_EQ(0, std::memcmp(&rgb32[size_t(4 * (w * (h - 1 - r) + x))], bgr, 3)) << x;
      ASSERT_EQ(rgb32[size_t(4 * (w * (h - 1 - r) + x) + 3)], 0);
    }
  }
  // RGB24 to YUY2: each pixel's luma, each pair's mean chroma.
  const auto rgb = Random(size_t(3 * w) * h, 5);
  const auto yuy2 = RunKernel(cases[9], rgb, w, -h, 0, nullptr);
  for (int p = 0; p < w * h; p += 2) {
    const uint8_t* a = &rgb[size_t(3 * p)];
    const uint8_t* b = a + 3;
    auto Y = [](const uint8_t* q) { return ((1604 * q[0] + 8259 * q[1] + 4207 * q[2]) >> 14) + 16; };
    auto Cb = [](const uint8_t* q) { return (7196 * q[0] - 4768 * q[1] - 2428 * q[2]) >> 14; };
    auto Cr = [](const uint8_t* q) { return (7196 * q[2] - 6024 * q[1] - 1172 * q[0]) >> 14; };
    const uint8_t* o = &yuy2[size_t(2 * p)];
    ASSERT_EQ(o[0], Y(a));
    ASSERT_EQ(o[2], Y(b));
    ASSERT_EQ(o[1], uint8_t(((Cb(a) + Cb(b) - 255) >> 1) & 0xFF));
    ASSERT_EQ(o[3], uint8_t(((Cr(a) + Cr(b) - 255) >> 1) & 0xFF));
  }
}

// Studio-range samples: below Y 16 the luma here is clamped to black,
// where libyuv goes on below it.
std::vector<uint8_t> StudioYuy2(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 2 ? 16 + rng() % 225 : 16 + rng() % 220);
  return v;
}

TEST(VmrKernels, Bt601ConversionsStayWithinTwoOfLibyuv) {
  const int w = 64, h = 4;
  const auto src = StudioYuy2(size_t(2 * w) * h, 17);
  std::vector<uint8_t> argb(size_t(4 * w) * h);
  ASSERT_EQ(libyuv::YUY2ToARGB(src.data(), 2 * w, argb.data(), 4 * w, w, h), 0);
  const auto ours = RunKernel(Kernels()[8], src, w, -h, 0, nullptr);
  for (size_t i = 0; i < argb.size(); ++i) {
    if (i % 4 == 3) continue;  // alpha
    // libyuv's rows cap the blue coefficient 2.018 at 2.0: at the far
    // chroma ends its blue falls up to one more below.
    ASSERT_NEAR(ours[i], argb[i], i % 4 == 0 ? 3 : 2) << i;
  }

  const auto rgb = Random(size_t(3 * w) * h, 18);
  std::vector<uint8_t> argb2(size_t(4 * w) * h), yuy2(size_t(2 * w) * h);
  libyuv::RGB24ToARGB(rgb.data(), 3 * w, argb2.data(), 4 * w, w, h);
  ASSERT_EQ(libyuv::ARGBToYUY2(argb2.data(), 4 * w, yuy2.data(), 2 * w, w, h), 0);
  const auto ours2 = RunKernel(Kernels()[9], rgb, w, -h, 0, nullptr);
  for (size_t i = 0; i < yuy2.size(); ++i) ASSERT_NEAR(ours2[i], yuy2[i], 2) << i;
}

TEST(VmrKernels, WorkedExamples) {
  // 1080p YUY2 to YV12 at Lp 1920: V at 2,073,600, U at 2,592,000.
  {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> src(size_t(2 * w) * h);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; x += 2) {
        uint8_t* p = &src[size_t(2 * w * r + 2 * x)];
        p[1] = uint8_t(r & 1 ? 11 : 20);  // U: upper 20, lower 11 -> 16
        p[3] = uint8_t(r & 1 ? 201 : 200);  // V: -> 201
      }
    std::vector<uint8_t> dst(size_t(PlanarBytes(h, w, false)));
    ASSERT_EQ(dst.size(), 3110400u);
    Yuy2ToYv12(src.data(), dst.data(), w, h, 2 * w, w);
    EXPECT_EQ(dst[2073600], 201);
    EXPECT_EQ(dst[2073600 + 960 * 540 - 1], 201);
    EXPECT_EQ(dst[2592000], 16);
    EXPECT_EQ(dst.back(), 16);
  }
  // Black and white through both RGB kernels, at a width with a tail.
  for (int w : {8, 10}) {
    std::vector<uint8_t> src;
    for (int i = 0; i < w / 2; ++i) src.insert(src.end(), {16, 128, 235, 128});
    std::vector<uint8_t> rgb(size_t(3 * w)), rgb32(size_t(4 * w));
    Yuy2ToRgb24(src.data(), rgb.data(), w, 1, 2 * w, 3 * w);
    Yuy2ToRgb32(src.data(), rgb32.data(), w, 1, 2 * w, 4 * w);
    for (int x = 0; x < w; ++x) {
      const uint8_t want = x % 2 ? 255 : 0;
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(rgb[size_t(3 * x + c)], want);
        EXPECT_EQ(rgb32[size_t(4 * x + c)], want);
      }
    }
  }
  // 0x80 becomes 0x8000 in Y216 and Y210.
  {
    const uint8_t src[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t a[8] = {}, b[8] = {};
    Yuy2ToY216(src, a, 2, 1, 4, 8);
    Yuy2ToY210(src, b, 2, 1, 4, 8);
    for (int i = 0; i < 8; i += 2) {
      EXPECT_EQ(a[i] | a[i + 1] << 8, 0x8000);
      EXPECT_EQ(b[i] | b[i + 1] << 8, 0x8000);
    }
  }
  // Y410: (Y0 255, U 0, Y1 0, V 255).
  {
    const uint8_t src[4] = {255, 0, 0, 255};
    uint32_t out[2] = {};
    Yuy2ToY410(src, reinterpret_cast<uint8_t*>(out), 2, 1, 4, 8);
    EXPECT_EQ(out[0], 1020u << 10 | 1020u << 20);
    EXPECT_EQ(out[1], 1020u << 20);
  }
  // White is Y 234, black Y 16, both with neutral chroma.
  {
    const uint8_t src[12] = {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0};
    uint8_t out[8] = {};
    Rgb24ToYuy2(src, out, 4, -1, 12, 8);
    const uint8_t want[8] = {234, 128, 234, 128, 16, 128, 16, 128};
    EXPECT_EQ(0, std::memcmp(out, want, 8));
  }
}

}  // namespace
