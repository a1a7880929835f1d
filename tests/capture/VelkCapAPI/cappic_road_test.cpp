// Picture settings on an unpaced K07 preview (source 3): the sizes that
// clipping, rotation, downscaling and the black border give a recording
// (read back by ffprobe), and the processor's orientation, enhance and
// pause codes.
#include <filesystem>
#include <string>

#include "cappic_road.h"
#include "file_size_limit.h"
#include "probe.h"

namespace cappic {
namespace {

// libx265 keeps a small block from every encoder open past its close.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace fs = std::filesystem;

TEST_F(PicRoad, ClippingRotationAndDownscaleSizeTheRecording) {
  const struct {
    const char* name;
    const char* signal;
    RECT clip;
    DWORD rotate;
    DWORD downscale;
    DWORD width, height;
  } cases[] = {
      {"clip.mp4", "720x480@29.97p,48000", {0, 0, 639, 479}, 0, 0, 640, 480},
      {"rotate.mp4", "1920x1080@29.97p,48000", {}, 1, 0, 1088, 1920},
      {"downscale.mp4", "720x480@29.97p,48000", {}, 0, 3, 368, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PicK07* g = Start(c.signal, false, [&](PicK07* p) {
      EXPECT_EQ(CAP_EC_SUCCESS, p->SetVideoClippingRect(c.clip));
      EXPECT_EQ(CAP_EC_SUCCESS, p->SetVideoRotateMode(c.rotate));
      EXPECT_EQ(CAP_EC_SUCCESS, p->SetVideoDownscaleMode(c.downscale, 0, 0));
    });
    ASSERT_NE(g, nullptr);
    DWORD w = 0, h = 0;
    g->GetFinalResolution(&w, &h);
    EXPECT_EQ(c.width, w);
    EXPECT_EQ(c.height, h);
    ASSERT_EQ(CAP_EC_SUCCESS, Record(g, 8, Win(c.name)));
    ASSERT_TRUE(RunFrames(g, 30));
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
    ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
    velktest::ProbeFields v = velktest::ProbeStream(Host(c.name), "v:0");
    EXPECT_EQ(std::to_string(c.width), v["width"]);
    EXPECT_EQ(std::to_string(c.height), v["height"]);
    EXPECT_GT(velktest::CountFrames(Host(c.name), "v:0"), 10);
  }
}

// A 1920 x 1440 border around 1920 x 1080 is more than AVI takes; MP4 goes
// through the scaler back to 1920 x 1080, and without the scaler it does
// not start.
TEST_F(PicRoad, BorderAboveTheRecordingSizeGoesThroughTheScaler) {
  const RECT border = {0, 0, 1919, 1439};
  auto setup = [&](PicK07* p) { EXPECT_EQ(CAP_EC_SUCCESS, p->SetVideoUpscaleBlackRect(border)); };
  PicK07* g = Start("1920x1080@29.97p,48000", false, setup);
  ASSERT_NE(g, nullptr);
  DWORD w = 0, h = 0;
  g->GetFinalResolution(&w, &h);
  EXPECT_EQ(1920u, w);
  EXPECT_EQ(1440u, h);
  EXPECT_EQ(CAP_EC_OUT_OF_RESOURCE, Record(g, 2, Win("border.avi")));
  EXPECT_FALSE(g->IsRecording());
  EXPECT_FALSE(fs::exists(Host("border.avi")));
  ASSERT_EQ(CAP_EC_SUCCESS, Record(g, 8, Win("border.mp4")));
  // The unpaced card outruns the scaler and the 1080p encoder; the live
  // source drops what they fall behind on (a third got through on two busy
  // cores), so this recording runs longer than the small ones above.
  ASSERT_TRUE(RunFrames(g, 90));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  velktest::ProbeFields v = velktest::ProbeStream(Host("border.mp4"), "v:0");
  EXPECT_EQ("1920", v["width"]);
  EXPECT_EQ("1080", v["height"]);
  EXPECT_GT(velktest::CountFrames(Host("border.mp4"), "v:0"), 10);

  velktest::write_file(root_.path() + "/platform.ini", "[Modules]\nvlqvscal.dll=missing\n");
  g = Start("1920x1080@29.97p,48000", false, setup);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Record(g, 8, Win("noscaler.mp4")));
  EXPECT_FALSE(g->IsRecording());
  EXPECT_FALSE(fs::exists(Host("noscaler.mp4")));
  // The preview goes on and stops as usual.
  EXPECT_TRUE(RunFrames(g, 10));
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

// A disk that fills during an MP4 recording: the file keeps its index and
// the stop says the disk is full.
TEST_F(PicRoad, AFullDiskEndsTheMp4ReadableAndTheStopSaysSo) {
  constexpr uint64_t kVolume = uint64_t(3) << 19;  // 1.5 MiB
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=" + std::to_string(kVolume) + "\n");
  PicK07* g = Start("720x480@29.97p,48000", false, nullptr);
  ASSERT_NE(g, nullptr);
  LONG stopped = CAP_EC_SUCCESS;
  {
    velktest::FileSizeLimit full(kVolume);
    ASSERT_TRUE(full.ok());
    ASSERT_EQ(CAP_EC_SUCCESS, Record(g, 8, Win("full.mp4")));
    // Media stops short of the volume, leaving room for the index.
    const std::string file = Host("full.mp4");
    EXPECT_TRUE(WaitFor([&] {
      std::error_code ec;
      return fs::file_size(file, ec) >= kVolume / 4 && !ec;
    }));
    ASSERT_TRUE(RunFrames(g, 60));
    stopped = g->CaptureVideoSequenceStop();
  }
  EXPECT_EQ(CAP_EC_OUT_OF_RESOURCE, stopped);
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  ASSERT_TRUE(fs::exists(Host("full.mp4")));
  EXPECT_LE(fs::file_size(Host("full.mp4")), kVolume);
  EXPECT_GT(velktest::CountFrames(Host("full.mp4"), "v:0"), 0);
}

// The processor's log line of an orientation or enhance parameter.
std::string OrientationLine(int code) {
  return "SetParameter(0x10000002, " + std::to_string(code) + ") = 0x00000000";
}
std::string EnhanceLine(unsigned e, unsigned m, unsigned l) {
  return "SetParameter(0x10000003, {" + std::to_string(e) + ", " + std::to_string(m) + ", 0, " + std::to_string(l) +
         "}) = 0x00000000";
}
std::string LastLine(const std::string& log) {
  size_t end = log.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  size_t start = log.rfind('\n', end);
  return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(PicRoad, ProcessorReceivesOrientationEnhanceAndPauseCodes) {
  // Orientation by mirror mode (rows) and rotate mode (columns 0, 1, 2).
  const int kOrientation[4][3] = {{0, 4, 7}, {1, 5, 6}, {2, 6, 5}, {3, 7, 4}};
  for (DWORD rotate = 0; rotate < 3; ++rotate) {
    SCOPED_TRACE("rotate " + std::to_string(rotate));
    PicK07* g = Start("720x480@29.97p,48000", false, [&](PicK07* p) { EXPECT_EQ(CAP_EC_SUCCESS, p->SetVideoRotateMode(rotate)); });
    ASSERT_NE(g, nullptr);
    for (DWORD mirror = 0; mirror < 4; ++mirror) {
      ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoMirrorMode(mirror));
      EXPECT_EQ(OrientationLine(kOrientation[mirror][rotate]), LastLine(ProcessorLog(g->Processor())))
          << "mirror " << mirror;
    }
    EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetVideoMirrorMode(4));
    DWORD mode = 9;
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoMirrorMode(&mode));
    EXPECT_EQ(3u, mode);
    ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  }

  PicK07* g = Start("720x480@29.97p,48000", false, nullptr);
  ASSERT_NE(g, nullptr);
  const struct {
    DWORD mode;
    unsigned enable, kind, level;
  } enhance[] = {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 2}, {0, 0, 0, 0}, {9, 0, 0, 0}, {2, 1, 1, 1}};
  for (const auto& e : enhance) {
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoEnhanceMode(e.mode));
    EXPECT_EQ(EnhanceLine(e.enable, e.kind, e.level), LastLine(ProcessorLog(g->Processor()))) << e.mode;
    DWORD mode = 0;
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoEnhanceMode(&mode));
    EXPECT_EQ(e.mode, mode);
  }
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoMirrorMode(2));
  // Pause holds the picture, run lets it go again.
  ASSERT_EQ(CAP_EC_SUCCESS, g->PauseVideo(TRUE));
  EXPECT_EQ("SetParameter(0x1000000b, 2) = 0x00000000", LastLine(ProcessorLog(g->Processor())));
  EXPECT_TRUE(g->Paused());
  ASSERT_EQ(CAP_EC_SUCCESS, g->PauseVideo(FALSE));
  EXPECT_EQ("SetParameter(0x1000000b, 0) = 0x00000000", LastLine(ProcessorLog(g->Processor())));
  EXPECT_FALSE(g->Paused());
  // Deinterlacing and noise reduction act on the running processor and
  // read back from it; a mode it refuses is not kept.
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetDeinterlaceMode(2));
  EXPECT_NE(CAP_EC_SUCCESS, g->SetDeinterlaceMode(4));
  DWORD deinterlace = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetDeinterlaceMode(&deinterlace));
  EXPECT_EQ(2u, deinterlace);
  EXPECT_EQ(2u, g->DeinterlaceMode());
  BOOL noise = FALSE;
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetNoiseReductionEnabled(TRUE));
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetNoiseReductionEnabled(&noise));
  EXPECT_TRUE(noise);
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetNoiseReductionEnabled(FALSE));
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetNoiseReductionEnabled(&noise));
  EXPECT_FALSE(noise);
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());

  // The next preview's processor gets the stored mirror and enhance modes.
  ClearProcessorLog(g->Processor());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  const std::string log = ProcessorLog(g->Processor());
  EXPECT_NE(std::string::npos, log.find(OrientationLine(2))) << log;
  EXPECT_NE(std::string::npos, log.find(EnhanceLine(1, 1, 1))) << log;
  EXPECT_NE(std::string::npos, log.find("SetDeinterlaceMode(2) = 0x00000000")) << log;
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

}  // namespace
}  // namespace cappic
