// The MPEG-2 splitter beside libavformat's mpeg demuxer, in process and
// interleaved. The input, 20 s of 720x576 MPEG-2 video at 8 Mb/s and MP2
// audio in a program stream, is made once by ffmpeg into the build tree's
// cache folder and held in memory. The splitter runs in a graph: a reader
// over the bytes, the filter and a counting sink per pin, from connection
// (the stream scan) to the end of stream; libavformat opens the same bytes
// through an AVIOContext and reads every packet. An ffmpeg command is an
// extra column.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_root.h"
#include "cached_stream.h"
#include "demux_graph.h"
#include "interleaved.h"
#include "lavf_demux.h"
#include "uuids.h"

namespace {

struct Input {
  std::string path;
  std::vector<uint8_t> bytes;
};
Input g_in;
int64_t g_ours_samples = 0, g_lavf_packets = 0;

const std::string kMake =
    "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -ac 2 "
    "-c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -g 12 -bf 2 -c:a mp2 -b:a 192k -f vob";

void BM_Splitter(benchmark::State& state) {
  for (auto _ : state) {
    g_ours_samples = velk::bench::DemuxGraphPass(g_in.bytes, CLSID_MMSPLITTER, state, 120000);
    if (g_ours_samples <= 0) {
      state.SkipWithError("the splitter delivered nothing or did not end");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_in.bytes.size()));
}

void BM_LavfMpeg(benchmark::State& state) {
  for (auto _ : state) {
    g_lavf_packets = velk::bench::LavfMemoryInput(g_in.bytes.data(), g_in.bytes.size()).ReadAllPackets("mpeg");
    if (g_lavf_packets <= 0) {
      state.SkipWithError("libavformat read no packet");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(g_in.bytes.size()));
}

// Extra information only: the command starts a process and reads the file.
void BM_FfmpegCopy(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + g_in.path + "' -map 0 -c copy -f null -";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  state.SetBytesProcessed(state.iterations() * int64_t(g_in.bytes.size()));
}

void Register() {
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> all[] = {
      {"BM_Splitter", BM_Splitter}, {"BM_LavfMpeg", BM_LavfMpeg}, {"BM_FfmpegCopy", BM_FfmpegCopy}};
  for (const auto& [name, fn] : all)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the MPEG-2 splitter\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  velk::bench::CachedStream stream;
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "mpeg2split_576p20s", "mpg", kMake, 1000000, &stream)) {
    std::fprintf(stderr, "could not make the input file with ffmpeg\n");
    return 1;
  }
  g_in.path = stream.path;
  g_in.bytes = std::move(stream.bytes);
  std::printf("input: %.1f MB of 720x576 MPEG-2 video and MP2 in a program stream\n",
              double(g_in.bytes.size()) / 1e6);
  velk::bench::InitializeInterleaved(&argc, argv);
  Register();
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("program stream read vs libavformat mpeg", "BM_Splitter", "BM_LavfMpeg");
  reporter.PrintCommand("program stream read vs ffmpeg -c copy -f null", "BM_Splitter", "BM_FfmpegCopy");
  std::printf("last passes: the splitter delivered %lld samples, libavformat read %lld packets\n",
              static_cast<long long>(g_ours_samples), static_cast<long long>(g_lavf_packets));
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
