// The marker unit: its layout, and identifiers that never form a start-code
// prefix, since no emulation-prevention bytes are inserted.
#include "marker.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(Enclib23Marker, LayoutAndNoStartCodeInside) {
  std::set<std::vector<uint8_t>> ids;
  for (uint32_t seed : {7u, 12345u, 99999u, 424242u}) {
    enclib23::MarkerMaker maker(seed);
    for (int n = 0; n < 20000; ++n) {
      uint8_t m[enclib23::MarkerMaker::kSize];
      maker.Write(m);
      ASSERT_EQ(m[0], 0);
      ASSERT_EQ(m[1], 0);
      ASSERT_EQ(m[2], 0);
      ASSERT_EQ(m[3], 1);
      ASSERT_EQ(m[4], 0x06);  // SEI
      ASSERT_EQ(m[5], 0x05);  // user data unregistered
      ASSERT_EQ(m[6], 0x11);  // 17 bytes
      ASSERT_EQ(m[23], 0x00);
      ASSERT_EQ(m[24], 0x80);  // trailing bits
      for (int i = 4; i + 2 < int(sizeof m); ++i)
        ASSERT_FALSE(m[i] == 0 && m[i + 1] == 0 && m[i + 2] <= 3) << "start-code prefix at " << i;
      ids.insert(std::vector<uint8_t>(m + 7, m + 23));
    }
  }
  EXPECT_GT(ids.size(), 79000u) << "identifiers repeat too often";
}

}  // namespace
