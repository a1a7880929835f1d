// The capture object's preview on a simulated K07 through the exports: the
// run modes, the graph in the running object table, the renderer's frame
// rate, audio capture to WAV files (checked by sox) and how it meets the
// recordings and callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelkCapAPI.h"
#include "capgraph_support.h"
#include "testing.h"
#include "velk_cards.h"
#include "velk_renderprobe.h"

namespace capgraphtest {
namespace {

namespace fs = std::filesystem;

// Polls until `done` holds; false after a minute (a hang, not a wait).
bool WaitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The graph this process registered in the running object table, if any.
CComPtr<IGraphBuilder> RegisteredGraph() {
  CComPtr<IRunningObjectTable> rot;
  CComPtr<IGraphBuilder> graph;
  if (FAILED(GetRunningObjectTable(0, &rot)) || !rot) return graph;
  CComPtr<IEnumMoniker> monikers;
  if (FAILED(rot->EnumRunning(&monikers)) || !monikers) return graph;
  char pid[32];
  snprintf(pid, sizeof pid, "pid %08x", static_cast<unsigned>(GetCurrentProcessId()));
  CComPtr<IMoniker> m;
  while (monikers->Next(1, &m, nullptr) == S_OK) {
    LPOLESTR name = nullptr;
    if (SUCCEEDED(m->GetDisplayName(nullptr, nullptr, &name)) && name) {
      std::string text = Utf8(name);
      CoTaskMemFree(name);
      if (text.rfind("!FilterGraph ", 0) == 0 && text.find(pid) != std::string::npos) {
        CComPtr<IUnknown> unk;
        if (SUCCEEDED(rot->GetObject(m, &unk)) && unk)
          unk->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
        return graph;
      }
    }
    m.Release();
  }
  return graph;
}

CComPtr<IVelkVideoRendererProbe> RendererProbe(IGraphBuilder* graph) {
  CComPtr<IVelkVideoRendererProbe> probe;
  if (!graph) return probe;
  for (const char16_t* name : {u"Enhanced Video Render", u"Video Mixing Renderer 9", u"Video Mixing Renderer 7"}) {
    CComPtr<IBaseFilter> f;
    if (SUCCEEDED(graph->FindFilterByName(name, &f)) && f) {
      f->QueryInterface(IID_IVelkVideoRendererProbe, reinterpret_cast<void**>(&probe));
      break;
    }
  }
  return probe;
}

LONG Presented(IVelkVideoRendererProbe* probe) {
  LONG presented = 0, dropped = 0;
  if (probe) probe->GetFrameCounts(&presented, &dropped);
  return presented;
}

struct AudioCounter {
  std::atomic<int> blocks{0};
  static void CALLBACK On(CapAudioSampleData, void* user) { ++static_cast<AudioCounter*>(user)->blocks; }
};

// "<sox --i -r/-c/-b/-D file>" printed values.
std::string SoxInfo(const std::string& option, const std::string& file) {
  std::string out = velktest::run_capture("sox --i " + option + " '" + file + "' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Stream times of the frames the preview's processor puts out.
struct FrameTimes {
  std::mutex lock;
  std::vector<int64_t> times;
  static int32_t CALLBACK On(CapVideoFormat, BYTE*, int32_t, int64_t llTime, void* user) {
    auto* self = static_cast<FrameTimes*>(user);
    std::lock_guard<std::mutex> g(self->lock);
    self->times.push_back(llTime);
    return 1;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return times.size();
  }
};

// One runtime root for the suite: the modules are registered once.
class CapGraphPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new velktest::TempRoot;
    for (const char* m : {"velkcards", "velkvideoproc", "vlqaprcs", "vlqcallback", "vlqmuticallback", "vlqvmrcnt",
                          "vlqwav", "velkvideo", "velkaudio", "velkoutrender", "velkwriter", "velkdmo", "velkfilewriter",
                          "velkoutenc", "velkmp4mux", "vlqavimux", "vlqtsmux", "vlqnetstrmsrc", "enclib23"})
      registered_ = velktest::register_module(m) && registered_;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(registered_);
    dir_ = root_->path() + "/c/cap";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"CapGraphPreview";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, u"CapGraphPreview", u"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_TRUE(hwnd_);
  }
  void TearDown() override {
    if (handle_) {
      EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(handle_));
    }
    if (hwnd_) DestroyWindow(hwnd_);
  }

  // One K07 whose source 3 sees 1920x1080 at 29.97 with 48 kHz audio.
  void Open(bool paced) {
    velktest::write_file(velk::cards::card_file_path(),
                         std::string("[Card 1]\nModel=K07\nSignal=1920x1080@29.97p,48000\n") +
                             (paced ? "" : "Unpaced=1\n"));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(0, hwnd_, &handle_));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
    VideoResolutionInfo res = {1, 7, FALSE, 0, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &res));
  }

  LONG StartWav(const std::string& file) {
    std::u16string path = Wide(file);
    AudioCaptureInfo info = {4, path.c_str(), nullptr, nullptr, 0};
    return VelkCaptureAudioSampleStartEx(handle_, info);
  }

  // The save-type-3 frame callback on the preview's processor.
  LONG StartFrameCallback(FrameTimes* frames) {
    VideoCaptureInfo cap = {};
    cap.dwSaveType = 3;
    cap.lpCallback = reinterpret_cast<void*>(&FrameTimes::On);
    cap.lCallbackUserData = frames;
    return VelkCaptureVideoSequenceStart(handle_, cap);
  }

  // A TS recording into the test folder.
  LONG StartTs(const std::string& name) {
    std::u16string path = WinPath(name);
    VideoCaptureInfo rec = {};
    rec.dwSaveType = 13;
    rec.lpFileName = path.c_str();
    return VelkCaptureVideoSequenceStart(handle_, rec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::u16string WinPath(const std::string& name) { return u"C:\\cap\\" + Wide(name); }

  // Waits until the file holds more than `bytes`.
  static bool Grows(const std::string& file, uintmax_t bytes) {
    return WaitFor([&] {
      std::error_code ec;
      return fs::file_size(file, ec) > bytes && !ec;
    });
  }

  // sox reads a complete 48 kHz stereo 16-bit file whose header's length
  // agrees with its size.
  static void ExpectWav(const std::string& file) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ("48000", SoxInfo("-r", file));
    EXPECT_EQ("2", SoxInfo("-c", file));
    EXPECT_EQ("16", SoxInfo("-b", file));
    double seconds = std::stod("0" + SoxInfo("-D", file));
    double bytes = static_cast<double>(fs::file_size(file)) - 44;
    EXPECT_GT(seconds, 0.0) << file;
    EXPECT_NEAR(bytes / 192000.0, seconds, 0.1) << file;
  }

  static velktest::TempRoot* root_;
  static bool registered_;
  std::string dir_;
  HWND hwnd_ = nullptr;
  CaptureHandle handle_ = 0;
};

velktest::TempRoot* CapGraphPreview::root_ = nullptr;
bool CapGraphPreview::registered_ = true;

TEST_F(CapGraphPreview, StartsOnceAndStopsOnce) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkStopStreaming(handle_));
  EXPECT_FALSE(RegisteredGraph());

  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  CComPtr<IGraphBuilder> graph = RegisteredGraph();
  ASSERT_TRUE(graph);
  CComPtr<IVelkVideoRendererProbe> probe = RendererProbe(graph);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(WaitFor([&] { return Presented(probe) > 2; }));

  // A second start is refused and the preview goes on.
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkStartStreaming(handle_));
  LONG n = Presented(probe);
  EXPECT_TRUE(WaitFor([&] { return Presented(probe) > n + 2; }));

  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_FALSE(RegisteredGraph());
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkStopStreaming(handle_));

  // The next start builds the preview again.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  probe = RendererProbe(RegisteredGraph());
  EXPECT_TRUE(WaitFor([&] { return Presented(probe) > 2; }));
}

// The frames the renderer is fed run at 30 per stream second (the card's
// 29.97 converted). They are counted on their stream times: the preview
// copies carry none, and under load the tee drops the copies it cannot hand on.
TEST_F(CapGraphPreview, RendererShowsThirtyFramesPerStreamSecond) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  CComPtr<IVelkVideoRendererProbe> probe = RendererProbe(RegisteredGraph());
  ASSERT_TRUE(probe);
  ASSERT_TRUE(WaitFor([&] { return Presented(probe) > 5; }));

  FrameTimes frames;
  ASSERT_EQ(CAP_EC_SUCCESS, StartFrameCallback(&frames));
  ASSERT_TRUE(WaitFor([&] { return frames.Count() > 91; }));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(handle_));
  {
    std::lock_guard<std::mutex> g(frames.lock);
    // The first second is left out: the conversion settles on its cadence.
    const size_t first = 30, last = frames.times.size() - 1;
    const int64_t span = frames.times[last] - frames.times[first];
    ASSERT_GT(span, 0);
    EXPECT_NEAR(30.0, (last - first) / (span / 1e7), 1.0);
  }
  LONG n = Presented(probe);
  EXPECT_TRUE(WaitFor([&] { return Presented(probe) > n + 2; }));

  AM_MEDIA_TYPE mt = {};
  ASSERT_HR(S_OK, probe->GetLastFrameType(&mt));
  ASSERT_TRUE(mt.pbFormat);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(1920, vih->bmiHeader.biWidth);
  EXPECT_EQ(1080, std::abs(vih->bmiHeader.biHeight));
  CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
}

TEST_F(CapGraphPreview, WavCaptureSwitchesFilesAndGivesThePreviewBack) {
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox missing";
  ASSERT_NO_FATAL_FAILURE(Open(false));
  // Without a preview there is nothing to capture from.
  EXPECT_EQ(CAP_EC_ERROR_STATE, StartWav("C:\\cap\\a.wav"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));

  // A folder that does not exist is refused before the preview is touched.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, StartWav("C:\\no such folder\\a.wav"));
  CComPtr<IVelkVideoRendererProbe> probe = RendererProbe(RegisteredGraph());
  ASSERT_TRUE(probe);
  LONG n = Presented(probe);
  EXPECT_TRUE(WaitFor([&] { return Presented(probe) > n + 2; }));

  ASSERT_EQ(CAP_EC_SUCCESS, StartWav("C:\\cap\\a.wav"));
  ASSERT_TRUE(Grows(Path("a.wav"), 192000));
  // A second WAV start switches the file; the first one is completed.
  ASSERT_EQ(CAP_EC_SUCCESS, StartWav("C:\\cap\\b.wav"));
  ExpectWav(Path("a.wav"));
  ASSERT_TRUE(Grows(Path("b.wav"), 192000));

  // Stopping completes the file and brings the preview back.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStop(handle_));
  ExpectWav(Path("b.wav"));
  probe = RendererProbe(RegisteredGraph());
  ASSERT_TRUE(probe);
  n = Presented(probe);
  EXPECT_TRUE(WaitFor([&] { return Presented(probe) > n + 2; }));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapGraphPreview, WavDuringARecordingIsRefusedAndTheRecordingGoesOn) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ASSERT_NO_FATAL_FAILURE(Open(false));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, StartTs("rec.ts"));
  ASSERT_TRUE(Grows(Path("rec.ts"), 100000));

  EXPECT_EQ(CAP_EC_ERROR_STATE, StartWav("C:\\cap\\a.wav"));
  EXPECT_FALSE(fs::exists(Path("a.wav")));
  uintmax_t size = fs::file_size(Path("rec.ts"));
  EXPECT_TRUE(Grows(Path("rec.ts"), size + 100000));

  // Stopping the preview finishes the recording: its file is complete.
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  std::string frames = velktest::run_capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                             "stream=nb_read_packets -of csv=p=0 '" + Path("rec.ts") + "'");
  EXPECT_GT(std::atoi(frames.c_str()), 10) << frames;
}

// The audio callback and the frame callback go on after the WAV capture's
// graph has come and gone.
TEST_F(CapGraphPreview, CallbacksSurviveTheRebuildsOfAWavCapture) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  AudioCounter counter;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStart(handle_, reinterpret_cast<void*>(&AudioCounter::On), &counter));
  ASSERT_TRUE(WaitFor([&] { return counter.blocks > 3; }));
  FrameTimes frames;
  ASSERT_EQ(CAP_EC_SUCCESS, StartFrameCallback(&frames));
  ASSERT_TRUE(WaitFor([&] { return frames.Count() > 3; }));

  ASSERT_EQ(CAP_EC_SUCCESS, StartWav("C:\\cap\\a.wav"));
  int n = counter.blocks;
  EXPECT_TRUE(WaitFor([&] { return counter.blocks > n + 3; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStop(handle_));  // ends the WAV capture
  n = counter.blocks;
  EXPECT_TRUE(WaitFor([&] { return counter.blocks > n + 3; }));
  size_t f = frames.Count();
  EXPECT_TRUE(WaitFor([&] { return frames.Count() > f + 3; }));

  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStop(handle_));  // the callback
  EXPECT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(handle_));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapGraphPreview, DeletingWhileRecordingCompletesTheFile) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ASSERT_NO_FATAL_FAILURE(Open(false));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, StartTs("rec.ts"));
  ASSERT_TRUE(Grows(Path("rec.ts"), 200000));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(handle_));
  handle_ = 0;
  std::string out = velktest::run_capture("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                          Path("rec.ts") + "' 2>&1");
  EXPECT_NE(std::string::npos, out.find("video")) << out;
  EXPECT_EQ(std::string::npos, out.find("rror")) << out;
}

}  // namespace
}  // namespace capgraphtest
