// x264 and x265 pictures with B frames pushed through the whole publisher: what
// ffprobe reads back from init segment plus media segments agrees with the
// manifest's timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DashUploader.h"
#include "encoded_units.h"
#include "testing.h"

namespace {

using dashtest::AccessUnit;
using dashtest::Encoder;

struct Listed {
  uint32_t t, d;
};
// The pattern needs d before t, so group 2 fills `t` and group 1 fills `d`. An S element written
// in another form is not counted.
std::vector<Listed> Timeline(const std::string& mpd) {
  std::vector<Listed> out;
  std::regex s("<S d=\"([0-9]+)\" t=\"([0-9]+)\"/>");
  for (auto i = std::sregex_iterator(mpd.begin(), mpd.end(), s); i != std::sregex_iterator(); ++i)
    out.push_back({static_cast<uint32_t>(std::stoul((*i)[2])), static_cast<uint32_t>(std::stoul((*i)[1]))});
  return out;
}

class DashReorderRoad : public velktest::RootTest, public ::testing::WithParamInterface<Encoder> {};

TEST_P(DashReorderRoad, SegmentsStartWhereTheirPicturesAreShown) {
  if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  const std::vector<AccessUnit> units = dashtest::EncodedUnits(root_.path(), GetParam());
  ASSERT_EQ(125u, units.size());
  const std::string live = root_.path() + "/c/live";
  std::filesystem::create_directories(live);

  dash::CDashUploader p;
  p.SetOutputPath("C:\\live");
  p.SetStreamName("index");
  p.SetSegmentLength(2000);
  p.SetPlaylistSegmentCount(6);
  ASSERT_EQ(0, p.AddVideoSource(GetParam().type, 2500, 500000, 0));
  ASSERT_TRUE(p.StartPublisher());
  for (const AccessUnit& u : units) {
    // PushVideo takes a non-const pointer and `u` is const, so it gets a private copy of the
    // bytes.
    std::string copy = u.bytes;
    ASSERT_TRUE(p.PushVideo(0, reinterpret_cast<unsigned char*>(copy.data()), static_cast<long>(copy.size()), u.pts));
  }
  // The cuts at 2000 and 4000 are written while running; the rest only at
  // the stop, which removes everything, so the files are read before it.
  std::vector<Listed> listed;
  std::string mpd;
  // Polls for at least 20 s, since the segments are written while the test thread goes on. Fewer
  // than two matches, as in a manifest not yet complete, just means another try.
  for (int i = 0; i < 20000 && listed.size() < 2; ++i) {
    mpd = velktest::read_file(live + "/index.mpd");
    listed = Timeline(mpd);
    if (listed.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(2u, listed.size()) << mpd;
  const std::string init = velktest::read_file(live + "/video0/init.mp4");
  std::vector<std::string> segments = {velktest::read_file(live + "/video0/0.mp4"),
                                       velktest::read_file(live + "/video0/1.mp4")};
  p.StopPublisher();
  ASSERT_FALSE(init.empty());

  // Segment k holds the units in decode order up to the I picture shown at
  // 2000 × (k + 1), each shown at its pushed time + 250.
  EXPECT_EQ(250u, listed[0].t);
  EXPECT_EQ(listed[0].t + listed[0].d, listed[1].t);
  size_t next = 0;
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("segment " + std::to_string(k));
    const std::string path = root_.path() + "/seg" + std::to_string(k) + ".mp4";
    // A media segment lacks the codec setup, which is in the init segment, so each one is decoded
    // behind its own copy of init. This also shows that segment 1 does not need segment 0.
    velktest::write_file(path, init + segments[k]);
    // At `-v error` ffmpeg prints only problems, and `2>&1` brings them into the captured text, so
    // an empty string means a full decode without complaint.
    EXPECT_EQ("", velktest::run_capture("ffmpeg -v error -i " + path + " -f null - 2>&1"));
    std::istringstream packets(
        velktest::run_capture("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 " + path));
    std::vector<uint32_t> shown, pushed;
    bool first = true;
    for (std::string line; std::getline(packets, line);) {
      if (line.empty()) continue;
      // A line looks like "250,K__": stoul stops at the comma, and the K looked for below marks a
      // key frame. The values compare with milliseconds only while the track counts 1000 ticks a
      // second.
      shown.push_back(static_cast<uint32_t>(std::stoul(line)));
      if (first) {
        EXPECT_NE(std::string::npos, line.find('K')) << line;
      }
      first = false;
    }
    const uint32_t end = 2000 * static_cast<uint32_t>(k + 1);
    for (; next < units.size() && !(units[next].pts == end && next > 0); ++next) {
      pushed.push_back(units[next].pts + 250);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(pushed.size(), shown.size());
    // Packets come in decode order, for example 250, 370, 290, 330 with two B pictures, so the
    // start is the minimum and not simply a matter of position. The ASSERT above keeps min_element
    // off an empty range.
    EXPECT_EQ(listed[k].t, *std::min_element(shown.begin(), shown.end()));
    std::sort(shown.begin(), shown.end());
    std::sort(pushed.begin(), pushed.end());
    EXPECT_EQ(pushed, shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DashReorderRoad,
    ::testing::Values(Encoder{"x264",
                              "-c:v libx264 -preset ultrafast -g 25 -x264-params bframes=2:b-adapt=0:scenecut=0",
                              "h264_mp4toannexb", "h264", STREAM_MEDIA_TYPE_H264},
                      Encoder{"x265",
                              "-c:v libx265 -preset ultrafast -x265-params "
                              "log-level=error:bframes=2:b-adapt=0:keyint=25:min-keyint=25:scenecut=0:open-gop=0",
                              "hevc_mp4toannexb", "hevc", STREAM_MEDIA_TYPE_H265}),
    [](const ::testing::TestParamInfo<Encoder>& info) { return std::string(info.param.name); });

}  // namespace
