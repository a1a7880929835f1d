// Fan-out of one live HTTP-TS stream: the HTTP sink fed an 8 Mbit/s TS
// stream in real time through its input pin, serving it to 10, 100 and
// 1000 clients that each GET it and count what they receive over a
// common window; beside nginx serving a large file with `limit_rate` at
// the same rate to the same clients. Per case and server: the total MB/s,
// the least and the median client's bytes as a fraction of the stream's
// (8 Mbit/s times the window), and server CPU per MB delivered; then the
// ratio of CPU per MB (rounds interleaved, medians).
//
// The filter and the thread that feeds it are in this process, pinned to
// the server CPU, so the process's utime + stime over the window is the
// server's (the feed's share is a copy of 1 MB/s). nginx, a master and one
// worker, is pinned to the same CPU; its CPU is the sum over both. The
// clients are httpsink_fanout_client, a program of their own (epoll
// loops) pinned to other CPUs. Each case's time is the server's CPU per
// MB delivered.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interleaved.h"
#include "sink_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients[] = {10, 100, 1000};
constexpr int kWindowSeconds = 5;
constexpr int kHeadTimeoutSeconds = 30;
constexpr double kStreamBytesPerSecond = 1e6;  // 8 Mbit/s
constexpr size_t kSamplePackets = 7;           // 1316-byte samples, about 760 a second
constexpr size_t kRingPackets = 5320;          // a second of the stream, repeated
const char kUri[] = "live";
const char kFile[] = "live.ts";

std::string g_work;
sinkbench::Placement g_cpus;

// The clients' epoll threads (and CPUs) for a number of clients.
int ClientThreads(int clients) { return clients <= 10 ? 1 : clients <= 100 ? 2 : 4; }

// `packets` null-PID TS packets, continuity counted, a byte pattern after
// their heads.
std::string TsPackets(size_t packets) {
  std::string ts(packets * 188, '\0');
  for (size_t p = 0; p < packets; ++p) {
    char* at = ts.data() + p * 188;
    at[0] = 0x47;
    at[1] = 0x1f;
    at[2] = char(0xff);
    at[3] = char(0x10 | (p & 0x0f));
    for (int b = 4; b < 188; ++b) at[b] = char(p * 7 + size_t(b));
  }
  return ts;
}

// The stream pushed into the sink in real time, sample by sample, from
// construction to destruction.
class LiveFeed {
 public:
  explicit LiveFeed(sinkbench::InProcessSink* sink) : sink_(sink), thread_([this] { Run(); }) {}
  ~LiveFeed() {
    stop_ = true;
    thread_.join();
  }
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  bool failed() const { return failed_; }

 private:
  void Run() {
    const std::string ring = TsPackets(kRingPackets);
    const size_t sample = kSamplePackets * 188;
    const auto start = Clock::now();
    uint64_t pushed = 0;
    size_t at = 0;
    while (!stop_) {
      const double due = std::chrono::duration<double>(Clock::now() - start).count() * kStreamBytesPerSecond;
      while (double(pushed + sample) <= due) {
        if (sink_->Push(reinterpret_cast<const uint8_t*>(ring.data() + at), sample) != S_OK) failed_ = true;
        at = (at + sample) % ring.size();
        pushed += sample;
      }
      std::this_thread::sleep_until(start +
                                    std::chrono::duration<double>(double(pushed + sample) / kStreamBytesPerSecond));
    }
  }

  sinkbench::InProcessSink* sink_;
  std::atomic<bool> stop_{false}, failed_{false};
  std::thread thread_;
};

struct ClientResult {
  int joined = 0, failed = 0, closed = 0;
  double seconds = 0;
  double min = 0, median = 0, total = 0;
};

bool ParseResult(const std::string& line, ClientResult* r) {
  unsigned long long mn = 0, md = 0, mx = 0, total = 0;
  int clients = 0;
  if (std::sscanf(line.c_str(),
                  "RESULT clients=%d joined=%d failed=%d closed=%d seconds=%lf min=%llu median=%llu max=%llu "
                  "total=%llu",
                  &clients, &r->joined, &r->failed, &r->closed, &r->seconds, &mn, &md, &mx, &total) != 9)
    return false;
  r->min = double(mn);
  r->median = double(md);
  r->total = double(total);
  return r->seconds > 0;
}

// The client program on `clients` connections to PORT/PATH; the server's
// CPU read by `cpu` when the window opens and when it closes.
void Fanout(benchmark::State& state, const char* server, int port, const std::string& path,
            const std::function<double()>& cpu) {
  const int clients = int(state.range(0));
  const int threads = ClientThreads(clients);
  for (auto _ : state) {
    int out = -1;
    const std::string err = g_work + "/fanout_" + server + "_" + std::to_string(clients) + ".txt";
    const pid_t pid = velk::bench::SpawnPinned(
        g_cpus.Clients(size_t(threads)),
        {VELK_BENCH_FANOUT_CLIENT, std::to_string(port), path, std::to_string(clients),
         std::to_string(kWindowSeconds), std::to_string(threads), std::to_string(kHeadTimeoutSeconds)},
        err, &out);
    if (pid <= 0) {
      state.SkipWithError("the client program did not start");
      return;
    }
    double c0 = -1, c1 = -1, b0 = 0, b1 = 0;
    ClientResult r;
    bool have = false;
    std::string line;
    while (velk::bench::ReadLine(out, &line)) {
      if (line == "START") {
        c0 = cpu();
        b0 = velk::bench::CpuBusy(g_cpus.serverCpu);
      } else if (line == "END") {
        c1 = cpu();
        b1 = velk::bench::CpuBusy(g_cpus.serverCpu);
      } else {
        have = have || ParseResult(line, &r);
      }
    }
    close(out);
    velk::bench::WaitChild(pid, 30000);
    if (!have) {
      state.SkipWithError("the client program printed no result");
      return;
    }
    if (c0 < 0 || c1 < 0) {
      state.SkipWithError("the server's CPU could not be read");
      return;
    }
    const double mb = r.total / 1e6, stream = kStreamBytesPerSecond * r.seconds;
    const double cpuPerMb = mb > 0 ? (c1 - c0) / mb : 0;
    // No bytes at all: a time of its own so the run still shows.
    state.SetIterationTime(mb > 0 ? cpuPerMb : 1);
    state.counters["MB/s"] = mb / r.seconds;
    state.counters["min_frac"] = r.min / stream;
    state.counters["median_frac"] = r.median / stream;
    state.counters["cpu_ms/MB"] = cpuPerMb * 1e3;
    state.counters["cpu_%"] = (c1 - c0) * 100 / r.seconds;
    state.counters["other_%"] = std::max(0.0, (b1 - b0) - (c1 - c0)) * 100 / r.seconds;
    state.counters["joined"] = r.joined;
    state.counters["closed"] = r.closed;
  }
}

void BM_HttpSinkFanout(benchmark::State& state) {
  sinkbench::InProcessSink sink(VLQ_HTTP_SINK_HTTP_TS, kUri);
  if (sink.error()) {
    state.SkipWithError(sink.error());
    return;
  }
  LiveFeed feed(&sink);
  Fanout(state, "ours", sink.port(), std::string("/") + kUri, [] { return velk::bench::ProcessCpu(); });
  if (feed.failed()) state.SkipWithError("the pin refused a sample");
}

void BM_NginxFanout(benchmark::State& state) {
  const int clients = int(state.range(0));
  // Sends of at most 64 KB, each followed by its share of the second: paced
  // like a live stream rather than a second's worth at once (loopback's
  // socket buffers take that whole).
  velk::bench::PinnedNginx nginx(g_work + "/nginx", g_work + "/nginx_root", g_cpus.serverCpu, clients + 64,
                                 "    limit_rate " + std::to_string(int(kStreamBytesPerSecond)) +
                                     ";\n    sendfile_max_chunk 64k;\n");
  if (!nginx.ok()) {
    std::ifstream log(nginx.error_log());
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    state.SkipWithError("nginx did not start");
    return;
  }
  Fanout(state, "nginx", nginx.port(), std::string("/") + kFile, [&] { return nginx.Cpu(); });
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgName("clients");
  for (int c : kClients) b->Arg(c);
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_HttpSinkFanout)->Apply(Cases);
BENCHMARK(BM_NginxFanout)->Apply(Cases);

void PrintSideBySide(const velk::bench::PairReporter& rep) {
  std::printf("\nOne server CPU (%d); clients (httpsink_fanout_client) on CPUs %s; a %d s window; medians of the "
              "rounds.\n",
              g_cpus.serverCpu, g_cpus.Clients(4).c_str(), kWindowSeconds);
  std::printf("Ours: a live HTTP-TS stream fed at 8 Mbit/s; nginx: a file, limit_rate 1,000,000 bytes/s in 64 KB sends.\n");
  std::printf("min, median: a client's bytes over 8 Mbit/s x the window. CPU/MB: server CPU ms per MB.\n");
  std::printf("CPU %%: the server's share of its CPU; other %%: the rest of that CPU's busy time.\n");
  std::printf("%-8s %-10s %9s %7s %7s %10s %7s %7s %7s %7s\n", "clients", "server", "MB/s", "min", "median",
              "CPU ms/MB", "CPU %", "other %", "joined", "closed");
  for (int c : kClients) {
    const std::string args = "/clients:" + std::to_string(c);
    for (const auto& [label, name] :
         {std::pair{"HTTP sink", "BM_HttpSinkFanout" + args}, std::pair{"nginx", "BM_NginxFanout" + args}}) {
      if (rep.Real(name) < 0) {
        std::printf("%-8d %-10s (not run)\n", c, label);
        continue;
      }
      std::printf("%-8d %-10s %9.2f %7.3f %7.3f %10.3f %7.1f %7.1f %7.0f %7.0f\n", c, label,
                  rep.Counter(name, "MB/s"), rep.Counter(name, "min_frac"), rep.Counter(name, "median_frac"),
                  rep.Counter(name, "cpu_ms/MB"), rep.Counter(name, "cpu_%"), rep.Counter(name, "other_%"),
                  rep.Counter(name, "joined"), rep.Counter(name, "closed"));
    }
  }
  std::printf("\nTargets (not asserted): every client gets the whole stream (min >= 0.95); CPU/MB nginx/ours >= 0.5.\n");
  std::printf("%-8s %10s %9s %18s %9s\n", "clients", "our min", "", "CPU/MB nginx/ours", "");
  for (int c : kClients) {
    const std::string args = "/clients:" + std::to_string(c);
    const std::string ours = "BM_HttpSinkFanout" + args, theirs = "BM_NginxFanout" + args;
    if (rep.Real(ours) < 0 || rep.Real(theirs) < 0) {
      std::printf("%-8d (not run)\n", c);
      continue;
    }
    const double least = rep.Counter(ours, "min_frac");
    const double oc = rep.Counter(ours, "cpu_ms/MB"), tc = rep.Counter(theirs, "cpu_ms/MB");
    const double ratio = oc > 0 ? tc / oc : 0;
    std::printf("%-8d %10.3f %9s %17.3fx %9s\n", c, least, least >= 0.95 ? "met" : "MISSED", ratio,
                ratio >= 0.5 ? "met" : "MISSED");
  }
}

// nginx's file: long enough to outlast the slowest start and the window.
bool MakeNginxFile() {
  std::filesystem::create_directories(g_work + "/nginx_root");
  std::ofstream f(g_work + "/nginx_root/" + kFile, std::ios::binary);
  const std::string second = TsPackets(kRingPackets);
  for (int s = 0; s < kHeadTimeoutSeconds + kWindowSeconds + 10; ++s) f << second;
  if (!f) std::fprintf(stderr, "could not write nginx's file in %s\n", g_work.c_str());
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  return sinkbench::RunBench(argc, argv, "bench_httpsink_fanout", 2, &g_cpus, &g_work, MakeNginxFile, PrintSideBySide);
}
