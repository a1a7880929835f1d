// The HLS segmenter against `ffmpeg -c copy -f hls -hls_time 2` on the same
// 60 s of 8 Mbit/s transport stream; both write their segments and
// playlist to a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "VelkHlsSegmenter.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSeconds = 60;
constexpr size_t kBlock = 1316;

std::string g_dir;
std::vector<uint8_t> g_ts;

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

bool Prepare() {
  char tmpl[] = "/tmp/bench_hlssegmenter.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string ts = g_dir + "/in.ts";
  Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=f=440:r=48000 -t " +
      std::to_string(kSeconds) +
      " -c:v libx264 -preset ultrafast -b:v 8M -minrate 8M -maxrate 8M -bufsize 4M -g 50 -c:a aac -b:a 128k "
      "-f mpegts '" + ts + "'");
  std::ifstream f(ts, std::ios::binary);
  g_ts.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  Run("mkdir -p '" + g_dir + "/ours' '" + g_dir + "/theirs'");
  return g_ts.size() > 1000000;
}

void BM_HlsSegmenter(benchmark::State& state) {
  const std::string folder = g_dir + "/ours/";
  for (auto _ : state) {
    HlsSegmenterHandle h = nullptr;
    InitHlsSegmenter(&h);
    SetSegmentFileNumer(h, 5);
    SetSegmentCachedFileNumer(h, 1);
    SetSegmentDuration(h, 2000);
    SetSegmentOutputFolder(h, folder.c_str());
    for (size_t at = 0; at < g_ts.size(); at += kBlock) {
      const size_t n = std::min(kBlock, g_ts.size() - at);
      PushSegmentData(h, g_ts.data() + at, int32_t(n), 0);
    }
    FreeHlsSegmenter(h);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_ts.size()));
}
BENCHMARK(BM_HlsSegmenter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegHls(benchmark::State& state) {
  const std::string cmd = "ffmpeg -v error -y -i '" + g_dir + "/in.ts' -c copy -f hls -hls_time 2 -hls_list_size 5 "
                          "-hls_flags delete_segments '" + g_dir + "/theirs/index.m3u8'";
  for (auto _ : state) {
    Run(cmd);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_ts.size()));
}
BENCHMARK(BM_FfmpegHls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "could not make the input stream with ffmpeg\n");
    return 1;
  }
  std::printf("input: %.1f MB, %d s\n", double(g_ts.size()) / 1e6, kSeconds);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_HlsSegmenter"), theirs = reporter.Time("BM_FfmpegHls");  // ms
  if (ours > 0 && theirs > 0)
    std::printf("VelkHlsSegmenter %.1f MB/s, ffmpeg -c copy -f hls -hls_time 2 %.1f MB/s, ratio %.2f\n",
                double(g_ts.size()) / ours / 1e3, double(g_ts.size()) / theirs / 1e3, theirs / ours);
  Run("rm -rf '" + g_dir + "'");
  return 0;
}
