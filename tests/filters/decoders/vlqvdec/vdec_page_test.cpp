// The decoder's two pages in the platform's frame: settings before any
// stream, what each control sends, DXVA refused while running, a capture
// that ImageMagick reads at the picture's size, the sequence page filled
// by its callback while streaming and closed while the stream goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "page_frame.h"
#include "page_layout.h"
#include "probe.h"
#include "testing.h"
#include "vdec_fixture.h"
#include "vdec_pages.h"

namespace vdectest {
namespace {

namespace ui = velk::uitest;
using namespace vlqvdec;
using velktest::Ctl;
using velktest::Press;

enum Tab { kSettings = 0, kSequence = 1 };

class VdecPageTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqvdec"));
    mkdir((root_.path() + "/c").c_str(), 0755);
  }
  static void WithPage(IUnknown* f, int tab, const std::function<void(HWND)>& act) { velktest::WithPages(f, act, tab); }
  static std::vector<std::u16string> Sequence(HWND frame) {
    std::vector<std::u16string> out;
    for (int id = IDC_VDEC_HSIZE; id <= IDC_VDEC_PROGRESSIVE; ++id) out.push_back(ui::Text(Ctl(frame, id)));
    return out;
  }
  // Runs the clip again and again until `done`, so that a picture is
  // always on its way.
  static void Loop(DecoderGraph& g, const Clip& c, std::atomic<bool>& done) {
    while (!done) {
      g.Script(c);
      g.RunToEnd();
    }
  }
};

TEST_F(VdecPageTest, BeforeAnyStream) {
  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkMpegVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)));
  WithPage(f, kSettings, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), (std::vector<std::u16string>{u"Settings", u"Properties"}));
    velktest::ExpectPageSize(frame, IDC_VDEC_FILE, 216, 162);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_VDEC_FILE)), u"C:\\VelkCap.bmp");
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_VDEC_CAPTURE_GROUP)), u"Image Capture - Status : N/A");
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_VDEC_DEINTERLACE)),
              (std::vector<std::u16string>{u"Auto", u"Video", u"Film", u"VMR"}));
    // The filter's IAMVideoProcAmp answers E_NOTIMPL: every slider is off.
    for (const VdecSlider& s : kVdecSliders) {
      EXPECT_FALSE(ui::Enabled(Ctl(frame, s.bar))) << s.bar;
      EXPECT_FALSE(ui::Enabled(Ctl(frame, s.label))) << s.label;
      EXPECT_EQ(ui::Text(Ctl(frame, s.value)), u"N/A");
    }
    // Capture with no stream fails and says so.
    EXPECT_TRUE(Press(frame, IDC_VDEC_CAPTURE));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_VDEC_CAPTURE_GROUP)), u"Image Capture - Status : Failed! :(");
  });
  WithPage(f, kSequence, [&](HWND frame) {
    EXPECT_EQ(Sequence(frame), (std::vector<std::u16string>{u"0", u"0", u"0", u"0", u"0", u"0", u"No"}));
  });
}

// One row per action, stopped: what the filter holds after.
TEST_F(VdecPageTest, SettingsSendWhatTheyShow) {
  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkMpegVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)));
  CComQIPtr<IVelkVideoControl2> ctl(f);
  ASSERT_TRUE(ctl);
  auto get = [&](HRESULT (STDMETHODCALLTYPE IVelkVideoControl2::*g)(int*)) {
    int v = -1;
    ((*ctl).*g)(&v);
    return v;
  };
  WithPage(f, kSettings, [&](HWND frame) {
    EXPECT_TRUE(velktest::PickText(Ctl(frame, IDC_VDEC_DEINTERLACE), u"Film"));
    EXPECT_EQ(get(&IVelkVideoControl2::GetDeinterlaceMode), VELK_DEINTERLACE_FILM);
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VDEC_POSTPROCESS)));
    EXPECT_EQ(get(&IVelkVideoControl2::GetPostprocess), 1);
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VDEC_HALF_H)));
    EXPECT_EQ(get(&IVelkVideoControl2::GetResolution), 2);
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VDEC_HALF_V)));
    EXPECT_EQ(get(&IVelkVideoControl2::GetResolution), 3);
    // DXVA takes the others off.
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VDEC_DXVA)));
    EXPECT_EQ(get(&IVelkVideoControl2::GetDxvaMode), 1);
    for (int id : {IDC_VDEC_POSTPROCESS, IDC_VDEC_HALF_H, IDC_VDEC_HALF_V}) EXPECT_EQ(ui::Check(Ctl(frame, id)), 0) << id;
    // Refused with DXVA on: the boxes show the filter again.
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VDEC_POSTPROCESS)));
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_VDEC_POSTPROCESS)), 0);
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VDEC_HALF_H)));
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_VDEC_HALF_H)), 0);
    EXPECT_TRUE(velktest::PickText(Ctl(frame, IDC_VDEC_DEINTERLACE), u"Auto"));
    EXPECT_EQ(get(&IVelkVideoControl2::GetDeinterlaceMode), VELK_DEINTERLACE_AUTO);
  });
  WithPage(f, kSettings, [&](HWND frame) {
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_VDEC_DXVA)), BST_CHECKED);
    // Letters and 10000 characters as the file: a capture fails, no crash.
    SetWindowTextW(Ctl(frame, IDC_VDEC_FILE), std::u16string(10000, u'x').c_str());
    EXPECT_TRUE(Press(frame, IDC_VDEC_CAPTURE));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_VDEC_CAPTURE_GROUP)), u"Image Capture - Status : Failed! :(");
  });
}

// While streaming: DXVA is refused, and Capture writes a BMP that
// identify reads at the picture's size; a missing folder fails.
TEST_F(VdecPageTest, CaptureWhileStreaming) {
  if (!velktest::have_tool("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  const Clip& c = Mpeg2Film();
  ASSERT_FALSE(c.es.empty());
  GraphOptions o;
  o.subtype = MEDIASUBTYPE_RGB24;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  std::atomic<bool> done{false};
  std::thread runner([&] { Loop(g, c, done); });
  ASSERT_TRUE(vt::WaitUntil([&] { return g.decoder()->HasEngine(); }, 60000));
  std::u16string status, missing;
  WithPage(static_cast<IBaseFilter*>(g.decoder()), kSettings, [&](HWND frame) {
    EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VDEC_DXVA)));
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_VDEC_DXVA)), 0);
    velktest::Retype(Ctl(frame, IDC_VDEC_FILE), u"C:\\nowhere\\cap.bmp");
    EXPECT_TRUE(Press(frame, IDC_VDEC_CAPTURE));
    missing = ui::Text(Ctl(frame, IDC_VDEC_CAPTURE_GROUP));
    velktest::Retype(Ctl(frame, IDC_VDEC_FILE), u"C:\\cap.bmp");
    EXPECT_TRUE(Press(frame, IDC_VDEC_CAPTURE));
    status = ui::Text(Ctl(frame, IDC_VDEC_CAPTURE_GROUP));
  });
  done = true;
  runner.join();
  EXPECT_EQ(missing, u"Image Capture - Status : Failed! :(");
  ASSERT_EQ(status, u"Image Capture - Status : Done! :)");
  const std::string bmp = root_.path() + "/c/cap.bmp";
  EXPECT_EQ(velktest::Shell("identify -format '%m' " + velktest::Quote(bmp)).rfind("BMP", 0), 0u);
  EXPECT_EQ(velktest::Shell("identify -format '%w %h' " + velktest::Quote(bmp)), "352 288");
  EXPECT_EQ(velktest::read_file(bmp).size(), 54u + 352u * 288u * 3u);
}

// The sequence page shows the connected stream, follows its callback to
// the second size while the stream runs, and closes while it still runs.
TEST_F(VdecPageTest, SequencePageFollowsTheStreamAndClosesWhileItRuns) {
  const Clip& c = SizeChange();
  ASSERT_FALSE(c.es.empty());
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  std::atomic<bool> done{false};
  std::thread runner;
  std::vector<std::u16string> shown, before;
  WithPage(static_cast<IBaseFilter*>(g.decoder()), kSequence, [&](HWND frame) {
    before = Sequence(frame);
    runner = std::thread([&] { Loop(g, c, done); });
    vt::WaitUntil([&] {
      ui::Pump();
      return ui::Text(Ctl(frame, IDC_VDEC_HSIZE + 1)) == u"480";
    }, 60000);
    shown = Sequence(frame);
  });
  done = true;
  runner.join();
  ASSERT_EQ(before.size(), 7u);
  EXPECT_EQ(before[0], u"720");
  EXPECT_EQ(before[1], u"576");
  EXPECT_EQ(before[4], u"400000");
  EXPECT_EQ(before[6], u"No");
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0], u"720");
  EXPECT_EQ(shown[1], u"480");
}

}  // namespace
}  // namespace vdectest
