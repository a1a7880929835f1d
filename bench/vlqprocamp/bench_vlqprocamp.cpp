// Frames per second and CPU of the Media Foundation encoder filter in a
// graph (1080p YUY2 to H.264 at its defaults: 2000 kbit/s, 2 B frames,
// the transform's preset, a key frame a second) beside libyuv's YUY2ToNV12
// and libx264 through its API with the transform's settings, on the same
// pictures held in memory, in process; the x264 command line on an I420
// file as an extra line. Then the shared YUY2-to-NV12 rows (plain and
// SIMD) beside libyuv's YUY2ToNV12 on one 1080p picture. Interleaved over
// rounds, the pairs' ratios printed at the end (above 1: ours better).
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <x264.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_root.h"
#include "enc_support.h"
#include "graph_runner.h"
#include "interleaved.h"
#include "noisy_frames.h"
#include "velk_dshow_testing.h"
#include "velk_yuv_rows.h"
#include "vlqprocamp.h"

namespace {

namespace vt = velk::dstest;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;
constexpr REFERENCE_TIME kNtsc = 333667;
// The filter's defaults as the transform gets them: kbit/s of 1024 bits,
// set in the stand-in's 1000-bit units; the preset of its x264 session.
constexpr int kKbps = 2000 * 1024 / 1000, kBFrames = 2, kGop = 30;
constexpr char kPreset[] = "veryfast";

std::string g_dir, g_i420_path;
std::vector<uint8_t> g_yuy2;  // kFrames pictures

void CountFrames(benchmark::State& state, int frames) {
  state.SetItemsProcessed(int64_t(frames) * int64_t(state.iterations()));
  state.counters["fps"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FilterYUY2(benchmark::State& state) {
  const LONG frame_bytes = LONG(g_yuy2.size() / kFrames);
  for (auto _ : state) {
    CComPtr<IBaseFilter> encoder = enctest::MakeFilter(CLSID_VelkH264MFEncoder);
    if (!encoder) return state.SkipWithError("vlqprocamp is not registered");
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    CComPtr<enctest::FrameSource> source(enctest::FrameSource::Create(
        enctest::VideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, kNtsc), frame_bytes, kNtsc,
        [&](int index, BYTE* buffer) {
          if (index >= kFrames) return false;
          memcpy(buffer, g_yuy2.data() + size_t(frame_bytes) * size_t(index), size_t(frame_bytes));
          return true;
        }));
    if (FAILED(runner.Chain({source, encoder, sink})) || FAILED(runner.Run()) || !sink->WaitForEndOfStream(300000))
      return state.SkipWithError("graph did not run");
    runner.Stop();
    if (sink->SampleCount() != kFrames) return state.SkipWithError("frames missing");
  }
  CountFrames(state, kFrames);
}

// libx264 as the transform's session sets it up: the preset with live
// tuning, average bit rate, the B frames, a fixed GOP of a second.
x264_t* OpenX264() {
  x264_param_t p;
  if (x264_param_default_preset(&p, kPreset, "zerolatency") < 0) return nullptr;
  p.i_log_level = X264_LOG_NONE;
  p.i_csp = X264_CSP_NV12;
  p.i_width = kWidth;
  p.i_height = kHeight;
  p.i_fps_num = 30000;
  p.i_fps_den = 1001;
  p.i_keyint_max = p.i_keyint_min = kGop;
  p.i_scenecut_threshold = 0;
  p.b_open_gop = 0;
  p.i_bframe = kBFrames;
  p.i_frame_reference = 2;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = kKbps;
  p.b_annexb = 1;
  if (x264_param_apply_profile(&p, "high") < 0) return nullptr;
  return x264_encoder_open(&p);
}

void BM_LibX264YUY2(benchmark::State& state) {
  const size_t frame = size_t(kWidth) * kHeight * 2;
  for (auto _ : state) {
    x264_t* h = OpenX264();
    if (!h) return state.SkipWithError("libx264 refused the settings");
    x264_picture_t pic, out;
    x264_picture_alloc(&pic, X264_CSP_NV12, kWidth, kHeight);
    x264_nal_t* nal = nullptr;
    int count = 0;
    bool ok = true;
    for (int n = 0; ok && n < kFrames; ++n) {
      libyuv::YUY2ToNV12(g_yuy2.data() + frame * size_t(n), kWidth * 2, pic.img.plane[0], pic.img.i_stride[0],
                         pic.img.plane[1], pic.img.i_stride[1], kWidth, kHeight);
      pic.i_pts = n;
      ok = x264_encoder_encode(h, &nal, &count, &pic, &out) >= 0;
    }
    while (ok && x264_encoder_delayed_frames(h) > 0) ok = x264_encoder_encode(h, &nal, &count, nullptr, &out) >= 0;
    x264_picture_clean(&pic);
    x264_encoder_close(h);
    if (!ok) return state.SkipWithError("libx264 failed");
  }
  CountFrames(state, kFrames);
}

// Extra line: the command-line encoder reading an I420 file.
void BM_X264Cli(benchmark::State& state) {
  const std::string command = std::string("x264 --quiet --input-res 1920x1080 --input-csp i420 --fps 30000/1001 ") +
                              "--preset " + kPreset + " --tune zerolatency --bframes 2 --no-scenecut --keyint 30 " +
                              "--min-keyint 30 --bitrate " + std::to_string(kKbps) + " --ref 2 --profile high " +
                              "-o /dev/null '" + g_i420_path + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("x264 failed");
  CountFrames(state, kFrames);
}

// One 1080p picture through the rows.
std::vector<uint8_t>& Nv12Out() {
  static std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2);
  return out;
}

void Rows(benchmark::State& state, const velkyuv::RowSet& rows) {
  uint8_t* y = Nv12Out().data();
  for (auto _ : state) {
    velkyuv::YUY2ToNV12(g_yuy2.data(), 2 * kWidth, y, kWidth, y + size_t(kWidth) * kHeight, kWidth, kWidth, kHeight,
                        rows);
    benchmark::ClobberMemory();
  }
  CountFrames(state, 1);
}
void BM_RowsPlain(benchmark::State& state) { Rows(state, velkyuv::PlainRows()); }
void BM_RowsSimd(benchmark::State& state) { Rows(state, velkyuv::SimdRows()); }
void BM_LibyuvYUY2ToNV12(benchmark::State& state) {
  uint8_t* y = Nv12Out().data();
  for (auto _ : state) {
    libyuv::YUY2ToNV12(g_yuy2.data(), 2 * kWidth, y, kWidth, y + size_t(kWidth) * kHeight, kWidth, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  CountFrames(state, 1);
}

#define VELK_ENCODE_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0)
VELK_ENCODE_BENCH(BM_FilterYUY2);
VELK_ENCODE_BENCH(BM_LibX264YUY2);
VELK_ENCODE_BENCH(BM_X264Cli);
BENCHMARK(BM_RowsSimd)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_LibyuvYUY2ToNV12)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_RowsPlain)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

bool Prepare() {
  if (!velk::bench::SetUpRoot(VELK_BENCH_BIN_DIR "/velk-regsvr", {VELK_BENCH_BIN_DIR "/vlqprocamp.so"})) return false;
  char root[4096];
  VelkGetRuntimeRoot(root, sizeof root);
  g_dir = root;
  g_i420_path = g_dir + "/frames.i420";
  return velk::bench::NoisyFrames(g_i420_path, kWidth, kHeight, kFrames, "yuv420p") &&
         velk::bench::NoisyFrames(g_dir + "/frames.yuy2", kWidth, kHeight, kFrames, "yuyv422",
                                  size_t(kWidth) * kHeight * 2 * kFrames, &g_yuy2);
}

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the frames or register vlqprocamp\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours beside theirs, median rounds (above 1: ours better)\n");
  reporter.PrintPair("1080p YUY2 to H.264: filter / libyuv + libx264", "BM_FilterYUY2", "BM_LibX264YUY2");
  reporter.PrintCommand("1080p YUY2 to H.264: filter / x264 command line", "BM_FilterYUY2", "BM_X264Cli");
  reporter.PrintPair("YUY2 to NV12 1080p: SIMD rows / libyuv", "BM_RowsSimd", "BM_LibyuvYUY2ToNV12");
  reporter.PrintPair("YUY2 to NV12 1080p: plain rows / libyuv", "BM_RowsPlain", "BM_LibyuvYUY2ToNV12");
  CoUninitialize();
  velk::bench::Shell("rm -rf '" + g_dir + "'");
  benchmark::Shutdown();
  return 0;
}
