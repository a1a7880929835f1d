// CPU per recorded second on the capture road: an unpaced 1080p30
// simulated card (a K07's digital input) whose frames go through the
// recording library's x264 TS graph, beside `ffmpeg -f rawvideo ...
// -c:v libx264 -f mpegts` with the same preset, bit rate and GOP on the same
// pictures, and beside the card alone (the source's share), in one run. The
// time column is CPU seconds per 5 s recording; the ratio is printed last.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "VelkEncoderAPI.h"
#include "bench_root.h"
#include "counting_sink.h"
#include "ratio_reporter.h"
#include "streams.h"
#include "uuids.h"
#include "velk_cards.h"
#include "velk_comptr.h"
#include "video_input.h"

namespace {

constexpr LONG kWidth = 1920, kHeight = 1080;
constexpr REFERENCE_TIME kInterval = 333333;
constexpr DWORD kFramerate = 3000, kKbps = 8000;
constexpr int kFrames = 150;  // 5 s
constexpr double kRecordedSeconds = kFrames / 30.0;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;

std::string g_dir;

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double ChildrenCpu() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Registers the modules, installs the card and writes the pictures it
// draws for ffmpeg.
bool Prepare() {
  if (g_dir.empty()) return false;
  const std::string bin = VELK_BENCH_BIN_DIR;
  for (const char* m : {"velkcards", "vlqnetstrmsrc", "enclib23", "vlqtsmux", "velkfilewriter"})
    if (!Run("'" + bin + "/velk-regsvr' /s '" + bin + "/" + m + ".so'")) return false;
  if (!Run("mkdir -p '" + g_dir + "/c/bench'")) return false;
  std::ofstream(velk::cards::card_file_path())
      << "[Settings]\nUnpaced=1\n[Card bench]\nModel=K07\nSignal=1920x1080@30p,noaudio\n";
  std::ofstream raw(g_dir + "/frames.yuy2", std::ios::binary);
  std::vector<uint8_t> frame(kFrameBytes);
  for (int n = 0; n < kFrames; ++n) {
    velk::cards::draw_yuy2_frame(frame.data(), kWidth * 2, kWidth, kHeight, uint32_t(n), false);
    raw.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  }
  return bool(raw);
}

// Hands each frame to a recording object; refuses delivery after the last
// one, which ends the card's stream.
class RecordingSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    Pin(RecordingSink* f, HRESULT* phr) : CBaseInputPin(NAME("Recording pin"), f, &f->m_lock, phr, u"Input"), m_sink(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      return m_sink->Take(s);
    }

   private:
    RecordingSink* m_sink;
  };
  static RecordingSink* Create(VLQ_REC_HANDLE h, int frames) { return new RecordingSink(h, frames); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  Pin* InputPin() { return m_pin; }
  ~RecordingSink() override { delete m_pin; }
  // Until every frame was taken; false when the recording refused one.
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mu);
    m_cv.wait(lock, [&] { return m_taken >= m_frames || m_failed; });
    return !m_failed;
  }

 private:
  RecordingSink(VLQ_REC_HANDLE h, int frames)
      : CBaseFilter(NAME("Recording sink"), nullptr, &m_lock, GUID_NULL), m_rec(h), m_frames(frames) {
    HRESULT hr = S_OK;
    m_pin = new Pin(this, &hr);
  }
  HRESULT Take(IMediaSample* s) {
    BYTE* data = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    s->GetPointer(&data);
    s->GetTime(&start, &stop);
    VLQ_REC_SAMPLE rs = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, start, DWORD(s->GetActualDataLength()), kWidth * 2, data};
    bool ok = VelkRECProcessInput(m_rec, &rs) == 0;
    std::lock_guard<std::mutex> lock(m_mu);
    m_failed |= !ok;
    ++m_taken;
    m_cv.notify_all();
    return m_taken >= m_frames || !ok ? S_FALSE : S_OK;
  }
  CCritSec m_lock;
  Pin* m_pin = nullptr;
  VLQ_REC_HANDLE m_rec;
  int m_frames;
  std::mutex m_mu;
  std::condition_variable m_cv;
  int m_taken = 0;
  bool m_failed = false;
};

// A graph with the K07's secondary capture filter set to 1080p30 YUY2.
struct CardGraph {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> capture;
  CComPtr<IPin> out;
  bool Open() {
    capture = velk::bench::BindVideoInput(1);
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph);
    if (!capture || !graph) return false;
    graph->AddFilter(capture, u"Capture");
    CComPtr<IEnumPins> pins;
    capture->EnumPins(&pins);
    pins->Next(1, &out, nullptr);
    CComQIPtr<IAMStreamConfig> cfg(out);
    AM_MEDIA_TYPE* mt = nullptr;
    if (!cfg || FAILED(cfg->GetFormat(&mt))) return false;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->bmiHeader.biWidth = kWidth;
    vih->bmiHeader.biHeight = kHeight;
    vih->AvgTimePerFrame = kInterval;
    HRESULT hr = cfg->SetFormat(mt);
    DeleteMediaType(mt);
    return SUCCEEDED(hr);
  }
  bool Connect(IBaseFilter* sink, IPin* in) {
    return SUCCEEDED(graph->AddFilter(sink, u"Sink")) && SUCCEEDED(graph->ConnectDirect(out, in, nullptr));
  }
};

// With the CPU as each iteration's time: CPU seconds per recorded second.
void CountCpuPerRecordedSecond(benchmark::State& state) {
  state.counters["cpu_s_per_rec_s"] = benchmark::Counter(kRecordedSeconds * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One 5 s recording; the CPU it took, or -1.
double RecordFromCard() {
  VLQ_REC_HANDLE h = nullptr;
  if (VelkRECCreateObject(&h) != 0) return -1;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = kWidth;
  video.dwHeight = kHeight;
  video.dwFramerate = kFramerate;
  DWORD kbps = kKbps;
  const std::u16string name = u"C:\\bench\\card.ts";
  bool ok = VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO, VLQ_REC_OUTPUTTYPE_TS) == 0 &&
            VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video) == 0 &&
            VelkRECSetEncoderType(h, VLQ_REC_ENCODER_H264) == 0 &&
            VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &kbps) == 0 &&
            VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)name.c_str()) == 0;
  double cpu = -1;
  {
    CardGraph g;
    RecordingSink* sink = RecordingSink::Create(h, kFrames);
    CComPtr<IBaseFilter> hold(sink);
    ok = ok && g.Open() && g.Connect(sink, sink->InputPin());
    CComQIPtr<IMediaControl> control(g.graph);
    const double cpu0 = ProcessCpu();
    ok = ok && VelkRECStart(h) == 0 && control && SUCCEEDED(control->Run());
    ok = ok && sink->Wait();
    if (control) control->Stop();
    ok = VelkRECStop(h) == 0 && ok;
    if (ok) cpu = ProcessCpu() - cpu0;
  }
  VelkRECDeleteObject(h);
  return cpu;
}

void BM_CardToRecordingLibraryTs(benchmark::State& state) {
  for (auto _ : state) {
    const double cpu = RecordFromCard();
    if (cpu < 0) {
      state.SkipWithError("recording failed");
      return;
    }
    state.SetIterationTime(cpu);
  }
  CountCpuPerRecordedSecond(state);
}

// The card delivering the same frames to a counting sink: the source's
// share of the recording's CPU.
void BM_CardAlone(benchmark::State& state) {
  for (auto _ : state) {
    CardGraph g;
    velk::bench::CountingSink* sink = velk::bench::CountingSink::Create();
    CComPtr<IBaseFilter> hold(sink);
    if (!g.Open() || !g.Connect(sink, sink->InputPin())) {
      state.SkipWithError("no simulated card");
      return;
    }
    CComQIPtr<IMediaControl> control(g.graph);
    const double cpu0 = ProcessCpu();
    control->Run();
    sink->InputPin()->WaitFor(kFrames);
    control->Stop();
    state.SetIterationTime(ProcessCpu() - cpu0);
  }
  CountCpuPerRecordedSecond(state);
}

void BM_FfmpegLibx264Ts(benchmark::State& state) {
  const std::string cmd =
      velk::bench::FfmpegX264TsCommand(g_dir + "/frames.yuy2", kWidth, kHeight, kKbps, g_dir + "/ffmpeg.ts");
  for (auto _ : state) {
    const double cpu0 = ChildrenCpu();
    if (!Run(cmd)) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(ChildrenCpu() - cpu0);
  }
  CountCpuPerRecordedSecond(state);
}

BENCHMARK(BM_CardToRecordingLibraryTs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CardAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegLibx264Ts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The libraries read the runtime root when they load.
  g_dir = velk::bench::RestartInOwnRoot(argv, "VELK_BENCH_CAP_ROOT");
  benchmark::Initialize(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "cannot register the filters, install the card or write the pictures\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (VelkRECInitialize() != 0) return 1;
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // What the card's recording holds, so a broken road does not pass for a
  // fast one.
  const std::string ts = g_dir + "/c/bench/card.ts";
  if (std::filesystem::exists(ts)) {
    std::printf("\ncard.ts, frames ffprobe counts (%d sent): ", kFrames);
    std::fflush(stdout);
    Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" + ts +
        "' | head -n 1");
  }
  std::printf("\nCPU per recorded second (below 1 costs less than ffmpeg):\n");
  reporter.PrintRatio("card -> recording library TS / ffmpeg", "BM_CardToRecordingLibraryTs", "BM_FfmpegLibx264Ts");
  reporter.PrintRatio("card alone / ffmpeg", "BM_CardAlone", "BM_FfmpegLibx264Ts");
  VelkRECUninitialize();
  CoUninitialize();
  if (!getenv("VELK_KEEP_ROOT")) Run("rm -rf '" + g_dir + "'");
  return 0;
}
