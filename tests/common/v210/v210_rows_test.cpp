// The shared v210 rows: SIMD rows against the plain ones at every tail
// length, unaligned, and known sample values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "velk_v210_rows.h"

namespace {

TEST(V210Rows, SimdRowsEqualPlainRowsAndKnownValues) {
  std::mt19937 rng(3);
  for (int w = 1; w <= 100; ++w) {
    // Forty-eight pixels take 128 bytes, so the width is rounded up to whole groups: w = 1 needs
    // 128 bytes, w = 49 needs 256. The extra byte lets the rows read from data() + 1, off any
    // alignment.
    std::vector<uint8_t> src(size_t((w + 47) / 48 * 128) + 1);
    for (auto& b : src) b = uint8_t(rng());
    // Guard bytes follow the row, and b starts as a copy of a, so the comparison covers them too.
    // At w = 7 three pairs fill 12 of the 22 bytes; the other 10 must keep 0x5A.
    std::vector<uint8_t> a(size_t(2 * w) + 8, 0x5A), b(a);
    velkv210::V210ToYuy2Row(src.data() + 1, a.data(), w);
    velkv210::V210ToYuy2Row_C(src.data() + 1, b.data(), w);
    EXPECT_TRUE(a == b) << "YUY2 width " << w;
    // Nothing past the row's whole pixel pairs.
    for (size_t i = size_t(w / 2) * 4; i < a.size(); ++i) EXPECT_EQ(0x5A, a[i]) << w;
    std::vector<uint16_t> c(size_t(2 * w) + 8, 0x5A5A), d(c);
    velkv210::V210ToY210Row(src.data() + 1, c.data(), w);
    velkv210::V210ToY210Row_C(src.data() + 1, d.data(), w);
    EXPECT_TRUE(c == d) << "Y210 width " << w;
    // Planes, with and without chroma; nothing past the whole pairs.
    for (bool chroma : {true, false}) {
      std::vector<uint16_t> y1(size_t(w) + 8, 7), u1(size_t(w / 2) + 8, 7), v1(u1), y2(y1), u2(u1), v2(u1);
      velkv210::V210ToPlanar16Row(src.data() + 1, w, y1.data(), chroma ? u1.data() : nullptr, v1.data());
      velkv210::V210ToPlanar16Row_C(src.data() + 1, w, y2.data(), chroma ? u2.data() : nullptr, v2.data());
      EXPECT_TRUE(y1 == y2 && u1 == u2 && v1 == v2) << "planes width " << w;
      for (size_t i = size_t(w / 2) * 2; i < y1.size(); ++i) EXPECT_EQ(7, y1[i]) << w;
      for (size_t i = size_t(w / 2); i < u1.size(); ++i) EXPECT_EQ(7, u1[i]) << w;
    }
  }
  // Each word holds three 10-bit samples, lowest bits first, so the four words make six pixels
  // with luma 1023 and chroma 512. YUY2 expects the top eight bits: 1023 >> 2 is 255 and 512 >> 2
  // is 128.
  const uint32_t white[4] = {512u | 1023u << 10 | 512u << 20, 1023u | 512u << 10 | 1023u << 20,
                             512u | 1023u << 10 | 512u << 20, 1023u | 512u << 10 | 1023u << 20};
  uint8_t yuy2[12];
  uint16_t y210[12];
  velkv210::V210ToYuy2Row(reinterpret_cast<const uint8_t*>(white), yuy2, 6);
  velkv210::V210ToY210Row(reinterpret_cast<const uint8_t*>(white), y210, 6);
  for (int i = 0; i < 12; i += 2) {
    EXPECT_EQ(255, yuy2[i]);
    EXPECT_EQ(128, yuy2[i + 1]);
    EXPECT_EQ(1023, y210[i]);
    EXPECT_EQ(512, y210[i + 1]);
  }
}

}  // namespace
