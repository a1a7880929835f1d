// The MP4 demultiplexer filter beside libavformat's mov demuxer in
// process, both over 60 s of 1080p 8 Mbit/s H.264 and AAC held in memory,
// ordinary (movie header last) and fragmented. Ours runs in a graph: a
// reader over the bytes in memory, the filter, and one sink per output pin
// that only counts, from connection (the box walk) to the end of stream on
// every pin. libavformat opens the same bytes through an AVIOContext of
// its own and reads every packet. The files are made once by ffmpeg into
// the build tree's cache folder. The ffmpeg command (-c copy -f null) is an
// extra column.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "av_clip.h"
#include "bench_root.h"
#include "demux_graph.h"
#include "interleaved.h"
#include "lavf_demux.h"
#include "velk_mp4_demux.h"

namespace {

struct Input {
  std::string path;
  std::vector<uint8_t> bytes;
  int64_t packets = 0;  // libavformat's count, every stream
};
Input g_ordinary, g_fragmented;
int64_t g_ours_samples = 0, g_lavf_packets = 0;  // of the last runs

const std::string kMake =
    "-f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 "
    "-c:v libx264 -preset veryfast -b:v 8M -maxrate 8M -bufsize 16M -g 60 -bf 2 -pix_fmt yuv420p "
    "-c:a aac -b:a 128k -ac 2";

// The file in the cache folder, made by ffmpeg unless it is there.
bool Cached(const std::string& name, const std::string& args, Input* in) {
  mkdir(VELK_BENCH_CACHE, 0755);
  in->path = std::string(VELK_BENCH_CACHE) + "/" + name;
  struct stat st;
  if (stat(in->path.c_str(), &st) != 0) {
    const std::string part = in->path + ".part.mp4";
    velk::bench::RunCommand("ffmpeg -nostdin -v error -y " + args + " '" + part + "' && mv '" + part + "' '" +
                            in->path + "'");
  }
  in->bytes = velk::bench::ReadWhole(in->path);
  return in->bytes.size() > 1000000;
}

// Every packet of the file through libavformat; the count, or -1.
int64_t LavfPackets(const std::vector<uint8_t>& bytes) {
  return velk::bench::LavfMemoryInput(bytes.data(), bytes.size()).ReadAllPackets();
}

void BM_Lavf(benchmark::State& state, const Input* in) {
  for (auto _ : state) {
    g_lavf_packets = LavfPackets(in->bytes);
    if (g_lavf_packets <= 0) {
      state.SkipWithError("libavformat read no packet");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(in->bytes.size()));
}

// ---- the filter

void BM_Filter(benchmark::State& state, const Input* in) {
  for (auto _ : state) {
    g_ours_samples = velk::bench::DemuxGraphPass(in->bytes, CLSID_VelkMP4Demux, state, 120000);
    if (g_ours_samples <= 0) {
      state.SkipWithError("the filter delivered nothing or did not end");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(in->bytes.size()));
}

// Extra information only: the command starts a process and reads the file.
void BM_FfmpegCommand(benchmark::State& state, const Input* in) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + in->path + "' -map 0 -c copy -f null -";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  state.SetBytesProcessed(state.iterations() * int64_t(in->bytes.size()));
}

void Register() {
  for (auto [name, in] : {std::pair{"ordinary", &g_ordinary}, std::pair{"fragmented", &g_fragmented}}) {
    const std::string n = name;
    benchmark::RegisterBenchmark(("BM_Filter/" + n).c_str(), BM_Filter, in)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("BM_Lavf/" + n).c_str(), BM_Lavf, in)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("BM_FfmpegCommand/" + n).c_str(), BM_FfmpegCommand, in)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the MP4 demultiplexer\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!Cached("mp4dmx_1080p60s.mp4", kMake, &g_ordinary) ||
      !Cached("mp4dmx_1080p60s_frag.mp4",
              "-i '" + g_ordinary.path + "' -map 0 -c copy -movflags frag_keyframe+empty_moov+default_base_moof",
              &g_fragmented)) {
    std::fprintf(stderr, "could not make the input files with ffmpeg\n");
    return 1;
  }
  for (Input* in : {&g_ordinary, &g_fragmented}) in->packets = LavfPackets(in->bytes);
  std::printf("inputs: ordinary %.1f MB, %lld packets; fragmented %.1f MB, %lld packets\n",
              double(g_ordinary.bytes.size()) / 1e6, static_cast<long long>(g_ordinary.packets),
              double(g_fragmented.bytes.size()) / 1e6, static_cast<long long>(g_fragmented.packets));
  velk::bench::InitializeInterleaved(&argc, argv);
  Register();
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("MP4 demux, ordinary vs libavformat mov", "BM_Filter/ordinary", "BM_Lavf/ordinary");
  reporter.PrintPair("MP4 demux, fragmented vs libavformat mov", "BM_Filter/fragmented", "BM_Lavf/fragmented");
  reporter.PrintCommand("MP4 demux, ordinary vs ffmpeg command", "BM_Filter/ordinary", "BM_FfmpegCommand/ordinary");
  reporter.PrintCommand("MP4 demux, fragmented vs ffmpeg command", "BM_Filter/fragmented",
                        "BM_FfmpegCommand/fragmented");
  std::printf("last passes: the filter delivered %lld samples, libavformat read %lld packets\n",
              static_cast<long long>(g_ours_samples), static_cast<long long>(g_lavf_packets));
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
