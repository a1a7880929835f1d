// Controls of the VGA and SD models: colour controls as the driver gets
// them, the embedded audio rate from the channel status, VGA sampling on
// the analog RGB source, and which models keep the device timer.
#include <cstring>

#include "capmodel_vga_fixture.h"

namespace capmodelvga {
namespace {

// K01P runs brightness and hue around 0 on the device; contrast and
// saturation go as given.
TEST_F(CapModelVga, K01PColourControlsOffsetBrightnessAndHue) {
  CaptureHandle h = OpenCard("Model=K01D\n");
  ASSERT_NE(0u, h);
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoProcAmp(h, VideoProcAmp_Brightness, 128));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkGetVideoProcAmp(h, VideoProcAmp_Brightness, &value));
  ASSERT_TRUE(PreviewFlows(h));
  struct {
    LONG property;
    DWORD value;
    LONG device;
  } const cases[] = {{VideoProcAmp_Brightness, 128, 0},
                     {VideoProcAmp_Brightness, 118, -10},
                     {VideoProcAmp_Hue, 200, 72},
                     {VideoProcAmp_Contrast, 128, 128},
                     {VideoProcAmp_Saturation, 200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(h, c.property, c.value));
    std::vector<VelkProcAmpCall> calls = ProcAmpCalls(h);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(c.property, calls.back().property);
    EXPECT_EQ(c.device, calls.back().value);
    EXPECT_EQ(VideoProcAmp_Flags_Manual, calls.back().flags);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(h, c.property, &value));
    EXPECT_EQ(c.value, value);
  }
  // A value the device refuses is an unknown error.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoProcAmp(h, VideoProcAmp_Brightness, 300));
  EXPECT_EQ(172, ProcAmpCalls(h).back().value);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(h, VideoProcAmp_Brightness, &value));
  EXPECT_EQ(118u, value);
}

template <class Model>
class StoredProcAmp : public Probe<Model> {
 public:
  using Probe<Model>::Probe;
  LONG Stored(DWORD property) const { return this->m_lStoredProcAmp[property]; }
};

// K01P keeps the application's value also when the driver refuses it.
TEST_F(CapModelVga, K01PKeepsTheValueTheDriverRefused) {
  Install("[Settings]\nUnpaced=1\n\n[Card procamp]\nModel=K01D\nFail=ProcAmp.Set\n");
  auto* k01p = Open<StoredProcAmp<CCapDeviceK01P>>(0, 1);
  ASSERT_TRUE(k01p);
  EXPECT_EQ(-1, k01p->Stored(VideoProcAmp_Brightness));
  ASSERT_EQ(CAP_EC_SUCCESS, k01p->StartStreaming());
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, k01p->SetVideoProcAmp(VideoProcAmp_Brightness, 140));
  EXPECT_EQ(140, k01p->Stored(VideoProcAmp_Brightness));
  EXPECT_EQ(-1, k01p->Stored(VideoProcAmp_Hue));
}

// The K09 family passes values through; K10 has no colour controls.
TEST_F(CapModelVga, K09PassesValuesThroughK10HasNone) {
  CaptureHandle h = OpenCard("Model=K09\nSignal=720x480@29.97i,48000\n");
  ASSERT_NE(0u, h);
  ASSERT_TRUE(PreviewFlows(h));
  // 128 reaches the driver as 128, which its -128..127 range refuses.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoProcAmp(h, VideoProcAmp_Brightness, 128));
  EXPECT_EQ(128, ProcAmpCalls(h).back().value);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(h, VideoProcAmp_Hue, 20));
  EXPECT_EQ(20, ProcAmpCalls(h).back().value);
  DWORD value = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(h, VideoProcAmp_Hue, &value));
  EXPECT_EQ(20u, value);
  Reset();

  h = OpenCard("Model=K10\n");
  ASSERT_NE(0u, h);
  ASSERT_TRUE(PreviewFlows(h));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoProcAmp(h, VideoProcAmp_Brightness, 128));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetVideoProcAmp(h, VideoProcAmp_Brightness, &value));
  EXPECT_TRUE(ProcAmpCalls(h).empty());
}

// The channel-status byte of the digital source gives the embedded rate on
// K02, K03X and K12 (one reading); the others have none.
TEST_F(CapModelVga, EmbeddedRateFromTheChannelStatus) {
  struct {
    const char* model;
    DWORD captureType;
  } const models[] = {{"K03X", 0}, {"K02", 2}, {"K12", 2}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    CaptureHandle h = OpenCard(std::string("Model=") + m.model + "\nChannelStatus=0x08\n", m.captureType);
    ASSERT_NE(0u, h);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
    AudioInfo info = {1, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(h, &info));
    EXPECT_EQ(88200u, info.dwSamplingRate);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, m.captureType ? 2 : 4));
    DWORD rate = 0;
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object(h)->GetEmbeddedAudioSamplingRate(&rate));
    Reset();
  }
  // One reading: the second receiver address is not tried.
  CaptureHandle h = OpenCard("Model=K03X\nChannelStatus=0x0A\nFail=Get.0.144\n");
  ASSERT_NE(0u, h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  DWORD rate = 0;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Object(h)->GetEmbeddedAudioSamplingRate(&rate));
  Reset();

  for (const char* model : {"K03", "K01D", "K09", "K10"}) {
    SCOPED_TRACE(model);
    h = OpenCard(std::string("Model=") + model + "\n");
    ASSERT_NE(0u, h);
    DWORD source = 0;
    for (DWORD s : Sources(h)) {
      if (VelkSetVideoSource(h, s) != CAP_EC_SUCCESS) continue;
      ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &source));
      EXPECT_EQ(CAP_EC_UNSUPPORTED, Object(h)->GetEmbeddedAudioSamplingRate(&rate)) << "source " << s;
    }
    Reset();
  }
}

// Sets of the device-value property that reached the driver.
LONG DeviceValueSets(IBaseFilter* capture) {
  CComPtr<IVelkCardDriver> driver = Driver(capture);
  LONG sets = 0;
  for (LONG i = 0; driver && i < driver->GetPropertyCallCount(); ++i) {
    VelkPropertyCall call{};
    if (SUCCEEDED(driver->GetPropertyCall(i, &call)) && call.isSet && call.set == KSPROPSETID_VelkProperties &&
        call.id == velk::cardprops::kDeviceValue)
      ++sets;
  }
  return sets;
}

struct VgaCase {
  const char* model;
  DWORD captureType;
  DWORD vgaSource;
  DWORD otherSource;
};

class CapModelVgaSampling : public CapModelVga, public ::testing::WithParamInterface<VgaCase> {};

// VGA sampling works on the RGB source while the preview runs, inside the
// device's range; a value past it writes nothing.
TEST_P(CapModelVgaSampling, OnTheRgbSourceInsideTheDeviceRange) {
  const VgaCase& c = GetParam();
  CaptureHandle h = OpenCard(std::string("Model=") + c.model + "\n", c.captureType);
  ASSERT_NE(0u, h);
  CCaptureDeviceGraph* g = Object(h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, c.vgaSource));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->SetPhase(1));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->GetPhase(0, &value));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  DWORD maximum = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetPhase(1, &maximum));
  EXPECT_EQ(31u, maximum);
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetPhase(0, &value));
  EXPECT_EQ(0u, value);
  const LONG before = DeviceValueSets(CaptureFilter(h));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetPhase(maximum + 1));
  EXPECT_EQ(before, DeviceValueSets(CaptureFilter(h)));
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetPhase(maximum));
  EXPECT_EQ(before + 1, DeviceValueSets(CaptureFilter(h)));
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetPhase(2, &value));
  EXPECT_EQ(maximum, value);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetPhase(4, &value));
  // Position type 0 and any other type are two values.
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetSamplingPosition(0, 7));
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetSamplingPosition(5, 4095));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetSamplingPosition(1, 4096));
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetSamplingPosition(0, 2, &value));
  EXPECT_EQ(7u, value);
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetSamplingPosition(1, 2, &value));
  EXPECT_EQ(4095u, value);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));

  // Any other source has none.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, c.otherSource));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetPhase(1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetSamplingPosition(0, 0, &value));
}

INSTANTIATE_TEST_SUITE_P(Models, CapModelVgaSampling,
                         ::testing::Values(VgaCase{"K03X", 0, 4, 3}, VgaCase{"K02", 2, 2, 3},
                                           VgaCase{"K12", 3, 2, 0}),
                         [](const ::testing::TestParamInfo<VgaCase>& info) {
                           return std::string(info.param.model);
                         });

// K03 samples its only source; the models without an RGB input answer
// CAP_EC_UNSUPPORTED. The device timer stays with K03 and K03X alone.
TEST_F(CapModelVga, VgaSamplingAndTimerByModel) {
  struct {
    const char* model;
    bool vga, timer;
  } const models[] = {{"K03", true, true},  {"K03X", true, true},       {"K01D", false, false}, {"K02", false, false},
                      {"K12", false, false}, {"K09", false, false},     {"K04_PAL_SQ", false, false},
                      {"K23_A", false, false}, {"K10", false, false}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    CaptureHandle h = OpenCard(std::string("Model=") + m.model + "\n");
    ASSERT_NE(0u, h);
    CCaptureDeviceGraph* g = Object(h);
    DeviceTimerInfo timer = {};
    // Before a start the kept timer answers the state, the others the lack.
    EXPECT_EQ(m.timer ? CAP_EC_ERROR_STATE : CAP_EC_UNSUPPORTED, g->GetDeviceTimer(&timer));
    EXPECT_EQ(m.timer ? CAP_EC_ERROR_STATE : CAP_EC_UNSUPPORTED, g->SetDeviceTimer(2030, 1, 1, 0, 0, 0));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    DWORD value = 0;
    EXPECT_EQ(m.vga ? CAP_EC_SUCCESS : CAP_EC_UNSUPPORTED, g->GetPhase(1, &value));
    EXPECT_EQ(m.timer ? CAP_EC_SUCCESS : CAP_EC_UNSUPPORTED, g->GetDeviceTimer(&timer));
    Reset();
  }
}

}  // namespace
}  // namespace capmodelvga

namespace capmodelvga {
namespace {

// K01P reads SD signal information only through the analog decoder.
TEST_F(CapModelVga, K01PSignalInformationNeedsTheDecoder) {
  CaptureHandle h = OpenCard("Model=K01D\nSignal=720x480@29.97i,48000\n");
  ASSERT_NE(0u, h);
  VideoInfo info = {2, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(h, &info));
  EXPECT_EQ(720u, info.dwWidth);
  EXPECT_EQ(480u, info.dwHeight);
  EXPECT_EQ(2997u, info.dwFramerate);
  Reset();

  h = OpenCard("Model=K01D\nSignal=720x480@29.97i,48000\nFail=get_TVFormat\n", 0, "decoder");
  ASSERT_NE(0u, h);
  info = {2, 0, 0, 0, 0, 0};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetVideoInfo(h, &info));
}

// Bad arguments and failing drivers give result codes and leave the
// settings as they were.
TEST_F(CapModelVga, BadInputGivesCodesAndKeepsTheSettings) {
  CaptureHandle h = OpenCard("Model=K09\n");
  ASSERT_NE(0u, h);
  CCaptureDeviceGraph* g = Object(h);
  EXPECT_FALSE(g->GetCaptureVideoInfo(nullptr));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetVideoProcAmp(7, 1));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoProcAmp(7, &value));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoProcAmp(0, nullptr));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(h, 0));
  Reset();

  // A signal that cannot be read fails the start, which leaves the object
  // idle.
  h = OpenCard("Model=K03X\nFail=get_HorizontalLocked\n", 0, "locked");
  ASSERT_NE(0u, h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, kAuto));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, kAuto));
  CaptureDeviceSetting s = {};
  EXPECT_FALSE(Object(h)->GetCaptureVideoInfo(&s));
  Reset();

  h = OpenCard("Model=K23_A\n");
  ASSERT_NE(0u, h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(h, 1));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoFormat(h, 5));
  VideoResolutionInfo res = {};
  res.dwVersion = 1;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionEx(h, &res));
  EXPECT_EQ(kIndex720x576, res.dwVideoResolution);
  DWORD format = 99;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoFormat(h, &format));
  EXPECT_EQ(1u, format);
}

}  // namespace
}  // namespace capmodelvga
