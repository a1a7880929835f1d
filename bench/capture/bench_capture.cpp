// CPU per recorded second on the capture road, in one run:
//  - an application's recording: an unpaced 1080p30 simulated card (a K07's
//    HDMI input) opened, previewed and recorded to TS with x264 through the
//    capture library's exports, at the library's defaults for 1080 lines;
//  - the same card's frames handed straight to the recording library's x264
//    TS graph with those settings (the library's share);
//  - the card alone (the source's share);
//  - `ffmpeg -f rawvideo ... -c:v libx264 -f mpegts` with the same preset,
//    bit rate, GOP and chroma on the same pictures.
// The time column is CPU seconds per 5 s recorded; the ratios to ffmpeg
// are printed last, with what ffprobe reads in the files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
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
// The capture library's TS defaults for 1080 lines: 15 Mbit/s, GOP 30.
constexpr DWORD kFramerate = 3000, kKbps = 15000, kGop = 30;
constexpr int kFrames = 150;  // 5 s
constexpr double kRecordedSeconds = kFrames / 30.0;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
// Wall time of each recording through the capture library.
constexpr int kCaptureWallMs = 3000;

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

// Registers every built module, installs the card and writes the pictures it
// draws for ffmpeg.
bool Prepare() {
  if (g_dir.empty()) return false;
  const std::string regsvr = std::string(VELK_BENCH_BIN_DIR) + "/velk-regsvr";
  std::ifstream modules(VELK_BENCH_MODULE_LIST);
  int registered = 0;
  for (std::string m; std::getline(modules, m);) {
    if (m.empty()) continue;
    if (!Run("'" + regsvr + "' /s '" + m + "'")) return false;
    ++registered;
  }
  if (registered == 0) return false;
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

// What ffprobe reads of a file's first video stream.
struct Probe {
  long frames = -1, key_frames = -1;
  double seconds = -1;  // from the first picture's time to past the last
  std::string codec;    // profile and chroma
};

// The first line a command prints (a TS lists its streams twice: in the
// program and on their own).
std::string FirstLine(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
      if (out.empty()) out = buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

Probe ProbeVideo(const std::string& path, bool details = false) {
  const std::string probe = "ffprobe -v error -select_streams v:0 -of csv=p=0 ";
  const std::string file = " '" + path + "' 2>/dev/null";
  Probe r;
  const std::string counted = FirstLine(probe + "-count_frames -show_entries stream=nb_read_frames,duration" + file);
  if (std::sscanf(counted.c_str(), "%lf,%ld", &r.seconds, &r.frames) != 2) r.frames = -1;
  if (!details) return r;
  const std::string keys = probe + "-skip_frame nokey -count_frames -show_entries stream=nb_read_frames";
  r.key_frames = std::atol(FirstLine(keys + file).c_str());
  r.codec = FirstLine(probe + "-show_entries stream=profile,pix_fmt" + file);
  return r;
}

// The application's side: device 0 opened through the capture library,
// its HDMI input previewed at 1080 lines, recordings to TS (save type 13:
// x264 at the library's defaults) started and stopped by the exports.
class CaptureApp {
 public:
  ~CaptureApp() {
    if (!m_open) return;
    VelkStopStreaming(m_h);
    VelkDeleteCaptureObject(m_h);
  }
  bool Open() {
    VideoResolutionInfo res = {1, kResolution1080, FALSE, 0, 0};
    m_open = VelkCreateCaptureObject(0, nullptr, &m_h) == CAP_EC_SUCCESS;
    return m_open && VelkSetVideoSource(m_h, kSourceHdmi) == CAP_EC_SUCCESS &&
           VelkSetVideoResolutionEx(m_h, &res) == CAP_EC_SUCCESS && VelkStartStreaming(m_h) == CAP_EC_SUCCESS;
  }
  // Records for `wall_ms`; the CPU from the start to the return of the stop
  // (which finishes the file), or -1.
  double Record(const std::u16string& file, int wall_ms) {
    VideoCaptureInfo info = {};
    info.dwCaptureType = 1;
    info.dwSaveType = kSaveTs;
    info.lpFileName = file.c_str();
    const double cpu0 = ProcessCpu();
    if (VelkCaptureVideoSequenceStart(m_h, info) != CAP_EC_SUCCESS) return -1;
    usleep(useconds_t(wall_ms) * 1000);
    if (VelkCaptureVideoSequenceStop(m_h) != CAP_EC_SUCCESS) return -1;
    return ProcessCpu() - cpu0;
  }

 private:
  static constexpr DWORD kSourceHdmi = 3, kResolution1080 = 7, kSaveTs = 13;
  CaptureHandle m_h = 0;
  bool m_open = false;
};

// The main road: what an application pays per recorded second. The card
// is unpaced, so a recording holds as many frames as the road carries in
// its wall time; ffprobe counts them and the CPU is scaled to 5 s of them.
void BM_CaptureLibraryTs(benchmark::State& state) {
  CaptureApp app;
  if (!app.Open()) {
    state.SkipWithError("the capture object did not preview");
    return;
  }
  long frames_total = 0, skipped_total = 0;
  for (auto _ : state) {
    const std::string file = g_dir + "/c/bench/capture.ts";
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    const double cpu = app.Record(u"C:\\bench\\capture.ts", kCaptureWallMs);
    const Probe p = cpu < 0 ? Probe() : ProbeVideo(file);
    if (p.frames <= 0) {
      state.SkipWithError("recording failed");
      return;
    }
    frames_total += p.frames;
    // The card's pictures the recording dropped: its stamps step over them.
    skipped_total += std::max(0L, std::lround(p.seconds * 30) - p.frames);
    state.SetIterationTime(cpu * kFrames / double(p.frames));
  }
  state.counters["frames"] = benchmark::Counter(double(frames_total), benchmark::Counter::kAvgIterations);
  state.counters["skipped"] = benchmark::Counter(double(skipped_total), benchmark::Counter::kAvgIterations);
  CountCpuPerRecordedSecond(state);
}

// One 5 s recording; the CPU it took, or -1.
double RecordFromCard() {
  VLQ_REC_HANDLE h = nullptr;
  if (VelkRECCreateObject(&h) != 0) return -1;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = kWidth;
  video.dwHeight = kHeight;
  video.dwFramerate = kFramerate;
  DWORD kbps = kKbps, gop = kGop;
  const std::u16string name = u"C:\\bench\\card.ts";
  bool ok = VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO, VLQ_REC_OUTPUTTYPE_TS) == 0 &&
            VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video) == 0 &&
            VelkRECSetEncoderType(h, VLQ_REC_ENCODER_H264) == 0 &&
            VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &kbps) == 0 &&
            VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, &gop) == 0 &&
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
      velk::bench::FfmpegX264TsCommand(g_dir + "/frames.yuy2", kWidth, kHeight, kKbps, g_dir + "/ffmpeg.ts",
                                        kGop);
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

BENCHMARK(BM_CaptureLibraryTs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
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
  // What the files hold, so a broken road does not pass for a fast one and
  // the settings can be compared.
  std::printf("\nffprobe (video): frames, key frames, seconds, profile and chroma\n");
  for (const char* name : {"c/bench/capture.ts", "c/bench/card.ts", "ffmpeg.ts"}) {
    const std::string path = g_dir + "/" + name;
    if (!std::filesystem::exists(path)) continue;
    const Probe p = ProbeVideo(path, true);
    std::printf("  %-20s %5ld %4ld %7.2f  %s\n", std::filesystem::path(name).filename().c_str(), p.frames,
                p.key_frames, p.seconds, p.codec.c_str());
  }
  std::printf("\nCPU per recorded second (below 1 costs less than ffmpeg):\n");
  reporter.PrintRatio("card -> capture library TS / ffmpeg", "BM_CaptureLibraryTs", "BM_FfmpegLibx264Ts");
  reporter.PrintRatio("card -> recording library TS / ffmpeg", "BM_CardToRecordingLibraryTs", "BM_FfmpegLibx264Ts");
  reporter.PrintRatio("card alone / ffmpeg", "BM_CardAlone", "BM_FfmpegLibx264Ts");
  VelkRECUninitialize();
  CoUninitialize();
  if (!getenv("VELK_KEEP_ROOT")) Run("rm -rf '" + g_dir + "'");
  return 0;
}
