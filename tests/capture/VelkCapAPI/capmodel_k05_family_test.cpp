// The boards of the K05 family through the exports: the signal record they
// share, what each board's inputs make of sizes and routes, the colour
// space after the run, and the capture setting from the signal.
#include <gtest/gtest.h>

#include "capmodel_k05_fixture.h"

namespace capmodelk05 {
namespace {

constexpr DWORD kNone = static_cast<DWORD>(-1);

// An interlaced input reported by its 540-line fields at 59.94: the full
// frame at 29.97 on every board.
TEST_F(CapModelK05, EveryBoardReportsTheFramesOfAnInterlacedRecord) {
  for (const char* model : {"K05", "K25B", "K18B", "K22_SN", "K22_HN", "K27_H"}) {
    SCOPED_TRACE(model);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card(model, "1920x1080@60p,48000", "SignalRecord=2,5994,1920,540,0\n")));
    VideoInfo v1 = {1, 0, 0, 9, 9, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &v1));
    EXPECT_EQ(1920u, v1.dwWidth);
    EXPECT_EQ(1080u, v1.dwHeight);
    EXPECT_EQ(0, v1.bProgressive);
    EXPECT_EQ(0u, v1.dwFormat);
    EXPECT_EQ(30u, v1.dwFramerate);
    VideoInfo v2 = {2, 0, 0, 9, 9, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &v2));
    EXPECT_EQ(1080u, v2.dwHeight);
    EXPECT_EQ(2997u, v2.dwFramerate);
    // A 50-Hz field rate: 25 frames, the 25-Hz family.
    ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card(model, "1920x1080@60p,48000", "SignalRecord=2,50,1920,288,0\n")));
    v2 = {2, 0, 0, 9, 9, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &v2));
    EXPECT_EQ(576u, v2.dwHeight);
    EXPECT_EQ(1u, v2.dwFormat);
    EXPECT_EQ(2500u, v2.dwFramerate);
  }
}

// K27_H: no crossbar and no device opening; its preview runs all the same.
TEST_F(CapModelK05, K27HPreviewsWithoutCrossbar) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K27_H")));
  EXPECT_FALSE(Crossbar());
  EXPECT_EQ(1u, FilterNames().size());
  EXPECT_TRUE(Calls(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncRegisterWrite).empty());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_TRUE(HasFilter(u"Planar Color Format Converter"));
  EXPECT_TRUE(HasFilter(u"Velkora Callback Filter For Encoder SDK"));
  ExpectFrames(640, 480, 0);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// K25B, an SD digital board: a 640 x 480 setting (the signal's size, no
// size chosen) is captured as 720 x 480; 720 x 576 stays.
TEST_F(CapModelK05, K25BTakes640x480As720x480) {
  const struct {
    const char* signal;
    LONG capturedWidth, capturedHeight;
  } cases[] = {{"640x480@59.94p,48000", 720, 480}, {"720x576@50p,48000", 720, 576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K25B", c.signal)));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(handle_, kNone));
    CapVideoSourceSetting setting = {};
    Object()->GetCapVideoSourceSetting(5, &setting);
    setting.VideoResolution.dwVideoResolution = kNone;
    ASSERT_EQ(CAP_EC_SUCCESS, Object()->SetCapVideoSourceSetting(5, setting));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    const VIDEOINFOHEADER format = CaptureFormat();
    EXPECT_EQ(c.capturedWidth, format.bmiHeader.biWidth);
    EXPECT_EQ(c.capturedHeight, format.bmiHeader.biHeight);
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  }
}

// K18B: the digital input's audio from the line input when audio source
// 0x10 is chosen (crossbar inputs: 0 SDI with 2, 1 line with 4).
TEST_F(CapModelK05, K18BRoutesLineAudioForAudioSource0x10) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K18B")));
  EXPECT_EQ(0, RoutedTo(kVideoOut));
  EXPECT_EQ(2, RoutedTo(kAudioOut));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x10));
  EXPECT_EQ(0, RoutedTo(kVideoOut));
  EXPECT_EQ(4, RoutedTo(kAudioOut));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x8));
  EXPECT_EQ(2, RoutedTo(kAudioOut));
}

// After the run the processor takes the driver's colour-space mode mapped
// (0 -> 1, 1 -> 0, 2 -> 3, 3 -> 2); a mode out of range leaves it alone.
TEST_F(CapModelK05, K05HandsTheMappedColourSpaceToTheProcessor) {
  const struct {
    DWORD device;
    int processor;
  } cases[] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K05", "1920x1080@60p,48000", "EncValues=35:" + std::to_string(c.device) + "\n")));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    const std::string log = ProcessorLog();
    for (int v = 1; v <= 3; ++v)
      EXPECT_EQ(v == c.processor, Occurrences(log, "ConfigureCapture(" + std::to_string(v) + ")") > 0) << log;
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  }
}

// The capture setting from the signal when the format is automatic: the
// signal's size at the record's frame rate, or the chosen size; without a
// signal the chosen size (640 x 480 for none) with the pin's interval kept.
TEST_F(CapModelK05, K05CaptureSettingFromTheSignal) {
  const struct {
    const char* signal;
    DWORD width, height;  // chosen size, 0 for the index
    LONG capturedWidth, capturedHeight;
    LONGLONG interval;  // 0: as the driver offered it
  } cases[] = {
      {"1280x720@50p,48000", 1280, 720, 1280, 720, 200000},
      {"1920x1080@29.97p,48000", 1280, 720, 1280, 720, 333333},
      {"none", 1920, 1080, 1920, 1080, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K05", c.signal)));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoFormat(handle_, kNone));
    ASSERT_EQ(CAP_EC_SUCCESS, SetResolution(c.width, c.height));
    const LONGLONG offered = CaptureFormat().AvgTimePerFrame;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    const VIDEOINFOHEADER format = CaptureFormat();
    EXPECT_EQ(c.capturedWidth, format.bmiHeader.biWidth);
    EXPECT_EQ(c.capturedHeight, format.bmiHeader.biHeight);
    EXPECT_EQ(c.interval ? c.interval : offered, format.AvgTimePerFrame);
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  }
}

// The device is opened with the capture device and closed with it (the
// deletion used to leave it open): the
// register {6, 1} is 1 while the object lives, 0 after its deletion, when
// device value 70 is 1.
TEST_F(CapModelK05, K05OpensAndClosesItsDevice) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K05")));
  CComPtr<IBaseFilter> capture = CaptureFilter();
  CComPtr<IVelkCardDriver> driver = Driver(capture);
  ASSERT_TRUE(driver);
  BYTE block[2] = {9, 9};
  ASSERT_EQ(S_OK, driver->ReadRegisters(6, block, sizeof block));
  EXPECT_EQ(1, block[1]);
  EXPECT_EQ(0, LastDeviceValue(71));
  EXPECT_EQ(-1, LastDeviceValue(70));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  Close();
  ASSERT_EQ(S_OK, driver->ReadRegisters(6, block, sizeof block));
  EXPECT_EQ(0, block[1]);
  CComPtr<IKsPropertySet> props;
  ASSERT_EQ(S_OK, capture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)));
  DWORD value[2] = {70, 0}, returned = 0;
  ASSERT_EQ(S_OK, props->Get(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncDeviceValue, value,
                             sizeof value, value, sizeof value, &returned));
  EXPECT_EQ(1u, value[1]);
}

// K22_HN takes its stored size and rate without reading the signal.
TEST_F(CapModelK05, K22HnCapturesItsStoredSize) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(K05Card("K22_HN", "1920x1080@60p,48000")));
  ASSERT_EQ(CAP_EC_SUCCESS, SetResolution(1280, 720));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  const VIDEOINFOHEADER format = CaptureFormat();
  EXPECT_EQ(1280, format.bmiHeader.biWidth);
  EXPECT_EQ(720, format.bmiHeader.biHeight);
  EXPECT_TRUE(Calls(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncSignalRate).empty());
  ExpectFrames(1280, 720, 0);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// With two cards installed each object takes the encoder filter of its own
// card (the device paths agree up to their interface class).
TEST_F(CapModelK05, K05TakesTheEncoderOfItsOwnCard) {
  Install(K05Card("K05") + "\n" + K05Card("K05").substr(std::string("[Settings]\nUnpaced=1\n\n").size()));
  for (DWORD device : {1u, 0u}) {
    SCOPED_TRACE(device);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(device, nullptr, &handle_));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    const std::string path = DevicePathOf(CaptureFilter());
    const std::string head = path.substr(0, path.find('{'));
    int encoders = 0;
    for (const std::u16string& name : FilterNames()) {
      const std::string narrow(name.begin(), name.end());
      if (narrow.find("{19689bf6") != std::string::npos) {
        ++encoders;
        EXPECT_EQ(0u, narrow.rfind(head, 0)) << narrow;
      }
    }
    EXPECT_EQ(1, encoders);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
    Close();
  }
}

}  // namespace
}  // namespace capmodelk05
