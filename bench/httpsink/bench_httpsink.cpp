// The HTTP sink's built-in server serving HLS files (the playlist and a
// 500 KB segment) from its stream folder, beside nginx serving the same
// files: each server on one CPU, wrk (keep-alive over loopback) on other
// CPUs with 1, 10, 100 and 1000 connections. Per case and server:
// requests/s, MB/s, server CPU per MB delivered, wrk's socket errors and
// non-2xx answers; then the ratios ours/nginx (rounds interleaved,
// medians).
//
// The filter is made in this process, so the whole process is pinned to
// the server CPU before anything starts a thread: the listener and the
// per-connection threads run there, and the process's utime + stime over
// a wrk run is the server's (the bench thread only waits for wrk). nginx,
// a master and one worker, is pinned to the same CPU by taskset; its CPU
// is the sum over both processes.
//
// Each case is one wrk run; its time is the time per request (1 / wrk's
// "Requests/sec"), the counters are per-second figures (MB = 10^6 bytes,
// heads included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interleaved.h"
#include "sink_bench.h"

namespace {

constexpr int kSegments = 10;
constexpr int kSegmentPackets = 2660;  // 500,080 bytes of 188-byte packets
constexpr int kWrkSeconds = 2;
constexpr int kConnections[] = {1, 10, 100, 1000};
const char kUri[] = "bench";
const char* const kPaths[] = {"/bench/index.m3u8", "/bench/vlq5.ts"};
const char* const kCaseNames[] = {"playlist", "segment"};

std::string g_work;     // the fixture and the servers' folders
std::string g_fixture;  // index.m3u8 and vlq0.ts..vlq9.ts
sinkbench::Placement g_cpus;

// wrk's threads (and CPUs) for a number of connections.
int WrkThreads(int connections) { return connections <= 1 ? 1 : connections <= 10 ? 2 : 4; }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A playlist of ten 10 s segments, and the segments: null packets with a
// running byte pattern after their heads.
bool MakeFixture(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream playlist(dir + "/index.m3u8", std::ios::binary);
  playlist << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < kSegments; ++i) playlist << "#EXTINF:10.000,\nvlq" << i << ".ts\n";
  playlist << "#EXT-X-ENDLIST\n";
  if (!playlist) return false;
  std::string packet(188, '\0');
  packet[0] = 0x47;
  packet[1] = 0x1f;
  packet[2] = char(0xff);
  for (int i = 0; i < kSegments; ++i) {
    std::ofstream ts(dir + "/vlq" + std::to_string(i) + ".ts", std::ios::binary);
    for (int p = 0; p < kSegmentPackets; ++p) {
      packet[3] = char(0x10 | (p & 0x0f));
      for (int b = 4; b < 188; ++b) packet[b] = char(i * 31 + p * 7 + b);
      ts.write(packet.data(), 188);
    }
    if (!ts) return false;
  }
  return true;
}

bool CopyFixture(const std::string& to) {
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  for (const auto& e : std::filesystem::directory_iterator(g_fixture, ec))
    if (!std::filesystem::copy_file(e.path(), to + "/" + e.path().filename().string(),
                                    std::filesystem::copy_options::overwrite_existing, ec))
      return false;
  return !ec;
}

// Both files of the cases come back whole from the server.
const char* CheckServes(int port) {
  for (const char* path : kPaths) {
    std::string body;
    const int status = velk::bench::HttpGet(port, path, &body);
    if (status != 200) return "a GET of the fixture did not answer 200";
    const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
    if (body != ReadFile(g_fixture + "/" + name)) return "a GET of the fixture gave other bytes";
  }
  return nullptr;
}

// One wrk run on the case's file, the server's CPU read by `cpu` around it.
template <typename CpuOf>
void Load(benchmark::State& state, const char* server, int port, CpuOf cpu) {
  const int which = int(state.range(0));
  const int connections = int(state.range(1));
  const int threads = WrkThreads(connections);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + kPaths[which];
  for (auto _ : state) {
    const double c0 = cpu(), b0 = velk::bench::CpuBusy(g_cpus.serverCpu);
    const auto t0 = std::chrono::steady_clock::now();
    const velk::bench::WrkResult r = velk::bench::RunWrk(
        url, g_cpus.Clients(size_t(threads)), threads, connections, kWrkSeconds,
        g_work + "/wrk_" + server + "_" + kCaseNames[which] + "_" + std::to_string(connections) + ".txt");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double c1 = cpu(), b1 = velk::bench::CpuBusy(g_cpus.serverCpu);
    if (!r.ok || r.requestsPerSec <= 0) {
      std::fprintf(stderr, "%s", r.output.c_str());
      state.SkipWithError("wrk printed no summary");
      return;
    }
    if (c0 < 0 || c1 < 0) {
      state.SkipWithError("the server's CPU could not be read");
      return;
    }
    const double bytes = r.bytesRead > 0 ? r.bytesRead : r.bytesPerSec * r.seconds;
    state.SetIterationTime(1 / r.requestsPerSec);
    state.counters["req/s"] = r.requestsPerSec;
    state.counters["MB/s"] = r.bytesPerSec / 1e6;
    state.counters["cpu_ms/MB"] = bytes > 0 ? (c1 - c0) * 1e3 / (bytes / 1e6) : 0;
    state.counters["cpu_%"] = (c1 - c0) * 100 / wall;
    state.counters["other_%"] = std::max(0.0, (b1 - b0) - (c1 - c0)) * 100 / wall;
    state.counters["sock_err"] = double(r.socketErrors);
    state.counters["non2xx"] = double(r.non2xx);
  }
}

void BM_HttpSink(benchmark::State& state) {
  const std::string folder = g_work + "/ours/";
  std::filesystem::create_directories(folder);
  sinkbench::InProcessSink sink(VLQ_HTTP_SINK_HLS, kUri, folder);
  const char* why = sink.error();
  // The files go in after Run: the stream's folder is the filter's from then on.
  if (!why && !CopyFixture(folder)) why = "could not copy the fixture";
  if (!why) why = CheckServes(sink.port());
  if (why) {
    state.SkipWithError(why);
    return;
  }
  Load(state, "ours", sink.port(), [] { return velk::bench::ProcessCpu(); });
}

void BM_Nginx(benchmark::State& state) {
  const std::string root = g_work + "/nginx_root";
  if (!CopyFixture(root + "/" + kUri)) {
    state.SkipWithError("could not copy the fixture");
    return;
  }
  velk::bench::PinnedNginx nginx(g_work + "/nginx", root, g_cpus.serverCpu, 2048);
  if (!nginx.ok()) {
    std::fprintf(stderr, "%s", ReadFile(nginx.error_log()).c_str());
    state.SkipWithError("nginx did not start");
    return;
  }
  if (const char* why = CheckServes(nginx.port())) {
    state.SkipWithError(why);
    return;
  }
  Load(state, "nginx", nginx.port(), [&] { return nginx.Cpu(); });
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"file", "conns"});
  for (int file : {0, 1})
    for (int c : kConnections) b->Args({file, c});
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_HttpSink)->Apply(Cases);
BENCHMARK(BM_Nginx)->Apply(Cases);

void PrintSideBySide(const velk::bench::PairReporter& rep) {
  std::printf("\nOne server CPU (%d), wrk -d%ds keep-alive over loopback on CPUs %s; medians of the rounds.\n",
              g_cpus.serverCpu, kWrkSeconds, g_cpus.Clients(4).c_str());
  std::printf("CPU/MB: server CPU ms per MB delivered (ours: this process; nginx: master + worker).\n");
  std::printf("CPU %%: the server's CPU over the run as a share of its one CPU (below 100: the clients limit it);\n"
              "other %%: the rest of that CPU's busy time (softirqs, other programs).\n");
  std::printf("%-9s %6s %-10s %10s %9s %10s %6s %7s %9s %8s\n", "file", "conns", "server", "req/s", "MB/s",
              "CPU ms/MB", "CPU %", "other %", "sock err", "non-2xx");
  for (int file : {0, 1})
    for (int c : kConnections) {
      const std::string args = "/file:" + std::to_string(file) + "/conns:" + std::to_string(c);
      const std::string ours = "BM_HttpSink" + args, theirs = "BM_Nginx" + args;
      for (const auto& [label, name] : {std::pair{"HTTP sink", ours}, std::pair{"nginx", theirs}}) {
        if (rep.Real(name) < 0) {
          std::printf("%-9s %6d %-10s (not run)\n", kCaseNames[file], c, label);
          continue;
        }
        std::printf("%-9s %6d %-10s %10.0f %9.1f %10.3f %6.0f %7.0f %9.0f %8.0f\n", kCaseNames[file], c, label,
                    rep.Counter(name, "req/s"), rep.Counter(name, "MB/s"), rep.Counter(name, "cpu_ms/MB"),
                    rep.Counter(name, "cpu_%"), rep.Counter(name, "other_%"), rep.Counter(name, "sock_err"),
                    rep.Counter(name, "non2xx"));
      }
    }
  std::printf("\nRatios (above 1: ours is better); targets beside them, not asserted:\n");
  std::printf("%-9s %6s %16s %9s %18s %9s %16s\n", "file", "conns", "req/s ours/nginx", "(>= 0.5)",
              "CPU/MB nginx/ours", "(>= 0.5)", "our sock err");
  for (int file : {0, 1})
    for (int c : kConnections) {
      const std::string args = "/file:" + std::to_string(file) + "/conns:" + std::to_string(c);
      const std::string ours = "BM_HttpSink" + args, theirs = "BM_Nginx" + args;
      if (rep.Real(ours) < 0 || rep.Real(theirs) < 0) {
        std::printf("%-9s %6d (not run)\n", kCaseNames[file], c);
        continue;
      }
      const double rate = rep.Counter(ours, "req/s") / rep.Counter(theirs, "req/s");
      const double oc = rep.Counter(ours, "cpu_ms/MB"), tc = rep.Counter(theirs, "cpu_ms/MB");
      const double cpu = oc > 0 ? tc / oc : 0;
      const double errors = rep.Counter(ours, "sock_err");
      std::printf("%-9s %6d %15.3fx %9s %17.3fx %9s %10.0f %5s\n", kCaseNames[file], c, rate,
                  rate >= 0.5 ? "met" : "MISSED", cpu, cpu >= 0.5 ? "met" : "MISSED", errors,
                  c < 1000 ? "" : errors == 0 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
  return sinkbench::RunBench(argc, argv, "bench_httpsink", 3, &g_cpus, &g_work, [] {
    g_fixture = g_work + "/fixture";
    if (MakeFixture(g_fixture)) return true;
    std::fprintf(stderr, "could not write the fixture in %s\n", g_work.c_str());
    return false;
  }, PrintSideBySide);
}
