// The NVENC filter's two pages in the platform's frame, driven as a user
// would against the registered filter: lists and what Apply sends (rates
// in Mbit/s, nothing for a list without a selection), the HDR page's
// profile names and records, bad text, and a recording at 8 Mbit/s set
// through the main page, its rate read from the stream.
#include <gtest/gtest.h>

#include <cstring>

#include "winstring.h"

#include "nv_fixture.h"
#include "nv_pages.h"
#include "page_frame.h"

namespace nvtest {
namespace {

namespace ui = velk::uitest;
using namespace VelkNVH264Enc;
using velktest::Ctl;
using velktest::PickText;
using velktest::Press;
using velktest::Retype;

class NvPageTest : public NvEncTest {
 protected:
  void SetUp() override {
    NvEncTest::SetUp();
    Declare(kNvidia);
    filter = Create();
    ASSERT_TRUE(filter);
  }
  // Opens both pages; `act` runs with the frame on page `tab`.
  void Pages(int tab, const std::function<void(HWND)>& act, int end = IDOK) {
    int calls = 0;
    EXPECT_EQ(velktest::OpenPages(filter, [&](HWND frame) {
      if (tab) {
        HWND tabs = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
        RECT r{};
        SendMessageW(tabs, TCM_GETITEMRECT, (WPARAM)tab, (LPARAM)&r);
        ui::Click(tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
      }
      act(frame);
      EXPECT_TRUE(Press(frame, end));
    }, &calls), S_OK);
    EXPECT_EQ(calls, 1);
  }
  CComPtr<IBaseFilter> filter;
};

TEST_F(NvPageTest, MainPageListsAndWhatApplySends) {
  ASSERT_EQ(SetInt(filter, CLSID_H264_RCAvrBR, 6000000), S_OK);
  ASSERT_EQ(SetInt(filter, CLSID_H264_RCMaxBR, 12000000), S_OK);
  const INT level = GetInt(filter, CLSID_H264_Level);
  Pages(0, [&](HWND f) {
    EXPECT_EQ(velktest::PageTitles(f), (std::vector<std::u16string>{u"Encode Parameters", u"HDR Encode Parameters"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_PROFILE)), (std::vector<std::u16string>{u"BaseLine", u"Main", u"High"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_LEVEL)),
              (std::vector<std::u16string>{u"Level 1", u"Level 2", u"Level 2.1", u"Level 3", u"Level 3.1", u"Level 4",
                                           u"Level 4.1", u"Level 5", u"Level 5.1", u"Auto"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_RCMODE)), (std::vector<std::u16string>{u"VBR", u"CBR"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_PICTURE)), (std::vector<std::u16string>{u"Frame"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_PRESET)), (std::vector<std::u16string>{u"Default", u"HP", u"HQ"}));
    EXPECT_TRUE(ui::Items(Ctl(f, IDC_NV_SPARE)).empty());
    // Rates in Mbit/s both ways.
    EXPECT_EQ(ui::Text(Ctl(f, IDC_NV_BITRATE)), u"6");
    EXPECT_EQ(ui::Text(Ctl(f, IDC_NV_MAXBITRATE)), u"12");
    ASSERT_TRUE(Retype(Ctl(f, IDC_NV_BITRATE), u"8"));
    ASSERT_TRUE(Retype(Ctl(f, IDC_NV_MAXBITRATE), u"10"));
    ASSERT_TRUE(PickText(Ctl(f, IDC_NV_RCMODE), u"CBR"));
    ASSERT_TRUE(PickText(Ctl(f, IDC_NV_PRESET), u"HQ"));
    ASSERT_TRUE(PickText(Ctl(f, IDC_NV_LEVEL), u"Level 4.1"));
    ASSERT_TRUE(Retype(Ctl(f, IDC_NV_GOP), u"60"));
    ASSERT_TRUE(Retype(Ctl(f, IDC_NV_BFRAMES), u"2"));
    ASSERT_TRUE(Press(f, velktest::kFrameApplyId));
    EXPECT_EQ(ui::Text(Ctl(f, IDC_NV_BITRATE)), u"8");
  });
  EXPECT_EQ(GetInt(filter, CLSID_H264_RCAvrBR), 8000000);
  EXPECT_EQ(GetInt(filter, CLSID_H264_RCMaxBR), 10000000);
  EXPECT_EQ(GetInt(filter, CLSID_H264_RCMode), 3);
  EXPECT_EQ(GetInt(filter, CLSID_PRESET_CONFIG), 2);
  EXPECT_EQ(GetInt(filter, CLSID_H264_GOPLength), 60);
  EXPECT_EQ(GetInt(filter, CLSID_H264_GOPBCount), 2);
  EXPECT_EQ(GetInt(filter, CLSID_H264_Level), level) << "the filter refuses the level";

  // Letters read as 0, a negative count is refused, 10,000 digits
  // saturate; the profile the filter holds has no item (a profile bit of
  // the HDR page) and nothing is sent for it.
  ASSERT_EQ(SetInt(filter, CLSID_H264_Profile, 0x40), S_OK);
  Pages(0, [&](HWND f) {
    EXPECT_EQ(ui::Selection(Ctl(f, IDC_NV_PROFILE)), -1);
    ASSERT_TRUE(Retype(Ctl(f, IDC_NV_GOP), u"abc"));
    ASSERT_TRUE(Retype(Ctl(f, IDC_NV_BFRAMES), u"-1"));
    ASSERT_TRUE(Retype(Ctl(f, IDC_NV_BITRATE), std::u16string(10000, u'9')));
  });
  EXPECT_EQ(GetInt(filter, CLSID_H264_Profile), 0x40);
  EXPECT_EQ(GetInt(filter, CLSID_H264_GOPLength), 0);
  EXPECT_EQ(GetInt(filter, CLSID_H264_GOPBCount), 2);
  EXPECT_EQ(GetInt(filter, CLSID_H264_RCAvrBR), INT32_MAX);
}

TEST_F(NvPageTest, HdrPageProfilesAndRecords) {
  ASSERT_EQ(SetInt(filter, CLSID_H264_Profile, NVGPU_PROFILE_H264_MAIN), S_OK);
  CComPtr<IHdrSetting> hdr = As<IHdrSetting>(filter, IID_IHdrSetting);
  HdrSetting custom = kDefaultHdrSetting;
  custom.maxContentLightLevel = 777;
  ASSERT_EQ(hdr->SetHdrSetting(&custom), S_OK);
  // Activation sends the same values back: the profile is unchanged, the
  // record kept.
  Pages(1, [&](HWND f) {
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_CODEC)), (std::vector<std::u16string>{u"H264", u"HEVC"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_BITDEPTH)), (std::vector<std::u16string>{u"8Bit", u"10Bit"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_HDR)), (std::vector<std::u16string>{u"On", u"Off"}));
    EXPECT_EQ(ui::Items(Ctl(f, IDC_NV_FORMAT)), (std::vector<std::u16string>{u"420", u"444"}));
    const std::vector<std::u16string> profiles = ui::Items(Ctl(f, IDC_NV_HDR_PROFILE));
    ASSERT_FALSE(profiles.empty());
    EXPECT_TRUE(std::is_sorted(profiles.begin(), profiles.end(), [](const std::u16string& a, const std::u16string& b) {
      return _wcsicmp(a.c_str(), b.c_str()) < 0;
    })) << "sorted as the list sorts, without regard to case";
    EXPECT_NE(std::find(profiles.begin(), profiles.end(), u"H264Main"), profiles.end());
    EXPECT_NE(std::find(profiles.begin(), profiles.end(), u"AutoSelect"), profiles.end());
    EXPECT_EQ(ui::Text(Ctl(f, IDC_NV_HDR_PROFILE)), u"H264Main");
  }, IDCANCEL);
  EXPECT_EQ(GetInt(filter, CLSID_H264_Profile), NVGPU_PROFILE_H264_MAIN);
  HdrSetting got{};
  ASSERT_EQ(hdr->GetHdrSetting(&got), S_OK);
  EXPECT_EQ(got.maxContentLightLevel, 777);

  // One row per choice: the profile text typed, the HDR item, and what the
  // filter holds afterwards.
  const struct {
    const char* name;
    std::u16string profile;
    const char16_t* hdr;
    INT sent;
    uint32_t enable;
  } cases[] = {
      {"a name", u"H264High", u"On", NVGPU_PROFILE_H264_HIGH, 1},
      {"a blank added", u"H264High ", u"Off", 0, 0},
      {"other letter case", u"h264high", u"On", 0, 1},
      {"10,000 characters", std::u16string(10000, u'H'), u"Off", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pages(1, [&](HWND f) {
      ASSERT_TRUE(Retype(Ctl(f, IDC_NV_HDR_PROFILE), c.profile));
      ASSERT_TRUE(PickText(Ctl(f, IDC_NV_HDR), c.hdr));
      ASSERT_TRUE(Retype(Ctl(f, IDC_NV_HDR_BITRATE), u"3000000"));
    });
    EXPECT_EQ(GetInt(filter, CLSID_H264_Profile), c.sent);
    EXPECT_EQ(GetInt(filter, CLSID_H264_RCAvrBR), 3000000);
    ASSERT_EQ(hdr->GetHdrSetting(&got), S_OK);
    HdrSetting want = kDefaultHdrSetting;
    want.enable = c.enable;
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << "the default record, not one point for all primaries";
  }
}

// Through the main page as a user: 8 Mbit/s, then a recording whose rate
// the stream bears out.
TEST_F(NvPageTest, RecordingAtTheRateThePageSet) {
  constexpr int kFrames = 300;  // ten seconds at 29.97
  const Result r = RunPaced(filter, MEDIASUBTYPE_NV12, 640, 480, kFrames, [&](IBaseFilter*) {
    Pages(0, [&](HWND f) {
      ASSERT_TRUE(Retype(Ctl(f, IDC_NV_BITRATE), u"8"));
      ASSERT_TRUE(Retype(Ctl(f, IDC_NV_MAXBITRATE), u"8"));
      ASSERT_TRUE(PickText(Ctl(f, IDC_NV_RCMODE), u"CBR"));
      ASSERT_TRUE(Retype(Ctl(f, IDC_NV_FRAMERATE), u"2997"));
    });
  });
  ASSERT_EQ(r.run, S_OK);
  ASSERT_TRUE(r.ended);
  ASSERT_EQ(int(r.samples.size()), kFrames);
  EXPECT_EQ(velktest::ProbeStream(r.path, "v:0")["codec_name"], "h264");
  size_t bytes = 0;
  for (const vt::ReceivedSample& s : r.samples) bytes += s.data.size();
  const double seconds = kFrames * 1001.0 / 30000.0;
  EXPECT_NEAR(8.0 * double(bytes) / seconds, 8e6, 8e5);
}

}  // namespace
}  // namespace nvtest
