// The fixture of the picture-settings tests on a running K07 preview
// (source 3): the card, paced or unpaced, with a window when the preview
// needs a renderer, the frames it delivered, and the recordings' paths.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cappic_support.h"

namespace cappic {

class PicRoad : public PicTest {
 protected:
  static constexpr DWORD kNone = static_cast<DWORD>(-1);

  // Polls until `done` holds; false after two minutes (a hang, not a wait).
  static bool WaitFor(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void SetUp() override {
    ASSERT_EQ("", CopyBuildRegistry(root_.path()));
    PicTest::SetUp();
    ASSERT_TRUE(velktest::have_tool("ffprobe"));
    std::filesystem::create_directories(root_.path() + "/c/pic");
  }
  void TearDown() override {
    PicTest::TearDown();
    if (hwnd_) DestroyWindow(hwnd_);
  }

  // A K07 on source 3 whose setting follows `signal`; `setup` runs before
  // the preview starts. A window gives the preview a renderer.
  PicK07* Start(const std::string& signal, bool paced, const std::function<void(PicK07*)>& setup,
                bool window = false) {
    objects_.clear();
    if (attached_) ProcessDetach();
    attached_ = false;
    Install(std::string(paced ? "" : "[Settings]\nUnpaced=1\n\n") + "[Card a]\nModel=K07\nSerial=SN-A\nSignal=" +
            signal + "\n");
    HWND hwnd = nullptr;
    if (window) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpszClassName = u"PicRoad";
      RegisterClassExW(&wc);
      if (!hwnd_)
        hwnd_ = CreateWindowExW(0, u"PicRoad", u"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                                nullptr);
      hwnd = hwnd_;
    }
    auto object = std::make_unique<PicK07>(hwnd, 0, 2);
    PicK07* g = object.get();
    objects_.push_back(std::move(object));
    if (!g->Initialize()) return nullptr;
    VideoResolutionInfo automatic = SignalSize(signal);
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoSource(3));
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoFormat(kNone));
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoResolutionEx(&automatic));
    if (setup) setup(g);
    if (g->StartStreaming() != CAP_EC_SUCCESS) return nullptr;
    return g;
  }

  static LONG Frames(PicK07* g) {
    CComPtr<IVelkCardDriver> driver = Driver(g->Capture());
    return driver ? driver->GetVideoFrameCount() : 0;
  }
  // The card delivered `n` more frames.
  static bool RunFrames(PicK07* g, LONG n) {
    const LONG target = Frames(g) + n;
    return WaitFor([&] { return Frames(g) >= target; });
  }

  std::string Host(const std::string& name) const { return root_.path() + "/c/pic/" + name; }
  static std::u16string Win(const std::string& name) {
    std::u16string w = u"C:\\pic\\";
    for (char ch : name) w += static_cast<char16_t>(ch);
    return w;
  }
  static LONG Record(PicK07* g, DWORD saveType, const std::u16string& file) {
    return g->CaptureVideoSequenceStart(VideoCaptureInfo{1, saveType, TRUE, 0, 0, file.c_str(), nullptr, nullptr});
  }

  HWND hwnd_ = nullptr;
};

}  // namespace cappic
