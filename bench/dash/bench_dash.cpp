// The DASH publisher (track writers, segment managers, segment files and
// the dynamic manifest) against `ffmpeg -c copy -f dash -seg_duration 2` on
// the same 8 Mbit/s H.264 + AAC: the access units and ADTS frames are held
// in memory and pushed as fast as the publisher takes them; its update
// thread writes the segments as they complete, and the stop writes the rest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "DashUploader.h"
#include "av_clip.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kSegmentSeconds = 2;
constexpr int kSegments = kSeconds / kSegmentSeconds;

velk::bench::AvClip g_clip;
std::string g_work;  // where both write their segments

// Media segment files below `dir` (init segments left out).
int CountSegments(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if (p.extension() == ".mp4" && p.filename() != "init.mp4") ++n;
  }
  return n;
}

// One run of the publisher; false (and the reason) when it did not write
// every segment.
bool RunPublisher(double* seconds, const char** why) {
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
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::filesystem::remove_all(dir);
  if (written < 2 * (kSegments - 1)) {
    std::fprintf(stderr, "%d of %d segments written\n", written, 2 * (kSegments - 1));
    return *why = "the publisher did not write every segment", false;
  }
  if (!manifest) return *why = "no manifest written", false;
  return true;
}

void BM_DashPublisher(benchmark::State& state) {
  for (auto _ : state) {
    double s = 0;
    const char* why = "";
    if (!RunPublisher(&s, &why)) {
      state.SkipWithError(why);
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes);
}
BENCHMARK(BM_DashPublisher)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_FfmpegDash(benchmark::State& state) {
  const std::string dir = g_work + "/ffmpeg";
  std::filesystem::create_directories(dir);
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + g_clip.mkv + "' -c copy -f dash -seg_duration " +
                          std::to_string(kSegmentSeconds) + " -window_size 6 -streaming 0 '" + dir + "/index.mpd'";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    velk::bench::RunCommand(cmd);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!std::filesystem::exists(dir + "/index.mpd")) {
      state.SkipWithError("ffmpeg wrote no manifest");
      return;
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes);
}
BENCHMARK(BM_FfmpegDash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_clip = velk::bench::MakeAvClip("bench_dash", kSeconds, 25, 25 * kSegmentSeconds);
  if (g_clip.units.empty()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  // In memory where there is a tmpfs, so both sides are measured without
  // the disk.
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/bench_dash.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  g_work = tmpl;
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_DashPublisher"), theirs = reporter.Time("BM_FfmpegDash");
  if (ours > 0 && theirs > 0) {
    const double mb = double(g_clip.bytes) / 1e6;
    std::printf("DASH publisher %.1f MB/s, ffmpeg -f dash %.1f MB/s, ratio %.2f\n", mb / (ours / 1000),
                mb / (theirs / 1000), theirs / ours);
  }
  std::filesystem::remove_all(g_work);
  g_clip.Remove();
  benchmark::Shutdown();
  return 0;
}
