// The YV12 to YUY2 kernel against libyuv's I420ToYUY2 (U and V planes
// swapped, as YV12 stores V first), and its SIMD row against the C row.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <random>
#include <vector>

#include "yuv_convert.h"

namespace {

using vlqnetstrmsrc::Yv12RowToYuy2_C;
using vlqnetstrmsrc::Yv12RowToYuy2_SSE2;
using vlqnetstrmsrc::Yv12ToYuy2;

std::vector<BYTE> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> v(n);
  for (BYTE& b : v) b = BYTE(rng());
  return v;
}

TEST(Yv12ToYuy2, MatchesLibyuvWithPlanesSwapped) {
  for (int w : {2, 16, 30, 32, 34, 62, 64, 66, 94, 1920}) {
    for (int h : {2, 4, 6, 18}) {
      const size_t luma = size_t(w) * size_t(h);
      // One byte of offset: the kernel must not need aligned rows.
      std::vector<BYTE> buf = Random(luma * 3 / 2 + 1, unsigned(w * 131 + h));
      const BYTE* src = buf.data() + 1;
      std::vector<BYTE> ours(luma * 2 + 1), ref(luma * 2);
      Yv12ToYuy2(src, ours.data() + 1, w, h);
      const BYTE* v = src + luma;
      const BYTE* u = src + luma * 5 / 4;
      ASSERT_EQ(libyuv::I420ToYUY2(src, w, u, w / 2, v, w / 2, ref.data(), w * 2, w, h), 0);
      ASSERT_TRUE(std::equal(ref.begin(), ref.end(), ours.begin() + 1)) << w << "x" << h;
    }
  }
}

TEST(Yv12ToYuy2, SimdRowMatchesCRowAtAnyWidth) {
  for (int w = 2; w <= 130; ++w) {
    const std::vector<BYTE> y = Random(size_t(w) + 3, unsigned(w));
    const std::vector<BYTE> u = Random(size_t(w / 2) + 3, unsigned(w + 1000));
    const std::vector<BYTE> v = Random(size_t(w / 2) + 3, unsigned(w + 2000));
    std::vector<BYTE> c(size_t(w) * 2 + 4, 0xEE), simd(size_t(w) * 2 + 4, 0xEE);
    Yv12RowToYuy2_C(y.data() + 3, u.data() + 3, v.data() + 3, c.data(), w);
    Yv12RowToYuy2_SSE2(y.data() + 3, u.data() + 3, v.data() + 3, simd.data(), w);
    ASSERT_EQ(c, simd) << w;
    // Nothing written past the line.
    const size_t used = size_t(w) * 2;
    for (size_t i = used; i < c.size(); ++i) ASSERT_EQ(simd[i], 0xEE) << w;
  }
}

TEST(Yv12ToYuy2, OddSizesStayInsideThePlanes) {
  // Exact-size heap buffers: ASan reports any read past the chroma planes.
  for (auto [w, h] : {std::pair{33, 5}, {17, 3}, {3, 2}, {2, 3}}) {
    const size_t luma = size_t(w) * size_t(h);
    const size_t chroma = size_t(w / 2) * size_t(h / 2);
    // The frame is width x height x 3 / 2 bytes, as the filter checks.
    std::vector<BYTE> src = Random(luma * 3 / 2, 5);
    src.shrink_to_fit();
    ASSERT_GE(src.size(), luma * 5 / 4 + chroma);
    std::vector<BYTE> dst(luma * 2);
    dst.shrink_to_fit();
    Yv12ToYuy2(src.data(), dst.data(), w, h);
    // The last line of an odd height reuses the last chroma line.
    const size_t last = size_t(h - 1) * size_t(w) * 2;
    const size_t prev = size_t(h - 2) * size_t(w) * 2;
    if (h % 2) {
      EXPECT_EQ(dst[last + 1], dst[prev + 1]) << w << "x" << h;
    }
  }
}

}  // namespace
