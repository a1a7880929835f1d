// The capture objects' main road through the exports on the paced card, in
// real time: frame and audio callbacks, recordings to every container and
// at an output rate, and WAV capture, each against the stream time or the
// wall time of the calls that made it. (Handles, calls in the wrong state
// and repeated cycles are in acceptance_states_test.cpp.)
#include "acceptance_fixture.h"

namespace capacceptance {
namespace {

using CaptureEffects = CaptureAcceptance;

// The length sox reads from a WAV file; -1 when it cannot.
double SoxSeconds(const std::string& path) {
  // With -D sox prints just the length in seconds. Its error text is thrown away, so a file it
  // cannot read leaves the output empty, which becomes -1 and fails the length checks below.
  const std::string out = velktest::run_capture("sox --i -D " + velktest::Quote(path) + " 2>/dev/null");
  return out.empty() ? -1 : std::atof(out.c_str());
}

// ---- callbacks -----------------------------------------------------------

// Frames within the first `seconds` of stream time, each in its place.
// A length read from a file (seconds, or frames at `perSecond`) lies
// between the inner and outer wall times of the calls that made it, give
// or take `slack`.
void ExpectWithinSpan(double value, const Result& r, const std::string& span, double perSecond, double slack) {
  // With an inner time of 5000 ms, an outer time of 5100 ms, 30 per second and a slack of 2, the
  // value must lie between 148 and 155. A span the program did not print reads as -99999, which
  // drives the upper bound below zero and fails the check.
  EXPECT_GE(value, r.Num(span + "_inner_ms") / 1000.0 * perSecond - slack) << span;
  EXPECT_LE(value, r.Num(span + "_outer_ms") / 1000.0 * perSecond + slack) << span;
}

// Five seconds at kFps should give 150 frames, give or take the two that may fall on the window's
// edges. Equal smallest and largest steps mean that the time stamps are evenly spaced: 10,000,000
// / 30 is 333333 in 100 ns units, where 29.97 would give 333667.
void ExpectFrames(const Result& r, double seconds) {
  EXPECT_EQ(r.Num("window_reached"), 1) << r.text;
  EXPECT_NEAR(r.Num("window_frames"), seconds * kFps, 2) << r.text;
  EXPECT_EQ(r.Num("width"), 1920);
  EXPECT_EQ(r.Num("height"), 1080);
  // YUY2 takes two bytes a pixel, so 1920 pixels without padding make 3840 bytes.
  EXPECT_EQ(r.Num("stride"), 3840);
  EXPECT_EQ(r.Num("fourcc"), 0x32595559);  // "YUY2"
  EXPECT_EQ(r.Num("bad_format"), 0);
  EXPECT_EQ(r.Num("step_min"), 333333);
  EXPECT_EQ(r.Num("step_max"), 333333);
  // The counter must have been read from as many frames as arrived, or the absence of gaps would
  // prove little.
  EXPECT_EQ(r.Num("counter_reads"), r.Num("frames"));
  EXPECT_EQ(r.Num("counter_gaps"), 0);
}

// Taken from the simulated card's own layout and handed to the program as an argument, so both
// agree on where the picture's counter lies.
std::string Block1080() { return std::to_string(velk::cards::counter_layout(1920, 1080).block); }

TEST_F(CaptureAcceptance, FiveSecondsOfFramesAndAudioInTheCallbacks) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe or sox not installed";
  const std::string pcm = Path("audio.pcm");
  Result r = Run({"callback", "5", "0", Block1080(), pcm});
  ASSERT_EQ(r.Num("video_start"), 0) << r.text;
  ASSERT_EQ(r.Num("audio_start"), 0);
  EXPECT_EQ(r.Num("video_stop"), 0);
  EXPECT_EQ(r.Num("audio_stop"), 0);
  ExpectFrames(r, 5);
  EXPECT_EQ(r.Num("audio_window_reached"), 1);
  // Two 16-bit channels make 4 bytes a sample, so 5 s come to 960,000 bytes. The audio arrives in
  // blocks and the window may end inside one, hence the tolerance of the largest block.
  EXPECT_NEAR(r.Num("window_audio_bytes"), 5 * kAudioRate * 4, r.Num("audio_block_max")) << r.text;
  // The PCM file has no header, so sox must be told its rate, sample format and channels.
  EXPECT_NEAR(ToneHz(pcm, velk::cards::tone_hz(1), "-t raw -r 48000 -e signed -b 16 -c 2"),
              velk::cards::tone_hz(1), 1);
}

TEST_F(CaptureAcceptance, CallbackAt44100WhileAnAviKeepsItsSpeed) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe or sox not installed";
  const std::string pcm = Path("audio44.pcm"), avi = Path("speed.avi");
  Result r = Run({"callback", "5", "44100", Block1080(), pcm, avi});
  EXPECT_EQ(r.Num("callback_info"), 0) << r.text;
  EXPECT_EQ(r.Num("callback_info_rate"), 44100);
  ASSERT_EQ(r.Num("record"), 0);
  EXPECT_EQ(r.Num("record_stop"), 0);
  // 5 * 44100 * 4 is 882,000 bytes; audio left at 48 kHz would give 960,000.
  EXPECT_NEAR(r.Num("window_audio_bytes"), 5 * 44100 * 4, r.Num("audio_block_max")) << r.text;
  // Read at 44.1 kHz the tone is where it belongs.
  EXPECT_NEAR(ToneHz(pcm, velk::cards::tone_hz(1), "-t raw -r 44100 -e signed -b 16 -c 2"),
              velk::cards::tone_hz(1), 1);
  // The AVI's audio, decoded, lasts as long as its video and keeps the
  // tone.
  velktest::ProbeFields video = velktest::ProbeStream(avi, "v:0");
  // Without a video stream ProbeDouble would return -1 for the length, so stop here and show what
  // ffprobe saw.
  ASSERT_FALSE(video.empty()) << velktest::Ffprobe(avi, "-show_streams");
  const std::string wav = avi + ".wav";
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(avi) + " -vn " + velktest::Quote(wav)));
  const double audioSeconds = SoxSeconds(wav);
  // The floor keeps two equally short streams from passing the comparison that follows. That one
  // catches a wrong rate: 5 s of 44.1 kHz samples played as 48 kHz would last about 4.59 s, well
  // outside the 0.15 s allowed.
  EXPECT_GE(ProbeDouble(video, "duration"), 4.8);
  EXPECT_NEAR(audioSeconds, ProbeDouble(video, "duration"), 0.15);
  EXPECT_NEAR(ToneHz(wav, velk::cards::tone_hz(1)), velk::cards::tone_hz(1), 1);
}

// ---- recordings ----------------------------------------------------------

struct Container {
  const char* name;
  // Passed to the program as a number; the file name's extension has to be kept in step with it by
  // hand.
  int save_type;
  const char* file;
  // The name ffprobe gives the video codec.
  const char* codec;
};

// googletest finds this by argument-dependent lookup and prints the name in failures instead of
// the struct's raw bytes.
void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

class CaptureAcceptanceRecording : public CaptureAcceptance, public ::testing::WithParamInterface<Container> {};

TEST_P(CaptureAcceptanceRecording, FiveSecondsReadBackWhole) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe or sox not installed";
  const Container& c = GetParam();
  const std::string file = Path(c.file);
  Result r = Run({"record", std::to_string(c.save_type), "5", file});
  ASSERT_EQ(r.Num("record"), 0) << r.text;
  EXPECT_EQ(r.Num("record_stop"), 0);
  // The first event must carry the path exactly as it was passed in.
  EXPECT_EQ(r.Str("event0"), file);

  velktest::ProbeFields video = velktest::ProbeStream(file, "v:0");
  velktest::ProbeFields audio = velktest::ProbeStream(file, "a:0");
  ASSERT_FALSE(video.empty()) << velktest::Ffprobe(file, "-show_streams");
  EXPECT_EQ(video["codec_name"], c.codec);
  EXPECT_EQ(video["width"], "1920");
  EXPECT_EQ(video["height"], "1080");
  ExpectWithinSpan(velktest::CountFrames(file, "v"), r, "rec", kFps, 2);
  ExpectWithinSpan(velktest::FormatDuration(file), r, "rec", 1, 0.2);
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio["sample_rate"], std::to_string(kAudioRate));
  EXPECT_EQ(audio["channels"], "2");
  // Starts at -1 so that a zero can only come from the decoder run itself.
  int status = -1;
  EXPECT_EQ(velktest::DecodeErrors(file, "", &status), "");
  EXPECT_EQ(status, 0);
  const std::string wav = file + ".wav";
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(file) + " -vn " + velktest::Quote(wav)));
  EXPECT_NEAR(ToneHz(wav, velk::cards::tone_hz(1)), velk::cards::tone_hz(1), 1);
}

// The lambda's result becomes part of the test's name, so each container name must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Containers, CaptureAcceptanceRecording,
                         ::testing::Values(Container{"Avi", 2, "rec.avi", "rawvideo"},
                                           Container{"Mpg", 7, "rec.mpg", "mpeg2video"},
                                           Container{"Mp4", 8, "rec.mp4", "h264"},
                                           Container{"Ts", 13, "rec.ts", "h264"}),
                         [](const ::testing::TestParamInfo<Container>& i) { return std::string(i.param.name); });

TEST_F(CaptureAcceptance, DeletingMidMp4LeavesACompleteFile) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe or sox not installed";
  const std::string file = Path("cut.mp4");
  Result r = Run({"record-delete", "3", file});
  ASSERT_EQ(r.Num("record"), 0) << r.text;
  EXPECT_EQ(r.Num("delete"), 0);
  // No stop call is checked here: the delete alone must finish the file, with its full length and
  // frames that decode without errors.
  ExpectWithinSpan(velktest::FormatDuration(file), r, "rec", 1, 0.2);
  ExpectWithinSpan(velktest::CountFrames(file, "v"), r, "rec", kFps, 2);
  int status = -1;
  EXPECT_EQ(velktest::DecodeErrors(file, "", &status), "");
  EXPECT_EQ(status, 0);
}

TEST_F(CaptureEffects, OutputRateOf1500GivesFifteenPicturesASecond) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe missing";
  const std::string file = Path("rate.mp4");
  Result r = Run({"record-with", "rate-1500", "8", "4", file});
  ASSERT_EQ(r.Num("setting"), 0) << r.text;
  ASSERT_EQ(r.Num("record_stop"), 0) << r.text;
  const velktest::ProbeFields video = velktest::ProbeStream(file, "v:0");
  EXPECT_EQ(video.at("avg_frame_rate"), "15/1");
  // The count is held against the file's own length, not the wall time: 4 s should hold about 60
  // pictures, where the card's 30 a second would give 120.
  const double duration = velktest::FormatDuration(file);
  EXPECT_NEAR(velktest::CountFrames(file, "v:0"), duration * 15, 3);
}

// ---- WAV -----------------------------------------------------------------

struct WavInfo {
  std::string rate, channels, bits;
  double seconds = -1;
};

WavInfo SoxInfo(const std::string& path) {
  auto field = [&](const char* option) {
    // Errors are kept in the output, so a failed comparison shows sox's message. The line end is
    // stripped below, or "48000" would not match.
    std::string s = velktest::run_capture("sox --i " + std::string(option) + " " + velktest::Quote(path) + " 2>&1");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  WavInfo w;
  w.rate = field("-r");
  w.channels = field("-c");
  w.bits = field("-b");
  w.seconds = SoxSeconds(path);
  return w;
}

void ExpectWav(const std::string& path, const Result& r, const std::string& span) {
  WavInfo w = SoxInfo(path);
  EXPECT_EQ(w.rate, "48000") << path;
  EXPECT_EQ(w.channels, "2");
  EXPECT_EQ(w.bits, "16");
  ExpectWithinSpan(w.seconds, r, span, 1, 0.1);
}

TEST_F(CaptureAcceptance, WavSwitchedMidCaptureCompletesBothAndThePreviewComesBack) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe or sox not installed";
  const std::string one = Path("one.wav"), two = Path("two.wav");
  Result r = Run({"wav", "2", one, "2", two});
  ASSERT_EQ(r.Num("wav"), 0) << r.text;
  EXPECT_EQ(r.Num("wav2"), 0);
  EXPECT_EQ(r.Num("wav_stop"), 0);
  // Each file is held against its own span, so audio lost or put in the wrong file at the switch
  // shows up as a wrong length.
  ExpectWav(one, r, "wav");
  ExpectWav(two, r, "wav2");
  // The preview runs again: a second start is refused and frames flow.
  EXPECT_EQ(r.Num("start_again"), -8);
  EXPECT_EQ(r.Num("preview_callback"), 0);
  EXPECT_GE(r.Num("preview_frames"), 5);
}

TEST_F(CaptureAcceptance, WavDuringARecordingIsRefusedAndTheRecordingGoesOn) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe or sox not installed";
  const std::string mp4 = Path("on.mp4"), wav = Path("existing.wav");
  // Text that is no WAV, so a refused call that had already opened or truncated the file would be
  // noticed.
  const std::string before = "an existing file, not a WAV";
  velktest::write_file(wav, before);
  Result r = Run({"wav-record", "4", mp4, wav});
  ASSERT_EQ(r.Num("record"), 0) << r.text;
  EXPECT_EQ(r.Num("wav"), -8);
  EXPECT_EQ(r.Num("record_stop"), 0);
  EXPECT_EQ(velktest::read_file(wav), before);
  // The recording must still cover its whole span, which shows that the refused call did not cut
  // it short.
  ExpectWithinSpan(velktest::FormatDuration(mp4), r, "rec", 1, 0.2);
  ExpectWithinSpan(velktest::CountFrames(mp4, "v"), r, "rec", kFps, 2);
}

}  // namespace
}  // namespace capacceptance
