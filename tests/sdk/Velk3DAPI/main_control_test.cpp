// The 3D object as an application drives it: the library loaded by name,
// the bound exports fetched by ordinal, the rest by name. Frames carry a
// colour per half of each view and a counter per view, so the window's
// pixels and the composed frames show where each view went.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Velk3DAPI.h"
#include "testing.h"
#include "velk_codec_control.h"
#include "windows.h"

namespace {

// ---------------------------------------------------------------------------
// The library through its exports.

struct Api {
  HMODULE module = nullptr;
  LONG(WINAPI* Initialize)() = nullptr;
  LONG(WINAPI* Uninitialize)() = nullptr;
  LONG(WINAPI* CreateObject)(HWND, VLQ_3D_HANDLE*) = nullptr;
  LONG(WINAPI* DeleteObject)(VLQ_3D_HANDLE) = nullptr;
  LONG(WINAPI* SetInputType)(VLQ_3D_HANDLE, DWORD) = nullptr;
  LONG(WINAPI* SetInputVideoLayout)(VLQ_3D_HANDLE, DWORD) = nullptr;
  LONG(WINAPI* SetOutputVideoLayout)(VLQ_3D_HANDLE, DWORD) = nullptr;
  LONG(WINAPI* SetDisplayMode)(VLQ_3D_HANDLE, DWORD) = nullptr;
  LONG(WINAPI* SetVideoPreviewEnabled)(VLQ_3D_HANDLE, DWORD) = nullptr;
  LONG(WINAPI* StartStreaming)(VLQ_3D_HANDLE) = nullptr;
  LONG(WINAPI* StopStreaming)(VLQ_3D_HANDLE) = nullptr;
  LONG(WINAPI* SetDataProperty)(VLQ_3D_HANDLE, DWORD, void*) = nullptr;
  LONG(WINAPI* ProcessInputData)(VLQ_3D_HANDLE, VLQ_3D_INPUT_DATA*) = nullptr;
  LONG(WINAPI* SetVideoWindowPosition)(VLQ_3D_HANDLE, RECT*) = nullptr;
  LONG(WINAPI* RepaintVideo)(VLQ_3D_HANDLE) = nullptr;
  LONG(WINAPI* CaptureVideoSequenceStart)(VLQ_3D_HANDLE, VLQ_3D_CAPTURE_INFO*) = nullptr;
  LONG(WINAPI* CaptureVideoSequenceStop)(VLQ_3D_HANDLE, DWORD) = nullptr;
  LONG(WINAPI* SetEventCallback)(VLQ_3D_HANDLE, VLQ_3D_EVENT_CALLBACK, DWORD, void*) = nullptr;

  template <typename F>
  bool ByOrdinal(F& f, int ordinal) {
    f = reinterpret_cast<F>(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))));
    return f != nullptr;
  }
  template <typename F>
  bool ByName(F& f, const char* name) {
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    return f != nullptr;
  }

  bool Load() {
    module = LoadLibraryW(u"Velk3DAPI.dll");
    if (!module) return false;
    return ByName(Initialize, "Velk3DInitialize") && ByName(Uninitialize, "Velk3DUninitialize") &&
           ByOrdinal(CreateObject, 3) && ByOrdinal(DeleteObject, 4) && ByOrdinal(SetInputType, 5) &&
           ByOrdinal(SetInputVideoLayout, 7) && ByOrdinal(SetOutputVideoLayout, 9) && ByOrdinal(SetDisplayMode, 11) &&
           ByName(SetVideoPreviewEnabled, "Velk3DSetVideoPreviewEnabled") && ByOrdinal(StartStreaming, 15) &&
           ByOrdinal(StopStreaming, 16) && ByOrdinal(SetDataProperty, 17) && ByOrdinal(ProcessInputData, 19) &&
           ByOrdinal(SetVideoWindowPosition, 20) && ByOrdinal(RepaintVideo, 21) &&
           ByName(CaptureVideoSequenceStart, "Velk3DCaptureVideoSequenceStart") &&
           ByName(CaptureVideoSequenceStop, "Velk3DCaptureVideoSequenceStop") &&
           ByName(SetEventCallback, "Velk3DSetEventCallback");
  }
};

// ---------------------------------------------------------------------------
// Test pictures (YUY2).

struct Yuv {
  uint8_t y, u, v;
};
constexpr Yuv kRed{82, 90, 240};
constexpr Yuv kYellow{210, 16, 146};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kGreen{145, 54, 34};

// Counter block: the first kCounterLines lines and kCounterPixels pixels
// of each view carry a luma that encodes a counter.
constexpr int kCounterLines = 16;
constexpr int kCounterPixels = 64;
uint8_t CounterLuma(int counter) { return uint8_t(24 + (counter % 50) * 4); }
int LumaCounter(uint8_t y) { return (int(y) - 24 + 2) / 4; }

// One view of w x h: its left half in `a`, its right half in `b`, with the
// counter block, written at (x0, 0) of a frame of line step `stride`.
void PaintView(uint8_t* frame, int stride, int x0, int w, int h, Yuv a, Yuv b, int counter) {
  for (int y = 0; y < h; ++y) {
    uint8_t* row = frame + size_t(y) * stride;
    for (int x = 0; x < w; x += 2) {
      const Yuv c = x < w / 2 ? a : b;
      uint8_t* p = row + size_t(x0 + x) * 2;
      const uint8_t luma = (y < kCounterLines && x < kCounterPixels) ? CounterLuma(counter) : c.y;
      p[0] = luma;
      p[1] = c.u;
      p[2] = luma;
      p[3] = c.v;
    }
  }
}

// A side-by-side frame: left view red | yellow, right view blue | green.
std::vector<uint8_t> SideBySide(int w, int h, int leftCounter, int rightCounter) {
  std::vector<uint8_t> f(size_t(w) * h * 2);
  PaintView(f.data(), w * 2, 0, w / 2, h, kRed, kYellow, leftCounter);
  PaintView(f.data(), w * 2, w / 2, w / 2, h, kBlue, kGreen, rightCounter);
  return f;
}

std::vector<uint8_t> EyePicture(int w, int h, bool left, int counter) {
  std::vector<uint8_t> f(size_t(w) * h * 2);
  PaintView(f.data(), w * 2, 0, w, h, left ? kRed : kBlue, left ? kYellow : kGreen, counter);
  return f;
}

// 1 kHz tone, 48 kHz stereo 16 bit, `samples` frames starting at sample n0.
std::vector<uint8_t> Tone(int64_t n0, int samples) {
  std::vector<uint8_t> out(size_t(samples) * 4);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < samples; ++i) {
    const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 1000.0 * double(n0 + i) / 48000.0));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return out;
}

VLQ_3D_INPUT_DATA Sample(DWORD type, int64_t time, std::vector<uint8_t>& data, DWORD stride) {
  VLQ_3D_INPUT_DATA d{};
  d.dwVersion = 1;
  d.dwDataType = type;
  d.llTimeStamp = time;
  d.dwDataLength = DWORD(data.size());
  d.dwStride = stride;
  d.pbData = data.data();
  return d;
}

// The colour letter (R, Y, B, G) nearest to a BGR pixel, '?' when none is near.
char Letter(uint8_t r, uint8_t g, uint8_t b) {
  struct Ref {
    char c;
    int r, g, b;
  };
  static const Ref refs[] = {{'R', 235, 16, 16}, {'Y', 235, 235, 16}, {'B', 16, 16, 235}, {'G', 16, 235, 16}};
  char best = '?';
  int bestD = 3 * 80 * 80;
  for (const Ref& f : refs) {
    const int d = (r - f.r) * (r - f.r) + (g - f.g) * (g - f.g) + (b - f.b) * (b - f.b);
    if (d < bestD) bestD = d, best = f.c;
  }
  return best;
}

char YuvLetter(const uint8_t* p) {
  const int y = p[0], u = p[1] - 128, v = p[3] - 128;
  auto clamp = [](int x) { return uint8_t(std::clamp(x, 0, 255)); };
  const int c = 298 * (y - 16);
  return Letter(clamp((c + 409 * v + 128) >> 8), clamp((c - 100 * u - 208 * v + 128) >> 8),
                clamp((c + 516 * u + 128) >> 8));
}

// ---------------------------------------------------------------------------
// Frames handed to the capture callback.

struct FrameSink {
  struct Frame {
    VLQ_CALLBACK_VIDEO_FORMAT format;
    std::vector<uint8_t> data;
    int64_t time;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Frame> frames;
  size_t count = 0;
  bool keep = true;

  static int32_t CALLBACK OnFrame(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* data, int32_t length, int64_t time,
                                  void* context) {
    auto* self = static_cast<FrameSink*>(context);
    std::lock_guard<std::mutex> l(self->m);
    if (self->keep) self->frames.push_back({format, std::vector<uint8_t>(data, data + length), time});
    self->count++;
    self->cv.notify_all();
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(m);
    return count;
  }
  bool WaitFor(size_t n, int seconds = 20) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return count >= n; });
  }
};

struct EventSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<VLQ_3D_CAPTURE_EVENT> events;

  static int32_t CALLBACK OnEvent(DWORD type, VLQ_3D_CAPTURE_EVENT* e, void* context) {
    auto* self = static_cast<EventSink*>(context);
    std::lock_guard<std::mutex> l(self->m);
    if (type == VLQ_3D_EVENT_CAPTURE && e) self->events.push_back(*e);
    self->cv.notify_all();
    return 1;
  }
  bool WaitForEnd(int seconds = 20) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(seconds), [&] {
      return std::any_of(events.begin(), events.end(), [](const VLQ_3D_CAPTURE_EVENT& e) { return e.dwStatus != 0; });
    });
  }
};

// ---------------------------------------------------------------------------

LRESULT CALLBACK PreviewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, msg, wp, lp); }

class Main3D : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* m : {"vlq3dpush", "velkvideoproc", "vlqaprcs", "velkvideo", "velkaudio", "velkwriter",
                          "velk3dpresenter"})
      ASSERT_TRUE(velktest::register_module(m)) << m;
    saved_cwd_.resize(4096);
    ASSERT_NE(getcwd(saved_cwd_.data(), saved_cwd_.size()), nullptr);
    saved_cwd_.resize(strlen(saved_cwd_.c_str()));
    work_ = root_.path() + "/work";
    mkdir(work_.c_str(), 0755);
    ASSERT_EQ(chdir(work_.c_str()), 0);
    velktest::write_file(work_ + "/setting.ini", "[DEBUG]\r\nLOG_LEVEL=2\r\n");
    // Renderers draw into the headless windows, whose pixels the tests read.
    velktest::write_file(root_.path() + "/platform.ini", "[Display]\r\nPaint=1\r\n");
    ASSERT_TRUE(api_.Load());
    ASSERT_EQ(api_.Initialize(), VLQ_3D_EC_SUCCESS);
  }
  void TearDown() override {
    if (handle_) {
      EXPECT_EQ(api_.DeleteObject(handle_), VLQ_3D_EC_SUCCESS);
    }
    if (hwnd_) DestroyWindow(hwnd_);
    if (api_.Uninitialize) api_.Uninitialize();
    if (!saved_cwd_.empty()) (void)chdir(saved_cwd_.c_str());
  }

  HWND MakeWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PreviewProc;
    wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 0));
    wc.lpszClassName = u"Velk3DMainTest";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, u"Velk3DMainTest", u"3D", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                            nullptr, nullptr, nullptr);
    return hwnd_;
  }

  // An object with input mode 1, side by side, w x h at 29.97 and the tone's format.
  void CreateSideBySide(HWND hwnd, int w, int h) {
    ASSERT_EQ(api_.CreateObject(hwnd, &handle_), VLQ_3D_EC_SUCCESS);
    ASSERT_EQ(api_.SetInputType(handle_, 1), VLQ_3D_EC_SUCCESS);
    ASSERT_EQ(api_.SetInputVideoLayout(handle_, 3), VLQ_3D_EC_SUCCESS);
    VLQ_VIDEO_SAMPLE_INFO video{DWORD(w), DWORD(h), 0, 2997};
    VLQ_AUDIO_SAMPLE_INFO audio{48000, 2, 16};
    ASSERT_EQ(api_.SetDataProperty(handle_, VLQ_3D_INPUTTYPE_RAWVIDEO, &video), VLQ_3D_EC_SUCCESS);
    ASSERT_EQ(api_.SetDataProperty(handle_, VLQ_3D_INPUTTYPE_RAWAUDIO, &audio), VLQ_3D_EC_SUCCESS);
  }

  void CreateEyePictures(int w, int h) {
    ASSERT_EQ(api_.CreateObject(nullptr, &handle_), VLQ_3D_EC_SUCCESS);
    ASSERT_EQ(api_.SetInputType(handle_, 2), VLQ_3D_EC_SUCCESS);
    ASSERT_EQ(api_.SetInputVideoLayout(handle_, 0), VLQ_3D_EC_SUCCESS);
    VLQ_VIDEO_SAMPLE_INFO video{DWORD(w), DWORD(h), 0, 2997};
    ASSERT_EQ(api_.SetDataProperty(handle_, VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, &video), VLQ_3D_EC_SUCCESS);
    ASSERT_EQ(api_.SetDataProperty(handle_, VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, &video), VLQ_3D_EC_SUCCESS);
  }

  LONG StartCallbackCapture(FrameSink* sink, DWORD layout) {
    VLQ_3D_CAPTURE_INFO info{};
    info.dwVideoLayout = layout;
    info.dwCaptureType = 1;
    info.dwSaveType = VLQ_3D_SAVE_CALLBACK;
    info.lpCallback = reinterpret_cast<void*>(&FrameSink::OnFrame);
    info.lCallbackUserData = sink;
    return api_.CaptureVideoSequenceStart(handle_, &info);
  }

  // Lines of the library's log that contain `text`.
  size_t LogCount(const std::string& text) {
    const std::string raw = velktest::read_file(work_ + "/Velk3DAPI.log");
    std::string narrow;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) narrow.push_back(raw[i + 1] ? '?' : raw[i]);
    size_t n = 0;
    for (size_t at = narrow.find(text); at != std::string::npos; at = narrow.find(text, at + 1)) ++n;
    return n;
  }

  Api api_;
  VLQ_3D_HANDLE handle_ = nullptr;
  HWND hwnd_ = nullptr;
  std::string work_;
  std::string saved_cwd_;
};

constexpr int64_t kFrameTime = 333667;  // 29.97 frames per second
constexpr int kToneSamples = 1601;

// ---------------------------------------------------------------------------
// Preview: the window shows the views where the display mode and output
// layout put them. Sampled along two lines (y 150 and 450) at x 100, 300,
// 500 and 700 of the 800 x 600 video rectangle.

struct PreviewCase {
  DWORD displayMode;
  DWORD outputLayout;
  const char* top;
  const char* bottom;
};

void PrintTo(const PreviewCase& c, std::ostream* os) {
  *os << "mode" << c.displayMode << "_layout" << c.outputLayout;
}

class PreviewLayout : public Main3D, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewLayout, WindowShowsTheViewsInPlace) {
  const PreviewCase& c = GetParam();
  const int w = 1920, h = 1080;
  HWND hwnd = MakeWindow();
  ASSERT_TRUE(hwnd);
  CreateSideBySide(hwnd, w, h);
  ASSERT_EQ(api_.SetDisplayMode(handle_, c.displayMode), VLQ_3D_EC_SUCCESS);
  ASSERT_EQ(api_.SetOutputVideoLayout(handle_, c.outputLayout), VLQ_3D_EC_SUCCESS);
  ASSERT_EQ(api_.StartStreaming(handle_), VLQ_3D_EC_SUCCESS);

  auto sampleRow = [&](int y) {
    std::string s;
    HDC dc = GetDC(hwnd);
    for (int x : {100, 300, 500, 700}) {
      const COLORREF p = GetPixel(dc, x, y);
      s.push_back(Letter(GetRValue(p), GetGValue(p), GetBValue(p)));
    }
    ReleaseDC(hwnd, dc);
    return s;
  };
  std::string top, bottom;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stamped like a live source, a little ahead of the clock, so a slow
  // (sanitised) build shows the frames instead of dropping them as late.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
    const int64_t t =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() * 10 +
        (i ? 3000000 : 0);
    std::vector<uint8_t> frame = SideBySide(w, h, i, i + 25);
    VLQ_3D_INPUT_DATA v = Sample(VLQ_3D_INPUTTYPE_RAWVIDEO, t, frame, w * 2);
    EXPECT_EQ(api_.ProcessInputData(handle_, &v), VLQ_3D_EC_SUCCESS);
    std::vector<uint8_t> tone = Tone(int64_t(i) * kToneSamples, kToneSamples);
    VLQ_3D_INPUT_DATA a = Sample(VLQ_3D_INPUTTYPE_RAWAUDIO, t, tone, 0);
    EXPECT_EQ(api_.ProcessInputData(handle_, &a), VLQ_3D_EC_SUCCESS);
    top = sampleRow(150);
    bottom = sampleRow(450);
    if (top == c.top && bottom == c.bottom) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // source pacing, not a wait
  }
  EXPECT_EQ(top, c.top);
  EXPECT_EQ(bottom, c.bottom);
  EXPECT_EQ(api_.StopStreaming(handle_), VLQ_3D_EC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Modes, PreviewLayout,
                         ::testing::Values(PreviewCase{0, 5, "RRYY", "BBGG"},  // top and bottom, left on top
                                           PreviewCase{0, 3, "RYBG", "RYBG"},  // side by side as it came
                                           PreviewCase{1, 5, "RRYY", "RRYY"},  // left view alone
                                           PreviewCase{2, 5, "BBGG", "BBGG"}   // right view alone
                                           ));

// ---------------------------------------------------------------------------
// Settings checked before a preview, and samples the input mode forbids.

TEST_F(Main3D, PreviewStartRefusesInvalidSettingsAndForbiddenSamples) {
  ASSERT_EQ(api_.CreateObject(nullptr, &handle_), VLQ_3D_EC_SUCCESS);
  // Input mode 1 with a frame rate of 0.
  VLQ_VIDEO_SAMPLE_INFO zeroRate{1920, 1080, 0, 0};
  ASSERT_EQ(api_.SetDataProperty(handle_, VLQ_3D_INPUTTYPE_RAWVIDEO, &zeroRate), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(api_.StartStreaming(handle_), VLQ_3D_EC_INVALID_PARAM);
  // Input mode 2 with the input layout 3 set before the mode change.
  ASSERT_EQ(api_.SetInputVideoLayout(handle_, 3), VLQ_3D_EC_SUCCESS);
  ASSERT_EQ(api_.SetInputType(handle_, 2), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(api_.StartStreaming(handle_), VLQ_3D_EC_INVALID_PARAM);
  EXPECT_EQ(LogCount("[CMainControl] [CheckParamValid] [DEBUG] viedo input layout invalid!"), 1u);
  ASSERT_EQ(api_.SetInputVideoLayout(handle_, 0), VLQ_3D_EC_SUCCESS);
  // Left and right pictures of different rates.
  VLQ_VIDEO_SAMPLE_INFO left{1920, 1080, 0, 2500}, right{1920, 1080, 0, 3000};
  ASSERT_EQ(api_.SetDataProperty(handle_, VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, &left), VLQ_3D_EC_SUCCESS);
  ASSERT_EQ(api_.SetDataProperty(handle_, VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, &right), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(api_.StartStreaming(handle_), VLQ_3D_EC_INVALID_PARAM);
  EXPECT_EQ(LogCount("[CMainControl] [CheckParamValid] [DEBUG] video sample info is diffrent!"), 1u);
  EXPECT_EQ(api_.SetDataProperty(handle_, 5, &left), 1);

  // Kinds of samples by input mode: a frame in mode 2 and pictures in
  // mode 1 are refused; audio and unknown kinds are taken in both.
  std::vector<uint8_t> bytes(64);
  struct Kind {
    DWORD mode, type;
    LONG result;
  };
  for (const Kind& k : {Kind{2, VLQ_3D_INPUTTYPE_RAWVIDEO, VLQ_3D_EC_INVALID_PARAM},
                        Kind{2, VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, VLQ_3D_EC_SUCCESS},
                        Kind{2, VLQ_3D_INPUTTYPE_RAWAUDIO, VLQ_3D_EC_SUCCESS},
                        Kind{1, VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, VLQ_3D_EC_INVALID_PARAM},
                        Kind{1, VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, VLQ_3D_EC_INVALID_PARAM},
                        Kind{1, VLQ_3D_INPUTTYPE_RAWVIDEO, VLQ_3D_EC_SUCCESS},
                        Kind{1, VLQ_3D_INPUTTYPE_RAWAUDIO, VLQ_3D_EC_SUCCESS}, Kind{1, 9, VLQ_3D_EC_SUCCESS}}) {
    ASSERT_EQ(api_.SetInputType(handle_, k.mode), VLQ_3D_EC_SUCCESS);
    VLQ_3D_INPUT_DATA d = Sample(k.type, 0, bytes, 32);
    EXPECT_EQ(api_.ProcessInputData(handle_, &d), k.result) << k.mode << " " << k.type;
  }
  // A non-zero value with the event callback is refused.
  EventSink events;
  EXPECT_EQ(api_.SetEventCallback(handle_, &EventSink::OnEvent, 1, &events), VLQ_3D_EC_INVALID_PARAM);
  EXPECT_EQ(api_.SetEventCallback(handle_, &EventSink::OnEvent, 0, &events), VLQ_3D_EC_SUCCESS);
  // Nothing runs: a stop of every type does nothing.
  for (DWORD stop : {1u, 2u, 3u, 9u}) EXPECT_EQ(api_.CaptureVideoSequenceStop(handle_, stop), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(LogCount("[CMainControl] [CaptureDataCallbackStop] [DEBUG] Enter"), 0u);
  // An unknown save type starts nothing.
  VLQ_3D_CAPTURE_INFO info{};
  info.dwSaveType = 5;
  EXPECT_EQ(api_.CaptureVideoSequenceStart(handle_, &info), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(api_.SetInputType(handle_, 1), VLQ_3D_EC_SUCCESS);  // still idle
}

// ---------------------------------------------------------------------------
// Save type 3: composed frames in the capture's layout reach the callback,
// each view with its own counter; nothing after the stop.

TEST_F(Main3D, CallbackCaptureDeliversComposedFrames) {
  const int w = 1920, h = 1080;
  CreateSideBySide(nullptr, w, h);
  FrameSink sink;
  ASSERT_EQ(StartCallbackCapture(&sink, 5), VLQ_3D_EC_SUCCESS);
  const int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> frame = SideBySide(w, h, i, i + 25);
    VLQ_3D_INPUT_DATA v = Sample(VLQ_3D_INPUTTYPE_RAWVIDEO, i * kFrameTime, frame, w * 2);
    ASSERT_EQ(api_.ProcessInputData(handle_, &v), VLQ_3D_EC_SUCCESS);
    ASSERT_TRUE(sink.WaitFor(size_t(i + 1))) << "frame " << i;
  }
  ASSERT_EQ(api_.CaptureVideoSequenceStop(handle_, VLQ_3D_STOP_CALLBACK), VLQ_3D_EC_SUCCESS);
  const size_t after = sink.Count();
  std::vector<uint8_t> frame = SideBySide(w, h, 99, 99);
  VLQ_3D_INPUT_DATA v = Sample(VLQ_3D_INPUTTYPE_RAWVIDEO, kFrames * kFrameTime, frame, w * 2);
  EXPECT_EQ(api_.ProcessInputData(handle_, &v), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(sink.Count(), after);

  std::lock_guard<std::mutex> l(sink.m);
  ASSERT_EQ(sink.frames.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const FrameSink::Frame& f = sink.frames[i];
    ASSERT_EQ(f.format.dwWidth, w);
    ASSERT_EQ(f.format.dwHeight, h);
    const int stride = f.format.dwStride;
    ASSERT_GE(f.data.size(), size_t(stride) * h);
    auto at = [&](int x, int y) { return f.data.data() + size_t(y) * stride + size_t(x & ~1) * 2; };
    // The left view fills the top half at full width, the right view the bottom.
    std::string top{YuvLetter(at(400, 270)), YuvLetter(at(1500, 270))};
    std::string bottom{YuvLetter(at(400, 810)), YuvLetter(at(1500, 810))};
    EXPECT_EQ(top, "RY") << i;
    EXPECT_EQ(bottom, "BG") << i;
    // Counter blocks: 128 pixels wide and 8 lines high after the scaling.
    EXPECT_EQ(LumaCounter(at(40, 3)[0]), i % 50) << i;
    EXPECT_EQ(LumaCounter(at(40, h / 2 + 3)[0]), (i + 25) % 50) << i;
    EXPECT_EQ(YuvLetter(at(200, 3)), 'R') << i;  // past the block's doubled width
  }
}

// ---------------------------------------------------------------------------
// Input mode 2: left and right pictures pushed from two threads are paired
// by time; a right picture older than every waiting left one is dropped.

TEST_F(Main3D, EyePicturesFromTwoThreadsArePairedByTime) {
  const int w = 320, h = 240;
  CreateEyePictures(w, h);
  FrameSink sink;
  ASSERT_EQ(StartCallbackCapture(&sink, 3), VLQ_3D_EC_SUCCESS);

  const int kPairs = 40;
  std::atomic<bool> failed{false};
  auto pusher = [&](bool left) {
    for (int i = 0; i < kPairs && !failed; ++i) {
      // At most a few pictures ahead of the frames delivered, so no queue overflows.
      if (i >= 4 && !sink.WaitFor(size_t(i - 4))) {
        failed = true;
        break;
      }
      std::vector<uint8_t> pic = EyePicture(w, h, left, i);
      VLQ_3D_INPUT_DATA d =
          Sample(left ? VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE : VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, i * kFrameTime,
                 pic, w * 2);
      if (api_.ProcessInputData(handle_, &d) != VLQ_3D_EC_SUCCESS) failed = true;
    }
  };
  std::thread leftThread(pusher, true), rightThread(pusher, false);
  leftThread.join();
  rightThread.join();
  ASSERT_FALSE(failed);
  ASSERT_TRUE(sink.WaitFor(kPairs));

  // Left at 100, right at 95 (older than every waiting left: dropped),
  // left at 110, right at 110: one frame, pairing the two pictures of 110.
  // Had the right picture of 95 waited, the left of 100 would have been
  // paired with the right of 110.
  const int64_t base = int64_t(kPairs) * kFrameTime;
  auto push = [&](bool left, int64_t t, int counter) {
    std::vector<uint8_t> pic = EyePicture(w, h, left, counter);
    VLQ_3D_INPUT_DATA d = Sample(left ? VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE : VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE,
                                 base + t * kFrameTime, pic, w * 2);
    ASSERT_EQ(api_.ProcessInputData(handle_, &d), VLQ_3D_EC_SUCCESS);
  };
  push(true, 100, 10);
  push(false, 95, 11);
  push(true, 110, 12);
  push(false, 110, 13);
  ASSERT_TRUE(sink.WaitFor(kPairs + 1));
  push(true, 120, 14);
  push(false, 120, 15);
  ASSERT_TRUE(sink.WaitFor(kPairs + 2));
  ASSERT_EQ(api_.CaptureVideoSequenceStop(handle_, VLQ_3D_STOP_CALLBACK), VLQ_3D_EC_SUCCESS);

  std::lock_guard<std::mutex> l(sink.m);
  ASSERT_EQ(sink.frames.size(), size_t(kPairs + 2));
  auto counters = [&](const FrameSink::Frame& f) {
    const uint8_t* row = f.data.data() + size_t(4) * f.format.dwStride;
    // Side by side: each picture at half width, its block 32 pixels wide.
    return std::make_pair(LumaCounter(row[8 * 2]), LumaCounter(row[(w / 2 + 8) * 2]));
  };
  for (int i = 0; i < kPairs; ++i) {
    auto [l, r] = counters(sink.frames[i]);
    EXPECT_EQ(l, i) << "frame " << i;
    EXPECT_EQ(r, i) << "frame " << i;
    const uint8_t* mid = sink.frames[i].data.data() + size_t(h / 2) * sink.frames[i].format.dwStride;
    EXPECT_EQ(std::string({YuvLetter(mid + 40 * 2), YuvLetter(mid + 120 * 2), YuvLetter(mid + 200 * 2),
                           YuvLetter(mid + 280 * 2)}),
              "RYBG");
  }
  EXPECT_EQ(counters(sink.frames[kPairs]), std::make_pair(12, 13));
  EXPECT_EQ(counters(sink.frames[kPairs + 1]), std::make_pair(14, 15));
}

// ---------------------------------------------------------------------------
// Save types 0, 1, 6, 9: the video processor's own still captures, whose
// events arrive with codes 1 to 4; after the end a stop of type 2 does
// nothing.

struct StillCase {
  DWORD saveType;
  DWORD eventCode;
  const char* file;
  std::string magic;
};

void PrintTo(const StillCase& c, std::ostream* os) { *os << "save" << c.saveType; }

class StillCapture : public Main3D, public ::testing::WithParamInterface<StillCase> {};

TEST_P(StillCapture, EndsWithItsEventCode) {
  const StillCase& c = GetParam();
  const int w = 320, h = 240;
  CreateSideBySide(nullptr, w, h);
  EventSink events;
  ASSERT_EQ(api_.SetEventCallback(handle_, &EventSink::OnEvent, 0, &events), VLQ_3D_EC_SUCCESS);
  const std::string path = work_ + "/" + c.file;
  const std::u16string wide(path.begin(), path.end());
  VLQ_3D_CAPTURE_INFO info{};
  info.dwVideoLayout = 5;
  info.dwCaptureType = 0;  // one image
  info.dwSaveType = c.saveType;
  info.lpFileName = wide.c_str();
  ASSERT_EQ(api_.CaptureVideoSequenceStart(handle_, &info), VLQ_3D_EC_SUCCESS);
  for (int i = 0; i < 100 && !events.WaitForEnd(0); ++i) {
    std::vector<uint8_t> frame = SideBySide(w, h, i, i + 25);
    VLQ_3D_INPUT_DATA v = Sample(VLQ_3D_INPUTTYPE_RAWVIDEO, i * kFrameTime, frame, w * 2);
    ASSERT_EQ(api_.ProcessInputData(handle_, &v), VLQ_3D_EC_SUCCESS);
    events.WaitForEnd(1);
  }
  ASSERT_TRUE(events.WaitForEnd());
  {
    std::lock_guard<std::mutex> l(events.m);
    ASSERT_FALSE(events.events.empty());
    for (const VLQ_3D_CAPTURE_EVENT& e : events.events) {
      EXPECT_EQ(e.dwVersion, 1u);
      EXPECT_EQ(e.dwEventCode, c.eventCode);
    }
    EXPECT_EQ(events.events.back().dwStatus, 1u);
  }
  const std::string bytes = velktest::read_file(path);
  EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
  // The capture has ended: a stop of type 2 leaves the graph alone.
  const size_t stops = LogCount("[CMainControl] [CaptureDataCallbackStop] [DEBUG] Enter");
  EXPECT_EQ(api_.CaptureVideoSequenceStop(handle_, VLQ_3D_STOP_VP), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(LogCount("[CMainControl] [CaptureDataCallbackStop] [DEBUG] Enter"), stops);
}

INSTANTIATE_TEST_SUITE_P(SaveTypes, StillCapture,
                         ::testing::Values(StillCase{0, 1, "still.bmp", "BM"},
                                           StillCase{1, 2, "still.jpg", std::string("\xFF\xD8\xFF", 3)},
                                           StillCase{6, 3, "still.png", std::string("\x89PNG", 4)},
                                           StillCase{9, 4, "still.tif", std::string("II*\0", 4)}));

// ---------------------------------------------------------------------------
// Four threads push 1080p frames and audio while the callback capture, the
// video processor's capture and the preview start and stop; the object is
// then deleted with its captures running.

TEST_F(Main3D, CapturesStartAndStopWhileFourThreadsPush) {
  const int w = 1920, h = 1080;
  CreateSideBySide(nullptr, w, h);
  ASSERT_EQ(api_.SetVideoPreviewEnabled(handle_, 0), VLQ_3D_EC_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const bool audio = t == 3;
      std::vector<uint8_t> data = audio ? Tone(0, kToneSamples) : SideBySide(w, h, t, t + 25);
      for (int64_t i = 0; !stop; ++i) {
        VLQ_3D_INPUT_DATA d = Sample(audio ? VLQ_3D_INPUTTYPE_RAWAUDIO : VLQ_3D_INPUTTYPE_RAWVIDEO, i * kFrameTime,
                                     data, audio ? 0 : w * 2);
        if (api_.ProcessInputData(handle_, &d) != VLQ_3D_EC_SUCCESS) refused++;
        // Some room between pushes so the starts and stops are not starved.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  FrameSink sink;
  sink.keep = false;
  const std::string path = work_ + "/series.bmp";
  const std::u16string wide(path.begin(), path.end());
  for (int cycle = 0; cycle < 12; ++cycle) {
    ASSERT_EQ(StartCallbackCapture(&sink, cycle % 2 ? 5 : 3), VLQ_3D_EC_SUCCESS);
    VLQ_3D_CAPTURE_INFO info{};
    info.dwVideoLayout = 3;
    info.dwCaptureType = 0;
    info.dwSaveType = 0;
    info.lpFileName = wide.c_str();
    ASSERT_EQ(api_.CaptureVideoSequenceStart(handle_, &info), VLQ_3D_EC_SUCCESS);
    if (cycle % 3 == 0) {
      ASSERT_EQ(api_.StartStreaming(handle_), VLQ_3D_EC_SUCCESS);
    }
    const size_t seen = sink.Count();
    sink.WaitFor(seen + 1, 5);
    if (cycle % 3 == 0) {
      ASSERT_EQ(api_.SetDisplayMode(handle_, cycle % 2 ? 1 : 0), VLQ_3D_EC_SUCCESS);
    }
    if (cycle % 3 == 1) {
      ASSERT_EQ(api_.StopStreaming(handle_), VLQ_3D_EC_SUCCESS);
    }
    ASSERT_EQ(api_.CaptureVideoSequenceStop(handle_, VLQ_3D_STOP_VP), VLQ_3D_EC_SUCCESS);
    if (cycle < 11) {
      ASSERT_EQ(api_.CaptureVideoSequenceStop(handle_, VLQ_3D_STOP_CALLBACK), VLQ_3D_EC_SUCCESS);
    }
  }
  EXPECT_GT(sink.Count(), 0u);
  // A video processor capture running beside the callback capture.
  VLQ_3D_CAPTURE_INFO info{};
  info.dwVideoLayout = 3;
  info.dwCaptureType = 1;
  info.dwSaveType = 0;
  info.dwDurationMode = 2;
  info.dwDuration = 1000;
  info.lpFileName = wide.c_str();
  ASSERT_EQ(api_.CaptureVideoSequenceStart(handle_, &info), VLQ_3D_EC_SUCCESS);
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(api_.DeleteObject(handle_), VLQ_3D_EC_SUCCESS);
  handle_ = nullptr;
}

}  // namespace
