// Frames per second the simulated capture filter delivers unpaced, and the
// CPU each frame costs, at 1080p and 2160p YUY2, so that benchmarks of the
// capture road can subtract the source. Beside it: drawing the pattern
// alone, and copying a frame (the memory bandwidth floor).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_root.h"
#include "counting_sink.h"
#include "ratio_reporter.h"
#include "streams.h"
#include "uuids.h"
#include "velk_cards.h"
#include "velk_comptr.h"
#include "velk_platform.h"
#include "video_input.h"

namespace {

// The process clock sums the CPU time of all threads, so work done on the filter's own streaming
// thread is counted although the benchmark thread reads the clock.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

using velk::bench::CountingSink;

// Indexed by the benchmark argument: 0 is 1080p, 1 is 2160p. The "/0" and "/1" names in main rely
// on this order.
const int kSizes[][2] = {{1920, 1080}, {3840, 2160}};

// The capture filter of a K20_M1 card with a signal of the size, connected
// to a counting sink and running.
void BM_CardCapture(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  // The stream is a temporary that is closed at the end of this statement, so the card file is
  // complete on disk before the filter is bound below.
  std::ofstream(velk::cards::card_file_path())
      << "[Settings]\nUnpaced=1\n[Card bench]\nModel=K20_M1\nSignal=" << w << "x" << h << "@60p,noaudio\n";
  CComPtr<IBaseFilter> capture = velk::bench::BindVideoInput(0);
  CComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph);
  if (!capture || !graph) {
    state.SkipWithError("no simulated card");
    return;
  }
  CountingSink* sink = CountingSink::Create();
  // Keeps a reference until the function returns, because sink itself is a raw pointer that is
  // still read after the graph has stopped.
  CComPtr<IBaseFilter> hold(sink);
  graph->AddFilter(capture, u"Capture");
  graph->AddFilter(sink, u"Sink");
  CComPtr<IEnumPins> pins;
  capture->EnumPins(&pins);
  CComPtr<IPin> out;
  pins->Next(1, &out, nullptr);
  if (FAILED(graph->ConnectDirect(out, sink->InputPin(), nullptr))) {
    state.SkipWithError("cannot connect");
    return;
  }
  CComQIPtr<IMediaControl> control(graph);
  control->Run();
  // Two frames pass before the counters are read, which keeps the cost of starting the graph out
  // of both the rate and the CPU figure.
  sink->InputPin()->WaitFor(2);
  int64_t first = sink->InputPin()->samples.load();
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    // Waits for one frame beyond the current count. Several frames may arrive within one
    // iteration, so the results below use the sink's own count and not state.iterations().
    sink->InputPin()->WaitFor(sink->InputPin()->samples.load() + 1);
  }
  double cpu = cpu_seconds() - cpu0;
  int64_t frames = sink->InputPin()->samples.load() - first;
  control->Stop();
  // kIsRate divides the count by the elapsed time, which is wall time here because of UseRealTime.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // The benchmark thread sleeps while it waits: the CPU is the filter's.
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / frames : 0;
  state.SetBytesProcessed(frames * int64_t(w) * h * 2);
}
BENCHMARK(BM_CardCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawPattern(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  std::vector<uint8_t> frame(size_t(w) * h * 2);
  uint32_t n = 0;
  for (auto _ : state) {
    // YUY2 takes two bytes a pixel, hence the stride of w * 2 (3840 bytes at 1080p). The frame
    // number goes up with each iteration.
    velk::cards::draw_yuy2_frame(frame.data(), w * 2, w, h, n++, false);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_DrawPattern)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  // Both vectors are filled on construction, so their pages are already mapped when the timed
  // copies begin.
  std::vector<uint8_t> a(size_t(w) * h * 2, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_FrameCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come before the benchmarks, which create the filters through COM.
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    fprintf(stderr, "could not register the card drivers\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  // The ratios below are read from this reporter, so it must be the one that receives the results.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nframe delivered / pattern drawn (graph overhead):\n");
  reporter.PrintRatio("1080p", "BM_CardCapture/0", "BM_DrawPattern/0");
  reporter.PrintRatio("2160p", "BM_CardCapture/1", "BM_DrawPattern/1");
  std::printf("pattern drawn / frame copied (memcpy yardstick):\n");
  reporter.PrintRatio("1080p", "BM_DrawPattern/0", "BM_FrameCopy/0");
  reporter.PrintRatio("2160p", "BM_DrawPattern/1", "BM_FrameCopy/1");
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
