// Graphs publishing 14 s of pattern and tone through the sink: the manifest
// checked by xmllint, init segment plus listed segments read by ffprobe and
// decoded by ffmpeg, the manifest read by ffmpeg's DASH client.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dash_clients.h"
#include "dash_graph.h"
#include "probe.h"
#include "push_server.h"
#include "testing.h"
#include "velk_stream_status.h"

using namespace dashgraph;
namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 14;
// Segments written while the graph runs: the last open one only goes at
// the stop, which removes everything.
constexpr size_t kWritten = 6;

std::string Hex2(unsigned v) {
  char b[3];
  snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// The avc1 codec string of the stream's first SPS: profile, constraint and
// level bytes.
std::string Avc1FromStream(const std::vector<uint8_t>& es) {
  for (size_t i = 0; i + 7 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 7)
      return "avc1." + Hex2(es[i + 4]) + Hex2(es[i + 5]) + Hex2(es[i + 6]);
  return "";
}

// Files joined into one.
void Join(const std::vector<std::string>& parts, const std::string& out) {
  std::ofstream o(out, std::ios::binary);
  for (const std::string& p : parts) o << velktest::read_file(p);
}

class DashGraphTest : public velktest::RootTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "xmllint"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    ASSERT_TRUE(velktest::register_module("VelkMpegDashSink"));
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }

  // Runs the graph until every segment due while running is listed, and
  // copies the published folder to `snapshot`.
  void Publish(DashGraph& g, const std::string& snapshot, const std::string& mpdAt) {
    ASSERT_HR(S_OK, g.Build());
    ASSERT_HR(S_OK, g.Run());
    ASSERT_TRUE(g.WaitFed(60000));
    ASSERT_TRUE(vt::WaitUntil(
        [&] {
          return velktest::file_exists(mpdAt) && Timeline(mpdAt, "video0").size() >= kWritten &&
                 Timeline(mpdAt, "audio0").size() >= kWritten;
        },
        60000))
        << velktest::read_file(mpdAt);
    fs::copy(fs::path(mpdAt).parent_path(), snapshot, fs::copy_options::recursive);
  }
};

class DashAvc1Test : public DashGraphTest {};
class DashOutputTest : public DashGraphTest {};

}  // namespace

TEST_P(DashGraphTest, PublishesAManifestAndSegmentsClientsRead) {
  const bool hevc = GetParam();
  const Media& media = PatternMedia(hevc, kSeconds);
  ASSERT_FALSE(media.video.empty());
  GraphSetup setup;
  setup.media = &media;
  DashGraph g(setup);
  const std::string snap = Path("snap");
  ASSERT_NO_FATAL_FAILURE(Publish(g, snap, g.folder() + "/index.mpd"));
  ASSERT_HR(S_OK, g.Stop());
  // The stop removes the manifest, the segments and the stream folders.
  EXPECT_FALSE(velktest::file_exists(g.folder() + "/index.mpd"));
  EXPECT_FALSE(fs::exists(g.folder() + "/video0"));
  EXPECT_FALSE(fs::exists(g.folder() + "/audio0"));

  const std::string mpd = snap + "/index.mpd";
  std::string out;
  EXPECT_TRUE(velktest::XmlWellFormed(mpd));
  const std::string root = "/*[local-name()='MPD']";
  EXPECT_EQ("dynamic", velktest::XPath(mpd, "string(" + root + "/@type)"));
  EXPECT_EQ("PT2S", velktest::XPath(mpd, "string(" + root + "/@minimumUpdatePeriod)"));
  EXPECT_EQ("PT4S", velktest::XPath(mpd, "string(" + root + "/@suggestedPresentationDelay)"));
  const std::string video = "//*[local-name()='Representation'][@id='video0']";
  const std::string audio = "//*[local-name()='Representation'][@id='audio0']";
  EXPECT_EQ("640", velktest::XPath(mpd, "string(" + video + "/@width)"));
  EXPECT_EQ("360", velktest::XPath(mpd, "string(" + video + "/@height)"));
  const std::string codecs = velktest::XPath(mpd, "string(" + video + "/@codecs)");
  if (hevc) {
    const velktest::ProbeFields s = velktest::ProbeStream(media.video_path, "v:0", "-f hevc");
    EXPECT_EQ(0u, codecs.find("hvc1.1.")) << codecs;
    EXPECT_NE(std::string::npos, codecs.find(".L" + s.at("level"))) << codecs;
  } else {
    EXPECT_TRUE(strcasecmp(Avc1FromStream(media.video.front().data).c_str(), codecs.c_str()) == 0) << codecs;
  }
  EXPECT_EQ("48000", velktest::XPath(mpd, "string(" + audio + "/@audioSamplingRate)"));
  EXPECT_EQ("mp4a.40.2", velktest::XPath(mpd, "string(" + audio + "/@codecs)"));
  EXPECT_EQ("2", velktest::XPath(mpd, "string(" + audio + "/*[local-name()='AudioChannelConfiguration']/@value)"));

  // Each representation: at most the window of entries, continuous, named
  // from startNumber on; init segment plus the listed segments read whole.
  std::vector<int64_t> firstPts;
  for (const char* id : {"video0", "audio0"}) {
    SCOPED_TRACE(id);
    const bool isVideo = id[0] == 'v';
    const std::string rep = isVideo ? video : audio;
    const std::vector<SEntry> tl = Timeline(mpd, id);
    ASSERT_GE(tl.size(), kWritten);
    EXPECT_LE(tl.size(), 6u);
    for (size_t i = 0; i + 1 < tl.size(); ++i) EXPECT_EQ(tl[i].t + tl[i].d, tl[i + 1].t) << i;
    std::string start = velktest::XPath(mpd, "string(" + rep + "//*[local-name()='SegmentTemplate']/@startNumber)");
    if (start.empty()) start = velktest::XPath(mpd, "string(//*[local-name()='SegmentTemplate']/@startNumber)");
    const int first = atoi(start.c_str());
    std::vector<std::string> parts{snap + "/" + id + "/init.mp4"};
    for (size_t i = 0; i < tl.size(); ++i) {
      const std::string seg = snap + "/" + id + "/" + std::to_string(first + int(i)) + ".mp4";
      ASSERT_TRUE(velktest::file_exists(seg)) << seg;
      parts.push_back(seg);
      // Every segment opens on a sync sample, at its listed time.
      const std::string one = Path(std::string(id) + "_seg.mp4");
      Join({parts.front(), seg}, one);
      const std::vector<velktest::ProbePacket> pk = velktest::ProbePackets(one, isVideo ? "v" : "a");
      ASSERT_FALSE(pk.empty()) << seg;
      EXPECT_TRUE(pk.front().key) << seg;
      EXPECT_NEAR(double(tl[i].t) / 1000, pk.front().time, 0.0015) << seg;
    }
    const std::string whole = Path(std::string(id) + ".mp4");
    Join(parts, whole);
    const std::vector<int64_t> pts = velktest::PacketPts(whole, isVideo ? "v" : "a");
    ASSERT_FALSE(pts.empty());
    firstPts.push_back(pts.front());
    if (isVideo) {
      // Every pushed frame of the listed span, at its pushed time + 250 ms.
      ASSERT_EQ(size_t(tl.back().t + tl.back().d - tl.front().t) / 40, pts.size());
      const int64_t firstFrame = (pts.front() - 250) / 40;
      for (size_t i = 0; i < pts.size(); ++i) ASSERT_EQ(250 + (firstFrame + int64_t(i)) * 40, pts[i]) << i;
    } else {
      // One packet per ADTS frame, 1024 samples apart (21 or 22 ms).
      for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const int64_t step = pts[i + 1] - pts[i];
        ASSERT_TRUE(step == 21 || step == 22) << i << ": " << step;
      }
    }
    int status = -1;
    EXPECT_EQ("", velktest::DecodeErrors(whole, "", &status));
    EXPECT_EQ(0, status);
  }
  ASSERT_EQ(2u, firstPts.size());
  EXPECT_LE(std::llabs(firstPts[0] - firstPts[1]), 40);

  // ffmpeg's and GStreamer's DASH clients read the manifest (a static copy:
  // on the live one they follow the wall clock and wait for more) and
  // decode every listed frame.
  const size_t listed = size_t(Timeline(mpd, "video0").back().t + Timeline(mpd, "video0").back().d -
                               Timeline(mpd, "video0").front().t) / 40;
  const std::string still = snap + "/static.mpd";
  velktest::write_file(still, velktest::StaticMpd(velktest::read_file(mpd)));
  const velktest::DashClientRead ff = velktest::FfmpegReadMpd(still);
  EXPECT_EQ(0, ff.status);
  EXPECT_EQ("", ff.errors);
  ASSERT_EQ(2u, ff.frames.size());
  EXPECT_EQ(int(listed), ff.frames.begin()->second);
  EXPECT_GT(ff.frames.rbegin()->second, 500);
  if (velktest::have_tool("gst-launch-1.0")) {
    const velktest::DashClientRead gst = velktest::GstReadMpd(still);
    EXPECT_EQ(0, gst.status) << gst.errors;
    EXPECT_EQ(int(listed), gst.videoFrames);
    EXPECT_GT(gst.audioSamples, 48000 * 10);
  }
}

// A run after a pause keeps the streams of the first run: both are still
// fed and published.
TEST_F(DashAvc1Test, ARunAfterAPauseKeepsTheStreams) {
  const Media& media = PatternMedia(false, kSeconds);
  GraphSetup setup;
  setup.media = &media;
  DashGraph g(setup);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_HR(S_OK, g.Pause());
  const std::string mpd = g.folder() + "/index.mpd";
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitFed(60000));
  EXPECT_TRUE(vt::WaitUntil(
      [&] {
        return velktest::file_exists(mpd) && Timeline(mpd, "video0").size() >= kWritten &&
               Timeline(mpd, "audio0").size() >= kWritten;
      },
      60000))
      << velktest::read_file(mpd);
  ASSERT_HR(S_OK, g.Stop());
}

// 'AVC1' samples (no start codes, parameter sets only in the format block)
// come out as the same pictures as the start-code stream they were made of.
TEST_F(DashAvc1Test, LengthPrefixedInputGivesTheSamePictures) {
  const Media& media = PatternMedia(false, kSeconds);
  GraphSetup setup;
  setup.media = &media;
  setup.avc1 = true;
  DashGraph g(setup);
  const std::string snap = Path("snap");
  ASSERT_NO_FATAL_FAILURE(Publish(g, snap, g.folder() + "/index.mpd"));
  ASSERT_HR(S_OK, g.Stop());
  const std::string mpd = snap + "/index.mpd";
  const std::vector<SEntry> tl = Timeline(mpd, "video0");
  std::vector<std::string> parts{snap + "/video0/init.mp4"};
  for (size_t i = 0; i < tl.size(); ++i) parts.push_back(snap + "/video0/" + std::to_string(i) + ".mp4");
  const std::string whole = Path("avc1.mp4");
  Join(parts, whole);
  const std::vector<std::string> got = velktest::FrameMd5("-i " + velktest::Quote(whole));
  std::vector<std::string> want = velktest::FrameMd5("-f h264 -i " + velktest::Quote(media.video_path));
  ASSERT_GE(got.size(), 250u);
  ASSERT_GE(want.size(), got.size());
  want.resize(got.size());
  EXPECT_EQ(want, got);
}

// The filter makes a missing output folder with every level; one that
// cannot be made (a file in its way) fails the run and says so in the
// status, rather than taking samples that nothing is written of.
TEST_F(DashOutputTest, AMissingOutputFolderIsMadeOrTheRunFails) {
  const Media& media = PatternMedia(false, kSeconds);
  {
    GraphSetup setup;
    setup.media = &media;
    setup.output = "C:\\not\\yet\\dash";
    setup.make_output = false;
    DashGraph g(setup);
    ASSERT_HR(S_OK, g.Build());
    ASSERT_FALSE(fs::exists(g.folder()));
    ASSERT_HR(S_OK, g.Run());
    ASSERT_TRUE(g.WaitFed(60000));
    const std::string mpd = g.folder() + "/index.mpd";
    EXPECT_TRUE(vt::WaitUntil(
        [&] {
          return velktest::file_exists(mpd) && !Timeline(mpd, "video0").empty() && !Timeline(mpd, "audio0").empty();
        },
        60000))
        << velktest::read_file(mpd);
    ASSERT_HR(S_OK, g.Stop());
  }
  velktest::write_file(root_.path() + "/c/blocker", "a file, not a folder");
  GraphSetup setup;
  setup.media = &media;
  setup.output = "C:\\blocker\\dash";
  setup.make_output = false;
  setup.hold_until_run = false;
  DashGraph g(setup);
  ASSERT_HR(S_OK, g.Build());
  CComQIPtr<IVelkStreamStatus> status(g.filter());
  ASSERT_TRUE(status);
  EXPECT_TRUE(FAILED(g.Run()));
  int state = -1;
  ASSERT_HR(S_OK, status->GetStatus(&state));
  EXPECT_EQ(VLQ_STREAM_STATE_ERROR, state);
  ASSERT_HR(S_OK, g.Stop());
}

INSTANTIATE_TEST_SUITE_P(Codecs, DashGraphTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "H265" : "H264"; });
