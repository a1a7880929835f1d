// The library's own helpers, built from its sources: the frame rate of a
// format block's frame duration and the graph class of a file name.
#include <gtest/gtest.h>

#include <string>

#include "playback_graph.h"

namespace {

using VelkPlaybackAPI::ClassOfFileName;
using VelkPlaybackAPI::FrameRateOf;

// The rate is in hundredths of a frame per second, 1000000000 divided by the duration and rounded
// to nearest: 333667 gives 2996.997, so 2997. A duration of 1 gives the largest rate, which still
// fits int32_t; zero and negative durations are refused.
TEST(PlaybackInternals, FrameRateOfDuration) {
  struct Case {
    REFERENCE_TIME duration;
    bool ok;
    int32_t rate;
  } cases[] = {
      {400000, true, 2500}, {333667, true, 2997}, {333333, true, 3000}, {166833, true, 5994},
      {1, true, 1000000000},  {0, false, 0},        {-333667, false, 0},
  };
  for (const Case& c : cases) {
    int32_t rate = -1;
    EXPECT_EQ(c.ok, FrameRateOf(c.duration, &rate)) << c.duration;
    // On refusal only the return value is checked, not what became of the output.
    if (c.ok) {
      EXPECT_EQ(c.rate, rate) << c.duration;
    }
  }
}

TEST(PlaybackInternals, ClassOfFileName) {
  struct Case {
    std::u16string name;
    // 0 means no known class, as for an empty extension; a bare "mp4" without a dot still matches.
    int kind;
  } cases[] = {
      {u"a.mp4", 1},          {u"A.MP4", 1},       {u"x.Ts", 2},           {u"c.avi", 3},
      {u"d.mpeg", 4},         {u"e.MPG", 4},       {u"mp4", 1},            {u"clips.mp4/movie", 0},
      {u"a.mp4.", 0},         {u"a.m4v", 0},       {u"a.mp4x", 0},         {u"a.\u00e9ts", 0},
      {std::u16string(259, u'a') + u"", 0},       {std::u16string(255, u'a') + u".mp4", 1},
  };
  for (const Case& c : cases) {
    WCHAR name[VLQ_PB_MAX_PATH] = {};
    // copy() appends no terminator; the zeroed array and the reserved last element supply it.
    c.name.copy(reinterpret_cast<char16_t*>(name), VLQ_PB_MAX_PATH - 1);
    EXPECT_EQ(c.kind, ClassOfFileName(name)) << c.name.size();
  }
  // With no terminator anywhere in the array, the result is -1, distinct from the 0 of an unknown
  // extension.
  WCHAR full[VLQ_PB_MAX_PATH];
  for (WCHAR& ch : full) ch = u'a';
  EXPECT_EQ(-1, ClassOfFileName(full));
}

}  // namespace
