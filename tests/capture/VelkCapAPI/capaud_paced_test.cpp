// A recording of the card's video with a separate device's audio, both
// paced in real time: the recording's audio rate and its length beside the
// video's, read by ffprobe.
#include <vector>

#include "capaud_support.h"
#include "probe.h"

namespace capaud {
namespace {

// A recording takes the separate device's audio at the format its filter
// was given (44.1 kHz here, the card's being 48 kHz): ffprobe finds that
// rate and as much audio as video.
TEST_F(CapAudTest, RecordingCarriesTheSeparateDevicesRate) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  CardAudio* g = OpenK07("[Card a]\nModel=K07\nSignal=720x480@29.97p,48000\n[Sound l]\nName=Line In\nTone=440\n");
  ASSERT_TRUE(g);
  AudioCapSourceSetting line = {1, 0, 0, 1};  // 32000, 44100, 48000: the second
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(&line));
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_EQ(44100u, g->OutsideRate());
  const std::u16string file = u"C:\\aud\\line.ts";
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(VideoCaptureInfo{1, 13, TRUE, 0, 0, file.c_str(), nullptr, nullptr}));
  const std::string host = Host("line.ts");
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::file_size(host, ec) > 400000 && !ec;
  }));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  velktest::ProbeFields audio = velktest::ProbeStream(host, "a:0");
  EXPECT_EQ("44100", audio["sample_rate"]);
  std::vector<double> a = velktest::PacketTimes(host, "a:0"), v = velktest::PacketTimes(host, "v:0");
  ASSERT_GT(a.size(), 10u);
  ASSERT_GT(v.size(), 10u);
  EXPECT_NEAR(v.back() - v.front(), a.back() - a.front(), 0.5);
}

}  // namespace
}  // namespace capaud
