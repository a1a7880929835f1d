// The TS multiplexer's engine beside libavformat's mpegts muxer in process,
// both fed the same 8 Mbit/s H.264 access units and AAC frames held in
// memory: video alone, with one audio stream and with two. The ffmpeg
// command (-c copy -f mpegts from the Matroska file) is an extra column.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "av_clip.h"
#include "av_clip_streams.h"
#include "interleaved.h"
#include "lavf_mux.h"
#include "ts_engine.h"

namespace {

// Sets both the length of the generated clip and the step of kShift, so a new value keeps the
// repeated passes back to back.
constexpr int kSeconds = 10;
constexpr int kRepeats = 2;  // the clip passes this many times per iteration

// Points into the buffers of g_clip.units without owning them, so g_clip must stay filled and
// unchanged while g_units is in use.
struct Unit {
  const uint8_t* data;
  size_t size;
  int64_t pts;  // 90 kHz
  int kind;     // 0 video, 1 audio 1, 2 audio 2
  bool key;
};

velk::bench::AvClip g_clip;
std::vector<Unit> g_units[4];  // by stream count, interleaved by time
// Payload bytes of one pass, indexed directly by stream count; entry 0 stays zero, as it does in
// g_units.
int64_t g_bytes[4] = {};

// Appends to g_units and adds to g_bytes without clearing them, so it must run once only.
bool Prepare() {
  g_clip = velk::bench::MakeAvClip("bench_vlqtsmux", kSeconds, 25, 50);
  if (g_clip.units.empty()) return false;
  for (int streams = 1; streams <= 3; ++streams) {
    for (const velk::bench::ClipUnit& u : g_clip.units) {
      // Converts 100 ns units to 90 kHz ticks, rounded to nearest: 40 ms is 400000 units, and
      // (3600000 + 500) / 1000 gives 3600.
      const int64_t pts = (u.time * 9 + 500) / 1000;
      if (u.stream == 1 && streams < 2) continue;
      g_units[streams].push_back({u.data.data(), u.data.size(), pts, u.stream, u.key});
      // The second audio stream carries the same frames.
      if (u.stream == 1 && streams == 3) g_units[streams].push_back({u.data.data(), u.data.size(), pts, 2, u.key});
    }
    for (const Unit& u : g_units[streams]) g_bytes[streams] += int64_t(u.size);
  }
  return true;
}

// One clip length in ticks, 900000. The second pass adds it to each timestamp, so time keeps
// rising instead of jumping back to the start.
constexpr int64_t kShift = int64_t(kSeconds) * 90000;

void BM_VlqTsMux(benchmark::State& state) {
  const int streams = int(state.range(0));
  int64_t out = 0;
  for (auto _ : state) {
    // Record and engine are made anew in each iteration, so start and stop are timed along with
    // the muxing, as open and close are for libavformat.
    vlqtsmux::TsProgramRecord r;
    for (int k = 0; k < streams; ++k) r.present[k] = 1;
    r.stream_type[0] = 27;
    r.stream_type[1] = r.stream_type[2] = 15;
    r.kbps[0] = 8000;
    r.kbps[1] = r.kbps[2] = 128;
    vlqtsmux::CTsEngine engine;
    // The callback only counts the bytes it is handed; nothing is stored or written to disk.
    engine.Start(r, vlqtsmux::TsPidSet(), false, [&](const uint8_t*, size_t n) { out += int64_t(n); });
    for (int rep = 0; rep < kRepeats; ++rep) {
      const int64_t shift = rep * kShift;
      for (const Unit& u : g_units[streams])
        engine.Input(u.data, u.size, u.pts + shift, u.pts + shift, u.kind, false, true);
    }
    engine.Stop();
  }
  benchmark::DoNotOptimize(out);
  // Throughput counts input payload, not muxed output. Both muxers use the same formula, so a
  // different container overhead doesn't shift the comparison.
  state.SetBytesProcessed(state.iterations() * g_bytes[streams] * kRepeats);
  state.SetItemsProcessed(state.iterations() * int64_t(g_units[streams].size()) * kRepeats);
}
BENCHMARK(BM_VlqTsMux)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LavfMpegts(benchmark::State& state) {
  const int streams = int(state.range(0));
  std::vector<velk::bench::LavfStream> desc(static_cast<size_t>(streams), velk::bench::AvClipAudio());
  // All entries start as audio and entry 0 becomes the video, so an index here equals Unit::kind,
  // which Write receives as the stream number.
  desc[0] = velk::bench::AvClipVideo(25);
  desc[0].bit_rate = 8000000;
  for (int k = 1; k < streams; ++k) desc[size_t(k)].bit_rate = 128000;
  int64_t out = 0;
  for (auto _ : state) {
    velk::bench::LavfMuxer mux;
    if (!mux.Open("mpegts", "", desc)) {
      state.SkipWithError("libavformat's mpegts muxer did not open");
      return;
    }
    for (int rep = 0; rep < kRepeats; ++rep) {
      const int64_t shift = rep * kShift;
      for (const Unit& u : g_units[streams]) mux.Write(u.kind, u.data, u.size, u.pts + shift, u.pts + shift, u.key);
    }
    mux.Close();
    // Read after Close, so that bytes put out while closing can be counted too.
    out += mux.bytes();
  }
  benchmark::DoNotOptimize(out);
  state.SetBytesProcessed(state.iterations() * g_bytes[streams] * kRepeats);
  state.SetItemsProcessed(state.iterations() * int64_t(g_units[streams].size()) * kRepeats);
}
BENCHMARK(BM_LavfMpegts)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Extra information only: the command also demuxes the file and starts a
// process.
void BM_FfmpegCommand(benchmark::State& state) {
  // The option counts extra passes: kRepeats - 1 = 1 plays the file twice, matching the two passes
  // in memory.
  const std::string cmd = "ffmpeg -v error -y -stream_loop " + std::to_string(kRepeats - 1) + " -i '" + g_clip.mkv +
                          "' -c copy -f mpegts /dev/null";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  // Uses the byte count of video plus one audio stream. The body never reads its argument; Arg(2)
  // gives the run the /2 that PrintCommand looks up.
  state.SetBytesProcessed(state.iterations() * g_bytes[2] * kRepeats);
}
BENCHMARK(BM_FfmpegCommand)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  // Must come before the benchmarks run, since they take their units and byte counts from the
  // globals filled here.
  if (!Prepare()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("TS mux, H.264 alone vs libavformat mpegts", "BM_VlqTsMux/1", "BM_LavfMpegts/1");
  reporter.PrintPair("TS mux, H.264 + AAC vs libavformat mpegts", "BM_VlqTsMux/2", "BM_LavfMpegts/2");
  reporter.PrintPair("TS mux, H.264 + 2 AAC vs libavformat mpegts", "BM_VlqTsMux/3", "BM_LavfMpegts/3");
  reporter.PrintCommand("TS mux, H.264 + AAC vs ffmpeg command", "BM_VlqTsMux/2", "BM_FfmpegCommand/2");
  // Follows the runs because BM_FfmpegCommand reads g_clip.mkv.
  g_clip.Remove();
  benchmark::Shutdown();
  return 0;
}
