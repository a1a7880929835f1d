// The program-stream multiplexer's property page in the platform's frame,
// driven as a user would against the registered filter: its controls, the
// apply rules and refused values, bad text, the run-state button and the
// statistics, and a recording paused and resumed from the page with both
// recorded stretches in the file.
#include <gtest/gtest.h>

#include <memory>

#include "graph_runner.h"
#include "mux_page.h"
#include "page_frame.h"
#include "ps_inputs.h"

namespace {

namespace ui = velk::uitest;
namespace vt = velk::dstest;
using namespace vlqmux;
using namespace pstest;
using velktest::Ctl;
using velktest::Press;
using velktest::Retype;

class PsPageTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqmux"));
    ASSERT_TRUE(velktest::register_module("velkwriter"));
    CoCreateInstance(CLSID_VelkMpeg2Mux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    ASSERT_TRUE(mux);
    ctl = mux;
  }
  LONG Get(DWORD id) {
    LONG v = -1;
    ctl->GetParam(id, &v);
    return v;
  }
  void Page(const std::function<void(HWND)>& act, int end = IDOK) {
    velktest::DrivePages(mux, act, end);
  }
  CComPtr<IBaseFilter> mux;
  CComQIPtr<IVelkMux> ctl;
};

TEST_F(PsPageTest, ControlsApplyAndBadText) {
  const struct {
    int id;
    const char16_t* text;
  } controls[] = {
      {IDC_MUX_MPEG1, u"MPEG1"},    {IDC_MUX_MPEG1 + 1, u"MPEG2"},      {IDC_MUX_MPEG1 + 2, u"VCD"},
      {IDC_MUX_DVD, u"DVD"},        {IDC_MUX_PADDING, u"Add Padding"},  {IDC_MUX_PAUSE, u"Pause"},
      {IDC_MUX_STOP, u"Stop"},      {IDC_MUX_AUTO, u"Auto Detect"},     {IDC_MUX_AUTO + 1, u"Audio Only"},
      {IDC_MUX_AUTO + 2, u"Video Only"}, {IDC_MUX_BOTH, u"Both"},
  };
  // Each row: typed into the pack-size edit and applied; the filter's pack
  // size and what the edit shows.
  const std::u16string many(10000, u'4');
  const struct {
    const char* name;
    std::u16string typed;
    LONG size;
    std::u16string shown;
  } sizes[] = {
      {"in range", u"4096", 4096, u"4096"},
      {"refused, the old value shows", u"9000", 4096, u"4096"},
      {"letters read as 0 and are refused", u"abc", 4096, u"4096"},
      {"a negative size is refused", u"-2048", 4096, u"4096"},
      {"only seven characters are read", many, 4096, u"4096"},
      {"seven digits of a longer text", u"2048xyz", 2048, u"2048xyz"},
  };
  Page([&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Mux Filter"});
    for (const auto& c : controls) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(ui::Text(Ctl(frame, c.id)), c.text);
    }
    EXPECT_FALSE(ui::Visible(Ctl(frame, IDC_MUX_VIDEO_KIB)));
    EXPECT_FALSE(ui::Enabled(Ctl(frame, IDC_MUX_AUDIO_KIB)));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_MUX_PACK_SIZE)), u"2048");
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId))) << "filling the controls is no change";
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_MUX_MPEG1 + Get(VLQ_MUX_PROPERTY_FORMAT) - 1)), BST_CHECKED);
    for (const auto& c : sizes) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(Retype(Ctl(frame, IDC_MUX_PACK_SIZE), c.typed));
      ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
      EXPECT_EQ(Get(VLQ_MUX_PROPERTY_PACK_SIZE), c.size);
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_MUX_PACK_SIZE)), c.shown);
    }
    // Padding follows the box on Apply; format and streams are set at once.
    const LONG flags = Get(VLQ_MUX_PROPERTY_FLAGS);
    ASSERT_TRUE(Press(frame, IDC_MUX_PADDING));
    EXPECT_EQ(Get(VLQ_MUX_PROPERTY_FLAGS), flags);
    ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
    EXPECT_EQ(Get(VLQ_MUX_PROPERTY_FLAGS), flags ? 0 : 1);
    ASSERT_TRUE(Press(frame, IDC_MUX_DVD));
    EXPECT_EQ(Get(VLQ_MUX_PROPERTY_FORMAT), 4);
    ASSERT_TRUE(Press(frame, IDC_MUX_AUTO + 2));
    EXPECT_EQ(Get(VLQ_MUX_PROPERTY_STREAMS), 2);
  });
}

// Pause at a third of the recording and Normal at two thirds, clicked on
// the page while the graph runs: the file holds the frames before and
// after, not those between; the counters show the bytes in KiB.
TEST_F(PsPageTest, PauseAndNormalFromThePageWhileRecording) {
  Inputs in = MakeInputs(root_.path(), false, 3.6);
  const int n = int(in.video.size());
  ASSERT_GE(n, 80);
  auto* vs = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO), 8, 256 * 1024);
  vs->SetScript(VideoScript(in));
  // The streaming thread stops at frames n/3 and 2n/3 until the page's
  // thread has clicked.
  struct Gate {
    CAMEvent reached{TRUE}, go{FALSE};
    int count = 0;
  };
  auto gate = std::make_shared<Gate>();
  vt::PassThroughFilter* hold = vt::PassThroughFilter::Create();
  hold->SetHook([gate, n](IMediaSample*) {
    const int i = gate->count++;
    if (i == n / 3 || i == 2 * n / 3) {
      gate->reached.Set();
      gate->go.Wait();
    }
    return S_OK;
  });
  CComPtr<IBaseFilter> vf(vs), hf(hold), writer;
  ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer), S_OK);
  const std::string out = root_.path() + "/paused.mpg";
  CComQIPtr<IFileSinkFilter>(writer)->SetFileName(U16(out).c_str(), nullptr);
  vt::GraphRunner g;
  // Whatever happens below, the held streaming thread goes on before the
  // graph is stopped.
  std::shared_ptr<void> release(nullptr, [gate](void*) { gate->go.Set(); });
  ASSERT_EQ(g.Chain({vf, hf, mux, writer}), S_OK);
  Page([&](HWND frame) {
    HWND button = Ctl(frame, IDC_MUX_PAUSE);
    ASSERT_EQ(g.Run(), S_OK);
    for (const char16_t* next : {u"Normal", u"Pause"}) {
      ASSERT_TRUE(gate->reached.Wait(60000)) << "the recording stopped before the gate";
      gate->reached.Reset();
      EXPECT_TRUE(ui::Click(button));
      EXPECT_EQ(ui::Text(button), next);
      EXPECT_EQ(Get(VLQ_MUX_PROPERTY_RUN_STATE), next == std::u16string(u"Normal") ? 2 : 1);
      gate->go.Set();
    }
    EXPECT_EQ(g.WaitForEnd(30000), EC_COMPLETE);
    HWND page = GetParent(button);
    ASSERT_TRUE(ui::FireTimer(page, kMuxPageTimer));
    VLQ_CODEC_STATS_DATA d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(CComQIPtr<IVelkCodecStatsData>(mux)->GetStatsData(&d), S_OK);
    EXPECT_GT(d.ullVideoBytes, 0u);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_MUX_VIDEO_KIB)), U16(std::to_string(d.ullVideoBytes / 1024)));
    g.Stop();
  });
  const int frames = velktest::CountFrames(out, "v:0");
  EXPECT_EQ(velktest::DecodeErrors(out), "");
  // The first third and the last third, give or take a GOP at each cut.
  EXPECT_GT(frames, n / 3 + n / 3 - 2 * 12);
  EXPECT_LT(frames, n - n / 6);
}

}  // namespace
