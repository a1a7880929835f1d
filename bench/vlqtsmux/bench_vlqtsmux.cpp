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

#include "ts_engine.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kRepeats = 9;  // the clip passes this many times: 3 minutes

struct Unit {
  std::vector<uint8_t> data;
  int64_t pts;  // 90 kHz
  int kind;
};

std::string g_dir;
std::vector<Unit> g_units;  // interleaved by time
int64_t g_bytes = 0;
double g_ours = 0, g_theirs = 0;

std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Prepare() {
  char tmpl[] = "/tmp/bench_vlqtsmux.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string mkv = g_dir + "/clip.mkv";
  Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=f=440:r=48000 -t " +
      std::to_string(kSeconds) +
      " -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 4M -g 50 -x264-params aud=1 -c:a aac -b:a 128k '" +
      mkv + "'");
  Run("ffmpeg -v error -y -i '" + mkv + "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 '" + g_dir +
      "/v.h264' -map 0:a -c copy -f adts '" + g_dir + "/a.aac'");
  std::vector<uint8_t> v = Read(g_dir + "/v.h264"), a = Read(g_dir + "/a.aac");
  if (v.empty() || a.empty()) return false;
  std::istringstream pts(Run("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + mkv + "'"));
  std::vector<size_t> cuts{0};
  for (size_t i = 1; i + 5 < v.size(); ++i) {
    if (!v[i] && !v[i + 1] && !v[i + 2] && v[i + 3] == 1 && (v[i + 4] & 0x1F) == 9) cuts.push_back(i);
  }
  cuts.push_back(v.size());
  std::vector<Unit> video, audio;
  std::string line;
  for (size_t k = 0; k + 1 < cuts.size() && std::getline(pts, line); ++k)
    video.push_back({{v.begin() + long(cuts[k]), v.begin() + long(cuts[k + 1])}, int64_t(std::atof(line.c_str()) * 90000), 0});
  for (size_t i = 0; i + 7 <= a.size();) {
    const size_t len = (size_t(a[i + 3] & 3) << 11) | (size_t(a[i + 4]) << 3) | (a[i + 5] >> 5);
    if (len < 7 || i + len > a.size()) break;
    audio.push_back({{a.begin() + long(i), a.begin() + long(i + len)}, int64_t(audio.size()) * 1920, 1});
    i += len;
  }
  size_t ia = 0;
  for (const Unit& u : video) {
    while (ia < audio.size() && audio[ia].pts <= u.pts) g_units.push_back(audio[ia++]);
    g_units.push_back(u);
  }
  for (const Unit& u : g_units) g_bytes += int64_t(u.data.size());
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
    Run(cmd);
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
  Run("rm -rf '" + g_dir + "'");
  return 0;
}
