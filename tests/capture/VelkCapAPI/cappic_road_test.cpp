// Picture settings on a running K07 preview (source 3): the sizes that
// clipping, rotation, downscaling and the black border give a recording
// (read back by ffprobe), the output frame rate, the processor's
// orientation, enhance and pause codes, and the software brightness seen
// in the renderer's kept frame.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "cappic_support.h"
#include "probe.h"
#include "velk_renderprobe.h"

namespace cappic {
namespace {

// libx265 keeps a small block from every encoder open past its close.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace fs = std::filesystem;

constexpr DWORD kNone = static_cast<DWORD>(-1);

// Polls until `done` holds; false after two minutes (a hang, not a wait).
bool WaitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PicRoad : public PicTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", CopyBuildRegistry(root_.path()));
    PicTest::SetUp();
    ASSERT_TRUE(velktest::have_tool("ffprobe"));
    fs::create_directories(root_.path() + "/c/pic");
  }
  void TearDown() override {
    PicTest::TearDown();
    if (hwnd_) DestroyWindow(hwnd_);
  }

  // A K07 on source 3 whose setting follows `signal`; `setup` runs before
  // the preview starts. A window gives the preview a renderer.
  PicK07* Start(const std::string& signal, bool paced, const std::function<void(PicK07*)>& setup,
                bool window = false) {
    objects_.clear();
    if (attached_) ProcessDetach();
    attached_ = false;
    Install(std::string(paced ? "" : "[Settings]\nUnpaced=1\n\n") + "[Card a]\nModel=K07\nSerial=SN-A\nSignal=" +
            signal + "\n");
    HWND hwnd = nullptr;
    if (window) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpszClassName = u"PicRoad";
      RegisterClassExW(&wc);
      if (!hwnd_)
        hwnd_ = CreateWindowExW(0, u"PicRoad", u"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                                nullptr);
      hwnd = hwnd_;
    }
    auto object = std::make_unique<PicK07>(hwnd, 0, 2);
    PicK07* g = object.get();
    objects_.push_back(std::move(object));
    if (!g->Initialize()) return nullptr;
    VideoResolutionInfo automatic = SignalSize(signal);
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoSource(3));
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoFormat(kNone));
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoResolutionEx(&automatic));
    if (setup) setup(g);
    if (g->StartStreaming() != CAP_EC_SUCCESS) return nullptr;
    return g;
  }

  static LONG Frames(PicK07* g) {
    CComPtr<IVelkCardDriver> driver = Driver(g->Capture());
    return driver ? driver->GetVideoFrameCount() : 0;
  }
  // The card delivered `n` more frames.
  static bool RunFrames(PicK07* g, LONG n) {
    const LONG target = Frames(g) + n;
    return WaitFor([&] { return Frames(g) >= target; });
  }

  std::string Host(const std::string& name) const { return root_.path() + "/c/pic/" + name; }
  static std::u16string Win(const std::string& name) {
    std::u16string w = u"C:\\pic\\";
    for (char ch : name) w += static_cast<char16_t>(ch);
    return w;
  }
  static LONG Record(PicK07* g, DWORD saveType, const std::u16string& file) {
    return g->CaptureVideoSequenceStart(VideoCaptureInfo{1, saveType, TRUE, 0, 0, file.c_str(), nullptr, nullptr});
  }

  HWND hwnd_ = nullptr;
};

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
  ASSERT_TRUE(RunFrames(g, 30));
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

// 15 frames a second out of the card's 29.97, counted over five seconds
// of the recording's own times.
TEST_F(PicRoad, OutputRateHalvesTheRecordedFrames) {
  PicK07* g = Start("720x480@29.97p,48000", true,
                    [](PicK07* p) { EXPECT_EQ(CAP_EC_SUCCESS, p->SetVideoOutputFrameRate(1500)); });
  ASSERT_NE(g, nullptr);
  DWORD rate = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoOutputFrameRate(&rate));
  EXPECT_EQ(1500u, rate);
  ASSERT_EQ(CAP_EC_SUCCESS, Record(g, 8, Win("rate.mp4")));
  ASSERT_TRUE(RunFrames(g, 180));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  std::vector<double> times = velktest::PacketTimes(Host("rate.mp4"), "v:0");
  ASSERT_FALSE(times.empty());
  std::sort(times.begin(), times.end());
  ASSERT_GT(times.back() - times.front(), 5.0);
  const size_t inFive = std::count_if(times.begin(), times.end(), [&](double t) { return t < times.front() + 5.0; });
  EXPECT_NEAR(75.0, static_cast<double>(inFive), 2.0);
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

// The mean luma of the frame a renderer shows last (4:2:0, packed 4:2:2 or RGB).
double MeanLuma(IVelkVideoRendererProbe* probe) {
  AM_MEDIA_TYPE mt = {};
  if (probe->GetLastFrameType(&mt) != S_OK) return -1;
  const GUID subtype = mt.subtype;
  CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
  LONG size = 0;
  probe->GetLastFrame(nullptr, 0, &size, nullptr, nullptr);
  std::vector<BYTE> frame(static_cast<size_t>(size > 0 ? size : 0));
  if (size <= 0 || probe->GetLastFrame(frame.data(), size, &size, nullptr, nullptr) != S_OK) return -1;
  double sum = 0;
  size_t n = 0;
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) {
    for (size_t i = subtype == MEDIASUBTYPE_UYVY ? 1 : 0; i < frame.size(); i += 2, ++n) sum += frame[i];
  } else if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_IYUV || subtype == MEDIASUBTYPE_NV12) {
    // 4:2:0: the luma plane is the first two thirds.
    for (size_t i = 0; i < frame.size() * 2 / 3; ++i, ++n) sum += frame[i];
  } else if (subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32 || subtype == MEDIASUBTYPE_RGB24) {
    const size_t step = subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
    for (size_t i = 0; i + 2 < frame.size(); i += step, ++n)
      sum += 0.114 * frame[i] + 0.587 * frame[i + 1] + 0.299 * frame[i + 2];
  }
  return n ? sum / static_cast<double>(n) : -1;
}

// Colour mode 1: the colour-control filter ahead of the processor moves
// the picture's brightness, and the value reads back.
TEST_F(PicRoad, SoftwareBrightnessMovesTheRenderedLuma) {
  PicK07* g = Start("720x480@29.97p,48000", true, nullptr, true);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(nullptr, g->ColorControl());
  CComPtr<IVelkVideoRendererProbe> probe;
  for (const char16_t* name : {u"Enhanced Video Render", u"Video Mixing Renderer 9", u"Video Mixing Renderer 7"}) {
    CComPtr<IBaseFilter> f;
    if (SUCCEEDED(g->Graph()->FindFilterByName(name, &f)) && f) {
      f->QueryInterface(IID_IVelkVideoRendererProbe, reinterpret_cast<void**>(&probe));
      break;
    }
  }
  ASSERT_TRUE(probe);
  auto presented = [&] {
    LONG shown = 0, dropped = 0;
    probe->GetFrameCounts(&shown, &dropped);
    return shown;
  };
  double luma[3] = {};
  const DWORD values[3] = {0, 128, 255};
  for (int i = 0; i < 3; ++i) {
    VideoColorAdjustment set = {STRUCTVERSION_1, MODE_SW, VIDEOPROCAMPPROPERTY_BRIGHTNESS, values[i]};
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoColorAdjustment(&set));
    // Frames the card delivered after the change have reached the renderer.
    ASSERT_TRUE(RunFrames(g, 10));
    const LONG shown = presented();
    ASSERT_TRUE(WaitFor([&] { return presented() > shown + 3; }));
    luma[i] = MeanLuma(probe);
    ASSERT_GE(luma[i], 0.0);
    VideoColorAdjustment get = {STRUCTVERSION_1, MODE_SW, VIDEOPROCAMPPROPERTY_BRIGHTNESS, 999};
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoColorAdjustment(&get));
    EXPECT_EQ(values[i], get.dwPropertyValue);
  }
  EXPECT_LT(luma[0] + 20, luma[1]) << luma[0] << " " << luma[1];
  EXPECT_LT(luma[1] + 20, luma[2]) << luma[1] << " " << luma[2];
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  // The values lived in the filter of that preview.
  EXPECT_EQ(nullptr, g->ColorControl());
}

}  // namespace
}  // namespace cappic
