// K14 through the exports: the signal record, the embedded rate on its
// digital input, colour controls, source changes that reroute at once in
// any run mode, and the component audio with the digital video.
#include <gtest/gtest.h>

#include "capmodel_enc_fixture.h"

namespace capmodelenc {
namespace {

// component+sdi crossbar: component 0 (audio 1), SDI 2 (audio 3).
constexpr LONG kComponentInput = 0;
constexpr LONG kComponentAudioInput = 1;
constexpr LONG kSdiInput = 2;
constexpr LONG kSdiAudioInput = 3;

// The expected columns show how a record is read. Its rate may stand in whole hertz or in
// hundredths, and 120 with 540 lines comes back as 60 while the height stays 540. The record's
// last field is not the reported format: the 5994 record carries a 1 there and still reports
// format 0.
TEST_F(CapModelEnc, K14ReadsTheSignalRecord) {
  const struct {
    const char* record;
    DWORD height, v1, v2, format;
  } cases[] = {
      {"2,120,1920,540,0", 540, 60, 6000, 0},
      {"2,5000,1920,1080,1", 1080, 50, 5000, 1},
      {"2,5994,1920,1080,1", 1080, 60, 5994, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14", std::string("SignalRecord=") + c.record + "\n")));
    for (DWORD version : {1u, 2u}) {
      VideoInfo info = {version, 0, 0, 0, 0, 0};
      ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &info));
      EXPECT_EQ(version, info.dwVersion);
      EXPECT_EQ(1920u, info.dwWidth);
      EXPECT_EQ(c.height, info.dwHeight);
      EXPECT_EQ(c.format, info.dwFormat);
      // Version 1 answers in whole hertz, rounded, and version 2 in hundredths, so 5994 reads as
      // 60 and as 5994.
      EXPECT_EQ(version == 1 ? c.v1 : c.v2, info.dwFramerate) << version;
    }
    BOOL present = FALSE;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetSignalPresence(handle_, &present));
    EXPECT_TRUE(present);
  }
  // A record that begins with 1 instead of 2 makes the presence query fail; it is not answered as
  // a missing signal.
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14", "SignalRecord=1,60,1920,540,0\n")));
  BOOL present = FALSE;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetSignalPresence(handle_, &present));
}

// Device value 11 gives the rate in kHz: 44 becomes 44100 and 32 becomes 32000, while 96 is
// answered with 48000.
TEST_F(CapModelEnc, K14EmbeddedRateOnItsDigitalInput) {
  const struct {
    const char* value;
    DWORD rate;
  } cases[] = {{"44", 44100}, {"96", 48000}, {"32", 32000}};
  for (const auto& c : cases) {
    ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14", std::string("EncValues=11:") + c.value + "\n")));
    AudioInfo info = {1, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(handle_, &info)) << c.value;
    EXPECT_EQ(c.rate, info.dwSamplingRate) << c.value;
  }
  // Source 2 is the component input, which has no embedded audio, so the answer turns to
  // unsupported although the card still holds the value 32.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 2));
  DWORD rate = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetEmbeddedAudioSamplingRate(&rate));
}

// A source change reroutes at once, also while the preview runs.
TEST_F(CapModelEnc, K14ReroutesASourceChangeWhilePreviewing) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14")));
  // No source has been set yet, so these two routes are the ones a new object starts with.
  EXPECT_EQ(kSdiInput, RoutedTo(kVideoOut));
  EXPECT_EQ(kSdiAudioInput, RoutedTo(kAudioOut));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // Only the video source is set here; the audio route has to follow it to the component pair
  // without a call of its own.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 2));
  EXPECT_EQ(kComponentInput, RoutedTo(kVideoOut));
  EXPECT_EQ(kComponentAudioInput, RoutedTo(kAudioOut));
  DWORD source = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  EXPECT_EQ(2u, source);
  for (DWORD bad : {0u, 1u, 4u, 7u, 8u}) EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(handle_, bad));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
  EXPECT_EQ(kSdiInput, RoutedTo(kVideoOut));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapModelEnc, K14DigitalVideoTakesTheComponentAudio) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14")));
  // Each audio source is one bit, here 1 shifted by the number of the video source it belongs to:
  // 0x4 for source 2 and 0x8 for source 3. The video route must not move with it.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x4));
  EXPECT_EQ(kSdiInput, RoutedTo(kVideoOut));
  EXPECT_EQ(kComponentAudioInput, RoutedTo(kAudioOut));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x8));
  EXPECT_EQ(kSdiAudioInput, RoutedTo(kAudioOut));
}

TEST_F(CapModelEnc, K14AFailingRouteKeepsTheSource) {
  // The rule lets two route calls pass and fails the later ones, so the object can still be
  // created and the first source change is what fails.
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14", "Fail=Route@always+2\n")));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoSource(handle_, 2));
  DWORD source = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  // The source is still 3, so the stored source and the routed input do not drift apart after a
  // failed change.
  EXPECT_EQ(3u, source);
}

TEST_F(CapModelEnc, K14ColourControlsOnTheComponentInput) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14", "ProcAmpBrightness=-128,127,0\n")));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  DWORD value = 0;
  // The preview already runs, so this refusal comes from the digital input and not from the run
  // mode.
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoProcAmp(handle_, 0, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 2));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(handle_, 0, 128));
  ASSERT_FALSE(ProcAmpCalls().empty());
  // The middle of 0..255 lands on the middle of the driver's range: 128 - 128 = 0.
  EXPECT_EQ(0, ProcAmpCalls().back().value);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(handle_, 3, 100));
  EXPECT_EQ(100, ProcAmpCalls().back().value);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(handle_, 0, &value));
  EXPECT_EQ(128u, value);
  // A value the driver refuses is a failure.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoProcAmp(handle_, 0, 1000));
  // The refused value must not replace the one in force, so the read still gives 128.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(handle_, 0, &value));
  EXPECT_EQ(128u, value);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  // The controls need a running preview; after the stop even a read is refused.
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkGetVideoProcAmp(handle_, 0, &value));
}

TEST_F(CapModelEnc, K14HasNoTimerAndNoVgaSampling) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K14")));
  CCaptureDeviceGraph* g = Object();
  DeviceTimerInfo timer{};
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetDeviceTimer(2030, 1, 1, 0, 0, 0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetDeviceTimer(&timer));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetSamplingPosition(1, 1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetPhase(1, &value));
}

}  // namespace
}  // namespace capmodelenc
