// K11 and K11B through the exports: the encoder-card signal record, the
// embedded rate, the colour controls, the exact-size YUY2 format, the
// colour-space mode after the run and the crossbar routes.
#include <gtest/gtest.h>

#include "cap_device_k11.h"
#include "capmodel_enc_fixture.h"

namespace capmodelenc {
namespace {

// The constants are DWORD while RoutedTo answers a LONG, hence the casts in the comparisons. Its
// -1 for an unrouted output becomes 0xFFFFFFFF, which equals no input here, so a missing route
// still fails the check.
constexpr DWORD kRgbInput = 2;       // sdi+rgb crossbar: SDI 0 (audio 1), RGB 2 (audio 3)
constexpr DWORD kRgbAudioInput = 3;
constexpr DWORD kSdiInput = 0;
constexpr DWORD kSdiAudioInput = 1;

// One SignalRecord line of the card file and the answers it must give. The record holds state,
// rate, width, height and a progressive flag, the height of an interlaced signal being that of one
// field.
struct RecordCase {
  const char* record;
  LONG presence;  // VelkGetSignalPresence's answer
  BOOL present;
  VideoInfo v1, v2;  // dwVersion, width, height, progressive, format, rate
};

// Each record gets a card and object of its own and is read through both exports, with
// VelkGetVideoInfo asked once per structure version.
TEST_F(CapModelEnc, K11ReadsTheSignalRecord) {
  // Version 1 wants the rate in whole frames, version 2 in hundredths. A rate of 60 without the
  // progressive flag counts fields, so it gives 30 and 3000; 5994 with the flag gives 60 and 5994.
  // The format is 1 for the 50 Hz record and 0 for the others.
  const RecordCase cases[] = {
      {"2,60,1920,540,0", CAP_EC_SUCCESS, TRUE, {1, 1920, 540, 0, 0, 30}, {2, 1920, 540, 0, 0, 3000}},
      {"2,5994,1920,1080,1", CAP_EC_SUCCESS, TRUE, {1, 1920, 1080, 1, 0, 60}, {2, 1920, 1080, 1, 0, 5994}},
      {"2,50,1920,540,0", CAP_EC_SUCCESS, TRUE, {1, 1920, 540, 0, 1, 25}, {2, 1920, 540, 0, 1, 2500}},
      // A state other than 0 and 2 is a signal for the information only.
      {"1,60,1920,540,0", CAP_EC_UNKNOWN_ERROR, FALSE, {1, 1920, 540, 0, 0, 30}, {2, 1920, 540, 0, 0, 3000}},
      {"0,60,1920,540,0", CAP_EC_SUCCESS, FALSE, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11", std::string("SignalRecord=") + c.record + "\n")));
    // 7 is neither TRUE nor FALSE, so a call that reports success without writing its answer fails
    // the comparison. The value is compared only on success.
    BOOL present = 7;
    EXPECT_EQ(c.presence, VelkGetSignalPresence(handle_, &present));
    if (c.presence == CAP_EC_SUCCESS) {
      EXPECT_EQ(c.present, present);
    }
    for (const VideoInfo& want : {c.v1, c.v2}) {
      // The version is input and selects the units of the rate. The 9s show that the fields are
      // really written, which matters most for state 0, where zeros are expected.
      VideoInfo got = {want.dwVersion, 9, 9, 9, 9, 9};
      ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &got));
      EXPECT_EQ(want.dwVersion, got.dwVersion);
      EXPECT_EQ(want.dwWidth, got.dwWidth);
      EXPECT_EQ(want.dwHeight, got.dwHeight);
      EXPECT_EQ(want.bProgressive, got.bProgressive);
      EXPECT_EQ(want.dwFormat, got.dwFormat);
      EXPECT_EQ(want.dwFramerate, got.dwFramerate) << "version " << want.dwVersion;
    }
  }
}

// With the read of property 20 failing, presence and video information must both report the error
// instead of an absent signal.
TEST_F(CapModelEnc, K11SignalReadsFailWithTheDriver) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11", "Fail=Get.20\n")));
  BOOL present = FALSE;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetSignalPresence(handle_, &present));
  VideoInfo info = {2, 0, 0, 0, 0, 0};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetVideoInfo(handle_, &info));
  // The driver read still fails here, yet the answer is the parameter error: an unknown version is
  // refused ahead of the driver's failure.
  for (DWORD version : {0u, 3u}) {
    info = {version, 0, 0, 0, 0, 0};
    EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkGetVideoInfo(handle_, &info)) << version;
  }
  // A null output must be refused, but which error it gets is left open.
  EXPECT_NE(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, nullptr));
  EXPECT_NE(CAP_EC_SUCCESS, VelkGetSignalPresence(handle_, nullptr));
}

// The interlaced input the card file describes is reported by its fields.
TEST_F(CapModelEnc, K11ReportsAnInterlacedSignalByItsFields) {
  // The card is written out by hand because Card() brings a Signal line of its own, 1920x1080 at
  // 60 progressive. From 1080 lines at 29.97 interlaced the information must show 540 lines and
  // 2997, with no doubling of the height.
  ASSERT_EQ(CAP_EC_SUCCESS, Create("[Card a]\nModel=K11\nSignal=1920x1080@29.97i,48000\n"));
  VideoInfo info = {2, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &info));
  EXPECT_EQ(540u, info.dwHeight);
  EXPECT_EQ(2997u, info.dwFramerate);
  EXPECT_FALSE(info.bProgressive);
  BOOL present = FALSE;
  EXPECT_EQ(CAP_EC_SUCCESS, VelkGetSignalPresence(handle_, &present));
  EXPECT_TRUE(present);
}

// The device value at index 11 gives the rate in kHz. 32, 44 and 48 become 32000, 44100 and 48000,
// and a value outside these, such as 45, falls back to 48000.
TEST_F(CapModelEnc, K11EmbeddedRateOnTheDigitalInputOnly) {
  const struct {
    const char* value;
    DWORD rate;
  } cases[] = {{"32", 32000}, {"44", 44100}, {"48", 48000}, {"45", 48000}};
  for (const auto& c : cases) {
    ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11", std::string("EncValues=11:") + c.value + "\n")));
    AudioInfo info = {1, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(handle_, &info)) << c.value;
    EXPECT_EQ(c.rate, info.dwSamplingRate) << c.value;
  }
  DWORD rate = 0;
  // Source 4 is the RGB input, which has no embedded audio. The method is asked on the object
  // directly, so its own answer is what is checked.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 4));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetEmbeddedAudioSamplingRate(&rate));
  // The new object starts on the digital input again. A failed read must surface as an error and
  // not as the 48000 that an unknown value gives.
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11", "Fail=Get.5\n")));
  AudioInfo info = {1, 0};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetAudioInfo(handle_, &info));
}

// Callers use 0 to 255 for each control, while the driver's brightness and hue are centred on
// zero. Those two are sent less 128, so hue 108 goes out as -20 and brightness 0 as -128;
// properties 1 and 3 pass unchanged.
TEST_F(CapModelEnc, K11ColourControlsOffsetBrightnessAndHueOnTheRgbInput) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11", "ProcAmpBrightness=-128,127,0\n")));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 4));
  DWORD value = 0;
  // On an idle object both directions are refused as a state error, even though this input has the
  // controls.
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoProcAmp(handle_, 0, 128));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkGetVideoProcAmp(handle_, 0, &value));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  const struct {
    DWORD property, value;
    LONG sent;
  } sets[] = {{0, 128, 0}, {1, 200, 200}, {2, 108, -20}, {3, 255, 255}, {0, 0, -128}};
  for (const auto& s : sets) {
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(handle_, s.property, s.value)) << s.property;
    // Only the newest log entry is compared, so earlier calls to the driver do not disturb the
    // check. The read that follows must undo the offset and return the caller's own number.
    const std::vector<VelkProcAmpCall> calls = ProcAmpCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(static_cast<LONG>(s.property), calls.back().property);
    EXPECT_EQ(s.sent, calls.back().value) << s.property << " " << s.value;
    EXPECT_EQ(VideoProcAmp_Flags_Manual, calls.back().flags);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(handle_, s.property, &value));
    EXPECT_EQ(s.value, value) << s.property;
  }
  // A driver hue of -20 reads as 108.
  CComPtr<IAMVideoProcAmp> device;
  ASSERT_TRUE(SUCCEEDED(CaptureFilter()->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&device))));
  // The value is set on the filter itself, past the capture object. Reading 108 afterwards shows
  // that the answer comes from the driver, since the object was last given 108 as well but the
  // offset must be added to what the device holds.
  ASSERT_EQ(S_OK, device->Set(VideoProcAmp_Hue, -20, VideoProcAmp_Flags_Manual));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(handle_, 2, &value));
  EXPECT_EQ(108u, value);
  // The run has to end first, because a source change is refused while streaming.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  // The digital input has none.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // The log length is kept so that the refused calls can be shown not to have reached the driver.
  const size_t before = ProcAmpCalls().size();
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoProcAmp(handle_, 1, 100));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetVideoProcAmp(handle_, 1, &value));
  EXPECT_EQ(before, ProcAmpCalls().size());
}

// The capture pin's YUY2 type of exactly the size: a pin of 1920 x 1080 only
// refuses a 1280 x 720 start; 1920 x 1080 at 29.97 takes 333667.
TEST_F(CapModelEnc, K11StartsOnlyOnAnExactYuy2Size) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11", "Sizes=1920x1080\n")));
  VideoResolutionInfo hd720 = {1, 44, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &hd720));
  EXPECT_NE(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // A refused start must leave the object idle, since the same object is then given another
  // resolution and started successfully.
  EXPECT_EQ(RUNMODE_NULL, Object()->GetRunMode());
  VideoResolutionInfo hd1080 = {1, 7, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &hd1080));
  // The rate is in hundredths of a frame per second and the interval in 100 ns units:
  // 1,000,000,000 / 2997 gives 333667.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(handle_, 2997));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  const VIDEOINFOHEADER vih = CaptureFormat();
  EXPECT_EQ(1920, vih.bmiHeader.biWidth);
  EXPECT_EQ(1080, vih.bmiHeader.biHeight);
  EXPECT_EQ(MAKEFOURCC('Y', 'U', 'Y', '2'), vih.bmiHeader.biCompression);
  EXPECT_EQ(333667, vih.AvgTimePerFrame);
  ExpectFrames(1920, 1080, 333667);
}

// After the run the processor takes the driver's colour-space mode, mapped;
// the first read (when the preview branch is built) fails, so what the
// processor gets comes from the read after the run.
TEST_F(CapModelEnc, K11HandsTheMappedColourSpaceToTheProcessorAfterTheRun) {
  // Modes 0 and 1 swap, as do 2 and 3. Mode 4 has no counterpart, so nothing further is sent to
  // the processor and the start still succeeds.
  const struct {
    DWORD device;
    int processor;  // -1: none, the preview still runs
  } cases[] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ASSERT_EQ(CAP_EC_SUCCESS,
              Create(Card("K11", "EncValues=35:" + std::to_string(c.device) + "\nFail=Get.5@1\n")));
    // An embedded-rate read would use up the single failure meant for the first colour-space read
    // and would add to the calls counted below.
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSamplingRate(handle_, 48000));  // no embedded-rate read
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    // Device mode 1 maps to 0, so ConfigureCapture(0) must then appear twice, once from the load
    // and once from the mapping. For mode 4 it appears once and the values 1 to 3 do not appear.
    const std::string log = ProcessorLog();
    // 0 once from the processor's load, then the mapped mode once.
    for (int v = 0; v <= 3; ++v)
      EXPECT_EQ((v == 0) + (v == c.processor), Occurrences(log, "ConfigureCapture(" + std::to_string(v) + ")"))
          << log;
    // The two calls are the failed read during building and the one after the run; a failed read
    // is logged too.
    EXPECT_EQ(2u, Calls(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncDeviceValue).size());
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  }
}

// A source change moves the video and audio routes together, without a run being started.
TEST_F(CapModelEnc, K11RoutesASourceChangeOnceWhileIdle) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11")));
  EXPECT_EQ(kSdiInput, static_cast<DWORD>(RoutedTo(kVideoOut)));
  EXPECT_EQ(kSdiAudioInput, static_cast<DWORD>(RoutedTo(kAudioOut)));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 4));
  EXPECT_EQ(kRgbInput, static_cast<DWORD>(RoutedTo(kVideoOut)));
  EXPECT_EQ(kRgbAudioInput, static_cast<DWORD>(RoutedTo(kAudioOut)));
  // The same source again does not touch the crossbar.
  CComPtr<IAMCrossbar> crossbar = Crossbar();
  // The route is moved behind the object's back. Had the repeated source been routed again, the
  // output would return to the RGB input; staying on SDI proves that the crossbar was left alone.
  ASSERT_EQ(S_OK, crossbar->Route(kVideoOut, kSdiInput));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 4));
  EXPECT_EQ(kSdiInput, static_cast<DWORD>(RoutedTo(kVideoOut)));
  // The route is put back so that crossbar and object agree before the run.
  ASSERT_EQ(S_OK, crossbar->Route(kVideoOut, kRgbInput));
  for (DWORD bad : {0u, 2u, 5u, 8u, 0xFFFFFFFFu}) EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(handle_, bad));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(handle_, 3));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  // Neither the invalid sources nor the change refused during the run may have replaced the stored
  // source.
  DWORD source = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  EXPECT_EQ(4u, source);
}

// The source may be taken over only once its routing has succeeded. Otherwise the object would
// report 4 while the crossbar still carried the digital input.
TEST_F(CapModelEnc, K11AFailingRouteKeepsTheSource) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11", "Fail=Route@always+2\n")));  // the creation's two routes pass
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoSource(handle_, 4));
  DWORD source = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  EXPECT_EQ(3u, source);
}

// K11B's digital input may take the RGB input's audio; K11 refuses it.
TEST_F(CapModelEnc, K11BRoutesTheRgbAudioWithTheDigitalInput) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11")));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetAudioSource(handle_, 0x10));
  EXPECT_EQ(kSdiAudioInput, static_cast<DWORD>(RoutedTo(kAudioOut)));
  Close();
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K11B")));
  DWORD audio = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetAudioSourceSupportedEx(handle_, 3, &audio));
  // The answer is a mask: 0x18 is 0x8, the digital input's own audio, together with 0x10, the RGB
  // input's audio.
  EXPECT_EQ(0x18u, audio);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x10));
  // Choosing another audio source moves the audio output alone; the video stays on SDI.
  EXPECT_EQ(kSdiInput, static_cast<DWORD>(RoutedTo(kVideoOut)));
  EXPECT_EQ(kRgbAudioInput, static_cast<DWORD>(RoutedTo(kAudioOut)));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x8));
  EXPECT_EQ(kSdiAudioInput, static_cast<DWORD>(RoutedTo(kAudioOut)));
}

// Both models must refuse these operations outright, so that a caller never takes an untouched
// output for a real answer.
TEST_F(CapModelEnc, K11HasNoTimerAndNoVgaSampling) {
  for (const char* model : {"K11", "K11B"}) {
    ASSERT_EQ(CAP_EC_SUCCESS, Create(Card(model)));
    CCaptureDeviceGraph* g = Object();
    DeviceTimerInfo timer{};
    DWORD value = 0;
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetDeviceTimer(2030, 1, 1, 0, 0, 0)) << model;
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetDeviceTimer(&timer));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetSamplingPosition(0, 1));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetSamplingPosition(0, 0, &value));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetPhase(1));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetPhase(0, &value));
  }
}

}  // namespace
}  // namespace capmodelenc

namespace capmodelenc {
namespace {

// The readers the K05 family shares: the record with its field heights
// doubled, and device values written and read back.
class EncCardReaders : public VelkCapAPI::CCapDeviceK11 {
 public:
  using VelkCapAPI::CCapDeviceK11::CCapDeviceK11;
  using VelkCapAPI::CCapDeviceK11::EncCardSignal;
  using VelkCapAPI::CCapDeviceK11::EncCardSignalToVideoInfo;
  using VelkCapAPI::CCapDeviceK11::GetDeviceValue;
  using VelkCapAPI::CCapDeviceK11::MapEncCardColorSpace;
  using VelkCapAPI::CCapDeviceK11::SetDeviceValue;
  using EncCardDeviceValue = VelkCapAPI::CCapDeviceK11::EncCardDeviceValue;
};

// The conversion is static, so records are passed in directly without a card. Doubling applies to
// interlaced records only: 540 becomes 1080 and 288 becomes 576, while the progressive 720 stays.
TEST(EncCardSignal, FieldHeightsDoubleWhenAsked) {
  const struct {
    EncCardReaders::EncCardSignal record;
    DWORD version;
    DWORD width, height, rate, format;
  } cases[] = {
      {{2, 5994, 1920, 540, 0, {}}, 2, 1920, 1080, 2997, 0},
      {{2, 5994, 1920, 540, 0, {}}, 1, 1920, 1080, 30, 0},
      {{2, 50, 720, 288, 0, {}}, 2, 720, 576, 2500, 1},
      {{2, 60, 720, 240, 0, {}}, 1, 720, 480, 30, 0},
      {{2, 60, 1280, 720, 1, {}}, 2, 1280, 720, 6000, 0},
      {{0, 60, 1280, 720, 1, {}}, 2, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The fields start at 1 so that the zeros expected for state 0 must have been written.
    VideoInfo info = {c.version, 1, 1, 1, 1, 1};
    EncCardReaders::EncCardSignalToVideoInfo(c.record, TRUE, &info);
    EXPECT_EQ(c.version, info.dwVersion);
    EXPECT_EQ(c.width, info.dwWidth) << c.record.wHeight;
    EXPECT_EQ(c.height, info.dwHeight) << c.record.wHeight;
    EXPECT_EQ(c.rate, info.dwFramerate) << c.record.wRate << " v" << c.version;
    EXPECT_EQ(c.format, info.dwFormat) << c.record.wRate;
  }
  // Without doubling the field height of 540 is kept, while the rate is still halved from 5994 to
  // 2997.
  VideoInfo kept = {2, 0, 0, 0, 0, 0};
  EncCardReaders::EncCardSignalToVideoInfo({2, 5994, 1920, 540, 0, {}}, FALSE, &kept);
  EXPECT_EQ(540u, kept.dwHeight);
  EXPECT_EQ(2997u, kept.dwFramerate);
  // An unmapped mode must fail and leave the output as it was, which the preset 9 shows.
  DWORD mapped = 9;
  EXPECT_EQ(E_FAIL, EncCardReaders::MapEncCardColorSpace(4, &mapped));
  EXPECT_EQ(9u, mapped);
}

// The object is opened as EncCardReaders instead of through the exports, which gives the test
// access to the two device-value methods.
TEST_F(CapModelEnc, DeviceValuesAreWrittenAndReadBack) {
  Install(Card("K11"));
  EncCardReaders* g = Open<EncCardReaders>(0, 2);
  ASSERT_TRUE(g);
  ASSERT_EQ(S_OK, g->SetDeviceValue(37, 21));
  // The structure carries the index in and the value out. It starts at 0, so the 21 can only come
  // from the read.
  EncCardReaders::EncCardDeviceValue value = {37, 0};
  ASSERT_EQ(S_OK, g->GetDeviceValue(&value));
  EXPECT_EQ(21u, value.dwValue);
}

}  // namespace
}  // namespace capmodelenc
