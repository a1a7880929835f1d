// CPU time per delivered RTP packet of the RTSP server library serving one
// live H.264 + AAC stream to 1, 100 and 1000 loopback clients, beside
// GStreamer's RTSP server (gst_rtsp_server.py: one shared media reading
// the same clip) serving the same clients, in the same run.
//
// The clients are our load client (one epoll thread receiving every
// session's RTP and RTCP). For our server, which runs in this process with
// the thread that pushes the clip in real time, the CPU is the process's
// (getrusage) less the load client's receiving thread; for GStreamer the
// CPU of its process (/proc/<pid>/stat). Both are taken over the same
// window once every session plays, and divided by the RTP packets the
// clients received in it. The benchmark's time is that CPU time per
// packet (manual time); the ratios ours / GStreamer come at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "ratio_reporter.h"
#include "rtsp_load_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kClipSeconds = 90;   // longer than a run: GStreamer's media ends with the file
constexpr int kWindowMs = 10000;   // the measured time, every session playing
constexpr int kFrameMs = 40;
const char* const kName = "live";

std::string g_dir;
std::string g_script;
std::vector<Bytes> g_video, g_audio;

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
  if (std::system(cmd.c_str()) != 0) return false;
  g_video = velktest::SplitAccessUnits(ReadFile(g_dir + "/clip.h264"));
  g_audio = SplitAdts(ReadFile(g_dir + "/clip.aac"));
  return g_video.size() > 100 && g_audio.size() > 100;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// utime + stime of another process, in seconds; -1 when it is gone.
double OtherCpu(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string f;
  unsigned long long ut = 0, st = 0;
  for (int i = 3; i <= 15 && in >> f; ++i) {
    if (i == 14) ut = std::strtoull(f.c_str(), nullptr, 10);
    if (i == 15) st = std::strtoull(f.c_str(), nullptr, 10);
  }
  return double(ut + st) / sysconf(_SC_CLK_TCK);
}

// Our server in this process, fed in real time from a thread.
class OurServer {
 public:
  bool Start() {
    port_ = rtspload::FreeTcpPort();
    if (VelkRtspServerInit(&server_, "", port_, VLQ_RTSP_MAX_CLIENTS) != VLQ_RTSP_EC_SUCCESS) return false;
    streamer_ = VelkRtspServerAddUri(server_, kName);
    VLQ_RTSP_PAYLOAD_INFO v{500, 0, 0}, a{64, 48000, 2};
    if (!streamer_ || VelkRtspServerAddPayloadType(streamer_, VLQ_RTSP_MEDIA_VIDEO, &vpt_, &v) != 0 ||
        VelkRtspServerAddPayloadType(streamer_, VLQ_RTSP_MEDIA_AUDIO, &apt_, &a) != 0)
      return false;
    pusher_ = std::thread([this] { Push(); });
    return true;
  }
  ~OurServer() {
    stop_ = true;
    if (pusher_.joinable()) pusher_.join();
    if (server_) VelkRtspServerUninit(server_);
  }
  int port() const { return port_; }

 private:
  void Push() {
    const auto start = Clock::now();
    size_t vi = 0, ai = 0;
    uint32_t loop = 0;
    const uint32_t clip_ms = static_cast<uint32_t>(std::min(g_video.size() * kFrameMs, g_audio.size() * 1024 * 1000 / 48000));
    while (!stop_) {
      const uint32_t off = 1000 + loop * clip_ms;
      const uint32_t vt = off + static_cast<uint32_t>(vi * kFrameMs);
      const uint32_t at = off + static_cast<uint32_t>(ai * 1024 * 1000 / 48000);
      const bool vdone = vi >= g_video.size() || vt >= off + clip_ms, adone = ai >= g_audio.size() || at >= off + clip_ms;
      if (vdone && adone) {
        vi = ai = 0;
        ++loop;
        continue;
      }
      const bool video = !vdone && (adone || vt <= at);
      const uint32_t t = video ? vt : at;
      const auto when = start + std::chrono::milliseconds(t - 1000);
      while (!stop_ && Clock::now() < when) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const Bytes& u = video ? g_video[vi++] : g_audio[ai++];
      VelkRtspServerPushData(streamer_, video ? vpt_ : apt_, u.data(), static_cast<int>(u.size()), t);
    }
  }

  void* server_ = nullptr;
  void* streamer_ = nullptr;
  int vpt_ = 0, apt_ = 0, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread pusher_;
};

// gst_rtsp_server.py as a child process.
class GstServer {
 public:
  bool Start() {
    port_ = rtspload::FreeTcpPort();
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string port = std::to_string(port_), clip = g_dir + "/clip.mkv";
      execl("/usr/bin/python3", "python3", g_script.c_str(), port.c_str(), kName, clip.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    char buf[64] = {};
    const ssize_t n = pid_ > 0 ? read(out[0], buf, sizeof buf - 1) : -1;
    close(out[0]);
    return n > 0 && std::string(buf).find("READY") != std::string::npos;
  }
  ~GstServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// What one run measured.
struct Result {
  std::string error;  // empty when it worked
  std::string label;
  double cpu_per_packet = 0;
  double packets_per_s = 0, mbit_per_s = 0, server_cpu_percent = 0, client_cpu_percent = 0;
};

// Sets up `clients` sessions, waits a moment for them to settle, then
// measures the window: CPU of the server over packets received.
Result RunOnce(int clients, int port, bool keep_connection, int parallel, const std::function<double()>& cpu) {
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
  const double c0 = cpu(), r0 = client.ReceiverCpuSeconds();
  const uint64_t p0 = client.TotalPackets(), b0 = client.TotalBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
  const double c1 = cpu(), r1 = client.ReceiverCpuSeconds();
  const uint64_t p1 = client.TotalPackets(), b1 = client.TotalBytes();
  client.Teardown();
  if (c0 < 0 || c1 < 0) {
    res.error = "the server process ended during the run";
    return res;
  }
  const double server_cpu = (c1 - c0) - (keep_connection ? 0.0 : (r1 - r0));
  const double packets = double(p1 - p0);
  if (packets <= 0 || server_cpu < 0) {
    res.error = "no packets received";
    return res;
  }
  res.cpu_per_packet = server_cpu / packets;
  res.packets_per_s = packets * 1000 / kWindowMs;
  res.mbit_per_s = double(b1 - b0) * 8 / 1e6 * 1000 / kWindowMs;
  res.server_cpu_percent = server_cpu * 100 * 1000 / kWindowMs;
  res.client_cpu_percent = (r1 - r0) * 100 * 1000 / kWindowMs;
  return res;
}

void Report(benchmark::State& state, const Result& r) {
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  state.SetIterationTime(r.cpu_per_packet);
  if (!r.label.empty()) state.SetLabel(r.label);
  state.counters["packets/s"] = r.packets_per_s;
  state.counters["Mbit/s"] = r.mbit_per_s;
  state.counters["server_cpu_%"] = r.server_cpu_percent;
  state.counters["client_cpu_%"] = r.client_cpu_percent;
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    OurServer server;
    Result r;
    if (!server.Start()) {
      r.error = "server did not start";
    } else {
      // Ready once the parameter sets went through.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      // In this process: the process's CPU less the load client's thread.
      r = RunOnce(static_cast<int>(state.range(0)), server.port(), false, 32, [] { return ProcessCpu(); });
    }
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
      GstServer server;
      if (!server.Start()) {
        r = Result();
        r.error = "GStreamer's RTSP server did not start (gir1.2-gst-rtsp-server-1.0, python3-gi)";
        break;
      }
      const pid_t pid = server.pid();
      // GStreamer drops a session when its connection closes: the client
      // keeps them open. Its CPU is read from its own process, so the
      // client's thread is not in it. Sessions are set up 4 at a time.
      r = RunOnce(static_cast<int>(state.range(0)), server.port(), true, 4, [pid] { return OtherCpu(pid); });
      if (r.error.empty()) {
        if (attempt > 1) r.label += (r.label.empty() ? "" : "; ") + std::string("attempt ") + std::to_string(attempt);
        break;
      }
      std::fprintf(stderr, "GStreamer run %d failed: %s\n", attempt, r.error.c_str());
    }
    Report(state, r);
  }
}

}  // namespace

BENCHMARK(BM_Ours)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GStreamer)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_script = std::filesystem::path(VELK_BENCH_RTSP_DIR) / "gst_rtsp_server.py";
  WSADATA data;
  if (WSAStartup(0x0202, &data) != 0 || !MakeClip()) {
    std::fprintf(stderr, "cannot make the clip (ffmpeg) or start Windows Sockets\n");
    return 1;
  }
  std::printf("Time: server CPU per RTP packet received by the clients (manual time).\n");
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU per delivered packet, ours / GStreamer (below 1: ours is cheaper):\n");
  for (const char* n : {"1", "100", "1000"})
    reporter.PrintRatio((std::string(n) + " clients").c_str(), std::string("BM_Ours/") + n,
                        std::string("BM_GStreamer/") + n);
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  WSACleanup();
  return 0;
}
