// The values the streaming graph derives for its encoders and sinks.
#include <gtest/gtest.h>

#include <algorithm>

#include "setting_tables.h"

namespace {

using namespace VelkStreamingAPI;

TEST(StreamSettingTables, GopFromFrameRate) {
  struct Case {
    uint32_t rate;
    int32_t gop, amdGop;
  };
  // Rates are in hundredths of a frame per second. 3000 and 4000 give rate / 200, so 15 and 20;
  // 12000 / 200 = 60 is held at 30, while 1000 / 200 = 5 is raised to 10, which a rate of 0 gets
  // too. 5600 is the row where the two functions part: 28 for AMD, 30 for the other.
  const Case cases[] = {
      {2400, 24, 24}, {2500, 24, 24}, {5000, 24, 24}, {2997, 30, 30}, {5994, 30, 30}, {3500, 30, 30},
      {5600, 30, 28}, {7000, 30, 30}, {7200, 30, 30}, {7500, 30, 30}, {8500, 30, 30},  // AMD: R / 200 capped
      {3000, 15, 15}, {1000, 10, 10}, {0, 10, 10},    {12000, 30, 30}, {4000, 20, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.gop, DerivedGop(c.rate)) << c.rate;
    EXPECT_EQ(c.amdGop, DerivedAmdGop(c.rate)) << c.rate;
  }
  // A GOP that is set wins over the derived one; 0 counts as not set.
  EXPECT_EQ(45, GopOrDerived(45, 30));
  EXPECT_EQ(30, GopOrDerived(0, 30));
}

TEST(StreamSettingTables, FrameRateAspectAndSearchMode) {
  // Only a missing rate is replaced. 12000 passes through whole, though the GOP derived from it is
  // capped.
  EXPECT_EQ(3000u, EncoderFrameRate(0));
  EXPECT_EQ(12000u, EncoderFrameRate(12000));
  struct Case {
    uint32_t w, h;
    int32_t x, y;
  };
  // Both sides are divided by their greatest common divisor: 120 for 1920x1080, 2 for 1366x768.
  // One zero side leaves 0:1 or 1:0, and 0x0 has no divisor to divide by, so it must stay 0:0.
  const Case cases[] = {{1920, 1080, 16, 9}, {720, 576, 5, 4}, {640, 480, 4, 3}, {0, 480, 0, 1}, {640, 0, 1, 0},
                        {0, 0, 0, 0},        {1366, 768, 683, 384}};
  for (const Case& c : cases) {
    // Starting at -1 makes an output that was never written fail, even in the rows that expect 0.
    int32_t x = -1, y = -1;
    AspectRatio(c.w, c.h, &x, &y);
    EXPECT_EQ(c.x, x) << c.w << "x" << c.h;
    EXPECT_EQ(c.y, y) << c.w << "x" << c.h;
  }
  // Settings 1 and 2 trade places; 0 and 7 pass through unchanged.
  EXPECT_EQ(0, QuickSyncSearchMode(0));
  EXPECT_EQ(2, QuickSyncSearchMode(1));
  EXPECT_EQ(1, QuickSyncSearchMode(2));
  EXPECT_EQ(7, QuickSyncSearchMode(7));
}

TEST(StreamSettingTables, Mpeg2FrameRateIndex) {
  // The pairs sit on both edges of each band: 2997 to 2999 gives 3, and 3000 starts 4, which lasts
  // to 4999. Rates below 2400, 0 included, share 7 with 6000.
  const std::pair<uint32_t, DWORD> cases[] = {{2399, 7}, {2400, 1}, {2499, 1}, {2500, 2}, {2996, 2}, {2997, 3},
                                              {2999, 3}, {3000, 4}, {4999, 4}, {5000, 5}, {5993, 5}, {5994, 6},
                                              {5999, 6}, {6000, 7}, {0, 7}};
  for (const auto& [rate, index] : cases) EXPECT_EQ(index, Mpeg2FrameRateIndex(rate)) << rate;
}

TEST(StreamSettingTables, AudioBitRates) {
  // The encoder's table and the RTSP sink's own differ: index 4 is 64000
  // bit/s for the one and 128 kbit/s for the other.
  const std::pair<int32_t, DWORD> aac[] = {{2, 48000},  {3, 64000},  {4, 64000},  {5, 64000},  {6, 80000},
                                           {9, 128000}, {13, 192000}, {0, 64000}, {14, 64000}, {-1, 64000}};
  // 0, 14 and -1 fall back to 64000, the same rate indexes 3 to 5 give.
  for (const auto& [index, rate] : aac) EXPECT_EQ(rate, AacEncoderBitrate(index)) << index;
  // Here 0 is an entry of its own, 32, and the fallback for 14 and -3 is 128.
  const std::pair<int32_t, int> rtsp[] = {{0, 32},   {1, 64},   {2, 96},   {3, 112},  {4, 128},  {5, 144},
                                          {6, 160},  {9, 256},  {10, 288}, {13, 384}, {14, 128}, {-3, 128}};
  for (const auto& [index, kbps] : rtsp) EXPECT_EQ(kbps, RtspAudioBitrate(index)) << index;
}

TEST(StreamSettingTables, MpegAudioIndexesPerLayer) {
  const int allowed1[] = {0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13};
  const int allowed2[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 11, 13};
  const int allowed3[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 11};
  // Walking from -1 to 15 checks the gaps and both ends as well as the members, so an index
  // wrongly let in fails too.
  auto expectSet = [](int32_t layer, const int* first, const int* last) {
    for (int32_t index = -1; index <= 15; ++index)
      EXPECT_EQ(std::find(first, last, index) != last, MpegAudioIndexAllowed(layer, index))
          << "layer " << layer << " index " << index;
  };
  expectSet(1, std::begin(allowed1), std::end(allowed1));
  expectSet(2, std::begin(allowed2), std::end(allowed2));
  expectSet(3, std::begin(allowed3), std::end(allowed3));
  // Layer 0 is held to the layer 3 set.
  expectSet(0, std::begin(allowed3), std::end(allowed3));
  EXPECT_FALSE(MpegAudioIndexAllowed(2, 10));

  // 5, 10 and 12 are outside the layer 3 set yet still yield 128, so the rate does not tell
  // whether an index is allowed.
  const std::pair<int32_t, DWORD> layer3[] = {{0, 32},  {4, 128}, {5, 128}, {6, 160},
                                              {9, 256}, {10, 128}, {11, 320}, {12, 128}};
  for (const auto& [index, kbps] : layer3) EXPECT_EQ(kbps, MpegAudioLayer3Kbps(index)) << index;
  // The codes do not rise with the index: 4, 5 and 6 give 8, 11 and 9. 11 also comes back for 14,
  // which no layer allows.
  const std::pair<int32_t, DWORD> codes[] = {{0, 1}, {1, 4},  {2, 6},   {3, 7},  {4, 8},  {5, 11},
                                             {6, 9}, {9, 12}, {10, 11}, {11, 14}, {13, 16}, {14, 11}};
  for (const auto& [index, code] : codes) EXPECT_EQ(code, MpegAudioLayer12Code(index)) << index;
}

TEST(StreamSettingTables, OutsideH265LimitsAndH264Path) {
  // Accepted are a first value up to 20000, a second from 0 to 250 and a third from -1 to 16. Each
  // refused call below breaks just one of these limits.
  EXPECT_TRUE(OutsideH265SettingsAllowed(20000, 250, 16));
  EXPECT_TRUE(OutsideH265SettingsAllowed(1000, 0, -1));
  EXPECT_FALSE(OutsideH265SettingsAllowed(20001, 30, 0));
  EXPECT_FALSE(OutsideH265SettingsAllowed(1000, 251, 0));
  EXPECT_FALSE(OutsideH265SettingsAllowed(1000, -1, 0));  // unsigned: far above 250
  EXPECT_FALSE(OutsideH265SettingsAllowed(1000, 30, 17));
  EXPECT_FALSE(OutsideH265SettingsAllowed(1000, 30, -2));

  // The second argument picks Quick Sync when the first is 0, but does not override AMD in (4, 1).
  // 6 is 2 and 4 together, and Nvidia goes first.
  EXPECT_EQ(H264Path::kNone, ChooseH264Path(0, 0));
  EXPECT_EQ(H264Path::kQuickSync, ChooseH264Path(0, 1));
  EXPECT_EQ(H264Path::kQuickSync, ChooseH264Path(1, 0));
  EXPECT_EQ(H264Path::kNvidia, ChooseH264Path(2, 0));
  EXPECT_EQ(H264Path::kNvidia, ChooseH264Path(6, 0));
  EXPECT_EQ(H264Path::kAmd, ChooseH264Path(4, 1));
  EXPECT_EQ(H264Path::kNone, ChooseH264Path(8, 0));
}

}  // namespace
