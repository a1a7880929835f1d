// K06B and K16B through the exports: the capture pin at the chosen size,
// colour controls scaled onto the driver's range, and SD signal
// information only while the analog decoder answers.
#include "cap_device_k06.h"
#include "capmodel_sd_support.h"

namespace capmodelsd {
namespace {

// The parameter is the card's model name, which each test hands to Open, so both models must meet
// the same expectations.
class K06BTest : public SdModelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(K06BTest, ColourControlsScaleOntoTheDriversRange) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam(), "ProcAmpBrightness=-128,127\nProcAmpContrast=0,100\n"));
  // Colour controls answer an error state until streaming starts, even for a value that is in
  // range.
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoProcAmp(handle_, 0, 0));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // The contrast rows fit 256 application steps laid over the card's 101, fractions dropped: 128 *
  // 101 / 256 = 50.5 is sent as 50, and 50 * 256 / 101 = 126.7 reads back as 126. Brightness has
  // 256 card steps, so its values survive the round trip.
  const struct {
    DWORD property, value;
    LONG sent;
    DWORD read;
  } cases[] = {{0, 0, -128, 0}, {0, 255, 127, 255}, {0, 128, 0, 128}, {1, 128, 50, 126}, {1, 255, 100, 253}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.property << " value " << c.value);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(handle_, c.property, c.value));
    EXPECT_EQ(c.sent, LastSentValue());
    // Nothing is kept: the read is the card's value scaled back.
    EXPECT_EQ(c.read, Read(c.property));
  }
  // Values off 0..255 are refused before anything is sent, so what LastSentValue reports through
  // its argument must be the same on both sides of the two calls.
  LONG before = 0, after = 0;
  LastSentValue(&before);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoProcAmp(handle_, 0, 256));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoProcAmp(handle_, 0, static_cast<DWORD>(-1)));
  LastSentValue(&after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// Index 24 is 320 x 240, and the capture pin itself takes that size, with no downscale filter put
// in behind it.
TEST_P(K06BTest, ThePinTakesTheChosenSize) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
  VideoResolutionInfo resolution = {1, 24, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &resolution));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(std::make_pair(LONG(320), LONG(240)), PinSize());
  EXPECT_FALSE(Filter(u"Velkora Video Processor for K06 Pre Downscale"));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_P(K06BTest, SourcesAndSignalInformation) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam(), "Fail=get_TVFormat@1\n"));
  // The analog decoder's format cannot be read: no SD signal information.
  VideoInfo info = {2, 0, 0, 0, 0, 0};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetVideoInfo(handle_, &info));
  // Only the first format read is made to fail, so the same call now succeeds. The record is
  // filled afresh so that the checked values can come only from this call.
  info = {2, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &info));
  EXPECT_EQ(720u, info.dwWidth);
  EXPECT_EQ(480u, info.dwHeight);
  // The rate is in hundredths of a frame per second: 2997 is 29.97.
  EXPECT_EQ(2997u, info.dwFramerate);

  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 1));
  EXPECT_EQ(PhysConn_Video_SVideo, RoutedVideoInputType());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(handle_, 2));
  DWORD rate = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetEmbeddedAudioSamplingRate(&rate));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetDeviceTimer(2026, 1, 1, 0, 0, 0));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetPhase(0, &value));
}

INSTANTIATE_TEST_SUITE_P(Models, K06BTest, ::testing::Values("K06B", "K16B"));

TEST(K06BClasses, TypeIdsNineAndTwentyFive) {
  std::unique_ptr<CCaptureDeviceGraph> k06b(CreateCaptureObject(9, nullptr, 0, 1));
  std::unique_ptr<CCaptureDeviceGraph> k16b(CreateCaptureObject(25, nullptr, 0, 1));
  EXPECT_NE(nullptr, dynamic_cast<CCapDeviceK06B*>(k06b.get()));
  // A null object would pass this check too; the one above rules that out.
  EXPECT_EQ(nullptr, dynamic_cast<CCapDeviceK16B*>(k06b.get()));
  EXPECT_NE(nullptr, dynamic_cast<CCapDeviceK16B*>(k16b.get()));
  EXPECT_EQ(1u, GetFixedCaptureType(9));
  EXPECT_EQ(1u, GetFixedCaptureType(25));
}

}  // namespace
}  // namespace capmodelsd
