// The segmenter over streams that ffmpeg made (H.264 in 1 s GOPs with AAC,
// HEVC with AAC, AAC alone), fed in 1316-byte blocks; ffprobe and ffmpeg
// read the segments and the playlist back, and the shared TS checker reads
// each segment when it is there.
#include <gtest/gtest.h>

#include <cmath>

#include "probe.h"
#include "segmenter_run.h"
#include "testing.h"

using namespace hlstest;

namespace {

class HlsFfmpeg : public ::testing::Test {
 protected:
  // The streams are made once per build tree (each test runs in a process
  // of its own); the first copy to land stays.
  static void SetUpTestSuite() {
    dir_ = new std::string(velktest::bin_dir() + "/../test-fixtures/hlssegmenter");
    velktest::Shell("mkdir -p " + velktest::Quote(*dir_));
    const std::string video = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
    const std::string audio = "-f lavfi -i sine=f=440:r=48000 ";
    Make(H264(), video + audio + "-t 12 -c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 "
                 "-bf 2 -c:a aac -b:a 64k");
    Make(Hevc(), video + audio + "-t 8 -c:v libx265 -preset ultrafast "
                 "-x265-params keyint=25:min-keyint=25:scenecut=0:log-level=none -c:a aac -b:a 64k");
    Make(Audio(), audio + "-t 8 -c:a aac -b:a 64k");
  }
  static void Make(const std::string& path, const std::string& args) { velktest::FfmpegOnce(path, args + " -f mpegts"); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  }
  static std::string H264() { return *dir_ + "/h264.ts"; }
  static std::string Hevc() { return *dir_ + "/hevc.ts"; }
  static std::string Audio() { return *dir_ + "/audio.ts"; }
  static Bytes Read(const std::string& path) {
    const std::string s = velktest::read_file(path);
    return Bytes(s.begin(), s.end());
  }

  // From the first packet's time to the end of the last, in seconds.
  static double Span(const std::string& path, const std::string& stream) {
    double first = 1e30, end = -1e30;
    for (const std::string& line :
         velktest::ProbeCsv(path, "-select_streams " + stream + " -show_entries packet=pts_time,duration_time")) {
      double pts = 0, duration = 0;
      if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) != 2) continue;
      first = std::min(first, pts);
      end = std::max(end, pts + duration);
    }
    return end - first;
  }

  // Each listed segment opens with PAT and PMT (and, with video, a key
  // frame); the playlist with an end tag decodes silently; each EXTINF is
  // ffprobe's duration of the cut stream rounded down (within a frame) and the target
  // covers every duration rounded.
  static void CheckListed(const SegmenterRun& run, bool video, int frames) {
    const Playlist p = run.Read();
    ASSERT_TRUE(p.valid);
    for (size_t i = 0; i < p.names.size(); ++i) {
      const std::string seg = run.dir() + p.names[i];
      const std::string bytes = velktest::read_file(seg);
      ASSERT_GE(bytes.size(), 3 * 188u);
      EXPECT_EQ(0, ((uint8_t(bytes[1]) & 0x1F) << 8) | uint8_t(bytes[2])) << seg;
      EXPECT_EQ(0x02, uint8_t(bytes[188 + 5])) << seg;  // a PMT section
      if (video) {
        EXPECT_EQ("1", velktest::Ffprobe(seg, "-select_streams v:0 -show_frames -read_intervals %+#1 "
                                              "-show_entries frame=key_frame -of csv=p=0")
                           .substr(0, 1))
            << seg;
      }
      const double duration = Span(seg, video ? "v:0" : "a:0");
      EXPECT_NEAR(double(p.extinf[i]), std::floor(duration + 0.04), 0.001) << seg << " " << duration;
      EXPECT_GE(p.target, int(std::lround(duration))) << seg;
    }
    const std::string copy = run.dir() + "whole.m3u8";
    velktest::write_file(copy, velktest::read_file(run.PlaylistPath()) + "#EXT-X-ENDLIST\r\n");
    int status = -1;
    EXPECT_EQ("", velktest::DecodeErrors(copy, "", &status));
    EXPECT_EQ(0, status);
    if (frames) {
      EXPECT_EQ(frames, velktest::CountFrames(copy, "v"));
    }
    std::remove(copy.c_str());
  }

  static std::string* dir_;
};

std::string* HlsFfmpeg::dir_ = nullptr;

TEST_F(HlsFfmpeg, H264AndAac) {
  const Bytes ts = Read(H264());
  ASSERT_FALSE(ts.empty());
  SegmenterRun run(3, 2, 2000);
  run.Push(ts);
  const Playlist p = run.Read();
  EXPECT_EQ(2, p.sequence);
  EXPECT_EQ((std::vector<std::string>{"vlq2.ts", "vlq3.ts", "vlq4.ts"}), p.names);
  EXPECT_EQ((std::vector<int>{2, 2, 2}), p.extinf);
  // 0 and 1 cached, 5 open.
  EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4, 5}), run.Files());
  // The encoder's first IDR picture (behind its long SEI) opens segment 0.
  const std::vector<int64_t> first = velktest::PacketPts(H264(), "v");
  const std::vector<int64_t> seg0 = velktest::PacketPts(run.Segment(0), "v");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(seg0.empty());
  EXPECT_EQ(first[0], seg0[0]);
  // The three listed segments hold six seconds of frames.
  CheckListed(run, true, 150);
  run.Free();
  EXPECT_TRUE(run.Names().empty());
}

TEST_F(HlsFfmpeg, HevcIsCutAtIrapPicturesOnly) {
  SegmenterRun run(3, 0, 2000);
  run.Push(Read(Hevc()));
  const Playlist p = run.Read();
  EXPECT_EQ((std::vector<std::string>{"vlq0.ts", "vlq1.ts", "vlq2.ts"}), p.names);
  EXPECT_EQ((std::vector<int>{2, 2, 2}), p.extinf);
  CheckListed(run, true, 150);
}

TEST_F(HlsFfmpeg, AudioOnly) {
  SegmenterRun run(3, 0, 2000);
  run.Push(Read(Audio()));
  const Playlist p = run.Read();
  EXPECT_EQ(3u, p.names.size());
  CheckListed(run, false, 0);
}

}  // namespace

namespace {

// The shared TS checker over the H.264 segments: sync, continuity, table
// CRCs and time stamps (PAT and PMT open each segment only, so their
// repetition is not checked).
TEST_F(HlsFfmpeg, SegmentsPassTheTsChecker) {
  const std::string tools = std::string(VELK_SHARED_TOOLS) + "/tscheck.py";
  if (!velktest::file_exists(tools))
    GTEST_SKIP() << tools << " not found (configure with VELK_SHARED_TOOLS): the segments were not checked";
  SegmenterRun run(3, 0, 2000);
  run.Push(Read(H264()));
  const Playlist p = run.Read();
  ASSERT_EQ(3u, p.names.size());
  for (const std::string& name : p.names) {
    const std::string seg = run.dir() + name;
    const std::string report =
        velktest::Shell("python3 " + velktest::Quote(tools) + " " + velktest::Quote(seg) + " --psi-max-ms 100000");
    EXPECT_EQ(std::string::npos, report.find("ERROR")) << report;
    EXPECT_EQ(0, velktest::run_program("/usr/bin/python3", {tools, seg, "--psi-max-ms", "100000"})) << report;
  }
}

}  // namespace
