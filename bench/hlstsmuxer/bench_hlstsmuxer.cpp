// The HLS TS muxer's stream side (H.264 and AAC parsers, then the
// packetiser's per-frame road) against libavformat's MPEG-TS muxer in
// process on the same access units held in memory, both writing to nothing
// but a byte count; interleaved rounds, throughput and CPU ratios printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "av_clip.h"
#include "av_clip_streams.h"
#include "hlsts_road.h"
#include "interleaved.h"
#include "lavf_mux.h"

namespace {

constexpr int kSeconds = 60;

velk::bench::AvClip g_clip;
// BENCH_HLSTS_OUT=<file> keeps the packetiser's output for a look with
// ffprobe.
FILE* g_keep = nullptr;

int64_t RunOurs() {
  int64_t out = 0;
  velk::bench::RunHlsTsRoad(g_clip, 1, 0, false, [&](hlstsmuxer::BlockQueue& queue) {
    for (hlstsmuxer::PooledBlock* b : queue) {
      out += b->size;
      if (g_keep) fwrite(b->buffer, 1, size_t(b->size), g_keep);
      delete b;
    }
    queue.clear();
  });
  return out;
}

int64_t RunLibavformat() {
  const std::vector<velk::bench::LavfStream> streams = {velk::bench::AvClipVideo(25), velk::bench::AvClipAudio()};
  velk::bench::LavfMuxer mux;
  if (!mux.Open("mpegts", "", streams)) return -1;
  for (const velk::bench::ClipUnit& u : g_clip.units) {
    const int64_t t = u.time * 9 / 1000 + 90000;
    if (!mux.Write(u.stream, u.data.data(), u.data.size(), t, t, u.key)) return -1;
  }
  const int64_t before = mux.bytes();
  return mux.Close() ? before : -1;
}

template <int64_t (*Run)()>
void BM_Ts(benchmark::State& state) {
  int64_t out = 0;
  for (auto _ : state) {
    if ((out = Run()) <= 0) {
      state.SkipWithError("nothing written");
      return;
    }
  }
  state.counters["out_bytes"] = double(out);
  state.SetBytesProcessed(state.iterations() * g_clip.bytes);
  state.SetItemsProcessed(state.iterations() * int64_t(g_clip.units.size()));
}
void BM_HlsTsMuxer(benchmark::State& state) { BM_Ts<RunOurs>(state); }
void BM_LibavformatMpegts(benchmark::State& state) { BM_Ts<RunLibavformat>(state); }
BENCHMARK(BM_HlsTsMuxer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_LibavformatMpegts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  g_clip = velk::bench::MakeAvClip("bench_hlstsmuxer", kSeconds, 25, 50);
  if (g_clip.units.empty()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  if (const char* keep = std::getenv("BENCH_HLSTS_OUT")) {
    g_keep = std::fopen(keep, "wb");
    RunOurs();
    if (g_keep) std::fclose(g_keep);
    g_keep = nullptr;
  }
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("HLS TS stream side (vs lavf mpegts, null output)", "BM_HlsTsMuxer", "BM_LibavformatMpegts");
  g_clip.Remove();
  benchmark::Shutdown();
  return 0;
}
