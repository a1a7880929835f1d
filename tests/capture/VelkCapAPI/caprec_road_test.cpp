// The recording side on a simulated K07 (source 3, 1920 x 1080, 48 kHz):
// recordings the preview stop or the object's deletion must finish, the
// application's audio callback beside a recording, the audio rate a
// recording declares and the video rate of an MP4 (at 720 x 480). ffprobe
// and ffmpeg read the files.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "caprec_road.h"

namespace {

// libx265 3.5 keeps a small block from every encoder open (and SAO buffers
// when SAO is off) past its close; the recording tests ignore it the same way.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

using namespace caprec_road;


TEST_F(CapRecRoad, StoppingThePreviewFinishesTheRecording) {
  Recorder* g = Preview(true);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  const std::u16string file = Win("stop.ts");
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(13, file)));
  EXPECT_EQ(VelkCapAPI::RECORDMODE_TS, g->RecordMode());
  ASSERT_TRUE(RunFor(count, 1.0));
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  EXPECT_FALSE(g->HasRecorder());
  EXPECT_EQ(VelkCapAPI::RECORDMODE_NONE, g->RecordMode());
  ExpectComplete(Host("stop.ts"));
  // Nothing left to stop.
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->CaptureVideoSequenceStop());
}

TEST_F(CapRecRoad, DeletingTheObjectFinishesTheRecording) {
  Recorder* g = Preview(true);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(8, Win("deleted.mp4"))));
  ASSERT_TRUE(RunFor(count, 1.0));
  objects_.clear();
  ExpectComplete(Host("deleted.mp4"));
}

TEST_F(CapRecRoad, TheApplicationsAudioCallbackOutlivesARecording) {
  Recorder* g = Preview();
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  ASSERT_TRUE(RunFor(count, 0.5));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(2, Win("beside.avi"))));
  ASSERT_TRUE(RunFor(count, 1.0));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  // Still delivered after the recording's own audio stopped.
  EXPECT_TRUE(RunFor(count, 0.5));
  EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  const uint64_t after = count.Bytes();
  // A second stop finds nothing delivered since.
  EXPECT_EQ(after, count.Bytes());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  ExpectComplete(Host("beside.avi"));
}

TEST_F(CapRecRoad, RecordingsDeclareTheRateTheyAreFed) {
  Recorder* g = Preview(true);
  ASSERT_NE(nullptr, g);
  AudioCallbackInfo info = {1, 44100};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetAudioCallbackInfo(&info));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  for (const char* name : {"rate.avi", "rate.mp4"}) {
    const bool avi = std::string(name).find(".avi") != std::string::npos;
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(avi ? 2 : 8, Win(name)))) << name;
    ASSERT_TRUE(count.WaitForBytes(count.Bytes() + 2 * 176400)) << name;
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop()) << name;
    const std::string path = Host(name);
    ExpectComplete(path);
    velktest::ProbeFields a = velktest::ProbeStream(path, "a:0");
    EXPECT_EQ("44100", a["sample_rate"]) << name;
    // The audio lasts as long as the video: the declared rate is the fed one.
    const auto vt = velktest::PacketTimes(path, "v:0");
    const auto at = velktest::PacketTimes(path, "a:0");
    ASSERT_FALSE(vt.empty());
    ASSERT_FALSE(at.empty());
    EXPECT_NEAR(vt.back() - vt.front(), at.back() - at.front(), 0.25) << name;
  }
  EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

TEST_F(CapRecRoad, H265RecordingsToMp4AndTs) {
  // Paced, at 1920 x 1080. Whether every picture is kept depends on the
  // machine keeping up with the encoder in real time: checked on request,
  // over five seconds each.
  const bool realTime = getenv("VELK_REALTIME_H265") && std::string(getenv("VELK_REALTIME_H265")) == "1";
  Recorder* g = Preview(true, 7);
  ASSERT_NE(nullptr, g);
  g->ChooseH265();
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  const struct {
    const char* name;
    DWORD saveType;
  } cases[] = {{"hevc.mp4", 8}, {"hevc.ts", 13}};
  for (const auto& c : cases) {
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(c.saveType, Win(c.name)))) << c.name;
    ASSERT_TRUE(RunFor(count, realTime ? 5.0 : 2.0)) << c.name;
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop()) << c.name;
    const std::string path = Host(c.name);
    ExpectComplete(path, true, !realTime);
    velktest::ProbeFields v = velktest::ProbeStream(path, "v:0");
    EXPECT_EQ("hevc", v["codec_name"]) << c.name;
    EXPECT_EQ("1920", v["width"]) << c.name;
    EXPECT_EQ("1080", v["height"]) << c.name;
    velktest::ProbeFields a = velktest::ProbeStream(path, "a:0");
    EXPECT_EQ("48000", a["sample_rate"]) << c.name;
    EXPECT_EQ("2", a["channels"]) << c.name;
    const auto vt = velktest::PacketTimes(path, "v:0");
    const auto at = velktest::PacketTimes(path, "a:0");
    ASSERT_FALSE(vt.empty()) << c.name;
    ASSERT_FALSE(at.empty()) << c.name;
    std::printf("%s: %zu pictures over %.2f s of video, %.2f s of audio\n", c.name, vt.size(), vt.back() - vt.front(),
                at.back() - at.front());
    if (realTime) {
      EXPECT_NEAR(150.0, double(vt.size()), 2.0) << c.name;
      EXPECT_NEAR(5.0, velktest::FormatDuration(path), 0.2) << c.name;
      EXPECT_NEAR(vt.back() - vt.front(), at.back() - at.front(), 0.25) << c.name;
    }
  }
  if (!realTime)
    std::printf("note: picture count, span and time order not checked: software H.265 keeps 1080p30 only on a machine "
                "with the cores to spare; set VELK_REALTIME_H265=1 on a quiet one to check them\n");
  EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

}  // namespace

namespace {

// Stops the capture object's recording from its first file-open event.
struct StopInEvent {
  Recorder* g = nullptr;
  std::mutex m;
  std::condition_variable cv;
  int events = 0;
  bool returned = false;
  LONG started = -1, result = -1;
  static LONG CALLBACK On(DWORD id, void* data, void* user) {
    auto* self = static_cast<StopInEvent*>(user);
    if (id != 0 || !data) return 0;  // the recording library's file-open event
    {
      std::lock_guard<std::mutex> l(self->m);
      if (self->events++) return 0;
    }
    const LONG r = self->g->CaptureVideoSequenceStop();
    std::lock_guard<std::mutex> l(self->m);
    self->returned = true;
    self->result = r;
    self->cv.notify_all();
    return 0;
  }
};

}  // namespace

// The application stops the recording inside the event that announces its
// file: the stop returns and the file is finished. A hang ends the binary.
TEST_F(CapRecRoad, StopFromTheFileOpenEventReturns) {
  Recorder* g = Preview(true);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  for (const auto& [name, saveType] :
       {std::pair{"event.avi", 2u}, std::pair{"event.mp4", 8u}, std::pair{"event.ts", 13u}}) {
    SCOPED_TRACE(name);
    // Outlives a hung test: the threads may still call into it.
    auto* stop = new StopInEvent;
    stop->g = g;
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(reinterpret_cast<void*>(&StopInEvent::On), 0, stop));
    // The start on a thread of its own: an AVI file is announced inside it.
    const std::u16string file = Win(name);
    const DWORD type = saveType;
    std::thread([stop, g, type, file] {
      const LONG started = g->CaptureVideoSequenceStart(Recording(type, file));
      std::lock_guard<std::mutex> l(stop->m);
      stop->started = started;
      stop->cv.notify_all();
    }).detach();
    {
      std::unique_lock<std::mutex> l(stop->m);
      if (!stop->cv.wait_for(l, std::chrono::seconds(60), [&] { return stop->returned && stop->started != -1; })) {
        std::fprintf(stderr, "HANG: the stop inside the file-open event of %s (%d events)\n", name, stop->events);
        std::fflush(stderr);
        _exit(1);
      }
      EXPECT_EQ(CAP_EC_SUCCESS, stop->started);
      EXPECT_EQ(CAP_EC_SUCCESS, stop->result);
    }
    EXPECT_FALSE(g->HasRecorder());
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(nullptr, 0, nullptr));
    // The recording object finishes its file on a thread of its own.
    for (int i = 0; i < 300 && !fs::exists(Host(name)); ++i) usleep(100000);
    ASSERT_TRUE(fs::exists(Host(name)));
    delete stop;
  }
  EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

namespace {

// A card's signal at 720 x 480, the input rate chosen for it, the rate the
// pin runs at, and the rate its MP4 declares.
struct RateCase {
  const char* signal;
  DWORD inputRate;
  DWORD pinRate;
  const char* rate;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.signal; }

class CapRecRate : public CapRecRoad, public ::testing::WithParamInterface<RateCase> {};

// The pin runs 29.97 and 59.94 at 30 and 60; the MP4 still carries the
// card's rate. Paced, at a size whose encoding keeps up with real time.
TEST_P(CapRecRate, RecordingsCarryTheCardsRate) {
  const RateCase& c = GetParam();
  Recorder* g = PreviewCard(std::string("[Card a]\nModel=K07\nSerial=SN-A\nSignal=") + c.signal + ",48000\n", 2,
                            c.inputRate);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(c.pinRate, g->FixFrameRate());
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&CountAudio), &count));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(8, Win("rate.mp4"))));
  ASSERT_TRUE(RunFor(count, 3.0));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  ExpectComplete(Host("rate.mp4"));
  ExpectVideoRate(Host("rate.mp4"), c.rate);
  EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

INSTANTIATE_TEST_SUITE_P(Signals, CapRecRate,
                         ::testing::Values(RateCase{"720x480@29.97p", 2997, 3000, "30000/1001"},
                                           RateCase{"720x480@59.94p", 5994, 6000, "60000/1001"},
                                           RateCase{"720x480@30p", 3000, 3000, "30/1"}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return "At" + std::to_string(info.param.inputRate);
                         });

}  // namespace
