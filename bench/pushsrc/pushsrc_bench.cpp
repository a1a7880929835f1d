// Pushes video and transport stream through the net streaming source into
// a sink that only counts, and reports what was delivered against what was
// pushed. Also times the YV12 to YUY2 kernel beside libyuv.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "counting_sink.h"
#include "streams.h"
#include "velk_comptr.h"
#include "bench_root.h"
#include "velk_platform.h"
#include "vlqnetstrmsrc.h"
#include "yuv_convert.h"

namespace {

using vlqnetstrmsrc::IVelkPushSrc4;
using vlqnetstrmsrc::IVelkPushSrcStats;
using vlqnetstrmsrc::VLQ_PUSH_SOURCE_STATS;

using velk::bench::CountingSink;

// Source -> counting sink(s) in a running graph.
struct Graph {
  // Builds and starts the whole chain. The source gets its type, picture format and buffering
  // before its pins are listed and connected, and the graph runs last. If the graph or the source
  // cannot be created, it returns early with ok still false.
  Graph(int32_t mask, const VLQ_VIDEO_SAMPLE_INFO& video, bool buffering) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph);
    CoCreateInstance(CLSID_VelkNetStreamingSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     (void**)&source);
    if (!graph || !source) return;
    push = CComQIPtr<IVelkPushSrc4>(source);
    stats = CComQIPtr<IVelkPushSrcStats>(source);
    graph->AddFilter(source, u"Source");
    push->SetSourceType(mask);
    // The setter is given a non-const pointer, so it gets a local copy instead of the caller's
    // constant.
    VLQ_VIDEO_SAMPLE_INFO v = video;
    push->SetVideoSampleInfo(&v);
    push->SetVideoBuffering(buffering);
    push->SetTSBuffering(buffering);
    CComPtr<IEnumPins> e;
    source->EnumPins(&e);
    IPin* p = nullptr;
    // Each pin the source offers gets a sink of its own. Next hands out a reference with the pin,
    // which the Release at the end of the round gives back.
    while (e->Next(1, &p, nullptr) == S_OK) {
      CountingSink* s = CountingSink::Create();
      sinks.push_back(CComPtr<IBaseFilter>(s));
      graph->AddFilter(s, u"Sink");
      // No media type is forced; the two pins agree on one themselves.
      graph->ConnectDirect(p, s->InputPin(), nullptr);
      p->Release();
    }
    ok = SUCCEEDED(CComQIPtr<IMediaControl>(graph)->Run());
  }
  // The body runs before the members are released, so the graph is stopped while its filters still
  // exist.
  ~Graph() {
    if (graph) CComQIPtr<IMediaControl>(graph)->Stop();
  }
  // The structure starts zeroed.
  VLQ_PUSH_SOURCE_STATS Stats() {
    VLQ_PUSH_SOURCE_STATS s{};
    stats->GetStatistics(&s);
    return s;
  }
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> source;
  CComQIPtr<IVelkPushSrc4> push;
  CComQIPtr<IVelkPushSrcStats> stats;
  std::vector<CComPtr<IBaseFilter>> sinks;
  // Stays false until Run succeeds; the benchmarks check it before they push anything.
  bool ok = false;
};

// Turns the source's own counts into rates. The pushed bytes come from the caller, and the ratio
// is 0 when nothing was pushed, which avoids dividing by zero. Sixty frames of 4,147,200 bytes in
// 1.05 s give about 1,896 Mbit/s pushed.
void Report(benchmark::State& state, const vlqnetstrmsrc::VLQ_PUSH_STREAM_COUNTS& c, double seconds,
            int64_t pushedBytes) {
  state.counters["pushed"] = double(c.llPushed);
  state.counters["delivered"] = double(c.llDelivered);
  state.counters["dropped"] = double(c.llDropped);
  state.counters["delivered_ratio"] = c.llPushed ? double(c.llDelivered) / double(c.llPushed) : 0.0;
  state.counters["pushed_Mbit/s"] = double(pushedBytes) * 8 / 1e6 / seconds;
  state.counters["delivered_Mbit/s"] = double(c.llBytesDelivered) * 8 / 1e6 / seconds;
  state.counters["delivered_per_s"] = double(c.llDelivered) / seconds;
}

// 1080p60 YUY2 pushed at its frame rate for one second (arg 1: buffered).
void BM_Yuy2_1080p60_Paced(benchmark::State& state) {
  const bool buffered = state.range(0) != 0;
  const VLQ_VIDEO_SAMPLE_INFO video{1920, 1080, VLQ_PUSH_PIXEL_YUY2, 6000};
  // YUY2 takes two bytes a pixel, hence 4,147,200 bytes and the row length of 3840 below. The sink
  // only counts, so a flat fill will do.
  std::vector<BYTE> frame(1920 * 1080 * 2, 0x80);
  for (auto _ : state) {
    // A new graph for each iteration keeps earlier pictures out of the statistics.
    Graph g(VLQ_PUSH_TYPE_VIDEO, video, buffered);
    if (!g.ok) {
      state.SkipWithError("graph did not run");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
      // Each deadline is counted from the start, so one late wake-up does not delay the pictures
      // after it. The last one, i = 59, is due at 983,353 microseconds.
      std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * i));
      // Times are in units of 100 ns, so one picture at 60 per second lasts 166,667 of them: the
      // first is stamped 1000 and the second 167,667.
      VLQ_PUSH_SAMPLE s{1, VLQ_PUSH_TYPE_VIDEO, 1000 + int64_t(i) * 166667, int32_t(frame.size()), 3840, frame.data()};
      g.push->PushSample(&s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the ring drain
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, g.Stats().video, seconds, int64_t(frame.size()) * 60);
  }
}
// One iteration is already a full paced second, so the count is fixed instead of left to the
// library.
BENCHMARK(BM_Yuy2_1080p60_Paced)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1080p YUY2 pushed as fast as the caller can: the most the source takes.
void BM_Yuy2_1080p_Flood(benchmark::State& state) {
  const bool buffered = state.range(0) != 0;
  const VLQ_VIDEO_SAMPLE_INFO video{1920, 1080, VLQ_PUSH_PIXEL_YUY2, 6000};
  std::vector<BYTE> frame(1920 * 1080 * 2, 0x80);
  // Built outside the timed loop, so the setup is not measured and the statistics cover all
  // iterations of this call.
  Graph g(VLQ_PUSH_TYPE_VIDEO, video, buffered);
  if (!g.ok) {
    state.SkipWithError("graph did not run");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  int64_t i = 0;
  for (auto _ : state) {
    // The counter sets the time stamp and, after the loop, also gives the number of pictures
    // pushed.
    VLQ_PUSH_SAMPLE s{1, VLQ_PUSH_TYPE_VIDEO, 1000 + i++ * 166667, int32_t(frame.size()), 3840, frame.data()};
    g.push->PushSample(&s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // This span includes the 50 ms wait, so the rates come out slightly lower than the loop's own
  // time suggests.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Report(state, g.Stats().video, seconds, int64_t(frame.size()) * i);
}
BENCHMARK(BM_Yuy2_1080p_Flood)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 20 Mbit/s of transport stream for half a second, in blocks of
// range(0) packets (arg 1: buffered through the ring).
void BM_Ts_20Mbps_Paced(benchmark::State& state) {
  // A transport stream packet has 188 bytes, so 7 packets make 1,316 bytes and 348 make 65,424.
  const size_t block = size_t(state.range(0)) * 188;
  const bool buffered = state.range(1) != 0;
  // 0x47 is the sync byte that starts a transport stream packet, so filling with it puts one at
  // the head of every packet.
  std::vector<BYTE> data(block, 0x47);
  // 20 Mbit/s is 2,500,000 bytes per second. Blocks of 1,316 bytes give about 1,899.7 a second and
  // 949 in the half second; blocks of 65,424 give about 38.2 and 19.
  const double blocksPerSecond = 20e6 / 8 / double(block);
  const int blocks = int(blocksPerSecond / 2);
  for (auto _ : state) {
    // Only transport stream is pushed here; the picture format is passed because Graph sets one in
    // any case.
    Graph g(VLQ_PUSH_TYPE_TS, VLQ_VIDEO_SAMPLE_INFO{640, 480, 0, 3000}, buffered);
    if (!g.ok) {
      state.SkipWithError("graph did not run");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i * 1e6 / blocksPerSecond)));
      VLQ_PUSH_SAMPLE s{1, VLQ_PUSH_TYPE_TS, 0, int32_t(block), 0, data.data()};
      g.push->PushSample(&s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, g.Stats().ts, seconds, int64_t(block) * blocks);
  }
}
BENCHMARK(BM_Ts_20Mbps_Paced)
    ->Args({7, 0})
    ->Args({7, 1})
    ->Args({348, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The YV12 to YUY2 kernel at 1080p: C row, SSE2 row, libyuv.
void BM_Yv12ToYuy2(benchmark::State& state) {
  const int w = 1920, h = 1080;
  std::vector<BYTE> src(size_t(w) * h * 3 / 2, 0x55), dst(size_t(w) * h * 2);
  const BYTE* y = src.data();
  // YV12 stores V before U: V starts at byte 2,073,600 and U a quarter of the luma size later, at
  // 2,592,000.
  const BYTE* v = y + w * h;
  const BYTE* u = y + w * h * 5 / 4;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        for (int line = 0; line < h; ++line)
          vlqnetstrmsrc::Yv12RowToYuy2_C(y + line * w, u + line / 2 * (w / 2), v + line / 2 * (w / 2),
                                         dst.data() + line * w * 2, w);
        break;
      case 1:
        vlqnetstrmsrc::Yv12ToYuy2(src.data(), dst.data(), w, h);
        break;
      default:
        // Passing U and V as separate pointers lets the I420 function read the YV12 layout without
        // moving any data.
        libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, dst.data(), w * 2, w, h);
        break;
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetLabel(state.range(0) == 0 ? "C row" : state.range(0) == 1 ? "SSE2 row" : "libyuv");
  // Counts the bytes of YUY2 written, not the YV12 read.
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_Yv12ToYuy2)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The source must be registered before a benchmark asks COM to create it by its class id.
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    fprintf(stderr, "could not register the net streaming source\n");
    return 1;
  }
  // The graphs are created on this thread, so COM has to be up before the benchmarks run and is
  // closed only after they end.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
