// Compressor options of the AVI graph, and builds that must fail or leave
// parts out.
#include <filesystem>

#include "graph_fixture.h"
#include "velk_mjpeg.h"
#include "velk_ui_driver.h"

namespace recgraphs {
namespace {

class OptionsTest : public GraphTest {
 protected:
  RecordSpec Mjpeg(const std::string& name, DWORD quality, DWORD page) {
    RecordSpec spec;
    spec.container = VLQ_REC_OUTPUTTYPE_AVI;
    spec.format.width = 320;
    spec.format.height = 240;
    spec.frames = 20;
    spec.file = Out(name);
    spec.videoCompressor = u"Velkora MJPEG Compressor";
    spec.configure = [quality, page](const rectest::Api& api, VLQ_REC_HANDLE h) {
      DWORD q = quality, p = page;
      ASSERT_EQ(api.VelkRECSetEncoderProperty(h, VLQ_REC_AVIVIDEOENC_QUALITY, &q), 0);
      ASSERT_EQ(api.VelkRECSetEncoderProperty(h, VLQ_REC_AVIVIDEOENC_PROPERTYPAGE, &p), 0);
    };
    return spec;
  }
  uintmax_t Size(const std::string& file) { return std::filesystem::file_size(Local(file)); }
};

// Quality reaches the compressor (1 to 10; other values leave its default),
// and asking for its property page does not hold the start up.
TEST_F(OptionsTest, VideoCompressorQualityAndPropertyPage) {
  ASSERT_EQ(Record(Mjpeg("q2.avi", 2, 0)), 0) << TraceText();
  ASSERT_EQ(Record(Mjpeg("q9.avi", 9, 1)), 0) << TraceText();
  ASSERT_EQ(Record(Mjpeg("q11.avi", 11, 0)), 0) << TraceText();
  EXPECT_LT(Size(Out("q2.avi")) * 3 / 2, Size(Out("q9.avi")));
  EXPECT_EQ(Field(ProbeStream(Local(Out("q9.avi")), "v"), "nb_read_frames"), "20");
  EXPECT_EQ(DecodeErrors(Local(Out("q11.avi"))), "");
}

// With a modal hook the test gets the compressor's frame while the start
// waits for it; what the user applies there reaches the recording.
TEST_F(OptionsTest, VideoCompressorPropertyPageOpensForTheHook) {
  int pages = 0;
  velk::uitest::ModalHook hook([&](HWND frame) {
    HWND slider = velk::uitest::FindControl(frame, IDC_VELK_MJPEG_QUALITY);
    if (slider) ++pages;
    EXPECT_TRUE(velk::uitest::DragTrackbar(slider, 5));
    EXPECT_TRUE(velk::uitest::Click(velk::uitest::FindControl(frame, IDOK)));
  });
  ASSERT_EQ(Record(Mjpeg("hooked.avi", 0, 1)), 0) << TraceText();
  EXPECT_EQ(hook.Calls(), 1);
  EXPECT_EQ(pages, 1);
  ASSERT_EQ(Record(Mjpeg("plain.avi", 0, 0)), 0) << TraceText();
  EXPECT_EQ(hook.Calls(), 1);
  // Quality 0.05 makes smaller frames than the default.
  EXPECT_LT(Size(Out("hooked.avi")), Size(Out("plain.avi")));
}

// A compressor name that matches only in letter case is not found: the
// start fails, leaves nothing running, and a good start follows.
TEST_F(OptionsTest, CompressorNamesMatchExactly) {
  RecordSpec spec = Mjpeg("case.avi", 0, 0);
  spec.videoCompressor = u"velkora mjpeg compressor";
  EXPECT_EQ(Record(spec), VLQ_REC_EC_UNKNOWN_ERROR);
  spec.videoCompressor = u"Velkora MJPEG Compressor";
  EXPECT_EQ(Record(spec), 0) << TraceText();
  EXPECT_EQ(Field(ProbeStream(Local(spec.file), "v"), "codec_name"), "mjpeg");
}

// MP4 without a file and without callbacks: the encoders run with open
// outputs, no multiplexer, nothing on disk; video only and audio only
// recordings hold one stream.
TEST_F(OptionsTest, BranchesFollowTheInputMaskAndOutputs) {
  RecordSpec none;
  none.container = VLQ_REC_OUTPUTTYPE_MP4;
  none.format.width = 160;
  none.format.height = 120;
  none.frames = 10;
  EXPECT_EQ(Record(none), 0) << TraceText();
  EXPECT_TRUE(std::filesystem::is_empty(root_.path() + "/c/recgraphs"));

  const struct {
    DWORD container, mask;
    const char* name;
    const char* codec;
  } cases[] = {
      {VLQ_REC_OUTPUTTYPE_MPG, VLQ_REC_INPUTTYPE_RAWVIDEO, "v.mpg", "mpeg2video"},
      {VLQ_REC_OUTPUTTYPE_MPG, VLQ_REC_INPUTTYPE_RAWAUDIO, "a.mpg", "mp2"},
      {VLQ_REC_OUTPUTTYPE_TS, VLQ_REC_INPUTTYPE_RAWAUDIO, "a.ts", "aac"},
      {VLQ_REC_OUTPUTTYPE_AVI, VLQ_REC_INPUTTYPE_RAWVIDEO, "v.avi", "rawvideo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordSpec spec = none;
    spec.container = c.container;
    spec.inputMask = c.mask;
    spec.frames = 30;
    spec.file = Out(c.name);
    ASSERT_EQ(Record(spec), 0) << TraceText();
    EXPECT_EQ(StreamCount(Local(spec.file)), 1);
    const char* kind = c.mask == VLQ_REC_INPUTTYPE_RAWVIDEO ? "v" : "a";
    EXPECT_EQ(Field(ProbeStream(Local(spec.file), kind), "codec_name"), c.codec);
    EXPECT_EQ(DecodeErrors(Local(spec.file)), "");
  }
}

// Queued input still reaches the file: pushed at about the real rate (a
// full queue drops by design), the stop lets the queue out before the
// streams end.
TEST_F(OptionsTest, BufferedInputIsWrittenOutAtStop) {
  RecordSpec spec;
  spec.container = VLQ_REC_OUTPUTTYPE_MP4;
  spec.format.width = 160;
  spec.format.height = 120;
  spec.frames = 45;
  spec.buffering = true;
  spec.file = Out("buffered.mp4");
  VLQ_REC_HANDLE h = Create();
  ASSERT_EQ(Configure(h, spec, nullptr), 0);
  ASSERT_EQ(api_.VelkRECStart(h), 0) << TraceText();
  auto paced = [this](VLQ_REC_HANDLE handle, VLQ_REC_SAMPLE* s) {
    LONG r = api_.VelkRECProcessInput(handle, s);
    if (s->dwMediaType == VLQ_REC_INPUTTYPE_RAWVIDEO) Sleep(30);
    return r;
  };
  ASSERT_EQ(velkrecdemo::PushMedia(paced, h, spec.format, spec.frames), 0);
  EXPECT_EQ(api_.VelkRECStop(h), 0);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
  EXPECT_EQ(Field(ProbeStream(Local(spec.file), "v"), "nb_read_frames"), "45");
  EXPECT_NEAR(std::atof(Field(ProbeStream(Local(spec.file), "a"), "duration").c_str()), 45 / 29.97, 0.07);
}

}  // namespace
}  // namespace recgraphs
