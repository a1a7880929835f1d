// The transport-stream ring both push sources queue their blocks in.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "velk_push_ts_ring.h"

namespace {

using velk::pushsrc::CTsRing;

std::vector<uint8_t> Pattern(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(PushSourceTsRing, FieldsComeBackInOrderAcrossTheEnd) {
  CTsRing ring;
  ASSERT_TRUE(ring.Allocate());
  constexpr size_t kBlock = 1000;
  // Leaves 6 bytes before the end: too few for the next 8-byte field.
  const size_t lead = CTsRing::kSize - 6;
  const std::vector<uint8_t> filler(lead, 0xEE);
  ring.Put(filler.data(), lead);
  std::vector<uint8_t> back(lead);
  ring.Get(back.data(), lead);
  EXPECT_EQ(back, filler);
  EXPECT_EQ(ring.Free(), CTsRing::kSize);

  const int64_t time = 0x1122334455667788;
  const std::vector<uint8_t> block = Pattern(kBlock, 7);
  ring.Put(&time, 8);
  // The skipped tail counts as used until it is read past.
  EXPECT_EQ(ring.Free(), CTsRing::kSize - 6 - 8);
  ring.Put(block.data(), block.size());
  EXPECT_EQ(ring.Free(), CTsRing::kSize - 6 - 8 - kBlock);

  int64_t timeBack = 0;
  std::vector<uint8_t> blockBack(kBlock);
  ring.Get(&timeBack, 8);
  ring.Get(blockBack.data(), blockBack.size());
  EXPECT_EQ(timeBack, time);
  EXPECT_EQ(blockBack, block);
  EXPECT_EQ(ring.Free(), CTsRing::kSize);
}

TEST(PushSourceTsRing, ResetEmptiesTheRing) {
  CTsRing ring;
  ASSERT_TRUE(ring.Allocate());
  const std::vector<uint8_t> a = Pattern(100, 1), b = Pattern(50, 200);
  ring.Put(a.data(), a.size());
  std::vector<uint8_t> part(40);
  ring.Get(part.data(), part.size());
  ring.queued = 1;
  ring.Reset();
  EXPECT_EQ(ring.Free(), CTsRing::kSize);
  EXPECT_EQ(ring.queued, 0);
  // Reading starts again where writing does.
  ring.Put(b.data(), b.size());
  std::vector<uint8_t> back(b.size());
  ring.Get(back.data(), back.size());
  EXPECT_EQ(back, b);
}

}  // namespace
