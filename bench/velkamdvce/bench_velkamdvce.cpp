// Frames per second and CPU of the AMD filter in a graph on a declared AMD
// adapter (1080p NV12 and YUY2 to H.264 High, NV12 to 8-bit HEVC; 15 Mbit/s
// constant rate, an IDR every 30 frames, no B frames) beside libx264 and
// libx265 through their APIs with the preset and parameters the AMF
// runtime stand-in gives them, on the same pictures held in memory, in
// process. Interleaved over rounds, the pairs' ratios printed at the end
// (above 1: ours better); the x264 and x265 command lines are extra lines.
#include <benchmark/benchmark.h>

#include <string>

#include "gpu_filter_run.h"
#include "velk_encoder_config.h"
#include "velkamdvce.h"

namespace {

velk::bench::GpuFrames g_frames;

void FilterRun(benchmark::State& state, const GUID& subtype, int codec) {
  using velk::SetIntSetting;
  constexpr int kbps = velk::bench::GpuFrames::kKbps, gop = velk::bench::GpuFrames::kGop;
  velk::bench::GpuFilterRun(
      state, CLSID_VelkAMDEncoder, subtype, g_frames,
      [&](IVelkH264EncoderConfig* c) { return SUCCEEDED(SetIntSetting(c, CLSID_CODEC_TYPE, codec)); },
      [&](IVelkH264EncoderConfig* c) {
        return SUCCEEDED(SetIntSetting(c, CLSID_ENCODE_BITDEPTH, 8)) &&
               (codec != 0 || SUCCEEDED(SetIntSetting(c, CLSID_H264_Profile, 88))) &&
               SUCCEEDED(SetIntSetting(c, CLSID_H264_RCMode, 3)) &&
               SUCCEEDED(SetIntSetting(c, CLSID_H264_RCAvrBR, kbps * 1000)) &&
               SUCCEEDED(SetIntSetting(c, CLSID_H264_RCMaxBR, kbps * 1000)) &&
               SUCCEEDED(SetIntSetting(c, CLSID_H264_TargetFrameRate, 2997)) &&
               SUCCEEDED(SetIntSetting(c, CLSID_H264_GOPLength, gop)) &&
               SUCCEEDED(SetIntSetting(c, CLSID_DROP_WHEN_FULL, 0));
      });
}

void BM_FilterNV12(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_NV12, 0); }
void BM_FilterYUY2(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_YUY2, 0); }
void BM_FilterHEVC(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_NV12, 1); }
VELK_GPU_YARDSTICKS(g_frames)
VELK_GPU_BENCHMARKS();

}  // namespace

int main(int argc, char** argv) {
  return velk::bench::GpuBenchMain(argc, argv, "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n", VELK_BENCH_BIN_DIR, "velkamdvce", &g_frames);
}
