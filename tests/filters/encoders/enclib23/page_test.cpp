// The encoder's property page in the platform's frame, driven as a user
// would against the registered filter: its controls and lists, what Apply
// sends and shows again, the hardware module choices, bad text in the
// edits, and a recording made through the page read back by ffprobe.
#include <gtest/gtest.h>

#include <optional>

#include "enc_fixture.h"
#include "page_frame.h"
#include "x264_page.h"

namespace enctest {

namespace {

namespace ui = velk::uitest;
using velktest::Ctl;
using velktest::PickText;
using velktest::Press;
using velktest::Retype;
using namespace enclib23;

// Starts with `encoder` on the software engine and its settings applied. A test that needs a fresh
// filter, or one made after the root has changed, puts a new one in `encoder` before it opens the
// page, since WithPage works on whatever the member holds at that moment.
class Enclib23Page : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    encoder = Software();
    ASSERT_TRUE(encoder);
  }
  // A filter on the software engine, which applies unconnected.
  static CComPtr<IBaseFilter> Software() {
    // The mode key is set first and then applied. A failure at any of the three steps gives null,
    // which the callers check before they use the filter.
    CComPtr<IBaseFilter> f = CreateEncoder();
    if (!f || FAILED(SetInt(f, CLSID_H264_ENCODE_MODE, ENCLIB23_MODE_X264)) || FAILED(Apply(f))) return nullptr;
    return f;
  }
  static HRESULT Apply(IBaseFilter* f) {
    CComPtr<IVelkH264EncoderConfig> cfg;
    f->QueryInterface(IID_PPV_ARGS(&cfg));
    return cfg->ValidateAndApply(0);
  }
  // Opens the page, runs `act` and presses OK.
  void WithPage(const std::function<void(HWND)>& act, bool ok = true) {
    // `act` runs while the frame is open and the closing button follows it. OK sends what is still
    // unapplied, which is how the custom aspect terms reach the filter without a press of Apply;
    // with `ok` false the frame is cancelled instead.
    velktest::DrivePages(encoder, act, ok ? IDOK : IDCANCEL);
  }
  CComPtr<IBaseFilter> encoder;
};

TEST_F(Enclib23Page, ControlsAndListsAreThoseOfTheDialog) {
  const struct {
    int id;
    const char16_t* cls;
    std::vector<std::u16string> items;
  } controls[] = {
      {IDC_X264_RCMODE, u"ComboBox", {u"CBR", u"ABR", u"VBR"}},
      {IDC_X264_PROFILE, u"ComboBox", {u"Baseline", u"Main", u"High", u"Profile Auto"}},
      {IDC_X264_LEVEL, u"ComboBox", {u"Level 1.1", u"Level 1.2", u"Level 1.3", u"Level 2", u"Level 2.1",
                                      u"Level 2.2", u"Level 3", u"Level 3.1", u"Level 3.2", u"Level 4",
                                      u"Level 4.1", u"Level 4.2", u"Level 5", u"Level 5.1", u"Level Auto"}},
      {IDC_X264_ENTROPY, u"ComboBox", {u"CAVLC", u"CABAC"}},
      {IDC_X264_BITRATE, u"Edit", {}},
      {IDC_X264_FIXEDGOP, u"ComboBox", {u"Yes", u"No"}},
      {IDC_X264_SLICES, u"ComboBox", {u"1", u"2", u"3", u"4"}},
      {IDC_X264_BFRAMES, u"ComboBox", {u"0", u"1", u"2", u"3", u"4"}},
      {IDC_X264_GOPLENGTH, u"Edit", {}},
      {IDC_X264_FRAMERATE, u"Edit", {}},
      {IDC_X264_BITDEPTH, u"ComboBox", {u"8", u"10"}},
      {IDC_X264_CHROMA, u"ComboBox", {u"YUV420", u"YUV422"}},
      {IDC_X264_MINQP, u"Edit", {}},
      {IDC_X264_MAXQP, u"Edit", {}},
      {IDC_X264_VISUAL, u"ComboBox", {u"Auto", u"Enable", u"Disable"}},
      {IDC_X264_ASPECT, u"ComboBox", {u"Auto", u"4:3", u"16:9", u"Custom"}},
      {IDC_X264_ASPECTX, u"Edit", {}},
      {IDC_X264_ASPECTY, u"Edit", {}},
      {IDC_X264_PRESET, u"ComboBox",
       {u"Ultra Fast", u"Super Fast", u"Very Fast", u"Faster", u"Fast", u"Medium", u"Slow"}},
      {IDC_X264_FASTENCODE, u"ComboBox", {u"Yes", u"No"}},
      {IDC_X264_NALHRD, u"ComboBox", {u"Yes", u"No"}},
      {IDC_X264_MODULE, u"ComboBox", {u"QSV", u"QSVHEVC", u"SOFTWARE"}},
      {IDC_X264_HWREADY, u"Button", {}},
      {IDC_X264_HDR, u"ComboBox", {u"NONE", u"Default"}},
      {IDC_X264_USAGE, u"ComboBox", {u"BestQuality", u"BestSpeed", u"Balanced"}},
      {IDC_X264_IOPATTERN, u"ComboBox", {u"D3D Surface", u"System Memory"}},
  };
  // The page is only read here, so the frame is closed with Cancel (the `false` at the end).
  WithPage([&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Encode Parameters"});
    for (const auto& c : controls) {
      SCOPED_TRACE(c.id);
      HWND h = Ctl(frame, c.id);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(ui::ClassOf(h), c.cls);
      // `cls` is a bare char16_t pointer, so one side is wrapped in a string to compare the text
      // and not the addresses. Edits and the button have empty `items`, which are not looked at.
      if (c.cls == std::u16string(u"ComboBox")) {
        EXPECT_EQ(ui::Items(h), c.items);
      }
    }
    EXPECT_FALSE(ui::Enabled(Ctl(frame, IDC_X264_HWREADY)));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_X264_HWREADY)), u"HW Ready");
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId))) << "loading the values is no change";
  }, false);
}

// One row per change made through the page: the key it reaches and what
// the page shows after the reload.
TEST_F(Enclib23Page, ApplySendsEachControlAndShowsTheFilterAgain) {
  // `value` is the filter's own number, which need not be the position in the list: "CBR" is item
  // 0 yet reads back as 3, and "Level 4.1" as 41, while "Faster" is both item 3 and value 3.
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    const GUID* key;
    std::optional<INT> value;  // as the filter answers it; none: unchanged
    int control;
    std::u16string shown;  // text of the control after the reload; empty: the old value
  };
  // `pick` and `type` return actions to run later, when the frame exists. A failed ASSERT inside
  // one leaves just that action; the row still goes on to its checks.
  auto pick = [](int id, const char16_t* text) {
    return [id, text](HWND f) { ASSERT_TRUE(PickText(Ctl(f, id), text)); };
  };
  auto type = [](int id, const char16_t* text) {
    return [id, text](HWND f) { ASSERT_TRUE(Retype(Ctl(f, id), text)); };
  };
  // The last row keeps a bare pointer into this string, so it must stay alive and unchanged until
  // the loop below is done.
  const std::u16string longest(10000, u'7');
  const Case cases[] = {
      {"bit rate in kbit/s", type(IDC_X264_BITRATE, u"4000"), &CLSID_H264_RCAvrBR, 4000, IDC_X264_BITRATE, u"4000"},
      {"CBR", pick(IDC_X264_RCMODE, u"CBR"), &CLSID_H264_RCMode, 3, IDC_X264_RCMODE, u"CBR"},
      {"Main", pick(IDC_X264_PROFILE, u"Main"), &CLSID_H264_Profile, 77, IDC_X264_PROFILE, u"Main"},
      {"Level 4.1", pick(IDC_X264_LEVEL, u"Level 4.1"), &CLSID_H264_Level, 41, IDC_X264_LEVEL, u"Level 4.1"},
      {"CAVLC", pick(IDC_X264_ENTROPY, u"CAVLC"), &CLSID_H264_Entropy, 0, IDC_X264_ENTROPY, u"CAVLC"},
      {"fixed GOP", pick(IDC_X264_FIXEDGOP, u"Yes"), &CLSID_H264_FixedGOP, 1, IDC_X264_FIXEDGOP, u"Yes"},
      {"three slices", pick(IDC_X264_SLICES, u"3"), &CLSID_H264_SliceNumber, 3, IDC_X264_SLICES, u"3"},
      {"no B frames", pick(IDC_X264_BFRAMES, u"0"), &CLSID_H264_GOPBCount, 0, IDC_X264_BFRAMES, u"0"},
      {"key-frame interval", type(IDC_X264_GOPLENGTH, u"50"), &CLSID_H264_GOPLength, 50, IDC_X264_GOPLENGTH, u"50"},
      {"frame rate", type(IDC_X264_FRAMERATE, u"2500"), &CLSID_H264_TargetFrameRate, 2500, IDC_X264_FRAMERATE,
       u"2500"},
      {"preset", pick(IDC_X264_PRESET, u"Faster"), &CLSID_H264_Preset, 3, IDC_X264_PRESET, u"Faster"},
      {"visual optimisation", pick(IDC_X264_VISUAL, u"Disable"), &CLSID_H264_VisualOptimization, 2, IDC_X264_VISUAL,
       u"Disable"},
      {"16:9", pick(IDC_X264_ASPECT, u"16:9"), &CLSID_H264_AspectRatioMode, 2, IDC_X264_ASPECT, u"16:9"},
      {"letters read as 0", type(IDC_X264_GOPLENGTH, u"abc"), &CLSID_H264_GOPLength, 0, IDC_X264_GOPLENGTH, u"0"},
      {"a negative rate", type(IDC_X264_BITRATE, u"-5"), &CLSID_H264_RCAvrBR, -5, IDC_X264_BITRATE, u"-5"},
      {"10,000 digits saturate and are refused", type(IDC_X264_MAXQP, longest.c_str()), &CLSID_H264_MaxQP,
       std::nullopt, IDC_X264_MAXQP, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter per row keeps one change from showing up in another: three rows use the
    // key-frame interval or the bit rate again, with 50 and then 0 for the interval.
    encoder = Software();
    ASSERT_TRUE(encoder);
    // Read before the page opens, as the refused row is checked against this value both in the
    // filter and on the page.
    const INT before = GetInt(encoder, *c.key);
    std::u16string shown;
    WithPage([&](HWND frame) {
      c.act(frame);
      EXPECT_TRUE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
      ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
      // Read after Apply but before the frame closes, so it is the text the page put back from the
      // filter and not merely what was typed: "abc" has become "0" by now.
      shown = ui::Text(Ctl(frame, c.control));
    });
    // Refused values keep the filter's value, and the page shows it.
    EXPECT_EQ(GetInt(encoder, *c.key), c.value.value_or(before));
    // An empty `shown` marks the row whose value is refused; the control must then hold the old
    // value again. The text is a decimal number, so narrowing it character by character loses
    // nothing.
    if (c.shown.empty())
      EXPECT_EQ(std::string(shown.begin(), shown.end()), std::to_string(before));
    else
      EXPECT_EQ(shown, c.shown);
  }
}

// "Custom" opens the two aspect edits, filled from the filter; the other
// choices close them; the custom terms reach the filter.
TEST_F(Enclib23Page, CustomAspectOpensItsTermsAndSendsThem) {
  // The terms are applied before the page opens, so that 21 and 9 can come from nowhere but the
  // filter when the edits are checked below.
  ASSERT_EQ(SetInt(encoder, CLSID_H264_AspectRatioX, 21), S_OK);
  ASSERT_EQ(SetInt(encoder, CLSID_H264_AspectRatioY, 9), S_OK);
  ASSERT_EQ(Apply(encoder), S_OK);
  WithPage([&](HWND frame) {
    HWND x = Ctl(frame, IDC_X264_ASPECTX), y = Ctl(frame, IDC_X264_ASPECTY);
    EXPECT_FALSE(ui::Enabled(x));
    ASSERT_TRUE(PickText(Ctl(frame, IDC_X264_ASPECT), u"Custom"));
    EXPECT_TRUE(ui::Enabled(x));
    EXPECT_TRUE(ui::Enabled(y));
    EXPECT_EQ(ui::Text(x), u"21");
    EXPECT_EQ(ui::Text(y), u"9");
    // Closing and reopening the edits once more proves that they follow the list in both
    // directions. The final choice has to be "Custom" again, because the terms are typed into
    // edits that must be enabled.
    ASSERT_TRUE(PickText(Ctl(frame, IDC_X264_ASPECT), u"4:3"));
    EXPECT_FALSE(ui::Enabled(x));
    ASSERT_TRUE(PickText(Ctl(frame, IDC_X264_ASPECT), u"Custom"));
    ASSERT_TRUE(Retype(x, u"64"));
    ASSERT_TRUE(Retype(y, u"27"));
  });
  // No Apply was pressed above, so these values arrived with the OK that closed the frame. Mode 3
  // is the position of "Custom" in the list, counted from zero.
  EXPECT_EQ(GetInt(encoder, CLSID_H264_AspectRatioMode), 3);
  EXPECT_EQ(GetInt(encoder, CLSID_H264_AspectRatioX), 64);
  EXPECT_EQ(GetInt(encoder, CLSID_H264_AspectRatioY), 27);
}

// "QSV" where the hardware library is missing: the filter keeps software
// and the page shows it; a list the filter's value selects nothing in
// sends nothing; the HDR choice sends the default record.
TEST_F(Enclib23Page, ModuleHdrAndListsWithoutSelection) {
  // The library is hidden before the filter is made, and the one from SetUp is replaced, so the
  // filter under test has lived in a root without the library from its start.
  HideLibrary("VideoEncoderPL.dll");
  encoder = Software();
  ASSERT_TRUE(encoder);
  // Kept for the comparison after the page has closed: the bit-depth list is left alone, so the
  // key must come back unchanged whatever it held.
  const INT depth = GetInt(encoder, CLSID_H264_ExtraParam);
  WithPage([&](HWND frame) {
    HWND module = Ctl(frame, IDC_X264_MODULE);
    EXPECT_EQ(ui::Text(module), u"SOFTWARE");
    // The list offers 8 and 10, so any other value leaves it without a selection. With 8 or 10
    // there is nothing to check here, and the comparison after the page still applies.
    if (depth != 8 && depth != 10) {
      EXPECT_EQ(ui::Selection(Ctl(frame, IDC_X264_BITDEPTH)), -1);
    }
    ASSERT_TRUE(PickText(module, u"QSV"));
    ASSERT_TRUE(PickText(Ctl(frame, IDC_X264_HDR), u"Default"));
    ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
    // The choice of "QSV" has been sent and the page loaded again, so the list shows the engine
    // the filter really kept.
    EXPECT_EQ(ui::Text(module), u"SOFTWARE");
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_X264_HWREADY)), BST_UNCHECKED);
  });
  EXPECT_EQ(GetInt(encoder, CLSID_H264_ENCODE_MODE), ENCLIB23_MODE_X264);
  EXPECT_EQ(GetInt(encoder, CLSID_H264_ExtraParam), depth);
  CComPtr<IHdrSetting> hdr;
  ASSERT_EQ(encoder->QueryInterface(IID_PPV_ARGS(&hdr)), S_OK);
  HdrSetting got{};
  ASSERT_EQ(hdr->GetHdrSetting(&got), S_OK);
  // Compares the whole record byte by byte; `got` starts zeroed, so a record that was not filled
  // in cannot pass by chance.
  EXPECT_EQ(memcmp(&got, &kDefaultHdrSetting, sizeof got), 0);
}

// Through the page as a user: 4000 kbit/s CBR, key frames every 50, fixed
// GOP, no B frames; ten seconds at 25 fps read back by ffprobe.
TEST_F(Enclib23Page, RecordingThroughThePageHasItsRateAndGop) {
  const int w = 640, h = 360, frames = 250;
  // In units of 100 ns: 400000 is 40 ms, or 25 pictures a second, matching the 2500 (hundredths)
  // typed into the page.
  constexpr REFERENCE_TIME kPal = 400000;
  vt::ScriptedSource* src = vt::ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, w, h, kPal), 3, w * h * 3);
  // The final 0 is the seed that gives pure noise. Noise hardly compresses, so the stream fills
  // its bit rate and the rate check at the end means something.
  src->SetScript(Script(MEDIASUBTYPE_YUY2, w, h, frames, kPal, 0, 0));
  std::u16string reloaded;
  // The page is driven from the configure step, so it works on a filter that is already connected
  // but not yet running.
  EncodeResult r = Encode(encoder, src, [&](IBaseFilter*) {
    WithPage([&](HWND frame) {
      ASSERT_TRUE(PickText(Ctl(frame, IDC_X264_RCMODE), u"CBR"));
      ASSERT_TRUE(Retype(Ctl(frame, IDC_X264_BITRATE), u"4000"));
      ASSERT_TRUE(Retype(Ctl(frame, IDC_X264_GOPLENGTH), u"50"));
      ASSERT_TRUE(Retype(Ctl(frame, IDC_X264_FRAMERATE), u"2500"));
      ASSERT_TRUE(PickText(Ctl(frame, IDC_X264_FIXEDGOP), u"Yes"));
      ASSERT_TRUE(PickText(Ctl(frame, IDC_X264_BFRAMES), u"0"));
      ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
      reloaded = ui::Text(Ctl(frame, IDC_X264_BITRATE));
    });
  });
  EXPECT_EQ(reloaded, u"4000");
  ASSERT_EQ(r.run, S_OK);
  ASSERT_EQ(int(r.samples.size()), frames);
  std::string path = WriteFile(Dir(), "page.h264", Concat(r.samples));
  std::vector<Probe> probed = ProbeFrames(path);
  ASSERT_EQ(int(probed.size()), frames);
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(probed[i]["pict_type"], "B");
    EXPECT_EQ(probed[i]["pict_type"] == "I", i % 50 == 0);
  }
  // 250 frames make 10 seconds, so 4000 kbit/s comes to 40,000,000 bits, or 5,000,000 bytes. The
  // tolerance of 4e5 accepts 3.6 to 4.4 Mbit/s.
  const double seconds = frames / 25.0;
  const double bits = 8.0 * double(Concat(r.samples).size());
  EXPECT_NEAR(bits / seconds, 4e6, 4e5);
}

}  // namespace

}  // namespace enctest
