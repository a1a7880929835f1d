// The 3D preview graph on real graphs: the push source, the video
// processor, the platform's EVR with the stereo presenter, the audio
// renderer, the window taken over the desktop and given back, and the
// time base of the pushed samples.
#include "preview_graph.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "streams.h"
#include "testing.h"
#include "velk_presenter3d.h"
#include "velk_renderprobe.h"
#include "windows.h"

using Velk3DAPI::CPreviewGraph;

namespace {

constexpr uint32_t kWidth = 320, kHeight = 180;
constexpr LONGLONG kFrame = 333667;  // 29.97 frames per second
constexpr BYTE kLeftLuma = 200, kRightLuma = 40;
constexpr DWORD kAppStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
const HMENU kAppMenu = reinterpret_cast<HMENU>(0x5a5a);

// One frame of the single stream: side by side, the left view bright and
// the right view dark (YUY2, neutral chroma).
std::vector<BYTE> SideBySideFrame() {
  std::vector<BYTE> f(size_t(kWidth) * kHeight * 2);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      BYTE* p = &f[(size_t(y) * kWidth + x) * 2];
      p[0] = x < kWidth / 2 ? kLeftLuma : kRightLuma;
      p[1] = 128;
    }
  return f;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  for (int i = 0; i < ms / 2; ++i) {
    if (done()) return true;
    Sleep(2);
  }
  return done();
}

CComPtr<IVelkVideoRendererProbe> ProbeOf(IBaseFilter* renderer) {
  CComPtr<IVelkVideoRendererProbe> probe;
  if (renderer) renderer->QueryInterface(IID_IVelkVideoRendererProbe, (void**)&probe);
  return probe;
}

CComPtr<IMFVideoDisplayControl> DisplayOf(IBaseFilter* renderer) {
  CComPtr<IMFGetService> service;
  CComPtr<IMFVideoDisplayControl> display;
  if (renderer && SUCCEEDED(renderer->QueryInterface(IID_IMFGetService, (void**)&service)))
    service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)&display);
  return display;
}

std::u16string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return {};
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// Waits for the renderer's first presented frame.
bool WaitPresented(IVelkVideoRendererProbe* probe) {
  return WaitFor([&] {
    LONG presented = 0, dropped = 0;
    probe->GetFrameCounts(&presented, &dropped);
    return presented > 0;
  });
}

struct Frame {
  std::vector<BYTE> data;
  LONG width = 0, height = 0;
  REFERENCE_TIME start = 0;
};

Frame LastFrame(IVelkVideoRendererProbe* probe) {
  Frame f;
  LONG cb = 0;
  if (probe->GetLastFrame(nullptr, 0, &cb, nullptr, nullptr) != S_OK || cb <= 0) return f;
  f.data.resize(size_t(cb));
  probe->GetLastFrame(f.data.data(), cb, &cb, &f.start, nullptr);
  AM_MEDIA_TYPE mt{};
  if (probe->GetLastFrameType(&mt) == S_OK && mt.pbFormat) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    f.width = vih->bmiHeader.biWidth;
    f.height = std::abs(vih->bmiHeader.biHeight);
  }
  FreeMediaType(mt);
  return f;
}

// Mean luma of a block of the frame given in fractions of its size.
int Luma(const Frame& f, double x0, double y0, double x1, double y1) {
  const LONG l = LONG(f.width * x0), r = LONG(f.width * x1), t = LONG(f.height * y0), b = LONG(f.height * y1);
  long sum = 0, n = 0;
  for (LONG y = t; y < b; ++y)
    for (LONG x = l; x < r; ++x) {
      sum += f.data[(size_t(y) * f.width + x) * 2];
      ++n;
    }
  return n ? int(sum / n) : -1;
}

class PreviewGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"Velk3DPreviewTest";
    RegisterClassExW(&wc);
    m_hWnd = CreateWindowExW(0, u"Velk3DPreviewTest", u"3D", kAppStyle, 120, 80, 640, 360, nullptr, kAppMenu, nullptr,
                             nullptr);
    ASSERT_TRUE(m_hWnd);
    ASSERT_TRUE(GetWindowRect(m_hWnd, &m_rcApp));
  }
  void TearDown() override {
    if (m_hWnd) DestroyWindow(m_hWnd);
    CoUninitialize();
  }

  static std::unique_ptr<CPreviewGraph> MakeGraph(DWORD displayMode, DWORD outputLayout = 3, BOOL preview = TRUE) {
    auto g = std::make_unique<CPreviewGraph>(1, 3, outputLayout, displayMode, preview);
    VLQ_VIDEO_SAMPLE_INFO video{kWidth, kHeight, 0, 2997};
    EXPECT_EQ(0, g->SetDataProperty(2, &video));
    return g;
  }

  // Frames pushed ahead of the graph's clock with one audio block each,
  // from `first` on.
  static void PushFrames(CPreviewGraph* g, LONGLONG first, int count, bool withAudio = true) {
    static const std::vector<BYTE> frame = SideBySideFrame();
    std::vector<BYTE> audio(6400, 0);
    for (int i = 0; i < count; ++i) {
      const LONGLONG t = first + i * kFrame;
      if (withAudio) {
        VLQ_PUSH_SAMPLE a{1, VLQ_3D_PUSH_TYPE_AUDIO, t, int32_t(audio.size()), 0, audio.data()};
        g->ProcessInputData(&a);
      }
      VLQ_PUSH_SAMPLE v{
          1, VLQ_3D_PUSH_TYPE_VIDEO, t, int32_t(frame.size()), int32_t(kWidth * 2), const_cast<BYTE*>(frame.data())};
      g->ProcessInputData(&v);
    }
  }

  void ExpectWindowGivenBack() {
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    EXPECT_TRUE(EqualRect(&rc, &m_rcApp));
    EXPECT_EQ(kAppMenu, GetMenu(m_hWnd));
    EXPECT_EQ(kAppStyle, DWORD(GetWindowLongW(m_hWnd, GWL_STYLE)));
    EXPECT_EQ(0, GetWindowLongW(m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  }

  HWND m_hWnd = nullptr;
  RECT m_rcApp{};
};

// Each display mode: the view the push source composes (seen in the EVR's
// frames), the presenter and its settings, the window takeover, full
// screen, the destination rectangle and the answer to a new position.
TEST_F(PreviewGraphTest, DisplayModes) {
  enum View { kLeft, kRight, kSideBySide, kTopBottom };
  struct Case {
    DWORD mode, outputLayout;
    View view;
    bool presenter, taken, fullscreen;
    DWORD method;
    int32_t moveResult;
  };
  const Case cases[] = {
      {0, 5, kTopBottom, false, false, false, 0, 0},   {1, 5, kLeft, false, false, false, 0, 0},
      {2, 3, kRight, false, false, false, 0, 0},       {4, 5, kSideBySide, true, true, false, 0x10042, -1},
      {8, 0, kSideBySide, true, true, true, 0x41, -1},
  };
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  for (const Case& c : cases) {
    SCOPED_TRACE("display mode " + std::to_string(c.mode));
    auto g = MakeGraph(c.mode, c.outputLayout);
    ASSERT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
    EXPECT_EQ(u"Enhanced Video Render", FilterName(g->VideoRenderer()));
    EXPECT_EQ(u"Default DirectSound Device", FilterName(g->AudioRenderer()));

    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    if (c.taken) {
      EXPECT_TRUE(EqualRect(&rc, &desktop));
      EXPECT_EQ(nullptr, GetMenu(m_hWnd));
      EXPECT_EQ(0x90000000u, DWORD(GetWindowLongW(m_hWnd, GWL_STYLE)));
      EXPECT_NE(0, GetWindowLongW(m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    } else {
      EXPECT_TRUE(EqualRect(&rc, &m_rcApp));
      EXPECT_EQ(kAppMenu, GetMenu(m_hWnd));
    }

    CComPtr<IMFVideoDisplayControl> display = DisplayOf(g->VideoRenderer());
    ASSERT_TRUE(display);
    HWND videoWindow = nullptr;
    display->GetVideoWindow(&videoWindow);
    EXPECT_EQ(m_hWnd, videoWindow);
    BOOL full = FALSE;
    display->GetFullscreen(&full);
    EXPECT_EQ(c.fullscreen, full != FALSE);
    MFVideoNormalizedRect src{};
    RECT dest{};
    display->GetVideoPosition(&src, &dest);
    const RECT wantDest = c.taken ? desktop : RECT{0, 0, 800, 600};
    EXPECT_TRUE(EqualRect(&dest, &wantDest));

    ASSERT_EQ(c.presenter, g->Presenter() != nullptr);
    if (c.presenter) {
      CComPtr<IVelk3DVisionProty> vision;
      CComPtr<IVelk3DPresenterState> state;
      ASSERT_HR(S_OK, g->Presenter()->QueryInterface(IID_IVelk3DVisionProty, (void**)&vision));
      ASSERT_HR(S_OK, g->Presenter()->QueryInterface(IID_IVelk3DPresenterState, (void**)&state));
      DWORD layout = 0, method = 0;
      vision->GetInputVideoLayout(&layout);
      state->GetOutputVideoMethod(&method);
      EXPECT_EQ(2u, layout);
      EXPECT_EQ(c.method, method);
    }

    CComPtr<IVelkVideoRendererProbe> probe = ProbeOf(g->VideoRenderer());
    ASSERT_TRUE(probe);
    PushFrames(g.get(), 0, 15);
    ASSERT_TRUE(WaitPresented(probe));
    const Frame f = LastFrame(probe);
    ASSERT_GT(f.width, 0);
    ASSERT_EQ(size_t(f.width) * f.height * 2, f.data.size());
    const int tl = Luma(f, 0.05, 0.05, 0.45, 0.45), tr = Luma(f, 0.55, 0.05, 0.95, 0.45);
    const int bl = Luma(f, 0.05, 0.55, 0.45, 0.95), br = Luma(f, 0.55, 0.55, 0.95, 0.95);
    const int want[4][4] = {{kLeftLuma, kLeftLuma, kLeftLuma, kLeftLuma},
                            {kRightLuma, kRightLuma, kRightLuma, kRightLuma},
                            {kLeftLuma, kRightLuma, kLeftLuma, kRightLuma},
                            {kLeftLuma, kLeftLuma, kRightLuma, kRightLuma}};
    const int got[4] = {tl, tr, bl, br};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(want[c.view][i], got[i], 6) << "quadrant " << i;

    RECT moved{10, 20, 330, 200};
    EXPECT_EQ(c.moveResult, g->SetVideoWindowPosition(&moved));
    if (c.moveResult == 0) {
      display->GetVideoPosition(&src, &dest);
      EXPECT_TRUE(EqualRect(&dest, &moved));
    }
    EXPECT_EQ(0, g->RepaintVideo());

    EXPECT_EQ(0, g->StopStreaming());
    ExpectWindowGivenBack();
    EXPECT_EQ(1, g->ProcessInputData(nullptr));
  }
}

// Separate eye pictures (input mode 2) in the stereo mode: each pair is
// composed side by side, left picture in the left half.
TEST_F(PreviewGraphTest, EyePicturesSideBySide) {
  auto g = std::make_unique<CPreviewGraph>(2, 0, 3, 8, TRUE);
  VLQ_VIDEO_SAMPLE_INFO video{kWidth, kHeight, 0, 2997};
  ASSERT_EQ(0, g->SetDataProperty(2, &video));
  ASSERT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
  CComPtr<IVelkVideoRendererProbe> probe = ProbeOf(g->VideoRenderer());
  ASSERT_TRUE(probe);
  std::vector<BYTE> left(size_t(kWidth) * kHeight * 2), right(left.size()), audio(6400, 0);
  for (size_t i = 0; i < left.size(); i += 2) {
    left[i] = kLeftLuma, right[i] = kRightLuma;
    left[i + 1] = right[i + 1] = 128;
  }
  for (int i = 0; i < 15; ++i) {
    const LONGLONG t = i * kFrame;
    VLQ_PUSH_SAMPLE a{1, VLQ_3D_PUSH_TYPE_AUDIO, t, int32_t(audio.size()), 0, audio.data()};
    VLQ_PUSH_SAMPLE l{1, VLQ_3D_PUSH_TYPE_LEFT, t, int32_t(left.size()), int32_t(kWidth * 2), left.data()};
    VLQ_PUSH_SAMPLE r{1, VLQ_3D_PUSH_TYPE_RIGHT, t, int32_t(right.size()), int32_t(kWidth * 2), right.data()};
    EXPECT_EQ(0, g->ProcessInputData(&a));
    EXPECT_EQ(0, g->ProcessInputData(&l));
    EXPECT_EQ(0, g->ProcessInputData(&r));
  }
  ASSERT_TRUE(WaitPresented(probe));
  const Frame f = LastFrame(probe);
  ASSERT_GT(f.width, 0);
  EXPECT_NEAR(kLeftLuma, Luma(f, 0.05, 0.05, 0.45, 0.95), 6);
  EXPECT_NEAR(kRightLuma, Luma(f, 0.55, 0.05, 0.95, 0.95), 6);
  EXPECT_EQ(0, g->StopStreaming());
  ExpectWindowGivenBack();
}

// Without the preview flag or without a window the video goes into a null
// renderer: no presenter, no display control, yet the window is taken
// over in a stereo mode while the preview runs.
TEST_F(PreviewGraphTest, NullVideoRenderer) {
  struct Case {
    DWORD mode;
    BOOL preview;
    bool window, taken;
    int32_t moveResult, repaintResult;
  };
  const Case cases[] = {
      {4, FALSE, true, true, -1, -5},
      {1, FALSE, true, false, -5, -5},
      {8, TRUE, false, false, -1, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("display mode " + std::to_string(c.mode));
    auto g = MakeGraph(c.mode, 3, c.preview);
    ASSERT_LE(0, g->StartStreaming(c.window ? m_hWnd : nullptr)) << "Run gives S_OK or S_FALSE";
    EXPECT_EQ(u"video NULL Render", FilterName(g->VideoRenderer()));
    EXPECT_EQ(nullptr, g->Presenter());
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    EXPECT_EQ(c.taken, !EqualRect(&rc, &m_rcApp));
    EXPECT_EQ(c.taken, GetMenu(m_hWnd) == nullptr);
    RECT moved{0, 0, 100, 100};
    EXPECT_EQ(c.moveResult, g->SetVideoWindowPosition(&moved));
    EXPECT_EQ(c.repaintResult, g->RepaintVideo());
    EXPECT_EQ(0, g->StopStreaming());
    ExpectWindowGivenBack();
    // Not running: the window calls do nothing.
    EXPECT_EQ(0, g->SetVideoWindowPosition(&moved));
    EXPECT_EQ(0, g->RepaintVideo());
  }
}

// The time base: fixed by the first video-kind sample and the first audio
// block (the smaller time), a time of 0 counting as seen, and set from the
// video alone once no audio has come within the wait. Each start opens it
// again.
TEST_F(PreviewGraphTest, TimeBase) {
  struct Push {
    int32_t type;
    LONGLONG time;
  };
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    int fixedAt;  // index of the sample that fixes the base; -1: stays open
    LONGLONG base;
  };
  std::vector<Push> videoSpan, videoStuck, audioOnly;
  for (int i = 0; i < 40; ++i) videoSpan.push_back({VLQ_3D_PUSH_TYPE_VIDEO, 50000000 + i * kFrame});
  for (int i = 0; i < 40; ++i) videoStuck.push_back({VLQ_3D_PUSH_TYPE_LEFT, 30000000});
  for (int i = 0; i < 40; ++i) audioOnly.push_back({VLQ_3D_PUSH_TYPE_AUDIO, 20000000 + i * kFrame});
  const int spanIndex = int((CPreviewGraph::kAudioWaitTime + kFrame - 1) / kFrame);
  const Case cases[] = {
      {"audio at 9 s, video at 10 s", {{2, 90000000}, {1, 100000000}, {1, 100333667}}, 1, 90000000},
      {"video at 10 s, audio at 9 s", {{1, 100000000}, {2, 90000000}}, 1, 90000000},
      {"both at 0", {{2, 0}, {1, 0}}, 1, 0},
      {"right picture at 0, audio later", {{VLQ_3D_PUSH_TYPE_RIGHT, 0}, {2, 400000}}, 1, 0},
      {"other kinds wait too", {{4, 10}, {1, 70}, {2, 50}}, 2, 50},
      {"video alone over the wait", videoSpan, spanIndex, 50000000},
      {"video alone, one time stamp", videoStuck, CPreviewGraph::kAudioWaitSamples - 1, 30000000},
      {"audio alone", audioOnly, -1, 0},
  };
  auto g = MakeGraph(1, 3, FALSE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(0, g->StartStreaming(nullptr)) << "Run gives S_OK or S_FALSE";
    EXPECT_TRUE(g->TimeBaseOpen());
    BYTE byte = 0;
    int fixedAt = -1;
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      VLQ_PUSH_SAMPLE s{1, c.pushes[i].type, c.pushes[i].time, 1, 1, &byte};
      EXPECT_EQ(0, g->ProcessInputData(&s));
      if (fixedAt < 0 && !g->TimeBaseOpen()) fixedAt = int(i);
    }
    EXPECT_EQ(c.fixedAt, fixedAt);
    EXPECT_EQ(c.base, g->TimeBase());
    EXPECT_EQ(0, g->StopStreaming());
  }
}

// Video pushed without any audio is shown once the wait is over.
TEST_F(PreviewGraphTest, VideoWithoutAudioIsShown) {
  auto g = MakeGraph(1);
  ASSERT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
  CComPtr<IVelkVideoRendererProbe> probe = ProbeOf(g->VideoRenderer());
  ASSERT_TRUE(probe);
  PushFrames(g.get(), 70000000, 30, false);
  EXPECT_FALSE(g->TimeBaseOpen());
  EXPECT_EQ(70000000, g->TimeBase());
  ASSERT_TRUE(WaitPresented(probe));
  const Frame f = LastFrame(probe);
  EXPECT_NEAR(kLeftLuma, Luma(f, 0.1, 0.1, 0.9, 0.9), 6);
  EXPECT_EQ(0, f.start % kFrame);
  EXPECT_GE(f.start, CPreviewGraph::kAudioWaitTime);
}

// First audio at 9 s and first video at 10 s: the frames reach the EVR
// with times from 1 s on (relative to 9 s).
TEST_F(PreviewGraphTest, FramesCarryTimesRelativeToTheBase) {
  auto g = MakeGraph(1);
  ASSERT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
  CComPtr<IVelkVideoRendererProbe> probe = ProbeOf(g->VideoRenderer());
  ASSERT_TRUE(probe);
  std::vector<BYTE> audio(6400, 0);
  VLQ_PUSH_SAMPLE a{1, VLQ_3D_PUSH_TYPE_AUDIO, 90000000, int32_t(audio.size()), 0, audio.data()};
  ASSERT_EQ(0, g->ProcessInputData(&a));
  PushFrames(g.get(), 100000000, 5, false);
  EXPECT_EQ(90000000, g->TimeBase());
  ASSERT_TRUE(WaitPresented(probe));
  const Frame f = LastFrame(probe);
  EXPECT_GE(f.start, 10000000);
  EXPECT_EQ(0, (f.start - 10000000) % kFrame);
}

// Starts and stops while two threads push frames and audio and a third
// moves and repaints the video: every stop returns, the window is given
// back each time, and after the last stop samples are refused.
TEST_F(PreviewGraphTest, StopAlwaysReturns) {
  auto g = MakeGraph(8);
  std::atomic<bool> stop{false};
  std::atomic<LONGLONG> clock{0};
  auto pusher = [&](int32_t type) {
    static const std::vector<BYTE> frame = SideBySideFrame();
    std::vector<BYTE> audio(6400, 0);
    while (!stop.load()) {
      const LONGLONG t = clock.fetch_add(kFrame / 2);
      VLQ_PUSH_SAMPLE s{1, type, t, 0, int32_t(kWidth * 2), nullptr};
      if (type == VLQ_3D_PUSH_TYPE_AUDIO) {
        s.dwLength = int32_t(audio.size());
        s.lpData = audio.data();
      } else {
        s.dwLength = int32_t(frame.size());
        s.lpData = const_cast<BYTE*>(frame.data());
      }
      g->ProcessInputData(&s);
      std::this_thread::yield();
    }
  };
  std::thread video(pusher, VLQ_3D_PUSH_TYPE_VIDEO), audio(pusher, VLQ_3D_PUSH_TYPE_AUDIO);
  std::thread window([&] {
    RECT r{0, 0, 64, 64};
    while (!stop.load()) {
      g->SetVideoWindowPosition(&r);
      g->RepaintVideo();
      std::this_thread::yield();
    }
  });
  // Stereo and plain modes in turn, as a live change of the mode does.
  for (int i = 0; i < 8; ++i) {
    g->SetDisplayMode(i % 2 ? 1 : 8);
    EXPECT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
    EXPECT_TRUE(WaitFor([&] { return !g->TimeBaseOpen(); }));
    EXPECT_EQ(0, g->StopStreaming());
    ExpectWindowGivenBack();
  }
  // A start while running stops first; two stops in a row.
  g->SetDisplayMode(8);
  EXPECT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
  EXPECT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
  EXPECT_EQ(0, g->StopStreaming());
  EXPECT_EQ(0, g->StopStreaming());
  ExpectWindowGivenBack();
  stop = true;
  video.join();
  audio.join();
  window.join();
  BYTE byte = 0;
  VLQ_PUSH_SAMPLE s{1, VLQ_3D_PUSH_TYPE_VIDEO, 0, 1, 1, &byte};
  EXPECT_EQ(1, g->ProcessInputData(&s));
  // The destructor stops a running preview and gives the window back.
  EXPECT_LE(0, g->StartStreaming(m_hWnd)) << "Run gives S_OK or S_FALSE";
  g.reset();
  ExpectWindowGivenBack();
}

// What the application does with its window after a stop is left alone by
// later stops (the destructor's included): only a takeover is given back.
TEST_F(PreviewGraphTest, LaterStopsLeaveTheWindowAlone) {
  auto g = MakeGraph(4, 3, FALSE);
  ASSERT_LE(0, g->StartStreaming(m_hWnd));
  ASSERT_EQ(0, g->StopStreaming());
  ExpectWindowGivenBack();
  const HMENU otherMenu = reinterpret_cast<HMENU>(0x6b6b);
  SetMenu(m_hWnd, otherMenu);
  SetWindowPos(m_hWnd, nullptr, 300, 200, 500, 300, SWP_NOZORDER);
  SetWindowLongW(m_hWnd, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
  EXPECT_EQ(0, g->StopStreaming());
  g.reset();
  RECT rc{};
  GetWindowRect(m_hWnd, &rc);
  const RECT moved{300, 200, 800, 500};
  EXPECT_TRUE(EqualRect(&rc, &moved));
  EXPECT_EQ(otherMenu, GetMenu(m_hWnd));
  EXPECT_EQ(DWORD(WS_POPUP | WS_VISIBLE), DWORD(GetWindowLongW(m_hWnd, GWL_STYLE)));
}

// Roots with one module missing: without the push source the start fails
// with -5 and gives the window back; without "Default DirectSound Device"
// the audio goes into a null renderer and the preview starts.
TEST_F(PreviewGraphTest, MissingFilters) {
  const std::vector<std::string> all = {"vlq3dpush", "velkvideoproc", "velk3dpresenter",
                                        "velkvideo", "velkwriter",    "velkaudio"};
  struct Case {
    const char* missing;
    int32_t result;
  };
  const Case cases[] = {{"vlq3dpush", -5}, {"velkaudio", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    velktest::TempRoot root;
    for (const std::string& m : all)
      if (m != c.missing) {
        ASSERT_TRUE(velktest::register_module(m)) << m;
      }
    auto g = MakeGraph(8);
    const int32_t started = g->StartStreaming(m_hWnd);
    EXPECT_EQ(c.result, started < 0 ? started : 0);
    EXPECT_EQ(c.result == 0, g->IsRunning() != FALSE);
    if (c.result == 0) {
      EXPECT_EQ(u"Audio NULL Render", FilterName(g->AudioRenderer()));
      EXPECT_TRUE(g->Presenter() != nullptr);
    } else {
      EXPECT_EQ(nullptr, g->VideoRenderer());
      ExpectWindowGivenBack();
    }
    EXPECT_EQ(0, g->StopStreaming());
    ExpectWindowGivenBack();
  }
}

}  // namespace
