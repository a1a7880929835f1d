// Side-by-side (left first) 1080p YUY2 frames composed into top-and-bottom
// (left on top) by the 3D push source's conversion, with the C rows and
// with the vector rows, and by ffmpeg's stereo3d=sbsl:abl filter graph on
// the same frames; prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ratio_reporter.h"
#include "stereo3d_yardstick.h"
#include "stereo_layout.h"
#include "velk_push_source.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> f = velk::bench::Stereo3dSourceFrame(kW, kH);
  return f;
}

void Convert(benchmark::State& state, bool plain) {
  std::vector<uint8_t> dst(Source().size());
  const vlq3dpush::FrameGeometry g{kW, kH, kW * 2, kW * 2};
  const vlq3dpush::StereoRows& rows = vlq3dpush::Rows(plain);
  for (auto _ : state) {
    vlq3dpush::ConvertFrame(VLQ_3D_LAYOUT_SBS_LR, VLQ_3D_LAYOUT_TB_LR, Source().data(), dst.data(), g, rows);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}

void BM_SbsToTb_C(benchmark::State& state) { Convert(state, true); }
void BM_SbsToTb_Vector(benchmark::State& state) { Convert(state, false); }
BENCHMARK(BM_SbsToTb_C)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SbsToTb_Vector)->Unit(benchmark::kMillisecond);

void BM_SbsToTb_FfmpegStereo3d(benchmark::State& state) {
  velk::bench::RunFfmpegStereo3d(state, Source().data(), kW, kH);
}
BENCHMARK(BM_SbsToTb_FfmpegStereo3d)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("vector rows / C rows", "BM_SbsToTb_Vector", "BM_SbsToTb_C");
  reporter.PrintRatio("vector rows / ffmpeg stereo3d", "BM_SbsToTb_Vector", "BM_SbsToTb_FfmpegStereo3d");
  reporter.PrintRatio("C rows / ffmpeg stereo3d", "BM_SbsToTb_C", "BM_SbsToTb_FfmpegStereo3d");
  benchmark::Shutdown();
  return 0;
}
