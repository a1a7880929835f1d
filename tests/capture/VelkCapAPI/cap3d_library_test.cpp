// The 3D preview exports with the 3D library itself, on two unpaced
// simulated HD cards, the second one grainy: the side-by-side frames the
// 3D object composes (taken through its callback capture) carry card 1's
// clean picture in the left half and card 2's grainy one in the right; a
// refused input type in the settings file still starts, and the window
// calls reach the 3D object.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Velk3DAPI.h"
#include "VelkCapAPI.h"
#include "cap3d_support.h"
#include "capdevice_support.h"
#include "library_start.h"
#include "testing.h"
#include "velk_cards.h"
#include "velk_codec_control.h"

namespace capexports {
namespace {

namespace fs = std::filesystem;

// Mean step between neighbouring luma samples of a YUY2 region below the
// counter: a clean ramp barely moves, grain moves a lot.
double Roughness(const BYTE* frame, int stride, int x0, int x1, int y0, int y1) {
  double sum = 0;
  long n = 0;
  for (int y = y0; y < y1; y += 7) {
    const BYTE* row = frame + ptrdiff_t(y) * stride;
    for (int x = x0 + 1; x < x1; ++x, ++n) sum += std::abs(int(row[x * 2]) - int(row[(x - 1) * 2]));
  }
  return n ? sum / double(n) : -1;
}

struct Composed {
  std::mutex lock;
  std::vector<std::pair<double, double>> halves;  // left, right roughness
  std::atomic<int> frames{0};
  static int32_t CALLBACK Receive(VLQ_CALLBACK_VIDEO_FORMAT f, BYTE* data, int32_t length, int64_t, void* context) {
    auto* self = static_cast<Composed*>(context);
    const int rows = f.dwHeight < 0 ? -f.dwHeight : f.dwHeight;
    if (!data || f.dwWidth != 1920 || rows != 1080 || f.dwStride < 3840 || length < f.dwStride * rows) return 1;
    const double left = Roughness(data, f.dwStride, 40, 920, 400, 1000);
    const double right = Roughness(data, f.dwStride, 1000, 1880, 400, 1000);
    std::lock_guard<std::mutex> g(self->lock);
    self->halves.emplace_back(left, right);
    self->frames++;
    return 1;
  }
};

class Cap3DLibrary : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", capdevice::CopyBuildRegistry(root_.path()));
    velktest::write_file(velk::cards::card_file_path(),
                         "[Card 1]\nModel=K07\nChannels=1\nUnpaced=1\nSignal=1920x1080@29.97p,48000\n"
                         "[Card 2]\nModel=K07\nChannels=1\nUnpaced=1\nGrain=1\nSignal=1920x1080@29.97p,48000\n");
    ASSERT_TRUE(VelkCapAPI::ProcessAttach(nullptr));
    attached_ = true;
    (void)CoInitialize(nullptr);
    library_ = LoadLibraryW(u"Velk3DAPI.dll");
    ASSERT_NE(nullptr, library_);
    captureStart_ = reinterpret_cast<decltype(captureStart_)>(GetProcAddress(library_, "Velk3DCaptureVideoSequenceStart"));
    captureStop_ = reinterpret_cast<decltype(captureStop_)>(GetProcAddress(library_, "Velk3DCaptureVideoSequenceStop"));
    ASSERT_TRUE(captureStart_ && captureStop_);
    fs::create_directories(root_.path() + "/c/3d");
  }
  void TearDown() override {
    for (CaptureHandle& card : cards_) {
      if (!card) continue;
      VelkStopStreaming(card);
      EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(card));
    }
    CoUninitialize();
    if (attached_) VelkCapAPI::ProcessDetach();
  }
  void Settings(int inputType) {
    velktest::write_file(root_.path() + "/c/3d/3d.ini",
                         "[INPUT_TYPE]\r\ndwInputType=" + std::to_string(inputType) +
                             "\r\n[INPUT_VIDEO_LAYOUT]\r\ndwVideoLayout=0\r\n"
                             "[OUTPUT_VIDEO_LAYOUT]\r\ndwVideoLayout=3\r\n[DISPLAY_MODE]\r\ndwDisplayMode=0\r\n"
                             "[VIDEO_PREVIEW]\r\nbEnabled=1\r\n[3D_DATA_TYPE]\r\ndwWidth=1920\r\ndwHeight=1080\r\n"
                             "dwFramerate=2997\r\ndwPixelFormat=0\r\ndwBitsPerSample=16\r\ndwChannels=2\r\n"
                             "dwSamplingRate=48000\r\n");
  }
  // Composed frames through the 3D object's callback capture until a few
  // have come.
  void TakeComposed(Capture3DHandle h, Composed* composed) {
    VLQ_3D_CAPTURE_INFO info = {};
    info.dwVideoLayout = 3;
    info.dwSaveType = VLQ_3D_SAVE_CALLBACK;
    info.lpCallback = reinterpret_cast<void*>(&Composed::Receive);
    info.lCallbackUserData = composed;
    EXPECT_EQ(0, captureStart_(h, &info));
    EXPECT_TRUE(WaitFor([&] { return composed->frames >= 5; }));
    EXPECT_EQ(0, captureStop_(h, VLQ_3D_STOP_CALLBACK));
  }
  void Create(DWORD i) { CreateHdCapture(i, &cards_[i]); }

  CaptureHandle cards_[2] = {};
  bool attached_ = false;
  HMODULE library_ = nullptr;
  decltype(&Velk3DCaptureVideoSequenceStart) captureStart_ = nullptr;
  decltype(&Velk3DCaptureVideoSequenceStop) captureStop_ = nullptr;
};

TEST_F(Cap3DLibrary, CardOneIsTheLeftHalfAndCardTwoTheRight) {
  Settings(2);
  ASSERT_NO_FATAL_FAILURE(Create(0));
  ASSERT_NO_FATAL_FAILURE(Create(1));
  // Both start together, so that their pictures pair by time.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(cards_[0]));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(cards_[1]));
  Capture3DHandle h = nullptr;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStart3DPreview(cards_[0], cards_[1], nullptr, &h, u"C:\\3d\\3d.ini"));
  ASSERT_NE(nullptr, h);

  Composed composed;
  TakeComposed(h, &composed);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStop3DPreview(h));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStop3DPreview(h));

  std::lock_guard<std::mutex> g(composed.lock);
  ASSERT_FALSE(composed.halves.empty());
  for (const auto& [left, right] : composed.halves) {
    EXPECT_LT(left, 2.5);
    EXPECT_GT(right, 4.0);
  }
}

// The 3D object refuses the file's input type and keeps its own (one
// stream); the preview starts all the same and the frames go through.
TEST_F(Cap3DLibrary, ARefusedInputTypeStillStartsThePreviewAndTheWindowCallsReachIt) {
  Settings(5);
  ASSERT_NO_FATAL_FAILURE(Create(0));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(cards_[0]));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"Cap3DLibraryTest";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, u"Cap3DLibraryTest", u"3D", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 800, 450,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  Capture3DHandle h = nullptr;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStart3DPreview(cards_[0], 0, window, &h, u"C:\\3d\\3d.ini"));
  Composed composed;
  TakeComposed(h, &composed);
  // The window calls reach the 3D object; a handle of no object is the 3D
  // library's to refuse.
  EXPECT_EQ(0, Velk3DWindowSetVideoWindowPosition(h, RECT{0, 0, 640, 360}));
  EXPECT_EQ(0, Velk3DWindowRepaintVideo(h));
  const Capture3DHandle none = reinterpret_cast<Capture3DHandle>(reinterpret_cast<uintptr_t>(h) ^ 0x80);
  EXPECT_EQ(VLQ_3D_EC_INVALID_PARAM, Velk3DWindowSetVideoWindowPosition(none, RECT{0, 0, 640, 360}));
  EXPECT_EQ(VLQ_3D_EC_INVALID_PARAM, Velk3DWindowRepaintVideo(none));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStop3DPreview(h));
  DestroyWindow(window);
}

}  // namespace
}  // namespace capexports
