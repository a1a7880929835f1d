// The AMD encoder's property page in the platform's frame, driven as a user
// would against the registered filter over the AMF runtime stand-in: the
// template, the lists the GPU's caps allow, the codec items with their own
// values, "High" as 88, bad text, and a recording set to HEVC at level 4.1
// on the page, read by ffprobe.
#include <gtest/gtest.h>

#include "amd_fixture.h"
#include "amd_page.h"
#include "page_frame.h"
#include "page_layout.h"

namespace amdtest {
namespace {

namespace ui = velk::uitest;
using namespace velkamdvce;
using velktest::Ctl;
using velktest::PickText;
using velktest::Press;
using velktest::Retype;

class AmdPageTest : public AmdTest {
 protected:
  void Page(IBaseFilter* f, const std::function<void(HWND)>& act, int end = IDOK) {
    velktest::DrivePages(f, act, end);
  }
};

TEST_F(AmdPageTest, TemplateAndListsFromTheCaps) {
  Declare(kRadeon);
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  ASSERT_EQ(SetInt(f, CLSID_CODEC_TYPE, 0), S_OK);
  const std::vector<velktest::ControlSpec> controls = {
      {IDC_AMD_STATUS, u"Edit", nullptr, {7, 15, 60, 14}},
      {IDC_AMD_GOP, u"Edit", nullptr, {80, 67, 66, 14}},
      {IDC_AMD_BITRATE, u"Edit", nullptr, {80, 87, 66, 14}},
      {IDC_AMD_MAXBITRATE, u"Edit", nullptr, {80, 105, 66, 14}},
      {IDC_AMD_FRAMERATE, u"Edit", nullptr, {80, 123, 66, 14}},
      {IDC_AMD_PROFILE_LABEL, u"Static", u"Profile", {11, 34, 60, 8}},
      {IDC_AMD_RCMODE_LABEL, u"Static", u"Rate Control Method", {161, 52, 68, 8}},
  };
  Page(f, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Encode Parameters"});
    velktest::ExpectPageSize(frame, IDC_AMD_STATUS, 309, 178);
    velktest::ExpectLayout(frame, controls);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_AMD_STATUS)), u"AMD GPU Available!!");
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_AMD_CODEC)), (std::vector<std::u16string>{u"H264", u"HEVC"}));
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_AMD_PROFILE)), (std::vector<std::u16string>{u"Baseline", u"Main", u"High"}));
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_AMD_RCMODE)), (std::vector<std::u16string>{u"CBR", u"VBR"}));
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_AMD_SUBPIXEL)),
              (std::vector<std::u16string>{u"Full Pixel", u"Half Pixel", u"Quarter Pixel"}));
    EXPECT_TRUE(ui::Visible(Ctl(frame, IDC_AMD_SCAN)));
    EXPECT_FALSE(ui::Visible(Ctl(frame, IDC_AMD_BITDEPTH)));
    // "HEVC" is sent at once and the lists follow.
    ASSERT_TRUE(PickText(Ctl(frame, IDC_AMD_CODEC), u"HEVC"));
    EXPECT_EQ(GetInt(f, CLSID_CODEC_TYPE), 1);
    EXPECT_FALSE(ui::Visible(Ctl(frame, IDC_AMD_SCAN)));
    EXPECT_TRUE(ui::Visible(Ctl(frame, IDC_AMD_BITDEPTH)));
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_AMD_PROFILE)), std::vector<std::u16string>{u"Main"});
    const std::vector<std::u16string> levels = ui::Items(Ctl(frame, IDC_AMD_LEVEL));
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), u"Level 1");
  }, IDCANCEL);
}

// One row per GPU and choice: the declaration, what the user does, and the
// keys the filter then holds.
TEST_F(AmdPageTest, ChoicesReachTheFilter) {
  struct Case {
    const char* name;
    std::string gpu;
    std::function<void(HWND)> act;
    INT codec, profile;
  };
  const Case cases[] = {
      {"High sends 88", kRadeon, [](HWND f) {
         ASSERT_TRUE(PickText(Ctl(f, IDC_AMD_CODEC), u"H264"));
         ASSERT_TRUE(PickText(Ctl(f, IDC_AMD_PROFILE), u"High"));
       }, 0, 88},
      {"a GPU with HEVC alone: its one item sets HEVC", std::string(kRadeon) + "Codecs=hevc\n", [](HWND f) {
         EXPECT_EQ(ui::Items(Ctl(f, IDC_AMD_CODEC)), std::vector<std::u16string>{u"HEVC"});
         ASSERT_TRUE(ui::Pick(Ctl(f, IDC_AMD_CODEC), 0));
       }, 1, 1},
      {"Main at most: no High", std::string(kRadeon) + "Profiles=baseline main hevcmain\n", [](HWND f) {
         ASSERT_TRUE(PickText(Ctl(f, IDC_AMD_CODEC), u"H264"));
         EXPECT_EQ(ui::Items(Ctl(f, IDC_AMD_PROFILE)), (std::vector<std::u16string>{u"Baseline", u"Main"}));
         ASSERT_TRUE(PickText(Ctl(f, IDC_AMD_PROFILE), u"Baseline"));
       }, 0, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Declare(c.gpu);
    CComPtr<IBaseFilter> f = Create();
    ASSERT_TRUE(f);
    Page(f, c.act);
    EXPECT_EQ(GetInt(f, CLSID_CODEC_TYPE), c.codec);
    EXPECT_EQ(GetInt(f, CLSID_H264_Profile), c.profile);
  }
  // A stored 88 selects "High"; edits: 2997 is sent as such, letters read
  // as 0 and are refused, 10,000 digits saturate.
  Declare(kRadeon);
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  ASSERT_EQ(SetInt(f, CLSID_CODEC_TYPE, 0), S_OK);
  ASSERT_EQ(SetInt(f, CLSID_H264_Profile, 88), S_OK);
  const INT gop = GetInt(f, CLSID_H264_GOPLength);
  Page(f, [&](HWND frame) {
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_AMD_PROFILE)), u"High");
    ASSERT_TRUE(Retype(Ctl(frame, IDC_AMD_FRAMERATE), u"2997"));
    EXPECT_TRUE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId))) << "typing marks the page";
    ASSERT_TRUE(Retype(Ctl(frame, IDC_AMD_GOP), u"x"));
    ASSERT_TRUE(Retype(Ctl(frame, IDC_AMD_MAXBITRATE), std::u16string(10000, u'9')));
  });
  EXPECT_EQ(GetInt(f, CLSID_H264_TargetFrameRate), 2997);
  EXPECT_EQ(GetInt(f, CLSID_H264_Profile), 88);
  const INT now = GetInt(f, CLSID_H264_GOPLength);
  EXPECT_TRUE(now == gop || now == 0) << now;

  // No AMD GPU: the status says so and no value control shows.
  Declare("");
  CComPtr<IBaseFilter> none = Create();
  ASSERT_TRUE(none);
  Page(none, [&](HWND frame) {
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_AMD_STATUS)), u"No AMD GPU");
    for (int id : {int(IDC_AMD_CODEC), int(IDC_AMD_PROFILE), int(IDC_AMD_BITRATE), int(IDC_AMD_RCMODE)}) {
      EXPECT_FALSE(ui::Visible(Ctl(frame, id))) << id;
    }
  }, IDCANCEL);
}

// Through the page as a user: "HEVC", "Level 4.1", then a recording ffprobe
// reads as HEVC. The page sends level 123; the filter codes HEVC at level
// 5.1 at least, so the stream says 153.
TEST_F(AmdPageTest, HevcAtLevelFourOneThroughThePage) {
  Declare(kRadeon);
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  constexpr int kW = 640, kH = 480, kFrames = 10;
  constexpr REFERENCE_TIME kFrame = 333667;
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> source(
      vt::ScriptedSource::Create(enctest::VideoType(MEDIASUBTYPE_NV12, kW, kH, kFrame), 4, kW * kH * 4));
  source->SetScript(nvtest::Script(MEDIASUBTYPE_NV12, kW, kH, kFrames));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_EQ(runner.Chain({source, f, sink}), S_OK);
  ASSERT_EQ(SetInt(f, CLSID_DROP_WHEN_FULL, 0), S_OK);
  Page(f, [&](HWND frame) {
    ASSERT_TRUE(PickText(Ctl(frame, IDC_AMD_CODEC), u"HEVC"));
    ASSERT_TRUE(PickText(Ctl(frame, IDC_AMD_LEVEL), u"Level 4.1"));
  });
  EXPECT_EQ(GetInt(f, CLSID_H264_Level), 123);
  ASSERT_EQ(runner.Run(), S_OK);
  EXPECT_TRUE(sink->WaitForEndOfStream(120000));
  runner.Stop();
  const std::string path = enctest::WriteFile(Dir(), "page.hevc", enctest::Concat(sink->Samples()));
  velktest::ProbeFields v = velktest::ProbeStream(path, "v:0");
  EXPECT_EQ(v["codec_name"], "hevc");
  EXPECT_EQ(v["level"], "153");
}

}  // namespace
}  // namespace amdtest
