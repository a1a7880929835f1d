// 1280x720 YUY2 frames held in memory pushed unpaced through
// VelkNSProcessInput, encoded as H.264 and sent as a transport stream over
// UDP to loopback (streaming type 1), beside the same frames through libyuv,
// libavcodec's libx264 with the same x264 settings and libavformat's mpegts
// muxer writing to udp:// (pkt_size=1316), in process. Both streams go to
// the same receiver of our own that counts video PES starts: a run ends
// when the receiver has the run's frames. Interleaved over rounds; prints
// frames per second and CPU, and the ratios ours / libavcodec (above 1:
// ours better). `ffmpeg ... -i - ... udp://` fed through a pipe is an
// extra line.
//
// Without a GPU the library's H.264 goes through the x264 filter's encode
// mode 1 and the VideoEncoderPL stand-in, which encodes with x264: preset
// "veryfast" for the default search mode (property 1 maps to the filter's
// search mode 2), tune zerolatency, average bit rate with no VBV, a fixed
// GOP, no B pictures, two reference frames, high profile, AUDs. The
// yardstick gets the same settings. The stored frame rate is set far above
// the push rate so that the pause filter passes every frame; the Quick
// Sync path hands the encoder 60 fps (its cap), and the yardstick gets 60
// fps, so both spend the same bits per picture.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelkStreamingAPI.h"
#include "bench_root.h"
#include "interleaved.h"
#include "lavc_x264.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kWidth = 1280, kHeight = 720;
constexpr DWORD kStoredRate = 100000;  // x 100: far above any push rate
constexpr int kEncoderFps = 60;        // the Quick Sync path's cap
constexpr int kKbps = 4000, kGop = 30;
constexpr int kDistinct = 60;  // distinct pictures, pushed in turn
constexpr int kFrames = 300;   // frames per run
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
constexpr int kRunDeadlineS = 120;

std::string g_dir;
std::vector<BYTE> g_frames;

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A UDP socket on 127.0.0.1 counting the video PES starts (stream ids
// 0xE0..0xEF) of the transport stream that comes, on a thread of its own.
class FrameCounter {
 public:
  FrameCounter() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int rcvbuf = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~FrameCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  int frames() const { return frames_.load(); }
  void Reset() { frames_ = 0; }
  // Waits until `n` frames came; false after the deadline.
  bool WaitFrames(int n, Clock::time_point until) const {
    while (frames_.load() < n) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  void Loop() {
    std::vector<uint8_t> d(65536);
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, d.data(), d.size(), 0);
      for (ssize_t at = 0; at + 188 <= n; at += 188) {
        const uint8_t* t = d.data() + at;
        if (t[0] != 0x47 || !(t[1] & 0x40) || !(t[3] & 0x10)) continue;
        size_t off = 4;
        if (t[3] & 0x20) off += 1 + size_t(t[4]);
        if (off + 4 <= 188 && t[off] == 0 && t[off + 1] == 0 && t[off + 2] == 1 && (t[off + 3] & 0xF0) == 0xE0)
          ++frames_;
      }
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> frames_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool Prepare() {
  if (g_dir.empty()) return false;
  std::istringstream modules(VELK_BENCH_MODULES);
  std::string m;
  while (std::getline(modules, m, ','))
    if (!m.empty() && !Run(std::string("'") + VELK_BENCH_REGSVR + "' /s '" + m + "'")) return false;
  const std::string raw = g_dir + "/frames.yuy2";
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
           std::to_string(kDistinct) + " -pix_fmt yuyv422 -f rawvideo '" + raw + "'"))
    return false;
  FILE* f = std::fopen(raw.c_str(), "rb");
  if (!f) return false;
  g_frames.resize(kFrameBytes * kDistinct);
  const size_t got = std::fread(g_frames.data(), 1, g_frames.size(), f);
  std::fclose(f);
  std::remove(raw.c_str());
  return got == g_frames.size();
}

bool Check(LONG r, const char* what) {
  if (r != 0) std::fprintf(stderr, "%s failed: %d\n", what, int(r));
  return r == 0;
}

// One stream of kFrames frames through the library: seconds from the first
// push to the last frame at the receiver, or -1.
double StreamThroughLibrary(FrameCounter& rx) {
  VLQ_NS_HANDLE h = nullptr;
  if (!Check(VelkNSCreateObject(&h), "VelkNSCreateObject")) return -1;
  const std::u16string loopback = u"127.0.0.1";
  int32_t port = rx.port(), kbps = kKbps, gop = kGop;
  VLQ_VIDEO_SAMPLE_INFO video = {kWidth, kHeight, 0, kStoredRate};
  bool ok = Check(VelkNSSetConfiguration(h, VLQ_NS_INPUTTYPE_RAWVIDEO, VLQ_NS_STREAMTYPE_UDP, VLQ_NS_ENCODER_H264),
                  "VelkNSSetConfiguration") &&
            Check(VelkNSSetInputProperty(h, VLQ_NS_INPUT_VIDEO, &video), "VelkNSSetInputProperty") &&
            Check(VelkNSSetEncoderProperty(h, VLQ_NS_H264_BITRATE, &kbps), "bit rate") &&
            Check(VelkNSSetEncoderProperty(h, VLQ_NS_H264_GOP, &gop), "GOP") &&
            Check(VelkNSSetStreamingProperty(h, VLQ_NS_NET_DEST_ADDRESS, (void*)loopback.c_str()), "destination") &&
            Check(VelkNSSetStreamingProperty(h, VLQ_NS_NET_LOCAL_ADDRESS, (void*)loopback.c_str()), "local") &&
            Check(VelkNSSetStreamingProperty(h, VLQ_NS_NET_PORT, &port), "port") &&
            Check(VelkNSStartStreaming(h), "VelkNSStartStreaming");
  double seconds = -1;
  if (ok) {
    rx.Reset();
    const Clock::time_point start = Clock::now(), until = start + std::chrono::seconds(kRunDeadlineS);
    // Unpaced: the next picture as soon as the previous push returned (a
    // short yield keeps the pushing thread off the encoder's cores); the
    // push source passes over what its ring has no room for.
    for (int i = 0; rx.frames() < kFrames && Clock::now() < until; ++i) {
      const int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 100;
      VLQ_NS_INPUT_SAMPLE s = {1, VLQ_NS_INPUTTYPE_RAWVIDEO, stamp, DWORD(kFrameBytes), kWidth * 2,
                               g_frames.data() + kFrameBytes * size_t(i % kDistinct)};
      if (VelkNSProcessInput(h, &s) < 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (rx.frames() >= kFrames) seconds = std::chrono::duration<double>(Clock::now() - start).count();
    VelkNSStopStreaming(h);
  }
  VelkNSDeleteObject(h);
  return seconds;
}

// The x264 settings of the stand-in on the library's H.264 path.
velk::bench::X264RoadSettings RoadSettings() {
  velk::bench::X264RoadSettings s;
  s.width = int(kWidth);
  s.height = int(kHeight);
  s.fps_num = kEncoderFps;
  s.kbps = kKbps;
  s.gop = kGop;
  s.preset = "veryfast";
  s.tune = "zerolatency";
  s.params = "keyint=" + std::to_string(kGop) + ":min-keyint=" + std::to_string(kGop) +
             ":scenecut=0:open-gop=0:bframes=0:ref=2:bitrate=" + std::to_string(kKbps) +
             ":aud=1:repeat-headers=1:sar=1/1";
  return s;
}

// The same frames through libavcodec's libx264 and libavformat's mpegts
// muxer to UDP: seconds from the start to the last frame at the receiver,
// or -1.
double StreamThroughLavc(FrameCounter& rx) {
  rx.Reset();
  const Clock::time_point start = Clock::now();
  velk::bench::LavcX264Road road;
  bool ok = road.Open(RoadSettings(), "mpegts", "udp://127.0.0.1:" + std::to_string(rx.port()) + "?pkt_size=1316");
  for (int n = 0; ok && n < kFrames; ++n) ok = road.Encode(g_frames.data() + kFrameBytes * size_t(n % kDistinct), n);
  ok = road.Close() && ok;
  ok = ok && rx.WaitFrames(kFrames, Clock::now() + std::chrono::seconds(10));
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// Extra line: the ffmpeg command fed the frames through a pipe.
double StreamThroughFfmpeg(FrameCounter& rx) {
  const std::string cmd = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuyv422 -s 1280x720 -r " +
                          std::to_string(kEncoderFps) + " -i - -c:v libx264 -preset veryfast -tune zerolatency"
                          " -profile:v high -pix_fmt yuv420p -b:v " + std::to_string(kKbps) + "k -x264-params '" +
                          RoadSettings().params + "' -f mpegts 'udp://127.0.0.1:" + std::to_string(rx.port()) +
                          "?pkt_size=1316'";
  rx.Reset();
  const Clock::time_point start = Clock::now();
  FILE* pipe = ::popen(cmd.c_str(), "w");
  if (!pipe) return -1;
  bool ok = true;
  for (int i = 0; ok && i < kFrames; ++i)
    ok = std::fwrite(g_frames.data() + kFrameBytes * size_t(i % kDistinct), 1, kFrameBytes, pipe) == kFrameBytes;
  ok = ::pclose(pipe) == 0 && ok;
  ok = ok && rx.WaitFrames(kFrames, Clock::now() + std::chrono::seconds(10));
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

void Measure(benchmark::State& state, double (*run)(FrameCounter&)) {
  FrameCounter rx;
  if (!rx.ok()) {
    state.SkipWithError("no UDP receiver");
    return;
  }
  for (auto _ : state) {
    if (run(rx) < 0) {
      state.SkipWithError("the stream did not deliver its frames");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(kFrames) * int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(kFrameBytes) * kFrames * int64_t(state.iterations()));
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StreamingLibraryUdp(benchmark::State& state) { Measure(state, StreamThroughLibrary); }
void BM_LavcX264MpegtsUdp(benchmark::State& state) { Measure(state, StreamThroughLavc); }
void BM_FfmpegCommandUdp(benchmark::State& state) { Measure(state, StreamThroughFfmpeg); }

#define VELK_ROAD(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2)
VELK_ROAD(BM_StreamingLibraryUdp);
VELK_ROAD(BM_LavcX264MpegtsUdp);
VELK_ROAD(BM_FfmpegCommandUdp);

}  // namespace

int main(int argc, char** argv) {
  // The library reads the runtime root when it loads.
  g_dir = velk::bench::RestartInOwnRoot(argv, "VELK_BENCH_STREAM_ROOT");
  velk::bench::InitializeInterleaved(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the frames or register the filters\n");
    return 1;
  }
  if (VelkNSInitialize() != 0) return 1;
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours beside theirs, median rounds (above 1: ours better)\n");
  reporter.PrintPair("streaming library TS/UDP / lavc libx264 mpegts/UDP", "BM_StreamingLibraryUdp",
                     "BM_LavcX264MpegtsUdp");
  std::printf("extra (a process fed through a pipe, not the yardstick)\n");
  // The command's CPU is its child's, not counted in the process clock.
  if (reporter.Real("BM_StreamingLibraryUdp") > 0 && reporter.Real("BM_FfmpegCommandUdp") > 0)
    std::printf("%-52s throughput %6.2fx\n", "streaming library TS/UDP / ffmpeg command",
                reporter.Real("BM_FfmpegCommandUdp") / reporter.Real("BM_StreamingLibraryUdp"));
  VelkNSUninitialize();
  benchmark::Shutdown();
  if (!std::getenv("VELK_KEEP_ROOT")) Run("rm -rf '" + g_dir + "'");
  return 0;
}
