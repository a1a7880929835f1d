// Frames per second of side-by-side (left first) 1920x1080 YUY2 input at 60
// fps composed into top and bottom (left on top) through a 3D object's
// preview graph (3D push source, video processor, null renderer: preview
// off), beside ffmpeg's stereo3d=sbsl:abl filter graph on the same frames
// in the same run; prints the ratio. A frame is pushed once all but a few
// of the earlier ones have reached the renderer, so none is dropped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "Velk3DAPI.h"
#include "bench_root.h"
#include "main_control.h"
#include "preview_graph.h"
#include "ratio_reporter.h"
#include "stereo3d_yardstick.h"
#include "velk_comptr.h"
#include "velkwriter.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr DWORD kFps100 = 6000;
constexpr int64_t kFrameTime = 10000000LL * 100 / kFps100;
constexpr int kSamplesPerFrame = 48000 / 60;
constexpr LONG kInFlight = 4;  // the push source queues up to 20 frames

const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> f = velk::bench::Stereo3dSourceFrame(kW, kH);
  return f;
}

// Waits (in short sleeps, so the wait costs no CPU) until `count` holds at
// least `target`; false after about ten seconds.
bool WaitRendered(IVelkNullRendererStats* stats, LONG target) {
  for (int i = 0; i < 200000; i++) {
    if (stats->GetSampleCount() >= target) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

void BM_SbsToTb_PreviewGraph(benchmark::State& state) {
  Velk3DAPI::CMainControl object(nullptr);
  object.m_dwInputType = VLQ_3D_INPUT_MODE_FRAME;
  object.m_dwInputVideoLayout = VLQ_3D_LAYOUT_SBS_LR;
  object.m_dwOutputVideoLayout = VLQ_3D_LAYOUT_TB_LR;
  object.m_dwDisplayMode = VLQ_3D_DISPLAY_OUTPUT_LAYOUT;
  object.m_bVideoPreviewEnabled = 0;
  VLQ_VIDEO_SAMPLE_INFO video{kW, kH, 0, kFps100};
  VLQ_AUDIO_SAMPLE_INFO audio{48000, 2, 16};
  object.SetDataProperty(VLQ_3D_INPUTTYPE_RAWVIDEO, &video);
  object.SetDataProperty(VLQ_3D_INPUTTYPE_RAWAUDIO, &audio);
  if (object.StartStreaming() != VLQ_3D_EC_SUCCESS || !object.m_PreviewGraph) {
    state.SkipWithError("the preview graph did not start");
    return;
  }
  CComPtr<IVelkNullRendererStats> stats;
  IBaseFilter* renderer = object.m_PreviewGraph->VideoRenderer();
  if (!renderer || FAILED(renderer->QueryInterface(IID_IVelkNullRendererStats, (void**)&stats))) {
    state.SkipWithError("the preview graph has no null renderer");
    object.StopStreaming();
    return;
  }
  std::vector<int16_t> silence(size_t(kSamplesPerFrame) * 2, 0);
  LONG pushed = 0;
  int64_t t = 0;
  auto push = [&] {
    VLQ_3D_INPUT_DATA a{1, VLQ_3D_INPUTTYPE_RAWAUDIO, t, DWORD(silence.size() * 2), 0,
                        reinterpret_cast<BYTE*>(silence.data())};
    object.ProcessInputData(&a);
    VLQ_3D_INPUT_DATA v{1, VLQ_3D_INPUTTYPE_RAWVIDEO, t, DWORD(Source().size()), DWORD(kW * 2),
                        const_cast<BYTE*>(Source().data())};
    object.ProcessInputData(&v);
    t += kFrameTime;
    pushed++;
  };
  // The first frame opens the time base and brings the graph up to speed.
  push();
  if (!WaitRendered(stats, 1)) {
    state.SkipWithError("no frame reached the null renderer");
    object.StopStreaming();
    return;
  }
  const LONG first = stats->GetSampleCount();
  for (auto _ : state) {
    if (!WaitRendered(stats, pushed - kInFlight)) {
      state.SkipWithError("frames were lost on the way to the renderer");
      break;
    }
    push();
  }
  WaitRendered(stats, pushed);
  const LONG rendered = stats->GetSampleCount() - first;
  state.SetItemsProcessed(rendered);
  state.SetBytesProcessed(int64_t(rendered) * kW * kH * 2);
  state.counters["frames"] = double(rendered);
  object.StopStreaming();
}
BENCHMARK(BM_SbsToTb_PreviewGraph)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SbsToTb_FfmpegStereo3d(benchmark::State& state) {
  velk::bench::RunFfmpegStereo3d(state, Source().data(), kW, kH);
}
BENCHMARK(BM_SbsToTb_FfmpegStereo3d)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_BIN "/vlq3dpush.so", VELK_BENCH_BIN "/velkvideoproc.so",
                                                  VELK_BENCH_BIN "/velkwriter.so", VELK_BENCH_BIN "/velkaudio.so",
                                                  VELK_BENCH_BIN "/vlqaprcs.so"})) {
    std::fprintf(stderr, "the benchmark's runtime root could not be set up\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_SbsToTb_PreviewGraph");
  const double theirs = reporter.Time("BM_SbsToTb_FfmpegStereo3d");
  if (ours > 0) std::printf("%-44s %.1f\n", "preview graph frames per second", 1000.0 / ours);
  if (theirs > 0) std::printf("%-44s %.1f\n", "ffmpeg stereo3d frames per second", 1000.0 / theirs);
  reporter.PrintRatio("preview graph / ffmpeg stereo3d (time)", "BM_SbsToTb_PreviewGraph",
                      "BM_SbsToTb_FfmpegStereo3d");
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
