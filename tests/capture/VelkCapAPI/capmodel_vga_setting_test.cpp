// Capture settings of the VGA and SD models: the size, rate and standard a
// preview gives the capture pin, as the input signal and the stored values
// lead to them.
#include <mutex>
#include <utility>

#include "capmodel_vga_fixture.h"

namespace capmodelvga {
namespace {

// 100-ns frame intervals of the applied rates (29.97 and 59.94 go as 30
// and 60).
constexpr REFERENCE_TIME k25 = 400000, k30 = 333333, k35 = 285714, k50 = 200000, k60 = 166666;

struct SignalCase {
  const char* name;
  const char* model;
  DWORD captureType;
  DWORD source;
  const char* signal;
  DWORD index;
  LONG width, height;
  REFERENCE_TIME interval;
};

class CapModelVgaSignal : public CapModelVga, public ::testing::WithParamInterface<SignalCase> {};

// With the standard on automatic the VGA models take their rate from the
// signal: 1080 lines above 30 frames are halved (59.94 only on K03X and
// K12), computer sizes go at fixed rates; the size is the chosen index's.
TEST_P(CapModelVgaSignal, TheSignalLeadsTheRate) {
  const SignalCase& c = GetParam();
  CaptureHandle h = OpenCard(std::string("Model=") + c.model + "\nSignal=" + c.signal + "\n", c.captureType);
  ASSERT_NE(0u, h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, c.source));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, kAuto));
  VideoResolutionInfo res = Resolution(c.index);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &res));
  ASSERT_TRUE(PreviewFlows(h));
  PinFormat pin = CapturePinFormat(h);
  EXPECT_EQ(c.width, pin.width);
  EXPECT_EQ(c.height, pin.height);
  EXPECT_EQ(c.interval, pin.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CapModelVgaSignal,
    ::testing::Values(SignalCase{"K03_5994", "K03", 0, 4, "1920x1080@59.94p", kIndex1080, 1920, 1080, k60},
                      SignalCase{"K03X_5994", "K03X", 0, 4, "1920x1080@59.94p", kIndex1080, 1920, 1080, k30},
                      SignalCase{"K03X_5994i", "K03X", 0, 3, "1920x1080@59.94i,48000", kIndex1080, 1920, 1080, k30},
                      SignalCase{"K03_60", "K03", 0, 4, "1920x1080@60p", kIndex1080, 1920, 1080, k30},
                      SignalCase{"K03X_50", "K03X", 0, 4, "1920x1080@50p", kIndex1080, 1920, 1080, k25},
                      SignalCase{"K03_1680", "K03", 0, 4, "1680x1050@60p", kIndex1080, 1920, 1080, k35},
                      SignalCase{"K03X_1280x1024", "K03X", 0, 4, "1280x1024@75p", kIndex1080, 1920, 1080, k50},
                      SignalCase{"K03_720p", "K03", 0, 4, "1280x720@60p", kIndex640x480, 640, 480, k60},
                      SignalCase{"K12_5994", "K12", 2, 2, "1920x1080@59.94p", kIndex1080, 1920, 1080, k30}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A 1080-line signal at 59.94 reaches the application at 29.97 through
// K03X and at 59.94 through K03: every frame, one frame interval apart.
TEST_F(CapModelVga, K03XHalves5994WhereK03KeepsIt) {
  for (auto [model, interval] : {std::pair{"K03X", k30}, std::pair{"K03", k60}}) {
    SCOPED_TRACE(model);
    CaptureHandle h = OpenCard(std::string("Model=") + model + "\nSignal=1920x1080@59.94p\n");
    ASSERT_NE(0u, h);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, kAuto));
    VideoResolutionInfo res = Resolution(kIndex1080);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &res));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    CallbackFrames frames;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStart(h, frames.Capture()));
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= 12; }));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(h));
    std::lock_guard<std::mutex> g(frames.lock);
    EXPECT_EQ(1920, frames.width);
    EXPECT_EQ(1080, frames.height);
    for (size_t i = 1; i < frames.times.size(); ++i)
      EXPECT_NEAR(interval, frames.times[i] - frames.times[i - 1], 1) << "frame " << i;
    ASSERT_EQ(frames.times.size(), frames.counters.size()) << "YUY2 frames";
    for (size_t i = 1; i < frames.counters.size(); ++i)
      EXPECT_EQ(frames.counters[i - 1] + 1, frames.counters[i]) << "frame " << i;
    Reset();
  }
}

LONG TvFormat(IBaseFilter* capture) {
  CComPtr<IAMAnalogVideoDecoder> decoder;
  LONG format = -1;
  if (capture && SUCCEEDED(capture->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder))))
    decoder->get_TVFormat(&format);
  return format;
}

// K12 on automatic sets the decoder to the signal's standard: a 50-Hz
// signal gives the 50-Hz standard, no signal the 60-Hz one.
TEST_F(CapModelVga, K12OnAutomaticTakesTheSignalsStandard) {
  CaptureHandle h = OpenCard("Model=K12\nSignal=1280x720@50p,48000\n", 2);
  ASSERT_NE(0u, h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, kAuto));
  ASSERT_TRUE(PreviewFlows(h));
  EXPECT_EQ(AnalogVideo_PAL_D, TvFormat(CaptureFilter(h)));
  PinFormat pin = CapturePinFormat(h);
  EXPECT_EQ(640, pin.width);
  EXPECT_EQ(k50, pin.interval);
  Reset();

  h = OpenCard("Model=K12\nSignal=none\n", 2);
  ASSERT_NE(0u, h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, kAuto));
  // The decoder starts on the 50-Hz standard so that the start has to set
  // it.
  CComPtr<IAMAnalogVideoDecoder> decoder;
  ASSERT_HR(S_OK, CaptureFilter(h)->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder)));
  ASSERT_HR(S_OK, decoder->put_TVFormat(AnalogVideo_PAL_D));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(AnalogVideo_NTSC_M, TvFormat(CaptureFilter(h)));
  EXPECT_EQ(640, CapturePinFormat(h).width);
}

// K04B: the 50-Hz standard only, at 768 x 576 and 25 frames.
TEST_F(CapModelVga, K04BPreviewsSquarePalOnly) {
  CaptureHandle h = OpenCard("Model=K04_PAL_SQ\nSignal=768x576@25i,48000\n");
  ASSERT_NE(0u, h);
  DWORD format = 99;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoFormat(h, &format));
  EXPECT_EQ(1u, format);
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoFormat(h, 0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoFormat(h, kAuto));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, 1));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoFormat(h, &format));
  EXPECT_EQ(1u, format);
  VideoInfo info = {2, 0, 0, 0, 0, 0};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetVideoInfo(h, &info));
  // Only the square-pixel sizes of its row.
  VideoResolutionInfo sd = Resolution(kIndex720x576);
  EXPECT_NE(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &sd));
  VideoResolutionInfo res = {};
  res.dwVersion = 1;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionEx(h, &res));
  EXPECT_EQ(kIndex768x576, res.dwVideoResolution);

  ASSERT_TRUE(PreviewFlows(h));
  PinFormat pin = CapturePinFormat(h);
  EXPECT_EQ(768, pin.width);
  EXPECT_EQ(576, pin.height);
  EXPECT_EQ(k25, pin.interval);
  EXPECT_EQ(AnalogVideo_PAL_D, TvFormat(CaptureFilter(h)));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoFormat(h, &format));
  EXPECT_EQ(1u, format);
}

template <class Model>
class Stored : public Probe<Model> {
 public:
  using Probe<Model>::Probe;
  void StoreIndex(DWORD index) { this->m_CapSourceSetting[this->m_dwVideoSource].VideoResolution.dwVideoResolution = index; }
};

// K04B's fixed setting, also for a custom size (index -1).
TEST_F(CapModelVga, K04BSettingIsFixed) {
  Install("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K04_PAL_SQ\n");
  auto* k04b = Open<Stored<CCapDeviceK04B>>(0, 1);
  ASSERT_TRUE(k04b);
  k04b->StoreIndex(kAuto);
  CaptureDeviceSetting s = {};
  ASSERT_TRUE(k04b->GetCaptureVideoInfo(&s));
  EXPECT_EQ(768u, s.dwWidth);
  EXPECT_EQ(576u, s.dwHeight);
  EXPECT_EQ(1u, s.dwVideoFormat);
  EXPECT_EQ(2500u, s.dwFramerate);
  EXPECT_EQ(0u, s.bScaled);
  EXPECT_FALSE(k04b->IsVideoResolutionSupported(kIndex720x576));
  EXPECT_FALSE(k04b->IsVideoResolutionSupported(56));
  EXPECT_TRUE(k04b->IsVideoResolutionSupported(kIndex768x576));
  // An index its row does not mark gives no setting.
  k04b->StoreIndex(kIndex720x576);
  EXPECT_FALSE(k04b->GetCaptureVideoInfo(&s));
}

// A chosen standard and size the card has no rate for gives no setting
// (not a setting with rate -1), so the start fails cleanly.
TEST_F(CapModelVga, VgaSettingWithoutACardRateFails) {
  Install("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K03\n");
  auto* k03 = Open<Stored<CCapDeviceK03>>(0, 2);
  ASSERT_TRUE(k03);
  k03->StoreIndex(79);  // 4096 x 2160
  CaptureDeviceSetting s = {};
  EXPECT_FALSE(k03->GetCaptureVideoInfo(&s));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, k03->StartStreaming());
  EXPECT_EQ(RUNMODE_NULL, k03->GetRunMode());
  k03->StoreIndex(kIndex1080);
  ASSERT_TRUE(k03->GetCaptureVideoInfo(&s));
  EXPECT_EQ(1920u, s.dwWidth);
  EXPECT_EQ(0u, s.bSignalDetected);
}

// K23_A: a standard brings its SD size and input rate along.
TEST_F(CapModelVga, K23AStandardBringsSizeAndRate) {
  CaptureHandle h = OpenCard("Model=K23_A\nSignal=720x576@25i,48000\n");
  ASSERT_NE(0u, h);
  struct {
    DWORD format, index, rate;
  } const cases[] = {{1, kIndex720x576, 2500}, {0, kIndex720x480, 2997}, {1, kIndex720x576, 2500}};
  for (const auto& c : cases) {
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, c.format));
    VideoResolutionInfo res = {};
    res.dwVersion = 1;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionEx(h, &res));
    EXPECT_EQ(c.index, res.dwVideoResolution) << "format " << c.format;
    DWORD rate = 0;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInputFrameRate(h, &rate));
    EXPECT_EQ(c.rate, rate) << "format " << c.format;
  }
  // Automatic changes neither.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, kAuto));
  DWORD rate = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInputFrameRate(h, &rate));
  EXPECT_EQ(2500u, rate);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoFormat(h, 2));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, 1));
  ASSERT_TRUE(PreviewFlows(h));
  PinFormat pin = CapturePinFormat(h);
  EXPECT_EQ(720, pin.width);
  EXPECT_EQ(576, pin.height);
  EXPECT_EQ(k25, pin.interval);
}

// K10 takes a 640 x 480 setting as 720 x 480: a custom size with a VGA
// signal, or no signal at all.
TEST_F(CapModelVga, K10TurnsVgaSizeIntoSd) {
  for (const char* signal : {"640x480@59.94p,48000", "none"}) {
    SCOPED_TRACE(signal);
    Install(std::string("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K10\nSignal=") + signal + "\n");
    auto* k10 = Open<Stored<CCapDeviceK10>>(0, 2);
    ASSERT_TRUE(k10);
    ASSERT_EQ(CAP_EC_SUCCESS, k10->SetVideoFormat(kAuto));
    k10->StoreIndex(kAuto);
    CaptureDeviceSetting s = {};
    ASSERT_TRUE(k10->GetCaptureVideoInfo(&s));
    EXPECT_EQ(720u, s.dwWidth);
    EXPECT_EQ(480u, s.dwHeight);
    ASSERT_EQ(CAP_EC_SUCCESS, k10->StartStreaming());
    EXPECT_EQ(720, CapturePinFormat(k10->Capture()).width);
    EXPECT_EQ(480, CapturePinFormat(k10->Capture()).height);
    Reset();
  }
}

// K10's own setting: the stored 720 x 480 at the card's NTSC rate.
TEST_F(CapModelVga, K10PreviewsItsStoredSetting) {
  CaptureHandle h = OpenCard("Model=K10\nSignal=720x480@59.94i,48000\n");
  ASSERT_NE(0u, h);
  ASSERT_TRUE(PreviewFlows(h));
  PinFormat pin = CapturePinFormat(h);
  EXPECT_EQ(720, pin.width);
  EXPECT_EQ(480, pin.height);
  EXPECT_EQ(k30, pin.interval);
}

}  // namespace
}  // namespace capmodelvga
