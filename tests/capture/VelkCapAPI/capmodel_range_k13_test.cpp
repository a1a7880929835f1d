// The K13 range family on its simulated cards: custom sizes programmed into
// the driver, the frame rate sent at every start, the range answers, the
// crossbar routes and the two forms of colour controls.
#include <cmath>

#include "capmodel_range_support.h"

namespace capmodel_range {
namespace {

// Card text shared by these tests. Some append a Fail= line to make the simulated driver refuse
// one operation, so the text has to end where another line of the card's settings can follow.
const std::string kK13 = UnpacedCard("K13");

TEST_F(RangeTest, CustomSizeIsProgrammedAndTheDeviceFiltersAreMadeAgain) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  // The reference keeps the old filter and its log readable after the object has replaced it, and
  // keeps its address from being taken by the new one.
  CComPtr<IBaseFilter> before(k13->Capture());
  // The pin must not offer the size beforehand, because a size it already offers is stored without
  // any driver write, as the next test shows.
  ASSERT_FALSE(PinOffers(k13->Builder(), before, 1366, 768));
  VideoResolutionInfo res = Custom(1366, 768);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoResolutionEx(&res));

  // Property 2 {1366, 768, 0.0}, the payload repeated after a zero header.
  EXPECT_TRUE(OneTimingSet(before, velk::cardprops::kTimingCustomSize, 1366, 768, 0.0));

  // New device filters whose pin offers the size; the crossbar is routed
  // again for source 7.
  ASSERT_NE(k13->Capture(), nullptr);
  EXPECT_NE(k13->Capture(), static_cast<IBaseFilter*>(before));
  EXPECT_TRUE(PinOffers(k13->Builder(), k13->Capture(), 1366, 768));
  EXPECT_EQ(0, RoutedTo(k13->Crossbar(), 0));
  VideoResolutionInfo stored = ResolutionRecord();
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetVideoResolutionEx(&stored));
  EXPECT_TRUE(stored.bCustom);
  EXPECT_EQ(1366u, stored.dwWidth);
  EXPECT_EQ(768u, stored.dwHeight);

  // The start takes the pin's 1366 x 768 type; frames flow at that size.
  ASSERT_EQ(CAP_EC_SUCCESS, k13->StartStreaming());
  PinFormat f = CurrentFormat(k13->Builder(), k13->Capture());
  EXPECT_EQ(1366, f.width);
  EXPECT_EQ(768, f.height);
  // 10,000,000 / 60 is 166,666.67 in 100 ns units, and the fraction is dropped.
  EXPECT_EQ(166666, f.interval);  // 60.00, the family's first rate
  const LONG seen = Frames(k13->Capture());
  EXPECT_TRUE(WaitFor([&] { return Frames(k13->Capture()) > seen + 5; }));
  EXPECT_EQ(CAP_EC_SUCCESS, k13->StopStreaming());
}

TEST_F(RangeTest, SizeThePinOffersIsOnlyStored) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  IBaseFilter* before = k13->Capture();
  // This precondition separates the two paths: an offered size needs no programming, so neither a
  // timing write nor new filters may follow.
  ASSERT_TRUE(PinOffers(k13->Builder(), before, 1920, 1200));
  VideoResolutionInfo res = Custom(1920, 1200);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoResolutionEx(&res));
  EXPECT_TRUE(TimingSets(before).empty());
  EXPECT_EQ(before, k13->Capture());
}

// A size the driver refuses to program keeps the previous setting, so the
// next start still finds a type of the stored size.
TEST_F(RangeTest, RefusedCustomSizeKeepsThePreviousSetting) {
  // The added line makes the driver refuse sets of property 2, the custom size, while other
  // properties still work. That is why the later start, which sends the frame rate, succeeds.
  K13* k13 = OpenCard<K13>(kK13 + "Fail=Set.2\n");
  ASSERT_NE(k13, nullptr);
  IBaseFilter* before = k13->Capture();
  VideoResolutionInfo res = Custom(1366, 768);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, k13->SetVideoResolutionEx(&res));
  // The refusal comes before the device filters are given up, so the object still has its original
  // capture filter.
  EXPECT_EQ(before, k13->Capture());
  VideoResolutionInfo stored = ResolutionRecord();
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetVideoResolutionEx(&stored));
  EXPECT_FALSE(stored.bCustom);
  // Resolution 7 is the setting from before the call, and the start below shows that it streams as
  // 1920 x 1080.
  EXPECT_EQ(7u, stored.dwVideoResolution);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->StartStreaming());
  PinFormat f = CurrentFormat(k13->Builder(), k13->Capture());
  EXPECT_EQ(1920, f.width);
  EXPECT_EQ(1080, f.height);
}

TEST_F(RangeTest, SizesTheCardInformationRefusesChangeNothing) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  // A size other than the initial 1920 x 1080 is stored first, so a refusal that fell back to the
  // initial setting would be told apart from one that changed nothing.
  VideoResolutionInfo first = Custom(1280, 720);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoResolutionEx(&first));
  const struct {
    DWORD w, h;
  } kRefused[] = {{1921, 1080}, {1279, 720}, {0, 0}, {1920, 1202}, {0xFFFFFFFE, 2}};
  for (const auto& c : kRefused) {
    VideoResolutionInfo res = Custom(c.w, c.h);
    EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->SetVideoResolutionEx(&res)) << c.w << "x" << c.h;
    VideoResolutionInfo stored = ResolutionRecord();
    ASSERT_EQ(CAP_EC_SUCCESS, k13->GetVideoResolutionEx(&stored));
    EXPECT_EQ(1280u, stored.dwWidth);
    EXPECT_EQ(720u, stored.dwHeight);
  }
  // Neither the accepted 1280 x 720 nor any refused size reached the driver.
  EXPECT_TRUE(TimingSets(k13->Capture()).empty());
  VideoResolutionInfo version2 = {2, 7, FALSE, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->SetVideoResolutionEx(&version2));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->SetVideoResolutionEx(nullptr));
  // The mode is set by hand, with no graph started, to reach the state check alone. The arguments
  // that follow are valid when idle, so the error can only come from the mode.
  k13->SetRunMode(RUNMODE_PREVIEW);
  EXPECT_EQ(CAP_EC_ERROR_STATE, k13->SetVideoResolutionEx(&first));
  EXPECT_EQ(CAP_EC_ERROR_STATE, k13->SetVideoInputFrameRate(3000));
  EXPECT_EQ(CAP_EC_ERROR_STATE, k13->SetVideoSource(4));
  // Put back to idle because nothing was really started that a later stop could undo.
  k13->SetRunMode(RUNMODE_NULL);
}

TEST_F(RangeTest, FrameRatesFollowTheCardInformationAtTheStoredSize) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  const struct {
    DWORD w, h, rate;
    // 8500 passes at 1280 x 1024 but not at 1920 x 1080, so the limit depends on the stored size.
    // 2998 lies between the minimum and maximum and is still refused, while 2997 and 5994 pass.
    // 450 is under the minimum of 500.
    LONG result;
  } kCases[] = {
      {1280, 1024, 8500, CAP_EC_SUCCESS}, {1920, 1080, 8500, CAP_EC_INVALID_PARAM},
      {1920, 1080, 6000, CAP_EC_SUCCESS}, {1920, 1080, 2997, CAP_EC_SUCCESS},
      {640, 480, 5994, CAP_EC_SUCCESS},   {1920, 1080, 2998, CAP_EC_INVALID_PARAM},
      {1920, 1080, 450, CAP_EC_INVALID_PARAM}, {1920, 1080, 0, CAP_EC_INVALID_PARAM},
  };
  for (const auto& c : kCases) {
    VideoResolutionInfo res = Custom(c.w, c.h);
    ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoResolutionEx(&res));
    // 50.00 is accepted at each size in the table, so a refused rate has a known value to leave
    // behind.
    ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoInputFrameRate(5000));
    EXPECT_EQ(c.result, k13->SetVideoInputFrameRate(c.rate)) << c.w << "x" << c.h << " " << c.rate;
    DWORD rate = 0;
    EXPECT_EQ(CAP_EC_SUCCESS, k13->GetVideoInputFrameRate(&rate));
    EXPECT_EQ(c.result == CAP_EC_SUCCESS ? c.rate : 5000u, rate);
    // FixFrameRate has to give the stored rate unchanged, for instance 2997 and not 3000.
    EXPECT_EQ(rate, k13->FixFrameRate());
  }
  DWORD list[8], n = 8;
  // This family describes its rates as a range, so the list query is unsupported even with a valid
  // buffer.
  EXPECT_EQ(CAP_EC_UNSUPPORTED, k13->GetVideoInputFrameRateSupported(list, &n));
}

// Every start sends the rate: 29.97 as it is (no mapping to 30), and 85
// with its value too.
TEST_F(RangeTest, StartSendsTheRateAndTheExactInterval) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  const struct {
    DWORD w, h, rate;
    double fps;
    REFERENCE_TIME interval;
  } kCases[] = {{1920, 1080, 2997, 29.97, 333667}, {1280, 720, 8500, 85.0, 117647}, {1920, 1080, 5994, 59.94, 166833}};
  for (const auto& c : kCases) {
    VideoResolutionInfo res = Custom(c.w, c.h);
    ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoResolutionEx(&res));
    ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoInputFrameRate(c.rate));
    // Earlier writes are dropped here, so exactly one timing set must come from the start itself.
    ClearPropertyLog(k13->Capture());
    ASSERT_EQ(CAP_EC_SUCCESS, k13->StartStreaming()) << c.rate;
    EXPECT_TRUE(OneTimingSet(k13->Capture(), velk::cardprops::kTimingFrameRate, 0, 0, c.fps)) << c.rate;
    PinFormat f = CurrentFormat(k13->Builder(), k13->Capture());
    EXPECT_EQ(LONG(c.w), f.width);
    EXPECT_EQ(LONG(c.h), f.height);
    EXPECT_EQ(c.interval, f.interval);
    EXPECT_EQ(c.rate, k13->FixFrameRate());
    // Size and rate can only be changed while idle, so the next round needs the stream stopped.
    EXPECT_EQ(CAP_EC_SUCCESS, k13->StopStreaming());
  }
}

// Without the frame-rate property the start fails; a size the pin lost
// fails it too.
TEST_F(RangeTest, StartFailsWhenTheDriverRefusesTheRate) {
  // Only sets of property 1, the frame rate, are refused by this card.
  K13* k13 = OpenCard<K13>(kK13 + "Fail=Set.1\n");
  ASSERT_NE(k13, nullptr);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, k13->StartStreaming());
  // A failed start has to leave the object idle, or the setters would go on answering a state
  // error.
  EXPECT_EQ(RUNMODE_NULL, k13->GetRunMode());
}

TEST_F(RangeTest, RangeAnswersOfK13AndK20Mn) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  ResolutionRangeInfo r = SizeRange(1);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetVideoResolutionRangeSupported(3, 0, &r));
  EXPECT_EQ(1, r.bRange);
  EXPECT_EQ(1u, r.dwWidthMin);
  EXPECT_EQ(1920u, r.dwWidthMax);
  EXPECT_EQ(1u, r.dwHeightMin);
  EXPECT_EQ(1200u, r.dwHeightMax);
  // The sevens are markers: a refused query must leave the caller's record as it was.
  ResolutionRangeInfo untouched = {1, 7, 7, 7, 7, 7};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->GetVideoResolutionRangeSupported(2, 0, &untouched));
  EXPECT_EQ(7u, untouched.dwWidthMax);
  ResolutionRangeInfo v2 = SizeRange(2);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->GetVideoResolutionRangeSupported(3, 0, &v2));

  const struct {
    DWORD source, w, h;
    // The limit follows the pixel count. 1280 * 1024 = 1,310,720 still gives 8500 and one more row
    // gives 6000, while a product wrapped to 0 counts as small and gets 8500.
    LONG result;
    DWORD max;
  } kRates[] = {{4, 1280, 1024, CAP_EC_SUCCESS, 8500},
                {7, 1280, 1025, CAP_EC_SUCCESS, 6000},
                {3, 640, 480, CAP_EC_SUCCESS, 8500},
                // The product wraps on 32 bits: 65536 x 65536 is 0.
                {3, 65536, 65536, CAP_EC_SUCCESS, 8500},
                {2, 1280, 1024, CAP_EC_INVALID_PARAM, 0}};
  for (const auto& c : kRates) {
    FrameRateRangeInfo f = RateRange(1);
    EXPECT_EQ(c.result, k13->GetVideoInputFrameRateRangeSupported(c.source, 0, c.w, c.h, &f)) << c.w << "x" << c.h;
    // A refused row has no answer to compare.
    if (c.result != CAP_EC_SUCCESS) continue;
    EXPECT_EQ(1, f.bRange);
    EXPECT_EQ(500u, f.dwFramerateMin);
    EXPECT_EQ(c.max, f.dwFramerateMax) << c.w << "x" << c.h;
  }
  FrameRateRangeInfo f2 = RateRange(2);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->GetVideoInputFrameRateRangeSupported(3, 0, 640, 480, &f2));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->GetVideoInputFrameRateRangeSupported(3, 0, 640, 480, nullptr));

  // Made directly by the factory, without OpenCard, so these answers are checked without opening a
  // card of its kind.
  std::unique_ptr<CCaptureDeviceGraph> k20(CreateCaptureObject(42, nullptr, 0, 2));
  ASSERT_NE(k20, nullptr);
  for (DWORD source : {2u, 5u}) {
    ResolutionRangeInfo rr = SizeRange(1);
    EXPECT_EQ(CAP_EC_SUCCESS, k20->GetVideoResolutionRangeSupported(source, 0, &rr));
    FrameRateRangeInfo ff = RateRange(1);
    EXPECT_EQ(CAP_EC_SUCCESS, k20->GetVideoInputFrameRateRangeSupported(source, 0, 640, 480, &ff));
    EXPECT_EQ(6000u, ff.dwFramerateMax);
  }
  std::unique_ptr<CCaptureDeviceGraph> m1(CreateCaptureObject(46, nullptr, 0, 2));
  ASSERT_NE(m1, nullptr);
  // Unlike the K20 object above, this one doesn't support the range queries at all, and the nines
  // show that its record isn't touched.
  ResolutionRangeInfo kept = {1, 9, 9, 9, 9, 9};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, m1->GetVideoResolutionRangeSupported(3, 0, &kept));
  EXPECT_EQ(9u, kept.dwWidthMin);
  FrameRateRangeInfo keptRate = RateRange(1);
  EXPECT_EQ(CAP_EC_UNSUPPORTED, m1->GetVideoInputFrameRateRangeSupported(3, 0, 640, 480, &keptRate));
}

// Sources 3 and 7 take the serial-digital input, 4 the RGB input; the
// digital sources take the RGB connector's audio when their audio source
// is 0x10. The K20_MN's digital inputs sit at fixed pins.
TEST_F(RangeTest, CrossbarRoutesOfTheFamily) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  // The card's inputs: 0 SDI (audio 1), 2 RGB (audio 3).
  EXPECT_EQ(0, RoutedTo(k13->Crossbar(), 0));
  EXPECT_EQ(1, RoutedTo(k13->Crossbar(), 1));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoSource(4));
  EXPECT_EQ(2, RoutedTo(k13->Crossbar(), 0));
  EXPECT_EQ(3, RoutedTo(k13->Crossbar(), 1));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoSource(3));
  EXPECT_EQ(0, RoutedTo(k13->Crossbar(), 0));
  EXPECT_EQ(1, RoutedTo(k13->Crossbar(), 1));
  // Setting the audio source isn't relied on to move the route, so RouteCrossbar is called
  // directly. Video stays on input 0 while audio goes from input 1 to the RGB connector's input 3.
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetAudioSource(0x10));
  ASSERT_HR(S_OK, k13->RouteCrossbar(3));
  EXPECT_EQ(0, RoutedTo(k13->Crossbar(), 0));
  EXPECT_EQ(3, RoutedTo(k13->Crossbar(), 1));
  // An unknown source fails in both layers with different codes: E_FAIL from the routing, an
  // invalid parameter from the setter. The stored source stays 3.
  EXPECT_HR(E_FAIL, k13->RouteCrossbar(2));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->SetVideoSource(2));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->SetVideoSource(8));
  DWORD source = 0;
  k13->GetVideoSource(&source);
  EXPECT_EQ(3u, source);

  // The K13 object has to be destroyed before the detach, and attached_ is cleared to match, so
  // that the next OpenCard can start afresh with another card.
  objects_.clear();
  ProcessDetach();
  attached_ = false;
  K20Mn* k20 = OpenCard<K20Mn>(UnpacedCard("K20_MN"));
  ASSERT_NE(k20, nullptr);
  // On this card the audio pin is the video pin plus 4 for each source tried: 3 and 7, 2 and 6, 0
  // and 4.
  EXPECT_EQ(3, RoutedTo(k20->Crossbar(), 0));  // source 5: pins 3 and 7
  EXPECT_EQ(7, RoutedTo(k20->Crossbar(), 1));
  ASSERT_EQ(CAP_EC_SUCCESS, k20->SetVideoSource(3));
  EXPECT_EQ(2, RoutedTo(k20->Crossbar(), 0));
  EXPECT_EQ(6, RoutedTo(k20->Crossbar(), 1));
  ASSERT_EQ(CAP_EC_SUCCESS, k20->SetVideoSource(2));
  EXPECT_EQ(0, RoutedTo(k20->Crossbar(), 0));
  EXPECT_EQ(4, RoutedTo(k20->Crossbar(), 1));
}

// K13: brightness and hue offset by 128, none on source 3. K20: 0..255
// onto the driver's range.
TEST_F(RangeTest, OffsetColourControlsOfK13) {
  K13* k13 = OpenCard<K13>(kK13);
  ASSERT_NE(k13, nullptr);
  DWORD value = 0;
  // The value is valid, so the error comes only from not streaming yet.
  EXPECT_EQ(CAP_EC_ERROR_STATE, k13->SetVideoProcAmp(0, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->StartStreaming());
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoProcAmp(0, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoProcAmp(1, 200));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoProcAmp(2, 130));
  std::vector<VelkProcAmpCall> calls = ProcAmpCalls(k13->Capture());
  ASSERT_EQ(3u, calls.size());
  // Property 0 is sent less 128, so 128 becomes 0, and property 2 likewise turns 130 into 2.
  // Property 1 goes through as 200. Reading adds the offset back, which is why the get below
  // returns 128.
  EXPECT_EQ(0, calls[0].value);
  EXPECT_EQ(VideoProcAmp_Flags_Manual, calls[0].flags);
  EXPECT_EQ(200, calls[1].value);
  EXPECT_EQ(2, calls[2].value);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetVideoProcAmp(0, &value));
  EXPECT_EQ(128u, value);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetVideoProcAmp(1, &value));
  EXPECT_EQ(200u, value);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->SetVideoProcAmp(4, 1));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->GetVideoProcAmp(0, nullptr));
  // The source can't be changed while streaming, so the test stops, switches and starts again.
  // Running once more, the refusal below is due to source 3 and not to the state.
  ASSERT_EQ(CAP_EC_SUCCESS, k13->StopStreaming());
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoSource(3));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->StartStreaming());
  EXPECT_EQ(CAP_EC_UNSUPPORTED, k13->SetVideoProcAmp(0, 128));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, k13->GetVideoProcAmp(3, &value));
}

TEST_F(RangeTest, ScaledColourControlsMapOntoTheDriversRange) {
  K20Mn* k20 = OpenCard<K20Mn>(UnpacedCard("K20_MN", "ProcAmpBrightness=-100,100\n"));
  ASSERT_NE(k20, nullptr);
  EXPECT_EQ(CAP_EC_ERROR_STATE, k20->SetVideoProcAmp(0, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, k20->StartStreaming());
  const struct {
    DWORD property, value;
    LONG device;
    DWORD read;
  } kCases[] = {{0, 128, 0, 127}, {0, 255, 100, 254}, {0, 0, -100, 0}, {1, 77, 77, 77}, {3, 255, 255, 255}};
  for (const auto& c : kCases) {
    ASSERT_EQ(CAP_EC_SUCCESS, k20->SetVideoProcAmp(c.property, c.value)) << c.value;
    EXPECT_EQ(c.device, ProcAmpCalls(k20->Capture()).back().value) << c.value;
    // 999 is outside the 0 to 255 scale, so a get that wrote nothing would show.
    DWORD read = 999;
    ASSERT_EQ(CAP_EC_SUCCESS, k20->GetVideoProcAmp(c.property, &read));
    EXPECT_EQ(c.read, read) << c.value;
  }
  // No source is refused; values above the scale are.
  const size_t sets = ProcAmpCalls(k20->Capture()).size();
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k20->SetVideoProcAmp(0, 256));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k20->SetVideoProcAmp(0, 0xFFFFFFFF));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k20->SetVideoProcAmp(9, 1));
  EXPECT_EQ(sets, ProcAmpCalls(k20->Capture()).size());
}

TEST_F(RangeTest, EmbeddedRateAndSamplingPosition) {
  // Swaps the rate in the card's signal text. The position is found in a second, identical copy of
  // the text, and the new rate has the same five characters.
  K13* k13 = OpenCard<K13>(UnpacedCard("K13").replace(UnpacedCard("K13").find("48000"), 5, "44100"));
  ASSERT_NE(k13, nullptr);
  DWORD rate = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetEmbeddedAudioSamplingRate(&rate));  // source 7
  EXPECT_EQ(44100u, rate);
  ASSERT_EQ(CAP_EC_SUCCESS, k13->SetVideoSource(4));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, k13->GetEmbeddedAudioSamplingRate(&rate));

  // The position on every source while running; the phase never.
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_ERROR_STATE, k13->GetSamplingPosition(0, 2, &value));
  EXPECT_EQ(CAP_EC_ERROR_STATE, k13->SetSamplingPosition(0, 10));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->StartStreaming());
  // The second argument picks what is read: here 1 gives the maximum and 2 the current position.
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetSamplingPosition(1, 1, &value));
  const DWORD maximum = value;
  EXPECT_EQ(CAP_EC_SUCCESS, k13->SetSamplingPosition(1, maximum));
  // One past the maximum is refused, and the read that follows shows the position still at the
  // maximum.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->SetSamplingPosition(1, maximum + 1));
  ASSERT_EQ(CAP_EC_SUCCESS, k13->GetSamplingPosition(1, 2, &value));
  EXPECT_EQ(maximum, value);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, k13->GetSamplingPosition(0, 4, &value));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, k13->SetPhase(1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, k13->GetPhase(0, &value));
  DeviceTimerInfo timer = {};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, k13->GetDeviceTimer(&timer));
}

// Device filters that cannot be made again after a custom size leave the
// object without them: every later call that needs them answers an error.
// The card's binds after the first three (enumeration and the object's
// filters) fail.
TEST_F(RangeTest, FiltersLostAfterACustomSizeGiveErrorsOnly) {
  K13* k13 = OpenCard<K13>(kK13 + "Fail=BindToObject@100+3\n");
  ASSERT_NE(k13, nullptr);
  VideoResolutionInfo res = Custom(1366, 768);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, k13->SetVideoResolutionEx(&res));
  // The old filters are already gone when the new ones fail to bind, so there is nothing to fall
  // back on and Capture answers null.
  EXPECT_EQ(nullptr, k13->Capture());
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, k13->GetEmbeddedAudioSamplingRate(&value));
  // Only failure is required here, not a particular code; what matters is that the run mode stays
  // idle.
  EXPECT_NE(CAP_EC_SUCCESS, k13->StartStreaming());
  EXPECT_EQ(RUNMODE_NULL, k13->GetRunMode());
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, k13->SetVideoSource(4));
}

// Without a signal the K20_M1 answers a zeroed record of the version asked.
TEST_F(RangeTest, K20M1WithoutSignalAnswersAZeroedRecord) {
  K20M1* m1 = OpenCard<K20M1>("[Settings]\nUnpaced=1\n\n[Card a]\nModel=K20_M1\nSignal=none\n");
  ASSERT_NE(m1, nullptr);
  // The sevens make sure that each zero read back was written by the call. A missing signal is
  // reported as success, so a caller has to look at the width or rate to notice it.
  VideoInfo info = {2, 7, 7, 7, 7, 7};
  ASSERT_EQ(CAP_EC_SUCCESS, m1->GetVideoInfo(&info));
  EXPECT_EQ(2u, info.dwVersion);
  EXPECT_EQ(0u, info.dwWidth);
  EXPECT_EQ(0u, info.dwFramerate);
  EXPECT_EQ(0, info.bProgressive);
}

}  // namespace
}  // namespace capmodel_range
