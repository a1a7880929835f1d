// The sink's property page in the platform's frame: its controls (the push
// server and password never filled in), a table of what Apply sends, push
// settings sent only when a push control was touched, and the status of a
// graph pushing to nginx, "Unknown" before and "Streaming" after, with an
// Apply that leaves push alone keeping the segments arriving.
#include <gtest/gtest.h>

#include <atomic>

#include "dash_graph.h"
#include "dash_page.h"
#include "page_frame.h"
#include "page_layout.h"
#include "push_server.h"
#include "testing.h"

using namespace dashgraph;

namespace {

namespace ui = velk::uitest;
using namespace dashsink;
using velktest::Ctl;
using velktest::Press;

class DashPageTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("VelkMpegDashSink")); }
  static void WithPage(IUnknown* f, const std::function<void(HWND)>& act) { velktest::WithPages(f, act); }
  static CComPtr<IBaseFilter> Fresh() {
    CComPtr<IBaseFilter> f;
    CoCreateInstance(CLSID_DashUploaderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&f));
    return f;
  }
  static std::string Text(IMpegDashSetting* s, HRESULT (STDMETHODCALLTYPE IMpegDashSetting::*get)(char**)) {
    char* t = nullptr;
    ((*s).*get)(&t);
    std::string out = t ? t : "";
    delete[] t;
    return out;
  }
  static int Int(IMpegDashSetting* s, HRESULT (STDMETHODCALLTYPE IMpegDashSetting::*get)(int*)) {
    int v = -1;
    ((*s).*get)(&v);
    return v;
  }
};

TEST_F(DashPageTest, ControlsShowTheSettingsButNeverThePassword) {
  CComPtr<IBaseFilter> f = Fresh();
  ASSERT_TRUE(f);
  CComQIPtr<IMpegDashSetting> s(f);
  ASSERT_HR(S_OK, s->SetPushMode(1));
  ASSERT_HR(S_OK, s->SetPushServer("http://127.0.0.1:1/x", "user", "secret"));
  WithPage(f, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Velkora DASH Uploader"});
    velktest::ExpectPageSize(frame, IDC_DASH_NAME, 395, 166);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_DASH_NAME)), u"index");
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_DASH_SEGMENT)), u"10000");
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_DASH_PLAYLIST)), u"6");
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_DASH_PUSH)), BST_CHECKED);
    for (int id : {IDC_DASH_SERVER, IDC_DASH_USER, IDC_DASH_PASSWORD}) EXPECT_EQ(ui::Text(Ctl(frame, id)), u"") << id;
    EXPECT_TRUE(GetWindowLongW(Ctl(frame, IDC_DASH_PASSWORD), GWL_STYLE) & ES_PASSWORD);
    // Not published yet.
    EXPECT_TRUE(ui::FireTimer(velktest::PageOf(frame, IDC_DASH_NAME), kDashTimer));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_DASH_STATUS)), u"Unknown");
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
  });
}

// Each row writes the edits and presses OK: the filter's settings after.
TEST_F(DashPageTest, ApplySendsTheEditsAndPushOnlyWhenTouched) {
  const struct Case {
    const char* name;
    std::function<void(HWND)> act;
    std::string stream;
    int segment, playlist, push;
  } cases[] = {
      {"edits", [](HWND f) {
         velktest::Retype(Ctl(f, IDC_DASH_NAME), u"live");
         velktest::Retype(Ctl(f, IDC_DASH_SEGMENT), u"2000");
         velktest::Retype(Ctl(f, IDC_DASH_PLAYLIST), u"5");
       }, "live", 2000, 5, 1},
      {"letters in the numbers apply 0", [](HWND f) {
         SetWindowTextW(Ctl(f, IDC_DASH_SEGMENT), u"abc");
         SetWindowTextW(Ctl(f, IDC_DASH_PLAYLIST), std::u16string(10000, u'z').c_str());
       }, "index", 0, 0, 1},
      {"push cleared", [](HWND f) { ui::Click(Ctl(f, IDC_DASH_PUSH)); }, "index", 10000, 6, 0},
      {"push server typed", [](HWND f) {
         velktest::Retype(Ctl(f, IDC_DASH_SERVER), u"http://127.0.0.1:2/y");
         velktest::Retype(Ctl(f, IDC_DASH_PASSWORD), u"typed");
         EXPECT_EQ(ui::Text(Ctl(f, IDC_DASH_PASSWORD)), u"typed");
         ASSERT_TRUE(Press(f, velktest::kFrameApplyId));
         // Not kept by the page after Apply.
         EXPECT_EQ(ui::Text(Ctl(f, IDC_DASH_PASSWORD)), u"");
       }, "index", 10000, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> f = Fresh();
    ASSERT_TRUE(f);
    CComQIPtr<IMpegDashSetting> s(f);
    // Push on, set by the program: an Apply that leaves push alone keeps it.
    ASSERT_HR(S_OK, s->SetPushMode(1));
    WithPage(f, c.act);
    EXPECT_EQ(Text(s, &IMpegDashSetting::GetStreamName), c.stream);
    EXPECT_EQ(Int(s, &IMpegDashSetting::GetSegmentLength), c.segment);
    EXPECT_EQ(Int(s, &IMpegDashSetting::GetPlaylistSegmentCount), c.playlist);
    EXPECT_EQ(Int(s, &IMpegDashSetting::GetPushMode), c.push);
  }
}

TEST_F(DashPageTest, StreamingAfterPublishingAndPushLeftAlone) {
  for (const char* tool : {"ffmpeg", "xmllint", "curl"})
    if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " missing";
  if (!pushtest::PushServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
  pushtest::PushServer server(root_.path() + "/nginx");
  server.RequireFolders();
  ASSERT_TRUE(server.Start());
  const Media& media = PatternMedia(false, 8);
  GraphSetup setup;
  setup.media = &media;
  setup.push_url = server.base() + "/live";
  setup.user = pushtest::kUser;
  setup.password = pushtest::kPassword;
  // The feed waits at 6 s for the Apply, so the segments from there on are
  // cut after it.
  std::atomic<bool> applied{false};
  setup.before = [&](int stream, size_t index) {
    if (stream == 0 && index == 150) vt::WaitUntil([&] { return applied.load(); }, 60000);
  };
  DashGraph g(setup);
  ASSERT_HR(S_OK, g.Build());
  WithPage(g.filter(), [&](HWND frame) {
    ui::FireTimer(velktest::PageOf(frame, IDC_DASH_NAME), kDashTimer);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_DASH_STATUS)), u"Unknown");
  });
  ASSERT_HR(S_OK, g.Run());
  CComQIPtr<IVelkStreamStatus> status(g.filter());
  const std::string first = server.served("video0/0.mp4");
  ASSERT_TRUE(vt::WaitUntil([&] { return velktest::file_exists(first); }, 60000));
  ASSERT_TRUE(vt::WaitUntil([&] {
    int v = 0;
    return SUCCEEDED(status->GetStatus(&v)) && v == VLQ_STREAM_STATE_SENDING;
  }, 60000));
  // An Apply that touches no push control: push stays on with its server.
  WithPage(g.filter(), [&](HWND frame) {
    ui::FireTimer(velktest::PageOf(frame, IDC_DASH_NAME), kDashTimer);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_DASH_STATUS)), u"Streaming");
    velktest::Retype(Ctl(frame, IDC_DASH_PLAYLIST), u"6");
    EXPECT_TRUE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
  });
  EXPECT_EQ(Int(g.config(), &IMpegDashSetting::GetPushMode), 1);
  EXPECT_FALSE(velktest::file_exists(server.served("video0/2.mp4")));
  applied = true;
  ASSERT_TRUE(g.WaitFed(60000));
  // A segment cut after the Apply still reaches the server.
  EXPECT_TRUE(vt::WaitUntil([&] { return velktest::file_exists(server.served("video0/2.mp4")); }, 60000))
      << velktest::Shell("ls -R " + velktest::Quote(server.served("")));
  ASSERT_HR(S_OK, g.Stop());
}

}  // namespace
