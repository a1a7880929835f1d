// The TS multiplexer's engine against `ffmpeg -c copy -f mpegts` on the
// same 8 Mbit/s H.264 + AAC streams, repeated to a long recording.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "av_clip.h"
#include "ts_engine.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kRepeats = 9;  // the clip passes this many times: 3 minutes

struct Unit {
  std::vector<uint8_t> data;
  int64_t pts;  // 90 kHz
  int kind;
};

velk::bench::AvClip g_clip;
std::string g_dir;
std::vector<Unit> g_units;  // interleaved by time
int64_t g_bytes = 0;
double g_ours = 0, g_theirs = 0;

bool Prepare() {
  g_clip = velk::bench::MakeAvClip("bench_vlqtsmux", kSeconds, 25, 50);
  g_dir = g_clip.dir;
  for (const velk::bench::ClipUnit& u : g_clip.units) g_units.push_back({u.data, (u.time * 9 + 500) / 1000, u.stream});
  g_bytes = g_clip.bytes;
  return !g_units.empty();
}

void BM_VlqTsMux(benchmark::State& state) {
  for (auto _ : state) {
    vlqtsmux::TsProgramRecord r;
    r.present[0] = r.present[1] = 1;
    r.stream_type[0] = 27;
    r.stream_type[1] = 15;
    r.kbps[0] = 8000;
    r.kbps[1] = 128;
    int64_t out = 0;
    vlqtsmux::CTsEngine engine;
    const auto t0 = std::chrono::steady_clock::now();
    engine.Start(r, vlqtsmux::TsPidSet(), false, [&](const uint8_t*, size_t n) { out += int64_t(n); });
    for (int rep = 0; rep < kRepeats; ++rep) {
      const int64_t shift = int64_t(rep) * kSeconds * 90000;
      for (const Unit& u : g_units) engine.Input(u.data.data(), u.data.size(), u.pts + shift, u.pts + shift, u.kind, false, true);
    }
    engine.Stop();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_ours = double(g_bytes) * kRepeats / s / 1e6;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * g_bytes * kRepeats);
}
BENCHMARK(BM_VlqTsMux)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegCopy(benchmark::State& state) {
  const std::string cmd = "ffmpeg -v error -y -stream_loop " + std::to_string(kRepeats - 1) + " -i '" + g_dir +
                          "/clip.mkv' -c copy -f mpegts /dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    velk::bench::RunCommand(cmd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_theirs = double(g_bytes) * kRepeats / s / 1e6;
  }
  state.SetBytesProcessed(state.iterations() * g_bytes * kRepeats);
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("vlqtsmux %.1f MB/s, ffmpeg -c copy -f mpegts %.1f MB/s, ratio %.2f\n", g_ours, g_theirs,
              g_theirs > 0 ? g_ours / g_theirs : 0.0);
  g_clip.Remove();
  return 0;
}
