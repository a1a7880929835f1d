// Field pictures and picture order on hand-made streams: field pairing
// and the time of a second field, composition offsets from the picture
// order counts when the stream states no reorder limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "nal_writer.h"
#include "video_frame_list.h"
#include "video_list_fixture.h"

using flvvidtest::MakePps;
using flvvidtest::MakeSlice;
using flvvidtest::MakeSps;
using flvvidtest::SliceFields;
using flvvidtest::SpsFields;
using vlqflvmx::CVideoFrameList;
using vlqflvmx::VideoAccessUnit;

namespace {

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each field its own sample; the second field of each frame has no time.
TEST(VideoListFields, SecondFieldWithoutTimeFollowsTheFirstByOneField) {
  SpsFields sps;
  sps.frame_mbs_only = false;
  sps.poc_type = 0;
  sps.time_scale = 50;  // 50 fields a second
  CVideoFrameList list;
  const int frames = 8;
  const int64_t base = 10000000;
  for (int k = 0; k < frames; ++k) {
    SliceFields top;
    top.idr = k == 0;
    top.slice_type = k == 0 ? 7 : 5;
    top.frame_num = uint32_t(k);
    top.field = true;
    top.poc_lsb = uint32_t(2 * k);
    SliceFields bottom = top;
    bottom.idr = false;
    bottom.slice_type = 5;
    bottom.bottom = true;
    bottom.poc_lsb = uint32_t(2 * k + 1);
    if (k == 0) bottom.frame_num = 0;
    std::vector<uint8_t> first = MakeSlice(sps, top);
    if (k == 0) first = Cat({MakeSps(sps), MakePps(), first});
    const std::vector<uint8_t> second = MakeSlice(sps, bottom);
    ASSERT_EQ(list.Add(first.data(), first.size(), true, base + k * 400000), 1);
    ASSERT_EQ(list.Add(second.data(), second.size(), false, 0), 1);
  }
  list.Drain();
  ASSERT_EQ(list.Count(), size_t(2 * frames));
  EXPECT_EQ(list.Format().field_duration, 200000);
  EXPECT_EQ(list.Format().height, 256) << "map units of two lines";
  EXPECT_EQ(list.Stats().units, 2 * frames);
  for (size_t i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(i);
    const VideoAccessUnit& v = *list.At(i);
    EXPECT_EQ(v.units, 1);
    EXPECT_EQ(v.kind, i == 0 ? vlqflvmx::kVideoKey : vlqflvmx::kVideoP);
    const int64_t first_time = base + int64_t(i / 2) * 400000;
    EXPECT_EQ(v.time, i % 2 ? first_time + 200000 : first_time);
    EXPECT_EQ(v.line_time, v.time);
    EXPECT_EQ(v.composition, 0) << "no reordering";
  }
}

// Decoding order I P B B P B B with no reorder limit in the stream: no
// composition is negative, and from the second group on the pictures are
// shown in their picture order.
TEST(VideoListOrder, ReorderDelayFoundFromPictureOrder) {
  SpsFields sps;
  sps.poc_type = 0;
  struct Pic {
    uint32_t type, poc, frame_num;
    int ref;
  };
  const Pic pics[] = {{7, 0, 0, 2},  {5, 6, 1, 2},  {6, 2, 2, 0},  {6, 4, 2, 0},  {5, 12, 2, 2},
                      {6, 8, 3, 0},  {6, 10, 3, 0}, {5, 18, 3, 2}, {6, 14, 4, 0}, {6, 16, 4, 0}};
  CVideoFrameList list;
  const int64_t base = 10000000, frame = 400000;
  for (size_t i = 0; i < std::size(pics); ++i) {
    SliceFields s;
    s.idr = i == 0;
    s.slice_type = pics[i].type;
    s.frame_num = pics[i].frame_num;
    s.poc_lsb = pics[i].poc;
    s.ref = pics[i].ref;
    std::vector<uint8_t> d = MakeSlice(sps, s);
    if (i == 0) d = Cat({MakeSps(sps), MakePps(), d});
    ASSERT_EQ(list.Add(d.data(), d.size(), true, base + int64_t(i) * frame), 1);
  }
  list.Drain();
  ASSERT_EQ(list.Count(), std::size(pics));
  std::vector<std::pair<int64_t, uint32_t>> shown;
  for (size_t i = 0; i < list.Count(); ++i) {
    const VideoAccessUnit& v = *list.At(i);
    EXPECT_GE(v.composition, 0) << i;
    EXPECT_EQ(v.kind, pics[i].type == 7 ? vlqflvmx::kVideoKey : pics[i].type == 5 ? vlqflvmx::kVideoP : vlqflvmx::kVideoB);
    EXPECT_EQ(v.poc, int(pics[i].poc));
    if (i >= 4) shown.emplace_back(int64_t(i) * frame + v.composition, pics[i].poc);
  }
  std::sort(shown.begin(), shown.end());
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1].second, shown[i].second);
}

// Picture timing messages whose removal delays step by 2 per frame make
// each frame two ticks: the field duration doubles (from these messages
// alone, the pieces carrying no times to find it from).
TEST(VideoListSei, RemovalDelayStepScalesTheFieldDuration) {
  for (uint32_t step : {1u, 2u}) {
    SCOPED_TRACE(step);
    SpsFields sps;
    sps.hrd = true;
    std::vector<uint8_t> s = Cat({MakeSps(sps), MakePps()});
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t cpb = k * step;
      const std::vector<uint8_t> body = {0x06, 0x01, 0x06, uint8_t(cpb >> 16), uint8_t(cpb >> 8), uint8_t(cpb),
                                         0x00, 0x00, 0x02, 0x80};
      s = Cat({s, {0, 0, 0, 1}, velktest::EscapeEmulation(body), MakeSlice(k == 0, k)});
    }
    CVideoFrameList list;
    ASSERT_EQ(list.Add(s.data(), s.size(), true, 1000), 1);
    list.Drain();
    ASSERT_EQ(list.Count(), 8u);
    EXPECT_EQ(list.Format().field_duration, 100000 * int64_t(step));
    EXPECT_EQ(list.Format().time_scale, 100 / int64_t(step));
  }
}

}  // namespace
