// The K05's preview through the exports: the planar capture type with the
// signal's rate, the converter and the encoded-stream chain in the graph,
// the on-board encoder's settings on the device, and failures that leave
// nothing behind.
#include <gtest/gtest.h>

#include "cap_device_k05.h"
#include "capmodel_k05_fixture.h"
#include "velk_planarconv.h"

namespace capmodelk05 {
namespace {

const char16_t* const kDeviceChain[] = {u"Planar Color Format Converter", u"Velkora Callback Filter",
                                        u"Velkora Callback Filter For Encoder SDK", u"NULL Render"};

// K05 at 1080p59.94 with the size and rate taken from the signal: the
// driver's planar type at 1/60 s, the converter behind it, callbacks at
// the size, and the encoder filter fed by the capture filter's stream pin.
TEST_F(CapModelK05, K05PreviewsThePlanarTypeAtTheSignalsRate) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K05", "1920x1080@59.94p,48000")));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(handle_, static_cast<DWORD>(-1)));
  ASSERT_EQ(CAP_EC_SUCCESS, SetResolution(1920, 1080));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));

  const VIDEOINFOHEADER format = CaptureFormat();
  EXPECT_EQ(166666, format.AvgTimePerFrame);
  EXPECT_EQ(MEDIASUBTYPE_VelkDriverYV12.Data1, format.bmiHeader.biCompression);
  EXPECT_EQ(1920, format.bmiHeader.biWidth);
  EXPECT_EQ(1080, format.bmiHeader.biHeight);
  for (const char16_t* name : kDeviceChain) EXPECT_TRUE(HasFilter(name)) << std::string(name, name + 8);

  // The capture pin feeds the converter; the stream pin the encoder filter.
  CComPtr<IBaseFilter> converter = Filter(u"Planar Color Format Converter");
  ASSERT_TRUE(converter);
  CComPtr<IPin> in, upstream;
  ASSERT_EQ(S_OK, Object()->GetPin(converter, PINDIR_INPUT, 0, &in));
  ASSERT_EQ(S_OK, in->ConnectedTo(&upstream));
  PIN_INFO pin = {};
  ASSERT_EQ(S_OK, upstream->QueryPinInfo(&pin));
  EXPECT_TRUE(pin.pFilter == CaptureFilter().p);
  if (pin.pFilter) pin.pFilter->Release();
  const std::string encoderName = DevicePathOf(CaptureFilter()).substr(0, DevicePathOf(CaptureFilter()).find('{'));
  bool encoder = false;
  for (const std::u16string& name : FilterNames())
    encoder |= std::string(name.begin(), name.end()).rfind(encoderName, 0) == 0 &&
               name.find(u"{19689bf6") != std::u16string::npos;
  EXPECT_TRUE(encoder) << "the encoder filter under its device path";

  ExpectFrames(1920, 1080, 0);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  for (const char16_t* name : kDeviceChain) EXPECT_FALSE(HasFilter(name));
}

// The video bit rate's range, the unused rates stored as 0, the audio
// code's kbit/s on the device, and a running preview that takes them at
// once.
TEST_F(CapModelK05, K05EncoderSettingsReachTheDevice) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K05")));
  for (DWORD rate : {999u, 20001u}) {
    HwVideoEncoderInfo info = {1, 2, 1, rate, 0, 0};
    EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkHwSetVideoEncoderInfo(handle_, &info)) << rate;
  }
  for (DWORD rate : {1000u, 20000u}) {
    HwVideoEncoderInfo info = {1, 2, 1, rate, 1500, 2500};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkHwSetVideoEncoderInfo(handle_, &info)) << rate;
    HwVideoEncoderInfo stored = {1, 0, 0, 0, 9, 9};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkHwGetVideoEncoderInfo(handle_, &stored));
    EXPECT_EQ(rate, stored.dwBitrate);
    EXPECT_EQ(0u, stored.dwMinBitrate);
    EXPECT_EQ(0u, stored.dwMaxBitrate);
  }
  // Idle, nothing is written; the start writes the three values.
  EXPECT_EQ(-1, LastDeviceValue(5));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(20000, LastDeviceValue(5));
  EXPECT_EQ(30, LastDeviceValue(8));
  EXPECT_EQ(128, LastDeviceValue(6));

  // While previewing: the audio codes in kbit/s, each applied at once.
  const struct {
    DWORD code;
    LONG kbps;
  } codes[] = {{14, 32}, {13, 64}, {0, 96}, {2, 128}, {6, 192}, {8, 256}};
  for (const auto& c : codes) {
    HwAudioEncoderInfo info = {1, 4, c.code, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkHwSetAudioEncoderInfo(handle_, &info)) << c.code;
    EXPECT_EQ(c.kbps, LastDeviceValue(6)) << c.code;
    EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  }
  HwAudioEncoderInfo refused = {1, 4, 1, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkHwSetAudioEncoderInfo(handle_, &refused));
  HwVideoEncoderInfo video = {1, 2, 1, 4000, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwSetVideoEncoderInfo(handle_, &video));
  EXPECT_EQ(4000, LastDeviceValue(5));
  ExpectFrames(640, 480, 0);
}

// A device write that fails while the preview runs is reported (it used to
// be answered with success); the record is kept and the preview restarted.
TEST_F(CapModelK05, K05ReportsAFailingEncoderWriteWhilePreviewing) {
  // Set calls of property 5: the opening (71), the start's three values,
  // then the first write of the change fails.
  ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K05", "1920x1080@60p,48000", "Fail=Set.5@1+4\n")));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  HwVideoEncoderInfo video = {1, 2, 1, 6000, 0, 0};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkHwSetVideoEncoderInfo(handle_, &video));
  HwVideoEncoderInfo stored = {1, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwGetVideoEncoderInfo(handle_, &stored));
  EXPECT_EQ(6000u, stored.dwBitrate);
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  // The next change goes through.
  HwAudioEncoderInfo audio = {1, 4, 14, 0};
  EXPECT_EQ(CAP_EC_SUCCESS, VelkHwSetAudioEncoderInfo(handle_, &audio));
  EXPECT_EQ(6000, LastDeviceValue(5));
  EXPECT_EQ(32, LastDeviceValue(6));
  ExpectFrames(640, 480, 0);
}

// [HW_ENCODER] GOP_LENGTH of the settings file is the device's GOP length.
TEST_F(CapModelK05, K05GopLengthFromTheSettingsFile) {
  Install(K05Card("K05"));
  const std::string ini = root_.path() + "/k05.ini";
  velktest::write_file(ini, "[HW_ENCODER]\r\nGOP_LENGTH=12\r\n");
  auto* k05 = Make<Probe<CCapDeviceK05>>(0, CAPTURE_TYPE_SECONDARY);
  const std::u16string wide(ini.begin(), ini.end());
  ASSERT_EQ(S_OK, k05->GetIniFileSetting(wide.c_str()));
  ASSERT_TRUE(k05->Initialize());
  ASSERT_EQ(CAP_EC_SUCCESS, k05->StartStreaming());
  CComPtr<IVelkCardDriver> driver = Driver(k05->Capture());
  ASSERT_TRUE(driver);
  std::vector<DWORD> gop;
  for (LONG i = 0; i < driver->GetPropertyCallCount(); ++i) {
    VelkPropertyCall call = {};
    if (SUCCEEDED(driver->GetPropertyCall(i, &call)) && call.isSet && call.set == KSPROPSETID_VelkEncCardProperties &&
        call.id == velk::cardprops::kEncDeviceValue && call.dataIn[0] == 8)
      gop.push_back(call.dataIn[4]);
  }
  EXPECT_EQ(std::vector<DWORD>{12}, gop);
  EXPECT_EQ(CAP_EC_SUCCESS, k05->StopStreaming());
}

// Failures while the device part is built fail the start and leave only
// the card's capture filter and crossbar in the graph; the next start runs.
TEST_F(CapModelK05, K05StartFailuresLeaveNoFilterBehind) {
  const char* const rules[] = {
      "Fail=Set.5@1+1\n",       // the start's first encoder write
      "Fail=SetFormat.Audio@1\n",  // the card's audio, behind the converter
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K05", "1920x1080@60p,48000", rule)));
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkStartStreaming(handle_));
    EXPECT_EQ(RUNMODE_NULL, Object()->GetRunMode());
    EXPECT_EQ(2u, FilterNames().size());
    EXPECT_TRUE(CaptureFilter());
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    for (const char16_t* name : kDeviceChain) EXPECT_TRUE(HasFilter(name));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  }
}

}  // namespace
}  // namespace capmodelk05
