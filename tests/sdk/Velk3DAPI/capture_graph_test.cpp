// The 3D capture graph with the real push source, video processor, audio
// processor and null renderers: composed frames in the output layout seen
// through the processor's frame callback, the processor's captures and
// their events, the audio callback, refusals and stops under pushing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_graph.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velkwriter.h"
#include "vlqaprcs.h"

using Velk3DAPI::CCaptureGraph;

namespace {

constexpr uint32_t kW = 64, kH = 32;
constexpr BYTE kLeftY = 60, kRightY = 180;

// The way out of the push loops that wait for a condition.
struct Deadline {
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool Passed() const { return std::chrono::steady_clock::now() > end; }
};

// One runtime root for the binary with the graph's modules registered, and
// a log folder as the current directory with tracing at level 2.
class GraphEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = new velktest::TempRoot();
    for (const char* m : {"vlq3dpush", "velkvideoproc", "vlqaprcs", "velkwriter"})
      ASSERT_TRUE(velktest::register_module(m)) << m;
    logDir = root_->path() + "/logs";
    mkdir(logDir.c_str(), 0755);
    velktest::write_file(logDir + "/setting.ini", "[DEBUG]\r\nLOG_LEVEL=2\r\n");
    ASSERT_EQ(chdir(logDir.c_str()), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    delete root_;
  }
  static std::string logDir;

 private:
  velktest::TempRoot* root_ = nullptr;
};
std::string GraphEnvironment::logDir;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GraphEnvironment);

// The log file as ASCII text.
std::string LogText() {
  std::string raw = velktest::read_file(GraphEnvironment::logDir + "/Velk3DAPI.log");
  std::string out;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) out.push_back(raw[i]);
  return out;
}

// A side-by-side frame (left view in the left half) of two flat views.
std::vector<BYTE> SideBySide(BYTE left, BYTE right) {
  std::vector<BYTE> f(size_t(kW) * kH * 2);
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x += 2) {
      BYTE* p = &f[(size_t(y) * kW + x) * 2];
      p[0] = p[2] = x < kW / 2 ? left : right;
      p[1] = p[3] = 128;
    }
  return f;
}

// Frames handed to the processor's frame callback.
struct FrameSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<BYTE>> frames;
  std::vector<int64_t> times;
  VLQ_CALLBACK_VIDEO_FORMAT format{};

  static int32_t CALLBACK OnFrame(VLQ_CALLBACK_VIDEO_FORMAT f, BYTE* data, int32_t length, int64_t time, void* ctx) {
    auto* s = static_cast<FrameSink*>(ctx);
    std::lock_guard<std::mutex> l(s->m);
    s->format = f;
    s->frames.emplace_back(data, data + length);
    s->times.push_back(time);
    s->cv.notify_all();
    return 0;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return frames.size() >= n; });
  }
};

// Events handed to the owner's callback.
struct EventSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<VLQ_3D_CAPTURE_EVENT> events;
  std::vector<int32_t> types;

  static int32_t CALLBACK OnEvent(int32_t type, VLQ_3D_CAPTURE_EVENT* e, void* ctx) {
    auto* s = static_cast<EventSink*>(ctx);
    std::lock_guard<std::mutex> l(s->m);
    s->types.push_back(type);
    s->events.push_back(*e);
    s->cv.notify_all();
    return 7;
  }
  // Waits for an event with a non-zero status.
  bool WaitForEnd() {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] {
      for (auto& e : events)
        if (e.dwStatus) return true;
      return false;
    });
  }
};

// The processor's call log.
std::string CallLog(CCaptureGraph& g) {
  CComQIPtr<IVelkVideoProcTestLog> log(g.GetVideoProcessor());
  if (!log) return {};
  DWORD cb = 0;
  log->GetCallLog(nullptr, &cb);
  std::string text(cb, '\0');
  if (cb) log->GetCallLog(text.data(), &cb);
  text.resize(strlen(text.c_str()));
  return text;
}
void ClearCallLog(CCaptureGraph& g) {
  CComQIPtr<IVelkVideoProcTestLog> log(g.GetVideoProcessor());
  if (log) log->ClearCallLog();
}

class CaptureGraphTest : public ::testing::Test {
 protected:
  // A graph of side-by-side input with frames of kW x kH, started.
  std::unique_ptr<CCaptureGraph> Started(DWORD outLayout, DWORD inputMode = 1) {
    auto g = std::make_unique<CCaptureGraph>(inputMode, VLQ_3D_LAYOUT_SBS_LR);
    g->SetOutputVideoLayout(outLayout);
    VLQ_VIDEO_SAMPLE_INFO v{kW, kH, 0, 3000};
    EXPECT_EQ(g->SetDataProperty(2, &v), 0);
    EXPECT_GE(g->StartCapture(), 0);  // S_FALSE while the renderers wait for data
    EXPECT_EQ(g->GetCaptureState(), DWORD(CCaptureGraph::kStateRunning));
    return g;
  }
  static int32_t Push(CCaptureGraph& g, int32_t type, int64_t time, std::vector<BYTE>& data, int32_t stride) {
    VLQ_PUSH_SAMPLE s{1, type, time, int32_t(data.size()), stride, data.data()};
    return g.ProcessInputData(&s);
  }
  // Pushes frames until `sink` holds `n` of them (the source drops what
  // its queue cannot hold, so pushing follows delivery).
  static bool PushUntil(CCaptureGraph& g, FrameSink& sink, size_t n, std::vector<BYTE>& frame,
                        int64_t t0 = 0, int64_t step = 333333) {
    Deadline d;
    for (int i = 0; !d.Passed(); i++) {
      {
        std::lock_guard<std::mutex> l(sink.m);
        if (sink.frames.size() >= n) return true;
      }
      if (Push(g, VLQ_3D_PUSH_TYPE_VIDEO, t0 + i * step, frame, kW * 2) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return sink.WaitFor(n);
  }
  static VideoCaptureInfo FrameCallback(FrameSink* sink) {
    return VideoCaptureInfo{0, 3, 1, 0, 0, nullptr, reinterpret_cast<void*>(&FrameSink::OnFrame), sink};
  }
};

// Mean luma of a rectangle of a YUY2 frame.
double MeanY(const std::vector<BYTE>& f, int stride, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++, n++) sum += f[size_t(y) * stride + x * 2];
  return n ? sum / n : -1;
}

TEST_F(CaptureGraphTest, ComposedFramesCarryTheLeftViewWhereTheOutputLayoutPutsIt) {
  // Expected luma of four quadrant-ish probes: top-left, top-right,
  // bottom-left, bottom-right.
  struct Case {
    DWORD layout;
    BYTE tl, tr, bl, br;
  } cases[] = {
      {VLQ_3D_LAYOUT_SBS_LR, kLeftY, kRightY, kLeftY, kRightY},
      {VLQ_3D_LAYOUT_SBS_RL, kRightY, kLeftY, kRightY, kLeftY},
      {VLQ_3D_LAYOUT_TB_LR, kLeftY, kLeftY, kRightY, kRightY},
      {VLQ_3D_LAYOUT_TB_RL, kRightY, kRightY, kLeftY, kLeftY},
      {VLQ_3D_LAYOUT_LEFT, kLeftY, kLeftY, kLeftY, kLeftY},
      {VLQ_3D_LAYOUT_RIGHT, kRightY, kRightY, kRightY, kRightY},
  };
  std::vector<BYTE> frame = SideBySide(kLeftY, kRightY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    FrameSink sink;  // outlives the graph that calls it
    auto g = Started(c.layout);
    VideoCaptureInfo info = FrameCallback(&sink);
    ASSERT_EQ(g->CaptureVideoSequenceStart(&info), 0);
    // A frame callback is no file capture.
    EXPECT_EQ(g->GetCaptureState(), DWORD(CCaptureGraph::kStateRunning));
    ASSERT_TRUE(PushUntil(*g, sink, 2, frame));
    std::vector<BYTE> f;
    VLQ_CALLBACK_VIDEO_FORMAT fmt;
    {
      std::lock_guard<std::mutex> l(sink.m);
      f = sink.frames.back();
      fmt = sink.format;
    }
    ASSERT_EQ(fmt.dwWidth, int32_t(kW));
    ASSERT_EQ(std::abs(fmt.dwHeight), int32_t(kH));
    const int stride = fmt.dwStride ? fmt.dwStride : int(kW * 2);
    ASSERT_GE(f.size(), size_t(stride) * kH);
    const int w = kW, h = kH, m = 4;  // keep clear of the seams
    EXPECT_NEAR(MeanY(f, stride, m, m, w / 2 - m, h / 2 - m), c.tl, 3);
    EXPECT_NEAR(MeanY(f, stride, w / 2 + m, m, w - m, h / 2 - m), c.tr, 3);
    EXPECT_NEAR(MeanY(f, stride, m, h / 2 + m, w / 2 - m, h - m), c.bl, 3);
    EXPECT_NEAR(MeanY(f, stride, w / 2 + m, h / 2 + m, w - m, h - m), c.br, 3);
    EXPECT_EQ(g->CaptureVideoSequenceStop(3), 0);
    EXPECT_EQ(g->StopCapture(), 0);
    EXPECT_EQ(g->GetCaptureState(), 0u);
  }
}

TEST_F(CaptureGraphTest, EyePicturesArePairedIntoOneFrame) {
  FrameSink sink;  // outlives the graph that calls it
  auto g = Started(VLQ_3D_LAYOUT_TB_LR, 2);
  VideoCaptureInfo info = FrameCallback(&sink);
  ASSERT_EQ(g->CaptureVideoSequenceStart(&info), 0);
  std::vector<BYTE> left(size_t(kW) * kH * 2), right(left.size());
  for (size_t i = 0; i < left.size(); i += 2) {
    left[i] = kLeftY, right[i] = kRightY;
    left[i + 1] = right[i + 1] = 128;
  }
  Deadline d;
  for (int i = 0; !d.Passed(); i++) {
    {
      std::lock_guard<std::mutex> l(sink.m);
      if (!sink.frames.empty()) break;
    }
    ASSERT_EQ(Push(*g, VLQ_3D_PUSH_TYPE_LEFT, i * 333333LL, left, kW * 2), 0);
    ASSERT_EQ(Push(*g, VLQ_3D_PUSH_TYPE_RIGHT, i * 333333LL, right, kW * 2), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(sink.WaitFor(1));
  std::lock_guard<std::mutex> l(sink.m);
  const int stride = sink.format.dwStride ? sink.format.dwStride : int(kW * 2);
  EXPECT_NEAR(MeanY(sink.frames[0], stride, 4, 4, kW - 4, kH / 2 - 4), kLeftY, 3);
  EXPECT_NEAR(MeanY(sink.frames[0], stride, 4, kH / 2 + 4, kW - 4, kH - 4), kRightY, 3);
}

TEST_F(CaptureGraphTest, TimesAreTakenFromTheFirstSample) {
  FrameSink sink;  // outlives the graph that calls it
  auto g = Started(VLQ_3D_LAYOUT_SBS_LR);
  VideoCaptureInfo info = FrameCallback(&sink);
  ASSERT_EQ(g->CaptureVideoSequenceStart(&info), 0);
  std::vector<BYTE> frame = SideBySide(kLeftY, kRightY);
  ASSERT_EQ(Push(*g, VLQ_3D_PUSH_TYPE_VIDEO, 5000000, frame, kW * 2), 0);
  ASSERT_TRUE(sink.WaitFor(1));
  ASSERT_EQ(Push(*g, VLQ_3D_PUSH_TYPE_VIDEO, 5400000, frame, kW * 2), 0);
  ASSERT_TRUE(sink.WaitFor(2));
  std::lock_guard<std::mutex> l(sink.m);
  EXPECT_EQ(sink.times[0], 0);
  EXPECT_EQ(sink.times[1], 400000);
}

TEST_F(CaptureGraphTest, FileCapturesReachTheProcessorAndTheirEndsReachTheOwner) {
  EventSink events;  // outlives the graph that calls it
  auto g = Started(VLQ_3D_LAYOUT_SBS_LR);
  {
    velk::CMutexLock lock(g->GetEventMutex(), INFINITE);
    g->SetEventCallback(&EventSink::OnEvent, &events);
  }
  // Save type 6 is the processor's 4 (PNG), 9 its 5 (TIFF); each sets the
  // file capture bit.
  struct Case {
    DWORD saveType, processorType, eventCode;
    const char16_t* file;
    const char* path;
  } cases[] = {
      {0, 0, 1, u"C:\\caps\\a.bmp", "/c/caps/a.bmp"},
      {1, 1, 2, u"C:\\caps\\a.jpg", "/c/caps/a.jpg"},
      {6, 4, 3, u"C:\\caps\\a.png", "/c/caps/a.png"},
      {9, 5, 4, u"C:\\caps\\a.tif", "/c/caps/a.tif"},
  };
  std::vector<BYTE> frame = SideBySide(kLeftY, kRightY);
  const char* root = getenv("VELK_ROOT");
  ASSERT_NE(root, nullptr);
  mkdir((std::string(root) + "/c").c_str(), 0755);
  mkdir((std::string(root) + "/c/caps").c_str(), 0755);
  int64_t t = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saveType);
    {
      std::lock_guard<std::mutex> l(events.m);
      events.events.clear();
    }
    ClearCallLog(*g);
    VideoCaptureInfo info{0, c.saveType, 0, 0, 0, c.file, nullptr, nullptr};
    ASSERT_EQ(g->CaptureVideoSequenceStart(&info), 0);
    EXPECT_TRUE(g->GetCaptureState() & CCaptureGraph::kStateFileCapture);
    EXPECT_NE(CallLog(*g).find("CaptureVideoSequenceStart({0, " + std::to_string(c.processorType) +
                               ", 0, 0, 0, file, null, (nil)}, record)"),
              std::string::npos)
        << CallLog(*g);
    Deadline d;
    for (int i = 0; !d.Passed(); i++) {
      {
        std::lock_guard<std::mutex> l(events.m);
        if (!events.events.empty() && events.events.back().dwStatus) break;
      }
      ASSERT_EQ(Push(*g, VLQ_3D_PUSH_TYPE_VIDEO, t, frame, kW * 2), 0);
      t += 333333;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(events.WaitForEnd());
    std::lock_guard<std::mutex> l(events.m);
    const VLQ_3D_CAPTURE_EVENT& e = events.events.back();
    EXPECT_EQ(e.dwVersion, 1u);
    EXPECT_EQ(e.dwEventCode, c.eventCode);
    EXPECT_EQ(e.dwStatus, 1u);
    EXPECT_EQ(events.types.back(), 1);
    // The ended capture clears the bit.
    EXPECT_EQ(g->GetCaptureState(), DWORD(CCaptureGraph::kStateRunning));
    EXPECT_TRUE(velktest::file_exists(std::string(root) + c.path));
  }
}

TEST_F(CaptureGraphTest, StopOfAllFileCapturesStopsEachKind) {
  auto g = Started(VLQ_3D_LAYOUT_SBS_LR);
  // Nothing runs: stop type 0 asks nothing of the processor.
  ClearCallLog(*g);
  EXPECT_EQ(g->CaptureVideoSequenceStop(0), 0);
  EXPECT_EQ(CallLog(*g), "");
  // A series that does not end by itself.
  VideoCaptureInfo info{1, 9, 0, 1, 3600, u"C:\\caps\\s.tif", nullptr, nullptr};
  ASSERT_EQ(g->CaptureVideoSequenceStart(&info), 0);
  ClearCallLog(*g);
  // The processor answers S_FALSE for the kinds that do not run; only the
  // last call counts.
  EXPECT_EQ(g->CaptureVideoSequenceStop(0), 0);
  EXPECT_EQ(CallLog(*g),
            "CaptureVideoSequenceStop(0, 0) = 0x00000001\nCaptureVideoSequenceStop(1, 0) = 0x00000001\n"
            "CaptureVideoSequenceStop(4, 0) = 0x00000001\nCaptureVideoSequenceStop(5, 0) = 0x00000000\n");
  EXPECT_EQ(g->GetCaptureState(), DWORD(CCaptureGraph::kStateRunning));
  // A single kind goes straight through.
  ClearCallLog(*g);
  EXPECT_EQ(g->CaptureVideoSequenceStop(3), 0);
  EXPECT_EQ(CallLog(*g), "CaptureVideoSequenceStop(3, 0) = 0x00000001\n");
  // A refused start is -5 and sets no bit.
  VideoCaptureInfo bad{0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(g->CaptureVideoSequenceStart(&bad), -5);
  EXPECT_EQ(g->GetCaptureState(), DWORD(CCaptureGraph::kStateRunning));
}

TEST_F(CaptureGraphTest, EventsOfOtherKindsOrVersionsAreDropped) {
  CCaptureGraph g(1, VLQ_3D_LAYOUT_SBS_LR);
  EventSink events;
  g.SetEventCallback(&EventSink::OnEvent, &events);
  struct Case {
    DWORD version, saveType, status;
    int32_t result;
    DWORD code;
  } cases[] = {
      {1, 0, 0, 7, 1}, {1, 1, 2, 7, 2}, {1, 4, 1, 7, 3}, {1, 5, 0, 7, 4},
      {1, 3, 1, 0, 0}, {1, 9, 1, 0, 0}, {2, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    events.events.clear();
    VLQ_VIDEOPROC_CAPTURE_EVENT e{c.version, c.saveType, c.status, 11, 22};
    EXPECT_EQ(CCaptureGraph::OnVideoProcessorEvent(&e, &g), c.result) << c.saveType;
    ASSERT_EQ(events.events.size(), c.code ? 1u : 0u) << c.saveType;
    if (c.code) {
      EXPECT_EQ(events.events[0].dwEventCode, c.code);
      EXPECT_EQ(events.events[0].dwStatus, c.status);
      EXPECT_EQ(events.events[0].dwValue, 11u);
      EXPECT_EQ(events.events[0].llValue, 22);
    }
  }
  VLQ_VIDEOPROC_CAPTURE_EVENT e{1, 0, 1, 0, 0};
  EXPECT_EQ(CCaptureGraph::OnVideoProcessorEvent(nullptr, &g), 0);
  EXPECT_EQ(CCaptureGraph::OnVideoProcessorEvent(&e, nullptr), 0);
  // Without a callback the event is answered with 1.
  g.SetEventCallback(nullptr, nullptr);
  EXPECT_EQ(CCaptureGraph::OnVideoProcessorEvent(&e, &g), 1);
}

// Audio blocks handed to the audio processor's callback.
struct AudioSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<BYTE> bytes;
  static void CALLBACK OnAudio(void* record, void* ctx) {
    auto* r = static_cast<VLQ_AUDIO_PRCS_DATA*>(record);
    auto* s = static_cast<AudioSink*>(ctx);
    std::lock_guard<std::mutex> l(s->m);
    s->bytes.insert(s->bytes.end(), r->pbData, r->pbData + r->dwDataSize);
    s->cv.notify_all();
  }
  size_t Size() {
    std::lock_guard<std::mutex> l(m);
    return bytes.size();
  }
};

TEST_F(CaptureGraphTest, AudioReachesTheCallbackUntilItIsRemoved) {
  AudioSink sink;  // outlives the graph that calls it
  auto g = Started(VLQ_3D_LAYOUT_SBS_LR);
  ASSERT_EQ(g->CaptureAudioSampleStart(reinterpret_cast<void*>(&AudioSink::OnAudio), &sink), 0);
  // 1 kHz stereo tone, 10 ms blocks.
  std::vector<BYTE> block(480 * 4);
  auto* s = reinterpret_cast<int16_t*>(block.data());
  for (int i = 0; i < 480; i++) s[2 * i] = s[2 * i + 1] = int16_t(8000 * ((i % 48) < 24 ? 1 : -1));
  Deadline d;
  for (int i = 0; !d.Passed() && sink.Size() < block.size() * 4; i++) {
    ASSERT_EQ(Push(*g, VLQ_3D_PUSH_TYPE_AUDIO, i * 100000LL, block, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(sink.Size(), block.size() * 4);
  {
    std::lock_guard<std::mutex> l(sink.m);
    ASSERT_TRUE(std::equal(block.begin(), block.end(), sink.bytes.begin()));
  }
  ASSERT_EQ(g->CaptureAudioSampleStop(), 0);
  // Blocks that reach the audio processor's null renderer went past the
  // callback's place: push until some have, twice, and the second round
  // reaches no callback.
  CComQIPtr<IVelkNullRendererStats> stats(g->GetAudioNullRender());
  ASSERT_TRUE(stats);
  auto pushRound = [&](int64_t t0) {
    const LONG start = stats->GetSampleCount();
    Deadline d;
    for (int i = 0; !d.Passed() && stats->GetSampleCount() < start + 10; i++) {
      if (Push(*g, VLQ_3D_PUSH_TYPE_AUDIO, (t0 + i) * 100000LL, block, 0) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return stats->GetSampleCount() >= start + 10;
  };
  ASSERT_TRUE(pushRound(100000));
  const size_t after = sink.Size();
  ASSERT_TRUE(pushRound(200000));
  EXPECT_EQ(sink.Size(), after);
}

TEST_F(CaptureGraphTest, RefusalsOfAGraphThatDoesNotRun) {
  CCaptureGraph g(1, VLQ_3D_LAYOUT_SBS_LR);
  // Formats: only the video record is taken.
  VLQ_VIDEO_SAMPLE_INFO v{320, 240, 0, 2500};
  VLQ_AUDIO_SAMPLE_INFO a{44100, 1, 16};
  EXPECT_EQ(g.SetDataProperty(1, &a), 1);
  EXPECT_EQ(g.SetDataProperty(3, &v), 1);
  EXPECT_EQ(g.GetVideoSampleInfo().dwWidth, 640u);
  EXPECT_EQ(g.SetDataProperty(2, &v), 0);
  EXPECT_EQ(g.GetVideoSampleInfo().dwFramerate, 2500u);
  EXPECT_EQ(g.GetOutputVideoLayout(), 3u);

  std::vector<BYTE> block(1920);
  EXPECT_EQ(Push(g, VLQ_3D_PUSH_TYPE_AUDIO, 0, block, 0), 1);
  EXPECT_NE(LogText().find("[CCaptureGraph] [ProcessInputData] [DEBUG] ! ProcessInput() in error state"),
            std::string::npos);
  EXPECT_EQ(g.ProcessInputData(nullptr), E_POINTER);
  VideoCaptureInfo info = FrameCallback(nullptr);
  EXPECT_EQ(g.CaptureVideoSequenceStart(&info), -3);
  EXPECT_EQ(g.CaptureVideoSequenceStop(0), -3);
  EXPECT_EQ(g.CaptureAudioSampleStart(nullptr, nullptr), -3);
  EXPECT_EQ(g.CaptureAudioSampleStop(), -3);
  EXPECT_EQ(g.StopCapture(), 0);
  EXPECT_EQ(g.StopCapture(), 0);

  // Stopped again after a run: the same refusals, the graph is gone.
  auto r = Started(VLQ_3D_LAYOUT_SBS_LR);
  ASSERT_NE(r->GetVideoProcessor(), nullptr);
  EXPECT_EQ(r->StopCapture(), 0);
  EXPECT_EQ(r->GetVideoProcessor(), nullptr);
  EXPECT_EQ(r->GraphBuilder(), nullptr);
  EXPECT_EQ(Push(*r, VLQ_3D_PUSH_TYPE_AUDIO, 0, block, 0), 1);
  EXPECT_EQ(r->CaptureVideoSequenceStart(&info), -3);
}

TEST_F(CaptureGraphTest, GraphHoldsBothChainsAndUnknownPushTypesAreIgnored) {
  auto g = Started(VLQ_3D_LAYOUT_TB_LR);
  CComPtr<IEnumFilters> e;
  ASSERT_HR(S_OK, g->GraphBuilder()->EnumFilters(&e));
  std::vector<std::u16string> names;
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO fi{};
    f->QueryFilterInfo(&fi);
    if (fi.pGraph) fi.pGraph->Release();
    names.push_back(fi.achName);
    f->Release();
  }
  std::sort(names.begin(), names.end());
  // The graph manager makes the second name of the same text unique.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].rfind(u"Capture Null render", 0), 0u);
  EXPECT_EQ(names[1].rfind(u"Capture Null render", 0), 0u);
  EXPECT_EQ(names[2], u"Velk DudIdodavozuSource Filter");
  EXPECT_EQ(names[3], u"Velkora Audio Processor");
  EXPECT_EQ(names[4], u"Velkora Video Processor");
  std::vector<BYTE> ts(188);
  EXPECT_EQ(Push(*g, VLQ_3D_PUSH_TYPE_TS, 0, ts, 0), 0);
  EXPECT_EQ(Push(*g, 77, 0, ts, 0), 0);
}

TEST_F(CaptureGraphTest, StartWithoutItsModulesFailsAndLeavesNothingBuilt) {
  // A root where the video processor is not registered.
  velktest::TempRoot bare;
  ASSERT_TRUE(velktest::register_module("vlq3dpush"));
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  CCaptureGraph g(1, VLQ_3D_LAYOUT_SBS_LR);
  EXPECT_EQ(g.StartCapture(), -5);
  EXPECT_EQ(g.GetCaptureState(), 0u);
  EXPECT_EQ(g.GraphBuilder(), nullptr);
  EXPECT_NE(LogText().find("[CCaptureGraph] [LoadVideoProcessor] [DEBUG] Create VideoProcessor failed, hr="),
            std::string::npos);
  std::vector<BYTE> block(1920);
  EXPECT_EQ(Push(g, VLQ_3D_PUSH_TYPE_AUDIO, 0, block, 0), 1);
}

TEST_F(CaptureGraphTest, StopReturnsWhileOtherThreadsPush) {
  for (int round = 0; round < 3; round++) {
    FrameSink sink;  // outlives the graph that calls it
    auto g = Started(VLQ_3D_LAYOUT_TB_LR);
    VideoCaptureInfo info = FrameCallback(&sink);
    ASSERT_EQ(g->CaptureVideoSequenceStart(&info), 0);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> pushers;
    for (int32_t type : {int32_t(VLQ_3D_PUSH_TYPE_VIDEO), int32_t(VLQ_3D_PUSH_TYPE_AUDIO)}) {
      pushers.emplace_back([&, type] {
        std::vector<BYTE> data = type == VLQ_3D_PUSH_TYPE_VIDEO ? SideBySide(kLeftY, kRightY) : std::vector<BYTE>(1920);
        for (int64_t t = 0; !done.load(); t += 333333) {
          const int32_t r = Push(*g, type, t, data, type == VLQ_3D_PUSH_TYPE_VIDEO ? kW * 2 : 0);
          if (r != 0 && r != 1 && r != E_POINTER) bad++;
          std::this_thread::yield();
        }
      });
    }
    EXPECT_TRUE(sink.WaitFor(3));  // no early return: the pushers hold the graph
    // Stop from the owner's thread while samples keep arriving, then a
    // restart under the same pushing.
    EXPECT_EQ(g->StopCapture(), 0);
    EXPECT_GE(g->StartCapture(), 0);  // S_FALSE while the renderers wait for data
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    for (auto& t : pushers) t.join();
    // The destructor stops a running graph.
    g.reset();
    EXPECT_EQ(bad.load(), 0);
  }
}

}  // namespace
