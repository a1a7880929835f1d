// The HTTP sink's built-in server serving HLS files (the playlist and a
// 500 KB segment) from its stream folder, beside nginx serving the same
// files: each server on one CPU, wrk (-t2 -c32 -d3s, keep-alive over
// loopback) on other CPUs. Requests/s and MB/s per server CPU, and the
// ratios ours/nginx.
//
// The filter is made in this process, so the whole process is pinned to
// the server CPU before anything starts a thread: the listener and the
// per-connection threads run there. nginx is one process pinned to the
// same CPU by taskset; wrk is pinned to the next CPUs.
//
// Each case is one wrk run; its time is the run's own, and the figures are
// the counters "req/s" and "MB/s" (wrk's "Requests/sec" and
// "Transfer/sec", head bytes included, MB = 10^6 bytes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_root.h"
#include "dump_filter.h"
#include "loopback_http.h"

namespace {

constexpr int kSegments = 10;
constexpr int kSegmentPackets = 2660;  // 500,080 bytes of 188-byte packets
constexpr int kWrkThreads = 2;
constexpr int kWrkConnections = 32;
constexpr int kWrkSeconds = 3;
const char kUri[] = "bench";
const char* const kPaths[] = {"/bench/index.m3u8", "/bench/vlq5.ts"};
const char* const kCaseNames[] = {"playlist", "segment"};

std::string g_work;     // the fixture and the servers' folders
std::string g_fixture;  // index.m3u8 and vlq0.ts..vlq9.ts
int g_serverCpu = -1;
std::string g_wrkCpus;

struct Figures {
  double requestsPerSec = 0;
  double mbPerSec = 0;
};
std::map<std::string, Figures> g_results;  // "<server>/<case>"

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

// One wrk run on the case's file; false (and the reason) when it failed.
bool Load(benchmark::State& state, const char* server, int port) {
  const int which = int(state.range(0));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + kPaths[which];
  for (auto _ : state) {
    const velk::bench::WrkResult r =
        velk::bench::RunWrk(url, g_wrkCpus, kWrkThreads, kWrkConnections, kWrkSeconds,
                            g_work + "/wrk_" + server + "_" + kCaseNames[which] + ".txt");
    if (!r.ok) {
      std::fprintf(stderr, "%s", r.output.c_str());
      state.SkipWithError("wrk printed no summary");
      return false;
    }
    if (r.non2xx > 0) {
      state.SkipWithError("answers other than 2xx");
      return false;
    }
    state.SetIterationTime(r.seconds);
    state.counters["req/s"] = r.requestsPerSec;
    state.counters["MB/s"] = r.bytesPerSec / 1e6;
    state.counters["sock_err"] = double(r.socketErrors);
    g_results[std::string(server) + "/" + kCaseNames[which]] = {r.requestsPerSec, r.bytesPerSec / 1e6};
  }
  return true;
}

void BM_HttpSink(benchmark::State& state) {
  const std::string folder = g_work + "/ours/";
  std::filesystem::create_directories(folder);
  const int port = velk::bench::FreeLoopbackPort();
  HRESULT hr = S_OK;
  auto* filter = new velkhttpsink::CDumpFilter(nullptr, &hr);
  filter->NonDelegatingAddRef();
  const std::u16string folder16(folder.begin(), folder.end());
  const std::u16string uri16(kUri, kUri + sizeof kUri - 1);
  const char* why = nullptr;
  if (FAILED(hr) || port == 0 || FAILED(filter->SetStreamType(VLQ_HTTP_SINK_HLS)) ||
      FAILED(filter->SetPort(short(port))) || FAILED(filter->SetUri(reinterpret_cast<const WCHAR*>(uri16.c_str()))) ||
      FAILED(filter->SetOutputFolder(reinterpret_cast<const WCHAR*>(folder16.c_str()))))
    why = "the filter refused its settings";
  else if (FAILED(filter->Run(0)))
    why = "the filter did not run";
  // The files go in after Run: the stream's folder is the filter's from then on.
  else if (!CopyFixture(folder))
    why = "could not copy the fixture";
  else if (!velk::bench::WaitForListener(port, 5000))
    why = "the server does not listen";
  else
    why = CheckServes(port);
  if (why)
    state.SkipWithError(why);
  else
    Load(state, "ours", port);
  filter->Stop();
  filter->NonDelegatingRelease();
}
BENCHMARK(BM_HttpSink)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Nginx(benchmark::State& state) {
  const std::string root = g_work + "/nginx_root";
  if (!CopyFixture(root + "/" + kUri)) {
    state.SkipWithError("could not copy the fixture");
    return;
  }
  velk::bench::PinnedNginx nginx(g_work + "/nginx", root, g_serverCpu);
  if (!nginx.ok()) {
    std::fprintf(stderr, "%s", ReadFile(nginx.error_log()).c_str());
    state.SkipWithError("nginx did not start");
    return;
  }
  if (const char* why = CheckServes(nginx.port())) {
    state.SkipWithError(why);
    return;
  }
  Load(state, "nginx", nginx.port());
}
BENCHMARK(BM_Nginx)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void PrintSideBySide() {
  std::printf("\nOne server CPU (%d), wrk -t%d -c%d -d%ds on CPUs %s, keep-alive over loopback\n", g_serverCpu,
              kWrkThreads, kWrkConnections, kWrkSeconds, g_wrkCpus.c_str());
  std::printf("%-10s %-6s %14s %14s %12s\n", "file", "", "HTTP sink", "nginx", "ours/nginx");
  for (const char* c : kCaseNames) {
    const auto ours = g_results.find(std::string("ours/") + c);
    const auto theirs = g_results.find(std::string("nginx/") + c);
    if (ours == g_results.end() || theirs == g_results.end()) continue;
    const Figures& a = ours->second;
    const Figures& b = theirs->second;
    std::printf("%-10s %-6s %14.0f %14.0f %12.3f\n", c, "req/s", a.requestsPerSec, b.requestsPerSec,
                b.requestsPerSec > 0 ? a.requestsPerSec / b.requestsPerSec : 0.0);
    std::printf("%-10s %-6s %14.1f %14.1f %12.3f\n", "", "MB/s", a.mbPerSec, b.mbPerSec,
                b.mbPerSec > 0 ? a.mbPerSec / b.mbPerSec : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The server CPU and wrk's; pinned before the filter starts any thread.
  const std::vector<int> cpus = velk::bench::AllowedCpus();
  if (cpus.size() < 2) {
    std::fprintf(stderr, "needs two CPUs: one for the server, one for wrk\n");
    return 1;
  }
  g_serverCpu = cpus[0];
  for (size_t i = 1; i < cpus.size() && i <= size_t(kWrkThreads); ++i)
    g_wrkCpus += (g_wrkCpus.empty() ? "" : ",") + std::to_string(cpus[i]);
  if (!velk::bench::PinToCpu(g_serverCpu)) {
    std::fprintf(stderr, "could not pin the process to CPU %d\n", g_serverCpu);
    return 1;
  }
  // A runtime root of its own: the server reads its limits from there.
  if (!velk::bench::SetUpRoot("", {})) {
    std::fprintf(stderr, "could not make a runtime root\n");
    return 1;
  }
  const std::string root = getenv("VELK_ROOT");
  // In memory where there is a tmpfs, so both serve without the disk.
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/bench_httpsink.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  g_work = tmpl;
  g_fixture = g_work + "/fixture";
  if (!MakeFixture(g_fixture)) {
    std::fprintf(stderr, "could not write the fixture in %s\n", g_work.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintSideBySide();
  std::error_code ec;
  std::filesystem::remove_all(g_work, ec);
  std::filesystem::remove_all(root, ec);
  benchmark::Shutdown();
  return 0;
}
