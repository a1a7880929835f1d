// The resolution index numbering and the capture-setting size table against
// the expected tables in data/card_tables.txt.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "VideoSize.h"
#include "card_tables.h"
#include "list_query.h"

namespace cardinfo_test {
namespace {

using VelkCapAPI::GetVideoResolutionSize;
using VelkCapAPI::s_VideoResolutionSizeTable;

TEST(VideoSize, IndexRoundTripForEveryListedSize) {
  const auto& index = Expected().index;
  // The exact count stops the test when the expected table is short or empty; the loop below would
  // otherwise pass without checking much.
  ASSERT_EQ(index.size(), 61u);
  for (const auto& [i, size] : index) {
    EXPECT_EQ(GetVideoResolutionSize(i), size) << "index " << i;
    EXPECT_EQ(size.ToIndex(), i) << ::testing::PrintToString(size);
    EXPECT_EQ(GetVideoResolutionSize(i).ToIndex(), i);
  }
}

TEST(VideoSize, UnassignedIndexesHaveNoSize) {
  // The map gives lookup by index, so the loop can step over assigned numbers and test just the
  // gaps, the negatives and the range past the table.
  std::map<int32_t, VideoSize> assigned(Expected().index.begin(), Expected().index.end());
  ASSERT_FALSE(assigned.empty());
  for (int32_t i = -3; i < 100; ++i) {
    if (assigned.count(i) != 0) continue;
    EXPECT_EQ(GetVideoResolutionSize(i), VideoSize()) << "index " << i;
  }
  // 256 and 0x10000 would both turn into index 0 if the lookup narrowed its argument to 8 or 16
  // bits.
  for (int32_t i : {INT_MIN, INT_MAX, 256, 0x10000}) EXPECT_EQ(GetVideoResolutionSize(i), VideoSize());
}

TEST(VideoSize, UnlistedSizesHaveNoIndex) {
  // These are near misses: swapped sides, one line too many, a width and height taken from
  // different sizes, and the extremes of the field range.
  const VideoSize unlisted[] = {{0, 0},     {480, 640},  {1080, 1920}, {1920, 1081},
                                {721, 480}, {1280, 1080}, {3840, 2161}, {704, 577},
                                {1, 1},     {0xFFFFFFFF, 0xFFFFFFFF}};
  for (VideoSize size : unlisted) EXPECT_EQ(size.ToIndex(), -1) << ::testing::PrintToString(size);
  // Sizes that the setting table repeats keep their numbering index.
  EXPECT_EQ(VideoSize(1920, 1080).ToIndex(), 7);
  EXPECT_EQ(VideoSize(720, 480).ToIndex(), 2);
  EXPECT_EQ(VideoSize(1280, 720).ToIndex(), 44);
  EXPECT_EQ(VideoSize(1024, 768).ToIndex(), 45);
}

TEST(VideoSize, SettingTableFillsTheGapsBelow56) {
  std::map<int32_t, VideoSize> expected;
  for (const auto& [i, size] : Expected().index) {
    if (i < 56) expected[i] = size;
  }
  // emplace does not overwrite, so its false result reveals an index that the numbering below 56
  // or an earlier setting row already holds.
  for (const auto& [i, size] : Expected().setting) {
    EXPECT_TRUE(expected.emplace(i, size).second) << "index " << i << " given twice";
  }
  // Checked before the table is indexed, because a differing count means that the expected rows
  // and the array do not match slot for slot.
  ASSERT_EQ(expected.size(), VelkCapAPI::kVideoResolutionSizeTableCount);
  for (const auto& [i, size] : expected) {
    EXPECT_EQ(s_VideoResolutionSizeTable[i], size) << "index " << i;
  }
  // Slot 14 repeats 1920x1080, whose own index is 7. The setting table fills that slot, while the
  // index lookup treats 14 as unassigned.
  EXPECT_EQ(s_VideoResolutionSizeTable[14], VideoSize(1920, 1080));
  EXPECT_EQ(GetVideoResolutionSize(14), VideoSize());
}

TEST(VideoSize, Equality) {
  EXPECT_EQ(VideoSize(), VideoSize(0, 0));
  EXPECT_EQ(VideoSize(640, 480), VideoSize(640, 480));
  EXPECT_FALSE(VideoSize(640, 480) == VideoSize(640, 481));
  EXPECT_FALSE(VideoSize(640, 480) == VideoSize(641, 480));
  EXPECT_FALSE(VideoSize(640, 480) == VideoSize(480, 640));
}

}  // namespace
}  // namespace cardinfo_test
