// The K05 family, K28_HN, K15 and K17 family through the exports on their
// simulated cards: the signal record and device values they read, the
// forms of their source switch, the answers of the operations they do not
// have, and the K17_SN's resolution indexes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capmodel_table_support.h"
#include "velk_card_props.h"

namespace {

using namespace capmodeltable;

class CapModelShells : public CapModelTable {
 protected:
  // The object of the first device of a type (every class here is created
  // with capture type 2, K28_HN with 3).
  CCaptureDeviceGraph* Open(LONG type, CaptureHandle* ph) {
    return OpenType(type, type == 34 ? CAPTURE_TYPE_BOTH : CAPTURE_TYPE_SECONDARY, ph);
  }
  static bool HasCaptureFilter(CCaptureDeviceGraph* g) {
    CComPtr<IBaseFilter> filter;
    return g->GraphBuilder() &&
           SUCCEEDED(g->GraphBuilder()->FindFilterByName(u"Velkora Video Capture Filter", &filter)) && filter;
  }
  // The crossbar input routed to the video decoder output, or -1.
  static LONG RoutedVideoInput(CCaptureDeviceGraph* g) {
    CComPtr<IEnumFilters> filters;
    if (!g->GraphBuilder() || FAILED(g->GraphBuilder()->EnumFilters(&filters))) return -1;
    CComPtr<IBaseFilter> f;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      CComPtr<IAMCrossbar> crossbar;
      if (SUCCEEDED(f->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar))) && crossbar) {
        LONG input = -1;
        return SUCCEEDED(crossbar->get_IsRoutedTo(0, &input)) ? input : -1;
      }
      f.Release();
    }
    return -1;
  }
};

// An interlaced 1080-line input reported by its fields at 59.94.
const char kFieldRecord[] = "SignalRecord=2,5994,1920,540,0\n";

TEST_F(CapModelShells, EncoderCardsReadTheSignalRecordAndDeviceValues) {
  Install(std::string("[Card a]\nModel=K05\n") + kFieldRecord + "EncValues=11:44 10:1\n\n[Card b]\nModel=K28_HN\n" +
          kFieldRecord + "EncValues=11:45\n");
  for (LONG type : {13L, 34L}) {
    SCOPED_TRACE(type);
    CaptureHandle h = 0;
    CCaptureDeviceGraph* g = Open(type, &h);
    ASSERT_NE(nullptr, g);
    VideoInfo info = {2, 0, 0, 0, 0, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(h, &info));
    EXPECT_EQ(1920u, info.dwWidth);
    EXPECT_EQ(1080u, info.dwHeight);
    EXPECT_EQ(0, info.bProgressive);
    EXPECT_EQ(0u, info.dwFormat);
    EXPECT_EQ(2997u, info.dwFramerate);
    info = {1, 0, 0, 0, 0, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(h, &info));
    EXPECT_EQ(30u, info.dwFramerate);
    info = {3, 0, 0, 0, 0, 0};
    EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkGetVideoInfo(h, &info));

    // The embedded rate only on the digital input: 44 is 44.1 kHz, 45 none
    // of the codes (48 kHz).
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 4));
    DWORD rate = 0;
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetEmbeddedAudioSamplingRate(&rate));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
    AudioInfo audio = {1, 0};
    EXPECT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(h, &audio));
    EXPECT_EQ(type == 13 ? 44100u : 48000u, audio.dwSamplingRate);
    BOOL signal = -1;
    EXPECT_EQ(CAP_EC_SUCCESS, VelkGetSignalPresence(h, &signal));
    EXPECT_EQ(type == 13 ? TRUE : FALSE, signal);
  }
}

// What the shells answer for the VGA sampling controls and the device
// timer, idle: the K05 family accepts the four VGA calls, the K17_HN
// boards keep the timer (which needs a running graph).
TEST_F(CapModelShells, VgaAndTimerAnswers) {
  struct Case {
    const char* card;
    LONG type;
    LONG vga;
    LONG timer;
  };
  const Case cases[] = {
      {"K05", 13, CAP_EC_SUCCESS, CAP_EC_UNSUPPORTED},       {"K25B", 26, CAP_EC_SUCCESS, CAP_EC_UNSUPPORTED},
      {"K18B", 27, CAP_EC_SUCCESS, CAP_EC_UNSUPPORTED},      {"K22_SN", 36, CAP_EC_SUCCESS, CAP_EC_UNSUPPORTED},
      {"K22_HN", 38, CAP_EC_SUCCESS, CAP_EC_UNSUPPORTED},    {"K27_H", 43, CAP_EC_SUCCESS, CAP_EC_UNSUPPORTED},
      {"K28_HN", 34, CAP_EC_SUCCESS, CAP_EC_UNSUPPORTED},    {"K15", 15, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED},
      {"K17_SN", 31, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED}, {"K17_HN", 37, CAP_EC_UNSUPPORTED, CAP_EC_ERROR_STATE},
      {"K24_H", 40, CAP_EC_UNSUPPORTED, CAP_EC_ERROR_STATE}, {"K26_H", 44, CAP_EC_UNSUPPORTED, CAP_EC_ERROR_STATE},
  };
  std::string cards;
  for (const Case& c : cases) cards += std::string("[Card ") + c.card + "]\nModel=" + c.card + "\nChannels=1\n\n";
  Install(cards);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    CaptureHandle h = 0;
    CCaptureDeviceGraph* g = Open(c.type, &h);
    ASSERT_NE(nullptr, g);
    DWORD value = 0;
    EXPECT_EQ(c.vga, g->SetSamplingPosition(0, 100));
    EXPECT_EQ(c.vga, g->GetSamplingPosition(1, 1, &value));
    EXPECT_EQ(c.vga, g->SetPhase(5));
    EXPECT_EQ(c.vga, g->GetPhase(1, &value));
    DeviceTimerInfo timer = {};
    EXPECT_EQ(c.timer, g->SetDeviceTimer(2030, 1, 1, 0, 0, 0));
    EXPECT_EQ(c.timer, g->GetDeviceTimer(&timer));
  }
}

// The K05 routes a new source; the K25B and K18B only store it.
TEST_F(CapModelShells, SourceChangesRouteOnlyOnTheRoutingForm) {
  Install("[Card a]\nModel=K05\n\n[Card b]\nModel=K18B\n");
  CaptureHandle h = 0;
  CCaptureDeviceGraph* k05 = Open(13, &h);
  ASSERT_NE(nullptr, k05);
  // Inputs 0 serial digital, 2 RGB.
  EXPECT_EQ(2, RoutedVideoInput(k05));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  EXPECT_EQ(0, RoutedVideoInput(k05));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 4));
  EXPECT_EQ(2, RoutedVideoInput(k05));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, 5));
  DWORD source = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &source));
  EXPECT_EQ(4u, source);

  CCaptureDeviceGraph* k18b = Open(27, &h);
  ASSERT_NE(nullptr, k18b);
  EXPECT_EQ(0, RoutedVideoInput(k18b));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, 4));
}

// K15: source 6 drops the WDM capture filter, source 5 loads it again.
TEST_F(CapModelShells, K15SwitchesBetweenItsWdmAndDigitalSources) {
  Install("[Card a]\nModel=K15\n");
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = Open(15, &h);
  ASSERT_NE(nullptr, g);
  EXPECT_TRUE(HasCaptureFilter(g));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, 7));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 6));
  EXPECT_FALSE(HasCaptureFilter(g));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 6));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 5));
  EXPECT_TRUE(HasCaptureFilter(g));
}

// K17_HN reads the embedded rate from the driver and takes any rate but
// 32, 44.1 and 48 kHz as 48 kHz.
TEST_F(CapModelShells, K17HnEmbeddedRate) {
  Install("[Card a]\nModel=K17_HN\nChannels=1\nSignal=1920x1080@60p,44100\n\n"
          "[Card b]\nModel=K24_H\nSignal=1920x1080@60p,96000\n");
  for (LONG type : {37L, 40L}) {
    CaptureHandle h = 0;
    ASSERT_NE(nullptr, Open(type, &h));
    AudioInfo audio = {1, 0};
    EXPECT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(h, &audio));
    EXPECT_EQ(type == 37 ? 44100u : 48000u, audio.dwSamplingRate);
  }
}

TEST_F(CapModelShells, K17SnTakesResolutionIndexesOnly) {
  Install("[Card a]\nModel=K17_SN\nChannels=1\n");
  CaptureHandle h = 0;
  ASSERT_NE(nullptr, Open(31, &h));
  VideoResolutionInfo custom = {1, 0, TRUE, 1280, 720};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoResolutionEx(h, &custom));
  VideoResolutionInfo index = {1, 7, FALSE, 1280, 720};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &index));
  VideoResolutionInfo stored = {1, 0, TRUE, 1, 1};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionEx(h, &stored));
  EXPECT_EQ(7u, stored.dwVideoResolution);
  EXPECT_FALSE(stored.bCustom);
  // The record is stored as given.
  EXPECT_EQ(1280u, stored.dwWidth);
  EXPECT_EQ(720u, stored.dwHeight);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, 3));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetEmbeddedAudioChannel(h, 3));
}

}  // namespace

namespace {

// The encoder-card Set calls that reached a capture filter, as
// "property:bytes" with the bytes in hex.
std::vector<std::string> EncCardSets(IVelkCardDriver* driver) {
  std::vector<std::string> out;
  for (LONG i = 0; i < driver->GetPropertyCallCount(); ++i) {
    VelkPropertyCall call = {};
    if (FAILED(driver->GetPropertyCall(i, &call)) || !call.isSet || call.set != KSPROPSETID_VelkEncCardProperties)
      continue;
    std::string text = std::to_string(call.id) + ":";
    char hex[4];
    for (DWORD b = 0; b < call.cbData && b < sizeof call.dataIn; ++b) {
      std::snprintf(hex, sizeof hex, "%02x", call.dataIn[b]);
      text += hex;
    }
    out.push_back(text);
  }
  return out;
}

// The K05 opens its device when the capture device is set up (K27_H and
// K28_HN do not); its encoder records are checked before they are stored.
TEST_F(CapModelShells, K05OpensTheDeviceAndChecksItsEncoderRecords) {
  Install("[Card a]\nModel=K05\n\n[Card b]\nModel=K28_HN\n");
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = Open(13, &h);
  ASSERT_NE(nullptr, g);
  CComPtr<IVelkCardDriver> driver = CaptureDriver(g);
  ASSERT_TRUE(driver);
  // Register write {0, 0, 6, 1, 1}, then device value 71 set to 0.
  EXPECT_EQ((std::vector<std::string>{"3:0000060101", "5:4700000000000000"}), EncCardSets(driver));

  CaptureHandle k28 = 0;
  CCaptureDeviceGraph* g28 = Open(34, &k28);
  ASSERT_NE(nullptr, g28);
  CComPtr<IVelkCardDriver> driver28 = CaptureDriver(g28);
  ASSERT_TRUE(driver28);
  EXPECT_TRUE(EncCardSets(driver28).empty());

  struct VideoCase {
    HwVideoEncoderInfo info;
    LONG result;
  };
  const VideoCase video[] = {
      {{1, 2, 1, 999, 0, 0}, CAP_EC_INVALID_PARAM}, {{1, 2, 1, 20001, 0, 0}, CAP_EC_INVALID_PARAM},
      {{1, 3, 1, 4000, 0, 0}, CAP_EC_INVALID_PARAM}, {{1, 2, 2, 4000, 0, 0}, CAP_EC_INVALID_PARAM},
      {{2, 2, 1, 4000, 0, 0}, CAP_EC_INVALID_PARAM}, {{1, 2, 1, 1000, 7, 9}, CAP_EC_SUCCESS},
      {{1, 2, 1, 20000, 5, 5}, CAP_EC_SUCCESS},
  };
  for (const VideoCase& c : video) {
    HwVideoEncoderInfo info = c.info;
    EXPECT_EQ(c.result, VelkHwSetVideoEncoderInfo(h, &info)) << c.info.dwBitrate;
  }
  HwVideoEncoderInfo stored = {1, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwGetVideoEncoderInfo(h, &stored));
  EXPECT_EQ(20000u, stored.dwBitrate);
  EXPECT_EQ(0u, stored.dwMinBitrate);
  EXPECT_EQ(0u, stored.dwMaxBitrate);

  struct AudioCase {
    HwAudioEncoderInfo info;
    LONG result;
  };
  const AudioCase audio[] = {
      {{1, 4, 1, 0}, CAP_EC_INVALID_PARAM}, {{1, 4, 14, 48000}, CAP_EC_INVALID_PARAM},
      {{1, 5, 14, 0}, CAP_EC_INVALID_PARAM}, {{1, 4, 14, 0}, CAP_EC_SUCCESS},
  };
  for (const AudioCase& c : audio) {
    HwAudioEncoderInfo info = c.info;
    EXPECT_EQ(c.result, VelkHwSetAudioEncoderInfo(h, &info)) << c.info.dwBitrate;
  }
  HwAudioEncoderInfo storedAudio = {1, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwGetAudioEncoderInfo(h, &storedAudio));
  EXPECT_EQ(14u, storedAudio.dwBitrate);

  // The encoder value (no export reaches it) needs a running graph.
  DWORD value = 0, low = 0, high = 0, fallback = 0;
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->HwSetEncoderValue(5));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->HwGetEncoderValue(&value));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->HwGetEncoderValueRange(&low, &high, &fallback));
}

}  // namespace

namespace {

// The encoder value on a running preview of the RGB input: 0 to 31, kept
// by the device; refused on the digital input.
TEST_F(CapModelShells, K05EncoderValueWhileRunning) {
  Install("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K05\nSignal=1920x1080@60p,48000\n");
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = Open(13, &h);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  DWORD low = 9, high = 0, fallback = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->HwGetEncoderValueRange(&low, &high, &fallback));
  EXPECT_EQ(0u, low);
  EXPECT_EQ(31u, high);
  EXPECT_EQ(6u, fallback);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->HwSetEncoderValue(32));
  EXPECT_EQ(CAP_EC_SUCCESS, g->HwSetEncoderValue(31));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, g->HwGetEncoderValue(&value));
  EXPECT_EQ(31u, value);

  // New video settings reach the device at once (bit rate 5000, the GOP
  // length of 30, 128 kbit/s audio) and the preview runs on.
  CComPtr<IVelkCardDriver> driver = CaptureDriver(g);
  ASSERT_TRUE(driver);
  driver->ClearPropertyLog();
  HwVideoEncoderInfo info = {1, 2, 1, 5000, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwSetVideoEncoderInfo(h, &info));
  EXPECT_EQ((std::vector<std::string>{"5:0500000088130000", "5:080000001e000000", "5:0600000080000000"}),
            EncCardSets(driver));
  EXPECT_EQ(RUNMODE_PREVIEW, g->GetRunMode());
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(h, 3));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->HwSetEncoderValue(1));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

}  // namespace
