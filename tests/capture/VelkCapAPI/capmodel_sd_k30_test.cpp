// K30D and K30C through the exports: the colour controls between the
// application's 0..255 and the card's signed scales, the two sources
// behind the crossbar, and recordings without audio.
#include "cap_device_k30.h"
#include "capmodel_sd_support.h"

namespace capmodelsd {
namespace {

// The card's colour controls: brightness 0..255, the others signed;
// contrast starts at 68, saturation at 63.
const char kSignedRanges[] =
    "ProcAmpBrightness=0,255\nProcAmpContrast=-128,127,68\nProcAmpHue=-128,127\nProcAmpSaturation=-128,127,63\n";

class K30Test : public SdModelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(K30Test, ColourControlsMapOntoTheSignedScales) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam(), kSignedRanges));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkGetVideoProcAmp(handle_, 1, &value));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoProcAmp(handle_, 1, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));

  // Never set: contrast and saturation come from the card once, then stay.
  EXPECT_EQ(128u, Read(1));  // device 68
  EXPECT_EQ(127u, Read(3));  // device 63
  SetDeviceValue(VideoProcAmp_Contrast, -128);
  EXPECT_EQ(128u, Read(1));  // the first answer holds
  SetDeviceValue(VideoProcAmp_Saturation, 127);
  EXPECT_EQ(127u, Read(3));

  const struct {
    DWORD property;
    LONG value;
    LONG sent;
    DWORD read;
  } cases[] = {
      {1, 0, -128, 0},    {1, 127, 66, 127},   {1, 128, 68, 128},  {1, 255, 127, 255},
      {1, 1000, 127, 255}, {1, -5, -128, 0},   {3, 0, -128, 0},    {3, 128, 64, 128},
      {3, 255, 127, 255}, {0, 200, 200, 200}, {2, 0, -128, 0},    {2, 255, 127, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.property << " value " << c.value);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(handle_, c.property, static_cast<DWORD>(c.value)));
    EXPECT_EQ(c.sent, LastSentValue());
    // Brightness and hue are read from the card, contrast and saturation
    // give back what was set, on the 0..255 scale.
    EXPECT_EQ(c.read, Read(c.property));
  }

  // A saturation the card reports as 0 is read from the card again.
  SetDeviceValue(VideoProcAmp_Saturation, 0);
  EXPECT_EQ(85u, Read(3));
  SetDeviceValue(VideoProcAmp_Saturation, 127);
  EXPECT_EQ(85u, Read(3));
  // Hue 0 on the card is the middle.
  SetDeviceValue(VideoProcAmp_Hue, 0);
  EXPECT_EQ(128u, Read(2));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_P(K30Test, FreshContrastReadsAcrossTheCardsScale) {
  const struct {
    const char* start;
    DWORD read;
  } cases[] = {{"-128", 0}, {"127", 253}, {"67", 127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    ASSERT_NO_FATAL_FAILURE(Open(GetParam(), std::string("ProcAmpContrast=-128,127,") + c.start + "\n"));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    EXPECT_EQ(c.read, Read(1));
    Close();
  }
}

// The card's own scales start at their mid-points: the application's 128.
TEST_P(K30Test, TheCardsStartingValuesReadAsTheMiddle) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  for (DWORD property = 0; property < 4; ++property) EXPECT_EQ(128u, Read(property)) << property;
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// A failing card call is an unknown error; the value set is kept all the
// same, and the read answers it.
TEST_P(K30Test, FailingCardCallsAreUnknownErrors) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam(), std::string(kSignedRanges) + "Fail=ProcAmp.Set@1 ProcAmp.Get@1\n"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoProcAmp(handle_, 1, 200));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetVideoProcAmp(handle_, 1, &value));
  EXPECT_EQ(200u, Read(1));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_P(K30Test, TwoSourcesBehindTheCrossbarAndNoAudio) {
  // The routes of the object's start pass, the next one fails.
  ASSERT_NO_FATAL_FAILURE(Open(GetParam(), "Fail=Route@1+2\n"));
  DWORD sources[8] = {}, n = 8;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSourceSupported(handle_, sources, &n));
  ASSERT_EQ(2u, n);
  EXPECT_EQ(0u, sources[0]);
  EXPECT_EQ(1u, sources[1]);

  EXPECT_EQ(PhysConn_Video_Composite, RoutedVideoInputType());
  DWORD source = 9;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoSource(handle_, 1));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  EXPECT_EQ(0u, source);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 1));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  EXPECT_EQ(1u, source);
  EXPECT_EQ(PhysConn_Video_SVideo, RoutedVideoInputType());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(handle_, 2));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  EXPECT_EQ(1u, source);

  AudioInfo audio = {1, 0};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetAudioInfo(handle_, &audio));
  DWORD rate = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetEmbeddedAudioSamplingRate(&rate));
  DeviceTimerInfo timer = {};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetDeviceTimer(2026, 1, 1, 0, 0, 0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetDeviceTimer(&timer));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetPhase(0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetSamplingPosition(0, 0));

  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(handle_, 0));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// The recording holds the pictures and no sound track, though the card
// has an audio pin.
TEST_P(K30Test, Mp4HoldsVideoAndNoAudio) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ("video,640,480\n", RecordMp4Streams("k30.mp4"));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_GE(Mp4Seconds("k30.mp4"), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Models, K30Test, ::testing::Values("K30D", "K30C"));

TEST(K30Classes, TypeIdsSixAndTenAreOneClassOnOneCardInformation) {
  std::unique_ptr<CCaptureDeviceGraph> k30d(CreateCaptureObject(6, nullptr, 0, 1));
  std::unique_ptr<CCaptureDeviceGraph> k30c(CreateCaptureObject(10, nullptr, 0, 1));
  EXPECT_NE(nullptr, dynamic_cast<CCapDeviceK30D*>(k30d.get()));
  EXPECT_NE(nullptr, dynamic_cast<CCapDeviceK30C*>(k30c.get()));
  EXPECT_EQ(1u, GetFixedCaptureType(6));
  EXPECT_EQ(1u, GetFixedCaptureType(10));
}

}  // namespace
}  // namespace capmodelsd
