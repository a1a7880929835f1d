// Every kernel at many widths and heights: SIMD rows against the plain rows
// byte for byte, every output byte written and none outside the frames,
// inverted heights, and the identical conversions against libyuv.
#include <gtest/gtest.h>
#include <libyuv.h>

#include "frames.h"

using namespace vmrtest;

namespace {

std::vector<uint16_t> RandomDitherTable(int rows) {
  std::mt19937 g(7);
  std::vector<uint16_t> t(size_t(rows) * 32);
  for (auto& x : t) x = uint16_t(g() & 0xFF);
  return t;
}

Params SweepParams(const std::vector<uint16_t>& dither) {
  Params p;
  // Wide enough to match now and then on random pixels.
  p.key = 0x3C808080;
  p.tolerance = 0x505050;
  p.alpha = 0x1C3;
  p.dither = dither.data();
  return p;
}

struct Size {
  int w, h;
};
std::vector<Size> SweepSizes() {
  std::vector<Size> s;
  for (int w = 1; w <= 67; ++w)
    for (int h : {1, 2, 3}) s.push_back({w, h});
  for (int w : {1366, 1920, 4096})
    for (int h : {1, 2, 3}) s.push_back({w, h});
  for (int w : {1, 9, 67}) s.push_back({w, 1081});
  return s;
}

// The SIMD sets agree with the plain rows at every size, upright and
// inverted, from unaligned planes without slack; the plain rows write every
// byte of the output (two fills give the same frame).
TEST(VmrKernels, SimdRowsEqualPlainRowsAtEverySize) {
  vlqvmr::NamedKernelRows sets[4];
  const int nsets = vlqvmr::AvailableKernelRows(sets, 4);
  if (!nsets) GTEST_SKIP() << "no SIMD rows on this processor";
  const auto dither = RandomDitherTable(1081);
  for (const Kernel& k : Kernels())
    // Constant alpha, and -1 (RGB32: each pixel's own alpha).
    for (int32_t alpha : {0x1C3, -1}) {
      if (alpha == -1 && k.family != "keyed") continue;
      Params p = SweepParams(dither);
      p.alpha = alpha;
      SCOPED_TRACE(k.name + " alpha " + std::to_string(alpha));
      for (const Size& s : SweepSizes()) {
        Frame in(k.in, s.w, s.h);
        in.Randomize(uint32_t(s.w * 7919 + s.h));
        for (int rows : {s.h, -s.h}) {
          Frame a(k.out, s.w, s.h, 0x00), a2(k.out, s.w, s.h, 0xFF);
          RunOn(k, in, a, s.w, rows, p, &vlqvmr::PlainKernelRows());
          RunOn(k, in, a2, s.w, rows, p, &vlqvmr::PlainKernelRows());
          // The guard byte before each plane is the fill; compare the rest.
          for (size_t i = 0; i < a.blocks.size(); ++i) {
            ASSERT_EQ(0x00, a.blocks[i][0]) << "byte before plane " << i;
            a2.blocks[i][0] = a.blocks[i][0];
          }
          ASSERT_TRUE(a == a2) << "unwritten bytes at " << s.w << "x" << rows;
          for (int i = 0; i < nsets; ++i) {
            Frame b(k.out, s.w, s.h, 0x00);
            RunOn(k, in, b, s.w, rows, p, sets[i].rows);
            ASSERT_TRUE(a == b) << sets[i].name << " at " << s.w << "x" << rows;
          }
        }
      }
    }
}

// A negative row count reads the source bottom-up: the same as the upright
// run on the flipped source (even heights, where 4:2:0 chroma rows flip
// with their luma pairs).
TEST(VmrKernels, NegativeRowCountReadsBottomUp) {
  const auto dither = RandomDitherTable(8);
  Params p = SweepParams(dither);
  for (const Kernel& k : Kernels()) {
    if (k.name == "P010ToYuy2Dithered") continue;  // dither rows follow the destination
    SCOPED_TRACE(k.name);
    for (Size s : {Size{13, 6}, Size{40, 4}}) {
      Frame in(k.in, s.w, s.h);
      in.Randomize(3);
      Frame a(k.out, s.w, s.h), b(k.out, s.w, s.h);
      RunOn(k, in, a, s.w, -s.h, p, nullptr);
      RunOn(k, in.Flipped(), b, s.w, s.h, p, nullptr);
      EXPECT_TRUE(a == b);
    }
  }
}

TEST(VmrKernels, NothingConvertedWithoutRowsWidthOrBuffers) {
  const auto dither = RandomDitherTable(4);
  const Params p = SweepParams(dither);
  for (const Kernel& k : Kernels()) {
    SCOPED_TRACE(k.name);
    Frame in(k.in, 16, 4);
    in.Randomize(5);
    for (auto [w, rows] : {std::pair{16, 0}, std::pair{0, 4}, std::pair{-3, 4}}) {
      Frame out(k.out, 16, 4, 0x5A);
      const Frame before = out;
      RunOn(k, in, out, w, rows, p, nullptr);
      EXPECT_TRUE(out == before) << w << "x" << rows;
    }
    Io io{};
    io.out[0] = io.out[1] = nullptr;
    io.in[0] = io.in[1] = in.Plane(0);
    k.run(io, 16, 4, p, nullptr);  // null destinations: must not crash
  }
}

// The identical conversions equal libyuv's chains, at even and odd sizes
// (for odd widths, on the bytes both write).
class VmrLibyuv : public ::testing::TestWithParam<Size> {};

TEST_P(VmrLibyuv, RepacksAndSwapEqualLibyuv) {
  const int w = GetParam().w, h = GetParam().h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const Params p;
  auto yuy2Rows = [&](const std::vector<uint8_t>& ref, const Frame& ours) {
    for (int r = 0; r < h; ++r)
      ASSERT_EQ(0, std::memcmp(ref.data() + size_t(r) * 4 * cw, ours.Plane(0) + size_t(r) * 2 * w, size_t(2 * w)))
          << "row " << r;
  };
  std::vector<uint8_t> u(size_t(cw) * h), v(size_t(cw) * h), y8(size_t(w) * h), uv8(size_t(2 * cw) * h);
  std::vector<uint8_t> ref(size_t(4 * cw) * h);
  {
    Frame in(Fmt::kNv12, w, h), out(Fmt::kYuy2Out, w, h);
    in.Randomize(11);
    RunOn(Find("Nv12ToYuy2"), in, out, w, h, p, nullptr);
    libyuv::SplitUVPlane(in.Plane(1), 2 * cw, u.data(), cw, v.data(), cw, cw, ch);
    libyuv::I420ToYUY2(in.Plane(0), w, u.data(), cw, v.data(), cw, ref.data(), 4 * cw, w, h);
    yuy2Rows(ref, out);
  }
  for (bool p210 : {false, true}) {
    SCOPED_TRACE(p210 ? "P210ToYuy2" : "P010ToYuy2");
    const Fmt f = p210 ? Fmt::kP210 : Fmt::kP010;
    const int crows = p210 ? h : ch;
    Frame in(f, w, h), out(Fmt::kYuy2Out, w, h);
    in.Randomize(12);
    RunOn(Find(p210 ? "P210ToYuy2" : "P010ToYuy2"), in, out, w, h, p, nullptr);
    std::vector<uint16_t> y16(size_t(w) * h), uv16(size_t(2 * cw) * crows);
    std::memcpy(y16.data(), in.Plane(0), y16.size() * 2);
    std::memcpy(uv16.data(), in.Plane(1), uv16.size() * 2);
    libyuv::Convert16To8Plane(y16.data(), w, y8.data(), w, 256, w, h);
    libyuv::Convert16To8Plane(uv16.data(), 2 * cw, uv8.data(), 2 * cw, 256, 2 * cw, crows);
    libyuv::SplitUVPlane(uv8.data(), 2 * cw, u.data(), cw, v.data(), cw, cw, crows);
    if (p210)
      libyuv::I422ToYUY2(y8.data(), w, u.data(), cw, v.data(), cw, ref.data(), 4 * cw, w, h);
    else
      libyuv::I420ToYUY2(y8.data(), w, u.data(), cw, v.data(), cw, ref.data(), 4 * cw, w, h);
    yuy2Rows(ref, out);
  }
  {
    Frame in(Fmt::kRgb24, w, h), out(Fmt::kBgra, w, h);
    in.Randomize(13);
    Params a;
    a.alpha = 0xFF;
    RunOn(Find("Rgb24ToRgba"), in, out, w, h, a, nullptr);
    // B, G, R in memory is libyuv's RAW seen backwards, and R, G, B, A its
    // ARGB seen backwards.
    std::vector<uint8_t> argb(size_t(4 * w) * h);
    libyuv::RAWToARGB(in.Plane(0), 3 * w, argb.data(), 4 * w, w, h);
    EXPECT_EQ(0, std::memcmp(argb.data(), out.Plane(0), argb.size())) << "Rgb24ToRgba";
  }
  {
    Frame in(Fmt::kBgra, w, h), out(Fmt::kBgra, w, h);
    in.Randomize(14);
    RunOn(Find("SwapRedBlue"), in, out, w, h, p, nullptr);
    std::vector<uint8_t> abgr(size_t(4 * w) * h);
    libyuv::ARGBToABGR(in.Plane(0), 4 * w, abgr.data(), 4 * w, w, h);
    EXPECT_EQ(0, std::memcmp(abgr.data(), out.Plane(0), abgr.size())) << "SwapRedBlue";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VmrLibyuv,
                         ::testing::Values(Size{64, 4}, Size{1920, 3}, Size{37, 5}, Size{1, 1}, Size{67, 2}),
                         [](const auto& i) { return std::to_string(i.param.w) + "x" + std::to_string(i.param.h); });

}  // namespace
