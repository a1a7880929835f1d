// The HLS road of the HLS TS muxer filter (parsers, packetiser, 2 s
// segment files and the sliding playlist, plain and AES-128) against
// `ffmpeg -c copy -f hls -hls_time 2` (and `-hls_key_info_file`) on the
// same 8 Mbit/s H.264 + AAC held in memory and repeated with shifted times.
// The road runs on the benchmark's thread as the filter's threads run it
// without a clock: the packetiser's blocks go straight into the filter's
// segment and playlist code.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "av_clip.h"
#include "hls_ts_muxer.h"
#include "hlsts_road.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kRepeats = 9;  // three minutes
constexpr int kSegmentSeconds = 2;

velk::bench::AvClip g_clip;
std::string g_work;  // where both write their segments

// Counts finished segments (the muxer's callback).
struct SegmentCount {
  int count = 0;
  static void CALLBACK OnSegment(DWORD, void* context) { ++static_cast<SegmentCount*>(context)->count; }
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

// One run of the filter's HLS road; false (and the reason) when it did not
// list every segment.
bool RunMuxer(bool aes, double* seconds, const char** why) {
  const std::string dir = g_work + (aes ? "/ours_aes" : "/ours");
  HRESULT hr = S_OK;
  auto* mux = new hlstsmuxer::CHlsTsMuxer(nullptr, &hr);
  mux->NonDelegatingAddRef();
  SegmentCount segments;
  mux->SetFileOutput(HLS_FILE_OUTPUT_HLS);
  mux->SetOutputFolder(U16(dir).c_str());
  mux->SetSegmentDuration(kSegmentSeconds * 1000);
  mux->SetSegmentNumber(5);
  mux->SetSegmentCallback(&SegmentCount::OnSegment, &segments);
  if (aes) {
    // What a session's key preparation leaves: a drawn key and its server.
    mux->keyMode = hlstsmuxer::kHlsKeyInternal;
    mux->keyServer = std::make_unique<hlstsmuxer::HlsKeyServer>();
    mux->keyServer->url.reset(new char[32]);
    std::snprintf(mux->keyServer->url.get(), 32, "https://keys.example/k");
    for (uint8_t& b : mux->key) b = uint8_t(std::rand());
  }
  const auto t0 = std::chrono::steady_clock::now();
  mux->WriteProvisionalPlaylist();
  velk::bench::RunHlsTsRoad(g_clip, kRepeats, int64_t(kSeconds) * 10000000, true, [&](hlstsmuxer::BlockQueue& queue) {
    mux->WriteHlsBlocks(queue);
    for (hlstsmuxer::PooledBlock* b : queue) delete b;
    queue.clear();
  });
  mux->FinishHls();
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bool encrypted = FirstSegmentEncrypted(dir);
  const int listed = segments.count;
  mux->RemoveHlsFiles();
  mux->NonDelegatingRelease();
  if (listed != kSeconds * kRepeats / kSegmentSeconds) {
    std::fprintf(stderr, "%d of %d segments listed\n", listed, kSeconds * kRepeats / kSegmentSeconds);
    return *why = "the muxer did not list every segment", false;
  }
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
BENCHMARK(BM_HlsTsMuxer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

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
BENCHMARK(BM_FfmpegHls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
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
  std::filesystem::remove_all(g_work);
  g_clip.Remove();
  benchmark::Shutdown();
  return 0;
}
