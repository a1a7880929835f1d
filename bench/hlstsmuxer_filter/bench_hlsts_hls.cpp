// The HLS road of the HLS TS muxer filter (parsers, packetiser, 2 s
// segment files and the sliding playlist, plain and AES-128) against
// libavformat's hls muxer in process, both fed the same 8 Mbit/s H.264 +
// AAC access units held in memory and repeated with shifted times, both
// writing segments and playlist to a tmpfs folder. The road runs on the
// benchmark's thread as the filter's threads run it without a clock: the
// packetiser's blocks go straight into the filter's segment and playlist
// code. `ffmpeg -f hls` (the command, demuxing the file) is kept as extra
// information, not as the yardstick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "av_clip.h"
#include "av_clip_streams.h"
#include "hls_ts_muxer.h"
#include "hlsts_road.h"
#include "interleaved.h"
#include "lavf_mux.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kRepeats = 9;  // three minutes
constexpr int kSegmentSeconds = 2;
constexpr int kSegments = kSeconds * kRepeats / kSegmentSeconds;
constexpr int64_t kShift = int64_t(kSeconds) * 10000000;  // 100 ns

velk::bench::AvClip g_clip;
std::string g_work;  // where both write their segments
uint8_t g_key[16];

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
    // The first byte tells: a plain segment starts with the sync byte.
    FILE* f = std::fopen(e.path().c_str(), "rb");
    if (!f) return false;
    const int first = std::fgetc(f);
    std::fclose(f);
    return first != EOF && first != 0x47;
  }
  return false;
}

// One run of the filter's HLS road; false (and the reason) when it did not
// list every segment.
bool RunMuxer(bool aes, const char** why) {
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
    std::copy(std::begin(g_key), std::end(g_key), mux->key);
  }
  mux->WriteProvisionalPlaylist();
  velk::bench::RunHlsTsRoad(g_clip, kRepeats, kShift, true, [&](hlstsmuxer::BlockQueue& queue) {
    mux->WriteHlsBlocks(queue);
    for (hlstsmuxer::PooledBlock* b : queue) delete b;
    queue.clear();
  });
  mux->FinishHls();
  const bool encrypted = FirstSegmentEncrypted(dir);
  const int listed = segments.count;
  mux->RemoveHlsFiles();
  mux->NonDelegatingRelease();
  if (listed != kSegments) {
    std::fprintf(stderr, "%d of %d segments listed\n", listed, kSegments);
    return *why = "the muxer did not list every segment", false;
  }
  if (aes && !encrypted) return *why = "segments not encrypted", false;
  return true;
}

// libavformat's hls muxer on the same units: the same segment length,
// window and (for AES-128) a key of its own option.
bool RunLavf(bool aes, const char** why) {
  const std::string dir = g_work + (aes ? "/lavf_aes" : "/lavf");
  std::filesystem::create_directories(dir);
  const std::vector<velk::bench::LavfStream> streams = {velk::bench::AvClipVideo(25), velk::bench::AvClipAudio()};
  std::vector<std::pair<std::string, std::string>> options = {
      {"hls_time", std::to_string(kSegmentSeconds)}, {"hls_list_size", "5"}, {"hls_flags", "delete_segments"}};
  if (aes) {
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", g_key[i]);
    // It writes the key file beside the playlist.
    options.insert(options.end(), {{"hls_enc", "1"}, {"hls_enc_key", hex}});
  }
  velk::bench::LavfMuxer mux;
  bool ok = mux.Open("hls", dir + "/index.m3u8", streams, options);
  for (int rep = 0; ok && rep < kRepeats; ++rep) {
    for (const velk::bench::ClipUnit& u : g_clip.units) {
      const int64_t t = (u.time + rep * kShift) * 9 / 1000;
      if (!(ok = mux.Write(u.stream, u.data.data(), u.data.size(), t, t, u.key))) break;
    }
  }
  ok = mux.Close() && ok;
  const bool listed = std::filesystem::exists(dir + "/index.m3u8");
  const bool encrypted = FirstSegmentEncrypted(dir);
  std::filesystem::remove_all(dir);
  if (!ok || !listed) return *why = "libavformat wrote no playlist", false;
  if (aes && !encrypted) return *why = "libavformat did not encrypt", false;
  return true;
}

template <bool (*Run)(bool, const char**)>
void BM_Hls(benchmark::State& state) {
  const bool aes = state.range(0) != 0;
  for (auto _ : state) {
    const char* why = "";
    if (!Run(aes, &why)) {
      state.SkipWithError(why);
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes * kRepeats);
  state.SetItemsProcessed(state.iterations() * int64_t(g_clip.units.size()) * kRepeats);
}
void BM_HlsTsMuxer(benchmark::State& state) { BM_Hls<RunMuxer>(state); }
void BM_LavfHls(benchmark::State& state) { BM_Hls<RunLavf>(state); }
BENCHMARK(BM_HlsTsMuxer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_LavfHls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// The ffmpeg command (demuxing the Matroska file, a process of its own):
// extra information only.
void BM_FfmpegCommandHls(benchmark::State& state) {
  const std::string dir = g_work + "/ffmpeg";
  std::filesystem::create_directories(dir);
  const std::string cmd = "ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(kRepeats - 1) + " -i '" +
                          g_clip.mkv + "' -c copy -f hls -hls_time " + std::to_string(kSegmentSeconds) +
                          " -hls_list_size 5 -hls_flags delete_segments '" + dir + "/index.m3u8'";
  for (auto _ : state) {
    velk::bench::RunCommand(cmd);
    if (!std::filesystem::exists(dir + "/index.m3u8")) {
      state.SkipWithError("ffmpeg wrote no playlist");
      return;
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes * kRepeats);
}
BENCHMARK(BM_FfmpegCommandHls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  g_clip = velk::bench::MakeAvClip("bench_hlsts_hls", kSeconds, 25, 25 * kSegmentSeconds);
  if (g_clip.units.empty()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  for (int i = 0; i < 16; ++i) g_key[i] = uint8_t(0x35 * i + 7);
  // In memory where there is a tmpfs, so both sides are measured without
  // the disk.
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/bench_hlsts_hls.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  g_work = tmpl;
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("target: HLS TS muxer at least 1.0x libavformat hls\n");
  reporter.PrintPair("HLS segments+playlist, plain (vs lavf hls)", "BM_HlsTsMuxer/0", "BM_LavfHls/0");
  reporter.PrintPair("HLS segments+playlist, AES-128 (vs lavf hls)", "BM_HlsTsMuxer/1", "BM_LavfHls/1");
  reporter.PrintPair("HLS plain (vs the ffmpeg command, information)", "BM_HlsTsMuxer/0", "BM_FfmpegCommandHls");
  std::filesystem::remove_all(g_work);
  g_clip.Remove();
  benchmark::Shutdown();
  return 0;
}
