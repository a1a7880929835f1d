// Frames per second of 1080p YUY2 through the renderer filter: a scripted
// source, no clock, a 1280x720 window, every frame presented and read back
// as YUY2 (format 1) through the frame callback. Beside it, in process,
// libswscale's bilinear yuyv422 1920x1080 -> bgra 1280x720 on the same
// frames held in memory, interleaved, with throughput, CPU time and the
// ratio. The ffmpeg command on those frames is an extra line only. A pass
// plays 12 noisy testsrc2 pictures three times over, so that the start of
// streaming (a new mixer and device) weighs little in it.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_root.h"
#include "graph_runner.h"
#include "interleaved.h"
#include "noisy_frames.h"
#include "pushed_sink.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vlqvmr.h"
#include "windows.h"

namespace {

namespace ds = velk::dstest;

constexpr int kW = 1920, kH = 1080, kOutW = 1280, kOutH = 720;
constexpr int kPictures = 12;
constexpr int kFrames = kPictures * 3;  // per pass
constexpr REFERENCE_TIME kFrameTime = 400000;
constexpr DWORD kDeadlineMs = 600000;

constexpr size_t kFrameBytes = size_t(kW) * kH * 2;

std::string g_file;  // the pictures as one raw file, for the command

// A pass's frames: the pictures of g_file over and over; empty when the
// file could not be made.
const std::vector<std::vector<BYTE>>& Frames() {
  static const std::vector<std::vector<BYTE>> frames = [] {
    std::vector<uint8_t> raw;
    std::vector<std::vector<BYTE>> out;
    if (!velk::bench::NoisyFrames(g_file, kW, kH, kPictures, "yuyv422", kFrameBytes * kPictures, &raw)) return out;
    for (int i = 0; i < kFrames; ++i) {
      const auto at = raw.begin() + std::ptrdiff_t(size_t(i % kPictures) * kFrameBytes);
      out.emplace_back(at, at + std::ptrdiff_t(kFrameBytes));
    }
    return out;
  }();
  return frames;
}

// The renderer from its module in a graph without a clock, a source of the
// frames and a 1280x720 window of the benchmark's own.
class RendererPass {
 public:
  RendererPass() {
    CoCreateInstance(CLSID_VelkMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&m_renderer));
    m_control = m_renderer;
    m_window = CreateWindowExW(0, u"Static", u"bench", WS_POPUP, 0, 0, kOutW, kOutH, nullptr, nullptr, nullptr,
                               nullptr);
    if (!m_renderer || !m_control || !m_window || !m_runner.ok()) return;
    m_source = ds::ScriptedSource::Create(velktest::Yuy2Type(kW, kH, kFrameTime), 3, kW * kH * 2);
    m_sourceRef = m_source;
    m_source->SetScript(velktest::FrameScript(Frames(), kFrameTime));
    CComQIPtr<IMediaFilter> graph(m_runner.graph());
    m_ok = m_control->SetVideoWindow(m_window) == S_OK && SUCCEEDED(m_runner.Chain({m_source, m_renderer})) &&
           graph && graph->SetSyncSource(nullptr) == S_OK;
  }
  ~RendererPass() {
    m_runner.Stop();
    if (m_window) DestroyWindow(m_window);
  }
  bool ok() const { return m_ok; }

  // One run of the frames; false unless every one was read back.
  bool Run() {
    m_readBack = 0;
    VLQ_VMR_FRAME_CALLBACK cb{0, &RendererPass::Delivered, this, VMR_CAPTURE_YUY2_601};
    if (m_control->SetFrameCallback(kFrames, &cb) != S_OK || FAILED(m_runner.Run())) return false;
    const bool all = ds::WaitUntil([&] { return m_readBack.load() >= kFrames; }, kDeadlineMs);
    m_runner.Stop();
    return all;
  }

 private:
  static void Delivered(uint8_t* data, int32_t width, int32_t height, int32_t stride, int64_t, void* self) {
    benchmark::DoNotOptimize(data[size_t(height - 1) * size_t(stride) + size_t(width) * 2 - 1]);
    ++static_cast<RendererPass*>(self)->m_readBack;
  }

  ds::GraphRunner m_runner;
  CComPtr<IBaseFilter> m_renderer;
  CComQIPtr<IVelkVmrControl2> m_control;
  ds::ScriptedSource* m_source = nullptr;
  CComPtr<IBaseFilter> m_sourceRef;
  HWND m_window = nullptr;
  std::atomic<int> m_readBack{0};
  bool m_ok = false;
};

RendererPass* g_pass = nullptr;

void SetRate(benchmark::State& state) {
  state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Renderer(benchmark::State& state) {
  if (!g_pass || !g_pass->ok()) return state.SkipWithError("no renderer graph");
  for (auto _ : state)
    if (!g_pass->Run()) {
      state.SkipWithError("a frame was not read back");
      break;
    }
  SetRate(state);
}

void BM_Swscale(benchmark::State& state) {
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUYV422, kOutW, kOutH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  if (!sws) return state.SkipWithError("no swscale context");
  std::vector<uint8_t> out(size_t(kOutW) * kOutH * 4);
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kOutW * 4, 0, 0, 0};
  const int srcStride[4] = {kW * 2, 0, 0, 0};
  for (auto _ : state)
    for (const std::vector<BYTE>& f : Frames()) {
      const uint8_t* src[4] = {f.data(), nullptr, nullptr, nullptr};
      sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
      benchmark::DoNotOptimize(out.data());
    }
  sws_freeContext(sws);
  SetRate(state);
}

// Extra information only: the ffmpeg command on the same frames
// (the file read three times over).
void BM_FfmpegCommand(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -stream_loop 2 -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -i '" +
                          g_file + "' -vf scale=1280:720:flags=bilinear,format=bgra -f null -";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  SetRate(state);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s [--benchmark_...]\n  1080p YUY2 frames through the renderer beside libswscale\n", argv[0]);
      return 0;
    }
    if (a.rfind("--benchmark_", 0) != 0) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a.c_str());
      return 2;
    }
  }
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the renderer\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_file = std::string(getenv("VELK_ROOT")) + "/frames.yuv";
  if (Frames().empty()) {
    std::fprintf(stderr, "could not make the frames (ffmpeg)\n");
    return 1;
  }
  RendererPass pass;
  g_pass = &pass;
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> runs[] = {
      {"BM_Renderer", BM_Renderer}, {"BM_Swscale", BM_Swscale}, {"BM_FfmpegCommand", BM_FfmpegCommand}};
  for (const auto& [name, fn] : runs)
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%d frames of 1920x1080 YUY2 a pass (%d pictures three times); ratios above 1: ours faster\n", kFrames,
              kPictures);
  const double ours = reporter.Real("BM_Renderer"), theirs = reporter.Real("BM_Swscale");
  if (ours > 0 && theirs > 0)
    std::printf("frames/s: renderer %.2f, sws_scale %.2f (ms a pass: %.1f, %.1f)\n", kFrames * 1e3 / ours,
                kFrames * 1e3 / theirs, ours, theirs);
  reporter.PrintPair("renderer (present + YUY2 read-back) vs sws_scale", "BM_Renderer", "BM_Swscale");
  reporter.PrintCommand("renderer vs the ffmpeg command", "BM_Renderer", "BM_FfmpegCommand");
  benchmark::Shutdown();
  std::remove(g_file.c_str());
  g_pass = nullptr;
  CoUninitialize();
  return 0;
}
