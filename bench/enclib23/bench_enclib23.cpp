// Frames per second and CPU of the x264 encoder filter in a graph (720p
// YUY2 pictures held in memory, the recording library's keys: ultrafast,
// 15 Mbit/s CBR rows, two B pictures, GOP 30, two slices) beside the same
// pictures through libyuv and libavcodec's libx264 with the x264
// parameters of the filter, written as an elementary stream to a counting
// null output, in process; and the YUY2 conversion rows (C, SSE2) beside
// libyuv. Interleaved over rounds, the pairs' ratios printed at the end
// (above 1: ours better); the x264 command line on an I420 file is an
// extra line.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "enc_support.h"
#include "enclib23.h"
#include "graph_runner.h"
#include "interleaved.h"
#include "lavc_x264.h"
#include "velk_dshow_testing.h"
#include "velk_encoder_config.h"
#include "yuv_convert.h"

namespace {

namespace vt = velk::dstest;

// One pass is 120 pictures of 1280 * 720 * 2 = 1,843,200 bytes, 221,184,000 bytes in all, or about
// four seconds of video.
constexpr int kWidth = 1280, kHeight = 720, kFrames = 120;
// Frame duration in 100 ns units: 10,000,000 * 1001 / 30000 = 333,666.7, rounded up.
constexpr REFERENCE_TIME kNtsc = 333667;

std::string g_dir;
std::vector<uint8_t> g_yuy2;  // kFrames pictures
std::string g_i420_path;

// An iteration of the encoder benchmarks handles the whole clip, so each count is multiplied by
// kFrames: three iterations report 360 items.
void CountFrames(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(kFrames) * int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(kWidth) * kHeight * 2 * kFrames * int64_t(state.iterations()));
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Reads the command's standard output to its end and then reaps the process, so the command's
// files can be used on return. The exit status is not passed on and a failed popen gives an empty
// string; Prepare judges success by the file it reads.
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

void BM_FilterInGraph(benchmark::State& state) {
  // Each iteration creates the encoder, builds the graph and tears it down again, so those costs
  // are part of the measured time along with the 120 pictures.
  for (auto _ : state) {
    CComPtr<IBaseFilter> encoder;
    if (FAILED(CoCreateInstance(CLSID_VelkH264Encoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                (void**)&encoder))) {
      state.SkipWithError("enclib23 is not registered");
      return;
    }
    vt::GraphRunner runner;
    const LONG frame_bytes = kWidth * kHeight * 2;
    CComPtr<enctest::FrameSource> source(enctest::FrameSource::Create(
        enctest::VideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, kNtsc), frame_bytes, kNtsc,
        [&](int index, BYTE* buffer) {
          // Indexes 0 to 119 copy their picture out of g_yuy2; returning false at 120 ends the
          // stream, which the wait below depends on.
          if (index >= kFrames) return false;
          memcpy(buffer, g_yuy2.data() + size_t(frame_bytes) * size_t(index), size_t(frame_bytes));
          return true;
        }));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    // The short-circuit fixes the order: connect the filters, apply the keys, run, then wait for
    // the end of the stream. The first step that fails skips the rest.
    if (FAILED(runner.Chain({source, encoder, sink})) ||
        FAILED(enctest::ApplyRecordingX264Keys(encoder, kWidth, kHeight, 2997, 2)) || FAILED(runner.Run()) ||
        !sink->WaitForEndOfStream(120000)) {
      state.SkipWithError("graph did not run");
      return;
    }
    runner.Stop();
    // With B pictures the encoder holds some pictures back, so the full count is reached only if
    // those are delivered at the end of the stream too.
    if (sink->SampleCount() != kFrames) state.SkipWithError("frames missing");
  }
  CountFrames(state);
}

// The same x264 settings as the filter's keys above.
velk::bench::X264RoadSettings RoadSettings() {
  // These values are repeated as literals in the x264 command line below (30000/1001, 15000,
  // keyint 30, two B pictures). Change them together, or the rows no longer compare the same work.
  velk::bench::X264RoadSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.fps_num = 30000;
  s.fps_den = 1001;
  s.kbps = 15000;
  s.gop = 30;
  s.bframes = 2;
  return s;
}

void BM_LavcX264(benchmark::State& state) {
  const velk::bench::X264RoadSettings s = RoadSettings();
  const size_t frame_bytes = size_t(kWidth) * kHeight * 2;
  for (auto _ : state) {
    velk::bench::LavcX264Road road;
    bool ok = road.Open(s, "h264", "");
    for (int n = 0; ok && n < kFrames; ++n) ok = road.Encode(g_yuy2.data() + frame_bytes * size_t(n), n);
    // Close stands on the left of && so that it runs even after a failed Encode; its own failure
    // counts as well.
    if (!(road.Close() && ok)) {
      state.SkipWithError("libavcodec's libx264 failed");
      return;
    }
  }
  CountFrames(state);
}

// Extra line: the x264 command (reading an I420 file, a process).
void BM_X264Cli(benchmark::State& state) {
  // The input is already I420, so this row has no YUY2 conversion, but it does include starting a
  // process and reading the file. The picture size is written out here and has to follow kWidth
  // and kHeight.
  const std::string command =
      "x264 --quiet --input-res 1280x720 --input-csp i420 --fps 30000/1001 --force-cfr --preset ultrafast"
      " --bframes 2 --b-adapt 0 --no-scenecut --keyint 30 --min-keyint 1 --bitrate 15000 --vbv-maxrate 120000"
      " --vbv-bufsize 60000 --qcomp 0 --ratetol 1.0 --ref 1 --no-cabac --no-8x8dct --partitions none --me dia"
      " --trellis 0 --profile high --sliced-threads --slices 2 --aud --sar 1:1 -o /dev/null '" +
      g_i420_path + "' >/dev/null 2>&1";
  for (auto _ : state) {
    // A missing x264 also ends here, since the shell then returns a nonzero status.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("x264 failed");
      return;
    }
  }
  CountFrames(state);
}

// One 1080p YUY2 picture to I420 through each set of rows, and libyuv.
constexpr int kConvW = 1920, kConvH = 1080;
// I420 halves the chroma in both directions: 2,073,600 bytes of Y and 518,400 each of U and V at
// 1080p. The vectors are filled on construction, before the timed loop. pic() hands out pointers
// into them, so its result must not outlive the buffers.
struct ConvBuffers {
  std::vector<uint8_t> src = std::vector<uint8_t>(size_t(kConvW) * kConvH * 2, 0x80);
  std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kConvW) * kConvH);
  std::vector<uint8_t> u = std::vector<uint8_t>(size_t(kConvW / 2) * (kConvH / 2));
  std::vector<uint8_t> v = std::vector<uint8_t>(size_t(kConvW / 2) * (kConvH / 2));
  enclib23::PlanarPicture pic() { return {{y.data(), u.data(), v.data()}, {kConvW, kConvW / 2, kConvW / 2}}; }
};

// Here an iteration is a single picture, so kFrames does not enter the counts.
void CountPictures(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(kConvW) * kConvH * 2 * int64_t(state.iterations()));
}

void BM_Yuy2ToI420_C(benchmark::State& state) {
  ConvBuffers b;
  // Names the C rows explicitly; the next benchmark leaves this argument out and gets the default
  // rows.
  for (auto _ : state) enclib23::YuyvToI420(b.src.data(), kConvW * 2, b.pic(), kConvW, kConvH, enclib23::YuyvRowsC());
  CountPictures(state);
}

void BM_Yuy2ToI420_SSE2(benchmark::State& state) {
  ConvBuffers b;
  for (auto _ : state) enclib23::YuyvToI420(b.src.data(), kConvW * 2, b.pic(), kConvW, kConvH);
  CountPictures(state);
}

void BM_Yuy2ToI420_libyuv(benchmark::State& state) {
  ConvBuffers b;
  for (auto _ : state)
    libyuv::YUY2ToI420(b.src.data(), kConvW * 2, b.y.data(), kConvW, b.u.data(), kConvW / 2, b.v.data(), kConvW / 2,
                       kConvW, kConvH);
  CountPictures(state);
}

// Process CPU time takes in the encoder's worker threads, not just the benchmark thread. The
// minimum of two seconds is there because one iteration is a whole clip.
BENCHMARK(BM_FilterInGraph)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_LavcX264)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
// x264 runs as a child process, so its CPU time is not in this process's figure; compare this row
// by wall time.
BENCHMARK(BM_X264Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_Yuy2ToI420_C)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Yuy2ToI420_SSE2)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Yuy2ToI420_libyuv)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

bool Prepare() {
  char tmpl[] = "/tmp/bench_enclib23_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  // Set before velk-regsvr is started, because the child inherits the environment and must
  // register into the same root that this process uses later.
  setenv("VELK_ROOT", g_dir.c_str(), 1);
  const std::string regsvr = std::string(VELK_BENCH_BIN_DIR) + "/velk-regsvr";
  if (std::system(("'" + regsvr + "' /s '" + VELK_BENCH_BIN_DIR + "/enclib23.so'").c_str()) != 0) return false;
  const std::string gen = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -frames:v " +
                          std::to_string(kFrames);
  const std::string yuy2_path = g_dir + "/frames.yuy2";
  g_i420_path = g_dir + "/frames.i420";
  // The same generator command runs twice, so both files hold the same pictures and differ only in
  // pixel format. yuyv422 is the byte order of YUY2.
  Run(gen + " -pix_fmt yuyv422 -f rawvideo '" + yuy2_path + "'");
  Run(gen + " -pix_fmt yuv420p -f rawvideo '" + g_i420_path + "'");
  FILE* f = fopen(yuy2_path.c_str(), "rb");
  if (!f) return false;
  g_yuy2.resize(size_t(kWidth) * kHeight * 2 * kFrames);
  size_t got = fread(g_yuy2.data(), 1, g_yuy2.size(), f);
  fclose(f);
  // A short file, for example when ffmpeg stopped early, makes the preparation fail, so the
  // benchmarks can index all 120 pictures without checking.
  return got == g_yuy2.size();
}

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the frames or register enclib23\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours beside theirs, median rounds (above 1: ours better)\n");
  reporter.PrintPair("filter in graph / lavc libx264", "BM_FilterInGraph", "BM_LavcX264");
  reporter.PrintPair("YUY2 to I420: C rows / libyuv", "BM_Yuy2ToI420_C", "BM_Yuy2ToI420_libyuv");
  reporter.PrintPair("YUY2 to I420: SSE2 rows / libyuv", "BM_Yuy2ToI420_SSE2", "BM_Yuy2ToI420_libyuv");
  reporter.PrintCommand("filter in graph / x264 command line", "BM_FilterInGraph", "BM_X264Cli");
  CoUninitialize();
  // Removed only after the runs, because the x264 row reads its I420 file from this folder in each
  // iteration.
  Run("rm -rf '" + g_dir + "'");
  benchmark::Shutdown();
  return 0;
}
