// The Media Foundation encoder's property page in the platform's frame,
// driven as a user would against the registered filter over the Media
// Foundation stand-in: its lists, the record Apply writes, Cancel, bad
// text, and a run with the page's settings reaching the transform.
#include <gtest/gtest.h>

#include "mf_encoder_page.h"
#include "mf_fixture.h"
#include "page_frame.h"

namespace mftest {
namespace {

namespace ui = velk::uitest;
using namespace vlqprocamp;
using velktest::Ctl;
using velktest::PickText;
using velktest::Press;
using velktest::Retype;

class MfPageTest : public MfEncTest {
 protected:
  void Page(IBaseFilter* f, const std::function<void(HWND)>& act, int end = IDOK) {
    velktest::DrivePages(f, act, end);
  }
};

TEST_F(MfPageTest, RecordWrittenOnApplyOnly) {
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  const MFEncoderSetting before = Setting(f);
  EXPECT_EQ(before.encoderType, VLQ_MFENC_MICROSOFT) << "the Microsoft encoder is found";
  Page(f, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Transformer"});
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_MFENC_TYPE)),
              (std::vector<std::u16string>{u"NONE", u"Microsoft", u"Intel", u"nVidia", u"AMD"}));
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_MFENC_BFRAMES)), (std::vector<std::u16string>{u"0", u"1", u"2"}));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_MFENC_TYPE)), u"Microsoft");
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    ASSERT_TRUE(Retype(Ctl(frame, IDC_MFENC_BITRATE), u"777"));
  }, IDCANCEL);
  EXPECT_EQ(Setting(f).bitRate, before.bitRate);

  // One row per change: the record afterwards.
  const struct {
    const char* name;
    const char16_t* type;
    std::u16string rate;
    int b;
    int32_t want_type, want_rate, want_b;
  } cases[] = {
      {"Intel, 3000, one B frame", u"Intel", u"3000", 1, VLQ_MFENC_INTEL, 3000, 1},
      {"Microsoft, two B frames", u"Microsoft", u"1500", 2, VLQ_MFENC_MICROSOFT, 1500, 2},
      {"NONE is refused", u"NONE", u"100", 0, VLQ_MFENC_MICROSOFT, 1500, 2},
      {"letters read as 0", u"AMD", u"abc", 0, VLQ_MFENC_AMD, 0, 0},
      {"fifteen characters of 10,000 digits", u"nVidia", std::u16string(10000, u'9'), 0, VLQ_MFENC_NVIDIA,
       INT32_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page(f, [&](HWND frame) {
      ASSERT_TRUE(PickText(Ctl(frame, IDC_MFENC_TYPE), c.type));
      ASSERT_TRUE(Retype(Ctl(frame, IDC_MFENC_BITRATE), c.rate));
      ASSERT_TRUE(ui::Pick(Ctl(frame, IDC_MFENC_BFRAMES), c.b));
    });
    const MFEncoderSetting s = Setting(f);
    EXPECT_EQ(s.encoderType, c.want_type);
    EXPECT_EQ(s.bitRate, c.want_rate);
    EXPECT_EQ(s.bFrames, c.want_b);
  }
}

// The settings made on the page reach the transform when the graph runs.
TEST_F(MfPageTest, PageSettingsReachTheTransform) {
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  Page(f, [&](HWND frame) {
    ASSERT_TRUE(Retype(Ctl(frame, IDC_MFENC_BITRATE), u"1000"));
    ASSERT_TRUE(ui::Pick(Ctl(frame, IDC_MFENC_BFRAMES), 1));
  });
  constexpr REFERENCE_TIME kFrame = 333667;
  RunResult r = RunGraph(f, Source(MEDIASUBTYPE_NV12, 160, 120, kFrame,
                                   enctest::Script(MEDIASUBTYPE_NV12, 160, 120, 10, kFrame)));
  ASSERT_EQ(r.run, S_OK);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.samples.size(), 10u);
  const std::string log = Log();
  EXPECT_NE(log.find("bitrate=1024000"), std::string::npos) << log;
  EXPECT_NE(log.find("bframes=1"), std::string::npos) << log;
}

}  // namespace
}  // namespace mftest
