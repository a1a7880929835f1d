// The FLV multiplexer filter against `ffmpeg -c copy -f flv` on the same
// 8 Mbit/s H.264 + AAC, a 20 s clip held in memory and repeated with
// shifted times to an hour. The filter runs in a graph: a pusher filter of
// the benchmark's own delivers both streams in time order on one thread,
// the output pin goes into a sink that only counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "av_clip.h"
#include "bench_root.h"
#include "clip_pusher.h"
#include "counting_sink.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_flv_mux.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kRepeats = 180;  // an hour

using velk::bench::ClipUnit;

velk::bench::AvClip g_clip;
double g_ours = 0, g_theirs = 0;

void BM_VlqFlvMux(benchmark::State& state) {
  for (auto _ : state) {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> mux;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    CoCreateInstance(CLSID_VelkFlvMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&mux));
    if (!graph || !mux) {
      state.SkipWithError("no filter graph or multiplexer");
      return;
    }
    velk::bench::Pusher* pusher = velk::bench::Pusher::Create();
    CComPtr<IBaseFilter> pf(pusher);
    velk::bench::CountingSink* sink = velk::bench::CountingSink::Create();
    CComPtr<IBaseFilter> sf(sink);
    graph->AddFilter(pf, u"Pusher");
    graph->AddFilter(mux, u"FLV Mux");
    graph->AddFilter(sf, u"Sink");
    CComPtr<IPin> vin, ain, out;
    mux->FindPin(u"VideoIn", &vin);
    mux->FindPin(u"AudioIn", &ain);
    mux->FindPin(u"Out", &out);
    if (FAILED(graph->ConnectDirect(pusher->OutPin(0), vin, nullptr)) ||
        FAILED(graph->ConnectDirect(pusher->OutPin(1), ain, nullptr)) ||
        FAILED(graph->ConnectDirect(out, sink->InputPin(), nullptr))) {
      state.SkipWithError("connection refused");
      return;
    }
    CComQIPtr<IMediaControl> control(graph);
    const auto t0 = std::chrono::steady_clock::now();
    control->Run();
    for (int rep = 0; rep < kRepeats; ++rep) {
      const int64_t shift = int64_t(rep) * kSeconds * 10000000;
      for (const ClipUnit& u : g_clip.units) pusher->OutPin(u.stream)->Push(u, shift);
    }
    pusher->OutPin(0)->DeliverEndOfStream();
    pusher->OutPin(1)->DeliverEndOfStream();
    control->Stop();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_ours = double(g_clip.bytes) * kRepeats / s / 1e6;
    benchmark::DoNotOptimize(sink->InputPin()->bytes.load());
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes * kRepeats);
}
BENCHMARK(BM_VlqFlvMux)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_FfmpegCopy(benchmark::State& state) {
  const std::string cmd = "ffmpeg -v error -y -stream_loop " + std::to_string(kRepeats - 1) + " -i '" + g_clip.mkv +
                          "' -c copy -f flv /dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    velk::bench::RunCommand(cmd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_theirs = double(g_clip.bytes) * kRepeats / s / 1e6;
  }
  state.SetBytesProcessed(state.iterations() * g_clip.bytes * kRepeats);
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the FLV multiplexer\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  benchmark::Initialize(&argc, argv);
  g_clip = velk::bench::MakeAvClip("bench_vlqflvmx", kSeconds, 30, 30);
  if (g_clip.units.empty()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("vlqflvmx %.1f MB/s, ffmpeg -c copy -f flv %.1f MB/s, ratio %.2f\n", g_ours, g_theirs,
              g_theirs > 0 ? g_ours / g_theirs : 0.0);
  g_clip.Remove();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
