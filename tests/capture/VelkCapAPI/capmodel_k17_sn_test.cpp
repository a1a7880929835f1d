// The K17_SN on its unpaced simulated card: the embedded-audio pair every
// start selects, the capture pin's YUY2 type at the setting's size and
// rate, the input read from device values, resolution indexes only, and
// the operations the card does not have.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cap_device_k17.h"
#include "capmodel_table_support.h"
#include "velk_card_props.h"

namespace {

using namespace capmodeltable;
using Sn = Probe<CCapDeviceK17_SN>;

class CapModelK17Sn : public CapModelTable {
 protected:
  CCaptureDeviceGraph* OpenCard(const std::string& lines, CaptureHandle* ph) {
    Install("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K17_SN\nChannels=1\n" + lines);
    return OpenType(31, CAPTURE_TYPE_SECONDARY, ph);
  }
  // The pair indexes written to property 1027, in order.
  static std::vector<DWORD> PairWrites(CCaptureDeviceGraph* g) {
    std::vector<DWORD> out;
    CComPtr<IVelkCardDriver> driver = CaptureDriver(g);
    if (!driver) return out;
    for (LONG i = 0; i < driver->GetPropertyCallCount(); ++i) {
      VelkPropertyCall call = {};
      if (FAILED(driver->GetPropertyCall(i, &call)) || !call.isSet || call.set != KSPROPSETID_VelkProperties ||
          call.id != velk::cardprops::kEmbeddedAudioPair)
        continue;
      DWORD pair = 0;
      std::memcpy(&pair, call.dataIn, sizeof pair);
      out.push_back(pair);
    }
    return out;
  }
};

// Every start, the first and those after a stop, selects pair 0 before the
// graph is built, whatever the driver held; the pair cannot be chosen.
TEST_F(CapModelK17Sn, EveryStartSelectsPairZero) {
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenCard("", &h);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetEmbeddedAudioChannel(h, 0x0030));
  DWORD mask = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetEmbeddedAudioChannel(&mask));
  for (int start = 1; start <= 3; ++start) {
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    EXPECT_EQ(std::vector<DWORD>(start, 0), PairWrites(g));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetEmbeddedAudioChannel(h, 0x0003));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  }
}

// A driver that refuses the pair fails the start before any graph is
// built, and the object stays idle.
TEST_F(CapModelK17Sn, ARefusedPairFailsTheStart) {
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenCard("Fail=Set.1027@1\n", &h);
  ASSERT_NE(nullptr, g);
  EXPECT_NE(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
  EXPECT_EQ(std::vector<std::u16string>{u"Velkora Video Capture Filter"}, FilterNames(g));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// The YUY2 type gets the setting's size and, from its rate, the frame
// duration: 29.97 is taken as 30 (and stored so), 59.94 stays, 0 keeps the
// duration the type carries.
TEST_F(CapModelK17Sn, TheFrameDurationComesFromTheRate) {
  Install("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K17_SN\nChannels=1\n");
  Sn* g = Open<Sn>(DWORD(DeviceOfType(31)), CAPTURE_TYPE_SECONDARY);
  ASSERT_NE(nullptr, g);
  const REFERENCE_TIME own = PinFormatOf(g->Capture()).interval;
  ASSERT_GT(own, 0);
  struct Case {
    DWORD rate;
    REFERENCE_TIME duration;
    DWORD stored;
  } cases[] = {{0, own, 0}, {2997, 333333, 3000}, {5994, 166833, 5994}, {2500, 400000, 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    CaptureDeviceSetting setting = {TRUE, FALSE, 1280, 720, 1, c.rate};
    ASSERT_EQ(S_OK, g->ActualSetVideoResolution(setting));
    const PinFormat format = PinFormatOf(g->Capture());
    EXPECT_EQ(c.duration, format.interval);
    EXPECT_EQ(1280, format.width);
    EXPECT_EQ(c.stored, g->FixFrameRate());
  }
}

// Through the exports: a 29.97 input rate starts the capture pin at 30.
TEST_F(CapModelK17Sn, A2997StartRunsThePinAt30) {
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenCard("Signal=720x480@29.97i,48000\n", &h);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(h, 2997));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(333333, PinFormatOf(CaptureFilterOf(g)).interval);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// Resolution indexes only: custom sizes are refused, an index the card
// lacks too, and SetVideoResolution stores the index with no size.
TEST_F(CapModelK17Sn, ResolutionIndexesOnly) {
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenCard("", &h);
  ASSERT_NE(nullptr, g);
  VideoResolutionInfo custom = {1, 2, TRUE, 1280, 720};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoResolutionEx(h, &custom));
  VideoResolutionInfo badVersion = {2, 2, FALSE, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(h, &badVersion));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(h, nullptr));
  VideoResolutionInfo unknown = {1, 0xFFFF, FALSE, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(h, &unknown));
  VideoResolutionInfo index = {1, 7, FALSE, 1280, 720};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &index));
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoResolution(2));
  VideoResolutionInfo stored = {1, 0, TRUE, 1, 1};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionEx(h, &stored));
  EXPECT_EQ(2u, stored.dwVideoResolution);
  EXPECT_FALSE(stored.bCustom);
  EXPECT_EQ(0u, stored.dwWidth);
  EXPECT_EQ(0u, stored.dwHeight);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoResolutionEx(h, &index));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// The single source, the audio source not switched while running, and the
// operations the card does not offer.
TEST_F(CapModelK17Sn, SourcesAndUnsupportedOperations) {
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenCard("", &h);
  ASSERT_NE(nullptr, g);
  for (DWORD source : {0u, 3u, 4u, 6u}) EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, source));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 5));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(h, 0x20));
  EXPECT_NE(CAP_EC_SUCCESS, VelkSetAudioSource(h, 0x8));
  DWORD value = 0;
  DeviceTimerInfo timer = {};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetEmbeddedAudioSamplingRate(&value));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetDeviceTimer(2026, 1, 1, 0, 0, 0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetDeviceTimer(&timer));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetSamplingPosition(0, 1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetSamplingPosition(0, 0, &value));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetPhase(1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetPhase(0, &value));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(h, 5));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetAudioSource(h, 0x20));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// The input from the driver's device values: an interlaced input's field
// height doubled and whole rates in hundredths, for either record version;
// a failing read is reported.
TEST_F(CapModelK17Sn, TheInputFromDeviceValues) {
  struct Case {
    const char* lines;
    LONG result;
    DWORD width, height, rate;
    BOOL progressive;
    DWORD format;
  } cases[] = {
      {"Signal=1920x1080@60i,48000\n", CAP_EC_SUCCESS, 1920, 1080, 6000, FALSE, 0},
      {"Signal=1920x1080@59.94p,48000\n", CAP_EC_SUCCESS, 1920, 1080, 5994, TRUE, 0},
      {"Signal=1920x1080@25p,48000\n", CAP_EC_SUCCESS, 1920, 1080, 2500, TRUE, 1},
      {"Signal=1920x1080@60i,48000\nFail=Get.1022\n", CAP_EC_UNKNOWN_ERROR, 0, 0, 0, FALSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    CaptureHandle h = 0;
    CCaptureDeviceGraph* g = OpenCard(c.lines, &h);
    ASSERT_NE(nullptr, g);
    VideoInfo info = {2, 0, 0, 0, 0, 0};
    ASSERT_EQ(c.result, g->GetHDVideoInfoEx(7, &info));
    if (c.result == CAP_EC_SUCCESS) {
      EXPECT_EQ(c.width, info.dwWidth);
      EXPECT_EQ(c.height, info.dwHeight);
      EXPECT_EQ(c.rate, info.dwFramerate);
      EXPECT_EQ(c.progressive, info.bProgressive);
      EXPECT_EQ(c.format, info.dwFormat);
    }
    EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetHDVideoInfoEx(0, nullptr));
    Reset();
  }
}

}  // namespace
