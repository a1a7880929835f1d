// Picture values on a K07 without a running stream: refusals by run state
// and missing filter, the card's proc-amp (hue exchanged as 0..255, kept
// as -128..127 by the device), the colour-control filter's software
// values, the colour-adjustment record, clipping, downscale and output-rate
// checks against the capture size and rate.
#include <propsys.h>
#include <wmcodecdsp.h>

#include <cstring>
#include <functional>

#include "cappic_support.h"

namespace cappic {
namespace {

// All bits set. OpenK07 passes it to SetVideoFormat so that no numbered format stands beside the
// custom resolution set next; SignalSize puts the same value in its record.
constexpr DWORD kNone = static_cast<DWORD>(-1);

// A card whose inputs see `signal`; the capture setting follows it.
std::string Card(const std::string& signal) { return "[Card a]\nModel=K07\nSerial=SN-A\nSignal=" + signal + "\n"; }

// None of these tests starts a stream. They switch the run mode by hand with SetRunMode, which
// reaches the running-state checks while no processor or colour-control filter is loaded, unless a
// test loads one itself.
class PicValues : public PicTest {
 protected:
  // A K07 of both capture types on `source`, its setting taken from the signal.
  PicK07* OpenK07(const std::string& signal, DWORD source) {
    // The card text has to be in place before the device object opens, because the signal the card
    // reports comes from it.
    Install(Card(signal));
    PicK07* k07 = Open<PicK07>(0, 3);
    // A plain null return, since the ASSERT macros work only in functions returning void. Each
    // caller therefore tests the pointer before using it.
    if (!k07) return nullptr;
    EXPECT_EQ(CAP_EC_SUCCESS, k07->SetVideoSource(source));
    if (source >= 2) {
      VideoResolutionInfo automatic = SignalSize(signal);
      EXPECT_EQ(CAP_EC_SUCCESS, k07->SetVideoFormat(kNone));
      EXPECT_EQ(CAP_EC_SUCCESS, k07->SetVideoResolutionEx(&automatic));
    }
    return k07;
  }
};

// One table of calls runs twice, first idle and then with the run mode faked. The processor and
// the filter are missing in both passes, so CAP_EC_ERROR_STATE in the idle one shows that the run
// state is checked before the filter is looked for.
TEST_F(PicValues, RefusalsByRunStateAndMissingFilter) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 3);
  ASSERT_NE(g, nullptr);
  // The lambdas in the table hold these by reference and write to them in both passes, so they
  // have to outlive the table.
  DWORD value = 0;
  BOOL on = FALSE;
  RECT rc = {};
  const RECT none = {};
  // What each answers idle, and running without a processor or a
  // colour-control filter.
  struct Case {
    const char* name;
    // Wrapped in std::function because each lambda has its own type and all of them must fit in
    // one array.
    std::function<LONG()> call;
    LONG idle;
    LONG running;
  } cases[] = {
      {"SetDeinterlaceMode", [&] { return g->SetDeinterlaceMode(1); }, CAP_EC_ERROR_STATE, CAP_EC_UNKNOWN_ERROR},
      {"GetDeinterlaceMode", [&] { return g->GetDeinterlaceMode(&value); }, CAP_EC_ERROR_STATE, CAP_EC_UNKNOWN_ERROR},
      {"SetNoiseReductionEnabled", [&] { return g->SetNoiseReductionEnabled(TRUE); }, CAP_EC_ERROR_STATE,
       CAP_EC_UNKNOWN_ERROR},
      {"GetNoiseReductionEnabled", [&] { return g->GetNoiseReductionEnabled(&on); }, CAP_EC_ERROR_STATE,
       CAP_EC_UNKNOWN_ERROR},
      {"SetVideoMirrorMode", [&] { return g->SetVideoMirrorMode(1); }, CAP_EC_ERROR_STATE, CAP_EC_UNKNOWN_ERROR},
      {"SetVideoEnhanceMode", [&] { return g->SetVideoEnhanceMode(1); }, CAP_EC_ERROR_STATE, CAP_EC_UNKNOWN_ERROR},
      {"PauseVideo", [&] { return g->PauseVideo(TRUE); }, CAP_EC_ERROR_STATE, CAP_EC_UNKNOWN_ERROR},
      {"SetSWVideoProcAmp", [&] { return g->SetSWVideoProcAmp(0, 10); }, CAP_EC_ERROR_STATE, CAP_EC_UNSUPPORTED},
      {"GetSWVideoProcAmp", [&] { return g->GetSWVideoProcAmp(0, &value); }, CAP_EC_ERROR_STATE, CAP_EC_UNSUPPORTED},
      {"SetVideoProcAmp", [&] { return g->SetVideoProcAmp(0, 10); }, CAP_EC_ERROR_STATE, CAP_EC_UNSUPPORTED},
      {"SetVideoClippingRect", [&] { return g->SetVideoClippingRect(none); }, CAP_EC_SUCCESS, CAP_EC_ERROR_STATE},
      {"GetVideoClippingRect", [&] { return g->GetVideoClippingRect(&rc); }, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {"SetVideoDownscaleMode", [&] { return g->SetVideoDownscaleMode(0, 0, 0); }, CAP_EC_SUCCESS,
       CAP_EC_ERROR_STATE},
      {"SetVideoOutputFrameRate", [&] { return g->SetVideoOutputFrameRate(0); }, CAP_EC_SUCCESS, CAP_EC_ERROR_STATE},
      {"SetVideoPreviewEnabled", [&] { return g->SetVideoPreviewEnabled(TRUE); }, CAP_EC_SUCCESS,
       CAP_EC_ERROR_STATE},
      {"SetAudioPreviewEnabled", [&] { return g->SetAudioPreviewEnabled(TRUE); }, CAP_EC_SUCCESS,
       CAP_EC_ERROR_STATE},
      {"SetReservedValue", [&] { return g->SetReservedValue(7); }, CAP_EC_SUCCESS, CAP_EC_ERROR_STATE},
      {"GetVideoMirrorMode", [&] { return g->GetVideoMirrorMode(&value); }, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {"GetVideoEnhanceMode", [&] { return g->GetVideoEnhanceMode(&value); }, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {"GetReservedValue", [&] { return g->GetReservedValue(&value); }, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {"TsCaptureStreamStart", [&] { return g->TsCaptureStreamStart(nullptr); }, CAP_EC_UNSUPPORTED,
       CAP_EC_UNSUPPORTED},
      {"TsCaptureStreamStop", [&] { return g->TsCaptureStreamStop(); }, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED},
      {"TsSetStreamCallback", [&] { return g->TsSetStreamCallback(nullptr); }, CAP_EC_UNSUPPORTED,
       CAP_EC_UNSUPPORTED},
  };
  for (const Case& c : cases) EXPECT_EQ(c.idle, c.call()) << c.name << " idle";
  // Only the state changes here: no graph is built, so calls that need the processor get past the
  // state check and then fail with CAP_EC_UNKNOWN_ERROR, while the software colour calls answer
  // CAP_EC_UNSUPPORTED.
  g->SetRunMode(RUNMODE_PREVIEW);
  for (const Case& c : cases) EXPECT_EQ(c.running, c.call()) << c.name << " running";
  g->SetRunMode(RUNMODE_NULL);
  // Refused calls changed nothing.
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetVideoMirrorMode(&value));
  // Still 0, although both passes asked for mirror mode 1.
  EXPECT_EQ(0u, value);
  EXPECT_FALSE(g->Paused());
  EXPECT_EQ(1u, g->DeinterlaceMode());
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetReservedValue(&value));
  // The idle pass stored this 7. The mirror read above left 0 in the variable, so the 7 can only
  // come from this read.
  EXPECT_EQ(7u, value);
}

// Colour mode 0: the card's own proc-amp. Hue leaves as value - 128 and
// comes back as the device value + 128.
TEST_F(PicValues, CardProcAmpTakesHueAsApplicationValueAndReadsItBack) {
  // Source 0 with format 0 (NTSC) is a combination on which the card takes hue; with format 1 it
  // refuses it, as the table of the next test shows.
  PicK07* g = OpenK07("720x480@29.97p,48000", 0);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoFormat(0));
  // The capture filter is there once the device is open, so the faked run mode is enough for the
  // card's proc-amp calls, which are refused while idle.
  g->SetRunMode(RUNMODE_PREVIEW);
  const struct {
    DWORD property;
    DWORD value;
    // The value expected in the capture filter's log. Hue is shifted, so 77 arrives as 77 - 128 =
    // -51; the other properties pass unchanged, so brightness 255 arrives as 255.
    LONG device;
  } cases[] = {
      {VIDEOPROCAMPPROPERTY_HUE, 0, -128},        {VIDEOPROCAMPPROPERTY_HUE, 128, 0},
      {VIDEOPROCAMPPROPERTY_HUE, 255, 127},       {VIDEOPROCAMPPROPERTY_HUE, 77, -51},
      {VIDEOPROCAMPPROPERTY_BRIGHTNESS, 0, 0},    {VIDEOPROCAMPPROPERTY_BRIGHTNESS, 255, 255},
      {VIDEOPROCAMPPROPERTY_CONTRAST, 100, 100},  {VIDEOPROCAMPPROPERTY_SATURATION, 200, 200},
  };
  for (const auto& c : cases) {
    VideoColorAdjustment set = {STRUCTVERSION_1, MODE_HW, c.property, c.value};
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoColorAdjustment(&set)) << c.property << " " << c.value;
    // The log grows over the whole loop, so the newest entry is the one this set made.
    std::vector<VelkProcAmpCall> calls = ProcAmpCalls(g->Capture());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(static_cast<LONG>(c.property), calls.back().property);
    EXPECT_EQ(c.device, calls.back().value) << c.property << " " << c.value;
    EXPECT_EQ(VideoProcAmp_Flags_Manual, calls.back().flags);
    EXPECT_HR(S_OK, calls.back().hr);
    // 999 lies outside 0..255, so a read that left the record untouched could not pass for a right
    // answer.
    VideoColorAdjustment get = {STRUCTVERSION_1, MODE_HW, c.property, 999};
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoColorAdjustment(&get));
    EXPECT_EQ(c.value, get.dwPropertyValue) << c.property;
  }
  // A hue outside 0..255 is outside the device's range: refused there.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g->SetVideoProcAmp(VIDEOPROCAMPPROPERTY_HUE, 256));
  DWORD hue = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoProcAmp(VIDEOPROCAMPPROPERTY_HUE, &hue));
  // Hue 77 is the last one in the table. 256 would be 128 on the device, one above its top of 127,
  // and the refused set leaves the stored -51, which reads back as -51 + 128 = 77.
  EXPECT_EQ(77u, hue);
  g->SetRunMode(RUNMODE_NULL);
}

// What the card's proc-amp takes depends on the source and, on source 0, also on the format: NTSC
// has hue, PAL refuses it but keeps saturation. Of the properties tried, source 2 takes only
// brightness and source 3 takes none.
TEST_F(PicValues, CardProcAmpRefusalsBySource) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 0);
  ASSERT_NE(g, nullptr);
  const struct {
    DWORD source;
    bool onlyNumber;  // the source number alone changes (no such input on a K07)
    DWORD format;     // 0 NTSC, 1 PAL (sources 0 and 1)
    DWORD property;
    // Set and get have separate results because they can differ: on source number 7 the set is
    // refused while the get succeeds.
    LONG set;
    LONG get;
  } cases[] = {
      {0, false, 0, VIDEOPROCAMPPROPERTY_HUE, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {0, false, 1, VIDEOPROCAMPPROPERTY_HUE, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED},
      {0, false, 1, VIDEOPROCAMPPROPERTY_SATURATION, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {1, false, 0, VIDEOPROCAMPPROPERTY_CONTRAST, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {2, false, 0, VIDEOPROCAMPPROPERTY_HUE, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED},
      {2, false, 0, VIDEOPROCAMPPROPERTY_SATURATION, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED},
      {2, false, 0, VIDEOPROCAMPPROPERTY_BRIGHTNESS, CAP_EC_SUCCESS, CAP_EC_SUCCESS},
      {3, false, 0, VIDEOPROCAMPPROPERTY_BRIGHTNESS, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED},
      {3, false, 0, VIDEOPROCAMPPROPERTY_HUE, CAP_EC_UNSUPPORTED, CAP_EC_UNSUPPORTED},
      {7, true, 0, VIDEOPROCAMPPROPERTY_BRIGHTNESS, CAP_EC_UNSUPPORTED, CAP_EC_SUCCESS},
  };
  for (const auto& c : cases) {
    // Each case goes back to idle to choose its source and format and then fakes the preview
    // again, without which SetVideoProcAmp would answer with the state error and not with the
    // source's own result.
    g->SetRunMode(RUNMODE_NULL);
    if (c.onlyNumber) {
      g->SetSourceOnly(c.source);
    } else {
      ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoSource(c.source)) << c.source;
      // The format column counts only here; from source 2 up it is not used.
      if (c.source < 2) {
        ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoFormat(c.format)) << c.source;
      }
    }
    g->SetRunMode(RUNMODE_PREVIEW);
    // The log runs on through all cases, so only its growth says something: one entry for an
    // accepted set, none for a refused one. The new count is taken before the get below.
    const size_t before = ProcAmpCalls(g->Capture()).size();
    EXPECT_EQ(c.set, g->SetVideoProcAmp(c.property, 128)) << "source " << c.source << " property " << c.property;
    // A refusal reaches no device.
    EXPECT_EQ(before + (c.set == CAP_EC_SUCCESS ? 1 : 0), ProcAmpCalls(g->Capture()).size()) << c.source;
    DWORD value = 0;
    EXPECT_EQ(c.get, g->GetVideoProcAmp(c.property, &value)) << "source " << c.source << " property " << c.property;
  }
  g->SetRunMode(RUNMODE_NULL);
}

// Colour mode 1: the colour-control filter keeps -127..127; the interface's
// 0, 128 and 255 read back as set.
TEST_F(PicValues, SoftwareProcAmpReadsBackWhatWasSet) {
  // On source 3 the card refuses brightness and hue itself, so success here comes from the
  // software path.
  PicK07* g = OpenK07("720x480@29.97p,48000", 3);
  ASSERT_NE(g, nullptr);
  // Loaded by hand because no preview graph is built. Without it the software calls would answer
  // CAP_EC_UNSUPPORTED, as in the running pass of the refusal table.
  ASSERT_HR(S_OK, g->LoadColorControlFilter());
  g->SetRunMode(RUNMODE_PREVIEW);
  // Reading the filter's own property store checks the stored number apart from the conversion in
  // the get call, which could otherwise hide an equal and opposite mistake in the set.
  CComPtr<IPropertyStore> store;
  ASSERT_HR(S_OK, g->ColorControl()->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)));
  // Uses EXPECT because a lambda that returns a value cannot hold an ASSERT. PropVariantInit
  // zeroes the variant, and a LONG owns no memory, so nothing has to be cleared afterwards.
  auto filterValue = [&](const PROPERTYKEY& key) {
    PROPVARIANT v;
    PropVariantInit(&v);
    EXPECT_HR(S_OK, store->GetValue(key, &v));
    return v.lVal;
  };
  // The order must match the property numbers 0 to 3, since the loop below uses the property as
  // the index.
  const PROPERTYKEY* keys[] = {&PKEY_ColorControl_Brightness, &PKEY_ColorControl_Contrast, &PKEY_ColorControl_Hue,
                               &PKEY_ColorControl_Saturation};
  const struct {
    DWORD value;
    // Below 128 the filter value is the interface value - 127, so 0 gives -127 and 64 gives -63.
    // From 128 up it is the value - 128, so 192 gives 64 and 255 gives 127.
    LONG soft;
  } ends[] = {{0, -127}, {128, 0}, {255, 127}, {64, -63}, {192, 64}};
  for (DWORD property = 0; property < 4; ++property) {
    for (const auto& e : ends) {
      VideoColorAdjustment set = {STRUCTVERSION_1, MODE_SW, property, e.value};
      ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoColorAdjustment(&set));
      EXPECT_EQ(e.soft, filterValue(*keys[property])) << property << " " << e.value;
      VideoColorAdjustment get = {STRUCTVERSION_1, MODE_SW, property, 999};
      ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoColorAdjustment(&get));
      EXPECT_EQ(e.value, get.dwPropertyValue) << property;
    }
  }
  // Every value reads back as set, but for 127, which shares 128's filter value.
  for (DWORD v = 0; v <= 255; ++v) {
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetSWVideoProcAmp(VIDEOPROCAMPPROPERTY_CONTRAST, v));
    DWORD back = 0;
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetSWVideoProcAmp(VIDEOPROCAMPPROPERTY_CONTRAST, &back));
    // 256 interface values share 255 filter values, so one pair must meet: 127 - 127 and 128 - 128
    // are both 0, and 0 reads back as 128.
    EXPECT_EQ(v == 127 ? 128u : v, back) << v;
  }
  // Property 4 sets nothing and reads as the middle; 256 is refused.
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetSWVideoProcAmp(VIDEOPROCAMPPROPERTY_HUE, 255));
  // The direct call accepts property 4 without effect, whereas the adjustment record refuses the
  // same number with CAP_EC_INVALID_PARAM.
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetSWVideoProcAmp(4, 100));
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetSWVideoProcAmp(4, &value));
  EXPECT_EQ(128u, value);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetSWVideoProcAmp(VIDEOPROCAMPPROPERTY_HUE, 256));
  // 127 is what hue 255 became before these calls, so neither property 4 nor the refused 256
  // reached the filter's hue.
  EXPECT_EQ(127, filterValue(PKEY_ColorControl_Hue));
  g->SetRunMode(RUNMODE_NULL);
}

// A record is refused for a wrong version, an unknown mode or a property above 3, and set and get
// refuse the same ones.
TEST_F(PicValues, ColorAdjustmentRecordRefusals) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 0);
  ASSERT_NE(g, nullptr);
  // With the filter loaded and the preview faked, both the card path and the software path are
  // open, so each refusal in the table is due to the record itself.
  ASSERT_HR(S_OK, g->LoadColorControlFilter());
  g->SetRunMode(RUNMODE_PREVIEW);
  const VideoColorAdjustment bad[] = {
      {0, MODE_HW, 0, 1}, {2, MODE_SW, 0, 1}, {1, 2, 0, 1}, {1, 0xFFFFFFFF, 0, 1},
      {1, MODE_HW, 4, 1}, {1, MODE_HW, 5, 1}, {1, MODE_SW, 4, 1},
  };
  const size_t before = ProcAmpCalls(g->Capture()).size();
  // Taken by copy because the get call needs a record it may write to, while the table is const.
  for (VideoColorAdjustment r : bad) {
    EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetVideoColorAdjustment(&r)) << r.dwVersion << r.dwMode << r.dwProperty;
    EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoColorAdjustment(&r)) << r.dwVersion << r.dwMode << r.dwProperty;
    // A refused get leaves the value field as it was.
    EXPECT_EQ(1u, r.dwPropertyValue);
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetVideoColorAdjustment(nullptr));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoColorAdjustment(nullptr));
  EXPECT_EQ(before, ProcAmpCalls(g->Capture()).size());
  // The mode picks the path: the card refuses what the filter takes.
  VideoColorAdjustment hw = {1, MODE_HW, VIDEOPROCAMPPROPERTY_HUE, 300};
  VideoColorAdjustment sw = {1, MODE_SW, VIDEOPROCAMPPROPERTY_HUE, 200};
  // Both records are well formed, so the answer comes from the path taken. 300 would be 172 on the
  // card, past its 127, and fails there with CAP_EC_UNKNOWN_ERROR; 200 is within the software
  // range.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g->SetVideoColorAdjustment(&hw));
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoColorAdjustment(&sw));
  g->SetRunMode(RUNMODE_NULL);
}

TEST_F(PicValues, ClippingRectangleAgainstTheCaptureSize) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 3);
  ASSERT_NE(g, nullptr);
  const struct {
    // Right and bottom are inclusive: {0, 0, 639, 479} is 640 x 480. 641 makes a width of 642,
    // refused although it would fit in 720. {16, 0, 735, 479} is 720 wide but ends beyond column
    // 719, and {-16, 0, 623, 479} starts before column 0. {0, 0, 15, 0} is refused, while all
    // zeros is accepted and switches clipping off.
    RECT rc;
    LONG result;
  } cases[] = {
      {{0, 0, 639, 479}, CAP_EC_SUCCESS},        {{16, 16, 719, 479}, CAP_EC_SUCCESS},
      {{0, 0, 641, 479}, CAP_EC_INVALID_PARAM},  {{16, 0, 735, 479}, CAP_EC_INVALID_PARAM},
      {{0, 0, 719, 495}, CAP_EC_INVALID_PARAM},  {{-16, 0, 623, 479}, CAP_EC_INVALID_PARAM},
      {{0, 0, 15, 0}, CAP_EC_INVALID_PARAM},     {{32, 0, 15, 479}, CAP_EC_INVALID_PARAM},
      {{0, 0, 0, 0}, CAP_EC_SUCCESS},
  };
  RECT kept = {};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, g->SetVideoClippingRect(c.rc)) << c.rc.left << "," << c.rc.top << "," << c.rc.right << ","
                                                      << c.rc.bottom;
    // Only an accepted rectangle replaces the kept one. After the refused {0, 0, 719, 495}, for
    // example, the read must still give {16, 16, 719, 479}.
    if (c.result == CAP_EC_SUCCESS) kept = c.rc;
    RECT now = {};
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoClippingRect(&now));
    // No clipping reads as the whole capture.
    const RECT expect = kept.top == kept.bottom ? RECT{0, 0, 719, 479} : kept;
    EXPECT_EQ(expect.left, now.left);
    EXPECT_EQ(expect.top, now.top);
    EXPECT_EQ(expect.right, now.right);
    EXPECT_EQ(expect.bottom, now.bottom);
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoClippingRect(nullptr));
}

// The reference is the clipped capture, turned while a rotation is set.
TEST_F(PicValues, DownscaleModesAgainstTheTurnedClippedSize) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 3);
  ASSERT_NE(g, nullptr);
  // In captured pixels these are 720 x 480 (all zeros means no clipping), 720 x 240 and 320 x 240.
  const RECT whole = {}, wide = {0, 0, 719, 239}, small = {0, 0, 319, 239};
  const struct {
    RECT clip;
    DWORD rotate;
    // Width and height matter only for mode 5 and are measured after turning: with rotate 1 the
    // reference is 480 x 720, so 480 x 720 fits and 720 x 480 is too wide. Unturned, 736 exceeds
    // 720. For the fixed modes, 720 x 240 allows mode 2 but not 1 or 3, while the small clip
    // turned to 240 x 320 allows 1 but not 2.
    DWORD mode, width, height;
    LONG result;
  } cases[] = {
      {whole, 0, 1, 0, 0, CAP_EC_SUCCESS},          {wide, 0, 1, 0, 0, CAP_EC_INVALID_PARAM},
      {wide, 0, 2, 0, 0, CAP_EC_SUCCESS},           {wide, 0, 3, 0, 0, CAP_EC_INVALID_PARAM},
      {small, 1, 2, 0, 0, CAP_EC_INVALID_PARAM},    {small, 1, 1, 0, 0, CAP_EC_SUCCESS},
      {whole, 0, 5, 720, 480, CAP_EC_SUCCESS},      {whole, 0, 5, 736, 480, CAP_EC_INVALID_PARAM},
      {whole, 1, 5, 480, 720, CAP_EC_SUCCESS},      {whole, 1, 5, 720, 480, CAP_EC_INVALID_PARAM},
      {whole, 0, 4, 0, 0, CAP_EC_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("clip bottom " + std::to_string(c.clip.bottom) + " rotate " + std::to_string(c.rotate) + " mode " +
                 std::to_string(c.mode) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    // Mode 0 first, so that a refused case reads back 0 and not the mode of the case before. Clip
    // and rotation follow, because the downscale call is checked against the values in force when
    // it is made.
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoDownscaleMode(0, 0, 0));
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoClippingRect(c.clip));
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoRotateMode(c.rotate));
    EXPECT_EQ(c.result, g->SetVideoDownscaleMode(c.mode, c.width, c.height));
    // The 99s show which outputs were written: width and height keep them unless mode 5 is set.
    DWORD mode = 99, width = 99, height = 99;
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoDownscaleMode(&mode, &width, &height));
    EXPECT_EQ(c.result == CAP_EC_SUCCESS ? c.mode : 0u, mode);
    // The size only for mode 5.
    const bool sized = c.result == CAP_EC_SUCCESS && c.mode == 5;
    EXPECT_EQ(sized ? c.width : 99u, width);
    EXPECT_EQ(sized ? c.height : 99u, height);
    // Both size pointers may be null when only the mode is wanted.
    EXPECT_EQ(CAP_EC_SUCCESS, g->GetVideoDownscaleMode(&mode, nullptr, nullptr));
  }
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoRotateMode(0));
}

// Rates are in hundredths of a frame per second, so 29.97 is 2997. 0 means the capture rate and
// reads back as such; otherwise 500 up to and including the capture rate is accepted.
TEST_F(PicValues, OutputFrameRateWithinTheCaptureRate) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 3);
  ASSERT_NE(g, nullptr);
  const struct {
    DWORD rate;
    LONG result;
    // What the get returns afterwards. The rows build on each other: 2998 is refused and still
    // reads the 500 set just before, and the last 0 takes the 1500 away again.
    DWORD reads;
  } cases[] = {
      {0, CAP_EC_SUCCESS, 2997},    {499, CAP_EC_INVALID_PARAM, 2997}, {1, CAP_EC_INVALID_PARAM, 2997},
      {500, CAP_EC_SUCCESS, 500},   {2998, CAP_EC_INVALID_PARAM, 500}, {2997, CAP_EC_SUCCESS, 2997},
      {1500, CAP_EC_SUCCESS, 1500}, {0, CAP_EC_SUCCESS, 2997},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, g->SetVideoOutputFrameRate(c.rate)) << c.rate;
    DWORD rate = 0;
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoOutputFrameRate(&rate));
    EXPECT_EQ(c.reads, rate) << c.rate;
  }
}

TEST_F(PicValues, PreviewSwitchesNeedIdleAndAudioForTheAudioSwitch) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 3);
  ASSERT_NE(g, nullptr);
  // Starts as TRUE, so the FALSE checked after the first get must have been written by it.
  BOOL on = TRUE;
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoPreviewEnabled(FALSE));
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoPreviewEnabled(&on));
  EXPECT_FALSE(on);
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetAudioPreviewEnabled(FALSE));
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetAudioPreviewEnabled(&on));
  EXPECT_FALSE(on);
  // A source without audio in the capability table.
  g->SetSourceOnly(5);
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetAudioPreviewEnabled(TRUE));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetAudioPreviewEnabled(&on));
  // The refused TRUE was not stored. The member is read directly because the public get is refused
  // on this source too.
  EXPECT_FALSE(g->AudioEnabled());
  // Back to a source with audio, so that the null pointer is what the audio get refuses and not
  // the source.
  g->SetSourceOnly(3);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVideoPreviewEnabled(nullptr));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetAudioPreviewEnabled(nullptr));
}

}  // namespace
}  // namespace cappic

namespace cappic {
namespace {

// The last property call the card's capture filter received.
VelkPropertyCall LastPropertyCall(IBaseFilter* capture) {
  // Stays all zero if the capture filter gives no driver interface, and the caller's checks of id
  // and sizes then fail. The last entry is found as count - 1, so a property call has to come
  // first.
  VelkPropertyCall call = {};
  CComPtr<IVelkCardDriver> driver = Driver(capture);
  if (driver) driver->GetPropertyCall(driver->GetPropertyCallCount() - 1, &call);
  return call;
}

// Property 1019: an 8-byte instance {key, 0} for a write, {key, second
// key} for a read, and a 4-byte value.
TEST_F(PicValues, DeviceValuesTravelAsKeyPairs) {
  PicK07* g = OpenK07("720x480@29.97p,48000", 3);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(CAP_EC_SUCCESS, g->WriteDeviceValue(1, 42));
  VelkPropertyCall set = LastPropertyCall(g->Capture());
  EXPECT_TRUE(set.isSet);
  EXPECT_EQ(1019u, set.id);
  // The size is asserted before the bytes are compared, so memcmp looks only at a full instance of
  // two DWORDs.
  ASSERT_EQ(8u, set.cbInstance);
  const DWORD written[2] = {1, 0};
  EXPECT_EQ(0, memcmp(set.instance, written, 8));
  ASSERT_EQ(4u, set.cbData);
  // The value sits in a byte buffer, and memcpy reads it whatever its alignment.
  DWORD data = 0;
  memcpy(&data, set.dataIn, 4);
  EXPECT_EQ(42u, data);

  DWORD value = 0;
  // The 42 written with {1, 0} comes back for {1, 3}: here the first key finds the value, and the
  // second only has to travel in the instance.
  ASSERT_EQ(CAP_EC_SUCCESS, g->ReadDeviceValue(1, 3, &value));
  EXPECT_EQ(42u, value);
  VelkPropertyCall get = LastPropertyCall(g->Capture());
  EXPECT_FALSE(get.isSet);
  const DWORD read[2] = {1, 3};
  ASSERT_EQ(8u, get.cbInstance);
  EXPECT_EQ(0, memcmp(get.instance, read, 8));
  // A key the driver does not keep is refused there.
  value = 7;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g->ReadDeviceValue(9, 0, &value));
  // A failed read leaves the caller's variable alone, so the 7 set beforehand is still there.
  EXPECT_EQ(7u, value);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g->WriteDeviceValue(9, 1));
  // A null output pointer has its own code, distinct from the driver's refusal of a key.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->ReadDeviceValue(1, 3, nullptr));
}

// Two different causes give the same CAP_EC_UNKNOWN_ERROR: a driver that fails the property, and a
// device object without a capture filter.
TEST_F(PicValues, DeviceValuesNeedTheCaptureFilterAndItsProperty) {
  // The text from Card ends with a line break, so the Fail entry falls into the same [Card a]
  // section. Key 1 works in the test above, so the refusals here come from this entry.
  Install(Card("720x480@29.97p,48000") + "Fail=Set.1019 Get.1019\n");
  PicK07* failing = Open<PicK07>(0, 2);
  ASSERT_NE(failing, nullptr);
  DWORD value = 0;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, failing->WriteDeviceValue(1, 5));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, failing->ReadDeviceValue(1, 2, &value));
  // No capture filter at all.
  PicK07* bare = Make<PicK07>(0, 2);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, bare->WriteDeviceValue(1, 5));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, bare->ReadDeviceValue(1, 2, &value));
}

}  // namespace
}  // namespace cappic
