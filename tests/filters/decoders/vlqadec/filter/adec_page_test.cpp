// The decoder's information page in the platform's frame, on graphs of
// ffmpeg-made streams: type, layer and rates while running, nothing while
// stopped, and the speaker buttons showing what the filter kept.
#include <gtest/gtest.h>

#include "adec_fixture.h"
#include "info_page.h"
#include "page_frame.h"
#include "page_layout.h"
#include "testing.h"

namespace adectest {
namespace {

namespace ui = velk::uitest;
using namespace vlqadec;
using velktest::Ctl;
using velktest::Press;

// SetUp runs before each test body, and a fatal assertion there skips the body, so no test tries
// to create the filter when registration failed.
class AdecPageTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqadec")); }
  static void WithPage(IBaseFilter* f, const std::function<void(HWND)>& act) { velktest::WithPages(f, act); }
  // Reads the five text fields in a fixed order: type, layer, sample rate, bit rate, channels. The
  // expected lists in the tests are compared by position, so a new field has to be added to both
  // in the same place.
  static std::vector<std::u16string> Shown(HWND frame) {
    std::vector<std::u16string> out;
    for (int id : {IDC_INFO_TYPE, IDC_INFO_LAYER, IDC_INFO_SAMPLE_RATE, IDC_INFO_BIT_RATE, IDC_INFO_CHANNELS})
      out.push_back(ui::Text(Ctl(frame, id)));
    return out;
  }
  // Check states in the order Stereo, 5.1, Auto. This is button order, not the stored number: a
  // new filter shows {checked, unchecked, unchecked}, and a click on 5.1 stores 2.
  static std::vector<int> Speakers(HWND frame) {
    return {ui::Check(Ctl(frame, IDC_INFO_STEREO)), ui::Check(Ctl(frame, IDC_INFO_SIX)),
            ui::Check(Ctl(frame, IDC_INFO_AUTO))};
  }
};

// Builds a new graph per stream and opens the page twice, once before the graph has run and once
// while it runs. The AC-3 and E-AC-3 rows connect with the same subtype, so the differing type
// text has to come from the decoded data.
TEST_F(AdecPageTest, StreamsShowTheirTypeLayerAndRatesWhileRunning) {
  const struct {
    const char* name;
    const char* ext;
    const char* args;
    GUID subtype;
    std::vector<std::u16string> shown;
  } streams[] = {
      {"page_mp2", "mpg", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a mp2 -b:a 128k -f vob",
       MEDIASUBTYPE_MPEG2_AUDIO, {u"MPEG", u"2", u"48000", u"128000", u"2"}},
      {"page_ac3", "ac3", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a ac3 -b:a 192k -f ac3",
       MEDIASUBTYPE_DOLBY_AC3, {u"AC-3", u"0", u"48000", u"192000", u"2"}},
      {"page_eac3_48", "eac3",
       "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a eac3 -b:a 96k -f eac3",
       MEDIASUBTYPE_DOLBY_AC3, {u"E-AC-3", u"0", u"48000", u"96000", u"2"}},
  };
  for (const auto& s : streams) {
    SCOPED_TRACE(s.name);
    const std::vector<Packet> packets = ProbePacketData(Fixture(s.name, s.ext, s.args));
    ASSERT_GT(packets.size(), 10u);
    DecoderGraph g(InputType(MEDIATYPE_Audio, s.subtype, 48000, 2, 0, 18));
    ASSERT_HR(S_OK, g.Connect());
    // Stopped: nothing to show.
    WithPage(g.Decoder(), [&](HWND frame) {
      EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Informations"});
      // A vector of five empty strings: the fields exist but hold no text, which differs from an
      // empty list.
      EXPECT_EQ(Shown(frame), std::vector<std::u16string>(5));
    });
    g.Source()->SetScript(ItemsOf(packets));
    ASSERT_HR(S_OK, g.Runner().Run());
    // End of stream does not stop the graph. The page opened next still finds a running filter,
    // and the whole stream has been delivered by then, so the values no longer depend on timing.
    ASSERT_TRUE(g.Sink()->WaitForEndOfStream(60000));
    WithPage(g.Decoder(), [&](HWND frame) {
      EXPECT_EQ(Shown(frame), s.shown);
      // Refresh reads the filter again and has to give the same five texts. Apply stays disabled
      // afterwards, since reading values changes no setting.
      EXPECT_TRUE(Press(frame, IDC_INFO_REFRESH));
      EXPECT_EQ(Shown(frame), s.shown);
      EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    });
    ASSERT_HR(S_OK, g.Runner().Stop());
  }
}

// Follows one setting through the page and through ISpeakerConfig: Stereo at first, 5.1 after a
// click while stopped, and still 5.1 after a click on Auto while running.
TEST_F(AdecPageTest, ControlsAndSpeakerButtonsShowWhatTheFilterKept) {
  DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 48000, 2, 0, 18));
  ASSERT_HR(S_OK, g.Connect());
  auto speakers = g.Query<ISpeakerConfig>();
  ASSERT_TRUE(speakers);
  int32_t v = -1;
  WithPage(g.Decoder(), [&](HWND frame) {
    velktest::ExpectPageSize(frame, IDC_INFO_TYPE, 248, 116);
    velktest::ExpectLayout(frame, {
                                      {IDC_INFO_AUDIO_GROUP, u"Button", u"Audio Information", {11, 12, 223, 68}},
                                      {IDC_INFO_TYPE, u"Static", u"", {71, 26, 39, 9}},
                                      {IDC_INFO_REFRESH, u"Button", u"Refresh", {155, 60, 37, 15}},
                                      {IDC_INFO_STEREO, u"Button", u"Stereo", {29, 99, 38, 10}},
                                      {IDC_INFO_SIX, u"Button", u"5.1 Channels", {99, 99, 55, 10}},
                                      {IDC_INFO_AUTO, u"Button", u"Auto", {184, 99, 31, 10}},
                                  });
    EXPECT_EQ(Speakers(frame), (std::vector<int>{BST_CHECKED, BST_UNCHECKED, BST_UNCHECKED}));
    // Stopped: taken.
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_INFO_SIX)));
    EXPECT_EQ(Speakers(frame), (std::vector<int>{BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED}));
  });
  // Asks the filter itself, because the button states alone would not prove that the click reached
  // it. The start value -1 is no valid answer.
  ASSERT_HR(S_OK, speakers->GetSpeakerConfig(&v));
  EXPECT_EQ(v, 2);
  // Running: refused, and the buttons say so.
  ASSERT_HR(S_OK, g.Runner().Run());
  WithPage(g.Decoder(), [&](HWND frame) {
    // The click itself succeeds as a window action; the refusal shows only in the buttons, which
    // go back to the kept 5.1 instead of moving to Auto.
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_INFO_AUTO)));
    EXPECT_EQ(Speakers(frame), (std::vector<int>{BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED}));
  });
  ASSERT_HR(S_OK, g.Runner().Stop());
  // Reads again after the stop, so a refused choice that was merely put off until the filter
  // stopped would show up here.
  ASSERT_HR(S_OK, speakers->GetSpeakerConfig(&v));
  EXPECT_EQ(v, 2);
}

// The page keeps its filter alive: released by everyone else while the
// page is connected, the filter still answers the page.
TEST_F(AdecPageTest, PageHoldsItsFilter) {
  // Declared outside the inner block so that the page outlives the test's own pointer to the
  // filter.
  CComPtr<IPropertyPage> page;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkAudioDecoderInfoPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)));
  {
    CComPtr<IBaseFilter> f;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkAudioDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&f)));
    // The array holds a plain pointer and adds no reference. When the block ends and f releases
    // its own, the reference taken by SetObjects is what keeps the filter alive.
    IUnknown* objects[1] = {f};
    ASSERT_HR(S_OK, page->SetObjects(1, objects));
  }
  // Activating builds the dialog and refreshes through the held filter.
  HWND owner = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  RECT r{0, 0, 300, 200};
  EXPECT_HR(S_OK, page->Activate(owner, &r, TRUE));
  EXPECT_HR(S_OK, page->Deactivate());
  // Passing zero objects makes the page let go of its filter. It comes after Deactivate, so the
  // dialog is gone before the object it reads from.
  EXPECT_HR(S_OK, page->SetObjects(0, nullptr));
  DestroyWindow(owner);
}

}  // namespace
}  // namespace adectest
