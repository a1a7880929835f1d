// WMV recordings through the recording library's exports only: pattern and
// tone pushed as fast as the graph takes them, the files read back by
// ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "graph_fixture.h"
#include "wm_catalogue.h"
#include "wmv_modules.h"

namespace {

using recgraphs::Field;
using recgraphs::Fields;
using recgraphs::RecordSpec;

constexpr int kFrames = 300;  // 10 s at 30 fps

class WmvRecordTest : public recgraphs::GraphTest {
 protected:
  void SetUp() override {
    std::vector<std::string> modules = recgraphs::GraphModules();
    for (const char* m : wmvtest::kWmvModules) modules.push_back(m);
    LoadApi(2, modules);
    velktest::run_capture("mkdir -p \"" + root_.path() + "/c/recgraphs\"");
  }

  static RecordSpec Spec(DWORD mask, const std::string& file) {
    RecordSpec spec;
    spec.container = VLQ_REC_OUTPUTTYPE_WMV;
    spec.inputMask = mask;
    spec.format.width = 1280;
    spec.format.height = 720;
    spec.format.framerate = 3000;
    spec.format.samplingRate = 44100;
    spec.format.channels = 2;
    spec.frames = kFrames;
    spec.file = Out(file);
    return spec;
  }

  // Span of the video stream: first to last picture time plus one frame.
  static double VideoSpan(const std::string& file, double frameSeconds) {
    const std::vector<double> times = velktest::PacketTimes(file, "v:0");
    if (times.empty()) return 0;
    const auto [first, last] = std::minmax_element(times.begin(), times.end());
    return *last - *first + frameSeconds;
  }
  // Decoded audio length in seconds.
  static double AudioSpan(const std::string& file, int rate) {
    return double(recgraphs::MonoPcm(file, rate).size() / 2) / rate;
  }
};

// Audio and video, audio only and video only with the default profile
// settings: each file is ASF with the streams asked for, ten seconds long
// within a frame, and decodes cleanly.
TEST_F(WmvRecordTest, DefaultProfileRecordsEachInputMask) {
  if (!velktest::have_tool("ffprobe") || !velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  struct Case {
    DWORD mask;
    const char* file;
    bool video, audio;
  } cases[] = {
      {VLQ_REC_INPUTTYPE_RAWVIDEO | VLQ_REC_INPUTTYPE_RAWAUDIO, "both.wmv", true, true},
      {VLQ_REC_INPUTTYPE_RAWAUDIO, "audio.wmv", false, true},
      {VLQ_REC_INPUTTYPE_RAWVIDEO, "video.wmv", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RecordSpec spec = Spec(c.mask, c.file);
    ASSERT_EQ(Record(spec), 0);
    const std::string file = Local(spec.file);
    ASSERT_TRUE(velktest::file_exists(file));
    EXPECT_EQ(velktest::Ffprobe(file, "-show_entries format=format_name -of default=nw=1:nk=1"), "asf\n");
    EXPECT_EQ(recgraphs::StreamCount(file), int(c.video) + int(c.audio));
    if (c.video) {
      const Fields v = recgraphs::ProbeStream(file, "v");
      EXPECT_EQ(Field(v, "codec_name"), "wmv2");  // "Windows Media Video 9", coded as WMV2
      EXPECT_EQ(Field(v, "width"), "1280");
      EXPECT_EQ(Field(v, "height"), "720");
      EXPECT_EQ(Field(v, "nb_read_frames"), std::to_string(kFrames));
      EXPECT_NEAR(VideoSpan(file, 1.0 / 30), 10.0, 1.0 / 30);
    }
    if (c.audio) {
      const Fields a = recgraphs::ProbeStream(file, "a");
      EXPECT_EQ(Field(a, "codec_name"), "wmav1");
      const int rate = std::stoi("0" + Field(a, "sample_rate"));
      EXPECT_GT(rate, 0);
      // One codec frame of 2048 samples at most.
      EXPECT_NEAR(AudioSpan(file, 44100), 10.0, 2048.0 / (rate ? rate : 1));
      EXPECT_NEAR(recgraphs::ToneFrequency(file, 44100), spec.format.toneHz, 10.0);
    }
    EXPECT_EQ(recgraphs::DecodeErrors(file), "");
  }
}

// The writer's video stream carries the defaults chosen for the size:
// 1920x1080 with codec -1 (and no stored bit rate) asks 10000 kbit/s and
// a key frame every second, and the stored value is left alone.
TEST_F(WmvRecordTest, DefaultsForTheInputSizeReachTheFile) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  RecordSpec spec = Spec(VLQ_REC_INPUTTYPE_RAWVIDEO, "hd.wmv");
  spec.format.width = 1920;
  spec.format.height = 1080;
  spec.format.framerate = 2500;
  spec.frames = 55;
  DWORD stored = 0xDEADBEEF;
  spec.configure = [&](const rectest::Api& api, VLQ_REC_HANDLE h) {
    DWORD v = 0xFFFFFFFF;
    EXPECT_EQ(api.VelkRECSetEncoderProperty(h, VLQ_REC_WMVVIDEOENC_CODEC, &v), 0);
    v = 0;
    EXPECT_EQ(api.VelkRECSetEncoderProperty(h, VLQ_REC_WMVVIDEOENC_BITRATE, &v), 0);
    EXPECT_EQ(api.VelkRECGetEncoderProperty(h, VLQ_REC_WMVVIDEOENC_BITRATE, &stored), 0);
  };
  ASSERT_EQ(Record(spec), 0);
  EXPECT_EQ(stored, 0u);
  const Fields v = recgraphs::ProbeStream(Local(spec.file), "v");
  EXPECT_EQ(Field(v, "width"), "1920");
  EXPECT_EQ(Field(v, "r_frame_rate"), "25/1");
  EXPECT_EQ(Field(v, "bit_rate"), "10000000");
  std::vector<double> keys;
  for (const velktest::ProbePacket& p : velktest::ProbePackets(Local(spec.file), "v:0"))
    if (p.key) keys.push_back(p.time);
  ASSERT_GE(keys.size(), 3u);  // 0, 1 and 2 s
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 1.0 + 1e-3) << keys[i];
}

// With a screen codec listed before "Windows Media Video 9" and a voice
// codec before "Windows Media Audio 9.1" and "9.2", the defaults take the
// exact names: the file holds the codecs those entries stand for.
TEST_F(WmvRecordTest, DefaultCodecsAreTheExactNamesOfTheCatalogue) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  velktest::WmCatalogue catalogue;
  const std::vector<velktest::WmVideoFormat> formats = {{320, 240, 30, 300}, {640, 480, 30, 1000}};
  catalogue.video = {{"Windows Media Screen 9", "WMV1", false, 4, 2, formats},
                     {"Windows Media Video 9", "WMV2", false, 4, 2, formats}};
  const std::vector<velktest::WmAudioFormat> cbr = {{44100, 2, 16, 128}};
  catalogue.audio = {{"Windows Media Audio 9 Voice", 0x160, "wmav1", false, cbr, {}, {}},
                     {"Windows Media Audio 9.1", 0x161, "wmav2", false, cbr, {}, {}},
                     {"Windows Media Audio 9.2", 0x160, "wmav1", false, cbr, {}, {}}};
  ASSERT_TRUE(velktest::write_wm_catalogue(root_.path(), catalogue));
  RecordSpec spec = Spec(VLQ_REC_INPUTTYPE_RAWVIDEO | VLQ_REC_INPUTTYPE_RAWAUDIO, "names.wmv");
  spec.format.width = 320;
  spec.format.height = 240;
  spec.frames = 15;
  DWORD codecs[2] = {};
  spec.configure = [&](const rectest::Api& api, VLQ_REC_HANDLE h) {
    api.VelkRECGetEncoderProperty(h, VLQ_REC_WMVVIDEOENC_CODEC, &codecs[0]);
    api.VelkRECGetEncoderProperty(h, VLQ_REC_WMVAUDIOENC_CODEC, &codecs[1]);
  };
  ASSERT_EQ(Record(spec), 0);
  EXPECT_EQ(codecs[0], 1u);
  EXPECT_EQ(codecs[1], 1u);
  const std::string file = Local(spec.file);
  EXPECT_EQ(Field(recgraphs::ProbeStream(file, "v"), "codec_name"), "wmv2");
  EXPECT_EQ(Field(recgraphs::ProbeStream(file, "a"), "codec_name"), "wmav2");
}

// Without the writer's module or without the runtime a WMV start fails
// with the library's build code and leaves no file and nothing running.
// Each case runs in a fresh process (the runtime and the writer stay
// loaded once a process has used them), as the disabled test below.
TEST(WmvMissingModuleTest, StartFailsCleanly) {
  // "none": every module is there, but the file cannot be created (its
  // folder is missing), so the writer's file-name step fails.
  for (const char* missing : {wmvtest::kWriterFile, wmvtest::kRuntimeFile, "none"}) {
    SCOPED_TRACE(missing);
    setenv("VELK_WMV_MISSING", missing, 1);
    EXPECT_EQ(velktest::run_program("/proc/self/exe", {"--gtest_filter=WmvRecordTest.DISABLED_MissingModuleChild",
                                                       "--gtest_also_run_disabled_tests"}),
              0);
    unsetenv("VELK_WMV_MISSING");
  }
}

TEST_F(WmvRecordTest, DISABLED_MissingModuleChild) {
  const char* missing = getenv("VELK_WMV_MISSING");
  if (!missing) GTEST_SKIP() << "run by WmvMissingModuleTest in its own process";
  const bool none = std::string(missing) == "none";
  if (!none)
    velktest::write_file(root_.path() + "/platform.ini", std::string("[Modules]\r\n") + missing + "=Missing\r\n");
  const RecordSpec spec =
      Spec(VLQ_REC_INPUTTYPE_RAWVIDEO | VLQ_REC_INPUTTYPE_RAWAUDIO, none ? "no-folder\\missing.wmv" : "missing.wmv");
  VLQ_REC_HANDLE h = Create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Configure(h, spec, nullptr), 0);
  EXPECT_EQ(api_.VelkRECStart(h), VLQ_REC_EC_UNKNOWN_ERROR);
  EXPECT_EQ(api_.VelkRECStop(h), 1);  // nothing runs
  std::vector<BYTE> frame(1280 * 720 * 2);
  VLQ_REC_SAMPLE sample = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, 0, DWORD(frame.size()), 1280 * 2, frame.data()};
  EXPECT_EQ(api_.VelkRECProcessInput(h, &sample), 1);
  EXPECT_FALSE(velktest::file_exists(Local(spec.file)));
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

}  // namespace
