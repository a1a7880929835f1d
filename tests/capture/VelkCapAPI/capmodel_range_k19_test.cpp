// K19_MN_4K, K19_MN_Analog and what the K20_M1 adds to its family: the
// capability tables by capture type, the group switch of the analog part,
// the embedded rate, the VGA sampling of the component input and the
// K20_M1's signal information and audio format.
#include "capmodel_range_support.h"

namespace capmodel_range {
namespace {

std::vector<DWORD> Sources(CCaptureDeviceGraph* g) {
  DWORD n = 0;
  if (g->GetVideoSourceSupported(nullptr, &n) != CAP_EC_SUCCESS) return {};
  std::vector<DWORD> out(n);
  if (n && g->GetVideoSourceSupported(out.data(), &n) != CAP_EC_SUCCESS) return {};
  return out;
}

TEST_F(RangeTest, K19Mn4kTableByCaptureType) {
  K19Uhd* uhd = OpenCard<K19Uhd>(UnpacedCard("K19_MN_4K"));
  ASSERT_NE(uhd, nullptr);
  EXPECT_EQ(std::vector<DWORD>{3}, Sources(uhd));
  EXPECT_EQ(3u, uhd->Source());
  DWORD rate = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, uhd->GetVideoInputFrameRate(&rate));
  EXPECT_EQ(3000u, rate);
  CapVideoSourceSetting s = uhd->Setting(3);
  EXPECT_EQ(0u, s.VideoResolution.dwVersion);
  EXPECT_EQ(640u, s.VideoResolution.dwWidth);
  EXPECT_EQ(480u, s.VideoResolution.dwHeight);
  EXPECT_EQ(0x8u, s.dwAudioSource);
  EXPECT_EQ(0x10000000u, s.dwAudioSamplingRate);

  // Capture type 1 lists nothing, and the route of source 0 fails the
  // creation.
  K19Uhd* primary = Make<K19Uhd>(0, 1);
  EXPECT_FALSE(primary->Initialize());
  EXPECT_TRUE(Sources(primary).empty());
  EXPECT_EQ(0u, primary->Source());
}

TEST_F(RangeTest, K19Mn4kSizesRatesAndTheirRanges) {
  K19Uhd* uhd = OpenCard<K19Uhd>(UnpacedCard("K19_MN_4K"));
  ASSERT_NE(uhd, nullptr);
  // The card information takes sizes below the range the query states.
  VideoResolutionInfo small = Custom(320, 240);
  EXPECT_EQ(CAP_EC_SUCCESS, uhd->SetVideoResolutionEx(&small));
  VideoResolutionInfo odd = Custom(3840, 2161);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, uhd->SetVideoResolutionEx(&odd));
  VideoResolutionInfo uhdSize = Custom(3840, 2160);
  ASSERT_EQ(CAP_EC_SUCCESS, uhd->SetVideoResolutionEx(&uhdSize));
  for (DWORD refused : {6100u, 8500u, 2998u, 0u}) EXPECT_EQ(CAP_EC_INVALID_PARAM, uhd->SetVideoInputFrameRate(refused));
  EXPECT_EQ(CAP_EC_SUCCESS, uhd->SetVideoInputFrameRate(2997));
  DWORD list[4], n = 4;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, uhd->GetVideoInputFrameRateSupported(list, &n));

  FrameRateRangeInfo rates = RateRange();
  ASSERT_EQ(CAP_EC_SUCCESS, uhd->GetVideoInputFrameRateRangeSupported(3, 0, 640, 480, &rates));
  EXPECT_EQ(500u, rates.dwFramerateMin);
  EXPECT_EQ(6000u, rates.dwFramerateMax);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, uhd->GetVideoInputFrameRateRangeSupported(7, 0, 640, 480, &rates));
  FrameRateRangeInfo v2 = RateRange(2);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, uhd->GetVideoInputFrameRateRangeSupported(3, 0, 640, 480, &v2));

  // The only source is stored without routing; the others are refused.
  EXPECT_EQ(CAP_EC_SUCCESS, uhd->SetVideoSource(3));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, uhd->SetVideoSource(0));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, uhd->SetPhase(1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, uhd->GetSamplingPosition(0, 0, &value));
  EXPECT_EQ(CAP_EC_ERROR_STATE, uhd->SetVideoProcAmp(0, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, uhd->StartStreaming());
  EXPECT_EQ(CAP_EC_UNSUPPORTED, uhd->SetVideoProcAmp(0, 128));
}

TEST_F(RangeTest, K19Mn4kEmbeddedRateTakesTheThreeRecordingRates) {
  const struct {
    const char* signal;
    DWORD rate;
  } kCases[] = {{"3840x2160@29.97p,96000", 48000}, {"3840x2160@29.97p,44100", 44100}, {"1920x1080@60p,32000", 32000}};
  for (const auto& c : kCases) {
    objects_.clear();
    if (attached_) ProcessDetach();
    attached_ = false;
    K19Uhd* uhd = OpenCard<K19Uhd>(std::string("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K19_MN_4K\nSignal=") +
                                   c.signal + "\n");
    ASSERT_NE(uhd, nullptr);
    DWORD rate = 0;
    ASSERT_EQ(CAP_EC_SUCCESS, uhd->GetEmbeddedAudioSamplingRate(&rate)) << c.signal;
    EXPECT_EQ(c.rate, rate) << c.signal;
  }
  objects_.clear();
  ProcessDetach();
  attached_ = false;
  K19Uhd* failing = OpenCard<K19Uhd>(UnpacedCard("K19_MN_4K", "Fail=Get.1033\n"));
  ASSERT_NE(failing, nullptr);
  DWORD rate = 0;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, failing->GetEmbeddedAudioSamplingRate(&rate));
}

// The analog part's two devices, each with the sources of its capture
// type: the one named "HD" (device 1) has the component input, source 2,
// with VGA sampling.
TEST_F(RangeTest, K19MnAnalogSourcesAndSamplingOfSourceTwo) {
  Install(UnpacedCard("K19_MN_ANALOG"));
  K19Analog* sd = Open<K19Analog>(0, 1);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ((std::vector<DWORD>{0, 1}), Sources(sd));
  EXPECT_EQ(0u, sd->Source());
  EXPECT_EQ(0u, sd->Setting(0).VideoResolution.dwVersion);
  EXPECT_EQ(4u, sd->Setting(1).dwAudioSamplingRate);
  IBaseFilter* first = sd->Capture();
  ASSERT_EQ(CAP_EC_SUCCESS, sd->SetVideoSource(1));  // the same group: a reroute
  EXPECT_EQ(first, sd->Capture());
  EXPECT_EQ(2, RoutedTo(sd->Crossbar(), 0));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, sd->SetVideoSource(2));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, sd->SetPhase(1));  // idle, but not source 2

  K19Analog* hd = Open<K19Analog>(1, 2);
  ASSERT_NE(hd, nullptr);
  EXPECT_EQ(std::vector<DWORD>{2}, Sources(hd));
  EXPECT_EQ(2u, hd->Source());
  EXPECT_NE(DevicePathOf(first), DevicePathOf(hd->Capture()));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, hd->SetVideoSource(0));

  // VGA sampling on source 2 while running; a refused value writes nothing.
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_ERROR_STATE, hd->SetPhase(1));
  ASSERT_EQ(CAP_EC_SUCCESS, hd->StartStreaming());
  ASSERT_EQ(CAP_EC_SUCCESS, hd->GetPhase(1, &value));
  const DWORD maximum = value;
  ClearPropertyLog(hd->Capture());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, hd->SetPhase(maximum + 1));
  CComPtr<IVelkCardDriver> driver = Driver(hd->Capture());
  for (LONG i = 0; i < driver->GetPropertyCallCount(); ++i) {
    VelkPropertyCall call = {};
    driver->GetPropertyCall(i, &call);
    EXPECT_FALSE(call.isSet) << "a write after a refused value";
  }
  EXPECT_EQ(CAP_EC_SUCCESS, hd->SetPhase(maximum));
  EXPECT_EQ(CAP_EC_SUCCESS, hd->SetSamplingPosition(1, 12));
  ASSERT_EQ(CAP_EC_SUCCESS, hd->GetSamplingPosition(1, 2, &value));
  EXPECT_EQ(12u, value);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, hd->GetSamplingPosition(1, 4, &value));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, hd->GetPhase(7, &value));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, hd->GetEmbeddedAudioSamplingRate(&value));
  EXPECT_EQ(CAP_EC_ERROR_STATE, hd->SetVideoSource(2));
  DeviceTimerInfo timer = {};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, hd->GetDeviceTimer(&timer));

  // Capture type 3 lists both groups.
  K19Analog* both = Make<K19Analog>(0, 3);
  both->InitCapabilityTable();
  EXPECT_EQ((std::vector<DWORD>{0, 1, 2}), Sources(both));
  EXPECT_EQ(0u, both->Source());
}

// The K20_M1 reads the HD signal on every source and picks the audio
// pin's own format of the chosen rate.
TEST_F(RangeTest, K20M1SignalInformationAndAudioFormat) {
  K20M1* m1 = OpenCard<K20M1>(UnpacedCard("K20_M1").replace(UnpacedCard("K20_M1").find("1920x1080@60p"), 13,
                                                               "1280x720@50p"));
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ((std::vector<DWORD>{1, 0, 3, 4, 7, 2}), Sources(m1));  // the card information's order
  EXPECT_EQ(3u, m1->Source());
  VideoInfo v1 = {1, 0, 0, 0, 0, 0};
  ClearPropertyLog(m1->Capture());
  ASSERT_EQ(CAP_EC_SUCCESS, m1->GetVideoInfo(&v1));
  // Width, height, rate and scan, each read once.
  CComPtr<IVelkCardDriver> driver = Driver(m1->Capture());
  EXPECT_EQ(4, driver->GetPropertyCallCount());
  EXPECT_EQ(1280u, v1.dwWidth);
  EXPECT_EQ(720u, v1.dwHeight);
  EXPECT_EQ(50u, v1.dwFramerate);
  EXPECT_EQ(1u, v1.dwFormat);
  ASSERT_EQ(CAP_EC_SUCCESS, m1->SetVideoSource(0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, m1->GetVideoInfo(&v1));
  VideoInfo v2 = {2, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, m1->GetVideoInfo(&v2));
  EXPECT_EQ(1280u, v2.dwWidth);
  EXPECT_EQ(5000u, v2.dwFramerate);
  VideoInfo v3 = {3, 0, 0, 0, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, m1->GetVideoInfo(&v3));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, m1->GetVideoInfo(nullptr));

  // 44.1 kHz on source 7: the pin's 44100 type; source 0 takes 48 kHz only.
  EXPECT_EQ(CAP_EC_UNSUPPORTED, m1->SetAudioSamplingRate(44100));
  ASSERT_EQ(CAP_EC_SUCCESS, m1->SetVideoSource(7));
  ASSERT_EQ(CAP_EC_SUCCESS, m1->SetAudioSamplingRate(44100));
  ASSERT_HR(S_OK, m1->ActualSetAudioSampleRate());
  CComPtr<IAMStreamConfig> audio;
  ASSERT_HR(S_OK, m1->Builder()->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m1->Capture(),
                                               IID_IAMStreamConfig, reinterpret_cast<void**>(&audio)));
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, audio->GetFormat(&mt));
  EXPECT_EQ(44100u, reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec);
  CCaptureDeviceGraph::FreeMediaType(mt);

  // Its digital input's audio key, and sizes up to 3840 x 2160.
  DWORD rate = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, m1->GetEmbeddedAudioSamplingRate(&rate));
  EXPECT_EQ(48000u, rate);
  VideoResolutionInfo uhd = Custom(3840, 2160);
  EXPECT_EQ(CAP_EC_SUCCESS, m1->SetVideoResolutionEx(&uhd));
  EXPECT_EQ(CAP_EC_SUCCESS, m1->SetVideoInputFrameRate(2398));
  // Composite and S-Video inputs on the crossbar.
  ASSERT_EQ(CAP_EC_SUCCESS, m1->SetVideoSource(1));
  EXPECT_EQ(2, RoutedTo(m1->Crossbar(), 0));
  EXPECT_EQ(3, RoutedTo(m1->Crossbar(), 1));
}

}  // namespace
}  // namespace capmodel_range
