// The renderer's property page in the platform's frame: its controls,
// texts and lists; on a renderer fed ffmpeg testsrc2 frames on a manual
// clock, the aspect modes in the presented picture, pure colour input, the
// resizer and the snapshot BMP that identify reads; a page released with a
// snapshot pending is never called, and hostile text changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "dxgi.h"
#include "graph_runner.h"
#include "page_frame.h"
#include "page_layout.h"
#include "pushed_sink.h"
#include "testing.h"
#include "testsrc_frames.h"
#include "velk_dshow_testing.h"
#include "vlqvmr.h"
#include "vmr_property.h"

namespace vmrtest {
namespace {

namespace ui = velk::uitest;
namespace ds = velk::dstest;
using namespace vlqvmr;
using velktest::Ctl;
using velktest::Press;

constexpr int kW = 320, kH = 180;             // 16:9 frames
constexpr int kWindowW = 320, kWindowH = 240;  // in a 4:3 window
constexpr int kFrames = 60;
constexpr REFERENCE_TIME kFrameTime = 400000;
constexpr DWORD kDeadlineMs = 60000;

// A stand-in for the renderer's control interface: counts the page's
// frame requests and delivers the pending one when told, under a lock as
// the renderer's control lock.
class FakeRenderer final : public IVelkVmrControl2, public ISpecifyPropertyPages {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IVelkVmrControl || riid == IID_IVelkVmrControl2)
      *ppv = static_cast<IVelkVmrControl2*>(this);
    else if (riid == IID_ISpecifyPropertyPages)
      *ppv = static_cast<ISpecifyPropertyPages*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetPages(CAUUID* pages) override { return velk::GetSinglePage(pages, CLSID_VmrProperty); }
  STDMETHODIMP SetVideoWindow(HWND) override { return S_OK; }
  STDMETHODIMP SetAspectRatioMode(int32_t) override { return S_OK; }
  STDMETHODIMP SetFlags(int32_t) override { return S_OK; }
  STDMETHODIMP Repaint() override { return S_OK; }
  STDMETHODIMP SetFrameCallback(int32_t count, const VLQ_VMR_FRAME_CALLBACK* callback) override {
    CAutoLock lock(&m_control);
    ++m_calls;
    m_request = count && callback ? *callback : VLQ_VMR_FRAME_CALLBACK{0, nullptr, nullptr, VMR_CAPTURE_BGRA};
    return S_OK;
  }
  STDMETHODIMP SetParameter(int32_t, int32_t) override { return S_OK; }
  STDMETHODIMP GetParameter(int32_t, int32_t* value) override {
    *value = 2;
    return S_OK;
  }
  // One 2 x 1 frame to the pending request, once; false when there is none.
  bool Deliver() {
    CAutoLock lock(&m_control);
    if (!m_request.lpCallback) return false;
    uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m_request.lpCallback(px, 2, 1, 8, 0, m_request.lpCallbackUserData);
    m_request.lpCallback = nullptr;
    return true;
  }
  int Calls() {
    CAutoLock lock(&m_control);
    return m_calls;
  }

 private:
  std::atomic<ULONG> m_refs{1};
  CCritSec m_control;
  VLQ_VMR_FRAME_CALLBACK m_request{0, nullptr, nullptr, VMR_CAPTURE_BGRA};
  int m_calls = 0;
};

// 60 testsrc2 frames in YUY2, made once.
const std::vector<std::vector<BYTE>>& Frames() {
  static const std::vector<std::vector<BYTE>> frames =
      velktest::Yuy2Testsrc2("vlqvmr_fixtures", "page_testsrc2", kW, kH, kFrames);
  return frames;
}

// The renderer from its module, fed by a scripted source in a 4:3 window
// of the test's own, on a manual clock that moves only when a test waits.
class RendererGraph {
 public:
  RendererGraph() {
    CoCreateInstance(CLSID_VelkMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&m_renderer);
    m_window = CreateWindowExW(0, u"Static", u"vmr", WS_POPUP, 0, 0, kWindowW, kWindowH, nullptr, nullptr, nullptr,
                               nullptr);
    m_control = m_renderer;
    if (!m_renderer || !m_control || !m_window || !m_runner.ok() || Frames().size() != size_t(kFrames)) return;
    m_source = ds::ScriptedSource::Create(velktest::Yuy2Type(kW, kH, kFrameTime), 4, kW * kH * 2);
    m_sourceRef = m_source;
    m_source->SetScript(velktest::FrameScript(Frames(), kFrameTime));
    m_clock = ds::ManualClock::Create();
    m_clockRef = static_cast<IReferenceClock*>(m_clock);
    CComQIPtr<IMediaFilter> graph(m_runner.graph());
    m_ok = m_control->SetVideoWindow(m_window) == S_OK && SUCCEEDED(m_runner.Chain({m_source, m_renderer})) &&
           graph && graph->SetSyncSource(m_clockRef) == S_OK;
  }
  ~RendererGraph() {
    m_runner.Stop();
    if (m_window) DestroyWindow(m_window);
  }
  bool ok() const { return m_ok; }
  IBaseFilter* renderer() const { return m_renderer; }
  IVelkVmrControl2* control() const { return m_control; }
  ds::ScriptedSource* source() const { return m_source; }
  // S_FALSE too: the renderer completes its pause once a frame arrives.
  bool Run() { return SUCCEEDED(m_runner.Run()); }
  HRESULT Stop() { return m_runner.Stop(); }

  // The last picture presented in the window (R, G, B, A rows).
  std::vector<BYTE> Presented() const {
    UINT w = 0, h = 0;
    VelkDxgiPresentedImage(m_window, &w, &h, nullptr, 0);
    std::vector<BYTE> img(size_t(w) * h * 4);
    if (img.empty() || !VelkDxgiPresentedImage(m_window, &w, &h, img.data(), img.size())) img.clear();
    return img;
  }
  // Moves the clock a frame at a time, each time the render thread waits
  // on it (so no frame comes late), until `done` holds.
  bool PlayUntil(const std::function<bool()>& done) {
    return ds::WaitUntil([&] {
      if (done()) return true;
      if (m_clock->PendingAdvises() > 0) m_clock->Advance(kFrameTime);
      return false;
    }, kDeadlineMs);
  }
  // Moves the clock until the source has filled `n` more frames: the
  // frames rendered since the call are the newer ones.
  bool PlayFrames(int n) {
    const int to = m_source->Delivered() + n;
    return PlayUntil([&] { return m_source->Delivered() >= to; });
  }
  // The render thread waits on the standing clock, its frame composed.
  bool Standing() { return ds::WaitUntil([&] { return m_clock->PendingAdvises() > 0; }, kDeadlineMs); }

 private:
  ds::GraphRunner m_runner;
  CComPtr<IBaseFilter> m_renderer;
  CComQIPtr<IVelkVmrControl2> m_control;
  ds::ScriptedSource* m_source = nullptr;
  CComPtr<IBaseFilter> m_sourceRef;
  ds::ManualClock* m_clock = nullptr;
  CComPtr<IReferenceClock> m_clockRef;
  HWND m_window = nullptr;
  bool m_ok = false;
};

bool Dark(const BYTE* px) { return px[0] < 24 && px[1] < 24 && px[2] < 24; }

// The letterbox: the window's top row is black.
bool TopRowBlack(const std::vector<BYTE>& img) {
  if (img.size() != size_t(kWindowW) * kWindowH * 4) return false;
  for (int x = 0; x < kWindowW; ++x)
    if (!Dark(&img[size_t(x) * 4])) return false;
  return true;
}
bool TopRowLit(const std::vector<BYTE>& img) {
  if (img.size() != size_t(kWindowW) * kWindowH * 4) return false;
  int lit = 0;
  for (int x = 0; x < kWindowW; ++x) lit += !Dark(&img[size_t(x) * 4]);
  return lit > kWindowW / 2;
}
bool Uniform(const std::vector<BYTE>& img) {
  if (img.empty()) return false;
  for (size_t i = 4; i < img.size(); i += 4)
    if (img[i] != img[0] || img[i + 1] != img[1] || img[i + 2] != img[2]) return false;
  return true;
}

class VmrPropertyTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqvmr")); }
  static std::string File(const std::string& name) { return velktest::read_file(name); }
  // Where the page's default path lands, its folder made.
  std::string DefaultSnapshot() {
    const std::string dir = root_.path() + "/c/debuglog";
    EXPECT_EQ(velktest::run_program("/bin/mkdir", {"-p", dir}), 0);
    return dir + "/vmrimage.bmp";
  }
};

TEST_F(VmrPropertyTest, ControlsTextsAndLists) {
  RendererGraph g;
  ASSERT_TRUE(g.ok());
  IVelkVmrControl2* control = g.control();
  IBaseFilter* object = g.renderer();
  int32_t resizer = 0;
  ASSERT_HR(S_OK, control->GetParameter(VMR_PARAM_RESIZER, &resizer));
  velktest::WithPages(object, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Renderer Properties"});
    velktest::ExpectPageSize(frame, IDC_VMR_VERSION, 218, 177);
    velktest::ExpectLayout(frame, {
                                      {IDC_VMR_VERSION, u"Static", u"Velkora Video Mixing Renderer v1.2.1.1",
                                       {7, 152, 204, 8}},
                                      {IDC_VMR_SNAPSHOT_PATH, u"Edit", u"c:\\debuglog\\vmrimage.bmp",
                                       {21, 66, 128, 14}},
                                      {IDC_VMR_SNAPSHOT, u"Button", u"Snapshot", {156, 66, 38, 14}},
                                      {IDC_VMR_PURE_COLOR, u"Button", u"Input is pure color", {123, 29, 74, 10}},
                                  });
    // The lists: place and width (closed, a list is one line high).
    struct Place {
      int id, x, y, width;
    };
    for (const Place& p : {Place{IDC_VMR_ASPECT, 21, 27, 63}, Place{IDC_VMR_RESIZER, 21, 107, 175}}) {
      SCOPED_TRACE(p.id);
      HWND box = Ctl(frame, p.id);
      RECT want{p.x, p.y, p.x + p.width, p.y + 51};
      MapDialogRect(velktest::PageOf(frame, p.id), &want);
      EXPECT_EQ(ui::ClassOf(box), u"ComboBox");
      const RECT got = ui::Rect(box);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
    }
    // The group boxes, by their texts.
    std::vector<std::u16string> groups;
    HWND page = velktest::PageOf(frame, IDC_VMR_VERSION);
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (ui::ClassOf(c) == u"Button" && (GetWindowLongW(c, GWL_STYLE) & 0xF) == BS_GROUPBOX)
        groups.push_back(ui::Text(c));
    EXPECT_EQ(groups, (std::vector<std::u16string>{u"Aspect Ratio Mode", u"Capture Image", u"Options",
                                                   u"Resizer Mode:"}));
    // Inserted at fixed places: the sorted style leaves the order.
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_VMR_ASPECT)), (std::vector<std::u16string>{u"Auto", u"4:3", u"16:9", u"None"}));
    EXPECT_EQ(ui::Selection(Ctl(frame, IDC_VMR_ASPECT)), 0);
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_VMR_RESIZER)),
              (std::vector<std::u16string>{u"Point", u"Linear", u"Anisotropic"}));
    EXPECT_EQ(ui::Selection(Ctl(frame, IDC_VMR_RESIZER)), resizer - 1);
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_VMR_PURE_COLOR)), BST_UNCHECKED);
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    // A choice marks the page dirty; Apply sends the resizer.
    EXPECT_TRUE(ui::Pick(Ctl(frame, IDC_VMR_RESIZER), 2));
    EXPECT_TRUE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    EXPECT_TRUE(Press(frame, velktest::kFrameApplyId));
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
  });
  ASSERT_HR(S_OK, control->GetParameter(VMR_PARAM_RESIZER, &resizer));
  EXPECT_EQ(resizer, 3);
  // A new page shows what the filter holds.
  velktest::WithPages(object, [&](HWND frame) {
    EXPECT_EQ(ui::Selection(Ctl(frame, IDC_VMR_RESIZER)), 2);
    EXPECT_TRUE(ui::Pick(Ctl(frame, IDC_VMR_RESIZER), 0));
  });
  ASSERT_HR(S_OK, control->GetParameter(VMR_PARAM_RESIZER, &resizer));
  EXPECT_EQ(resizer, 1);
}

TEST_F(VmrPropertyTest, RefusesAnObjectWithoutTheControlInterface) {
  CComPtr<IPropertyPage> page;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VmrProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)));
  CComPtr<IBaseFilter> other(ds::CollectingSink::Create());
  IUnknown* objects[1] = {other};
  EXPECT_HR(E_NOINTERFACE, page->SetObjects(1, objects));
  PROPPAGEINFO info{};
  ASSERT_HR(S_OK, page->GetPageInfo(&info));
  EXPECT_EQ(std::u16string(info.pszTitle), u"Renderer Properties");
  CoTaskMemFree(info.pszTitle);
  EXPECT_HR(E_NOTIMPL, page->Help(nullptr));
  EXPECT_HR(E_NOTIMPL, page->TranslateAccelerator(nullptr));
}

// The edge cases on a running renderer, each a fresh graph: the steps act
// on the open page, then the clock moves until the picture shows the
// expected state.
TEST_F(VmrPropertyTest, EdgeCasesInThePresentedPicture) {
  using Check = bool (*)(const std::vector<BYTE>&);
  struct Step {
    std::function<void(HWND)> act;
    Check shows;
    const char* what;
  };
  auto pick = [](const char16_t* text) {
    return [text](HWND frame) { EXPECT_TRUE(velktest::PickText(Ctl(frame, IDC_VMR_ASPECT), text)); };
  };
  auto toggle = [](HWND frame) { EXPECT_TRUE(ui::Click(Ctl(frame, IDC_VMR_PURE_COLOR))); };
  auto nothing = [](HWND) {};
  auto video = [](const std::vector<BYTE>& img) { return TopRowBlack(img) && !Uniform(img); };
  const struct Case {
    const char* name;
    bool run_first;  // else the first step acts while stopped, then the graph runs
    std::vector<Step> steps;
  } cases[] = {
      {"Auto keeps the source's 16:9: bars above and below", true, {{nothing, video, "letterboxed video"}}},
      {"None fills the window, Auto returns", true,
       {{pick(u"None"), TopRowLit, "filled"}, {pick(u"Auto"), video, "letterboxed again"}}},
      {"4:3 fills a 4:3 window, 16:9 does not", true,
       {{pick(u"4:3"), TopRowLit, "filled"}, {pick(u"16:9"), TopRowBlack, "letterboxed"}}},
      {"pure colour while running changes nothing", true, {{toggle, video, "still the video"}}},
      {"pure colour while stopped: one colour", false, {{toggle, Uniform, "one colour"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererGraph g;
      ASSERT_TRUE(g.ok());
    if (c.run_first) {
      ASSERT_TRUE(g.Run());
    }
    velktest::WithPages(g.renderer(), [&](HWND frame) {
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE(s.what);
        s.act(frame);
        if (!c.run_first && i == 0) {
          ASSERT_TRUE(g.Run());
        }
        EXPECT_TRUE(g.PlayFrames(8));
        EXPECT_TRUE(g.PlayUntil([&] { return s.shows(g.Presented()); }));
      }
    });
    EXPECT_HR(S_OK, g.Stop());
  }
}

// Snapshot while running: one BMP of the composed size, top row first,
// 32 bits a pixel, that identify reads.
TEST_F(VmrPropertyTest, SnapshotWhileRunningWritesOneBmp) {
  if (!velktest::have_tool("identify")) GTEST_SKIP() << "no ImageMagick";
  RendererGraph g;
  ASSERT_TRUE(g.ok());
  const std::string path = DefaultSnapshot();
  ASSERT_TRUE(g.Run());
  const size_t size = 54 + size_t(kW) * kH * 4;
  velktest::WithPages(g.renderer(), [&](HWND frame) {
    ASSERT_TRUE(g.PlayUntil([&] { return !g.Presented().empty(); }));
    EXPECT_TRUE(Press(frame, IDC_VMR_SNAPSHOT));
    EXPECT_TRUE(g.PlayUntil([&] { return File(path).size() == size; }));
  });
  EXPECT_HR(S_OK, g.Stop());
  const std::string bmp = File(path);
  ASSERT_EQ(bmp.size(), size);
  BITMAPFILEHEADER fh;
  BITMAPINFOHEADER ih;
  std::memcpy(&fh, bmp.data(), sizeof fh);
  std::memcpy(&ih, bmp.data() + sizeof fh, sizeof ih);
  EXPECT_EQ(fh.bfType, 0x4D42);
  EXPECT_EQ(fh.bfSize, size);
  EXPECT_EQ(fh.bfOffBits, 54u);
  EXPECT_EQ(ih.biSize, 40u);
  EXPECT_EQ(ih.biWidth, kW);
  EXPECT_EQ(ih.biHeight, -kH);
  EXPECT_EQ(ih.biPlanes, 1);
  EXPECT_EQ(ih.biBitCount, 32);
  EXPECT_EQ(ih.biCompression, DWORD(BI_RGB));
  EXPECT_EQ(ih.biSizeImage, DWORD(kW) * kH * 4);
  EXPECT_EQ(velktest::run_capture("identify -format '%w %h %m' " + path + " 2>&1"),
            std::to_string(kW) + " " + std::to_string(kH) + " BMP3");
  // The picture, not a cleared canvas.
  const std::string mean = velktest::run_capture("identify -format '%[fx:mean]' " + path + " 2>&1");
  EXPECT_GT(std::atof(mean.c_str()), 0.1) << mean;
}

// Mended: a page closed with its snapshot still pending takes the request
// back, so the render thread never calls into the freed page (ASan) and
// writes nothing.
TEST_F(VmrPropertyTest, PageReleasedBeforeTheFrameIsNeverCalled) {
  RendererGraph g;
  ASSERT_TRUE(g.ok());
  const std::string path = DefaultSnapshot();
  ASSERT_TRUE(g.Run());
  // The clock stands: the frames wait in the ring.
  ASSERT_TRUE(g.Standing());
  velktest::WithPages(g.renderer(), [&](HWND frame) { EXPECT_TRUE(Press(frame, IDC_VMR_SNAPSHOT)); });
  EXPECT_TRUE(g.PlayFrames(10));
  EXPECT_FALSE(velktest::file_exists(path));
  EXPECT_HR(S_OK, g.Stop());
}

// The same with the stand-in renderer: the page cancels once, and a
// snapshot already delivered leaves the renderer's callback alone.
TEST_F(VmrPropertyTest, DisconnectCancelsOnlyAPendingRequest) {
  const std::string path = DefaultSnapshot();
  FakeRenderer* fake = new FakeRenderer;
  CComPtr<IVelkVmrControl2> hold;
  hold.Attach(fake);
  velktest::WithPages(hold, [&](HWND frame) { EXPECT_TRUE(Press(frame, IDC_VMR_SNAPSHOT)); });
  EXPECT_EQ(fake->Calls(), 2) << "the request and its cancel";
  EXPECT_FALSE(fake->Deliver());
  velktest::WithPages(hold, [&](HWND frame) {
    EXPECT_TRUE(Press(frame, IDC_VMR_SNAPSHOT));
    EXPECT_TRUE(fake->Deliver());
  });
  EXPECT_EQ(fake->Calls(), 3) << "delivered: nothing to cancel";
  const std::string bmp = File(path);
  ASSERT_EQ(bmp.size(), 54u + 8u);
  EXPECT_EQ(bmp.substr(54), std::string("\1\2\3\4\5\6\7\10", 8));
}

// Letters, negative numbers and 10,000 characters into the path and into
// the aspect list's field: no crash, the renderer keeps going, and a
// relative path is written beside the process.
TEST_F(VmrPropertyTest, HostileTextIntoTheEdits) {
  RendererGraph g;
  ASSERT_TRUE(g.ok());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
  ASSERT_TRUE(g.Run());
  const std::u16string long_text(10000, u'x');
  velktest::WithPages(g.renderer(), [&](HWND frame) {
    for (const std::u16string& text : {std::u16string(u"abc"), std::u16string(u"-12"), long_text}) {
      SCOPED_TRACE(std::string(text.begin(), text.begin() + long(std::min<size_t>(text.size(), 8))));
      EXPECT_TRUE(velktest::Retype(Ctl(frame, IDC_VMR_ASPECT), text));
      EXPECT_TRUE(velktest::Retype(Ctl(frame, IDC_VMR_SNAPSHOT_PATH), text));
      EXPECT_TRUE(Press(frame, IDC_VMR_SNAPSHOT));
      EXPECT_TRUE(g.PlayFrames(6));
    }
  });
  EXPECT_HR(S_OK, g.Stop());
  EXPECT_EQ(File(root_.path() + "/abc").size(), 54 + size_t(kW) * kH * 4);
  EXPECT_EQ(File(root_.path() + "/-12").size(), 54 + size_t(kW) * kH * 4);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace vmrtest
