// A live playback of 10 s of 1080p H.264 (x264 veryfast, 8 Mbit/s, no
// B-frames) pushed one access unit per VelkPBPlaybackVideoSample call, as
// fast as the unpaced graph takes them, in access units per second; beside
// libavcodec's h264 decoder fed the same access units in process with the
// thread count of the library's H.264 decoder (1). Ours also turns every
// picture into YUY2 for the renderer. The ffmpeg command is an extra
// column, never the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "VelkPlaybackAPI.h"
#include "access_units.h"
#include "bench_root.h"
#include "cached_stream.h"
#include "interleaved.h"
#include "lavc_frame_counter.h"

namespace {

constexpr int kThreads = 1;  // the library's H.264 decoder decodes on one thread

// Both are filled in main and only read afterwards. The benchmarks hand out or copy from the same
// unit buffers in every pass, so these must stay unchanged.
velk::bench::CachedStream g_es;
std::vector<std::vector<uint8_t>> g_units;
int64_t g_lavc_frames = 0;

// 10 s at 25 fps make 250 pictures. With -bf 0 decoding order is display order, which lets both
// feeds stamp the units with steadily rising times.
const std::string kMake =
    "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -c:v libx264 -preset veryfast -b:v 8M -maxrate 8M "
    "-bufsize 16M -g 50 -bf 0 -pix_fmt yuv420p -f h264";

// ---- libavcodec over the same units

int64_t LavcDecodeUnits() {
  // A raw H.264 stream has no container to describe it, so no codec parameters are passed; the
  // decoder finds its parameter sets in the units themselves.
  velk::bench::LavcFrameCounter decoder(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr, kThreads);
  AVPacket* pkt = av_packet_alloc();
  if (!decoder.Open() || !pkt) {
    // av_packet_free accepts a null packet, so this one exit serves both a failed Open and a
    // failed allocation.
    av_packet_free(&pkt);
    return -1;
  }
  int64_t pts = 0;
  for (const std::vector<uint8_t>& unit : g_units) {
    // The unit is copied because av_new_packet allocates the zeroed padding that libavcodec
    // requires behind the data, which the vectors lack. The copy is part of the timed work.
    if (av_new_packet(pkt, int(unit.size())) < 0) break;
    std::copy(unit.begin(), unit.end(), pkt->data);
    pkt->pts = pts;
    // One picture at 25 fps in 100 ns units: 10000000 / 25 = 400000. BM_Live steps its sample
    // times the same way.
    pts += 400000;
    decoder.Send(pkt);
    // Releases this unit's buffer so that the next av_new_packet can fill the same packet again.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return decoder.Finish();
}

void BM_Lavc(benchmark::State& state) {
  for (auto _ : state) {
    g_lavc_frames = LavcDecodeUnits();
    if (g_lavc_frames <= 0) {
      state.SkipWithError("libavcodec decoded nothing");
      return;
    }
  }
  // The rate counts units fed, not frames decoded, so that it compares directly with BM_Live: 250
  // units in half a second show as 500 units/s.
  state.counters["units/s"] =
      benchmark::Counter(double(g_units.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// ---- the playback library

void BM_Live(benchmark::State& state) {
  VLQ_PB_SOURCE_INFO source = {};
  source.dwVersion = 1;
  source.dwSourceType = VLQ_PB_SOURCE_LIVE;
  source.dwVideoType = VLQ_PB_VIDEO_H264;
  for (auto _ : state) {
    state.PauseTiming();
    VLQ_PB_HANDLE h = 0;
    // Here the start is outside the timing too, so the clock covers only the sample calls.
    if (VelkPBCreatePlaybackObject(&h, &source, nullptr) != VLQ_PB_EC_SUCCESS ||
        VelkPBStartPlayback(h) != VLQ_PB_EC_SUCCESS) {
      state.SkipWithError("the live object could not be created and started");
      return;
    }
    state.ResumeTiming();
    int64_t time = 0;
    bool ok = true;
    for (const std::vector<uint8_t>& unit : g_units) {
      const VLQ_PB_VIDEO_SAMPLE sample = {1, 0, time, uint32_t(unit.size()), unit.data()};
      time += 400000;
      // A refused sample ends the feed but not the function: the object is still stopped and
      // deleted below, and the error is reported after that.
      if (VelkPBPlaybackVideoSample(h, &sample) != VLQ_PB_EC_SUCCESS) {
        ok = false;
        break;
      }
    }
    // The clock stops once the last unit has been accepted. No end event is awaited, and whatever
    // the library still holds at that point is left to the untimed stop.
    state.PauseTiming();
    VelkPBStopPlayback(h);
    VelkPBDeletePlaybackObject(h);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("a sample was refused");
      return;
    }
  }
  state.counters["units/s"] =
      benchmark::Counter(double(g_units.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegCommand(benchmark::State& state) {
  // -f h264 before -i names the input format, and ffmpeg splits the stream into pictures itself.
  // Starting the process and reading the file are part of its time.
  const std::string cmd = "ffmpeg -nostdin -v error -threads " + std::to_string(kThreads) + " -f h264 -i '" +
                          g_es.path + "' -f null - >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  state.counters["units/s"] =
      benchmark::Counter(double(g_units.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULES})) {
    std::fprintf(stderr, "bench_playback_live: could not register the playback modules\n");
    return 1;
  }
  // VELK_ROOT is set once SetUpRoot has succeeded, so this can't move above it; it also has to
  // precede VelkPBInitialize so that the library starts with the setting in place.
  const std::string ini = std::string(getenv("VELK_ROOT")) + "/platform.ini";
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fputs("[Renderers]\nUnpaced=1\n", f);
    std::fclose(f);
  }
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "playback_live_1080p", "h264", kMake, 1000000, &g_es)) {
    std::fprintf(stderr, "bench_playback_live: could not make the input stream with ffmpeg\n");
    return 1;
  }
  // Splitting happens once, ahead of all runs, so neither in-process benchmark is charged for
  // finding the unit boundaries.
  g_units = velktest::SplitAccessUnits(std::string(g_es.bytes.begin(), g_es.bytes.end()));
  VelkPBInitialize();
  std::printf("input: %s, %.1f MB, %zu access units, %d decoder thread(s)\n", g_es.path.c_str(),
              double(g_es.bytes.size()) / 1e6, g_units.size(), kThreads);
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  // One iteration feeds the whole stream once, and the default of three rounds repeats that. Wall
  // time is used because the library may work on threads of its own, whose CPU time the
  // process-wide figure includes.
  benchmark::RegisterBenchmark("BM_Live", BM_Live)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Lavc", BM_Lavc)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_FfmpegCommand", BM_FfmpegCommand)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Looked up by the names registered above; renaming a benchmark means changing it here as well.
  reporter.PrintPair("Live feed vs libavcodec h264 in process", "BM_Live", "BM_Lavc");
  reporter.PrintCommand("Live feed vs ffmpeg -f h264 -i ES -f null", "BM_Live", "BM_FfmpegCommand");
  // With one picture per unit, this count should equal the number of access units printed at the
  // start; a lower one means that units were lost or failed to decode.
  std::printf("libavcodec's last pass decoded %lld frames\n", static_cast<long long>(g_lavc_frames));
  benchmark::Shutdown();
  VelkPBUnInitialize();
  return 0;
}
