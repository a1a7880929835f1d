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
#include "counting_sink.h"
#include "mmreg.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_flv_mux.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kRepeats = 180;  // an hour

using velk::bench::ClipUnit;

velk::bench::AvClip g_clip;
double g_ours = 0, g_theirs = 0;

// Two output pins, video and audio, fed from the benchmark's thread.
class Pusher : public CBaseFilter {
 public:
  class Pin : public CBaseOutputPin {
   public:
    Pin(Pusher* f, const CMediaType& mt, LONG size, LPCWSTR name, HRESULT* phr)
        : CBaseOutputPin(NAME("Pusher pin"), f, &f->m_lock, phr, name), m_mt(mt), m_size(size) {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == m_mt ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
      if (pos) return VFW_S_NO_MORE_ITEMS;
      *mt = m_mt;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
      req->cBuffers = 4;
      req->cbBuffer = m_size;
      req->cbAlign = 1;
      ALLOCATOR_PROPERTIES got;
      return alloc->SetProperties(req, &got);
    }
    HRESULT Push(const ClipUnit& u, int64_t shift) {
      IMediaSample* s = nullptr;
      HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      memcpy(p, u.data.data(), u.data.size());
      s->SetActualDataLength(LONG(u.data.size()));
      REFERENCE_TIME t0 = u.time + shift, t1 = t0 + 1;
      s->SetTime(&t0, &t1);
      s->SetSyncPoint(u.key);
      hr = Deliver(s);
      s->Release();
      return hr;
    }

   private:
    CMediaType m_mt;
    LONG m_size;
  };
  static Pusher* Create() { return new Pusher(); }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pins[0] : n == 1 ? m_pins[1] : nullptr; }
  Pin* OutPin(int n) { return m_pins[n]; }
  ~Pusher() override {
    delete m_pins[0];
    delete m_pins[1];
  }

 private:
  Pusher() : CBaseFilter(NAME("Pusher"), nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    CMediaType video;
    video.SetType(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_H264);
    CMediaType audio;
    audio.SetType(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    WAVEFORMATEX* w = reinterpret_cast<WAVEFORMATEX*>(audio.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    memset(w, 0, sizeof(*w));
    w->wFormatTag = WAVE_FORMAT_RAW_AAC1;
    w->nChannels = 2;
    w->nSamplesPerSec = 48000;
    w->nBlockAlign = 1;
    audio.SetFormatType(&FORMAT_WaveFormatEx);
    m_pins[0] = new Pin(this, video, 2 << 20, u"Video", &hr);
    m_pins[1] = new Pin(this, audio, 1 << 14, u"Audio", &hr);
  }
  CCritSec m_lock;
  Pin* m_pins[2] = {nullptr, nullptr};
};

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
    Pusher* pusher = Pusher::Create();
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
