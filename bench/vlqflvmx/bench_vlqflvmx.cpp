// The FLV multiplexer filter beside libavformat's flv muxer in process, both
// fed the same 8 Mbit/s H.264 access units and AAC frames of a 20 s clip
// held in memory, repeated with shifted times to five minutes. Ours runs
// in a graph: a pusher filter of the benchmark's own delivers both streams
// in time order on one thread, the output pin goes into a sink that only
// counts. libavformat gets the SPS and PPS of the first key unit as
// extradata, the AudioSpecificConfig of the ADTS header and the frames
// without it, and writes to a counting null output. The ffmpeg command
// (-c copy -f flv from the Matroska file) is an extra column.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "av_clip.h"
#include "av_clip_streams.h"
#include "bench_root.h"
#include "counting_sink.h"
#include "interleaved.h"
#include "lavf_mux.h"
#include "mmreg.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_flv_mux.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kFps = 30;
constexpr int kRepeats = 15;  // five minutes
constexpr int64_t kShift = int64_t(kSeconds) * 10000000;

using velk::bench::ClipUnit;

velk::bench::AvClip g_clip;
int64_t g_out_ours = 0, g_out_lavf = 0;  // bytes written by the last runs

// A unit as libavformat is given it: the access unit as it is, the AAC
// frame after its ADTS header.
struct LavfUnit {
  const uint8_t* data;
  size_t size;
  int64_t time;  // 100 ns
  int stream;
  bool key;
};
std::vector<LavfUnit> g_lavf_units;
std::vector<uint8_t> g_sps_pps;  // Annex B
std::vector<uint8_t> g_asc;      // AudioSpecificConfig

// The SPS and PPS NAL units of an Annex B access unit, each after a
// four-byte start code.
std::vector<uint8_t> ParameterSets(const std::vector<uint8_t>& au) {
  std::vector<size_t> starts;  // first byte after each start code
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    if (!au[i] && !au[i + 1] && au[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
    while (end > starts[k] && !au[end - 1]) --end;
    const int type = au[starts[k]] & 0x1F;
    if (type != 7 && type != 8) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), au.begin() + long(starts[k]), au.begin() + long(end));
  }
  return out;
}

bool Prepare() {
  g_clip = velk::bench::MakeAvClip("bench_vlqflvmx", kSeconds, kFps, kFps);
  if (g_clip.units.empty()) return false;
  for (const ClipUnit& u : g_clip.units) {
    if (u.stream == 0) {
      if (g_sps_pps.empty() && u.key) g_sps_pps = ParameterSets(u.data);
      g_lavf_units.push_back({u.data.data(), u.data.size(), u.time, 0, u.key});
      continue;
    }
    const uint8_t* a = u.data.data();
    if (g_asc.empty()) {
      const int object = (a[2] >> 6) + 1, rate = (a[2] >> 2) & 15, channels = ((a[2] & 1) << 2) | (a[3] >> 6);
      g_asc = {uint8_t(object << 3 | rate >> 1), uint8_t((rate & 1) << 7 | channels << 3)};
    }
    const size_t header = (a[1] & 1) ? 7 : 9;  // without or with CRC
    g_lavf_units.push_back({a + header, u.data.size() - header, u.time, 1, true});
  }
  return !g_sps_pps.empty();
}

std::vector<velk::bench::LavfStream> LavfStreams() {
  velk::bench::LavfStream v = velk::bench::AvClipVideo(kFps), a = velk::bench::AvClipAudio();
  v.time_base = a.time_base = {1, 10000000};
  v.extradata = g_sps_pps;
  a.extradata = g_asc;
  return {v, a};
}

// The clip `repeats` times through libavformat's flv muxer into `url`
// (empty: counted and dropped); the bytes written, or -1.
int64_t RunLavf(const std::string& url, int repeats) {
  velk::bench::LavfMuxer mux;
  if (!mux.Open("flv", url, LavfStreams())) return -1;
  for (int rep = 0; rep < repeats; ++rep) {
    const int64_t shift = rep * kShift;
    for (const LavfUnit& u : g_lavf_units)
      if (!mux.Write(u.stream, u.data, u.size, u.time + shift, u.time + shift, u.key)) return -1;
  }
  const int64_t bytes = mux.bytes();
  return mux.Close() ? bytes : -1;
}

// The yardstick must write a file ffprobe reads with every packet.
bool CheckLavf() {
  const std::string path = g_clip.dir + "/lavf.flv";
  if (RunLavf(path, 1) < 0) return false;
  const std::string counts = velk::bench::RunCommand(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 '" + path + "'");
  int64_t video = 0, audio = 0;
  for (const LavfUnit& u : g_lavf_units) ++(u.stream ? audio : video);
  const std::string want = "h264," + std::to_string(video) + "\naac," + std::to_string(audio) + "\n";
  std::printf("libavformat flv, one pass read back by ffprobe: %s", counts.c_str());
  return counts == want;
}

void Processed(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * g_clip.bytes * kRepeats);
  state.SetItemsProcessed(state.iterations() * int64_t(g_clip.units.size()) * kRepeats);
}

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
    w->nChannels = 1;  // the clip's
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
  int64_t written = 0;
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
    control->Run();
    for (int rep = 0; rep < kRepeats; ++rep) {
      const int64_t shift = rep * kShift;
      for (const ClipUnit& u : g_clip.units) pusher->OutPin(u.stream)->Push(u, shift);
    }
    pusher->OutPin(0)->DeliverEndOfStream();
    pusher->OutPin(1)->DeliverEndOfStream();
    control->Stop();
    g_out_ours = sink->InputPin()->bytes.load();
    written += g_out_ours;
  }
  benchmark::DoNotOptimize(written);
  Processed(state);
}
BENCHMARK(BM_VlqFlvMux)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LavfFlv(benchmark::State& state) {
  int64_t out = 0;
  for (auto _ : state) {
    const int64_t n = RunLavf("", kRepeats);
    if (n < 0) {
      state.SkipWithError("libavformat's flv muxer failed");
      return;
    }
    g_out_lavf = n;
    out += n;
  }
  benchmark::DoNotOptimize(out);
  Processed(state);
}
BENCHMARK(BM_LavfFlv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Extra information only: the command also demuxes the file and starts a
// process.
void BM_FfmpegCommand(benchmark::State& state) {
  const std::string cmd = "ffmpeg -v error -y -stream_loop " + std::to_string(kRepeats - 1) + " -i '" + g_clip.mkv +
                          "' -c copy -f flv /dev/null";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  Processed(state);
}
BENCHMARK(BM_FfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_MODULE})) {
    std::fprintf(stderr, "could not register the FLV multiplexer\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  velk::bench::InitializeInterleaved(&argc, argv);
  // The null output cannot seek back to the header: not worth a warning.
  av_log_set_level(AV_LOG_ERROR);
  if (!Prepare()) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  if (!CheckLavf()) {
    std::fprintf(stderr, "libavformat's flv output is not read back whole\n");
    g_clip.Remove();
    return 1;
  }
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("FLV mux, H.264 + AAC vs libavformat flv", "BM_VlqFlvMux", "BM_LavfFlv");
  reporter.PrintCommand("FLV mux, H.264 + AAC vs ffmpeg command", "BM_VlqFlvMux", "BM_FfmpegCommand");
  std::printf("output of %d passes: ours %.1f MB, libavformat %.1f MB\n", kRepeats, double(g_out_ours) / 1e6,
              double(g_out_lavf) / 1e6);
  g_clip.Remove();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
