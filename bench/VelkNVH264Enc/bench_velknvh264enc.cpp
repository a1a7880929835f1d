// Frames per second and CPU of the NVENC filter in a graph on a declared
// NVIDIA adapter (1080p NV12 and YUY2 to H.264, NV12 to HEVC; 15 Mbit/s
// constant rate, GOP 30, no B frames, the default preset) beside libx264
// and libx265 through their APIs with the preset and parameters the
// runtime stand-in gives them, on the same pictures held in memory, in
// process. Interleaved over rounds, the pairs' ratios printed at the end
// (above 1: ours better); the x264 and x265 command lines on an I420 file
// are extra lines.
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <x264.h>
}
#include <x265.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VelkNVH264Enc.h"
#include "enc_support.h"
#include "gpu_session.h"
#include "graph_runner.h"
#include "interleaved.h"
#include "velk_dshow_testing.h"
#include "velk_encoder_config.h"

namespace {

namespace vt = velk::dstest;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;
constexpr REFERENCE_TIME kNtsc = 333667;
constexpr int kKbps = 15000, kGop = 30;

std::string g_dir, g_i420_path;
std::vector<uint8_t> g_nv12, g_yuy2;  // kFrames pictures each
const char* const g_preset = velk::gpuenc::X264PresetOf(velk::gpuenc::Preset::Default);
const char* const g_preset265 = velk::gpuenc::X265PresetOf(velk::gpuenc::Preset::Default);

void CountFrames(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(kFrames) * int64_t(state.iterations()));
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// One run of the frames through the filter into a collecting sink.
void FilterRun(benchmark::State& state, const GUID& subtype, int codec) {
  const bool nv12 = subtype == MEDIASUBTYPE_NV12;
  const std::vector<uint8_t>& frames = nv12 ? g_nv12 : g_yuy2;
  const LONG frame_bytes = LONG(frames.size() / kFrames);
  for (auto _ : state) {
    CComPtr<IBaseFilter> encoder = enctest::MakeFilter(CLSID_VelkNVEncoder);
    if (!encoder) {
      state.SkipWithError("VelkNVH264Enc is not registered");
      return;
    }
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    // The filter drops what finds its input queue full rather than hold the
    // source up: the source keeps at most kAhead frames in flight.
    constexpr int kAhead = 24;
    CComPtr<enctest::FrameSource> source(enctest::FrameSource::Create(
        enctest::VideoType(subtype, kWidth, kHeight, kNtsc), frame_bytes, kNtsc, [&](int index, BYTE* buffer) {
          if (index >= kFrames) return false;
          if (index >= kAhead) sink->WaitForSamples(index - kAhead + 1, 60000);
          memcpy(buffer, frames.data() + size_t(frame_bytes) * size_t(index), size_t(frame_bytes));
          return true;
        }));
    CComPtr<IVelkH264EncoderConfig> config;
    encoder->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&config);
    if (FAILED(velk::SetIntSetting(config.p, CLSID_CODEC_TYPE, codec)) || FAILED(runner.Chain({source, encoder, sink})) ||
        FAILED(velk::SetIntSetting(config.p, CLSID_H264_RCAvrBR, kKbps * 1000)) ||
        FAILED(velk::SetIntSetting(config.p, CLSID_H264_RCMaxBR, kKbps * 1000)) ||
        FAILED(velk::SetIntSetting(config.p, CLSID_H264_GOPLength, kGop)) || FAILED(runner.Run()) ||
        !sink->WaitForEndOfStream(300000)) {
      state.SkipWithError("graph did not run");
      return;
    }
    runner.Stop();
    if (sink->SampleCount() != kFrames) state.SkipWithError("frames missing");
  }
  CountFrames(state);
}

void BM_FilterNV12(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_NV12, 0); }
void BM_FilterYUY2(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_YUY2, 0); }
void BM_FilterHEVC(benchmark::State& state) { FilterRun(state, MEDIASUBTYPE_NV12, 1); }

// libx264 with the stand-in's parameters: the default preset, live tuning,
// constant bit rate peaking at the target, a fixed GOP, parameter sets with
// every picture.
x264_t* OpenX264(int csp) {
  x264_param_t p;
  if (x264_param_default_preset(&p, g_preset, "zerolatency") < 0) return nullptr;
  p.i_log_level = X264_LOG_NONE;
  p.i_csp = csp;
  p.i_width = kWidth;
  p.i_height = kHeight;
  p.i_fps_num = 30000;
  p.i_fps_den = 1001;
  p.i_keyint_max = p.i_keyint_min = kGop;
  p.i_scenecut_threshold = 0;
  p.i_bframe = 0;
  p.i_frame_reference = 2;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = kKbps;
  p.rc.f_rate_tolerance = 1.0f;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.b_cabac = 1;
  p.analyse.b_transform_8x8 = 1;
  if (x264_param_apply_profile(&p, "high") < 0) return nullptr;
  return x264_encoder_open(&p);
}

// Feeds the pictures (as `fill` lays them into `pic`) and drains.
template <class Fill>
bool RunX264(int csp, Fill fill) {
  x264_t* h = OpenX264(csp);
  if (!h) return false;
  x264_picture_t pic, out;
  x264_picture_alloc(&pic, csp, kWidth, kHeight);
  x264_nal_t* nal = nullptr;
  int count = 0;
  size_t bytes = 0;
  bool ok = true;
  for (int n = 0; ok && n < kFrames; ++n) {
    fill(n, &pic);
    pic.i_pts = n;
    const int size = x264_encoder_encode(h, &nal, &count, &pic, &out);
    ok = size >= 0;
    bytes += size_t(size > 0 ? size : 0);
  }
  while (ok && x264_encoder_delayed_frames(h) > 0) ok = x264_encoder_encode(h, &nal, &count, nullptr, &out) >= 0;
  x264_picture_clean(&pic);
  x264_encoder_close(h);
  benchmark::DoNotOptimize(bytes);
  return ok;
}

void BM_LibX264NV12(benchmark::State& state) {
  const size_t frame = size_t(kWidth) * kHeight * 3 / 2;
  for (auto _ : state) {
    const bool ok = RunX264(X264_CSP_NV12, [&](int n, x264_picture_t* pic) {
      const uint8_t* src = g_nv12.data() + frame * size_t(n);
      libyuv::CopyPlane(src, kWidth, pic->img.plane[0], pic->img.i_stride[0], kWidth, kHeight);
      libyuv::CopyPlane(src + size_t(kWidth) * kHeight, kWidth, pic->img.plane[1], pic->img.i_stride[1], kWidth,
                        kHeight / 2);
    });
    if (!ok) return state.SkipWithError("libx264 failed");
  }
  CountFrames(state);
}

void BM_LibX264YUY2(benchmark::State& state) {
  const size_t frame = size_t(kWidth) * kHeight * 2;
  for (auto _ : state) {
    const bool ok = RunX264(X264_CSP_I420, [&](int n, x264_picture_t* pic) {
      libyuv::YUY2ToI420(g_yuy2.data() + frame * size_t(n), kWidth * 2, pic->img.plane[0], pic->img.i_stride[0],
                         pic->img.plane[1], pic->img.i_stride[1], pic->img.plane[2], pic->img.i_stride[2], kWidth,
                         kHeight);
    });
    if (!ok) return state.SkipWithError("libx264 failed");
  }
  CountFrames(state);
}

void BM_LibX265(benchmark::State& state) {
  const size_t frame = size_t(kWidth) * kHeight * 3 / 2;
  std::vector<uint8_t> i420(frame);
  for (auto _ : state) {
    const x265_api* api = x265_api_get(8);
    x265_param* p = api->param_alloc();
    api->param_default_preset(p, g_preset265, "zerolatency");
    p->logLevel = X265_LOG_NONE;
    p->sourceWidth = kWidth;
    p->sourceHeight = kHeight;
    p->fpsNum = 30000;
    p->fpsDenom = 1001;
    p->keyframeMax = p->keyframeMin = kGop;
    p->scenecutThreshold = 0;
    p->bframes = 0;
    p->maxNumReferences = 2;
    p->bRepeatHeaders = 1;
    p->rc.rateControlMode = X265_RC_ABR;
    p->rc.bitrate = p->rc.vbvMaxBitrate = p->rc.vbvBufferSize = kKbps;
    api->param_apply_profile(p, "main");
    x265_encoder* e = api->encoder_open(p);
    x265_picture* pic = api->picture_alloc();
    api->picture_init(p, pic);
    x265_nal* nal = nullptr;
    uint32_t count = 0;
    bool ok = e != nullptr;
    for (int n = 0; ok && n < kFrames; ++n) {
      const uint8_t* src = g_nv12.data() + frame * size_t(n);
      uint8_t* y = i420.data();
      uint8_t* u = y + size_t(kWidth) * kHeight;
      uint8_t* v = u + size_t(kWidth / 2) * (kHeight / 2);
      libyuv::NV12ToI420(src, kWidth, src + size_t(kWidth) * kHeight, kWidth, y, kWidth, u, kWidth / 2, v, kWidth / 2,
                         kWidth, kHeight);
      pic->planes[0] = y;
      pic->planes[1] = u;
      pic->planes[2] = v;
      pic->stride[0] = kWidth;
      pic->stride[1] = pic->stride[2] = kWidth / 2;
      pic->pts = n;
      ok = api->encoder_encode(e, &nal, &count, pic, nullptr) >= 0;
    }
    while (ok && api->encoder_encode(e, &nal, &count, nullptr, nullptr) > 0) {
    }
    if (e) api->encoder_close(e);
    api->picture_free(pic);
    api->param_free(p);
    if (!ok) return state.SkipWithError("libx265 failed");
  }
  CountFrames(state);
}

// Extra lines: the command-line encoders reading an I420 file.
void BM_X264Cli(benchmark::State& state) {
  const std::string command = std::string("x264 --quiet --input-res 1920x1080 --input-csp i420 --fps 30000/1001 ") +
                              "--preset " + g_preset + " --tune zerolatency --bframes 0 --no-scenecut --keyint 30 " +
                              "--min-keyint 30 --bitrate 15000 --vbv-maxrate 15000 --vbv-bufsize 15000 --ref 2 " +
                              "--profile high -o /dev/null '" + g_i420_path + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("x264 failed");
  CountFrames(state);
}

void BM_X265Cli(benchmark::State& state) {
  const std::string command = std::string("x265 --log-level none --input-res 1920x1080 --fps 30000/1001 ") +
                              "--preset " + g_preset265 + " --tune zerolatency --bframes 0 --no-scenecut " +
                              "--keyint 30 --min-keyint 30 --bitrate 15000 --vbv-maxrate 15000 --vbv-bufsize 15000 " +
                              "--ref 2 --input '" + g_i420_path + "' -o /dev/null >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("x265 failed");
  CountFrames(state);
}

#define VELK_ENCODE_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0)
VELK_ENCODE_BENCH(BM_FilterNV12);
VELK_ENCODE_BENCH(BM_LibX264NV12);
VELK_ENCODE_BENCH(BM_FilterYUY2);
VELK_ENCODE_BENCH(BM_LibX264YUY2);
VELK_ENCODE_BENCH(BM_FilterHEVC);
VELK_ENCODE_BENCH(BM_LibX265);
VELK_ENCODE_BENCH(BM_X264Cli);
VELK_ENCODE_BENCH(BM_X265Cli);

bool ReadAll(const std::string& path, std::vector<uint8_t>* out, size_t size) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->resize(size);
  const size_t got = fread(out->data(), 1, size, f);
  fclose(f);
  return got == size;
}

bool Prepare() {
  char tmpl[] = "/tmp/bench_velknvh264enc_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  setenv("VELK_ROOT", g_dir.c_str(), 1);
  FILE* gpu = fopen((g_dir + "/gpu.ini").c_str(), "wb");
  if (!gpu) return false;
  fputs("[Adapter 1]\nVendor=NVIDIA\nDescription=NVIDIA GeForce GTX 1080\n", gpu);
  fclose(gpu);
  const std::string regsvr = std::string(VELK_BENCH_BIN_DIR) + "/velk-regsvr";
  if (std::system(("'" + regsvr + "' /s '" + VELK_BENCH_BIN_DIR + "/VelkNVH264Enc.so'").c_str()) != 0) return false;
  // A moving pattern with noise, so the rate control has work to do.
  const std::string gen = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                          "-vf noise=alls=12:allf=t -frames:v " + std::to_string(kFrames);
  g_i420_path = g_dir + "/frames.i420";
  Run(gen + " -pix_fmt nv12 -f rawvideo '" + g_dir + "/frames.nv12'");
  Run(gen + " -pix_fmt yuyv422 -f rawvideo '" + g_dir + "/frames.yuy2'");
  Run(gen + " -pix_fmt yuv420p -f rawvideo '" + g_i420_path + "'");
  const size_t px = size_t(kWidth) * kHeight * kFrames;
  return ReadAll(g_dir + "/frames.nv12", &g_nv12, px * 3 / 2) && ReadAll(g_dir + "/frames.yuy2", &g_yuy2, px * 2);
}

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the frames or register VelkNVH264Enc\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours beside theirs, median rounds (above 1: ours better)\n");
  reporter.PrintPair("NV12 to H.264: filter / libx264", "BM_FilterNV12", "BM_LibX264NV12");
  reporter.PrintPair("YUY2 to H.264: filter / libyuv + libx264", "BM_FilterYUY2", "BM_LibX264YUY2");
  reporter.PrintPair("NV12 to HEVC: filter / libyuv + libx265", "BM_FilterHEVC", "BM_LibX265");
  reporter.PrintCommand("NV12 to H.264: filter / x264 command line", "BM_FilterNV12", "BM_X264Cli");
  reporter.PrintCommand("NV12 to HEVC: filter / x265 command line", "BM_FilterHEVC", "BM_X265Cli");
  CoUninitialize();
  Run("rm -rf '" + g_dir + "'");
  benchmark::Shutdown();
  return 0;
}
