// Milliseconds per 3840x2160 -> 1920x1080 YUY2 frame: the video processor
// in a running graph (unpaced source, counting sink) beside libswscale
// called directly with the same filter (SWS_BICUBIC). The ratio is the
// processor's overhead: its queue copy, output copy and thread hand-over.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "bench_root.h"
#include "counting_sink.h"
#include "ratio_reporter.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_videoproc.h"

namespace {

// Two benchmarks scale the same synthetic YUY2 frame to a quarter of its area. In the first a
// graph of source, processor and counting sink runs freely, and the benchmark thread waits until
// the sink has seen another sample. In the second the benchmark thread calls sws_scale on buffers
// in memory. Both start from Pattern(), so the pixels going in are the same. main registers the
// module and initialises COM before either runs, then prints the first time over the second.
constexpr int kW = 3840, kH = 2160, kOutW = 1920, kOutH = 1080;
constexpr REFERENCE_TIME kFrame = UNITS / 60;

// Packs two bytes a pixel, luma first, then a chroma byte that is U at even x and V at odd x.
// Pixel (0, 0) gets 16 and 64, pixel (1, 0) gets 23 and 65.
std::vector<BYTE> Pattern() {
  std::vector<BYTE> f(size_t(kW) * kH * 2);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      BYTE* p = &f[(size_t(y) * kW + x) * 2];
      // The modulo keeps luma within 16 to 235; the chroma below stays within 64 to 191.
      p[0] = BYTE(16 + (x * 7 + y * 3) % 220);
      p[1] = BYTE(64 + (x + y) % 128);
    }
  return f;
}

// Delivers the pattern unpaced; each buffer is filled once (the allocator
// hands the same buffers back), so the source costs almost nothing.
class PatternSource : public CSource {
 public:
  class Stream : public CSourceStream {
   public:
    Stream(PatternSource* f, HRESULT* phr) : CSourceStream(NAME("Pattern"), phr, f, u"Output") {}
    HRESULT GetMediaType(CMediaType* mt) override {
      VIDEOINFOHEADER vih{};
      vih.AvgTimePerFrame = kFrame;
      vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      vih.bmiHeader.biWidth = kW;
      vih.bmiHeader.biHeight = kH;
      vih.bmiHeader.biPlanes = 1;
      vih.bmiHeader.biBitCount = 16;
      vih.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
      vih.bmiHeader.biSizeImage = kW * kH * 2;
      mt->SetType(&MEDIATYPE_Video);
      mt->SetSubtype(&MEDIASUBTYPE_YUY2);
      mt->SetFormatType(&FORMAT_VideoInfo);
      mt->SetSampleSize(kW * kH * 2);
      mt->SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
      props->cBuffers = 2;
      // Has to hold the whole pattern, as FillBuffer copies pattern.size() bytes: 3840 * 2160 * 2
      // = 16588800.
      props->cbBuffer = kW * kH * 2;
      ALLOCATOR_PROPERTIES actual{};
      return alloc->SetProperties(props, &actual);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      // insert().second is true the first time a buffer address turns up. Skipping the later
      // copies relies on nothing downstream writing into the buffer.
      if (filled.insert(p).second) memcpy(p, pattern.data(), pattern.size());
      s->SetActualDataLength(LONG(pattern.size()));
      // With kFrame = 10000000 / 60 = 166666, frame 0 runs from 0 to 166666 and frame 1 starts
      // where it ends.
      REFERENCE_TIME start = n * kFrame, stop = start + kFrame;
      s->SetTime(&start, &stop);
      n++;
      return S_OK;
    }
    std::vector<BYTE> pattern = Pattern();
    std::set<BYTE*> filled;
    int64_t n = 0;
  };
  PatternSource() : CSource(NAME("Pattern source"), nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    // The CSourceStream constructor adds the pin to its CSource, which deletes it in its own
    // destructor, so m_stream does not own it.
    m_stream = new Stream(this, &hr);
  }
  Stream* m_stream;
};

using velk::bench::CountingSink;

// Returns a counted reference to the first pin in that direction, or null. Releasing p after each
// round leaves it empty for the next call to Next.
CComPtr<IPin> FirstPin(IBaseFilter* f, PIN_DIRECTION dir) {
  CComPtr<IEnumPins> pins;
  f->EnumPins(&pins);
  for (CComPtr<IPin> p; pins->Next(1, &p, nullptr) == S_OK; p.Release()) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) return p;
  }
  return nullptr;
}

void BM_ProcessorDownscale(benchmark::State& state) {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> proc;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph);
  CoCreateInstance(CLSID_VelkVideoProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&proc);
  CComQIPtr<IVelkDownscale> ds(proc);
  if (!graph || !ds) {
    state.SkipWithError("no video processor");
    return;
  }
  VLQ_VIDEOPROC_DOWNSCALE_INFO d{};
  d.dwOutputWidth = kOutW, d.dwOutputHeight = kOutH;
  // Set before the pins connect, so the output size is known when the output type is negotiated.
  ds->SetDownscale(d);
  auto* src = new PatternSource();
  // The base classes create objects with a reference count of zero; this pointer takes the first
  // reference and keeps the filter alive.
  CComPtr<IBaseFilter> holdSrc(src);
  auto* sink = CountingSink::Create();
  CComPtr<IBaseFilter> holdSink(sink);
  graph->AddFilter(src, u"Source");
  graph->AddFilter(proc, VELK_VIDEO_PROCESSOR_NAME);
  graph->AddFilter(sink, u"Sink");
  if (FAILED(graph->ConnectDirect(FirstPin(src, PINDIR_OUTPUT), FirstPin(proc, PINDIR_INPUT), nullptr)) ||
      FAILED(graph->ConnectDirect(FirstPin(proc, PINDIR_OUTPUT), sink->InputPin(), nullptr))) {
    state.SkipWithError("cannot connect");
    return;
  }
  CComQIPtr<IMediaControl> control(graph);
  control->Run();
  // Leaves the start of streaming out of the measurement.
  sink->InputPin()->WaitFor(2);
  // The target is read anew in each round: with 10 samples counted, it waits for 11.
  for (auto _ : state) sink->InputPin()->WaitFor(sink->InputPin()->samples.load() + 1);
  control->Stop();
  state.SetItemsProcessed(state.iterations());
}
// The frames are processed on the graph's threads while this one sleeps, so wall time is what
// counts.
BENCHMARK(BM_ProcessorDownscale)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwscaleDownscale(benchmark::State& state) {
  const std::vector<BYTE> in = Pattern();
  std::vector<BYTE> out(size_t(kOutW) * kOutH * 2);
  SwsContext* sws =
      sws_getContext(kW, kH, AV_PIX_FMT_YUYV422, kOutW, kOutH, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
  // Strides are in bytes: 7680 for the input row, 3840 for the output row. Packed YUY2 has one
  // plane, so the other entries stay empty.
  const int srcStride[4] = {kW * 2, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kOutW * 2, 0, 0, 0};
  for (auto _ : state) {
    // Hands over the whole frame as one slice, rows 0 to 2159. The context is made outside the
    // loop and is not timed.
    sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwscaleDownscale)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    fprintf(stderr, "could not register the video processor\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nprocessor frame / libswscale frame (the processor's overhead):\n");
  reporter.PrintRatio("2160p -> 1080p YUY2", "BM_ProcessorDownscale", "BM_SwscaleDownscale");
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
