// Throughput of the transport-stream readers (packet sync, continuity,
// PES assembly of two PIDs) against libavformat's MPEG-TS demuxer reading
// the same ffmpeg-made stream from memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cached_stream.h"
#include "lavf_demux.h"
#include "ratio_reporter.h"
#include "mpeg_ts.h"

namespace {

using namespace velkbits;

// Times two parsers over one transport stream held in memory. main fills g_stream before the
// benchmarks run, and both then read the same bytes through g_ts. The reporter keeps each one's
// time, from which main prints the ratio.
velk::bench::CachedStream g_stream;
const std::vector<uint8_t>& g_ts = g_stream.bytes;

bool MakeStream() {
  return velk::bench::MakeCachedStream(
      VELK_BENCH_CACHE, "velktsdemux_640x360_4M", "ts",
      "-f lavfi -i testsrc=size=640x360:rate=25:duration=20 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20"
      " -c:v libx264 -preset ultrafast -b:v 4M -c:a aac -ac 2 -streamid 0:68 -streamid 1:69 -f mpegts",
      1000000, &g_stream);
}

// What the filter does per input piece, without the pins.
void BM_VelkReaders(benchmark::State& state) {
  for (auto _ : state) {
    CTsPacketSync sync;
    CPesAssembler video, audio;
    int8_t cc[kTsPidCount];
    memset(cc, -1, sizeof cc);
    size_t units = 0, bytes = 0;
    auto emit = [&](const PesPacket& u) {
      units++;
      bytes += u.size;
    };
    auto packet = [&](const uint8_t* p) {
      TsPacket t;
      // These PIDs must match the -streamid options in MakeStream: stream 0, the video, is 68 and
      // stream 1, the audio, is 69.
      if (!ReadTsPacket(p, &t) || (t.pid != 68 && t.pid != 69)) return;
      CPesAssembler& a = t.pid == 68 ? video : audio;
      if (t.has_payload) {
        // The counter is four bits wide: after 15, (15 + 1) & 15 expects 0, while a 2 there means
        // lost packets. -1 marks a PID not seen yet, so its first packet is no gap. Damage comes
        // before Push, ahead of the payload that follows the gap.
        if (cc[t.pid] >= 0 && t.continuity != ((cc[t.pid] + 1) & 15)) a.Damage();
        cc[t.pid] = int8_t(t.continuity);
      }
      a.Push(t, emit);
    };
    // 65536 bytes are 348 packets of 188 and 112 bytes over, so packets straddle the pieces.
    for (size_t pos = 0; pos < g_ts.size(); pos += 65536)
      sync.Feed(g_ts.data() + pos, std::min<size_t>(65536, g_ts.size() - pos), packet);
    // Finish can still pass packets to the assemblers, so it precedes their Flush.
    sync.Finish(packet);
    video.Flush(emit);
    audio.Flush(emit);
    benchmark::DoNotOptimize(units);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ts.size()));
}

void BM_Libavformat(benchmark::State& state) {
  for (auto _ : state) {
    const int64_t packets = velk::bench::LavfMemoryInput(g_ts.data(), g_ts.size()).ReadAllPackets("mpegts");
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ts.size()));
}

BENCHMARK(BM_VelkReaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavformat)->Unit(benchmark::kMillisecond);

// Prints ours / libavformat after the table.
}  // namespace

int main(int argc, char** argv) {
  if (!MakeStream()) {
    std::fprintf(stderr, "could not make the stream with ffmpeg\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio("BM_VelkReaders", "BM_Libavformat");
  // Negative when a run is missing, for instance filtered out on the command line.
  if (ratio >= 0)
    std::printf("velk readers take %.2fx the time of libavformat (%.1f MB stream)\n", ratio, double(g_ts.size()) / 1e6);
  benchmark::Shutdown();
  return 0;
}
