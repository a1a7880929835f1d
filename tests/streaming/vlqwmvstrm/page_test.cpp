// The streaming filter's three pages in the platform's frame:
// the free-port search inside a network namespace of its own, the network
// settings, frame rates that go round whole, a refused bit rate, and the
// audio lists with an empty one sending nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net_namespace.h"
#include "page_frame.h"
#include "page_layout.h"
#include "testing.h"
#include "vlqwmvstrm.h"
#include "wm_catalogue.h"
#include "wmv_pages.h"

namespace {

namespace ui = velk::uitest;
using namespace vlqwmvstrm;
using velktest::Ctl;
using velktest::Press;

// Tells the two runs of the port test apart: while it is unset the test hands itself over and
// returns, once it is set the checks run.
constexpr const char* kInNamespace = "VELK_WMV_PAGE_NETNS";

// Each value is the page index passed to WithPages, so the order must match the titles checked
// below: streaming, video encoder, audio encoder.
enum Tab { kNetwork = 0, kVideo = 1, kAudio = 2 };

class WmvPageTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* m : {"vlqwmvstrm", "wmvencod"}) ASSERT_TRUE(velktest::register_module(m)) << m;
    velktest::WmCatalogue cat;
    // The 4 and the 2 come back on the video page as the top and the live complexity: five items,
    // 0 to 4, with "2 (Live)" and "4 (Max)".
    cat.video.push_back({"Windows Media Video 9", "WMV3", true, 4, 2, {{320, 240, 30, 300}}});
    ASSERT_TRUE(velktest::write_wm_catalogue(root_.path(), cat));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkWmvStreamingFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    // The assignment queries the filter for its settings interface and leaves null if there is
    // none, hence the check. Tests open pages on `filter` and read the results through `wmv`, two
    // interfaces of one object.
    wmv = filter;
    ASSERT_TRUE(wmv);
  }
  // Tests edit controls inside `act` and read the filter only after this returns, when the edits
  // are expected to have been applied or refused.
  void WithPage(int tab, const std::function<void(HWND)>& act) { velktest::WithPages(filter, act, tab); }
  VLQ_WMV_VIDEO_SETTINGS Video() {
    VLQ_WMV_VIDEO_SETTINGS s{};
    s.dwVersion = 1;
    wmv->GetVideoEncoderSettings(&s);
    return s;
  }
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IVelkWmvStreaming> wmv;
};

// In a namespace of its own only loopback is up and no port is taken.
TEST_F(WmvPageTest, FindFreePortCountsOnFromTheLastTried) {
  // The return keeps the outer run away from the port checks, which would fail wherever 1024 or
  // 1025 is already in use.
  if (!std::getenv(kInNamespace)) {
    velktest::HandCurrentTestToNetNamespace(kInNamespace, root_.path() + "/netns.txt");
    return;
  }
  WithPage(kNetwork, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), (std::vector<std::u16string>{u"WmvStreamingProperty", u"WmvEncoderProperty",
                                                                       u"WmaEncoderProperty"}));
    EXPECT_TRUE(Press(frame, IDC_WMV_FREE_PORT));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_WMV_PORT)), u"1024");
    // Nothing has taken 1024 in between, so getting 1025 shows that the page remembers its last
    // try instead of searching afresh.
    EXPECT_TRUE(Press(frame, IDC_WMV_FREE_PORT));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_WMV_PORT)), u"1025");
  });
  VLQ_WMV_NETWORK_SETTINGS s{};
  s.dwVersion = 1;
  wmv->GetNetworkSettings(&s);
  EXPECT_EQ(s.dwPort, 1025u);
  // A new opening starts from 1024 again.
  WithPage(kNetwork, [&](HWND frame) {
    // The filter holds 1025 by now, so 1024 here shows that the search position belongs to one
    // opening of the page and not to the stored setting.
    EXPECT_TRUE(Press(frame, IDC_WMV_FREE_PORT));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_WMV_PORT)), u"1024");
  });
}

TEST_F(WmvPageTest, NetworkSettingsAndTheirRefusal) {
  VLQ_WMV_NETWORK_SETTINGS before{};
  before.dwVersion = 1;
  wmv->GetNetworkSettings(&before);
  WithPage(kNetwork, [&](HWND frame) {
    // The digits are ASCII, so widening them one char at a time gives the UTF-16 text.
    const std::string port = std::to_string(before.dwPort);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_WMV_PORT)), std::u16string(port.begin(), port.end()));
    velktest::Retype(Ctl(frame, IDC_WMV_PORT), u"2040");
    velktest::Retype(Ctl(frame, IDC_WMV_MAX_CLIENTS), u"7");
  });
  VLQ_WMV_NETWORK_SETTINGS s{};
  s.dwVersion = 1;
  wmv->GetNetworkSettings(&s);
  EXPECT_EQ(s.dwPort, 2040u);
  EXPECT_EQ(s.dwMaxClients, 7u);
  // Past the limits: the box, and the filter keeps what it had.
  ui::MessageBoxScript boxes;
  WithPage(kNetwork, [&](HWND frame) {
    // Ten thousand nines fit no DWORD, and the text is also far longer than a number box normally
    // holds, so both the value and its length have to be coped with.
    SetWindowTextW(Ctl(frame, IDC_WMV_MAX_CLIENTS), std::u16string(10000, u'9').c_str());
  });
  // Fatal on a wrong count, because the next lines index the first box.
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, u"          Invalidity Param!       ");
  EXPECT_EQ(boxes.Boxes()[0].caption, u"error");
  VLQ_WMV_NETWORK_SETTINGS after{};
  after.dwVersion = 1;
  wmv->GetNetworkSettings(&after);
  EXPECT_EQ(after.dwMaxClients, 7u);
}

TEST_F(WmvPageTest, FrameRatesGoRoundWholeAndABitRateIsRefused) {
  // 29.97f is really about 29.9699993, so the text has to be rounded; 30 must show no decimal
  // point and 7.5 no trailing zero.
  EXPECT_EQ(FrameRateText(30.0f), u"30");
  EXPECT_EQ(FrameRateText(29.97f), u"29.97");
  EXPECT_EQ(FrameRateText(7.5f), u"7.5");
  for (const std::u16string fps : {u"29.97", u"7.5", u"30"}) {
    SCOPED_TRACE(std::string(fps.begin(), fps.end()));
    WithPage(kVideo, [&](HWND frame) { velktest::Retype(Ctl(frame, IDC_WMV_FPS), fps); });
    EXPECT_FLOAT_EQ(Video().fFrameRate, float(std::strtod(std::string(fps.begin(), fps.end()).c_str(), nullptr)));
    // The second opening leaves the rate alone and retypes another field, so that the page has a
    // change to apply. The rate then goes from float to text and back, and a box showing 30 for
    // 29.97 would alter the stored value.
    WithPage(kVideo, [&](HWND frame) {
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_WMV_FPS)), fps);
      // Applied again unchanged, it stays.
      velktest::Retype(Ctl(frame, IDC_WMV_KEY_DISTANCE), u"5000");
    });
    EXPECT_FLOAT_EQ(Video().fFrameRate, float(std::strtod(std::string(fps.begin(), fps.end()).c_str(), nullptr)));
  }
  WithPage(kVideo, [&](HWND frame) {
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_WMV_PROFILE)), (std::vector<std::u16string>{u"Main", u"Simple", u"Complex"}));
    const std::vector<std::u16string> complexity = ui::Items(Ctl(frame, IDC_WMV_COMPLEXITY));
    // A fatal failure in here leaves only the lambda; the rest of the test still runs.
    ASSERT_EQ(complexity.size(), 5u);
    EXPECT_EQ(complexity[2], u"2 (Live)");
    EXPECT_EQ(complexity[4], u"4 (Max)");
  });
  const VLQ_WMV_VIDEO_SETTINGS before = Video();
  ui::MessageBoxScript boxes;
  WithPage(kVideo, [&](HWND frame) {
    // Clicked only when not yet chosen, so the page ends up in constant bit rate either way before
    // a rate just past the limit is typed.
    if (ui::Check(Ctl(frame, IDC_WMV_CBR)) != BST_CHECKED) ui::Click(Ctl(frame, IDC_WMV_CBR));
    velktest::Retype(Ctl(frame, IDC_WMV_BITRATE), u"24000001");
  });
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, u"          Invalidity Param!       ");
  const VLQ_WMV_VIDEO_SETTINGS after = Video();
  // Compares the whole record: a refusal must not let the page's other values through, such as a
  // rate control changed by the click above.
  EXPECT_EQ(0, memcmp(&before, &after, sizeof after));
}

// The audio page offers the rates of its key; an empty list sends nothing.
TEST_F(WmvPageTest, AudioListsAndAnEmptyListSendsNothing) {
  // 48 kHz, 16 bits, stereo, 192000 bit/s under rate control 1; the page should show these as item
  // 3 of the rates and item 0 of the bit rates.
  VLQ_WMV_AUDIO_SETTINGS start = {1, 0, 48000, 16, 2, 192000, 1};
  ASSERT_HR(S_OK, wmv->SetAudioEncoderSettings(&start));
  auto audio = [&] {
    VLQ_WMV_AUDIO_SETTINGS a{};
    a.dwVersion = 1;
    wmv->GetAudioEncoderSettings(&a);
    return a;
  };
  WithPage(kAudio, [&](HWND frame) {
    // GetDlgItem finds direct children only, so the controls are looked up on their own page and
    // not on the frame.
    HWND page = velktest::PageOf(frame, IDC_WMV_AUDIO_RATE);
    EXPECT_EQ(ui::Items(GetDlgItem(page, IDC_WMV_AUDIO_RATE)),
              (std::vector<std::u16string>{u"From Source", u"32 kHz", u"44.1 kHz", u"48 kHz"}));
    EXPECT_EQ(ui::Selection(GetDlgItem(page, IDC_WMV_AUDIO_RATE)), 3);
    EXPECT_TRUE(ui::Enabled(GetDlgItem(page, IDC_WMV_AUDIO_RATE)));
    HWND rates = GetDlgItem(page, IDC_WMV_AUDIO_BITRATES);
    EXPECT_EQ(ui::Items(rates), (std::vector<std::u16string>{u"192000 bps", u"128000 bps"}));
    EXPECT_EQ(ui::Selection(rates), 0);
    // Rate control 1 works with bit rates, so the list of qualities is greyed.
    EXPECT_FALSE(ui::Enabled(GetDlgItem(page, IDC_WMV_AUDIO_QUALITIES)));
    EXPECT_TRUE(velktest::PickText(rates, u"128000 bps"));
  });
  EXPECT_EQ(audio().dwBitrateOrQuality, 128000u);
  EXPECT_EQ(audio().dwRateControl, 1u);
  // From Source: no format of the key, both lists empty, nothing sent.
  const VLQ_WMV_AUDIO_SETTINGS before = audio();
  ui::MessageBoxScript boxes;
  WithPage(kAudio, [&](HWND frame) {
    HWND page = velktest::PageOf(frame, IDC_WMV_AUDIO_RATE);
    EXPECT_TRUE(velktest::PickText(GetDlgItem(page, IDC_WMV_AUDIO_RATE), u"From Source"));
  });
  // No box means that the empty choice was never offered to the filter, as opposed to being sent
  // and refused.
  EXPECT_TRUE(boxes.Boxes().empty());
  const VLQ_WMV_AUDIO_SETTINGS after = audio();
  EXPECT_EQ(after.dwBitrateOrQuality, before.dwBitrateOrQuality);
  EXPECT_EQ(after.dwSampleRate, before.dwSampleRate);
}

}  // namespace
