#include "velk_mp4_scramble.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using velk::mp4scramble::kFtyp;
using velk::mp4scramble::Scramble;
using velk::mp4scramble::Unscramble;

TEST(Mp4Scramble, RoundTripsHeaders) {
  const uint32_t sizes[] = {0u, 1u, 8u, 0x18u, 0x20u, 0x12345u, 0x7FFFFFFFu, 0xFFFFFFFFu};
  const uint32_t types[] = {kFtyp, 0x6D6F6F76u /*moov*/, 0x6D646174u /*mdat*/, 0u, 0xFFFFFFFFu};
  for (uint32_t size : sizes) {
    for (uint32_t type : types) {
      const auto stored = Scramble(size, type);
      const auto back = Unscramble(stored.size, stored.type);
      EXPECT_EQ(back.size, size);
      EXPECT_EQ(back.type, type);
    }
  }
}

// Neither reading of the first header may take a file for the other variant,
// over every box size a header's low bits can carry and a spread of high ones.
TEST(Mp4Scramble, FtypHeaderReadsAsOneVariantOnly) {
  for (uint32_t high = 0; high < 0x10000u; high += 0x1111u) {
    for (uint32_t low = 0; low < 0x10000u; ++low) {
      const uint32_t size = (high << 16) | low;
      ASSERT_NE(Unscramble(size, kFtyp).type, kFtyp) << size;
      ASSERT_NE(Scramble(size, kFtyp).type, kFtyp) << size;
    }
  }
}

}  // namespace
