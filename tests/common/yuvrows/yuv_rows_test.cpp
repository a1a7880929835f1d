// The shared rows that came from the encoder's input conversion, the net
// streaming source and the VMR connector: every SIMD set against the plain
// rows at every tail length, off the vector alignment, nothing written past
// the row, YUY2 to NV12 frames against a model of the rule, and known
// values of the plain rows. The colour library's kernel tests cover the rest
// of the set.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velk_yuv_rows.h"

namespace {

using velkyuv::RowSet;

struct RowCase {
  const char* name;
  size_t in_per_pixel;  // input bytes per pixel (or per pair)
  // Output bytes the row writes for width n; the buffer beyond stays.
  std::function<size_t(size_t n)> out_bytes;
  std::function<void(const RowSet&, const uint8_t* in, uint8_t* out, int n)> run;
};

const uint16_t* S16(const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); }

const std::vector<RowCase>& Cases() {
  static const std::vector<RowCase> cases = {
      {"YUY2ToUV420", 4, [](size_t n) { return n / 2 * 2; },
       [](const RowSet& r, const uint8_t* i, uint8_t* o, int n) {
         r.YUY2ToUV420(i, i + 2 * size_t(n), o, o + n / 2, n);
       }},
      {"YUY2ToUVInterleaved420", 4, [](size_t n) { return (n + 1) / 2 * 2; },
       [](const RowSet& r, const uint8_t* i, uint8_t* o, int n) {
         r.YUY2ToUVInterleaved420(i, i + 2 * size_t(n), o, n);
       }},
      {"I422ToYUY2", 2, [](size_t n) { return 2 * n; },
       [](const RowSet& r, const uint8_t* i, uint8_t* o, int n) {
         r.I422ToYUY2(i, i + n, i + n + n / 2, o, n);
       }},
      {"SplitUV", 2, [](size_t n) { return 2 * n; },
       [](const RowSet& r, const uint8_t* i, uint8_t* o, int n) { r.SplitUV(i, o, o + n, n); }},
      {"SplitUVHighBytes", 4, [](size_t n) { return 2 * n; },
       [](const RowSet& r, const uint8_t* i, uint8_t* o, int n) { r.SplitUVHighBytes(S16(i), o, o + n, n); }},
  };
  return cases;
}

TEST(YuvRows, SimdRowsEqualPlainRowsAtEveryWidth) {
  const std::vector<velkyuv::NamedRowSet> sets = velkyuv::AvailableSimdRows();
  if (sets.empty()) GTEST_SKIP() << "no SIMD rows on this processor";
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  for (int w : {127, 128, 129, 1918, 1919, 1920, 1921}) widths.push_back(w);
  // One byte off the vector alignment; 16-bit rows two bytes off.
  for (const RowCase& c : Cases()) {
    const size_t offset = c.in_per_pixel == 4 ? 2 : 1;
    for (int w : widths) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(w));
      const size_t n = size_t(w), used = c.out_bytes(n);
      std::mt19937 rng(uint32_t(n * 7 + c.in_per_pixel));
      std::vector<uint8_t> in(c.in_per_pixel * n + offset);
      for (uint8_t& b : in) b = uint8_t(rng());
      std::vector<uint8_t> plain(2 * n + 32 + offset, 0xA5);
      c.run(velkyuv::PlainRows(), in.data() + offset, plain.data() + offset, w);
      for (size_t i = 0; i < plain.size(); ++i) {
        if (i >= offset && i < offset + used) continue;
        ASSERT_EQ(0xA5, plain[i]) << "plain row wrote byte " << i;
      }
      for (const velkyuv::NamedRowSet& set : sets) {
        std::vector<uint8_t> simd(plain.size(), 0xA5);
        c.run(*set.rows, in.data() + offset, simd.data() + offset, w);
        ASSERT_EQ(plain, simd) << set.name;
      }
      // The dispatching set is one of them.
      std::vector<uint8_t> best(plain.size(), 0xA5);
      c.run(velkyuv::SimdRows(), in.data() + offset, best.data() + offset, w);
      ASSERT_EQ(plain, best);
    }
  }
}

// NV12 from YUY2 by the rule itself: Y bytes copied, each chroma byte the
// rounded-up mean of the two lines' bytes; a lone last pixel takes the
// previous pair's V.
std::vector<uint8_t> Nv12Model(const std::vector<uint8_t>& src, size_t off, int w, int rows, size_t stride) {
  const size_t cw = size_t(w + 1) / 2 * 2;
  std::vector<uint8_t> out(size_t(w) * rows + cw * size_t((rows + 1) / 2));
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < w; ++x) out[size_t(r) * w + x] = src[off + r * stride + 2 * size_t(x)];
  for (int p = 0; 2 * p < rows; ++p) {
    const size_t l0 = off + 2 * p * stride, l1 = 2 * p + 1 < rows ? l0 + stride : l0;
    for (size_t i = 0; i < cw; ++i) {
      size_t b = 2 * i + 1;
      if (b >= 2 * size_t(w)) b -= 4;  // the lone pixel's V
      out[size_t(w) * rows + p * cw + i] =
          w == 1 && i == 1 ? 128 : uint8_t((src[l0 + b] + src[l1 + b] + 1) >> 1);
    }
  }
  return out;
}

TEST(YuvRows, Yuy2ToNv12FramesFollowTheRoundedMeanOnEveryRowSet) {
  std::vector<velkyuv::NamedRowSet> sets = velkyuv::AvailableSimdRows();
  sets.insert(sets.begin(), {"plain", &velkyuv::PlainRows()});
  for (int w : {1, 2, 17, 18, 1366}) {
    for (int rows : {1, 4, 5}) {
      SCOPED_TRACE("width " + std::to_string(w) + " rows " + std::to_string(rows));
      // Lines padded past their pixels, pointers one byte off alignment.
      const size_t stride = 2 * size_t(w) + 6, off = 1;
      std::mt19937 rng(uint32_t(w * 31 + rows));
      std::vector<uint8_t> src(off + stride * size_t(rows));
      for (uint8_t& b : src) b = uint8_t(rng());
      const std::vector<uint8_t> want = Nv12Model(src, off, w, rows, stride);
      const size_t cw = size_t(w + 1) / 2 * 2;
      for (const velkyuv::NamedRowSet& set : sets) {
        std::vector<uint8_t> out(want.size() + off + 16, 0xA5);
        uint8_t* y = out.data() + off;
        velkyuv::YUY2ToNV12(src.data() + off, int64_t(stride), y, w, y + size_t(w) * rows, int64_t(cw), w, rows,
                            *set.rows);
        EXPECT_EQ(want, std::vector<uint8_t>(y, y + want.size())) << set.name;
        EXPECT_EQ(0xA5, out[0]) << set.name;
        for (size_t i = off + want.size(); i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << set.name;
      }
    }
  }
}

TEST(YuvRows, PlainRowsGiveKnownValues) {
  using Bytes = std::vector<uint8_t>;
  // Two YUY2 rows of four pixels: chroma averaged, rounding up.
  const uint8_t r0[8] = {10, 1, 11, 200, 12, 255, 13, 0};
  const uint8_t r1[8] = {20, 2, 21, 201, 22, 254, 23, 1};
  Bytes u(2), v(2);
  velkyuv::YUY2ToUV420Row_C(r0, r1, u.data(), v.data(), 4);
  EXPECT_EQ(Bytes({2, 255}), u);
  EXPECT_EQ(Bytes({201, 1}), v);

  // 4:2:2 planes to YUY2; an odd last pixel takes the last U of the row,
  // a single pixel the first.
  const uint8_t y[5] = {1, 2, 3, 4, 5}, cu[2] = {50, 60}, cv[2] = {70, 80};
  Bytes yuy2(11, 0xEE), one(3, 0xEE);
  velkyuv::I422ToYUY2Row_C(y, cu, cv, yuy2.data(), 5);
  velkyuv::I422ToYUY2Row_C(y, cu, cv, one.data(), 1);
  EXPECT_EQ(Bytes({1, 50, 2, 70, 3, 60, 4, 80, 5, 60, 0xEE}), yuy2);
  EXPECT_EQ(Bytes({1, 50, 0xEE}), one);

  // Interleaved chroma: bytes, and the high bytes of little-endian words.
  const uint8_t nv[4] = {1, 2, 3, 4};
  const uint16_t p010[4] = {0x12C0, 0x3440, 0xFFC0, 0x0040};
  Bytes pu(2), pv(2);
  velkyuv::SplitUVRow_C(nv, u.data(), v.data(), 2);
  velkyuv::SplitUVHighBytesRow_C(p010, pu.data(), pv.data(), 2);
  EXPECT_EQ(Bytes({1, 3}), u);
  EXPECT_EQ(Bytes({2, 4}), v);
  EXPECT_EQ(Bytes({0x12, 0xFF}), pu);
  EXPECT_EQ(Bytes({0x34, 0x00}), pv);
  // And back: planar rows merged into the interleaved row they came from.
  Bytes merged(5, 0xEE);
  velkyuv::MergeUVRow_C(u.data(), v.data(), merged.data(), 2);
  EXPECT_EQ(Bytes({1, 2, 3, 4, 0xEE}), merged);
}

}  // namespace
