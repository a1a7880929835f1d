// Frames per second and CPU of the NVENC filter in a graph on a declared
// NVIDIA adapter (1080p NV12 and YUY2 to H.264, NV12 to HEVC; 15 Mbit/s
// constant rate, GOP 30, no B frames, the default preset) beside libx264
// and libx265 through their APIs with the preset and parameters the
// runtime stand-in gives them, on the same pictures held in memory, in
// process. Interleaved over rounds, the pairs' ratios printed at the end
// (above 1: ours better); the x264 and x265 command lines on an I420 file
// are extra lines.
#include <benchmark/benchmark.h>

#include <string>

#include "VelkNVH264Enc.h"
#include "gpu_filter_run.h"
#include "velk_encoder_config.h"

namespace {

velk::bench::GpuFrames g_frames;

// One run of the frames through the filter into a collecting sink.
void FilterRun(benchmark::State& state, const GUID& subtype, int codec) {
  constexpr int kbps = velk::bench::GpuFrames::kKbps, gop = velk::bench::GpuFrames::kGop;
  velk::bench::GpuFilterRun(
      state, CLSID_VelkNVEncoder, subtype, g_frames,
      [&](IVelkH264EncoderConfig* c) { return SUCCEEDED(velk::SetIntSetting(c, CLSID_CODEC_TYPE, codec)); },
      [&](IVelkH264EncoderConfig* c) {
        return SUCCEEDED(velk::SetIntSetting(c, CLSID_H264_RCAvrBR, kbps * 1000)) &&
               SUCCEEDED(velk::SetIntSetting(c, CLSID_H264_RCMaxBR, kbps * 1000)) &&
               SUCCEEDED(velk::SetIntSetting(c, CLSID_H264_GOPLength, gop));
      });
}

void BM_FilterNV12(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_NV12, 0); }
void BM_FilterYUY2(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_YUY2, 0); }
void BM_FilterHEVC(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_NV12, 1); }

VELK_GPU_YARDSTICKS(g_frames)
VELK_GPU_BENCHMARKS();

}  // namespace

int main(int argc, char** argv) {
  return velk::bench::GpuBenchMain(argc, argv, "[Adapter 1]\nVendor=NVIDIA\nDescription=NVIDIA GeForce GTX 1080\n", VELK_BENCH_BIN_DIR, "VelkNVH264Enc", &g_frames);
}
