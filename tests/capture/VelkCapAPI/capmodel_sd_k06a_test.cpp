// K06A through the exports: the capture pin at the full frame of the
// standard, the pre-downscale processor behind it for every smaller size,
// and the colour controls around the card's mid-points.
#include "cap_device_k06.h"
#include "capmodel_sd_support.h"

namespace capmodelsd {
namespace {

constexpr char16_t kPreDownscale[] = u"Velkora Video Processor for K06 Pre Downscale";
const char kPal[] = "Signal=720x576@25i,48000\n";

// The filter the capture pin feeds.
CComPtr<IBaseFilter> Downstream(IBaseFilter* capture) {
  CComPtr<IEnumPins> pins;
  CComPtr<IBaseFilter> next;
  if (!capture || FAILED(capture->EnumPins(&pins))) return next;
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    CComPtr<IPin> peer;
    AM_MEDIA_TYPE mt = {};
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      const bool video = mt.majortype == MEDIATYPE_Video;
      CoTaskMemFree(mt.pbFormat);
      if (mt.pUnk) mt.pUnk->Release();
      PIN_INFO info = {};
      if (video && SUCCEEDED(peer->QueryPinInfo(&info))) {
        next.Attach(info.pFilter);
        return next;
      }
    }
    pin.Release();
  }
  return next;
}

class K06ATest : public SdModelTest {};

TEST_F(K06ATest, SmallerSizesComeFromThePreDownscaleProcessor) {
  const struct {
    DWORD format;  // 0 the 60-Hz, 1 the 50-Hz standard
    VideoResolutionInfo resolution;
    bool processor;
    LONG pinHeight;
    int32_t width, height;  // what the callbacks get
  } cases[] = {
      {1, {1, 24, FALSE, 0, 0}, true, 576, 320, 240},
      {0, {1, 0, FALSE, 0, 0}, true, 480, 640, 480},
      {0, {1, 2, FALSE, 0, 0}, false, 480, 720, 480},
      {1, {1, 4, FALSE, 0, 0}, false, 576, 720, 576},
      // 720 x 480 on the 50-Hz standard is made from the 576 lines.
      {1, {1, 2, FALSE, 0, 0}, true, 576, 720, 480},
      // A custom size is made at that size, whatever index comes with it.
      {1, {1, 4, TRUE, 352, 288}, true, 576, 352, 288},
      {0, {1, 200, TRUE, 640, 240}, true, 480, 640, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " index " << c.resolution.dwVideoResolution
                                    << " custom " << c.resolution.bCustom);
    ASSERT_NO_FATAL_FAILURE(Open("K06A", c.format ? kPal : ""));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(handle_, c.format));
    VideoResolutionInfo resolution = c.resolution;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &resolution));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));

    EXPECT_EQ(std::make_pair(LONG(720), c.pinHeight), PinSize());
    CComPtr<IBaseFilter> processor = Filter(kPreDownscale);
    EXPECT_EQ(c.processor, processor != nullptr);
    if (processor) {
      EXPECT_EQ(static_cast<IBaseFilter*>(processor), static_cast<IBaseFilter*>(Downstream(Capture())));
      std::string log = ProcessorCallLog(processor);
      EXPECT_NE(std::string::npos, log.find("SetDownscale({0, 0, " + std::to_string(c.width) + ", " +
                                            std::to_string(c.height) + ", 4, 3, 0, 0}) = 0x00000000"))
          << log;
      EXPECT_NE(std::string::npos, log.find("SetDownscaleMode({0x10000002, 0, 0, 0, 0, 0, 0}) = 0x00000000")) << log;
    }
    FrameSizes frames;
    ASSERT_EQ(CAP_EC_SUCCESS, StartFrameCallback(&frames));
    ASSERT_TRUE(WaitFor([&] { return frames.Count() > 3; }));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(handle_));
    {
      std::lock_guard<std::mutex> g(frames.lock);
      for (const auto& size : frames.sizes) EXPECT_EQ(std::make_pair(c.width, c.height), size);
    }
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
    EXPECT_FALSE(Filter(kPreDownscale));
    Close();
  }
}

// The recording has the picture's size, not the capture pin's: 720 x 480
// made from the 50-Hz standard's 576 lines.
TEST_F(K06ATest, RecordingsHaveThePicturesSize) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ASSERT_NO_FATAL_FAILURE(Open("K06A", kPal));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(handle_, 1));
  VideoResolutionInfo resolution = {1, 2, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &resolution));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ("video,720,480\naudio\n", RecordMp4Streams("k06a.mp4"));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// A WAV capture builds the graph again, and with it a new pre-downscale
// processor; the preview after it has the picture's size again.
TEST_F(K06ATest, TheProcessorComesBackWithEveryGraph) {
  ASSERT_NO_FATAL_FAILURE(Open("K06A", kPal));
  std::filesystem::create_directories(root_.path() + "/c/sd");
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(handle_, 1));
  VideoResolutionInfo resolution = {1, 24, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &resolution));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  CComPtr<IBaseFilter> first = Filter(kPreDownscale);
  ASSERT_TRUE(first);
  AudioCaptureInfo wav = {4, u"C:\\sd\\a.wav", nullptr, nullptr, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStartEx(handle_, wav));
  EXPECT_TRUE(Filter(kPreDownscale));
  EXPECT_NE(static_cast<IBaseFilter*>(first), static_cast<IBaseFilter*>(Filter(kPreDownscale)));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStop(handle_));
  ASSERT_TRUE(Filter(kPreDownscale));
  FrameSizes frames;
  ASSERT_EQ(CAP_EC_SUCCESS, StartFrameCallback(&frames));
  ASSERT_TRUE(WaitFor([&] { return frames.Count() > 3; }));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(handle_));
  {
    std::lock_guard<std::mutex> g(frames.lock);
    EXPECT_EQ(std::make_pair(320, 240), frames.sizes.back());
  }
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// A processor that cannot be put in fails the start, which leaves nothing
// of it behind and the object idle.
TEST_F(K06ATest, AFailedInsertionFailsTheStartAndLeavesTheObjectIdle) {
  ASSERT_NO_FATAL_FAILURE(Open("K06A", std::string(kPal) + "Fail=Connect.Video\n"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(handle_, 1));
  VideoResolutionInfo resolution = {1, 24, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &resolution));
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkStartStreaming(handle_));
    EXPECT_FALSE(Filter(kPreDownscale));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, attempt));
  }
}

// Without a standard the capture pin cannot be given its full frame.
TEST_F(K06ATest, ResolutionWithoutAStandardFailsAndLeavesThePin) {
  ASSERT_NO_FATAL_FAILURE(Open("K06A"));
  const std::pair<LONG, LONG> before = PinSize();
  CaptureDeviceSetting setting = {0, 0, 320, 240, static_cast<DWORD>(-1), 2997};
  EXPECT_EQ(E_FAIL, Object()->ActualSetVideoResolution(setting));
  EXPECT_EQ(before, PinSize());
  setting.dwVideoFormat = 1;
  ASSERT_HR(S_OK, Object()->ActualSetVideoResolution(setting));
  EXPECT_EQ(std::make_pair(LONG(720), LONG(576)), PinSize());
}

TEST_F(K06ATest, SourcesRouteCompositeAndSVideo) {
  ASSERT_NO_FATAL_FAILURE(Open("K06A"));
  EXPECT_EQ(PhysConn_Video_Composite, RoutedVideoInputType());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 1));
  EXPECT_EQ(PhysConn_Video_SVideo, RoutedVideoInputType());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(handle_, 2));
  EXPECT_EQ(E_FAIL, Object()->RouteCrossbar(4));
  EXPECT_EQ(PhysConn_Video_SVideo, RoutedVideoInputType());
  DWORD rate = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetEmbeddedAudioSamplingRate(&rate));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetDeviceTimer(2026, 1, 1, 0, 0, 0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetPhase(0));
}

// The card: brightness and hue on 0..255, contrast and saturation on
// 0..127, contrast starting at 127 and saturation at 0.
const char kK06ARanges[] =
    "ProcAmpBrightness=0,255\nProcAmpContrast=0,127,127\nProcAmpHue=0,255\nProcAmpSaturation=0,127,0\n";

TEST_F(K06ATest, ColourControlsMapAroundTheCardsMidPoints) {
  ASSERT_NO_FATAL_FAILURE(Open("K06A", kK06ARanges));
  ASSERT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoProcAmp(handle_, 0, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // Never set: the card's value, converted once and kept.
  EXPECT_EQ(253u, Read(1));
  EXPECT_EQ(0u, Read(3));
  SetDeviceValue(VideoProcAmp_Contrast, 0);
  EXPECT_EQ(253u, Read(1));

  const struct {
    DWORD property;
    DWORD value;
    LONG sent;
  } cases[] = {{0, 128, 138}, {0, 127, 136}, {0, 255, 255}, {1, 255, 127}, {2, 0, 0}, {3, 128, 61}, {0, 100, 107}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.property << " value " << c.value);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(handle_, c.property, c.value));
    EXPECT_EQ(c.sent, LastSentValue());
    EXPECT_EQ(c.value, Read(c.property));
  }
  // What was set is read back whatever the card holds.
  SetDeviceValue(VideoProcAmp_Brightness, 3);
  EXPECT_EQ(100u, Read(0));

  // Values off the scale reach the card as the pieces give them (here
  // beyond its range, so the card refuses); only 0..255 is read back.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoProcAmp(handle_, 1, 1000));
  EXPECT_EQ(488, LastSentValue());
  EXPECT_EQ(255u, Read(1));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoProcAmp(handle_, 0, static_cast<DWORD>(-1)));
  EXPECT_EQ(-1, LastSentValue());
  EXPECT_EQ(0u, Read(0));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoProcAmp(handle_, 2, 0x80000000u));
  EXPECT_EQ(0u, Read(2));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// The card's own scales start at their mid-points: the application's 128.
TEST_F(K06ATest, TheCardsStartingValuesReadAsTheMiddle) {
  ASSERT_NO_FATAL_FAILURE(Open("K06A"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  for (DWORD property = 0; property < 4; ++property) EXPECT_EQ(128u, Read(property)) << property;
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST(K06AClass, TypeIdEightIsTheK06A) {
  std::unique_ptr<CCaptureDeviceGraph> k06a(CreateCaptureObject(8, nullptr, 0, 1));
  EXPECT_NE(nullptr, dynamic_cast<CCapDeviceK06A*>(k06a.get()));
  EXPECT_EQ(1u, GetFixedCaptureType(8));
}

}  // namespace
}  // namespace capmodelsd
