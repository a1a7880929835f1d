// The K17_HN, K24_H and K26_H through the exports on their unpaced
// simulated cards: the embedded rate the driver reports, the audio format
// the start picks among the capture pin's capabilities (a WAV capture read
// by sox), colour controls on the driver's range, and the source switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capmodel_table_support.h"

namespace {

using namespace capmodeltable;

struct Model {
  const char* name;
  LONG type;
};
constexpr Model kModels[] = {{"K17_HN", 37}, {"K24_H", 40}, {"K26_H", 44}};

class CapModelK17Hn : public CapModelTable {
 protected:
  // One unpaced card of the model with extra data-file lines, opened.
  CCaptureDeviceGraph* OpenCard(const Model& m, const std::string& lines, CaptureHandle* ph) {
    Install(std::string("[Settings]\nUnpaced=1\n\n[Card a]\nModel=") + m.name + "\n" + lines);
    return OpenType(m.type, CAPTURE_TYPE_SECONDARY, ph);
  }
  static CComPtr<IAMVideoProcAmp> ProcAmp(CCaptureDeviceGraph* g) {
    CComPtr<IBaseFilter> filter;
    CComPtr<IAMVideoProcAmp> procAmp;
    if (g && g->GraphBuilder() &&
        SUCCEEDED(g->GraphBuilder()->FindFilterByName(u"Velkora Video Capture Filter", &filter)) && filter)
      filter->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp));
    return procAmp;
  }
  static LONG DriverValue(IAMVideoProcAmp* procAmp, LONG property) {
    LONG value = -1, flags = 0;
    EXPECT_TRUE(SUCCEEDED(procAmp->Get(property, &value, &flags)));
    return value;
  }
};

// 32, 44.1 and 48 kHz are answered as the driver reports them, anything
// else as 48 kHz; a driver that does not answer still leaves 48 kHz.
TEST_F(CapModelK17Hn, TheDriversEmbeddedRateIsNormalised) {
  struct Case {
    std::string lines;
    LONG result;
    DWORD rate;
  } cases[] = {
      {"Signal=1920x1080@60p,96000\n", CAP_EC_SUCCESS, 48000},
      {"Signal=1920x1080@60p,44100\n", CAP_EC_SUCCESS, 44100},
      {"Signal=1920x1080@60p,32000\n", CAP_EC_SUCCESS, 32000},
      {"Signal=1920x1080@60p,22050\n", CAP_EC_SUCCESS, 48000},
      {"Signal=1920x1080@60p,44100\nFail=Get.1033\n", CAP_EC_UNKNOWN_ERROR, 48000},
  };
  for (const Model& m : kModels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + " " + c.lines);
      CaptureHandle h = 0;
      CCaptureDeviceGraph* g = OpenCard(m, c.lines, &h);
      ASSERT_NE(nullptr, g);
      DWORD rate = 0;
      EXPECT_EQ(c.result, g->GetEmbeddedAudioSamplingRate(&rate));
      EXPECT_EQ(c.rate, rate);
      if (c.result == CAP_EC_SUCCESS) {
        AudioInfo audio = {1, 0};
        EXPECT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(h, &audio));
        EXPECT_EQ(c.rate, audio.dwSamplingRate);
      }
      Reset();
    }
  }
}

// With the automatic rate the start sets the pin's 44.1-kHz capability and
// a WAV capture runs at that rate.
TEST_F(CapModelK17Hn, AWavCaptureRunsAtTheEmbeddedRate) {
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox missing";
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    CaptureHandle h = 0;
    ASSERT_NE(nullptr, OpenCard(m, "Signal=1920x1080@60p,44100\n", &h));
    std::filesystem::create_directories(root_.path() + "/c/k17");
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    AudioCaptureInfo wav = {4, u"C:\\k17\\embedded.wav", nullptr, nullptr, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStartEx(h, wav));
    const std::string file = root_.path() + "/c/k17/embedded.wav";
    ASSERT_TRUE(WaitFor([&] {
      std::error_code ec;
      return std::filesystem::file_size(file, ec) > 176400 && !ec;
    }));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStop(h));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
    EXPECT_EQ("44100\n", velktest::run_capture("sox --i -r '" + file + "'"));
    Reset();
  }
}

// A pin that offers 48 kHz only cannot take a 44.1-kHz input: the start
// fails and leaves the object idle; a 48-kHz input starts on the same pin.
TEST_F(CapModelK17Hn, ARateThePinLacksFailsTheStart) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    CaptureHandle h = 0;
    CCaptureDeviceGraph* g = OpenCard(m, "Signal=1920x1080@60p,44100\nFormats=48000/2/16\n", &h);
    ASSERT_NE(nullptr, g);
    EXPECT_NE(CAP_EC_SUCCESS, VelkStartStreaming(h));
    EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
    EXPECT_EQ(std::vector<std::u16string>{u"Velkora Video Capture Filter"}, FilterNames(g));
    EXPECT_NE(CAP_EC_SUCCESS, VelkStartStreaming(h));
    Reset();
    ASSERT_NE(nullptr, g = OpenCard(m, "Signal=1920x1080@60p,48000\nFormats=48000/2/16\n", &h));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
    Reset();
  }
}

// The application's 0..255 is spread over the driver's range: on 0..100
// 255 is sent as 100, 128 as 50, and 50 reads back as 126; on -128..127
// 128 is 0 both ways; 0..255 is the identity.
TEST_F(CapModelK17Hn, ColourControlsAreScaledToTheDriversRange) {
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenCard(kModels[0],
                                    "ProcAmpBrightness=0,100,50\nProcAmpContrast=-128,127,0\n"
                                    "ProcAmpHue=0,255,128\n",
                                    &h);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoProcAmp(h, 0, 128));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkGetVideoProcAmp(h, 0, &value));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  CComPtr<IAMVideoProcAmp> procAmp = ProcAmp(g);
  ASSERT_TRUE(procAmp);
  struct Case {
    LONG property;
    DWORD set;
    LONG sent;
    DWORD read;
  } cases[] = {
      {0, 255, 100, 253}, {0, 128, 50, 126}, {0, 0, 0, 0},
      {1, 128, 0, 128},   {1, 0, -128, 0},   {1, 255, 127, 255},
      {2, 200, 200, 200}, {2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.property) + ":" + std::to_string(c.set));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(h, c.property, c.set));
    EXPECT_EQ(c.sent, DriverValue(procAmp, c.property));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(h, c.property, &value));
    EXPECT_EQ(c.read, value);
  }
  // A value the driver holds is read on the application's scale.
  ASSERT_TRUE(SUCCEEDED(procAmp->Set(0, 50, VideoProcAmp_Flags_Manual)));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(h, 0, &value));
  EXPECT_EQ(126u, value);
  // Off the scale, an unknown control or no place for the answer: nothing
  // is sent.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoProcAmp(h, 0, 256));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoProcAmp(h, 0, 0xFFFFFFFFu));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetVideoProcAmp(4, 10));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoProcAmp(4, &value));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoProcAmp(0, nullptr));
  EXPECT_EQ(50, DriverValue(procAmp, 0));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// Failing driver calls are reported, and nothing is sent after a failed
// range read.
TEST_F(CapModelK17Hn, FailingColourControlCallsAreReported) {
  for (const char* fail : {"ProcAmp.GetRange", "ProcAmp.Set", "ProcAmp.Get"}) {
    SCOPED_TRACE(fail);
    CaptureHandle h = 0;
    CCaptureDeviceGraph* g =
        OpenCard(kModels[1], std::string("ProcAmpSaturation=0,100,40\nFail=") + fail + "\n", &h);
    ASSERT_NE(nullptr, g);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    const bool setFails = std::string(fail) != "ProcAmp.Get";
    EXPECT_EQ(setFails ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS, VelkSetVideoProcAmp(h, 3, 255));
    DWORD value = 0;
    const bool getFails = std::string(fail) != "ProcAmp.Set";
    EXPECT_EQ(getFails ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS, VelkGetVideoProcAmp(h, 3, &value));
    CComPtr<IAMVideoProcAmp> procAmp = ProcAmp(g);
    ASSERT_TRUE(procAmp);
    LONG driver = -1, flags = 0;
    if (SUCCEEDED(procAmp->Get(3, &driver, &flags))) {
      EXPECT_EQ(setFails ? 40 : 100, driver);
    }
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
    Reset();
  }
}

// Source 3 is the only source; it is not switched while running, and the
// VGA controls are not offered. The capture setting comes from the stored
// size and rate.
TEST_F(CapModelK17Hn, TheSingleSourceAndItsStoredSetting) {
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenCard(kModels[2], "", &h);
  ASSERT_NE(nullptr, g);
  for (DWORD source : {0u, 4u, 5u, 6u}) EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, source));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetSamplingPosition(0, 1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetSamplingPosition(0, 0, &value));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetPhase(1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetPhase(0, &value));
  EXPECT_EQ(CAP_EC_SUCCESS, g->RouteCrossbar(3));

  VideoResolutionInfo custom = {1, 0, TRUE, 1280, 720};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &custom));
  CaptureDeviceSetting setting = {};
  ASSERT_TRUE(g->GetCaptureVideoInfo(&setting));
  EXPECT_EQ(1280u, setting.dwWidth);
  EXPECT_EQ(720u, setting.dwHeight);

  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(h, 3));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

}  // namespace
