// A minute of a 29.97 card recorded to MP4, paced in real time: the pin
// runs at 30.00, the file declares 30000/1001 and its video lasts as long
// as its audio.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "caprec_road.h"

namespace {

using namespace caprec_road;

// 720 x 480, whose encoding keeps up with real time on a loaded machine.
const char kPacedSD2997[] = "[Card a]\nModel=K07\nSerial=SN-A\nSignal=720x480@29.97p,48000\n";

TEST_F(CapRecRoad, AMinuteOf2997ToMp4KeepsVideoWithItsAudio) {
  Recorder* g = PreviewCard(kPacedSD2997, 2);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(3000u, g->FixFrameRate());
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(8, Win("minute.mp4"))));
  // Sixty seconds of the card's audio, a second at a time.
  for (int second = 0; second < 60; second++) ASSERT_TRUE(RunFor(count, 1.0)) << second;
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  const std::string path = Host("minute.mp4");
  ExpectComplete(path);
  ExpectVideoRate(path, "30000/1001");
  velktest::ProbeFields v = velktest::ProbeStream(path, "v:0");
  velktest::ProbeFields a = velktest::ProbeStream(path, "a:0");
  // 3003 ticks of 90 kHz a picture: the average is exact.
  EXPECT_EQ("30000/1001", v["avg_frame_rate"]);
  // As much video as audio, to within a picture: the pin's 1800 pictures of
  // the minute less one in a thousand, the audio kept to their span. The
  // spans are compared (ffprobe counts a stream's leading offset into its
  // duration); the audio's less the 1024 samples of priming its encoder
  // adds to the track (it pads the last frame out too, up to 1023 more).
  // Pictures 1001/30000 s apart without the one left out of each thousand
  // would run 60 ms long.
  auto span = [](velktest::ProbeFields& s) {
    return std::atof(s["duration"].c_str()) - std::atof(s["start_time"].c_str());
  };
  const double video = span(v), audio = span(a) - 1024.0 / 48000;
  std::printf("%s pictures over %.3f s, %.3f s of audio given (ffprobe: video %s s, audio %s s from %s s)\n",
              v["nb_frames"].c_str(), video, audio, v["duration"].c_str(), a["duration"].c_str(),
              a["start_time"].c_str());
  EXPECT_NEAR(60.0, video, 1.0);
  EXPECT_NEAR(audio, video, 1001.0 / 30000) << v["nb_frames"] << " pictures";
}

}  // namespace
