// Server CPU per delivered byte of the RTSP server library serving one
// live H.264 + AAC stream to 1, 100 and 1000 loopback clients, beside
// GStreamer's RTSP server (gst_rtsp_server.py: one shared media reading
// the same clip) serving the same clients, interleaved over rounds; and
// what each server costs idle (no client) over a few seconds.
//
// Both servers run as child processes pinned to one CPU (--server-cpu,
// default 1): ours is this program run again with --serve (the library
// fed the clip in real time by a thread of its own), GStreamer's is the
// script. The clients are our load client (one epoll thread receiving
// every session's RTP and RTCP) in this process, on the other CPUs. A
// server's CPU is its process's utime + stime from /proc, taken over the
// same window once every session plays, and divided by the RTP bytes the
// clients received in it. That time per byte is the benchmark's (manual)
// time; the ratios GStreamer / ours come at the end (above 1: ours is
// cheaper).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelkRtspServer.h"
#include "access_units.h"
#include "interleaved.h"
#include "rtsp_load_client.h"
#include "server_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kClipSeconds = 90;  // longer than a run: GStreamer's media ends with the file
constexpr int kWindowMs = 10000;  // the measured time, every session playing
constexpr int kIdleMs = 5000;     // the idle measure
constexpr int kFrameMs = 40;
const char* const kName = "live";

std::string g_self;
std::string g_dir;
std::string g_script;
int g_server_cpu = 1;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Bytes> SplitAdts(const std::string& es) {
  std::vector<Bytes> frames;
  size_t i = 0;
  while (i + 7 <= es.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(es.data()) + i;
    const size_t len = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    if (p[0] != 0xff || len < 7 || i + len > es.size()) break;
    frames.emplace_back(p, p + len);
    i += len;
  }
  return frames;
}

bool MakeClip() {
  char tmpl[] = "/tmp/bench-rtsp.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string secs = std::to_string(kClipSeconds);
  const std::string cmd =
      "cd '" + g_dir + "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t " + secs +
      " -c:v libx264 -preset veryfast -b:v 500k -maxrate 600k -bufsize 600k -g 50 -bf 0 -pix_fmt yuv420p "
      "-x264-params slices=4:aud=0:scenecut=0 -ac 2 -c:a aac -b:a 64k clip.mkv"
      " && ffmpeg -v error -y -i clip.mkv -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 clip.h264"
      " && ffmpeg -v error -y -i clip.mkv -map 0:a -c copy -f adts clip.aac";
  return std::system(cmd.c_str()) == 0;
}

// Every CPU of this process's set but the server's (all of them when that
// leaves none).
void KeepOffServerCpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  cpu_set_t rest = set;
  CPU_CLR(g_server_cpu, &rest);
  if (CPU_COUNT(&rest) > 0) sched_setaffinity(0, sizeof rest, &rest);
}

// --serve PORT DIR: our server on PORT fed DIR's clip in real time until
// SIGTERM; "READY" on standard output once it listens.
std::atomic<bool> g_stop{false};

int Serve(int port, const std::string& dir) {
  signal(SIGTERM, [](int) { g_stop = true; });
  const std::vector<Bytes> video = velktest::SplitAccessUnits(ReadFile(dir + "/clip.h264"));
  const std::vector<Bytes> audio = SplitAdts(ReadFile(dir + "/clip.aac"));
  WSADATA data;
  if (video.size() < 100 || audio.size() < 100 || WSAStartup(0x0202, &data) != 0) return 1;
  void* server = nullptr;
  if (VelkRtspServerInit(&server, "", port, VLQ_RTSP_MAX_CLIENTS) != VLQ_RTSP_EC_SUCCESS) return 1;
  void* streamer = VelkRtspServerAddUri(server, kName);
  int vpt = 0, apt = 0;
  VLQ_RTSP_PAYLOAD_INFO v{500, 0, 0}, a{64, 48000, 2};
  if (!streamer || VelkRtspServerAddPayloadType(streamer, VLQ_RTSP_MEDIA_VIDEO, &vpt, &v) != 0 ||
      VelkRtspServerAddPayloadType(streamer, VLQ_RTSP_MEDIA_AUDIO, &apt, &a) != 0)
    return 1;
  // The library's lines go to the pipe until READY, then nowhere.
  std::printf("READY\n");
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, 1);
  const auto start = Clock::now();
  size_t vi = 0, ai = 0;
  uint32_t loop = 0;
  const uint32_t clip_ms =
      static_cast<uint32_t>(std::min(video.size() * kFrameMs, audio.size() * 1024 * 1000 / 48000));
  while (!g_stop) {
    const uint32_t off = 1000 + loop * clip_ms;
    const uint32_t vt = off + static_cast<uint32_t>(vi * kFrameMs);
    const uint32_t at = off + static_cast<uint32_t>(ai * 1024 * 1000 / 48000);
    const bool vdone = vi >= video.size() || vt >= off + clip_ms, adone = ai >= audio.size() || at >= off + clip_ms;
    if (vdone && adone) {
      vi = ai = 0;
      ++loop;
      continue;
    }
    const bool is_video = !vdone && (adone || vt <= at);
    const uint32_t t = is_video ? vt : at;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(t - 1000));
    const Bytes& u = is_video ? video[vi++] : audio[ai++];
    VelkRtspServerPushData(streamer, is_video ? vpt : apt, u.data(), static_cast<int>(u.size()), t);
  }
  VelkRtspServerUninit(server);
  WSACleanup();
  return 0;
}

// A server as a child process pinned to the server CPU: `argv` run once it
// is pinned; ready when it prints READY.
class ServerProcess {
 public:
  bool Start(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      velk::bench::PinToCpu(g_server_cpu);
      velk::bench::RaiseDescriptorLimit();
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    // What it prints up to READY (the end of the pipe when it fails).
    std::string said;
    char buf[256];
    ssize_t n = 0;
    while (pid_ > 0 && said.find("READY") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
      said.append(buf, size_t(n));
    close(out[0]);
    return said.find("READY") != std::string::npos;
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

enum class Kind { Ours, GStreamer };

// Starts one server of `kind` on `port`.
bool StartServer(Kind kind, int port, ServerProcess* server) {
  const std::string p = std::to_string(port);
  if (kind == Kind::Ours) {
    if (!server->Start({g_self, "--serve", p, g_dir})) return false;
    // Ready once the parameter sets went through.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return true;
  }
  return server->Start({"/usr/bin/python3", g_script, p, kName, g_dir + "/clip.mkv"});
}

// What one run measured.
struct Result {
  std::string error;  // empty when it worked
  std::string label;
  double cpu_per_byte = 0, cpu_per_packet = 0;
  double packets_per_s = 0, mbit_per_s = 0, server_cpu_percent = 0;
};

// Sets up `clients` sessions, each holding its connection until TEARDOWN,
// waits a moment for them to settle, then measures the window: CPU of the
// server over bytes received.
Result RunOnce(int clients, int port, bool keep_connection, int parallel, pid_t server) {
  Result res;
  rtspload::LoadClient client;
  rtspload::Options o;
  o.port = port;
  o.name = kName;
  o.keep_connection = keep_connection;
  o.timeout_ms = 30000;
  o.parallel = parallel;
  const int ok = client.AddSessions(o, clients);
  if (ok == 0) {
    res.error = "no session plays";
    return res;
  }
  if (ok < clients) {
    // Measured with the sessions that play; what stopped the others is told.
    std::map<std::string, int> why;
    for (const auto& s : client.Snapshot())
      if (!s.playing) ++why[s.error];
    res.label = std::to_string(ok) + " of " + std::to_string(clients) + " sessions play";
    for (const auto& [step, n] : why) res.label += "; " + std::to_string(n) + " failed at " + step;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const double c0 = velk::bench::ProcessCpu(server);
  const uint64_t p0 = client.TotalPackets(), b0 = client.TotalBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
  const double c1 = velk::bench::ProcessCpu(server);
  const uint64_t p1 = client.TotalPackets(), b1 = client.TotalBytes();
  client.Teardown();
  if (c0 < 0 || c1 < 0) {
    res.error = "the server process ended during the run";
    return res;
  }
  const double server_cpu = c1 - c0;
  const double packets = double(p1 - p0), bytes = double(b1 - b0);
  if (packets <= 0 || bytes <= 0) {
    res.error = "no packets received";
    return res;
  }
  res.cpu_per_byte = server_cpu / bytes;
  res.cpu_per_packet = server_cpu / packets;
  res.packets_per_s = packets * 1000 / kWindowMs;
  res.mbit_per_s = bytes * 8 / 1e6 * 1000 / kWindowMs;
  res.server_cpu_percent = server_cpu * 100 * 1000 / kWindowMs;
  return res;
}

void Report(benchmark::State& state, const Result& r) {
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  state.SetIterationTime(r.cpu_per_byte);
  if (!r.label.empty()) state.SetLabel(r.label);
  state.counters["cpu_us/packet"] = r.cpu_per_packet * 1e6;
  state.counters["packets/s"] = r.packets_per_s;
  state.counters["Mbit/s"] = r.mbit_per_s;
  state.counters["server_cpu_%"] = r.server_cpu_percent;
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    const int port = rtspload::FreeTcpPort();
    ServerProcess server;
    Result r;
    // The same clients as GStreamer's: each keeps its connection open.
    if (!StartServer(Kind::Ours, port, &server)) r.error = "server did not start";
    else r = RunOnce(static_cast<int>(state.range(0)), port, true, 32, server.pid());
    Report(state, r);
  }
}

void BM_GStreamer(benchmark::State& state) {
  for (auto _ : state) {
    Result r;
    // GStreamer 1.22's server sometimes aborts on an assertion
    // (gst_rtsp_media_get_rates) while many clients of one shared media
    // PLAY at once: a fresh server, up to three times.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const int port = rtspload::FreeTcpPort();
      ServerProcess server;
      if (!StartServer(Kind::GStreamer, port, &server)) {
        r = Result();
        r.error = "GStreamer's RTSP server did not start (gir1.2-gst-rtsp-server-1.0, python3-gi)";
        break;
      }
      // GStreamer drops a session when its connection closes: the client
      // keeps them open. Sessions are set up 4 at a time.
      r = RunOnce(static_cast<int>(state.range(0)), port, true, 4, server.pid());
      if (r.error.empty()) {
        if (attempt > 1) r.label += (r.label.empty() ? "" : "; ") + std::string("attempt ") + std::to_string(attempt);
        break;
      }
      std::fprintf(stderr, "GStreamer run %d failed: %s\n", attempt, r.error.c_str());
    }
    Report(state, r);
  }
}

// A server with no client: its CPU over kIdleMs, as a share of one CPU
// (the time is CPU seconds per second).
void BM_Idle(benchmark::State& state, Kind kind) {
  for (auto _ : state) {
    ServerProcess server;
    if (!StartServer(kind, rtspload::FreeTcpPort(), &server)) {
      state.SkipWithError("server did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double c0 = velk::bench::ThreadsCpu(server.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
    const double c1 = velk::bench::ThreadsCpu(server.pid());
    if (c0 < 0 || c1 < 0) {
      state.SkipWithError("the server process ended during the run");
      return;
    }
    const double share = (c1 - c0) * 1000 / kIdleMs;
    state.SetIterationTime(share);
    state.counters["cpu_%"] = share * 100;
  }
}

}  // namespace

BENCHMARK(BM_Ours)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GStreamer)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_Idle, ours, Kind::Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Idle, gstreamer, Kind::GStreamer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) return Serve(std::atoi(argv[2]), argv[3]);
  // --server-cpu=N: the CPU both servers are pinned to.
  g_server_cpu = velk::bench::TakeServerCpuFlag(&argc, argv, g_server_cpu);
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  g_self = std::filesystem::read_symlink("/proc/self/exe");
  g_script = std::filesystem::path(VELK_BENCH_RTSP_DIR) / "gst_rtsp_server.py";
  KeepOffServerCpu();
  WSADATA data;
  if (WSAStartup(0x0202, &data) != 0 || !MakeClip()) {
    std::fprintf(stderr, "cannot make the clip (ffmpeg) or start Windows Sockets\n");
    return 1;
  }
  std::printf("Servers pinned to CPU %d, clients on the others.\n", g_server_cpu);
  std::printf("Time: server CPU per RTP byte received by the clients; idle: CPU seconds per second.\n");
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nServer CPU per delivered byte, GStreamer / ours (median of rounds; above 1: ours is cheaper):\n");
  for (const char* n : {"1", "100", "1000"}) {
    const double ours = reporter.Real(std::string("BM_Ours/") + n);
    const double theirs = reporter.Real(std::string("BM_GStreamer/") + n);
    if (ours <= 0 || theirs <= 0) std::printf("  %-12s (not run)\n", (std::string(n) + " clients").c_str());
    else
      std::printf("  %-12s ours %7.2f ns/byte  GStreamer %7.2f ns/byte  ratio %5.2fx\n",
                  (std::string(n) + " clients").c_str(), ours, theirs, theirs / ours);
  }
  // Milliseconds of CPU per second: a tenth of a percent each.
  // (The stream is fed live meanwhile: ours packetises and paces it with no one to send to.)
  std::printf("Idle server (no client), %% of one CPU:");
  for (const char* n : {"ours", "gstreamer"}) {
    const double ms = reporter.Real(std::string("BM_Idle/") + n);
    if (ms < 0) std::printf("  %s (not run)", n);
    else std::printf("  %s %.3f", n, ms / 10);
  }
  std::printf("\n");
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  WSACleanup();
  return 0;
}
