// The DASH publisher (track writers, segment managers, segment files and
// the dynamic manifest) against libavformat's dash muxer in process at the
// same 2 s segments, both fed the same 8 Mbit/s H.264 + AAC held in memory
// and writing to a tmpfs folder. The publisher takes the access units and
// ADTS frames as fast as they are pushed; its update thread writes the
// segments as they complete, and the stop writes the rest. libavformat
// gets the AAC frames without their ADTS headers (its mp4 muxer's input),
// cut before the clock starts. `ffmpeg -f dash` (the command, demuxing the
// file) is kept as extra information, not as the yardstick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "DashUploader.h"
#include "av_clip.h"
#include "av_clip_streams.h"
#include "interleaved.h"
#include "lavf_mux.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kSegmentSeconds = 2;
constexpr int kSegments = kSeconds / kSegmentSeconds;

velk::bench::AvClip g_clip;
std::string g_work;  // where both write their segments
// The clip's units as libavformat's mp4 muxer takes them: raw AAC frames.
std::vector<velk::bench::ClipUnit> g_lavfUnits;

// Media segment files below `dir` (init segments left out): ours end in
// .mp4, libavformat's are chunk-*.m4s.
int CountSegments(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if ((p.extension() == ".mp4" && p.filename() != "init.mp4") ||
        (p.extension() == ".m4s" && p.filename().string().rfind("chunk-", 0) == 0))
      ++n;
  }
  return n;
}

// One run of the publisher; false (and the reason) when it did not write
// every segment.
bool RunPublisher(const char** why) {
  const std::string dir = g_work + "/ours";
  std::filesystem::create_directories(dir);
  dash::CDashUploader publisher;
  publisher.SetOutputPath(dir.c_str());
  publisher.SetStreamName("bench");
  publisher.SetSegmentLength(kSegmentSeconds * 1000);
  // A window that holds every segment, so that none is deleted before it
  // is counted.
  publisher.SetPlaylistSegmentCount(kSegments + 4);
  if (publisher.AddVideoSource(STREAM_MEDIA_TYPE_H264, 2500, 8000000, 0) < 0 ||
      publisher.AddAudioSource(STREAM_MEDIA_TYPE_AAC, 128000, 0, "eng") < 0)
    return *why = "streams not added", false;
  const auto t0 = std::chrono::steady_clock::now();
  if (!publisher.StartPublisher()) return *why = "the publisher did not start", false;
  for (velk::bench::ClipUnit& u : g_clip.units) {
    const unsigned int ms = unsigned(u.time / 10000);
    if (u.stream == 0)
      publisher.PushVideo(0, u.data.data(), long(u.data.size()), ms);
    else
      publisher.PushAudio(0, u.data.data(), long(u.data.size()), ms);
  }
  // The update thread writes what completed (all video segments but the
  // last, which the stop closes); a generous bound as the way out.
  const auto limit = t0 + std::chrono::seconds(120);
  int written = 0;
  while ((written = CountSegments(dir)) < 2 * (kSegments - 1) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool manifest = std::filesystem::exists(dir + "/bench.mpd");
  publisher.StopPublisher();
  std::filesystem::remove_all(dir);
  if (written < 2 * (kSegments - 1)) {
    std::fprintf(stderr, "%d of %d segments written\n", written, 2 * (kSegments - 1));
    return *why = "the publisher did not write every segment", false;
  }
  if (!manifest) return *why = "no manifest written", false;
  return true;
}

// libavformat's dash muxer on the same streams and segment length, the
// same window, writing its segments and manifest to the same kind of
// folder.
bool RunLavf(const char** why) {
  const std::string dir = g_work + "/lavf";
  std::filesystem::create_directories(dir);
  std::vector<velk::bench::LavfStream> streams = {velk::bench::AvClipVideo(25), velk::bench::AvClipAudio()};
  streams[0].bit_rate = 8000000;
  streams[1].bit_rate = 128000;
  streams[1].extradata = {0x11, 0x88};  // AAC LC, 48 kHz, mono
  velk::bench::LavfMuxer mux;
  bool ok = mux.Open("dash", dir + "/index.mpd", streams,
                     {{"seg_duration", std::to_string(kSegmentSeconds)},
                      {"window_size", std::to_string(kSegments + 4)},
                      {"streaming", "0"}});
  for (const velk::bench::ClipUnit& u : g_lavfUnits) {
    if (!ok) break;
    const int64_t t = u.time * 9 / 1000;
    ok = mux.Write(u.stream, u.data.data(), u.data.size(), t, t, u.key);
  }
  ok = mux.Close() && ok;
  const int written = CountSegments(dir);
  const bool manifest = std::filesystem::exists(dir + "/index.mpd");
  std::filesystem::remove_all(dir);
  if (!ok || !manifest) return *why = "libavformat wrote no manifest", false;
  if (written < 2 * (kSegments - 1)) return *why = "libavformat did not write every segment", false;
  return true;
}

template <bool (*Run)(const char**)>
void BM_Dash(benchmark::State& state) {
  for (auto _ : state) {
    const char* why = "";
    if (!Run(&why)) {
      state.SkipWithError(why);
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes);
  state.SetItemsProcessed(state.iterations() * int64_t(g_clip.units.size()));
}
void BM_DashPublisher(benchmark::State& state) { BM_Dash<RunPublisher>(state); }
void BM_LavfDash(benchmark::State& state) { BM_Dash<RunLavf>(state); }
BENCHMARK(BM_DashPublisher)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_LavfDash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// The ffmpeg command (demuxing the Matroska file, a process of its own):
// extra information only.
void BM_FfmpegCommandDash(benchmark::State& state) {
  const std::string dir = g_work + "/ffmpeg";
  std::filesystem::create_directories(dir);
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + g_clip.mkv + "' -c copy -f dash -seg_duration " +
                          std::to_string(kSegmentSeconds) + " -window_size 6 -streaming 0 '" + dir + "/index.mpd'";
  for (auto _ : state) {
    velk::bench::RunCommand(cmd);
    if (!std::filesystem::exists(dir + "/index.mpd")) {
      state.SkipWithError("ffmpeg wrote no manifest");
      return;
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes);
}
BENCHMARK(BM_FfmpegCommandDash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  g_clip = velk::bench::MakeAvClip("bench_dash", kSeconds, 25, 25 * kSegmentSeconds);
  if (g_clip.units.empty()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  g_lavfUnits = g_clip.units;
  for (velk::bench::ClipUnit& u : g_lavfUnits) {
    if (u.stream != 1 || u.data.size() < 7) continue;
    const size_t header = (u.data[1] & 1) ? 7 : 9;  // without or with CRC
    u.data.erase(u.data.begin(), u.data.begin() + long(std::min(header, u.data.size())));
  }
  // In memory where there is a tmpfs, so both sides are measured without
  // the disk.
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/bench_dash.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  g_work = tmpl;
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("target: DASH publisher at least 1.2x libavformat dash\n");
  reporter.PrintPair("DASH segments+manifest (vs lavf dash)", "BM_DashPublisher", "BM_LavfDash");
  reporter.PrintCommand("DASH vs the ffmpeg command", "BM_DashPublisher", "BM_FfmpegCommandDash");
  std::filesystem::remove_all(g_work);
  g_clip.Remove();
  benchmark::Shutdown();
  return 0;
}
