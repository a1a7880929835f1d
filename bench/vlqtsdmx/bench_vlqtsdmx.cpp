// The TS playback demultiplexer beside libavformat's MPEG-TS demuxer in
// process, over 100 MB of 8 Mbit/s H.264 and AAC held in memory, made once
// by ffmpeg into the build tree's cache folder. Two runs of ours: the
// engine alone (the file in 128 KiB chunks from memory into the unit
// assembly of the video and audio PIDs, then the flush), and the whole
// graph (a reader over the bytes, the filter with its 1 ms pause per chunk,
// a counting sink per output pin) from connection (the program scan) to
// the end of stream on every pin. libavformat opens the same bytes through
// an AVIOContext of its own and reads every packet. The ffmpeg command
// (-c copy -f null) is an extra column.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "av_clip.h"
#include "bench_root.h"
#include "cached_stream.h"
#include "demux_graph.h"
#include "interleaved.h"
#include "lavf_demux.h"
#include "ts_engine.h"
#include "ts_scan.h"
#include "velk_ts_demux.h"

namespace {

velk::bench::CachedStream g_ts;
uint16_t g_video_pid = 0, g_audio_pid = 0;
int64_t g_engine_units = 0, g_graph_samples = 0, g_lavf_packets = 0;  // of the last runs

// The program the filter's scan chooses, for the engine's PID map.
bool ScanPrograms() {
  velk::MemorySource source(g_ts.bytes.data(), g_ts.bytes.size());
  vlqtsdmx::TsChunkReader reader;
  if (!reader.Attach(&source)) return false;
  vlqtsdmx::PacketSplitter splitter;
  vlqtsdmx::ProgramScan scan(&reader, &splitter);
  vlqtsdmx::ScanResult result;
  if (scan.ScanPrograms(&result) != 0) return false;
  g_video_pid = result.video_pid;
  g_audio_pid = result.audio_pid;
  return g_video_pid && g_audio_pid;
}

class CountingRecords : public vlqtsdmx::RecordSink {
 public:
  void OnRecord(const vlqtsdmx::OutputRecord& r, int) override {
    ++units;
    bytes += int64_t(r.data.size());
  }
  int64_t units = 0, bytes = 0;
};

void BM_Engine(benchmark::State& state) {
  const std::vector<uint8_t>& b = g_ts.bytes;
  for (auto _ : state) {
    CountingRecords sink;
    vlqtsdmx::TsDemuxEngine engine(&sink);
    engine.Map().Add(g_video_pid, vlqtsdmx::kContentEs);
    engine.Map().Add(g_audio_pid, vlqtsdmx::kContentEs);
    for (size_t at = 0; at < b.size(); at += vlqtsdmx::kChunkSize) {
      const size_t n = std::min(vlqtsdmx::kChunkSize, b.size() - at);
      engine.DemuxChunk(b.data() + at, n, at == 0, at + n == b.size());
    }
    engine.Flush();
    g_engine_units = sink.units;
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(b.size()));
}

void BM_Graph(benchmark::State& state) {
  for (auto _ : state) {
    g_graph_samples = velk::bench::DemuxGraphPass(g_ts.bytes, CLSID_VelkTsPlaybackDemux, state, 300000);
    if (g_graph_samples <= 0) {
      state.SkipWithError("the filter delivered nothing or did not end");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_ts.bytes.size()));
}

void BM_Lavf(benchmark::State& state) {
  for (auto _ : state) {
    g_lavf_packets = velk::bench::LavfMemoryInput(g_ts.bytes.data(), g_ts.bytes.size()).ReadAllPackets("mpegts");
    if (g_lavf_packets <= 0) {
      state.SkipWithError("libavformat read no packet");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_ts.bytes.size()));
}

// Extra information only: the command starts a process and reads the file.
void BM_FfmpegCommand(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + g_ts.path + "' -map 0 -c copy -f null -";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  state.SetBytesProcessed(state.iterations() * int64_t(g_ts.bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the TS playback demultiplexer\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // 100 s at 8 Mbit/s and 128 kbit/s of audio, with the TS overhead: ~105 MB.
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "vlqtsdmx_h264_aac_8M", "ts",
                                     velk::bench::H264AacTsRecipe(100, "1280x720", 8000), 90000000, &g_ts)) {
    std::fprintf(stderr, "could not make the input file with ffmpeg\n");
    return 1;
  }
  if (!ScanPrograms()) {
    std::fprintf(stderr, "the program scan found no program with video and audio in %s\n", g_ts.path.c_str());
    return 1;
  }
  std::printf("input: %.1f MB, video PID %u, audio PID %u, %lld packets by libavformat\n",
              double(g_ts.bytes.size()) / 1e6, unsigned(g_video_pid), unsigned(g_audio_pid),
              static_cast<long long>(
                  velk::bench::LavfMemoryInput(g_ts.bytes.data(), g_ts.bytes.size()).ReadAllPackets("mpegts")));
  velk::bench::InitializeInterleaved(&argc, argv);
  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } runs[] = {{"BM_Engine", BM_Engine}, {"BM_Graph", BM_Graph}, {"BM_Lavf", BM_Lavf},
              {"BM_FfmpegCommand", BM_FfmpegCommand}};
  for (const auto& r : runs)
    benchmark::RegisterBenchmark(r.name, r.fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("TS engine (chunks from memory) vs libavformat mpegts", "BM_Engine", "BM_Lavf");
  reporter.PrintPair("TS graph (1 ms pause per chunk) vs libavformat mpegts", "BM_Graph", "BM_Lavf");
  reporter.PrintCommand("TS graph vs ffmpeg -c copy -f null", "BM_Graph", "BM_FfmpegCommand");
  std::printf("last passes: the engine put out %lld units, the graph %lld samples, libavformat read %lld packets\n",
              static_cast<long long>(g_engine_units), static_cast<long long>(g_graph_samples),
              static_cast<long long>(g_lavf_packets));
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
