// The HLS road of the HLS TS muxer filter (parsers, packetiser, 2 s
// segment files and the sliding playlist, plain and AES-128) against
// `ffmpeg -c copy -f hls -hls_time 2` (and `-hls_key_info_file`) on the
// same 8 Mbit/s H.264 + AAC. The filter runs in a graph without a clock:
// a pusher filter delivers a clip held in memory, repeated with shifted
// times, and the bytes are counted once the last segment is listed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "av_clip.h"
#include "bench_root.h"
#include "clip_pusher.h"
#include "http_test_server.h"
#include "ratio_reporter.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_hls_ts_muxer.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kRepeats = 9;  // three minutes
constexpr int kSegmentSeconds = 2;

velk::bench::AvClip g_clip;
std::string g_work;  // where both write their segments
curlwebtest::CannedServer* g_keyServer = nullptr;

// Counts finished segments (the muxer's callback, on its output thread).
struct SegmentCount {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  static void CALLBACK OnSegment(DWORD, void* context) {
    auto* c = static_cast<SegmentCount*>(context);
    std::lock_guard<std::mutex> lock(c->mu);
    ++c->count;
    c->cv.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(120), [&] { return count >= n; });
  }
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool FirstSegmentEncrypted(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".ts") continue;
    const std::vector<uint8_t> head = velk::bench::ReadWhole(e.path().string());
    return !head.empty() && head[0] != 0x47;
  }
  return false;
}

// One run of the filter; false (and the reason) when it could not finish.
bool RunMuxer(bool aes, double* seconds, const char** why) {
  const std::string dir = g_work + (aes ? "/ours_aes" : "/ours");
  std::filesystem::create_directories(dir);
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> mux;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  CoCreateInstance(CLSID_HlsTsMuxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&mux));
  CComQIPtr<IHlsTsMuxer5> cfg(mux);
  if (!graph || !mux || !cfg) return *why = "no filter graph or muxer", false;
  SegmentCount segments;
  cfg->SetFileOutput(HLS_FILE_OUTPUT_HLS);
  cfg->SetOutputFolder(U16(dir).c_str());
  cfg->SetSegmentDuration(kSegmentSeconds * 1000);
  cfg->SetSegmentNumber(5);
  cfg->SetSegmentCallback(&SegmentCount::OnSegment, &segments);
  if (aes) {
    CComQIPtr<IAesInternalKeyCfg> keys(mux);
    if (!keys || FAILED(keys->SetKeyServer(U16(g_keyServer->url("/key.bin")).c_str(), u"u", u"p")))
      return *why = "key server refused", false;
  }
  velk::bench::Pusher* pusher = velk::bench::Pusher::Create();
  CComPtr<IBaseFilter> pf(pusher);
  graph->AddFilter(pf, u"Pusher");
  graph->AddFilter(mux, u"HLS TS Muxer");
  CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr);
  CComPtr<IPin> in1, in2;
  mux->FindPin(u"Input1", &in1);
  if (!in1 || FAILED(graph->ConnectDirect(pusher->OutPin(0), in1, nullptr))) return *why = "video refused", false;
  mux->FindPin(u"Input2", &in2);
  if (!in2 || FAILED(graph->ConnectDirect(pusher->OutPin(1), in2, nullptr))) return *why = "audio refused", false;
  CComQIPtr<IMediaControl> control(graph);
  const auto t0 = std::chrono::steady_clock::now();
  control->Run();
  for (int rep = 0; rep < kRepeats; ++rep) {
    const int64_t shift = int64_t(rep) * kSeconds * 10000000;
    for (const velk::bench::ClipUnit& u : g_clip.units) pusher->OutPin(u.stream)->Push(u, shift);
  }
  pusher->OutPin(0)->DeliverEndOfStream();
  pusher->OutPin(1)->DeliverEndOfStream();
  // The last segment is listed at the end of the stream.
  const bool finished = segments.WaitFor(kSeconds * kRepeats / kSegmentSeconds);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bool encrypted = FirstSegmentEncrypted(dir);
  control->Stop();
  if (!finished) return *why = "the muxer did not list every segment", false;
  if (aes && !encrypted) return *why = "segments not encrypted", false;
  return true;
}

void BM_HlsTsMuxer(benchmark::State& state) {
  const bool aes = state.range(0) != 0;
  for (auto _ : state) {
    double s = 0;
    const char* why = "";
    if (!RunMuxer(aes, &s, &why)) {
      state.SkipWithError(why);
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes * kRepeats);
}
BENCHMARK(BM_HlsTsMuxer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

void BM_FfmpegHls(benchmark::State& state) {
  const bool aes = state.range(0) != 0;
  const std::string dir = g_work + (aes ? "/ffmpeg_aes" : "/ffmpeg");
  std::filesystem::create_directories(dir);
  std::string keyOption;
  if (aes) {
    // The key file, and the info file naming its URI and path.
    const std::string keyFile = g_work + "/key.bin", info = g_work + "/key.info";
    velk::bench::RunCommand("openssl rand 16 > '" + keyFile + "'");
    if (FILE* f = std::fopen(info.c_str(), "w")) {
      std::fprintf(f, "key.bin\n%s\n", keyFile.c_str());
      std::fclose(f);
    }
    keyOption = " -hls_key_info_file '" + info + "'";
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(kRepeats - 1) + " -i '" +
                          g_clip.mkv + "' -c copy -f hls -hls_time " + std::to_string(kSegmentSeconds) +
                          " -hls_list_size 5 -hls_flags delete_segments" + keyOption + " '" + dir + "/index.m3u8'";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    velk::bench::RunCommand(cmd);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!std::filesystem::exists(dir + "/index.m3u8")) {
      state.SkipWithError("ffmpeg wrote no playlist");
      return;
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes * kRepeats);
}
BENCHMARK(BM_FfmpegHls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the HLS TS muxer\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  benchmark::Initialize(&argc, argv);
  g_clip = velk::bench::MakeAvClip("bench_hlsts_hls", kSeconds, 25, 25 * kSegmentSeconds);
  if (g_clip.units.empty()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  // In memory where there is a tmpfs, so both sides are measured without
  // the disk.
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/bench_hlsts_hls.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  g_work = tmpl;
  // Takes the internal key's PUT.
  curlwebtest::CannedServer keyServer(curlwebtest::Response(201));
  g_keyServer = &keyServer;
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double mb = double(g_clip.bytes) * kRepeats / 1e6;
  for (const char* arg : {"0", "1"}) {
    const double ours = reporter.Time(std::string("BM_HlsTsMuxer/") + arg);
    const double theirs = reporter.Time(std::string("BM_FfmpegHls/") + arg);
    if (ours <= 0 || theirs <= 0) continue;
    std::printf("%s: HLS TS muxer %.1f MB/s, ffmpeg -f hls %.1f MB/s, ratio %.2f\n", arg[0] == '1' ? "AES-128" : "plain",
                mb / (ours / 1000), mb / (theirs / 1000), theirs / ours);
  }
  g_keyServer = nullptr;
  std::filesystem::remove_all(g_work);
  g_clip.Remove();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
