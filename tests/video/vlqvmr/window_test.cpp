// The renderer's default window under Xvfb: a graph plays testsrc2 frames
// (no clock) into the renderer from its module with no window given; the
// renderer's own window has its class, title and the video's client size,
// shows the last frame (the X screenshot, by xwd and ImageMagick, equals
// the presented image), closing it sends EC_USERABORT and leaving the
// graph EC_WINDOW_DESTROYED.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dxgi.h"
#include "graph_runner.h"
#include "magick_compare.h"
#include "probe.h"
#include "pushed_sink.h"
#include "testsrc_frames.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dialogs.h"
#include "velk_dshow_testing.h"
#include "vlqvmr.h"
#include "windows.h"
#include "xvfb_server.h"

namespace {

namespace ds = velk::dstest;

constexpr int kW = 640, kH = 360, kFrames = 8;
constexpr REFERENCE_TIME kFrameTime = 400000;
constexpr DWORD kDeadlineMs = 60000;

// The frame callback keeps the last canvas it was given (B, G, R, A rows).
struct Capture {
  std::atomic<int> frames{0};
  std::vector<BYTE> last;
  static void Deliver(uint8_t* px, int32_t w, int32_t h, int32_t stride, int64_t, void* self) {
    auto* c = static_cast<Capture*>(self);
    c->last.assign(size_t(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) std::memcpy(&c->last[size_t(y) * w * 4], px + size_t(y) * stride, size_t(w) * 4);
    ++c->frames;
  }
};

// The next event with `code` (others dropped); false when none came.
bool WaitEvent(IGraphBuilder* graph, LONG code, LONG_PTR* param1 = nullptr) {
  CComQIPtr<IMediaEvent> events(graph);
  LONG c;
  LONG_PTR p1, p2;
  while (events && SUCCEEDED(events->GetEvent(&c, &p1, &p2, LONG(kDeadlineMs)))) {
    events->FreeEventParams(c, p1, p2);
    if (c == code) {
      if (param1) *param1 = p1;
      return true;
    }
  }
  return false;
}

class WindowTest : public velktest::RootTest {};

TEST_F(WindowTest, DefaultWindowShowsTheLastFrameAndReportsItsEnd) {
  for (const char* tool : {"Xvfb", "xwd", "convert", "compare", "ffmpeg"})
    if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, x11-apps, imagemagick, ffmpeg)";
  velktest::XvfbServer& server = velktest::SharedXvfb();
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  velktest::write_file(root_.path() + "/platform.ini", "[Display]\nX11=1\n");
  ASSERT_TRUE(velktest::register_module("vlqvmr"));
  const std::vector<std::vector<BYTE>> frames =
      velktest::Yuy2Testsrc2("vlqvmr_fixtures", "window_testsrc2", kW, kH, kFrames);
  ASSERT_EQ(frames.size(), size_t(kFrames)) << "ffmpeg made no testsrc2 frames";

  CComPtr<IBaseFilter> renderer;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&renderer)));
  CComQIPtr<IVelkVmrControl2> control(renderer);
  ASSERT_TRUE(control);
  ds::GraphRunner runner;
  ASSERT_TRUE(runner.ok());
  ds::ScriptedSource* source = ds::ScriptedSource::Create(velktest::Yuy2Type(kW, kH, kFrameTime), 3, kW * kH * 2);
  CComPtr<IBaseFilter> sourceRef(source);
  source->SetScript(velktest::FrameScript(frames, kFrameTime));
  ASSERT_TRUE(SUCCEEDED(runner.Chain({source, renderer})));
  CComQIPtr<IMediaFilter> graphClock(runner.graph());
  ASSERT_TRUE(SUCCEEDED(graphClock->SetSyncSource(nullptr)));

  // Every frame rendered and captured, then Stop: the render thread has
  // presented the last one when it returns.
  Capture capture;
  VLQ_VMR_FRAME_CALLBACK cb{0, &Capture::Deliver, &capture, VMR_CAPTURE_BGRA};
  ASSERT_EQ(control->SetFrameCallback(kFrames, &cb), S_OK);
  ASSERT_TRUE(SUCCEEDED(runner.Run()));
  ASSERT_TRUE(ds::WaitUntil([&] { return capture.frames.load() >= kFrames; }, kDeadlineMs));
  ASSERT_TRUE(SUCCEEDED(runner.Stop()));

  HWND window = FindWindowW(u"Velkora Video Renderer", u"Default Preview Window");
  ASSERT_NE(window, nullptr) << "no default window";
  WCHAR name[64] = {};
  GetClassNameW(window, name, 64);
  EXPECT_EQ(std::u16string(name), u"Velkora Video Renderer");
  GetWindowTextW(window, name, 64);
  EXPECT_EQ(std::u16string(name), u"Default Preview Window");
  RECT client{};
  ASSERT_TRUE(GetClientRect(window, &client));
  ASSERT_EQ(client.right - client.left, kW);
  ASSERT_EQ(client.bottom - client.top, kH);

  // The presented image is the last frame (the canvas scaled 1:1 by the
  // linear pass, within a step), and the screen shows it exactly.
  UINT pw = 0, ph = 0;
  std::vector<BYTE> img(size_t(kW) * kH * 4);
  ASSERT_TRUE(VelkDxgiPresentedImage(window, &pw, &ph, img.data(), img.size()));
  ASSERT_EQ(pw, UINT(kW));
  ASSERT_EQ(ph, UINT(kH));
  ASSERT_EQ(capture.last.size(), img.size());
  int worst = 0;
  for (size_t i = 0; i < img.size(); i += 4)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(img[i + c]) - int(capture.last[i + 2 - c])));
  EXPECT_LE(worst, 1) << "the presented image is not the last frame";
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(window, &origin));
  const std::string ours = root_.path() + "/presented.png", shot = root_.path() + "/screen.png";
  ASSERT_TRUE(velktest::RgbaToPng(img, kW, kH, ours));
  ASSERT_TRUE(velktest::ScreenToPng(server.display(), int(origin.x), int(origin.y), kW, kH, shot));
  EXPECT_EQ(velktest::PixelDifferences(shot, ours), 0) << "the screenshot differs from the presented image";
  if (const char* keep = getenv("VELK_KEEP_SCREENSHOT")) velktest::run_program("/bin/cp", {shot, ours, keep});

  // Closed by the user: EC_USERABORT; the filter leaving its graph:
  // EC_WINDOW_DESTROYED naming the filter.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitEvent(runner.graph(), EC_USERABORT));
  EXPECT_TRUE(ds::WaitUntil([&] { return !IsWindow(window); }, kDeadlineMs));
  LONG_PTR who = 0;
  ASSERT_TRUE(SUCCEEDED(runner.graph()->RemoveFilter(renderer)));
  EXPECT_TRUE(WaitEvent(runner.graph(), EC_WINDOW_DESTROYED, &who));
  EXPECT_EQ(who, reinterpret_cast<LONG_PTR>(renderer.p));
  unsetenv("DISPLAY");
}

}  // namespace
