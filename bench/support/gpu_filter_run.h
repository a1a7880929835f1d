// One pass of the 1080p pictures (NV12 or YUY2) through a GPU encoder
// filter in a graph into a collecting sink, configured by the caller after
// the connection; the source keeps at most 24 frames in flight, so a filter
// that drops on a full queue drops nothing.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "enc_support.h"
#include "gpu_yardsticks.h"
#include "interleaved.h"
#include "graph_runner.h"
#include "velk_dshow_testing.h"
#include "velk_encoder_config.h"

namespace velk::bench {

// `configure` answers false when a key is refused.
inline void GpuFilterRun(benchmark::State& state, REFCLSID clsid, const GUID& subtype, const GpuFrames& f,
                         const std::function<bool(IVelkH264EncoderConfig*)>& before,
                         const std::function<bool(IVelkH264EncoderConfig*)>& configure) {
  namespace vt = velk::dstest;
  constexpr REFERENCE_TIME kNtsc = 333667;
  const std::vector<uint8_t>& frames = subtype == MEDIASUBTYPE_NV12 ? f.nv12 : f.yuy2;
  const LONG frame_bytes = LONG(frames.size() / GpuFrames::kFrames);
  for (auto _ : state) {
    CComPtr<IBaseFilter> encoder = enctest::MakeFilter(clsid);
    if (!encoder) return state.SkipWithError("the encoder filter is not registered");
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    constexpr int kAhead = 24;
    CComPtr<enctest::FrameSource> source(enctest::FrameSource::Create(
        enctest::VideoType(subtype, GpuFrames::kWidth, GpuFrames::kHeight, kNtsc), frame_bytes, kNtsc,
        [&](int index, BYTE* buffer) {
          if (index >= GpuFrames::kFrames) return false;
          if (index >= kAhead) sink->WaitForSamples(index - kAhead + 1, 60000);
          memcpy(buffer, frames.data() + size_t(frame_bytes) * size_t(index), size_t(frame_bytes));
          return true;
        }));
    CComPtr<IVelkH264EncoderConfig> config;
    encoder->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&config);
    if (!config || !before(config) || FAILED(runner.Chain({source, encoder, sink})) || !configure(config) ||
        FAILED(runner.Run()) || !sink->WaitForEndOfStream(300000))
      return state.SkipWithError("graph did not run");
    runner.Stop();
    if (sink->SampleCount() != GpuFrames::kFrames) state.SkipWithError("frames missing");
  }
  CountGpuFrames(state);
}

// The benchmark program: a root in /tmp declaring `adapter`, `module`
// registered from `bin_dir`, the pictures made, the benchmarks run and the
// filter's ratios against the libraries and the command lines printed.
inline int GpuBenchMain(int argc, char** argv, const char* adapter, const std::string& bin_dir, const char* module,
                        GpuFrames* frames) {
  InitializeInterleaved(&argc, argv);
  char tmpl[] = "/tmp/bench_gpu_encoder_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  setenv("VELK_ROOT", dir.c_str(), 1);
  bool ready = false;
  if (FILE* gpu = fopen((dir + "/gpu.ini").c_str(), "wb")) {
    fputs(adapter, gpu);
    fclose(gpu);
    const std::string regsvr = "'" + bin_dir + "/velk-regsvr' /s '" + bin_dir + "/" + module + ".so'";
    ready = std::system(regsvr.c_str()) == 0 && MakeGpuFrames(dir, frames);
  }
  if (!ready) {
    std::fprintf(stderr, "cannot prepare the frames or register %s\n", module);
    Shell("rm -rf '" + dir + "'");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours beside theirs, median rounds (above 1: ours better)\n");
  reporter.PrintPair("NV12 to H.264: filter / libx264", "BM_FilterNV12", "BM_LibX264NV12");
  reporter.PrintPair("YUY2 to H.264: filter / libyuv + libx264", "BM_FilterYUY2", "BM_LibX264YUY2");
  reporter.PrintPair("NV12 to HEVC: filter / libyuv + libx265", "BM_FilterHEVC", "BM_LibX265");
  reporter.PrintCommand("NV12 to H.264: filter / x264 command line", "BM_FilterNV12", "BM_X264Cli");
  reporter.PrintCommand("NV12 to HEVC: filter / x265 command line", "BM_FilterHEVC", "BM_X265Cli");
  CoUninitialize();
  Shell("rm -rf '" + dir + "'");
  benchmark::Shutdown();
  return 0;
}

// The yardstick benchmarks of GpuBenchMain's pairs, registered by the
// program beside its BM_FilterNV12, BM_FilterYUY2 and BM_FilterHEVC.
#define VELK_GPU_YARDSTICKS(frames)                                                                        \
  void BM_LibX264NV12(benchmark::State& state) { velk::bench::YardstickX264NV12(state, frames); }         \
  void BM_LibX264YUY2(benchmark::State& state) { velk::bench::YardstickX264YUY2(state, frames); }         \
  void BM_LibX265(benchmark::State& state) { velk::bench::YardstickX265(state, frames); }                 \
  void BM_X264Cli(benchmark::State& state) { velk::bench::YardstickCli(state, frames, false); }           \
  void BM_X265Cli(benchmark::State& state) { velk::bench::YardstickCli(state, frames, true); }
#define VELK_ENCODE_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0)
// In the interleaved order: each filter run beside its yardstick.
#define VELK_GPU_BENCHMARKS()           \
  VELK_ENCODE_BENCH(BM_FilterNV12);    \
  VELK_ENCODE_BENCH(BM_LibX264NV12);   \
  VELK_ENCODE_BENCH(BM_FilterYUY2);    \
  VELK_ENCODE_BENCH(BM_LibX264YUY2);   \
  VELK_ENCODE_BENCH(BM_FilterHEVC);    \
  VELK_ENCODE_BENCH(BM_LibX265);       \
  VELK_ENCODE_BENCH(BM_X264Cli);       \
  VELK_ENCODE_BENCH(BM_X265Cli)

}  // namespace velk::bench
