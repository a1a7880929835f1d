// CPU per recorded second and frames per second on the capture road, ours
// beside x264 through libavcodec in process, interleaved over rounds:
//  - an application's recording: an unpaced 1080p30 simulated card (a K07's
//    HDMI input) opened, previewed and recorded to MP4 with x264 through the
//    capture library's exports, at the library's defaults for 1080 lines;
//  - the same card's frames handed straight to the recording library's x264
//    MP4 graph with those settings (the library's share);
//  - the card alone (the source's share);
//  - the yardstick: the card's pictures held in memory, libyuv to I420,
//    libavcodec's libx264 with the x264 parameters of our encoder filter at
//    those settings and libavformat's MP4 muxer, to a file.
// Each run's time is its CPU seconds per 5 s recorded (the capture road
// carries as many frames as it can in its wall time; its CPU is scaled to
// 5 s of them); the ratios are printed last (above 1: ours costs less),
// with what ffprobe reads in the files. A paced card's recording gives the
// CPU per recorded second of a real-time run, without the pictures an
// unpaced road drops.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "VelkEncoderAPI.h"
#include "bench_root.h"
#include "counting_sink.h"
#include "interleaved.h"
#include "lavc_x264.h"
#include "streams.h"
#include "uuids.h"
#include "velk_cards.h"
#include "velk_comptr.h"
#include "video_input.h"

namespace {

constexpr LONG kWidth = 1920, kHeight = 1080;
constexpr REFERENCE_TIME kInterval = 333333;
// The capture library's MP4 defaults for 1080 lines: 15 Mbit/s, and the
// recording library's GOP for 30 fps (the capture library leaves it at 0).
constexpr DWORD kFramerate = 3000, kKbps = 15000, kGop = 15;
constexpr int kFrames = 150;  // 5 s
constexpr double kRecordedSeconds = kFrames / 30.0;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
// Wall time of each recording through the capture library.
constexpr int kCaptureWallMs = 3000;

std::string g_dir;
std::vector<uint8_t> g_frames;  // the card's first kFrames pictures

// Frames per wall second of every round, by benchmark.
std::map<std::string, std::vector<double>> g_fps;

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Registers every built module, installs the card and keeps the pictures it
// draws for the yardstick.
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
  // Capture device 0 unpaced, device 1 at 30 frames per second.
  std::ofstream(velk::cards::card_file_path())
      << "[Card bench]\nModel=K07\nSignal=1920x1080@30p,noaudio\nUnpaced=1\n"
      << "[Card paced]\nModel=K07\nSignal=1920x1080@30p,noaudio\n";
  g_frames.resize(kFrameBytes * kFrames);
  for (int n = 0; n < kFrames; ++n)
    velk::cards::draw_yuy2_frame(g_frames.data() + kFrameBytes * size_t(n), kWidth * 2, kWidth, kHeight, uint32_t(n),
                                 false);
  return true;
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

// The round's result: CPU seconds per 5 s recorded as its time, frames per
// wall second kept for the throughput ratio.
void Finish(benchmark::State& state, const char* name, double cpu, double wall, long frames) {
  state.SetIterationTime(cpu * kFrames / double(frames));
  state.SetItemsProcessed(frames);
  state.counters["cpu_s_per_rec_s"] = cpu * 30.0 / double(frames);
  state.counters["fps"] = double(frames) / wall;
  g_fps[name].push_back(double(frames) / wall);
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

// The application's side: a device opened through the capture library,
// its HDMI input previewed at 1080 lines, recordings to MP4 (save type 8:
// x264 at the library's defaults) started and stopped by the exports.
class CaptureApp {
 public:
  ~CaptureApp() {
    if (!m_open) return;
    VelkStopStreaming(m_h);
    VelkDeleteCaptureObject(m_h);
  }
  bool Open(DWORD device) {
    VideoResolutionInfo res = {1, kResolution1080, FALSE, 0, 0};
    m_open = VelkCreateCaptureObject(device, nullptr, &m_h) == CAP_EC_SUCCESS;
    return m_open && VelkSetVideoSource(m_h, kSourceHdmi) == CAP_EC_SUCCESS &&
           VelkSetVideoResolutionEx(m_h, &res) == CAP_EC_SUCCESS && VelkStartStreaming(m_h) == CAP_EC_SUCCESS;
  }
  // Records for `wall_ms`; the CPU from the start to the return of the stop
  // (which finishes the file), or -1; `wall` the seconds it took.
  double Record(const std::u16string& file, int wall_ms, double* wall) {
    VideoCaptureInfo info = {};
    info.dwCaptureType = 1;
    info.dwSaveType = kSaveMp4;
    info.lpFileName = file.c_str();
    const double cpu0 = ProcessCpu(), wall0 = WallSeconds();
    if (VelkCaptureVideoSequenceStart(m_h, info) != CAP_EC_SUCCESS) return -1;
    usleep(useconds_t(wall_ms) * 1000);
    if (VelkCaptureVideoSequenceStop(m_h) != CAP_EC_SUCCESS) return -1;
    *wall = WallSeconds() - wall0;
    return ProcessCpu() - cpu0;
  }

 private:
  static constexpr DWORD kSourceHdmi = 3, kResolution1080 = 7, kSaveMp4 = 8;
  CaptureHandle m_h = 0;
  bool m_open = false;
};

// The main road: what an application pays per recorded second. On the
// unpaced card a recording holds as many frames as the road carries in its
// wall time; ffprobe counts them and the CPU is scaled to 5 s of them.
void RecordFromCaptureLibrary(benchmark::State& state, const char* name, DWORD device, int wall_ms) {
  CaptureApp app;
  if (!app.Open(device)) {
    state.SkipWithError("the capture object did not preview");
    return;
  }
  for (auto _ : state) {
    const std::string file = g_dir + "/c/bench/capture.mp4";
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    double wall = 0;
    const double cpu = app.Record(u"C:\\bench\\capture.mp4", wall_ms, &wall);
    const Probe p = cpu < 0 ? Probe() : ProbeVideo(file);
    if (p.frames <= 0) {
      state.SkipWithError("recording failed");
      return;
    }
    // The card's pictures the recording dropped: its stamps step over them.
    state.counters["skipped"] = double(std::max(0L, std::lround(p.seconds * 30) - p.frames));
    Finish(state, name, cpu, wall, p.frames);
  }
}

void BM_CaptureLibraryMp4(benchmark::State& state) { RecordFromCaptureLibrary(state, __func__, 0, kCaptureWallMs); }
void BM_CaptureLibraryMp4Paced(benchmark::State& state) {
  RecordFromCaptureLibrary(state, __func__, 1, int(kRecordedSeconds * 1000));
}

// One 5 s recording; the CPU it took, or -1.
double RecordFromCard(double* wall) {
  VLQ_REC_HANDLE h = nullptr;
  if (VelkRECCreateObject(&h) != 0) return -1;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = kWidth;
  video.dwHeight = kHeight;
  video.dwFramerate = kFramerate;
  DWORD kbps = kKbps, gop = kGop;
  const std::u16string name = u"C:\\bench\\card.mp4";
  bool ok = VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO, VLQ_REC_OUTPUTTYPE_MP4) == 0 &&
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
    const double cpu0 = ProcessCpu(), wall0 = WallSeconds();
    ok = ok && VelkRECStart(h) == 0 && control && SUCCEEDED(control->Run());
    ok = ok && sink->Wait();
    if (control) control->Stop();
    ok = VelkRECStop(h) == 0 && ok;
    if (ok) cpu = ProcessCpu() - cpu0;
    *wall = WallSeconds() - wall0;
  }
  VelkRECDeleteObject(h);
  return cpu;
}

void BM_CardToRecordingLibraryMp4(benchmark::State& state) {
  for (auto _ : state) {
    double wall = 0;
    const double cpu = RecordFromCard(&wall);
    if (cpu < 0) {
      state.SkipWithError("recording failed");
      return;
    }
    Finish(state, __func__, cpu, wall, kFrames);
  }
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
    const double cpu0 = ProcessCpu(), wall0 = WallSeconds();
    control->Run();
    sink->InputPin()->WaitFor(kFrames);
    control->Stop();
    Finish(state, __func__, ProcessCpu() - cpu0, WallSeconds() - wall0, kFrames);
  }
}

// The yardstick: the same pictures and settings through libavcodec's
// libx264 and libavformat's MP4 muxer.
void BM_LavcX264Mp4(benchmark::State& state) {
  velk::bench::X264RoadSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.kbps = int(kKbps);
  s.gop = int(kGop);
  for (auto _ : state) {
    const double cpu0 = ProcessCpu(), wall0 = WallSeconds();
    velk::bench::LavcX264Road road;
    bool ok = road.Open(s, "mp4", g_dir + "/lavc.mp4");
    for (int n = 0; ok && n < kFrames; ++n) ok = road.Encode(g_frames.data() + kFrameBytes * size_t(n), n);
    ok = road.Close() && ok;
    if (!ok) {
      state.SkipWithError("libavcodec's libx264 or the MP4 muxer failed");
      return;
    }
    Finish(state, __func__, ProcessCpu() - cpu0, WallSeconds() - wall0, kFrames);
  }
}

#define VELK_ROAD(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->MeasureProcessCPUTime()->Iterations(1)
VELK_ROAD(BM_CaptureLibraryMp4);
VELK_ROAD(BM_CaptureLibraryMp4Paced);
VELK_ROAD(BM_CardToRecordingLibraryMp4);
VELK_ROAD(BM_CardAlone);
VELK_ROAD(BM_LavcX264Mp4);

// "what  CPU per recorded second <ratio>  frames per second <ratio>" of the
// median rounds (a run's time is its CPU per 5 s recorded); above 1 ours
// is better. A paced card's frame rate is the card's, not the road's.
void PrintRoad(const velk::bench::PairReporter& r, const char* what, const std::string& ours, const std::string& theirs,
               bool rate = true) {
  const double co = r.Real(ours), ct = r.Real(theirs);
  const double fo = Median(g_fps[ours]), ft = Median(g_fps[theirs]);
  if (co <= 0 || ct <= 0) {
    std::printf("%-40s (not run)\n", what);
    return;
  }
  std::printf("%-40s CPU per recorded second %.3f vs %.3f: %5.2fx", what, co / 1000 / kRecordedSeconds,
              ct / 1000 / kRecordedSeconds, ct / co);
  if (rate && ft > 0) std::printf("  frames per second %5.2fx", fo / ft);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The libraries read the runtime root when they load.
  g_dir = velk::bench::RestartInOwnRoot(argv, "VELK_BENCH_CAP_ROOT");
  velk::bench::InitializeInterleaved(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "cannot register the filters, install the card or keep the pictures\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (VelkRECInitialize() != 0) return 1;
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // What the files hold, so a broken road does not pass for a fast one and
  // the settings can be compared.
  std::printf("\nffprobe (video): frames, key frames, seconds, profile and chroma; kbit/s\n");
  const char* files[] = {"c/bench/capture.mp4", "c/bench/card.mp4", "lavc.mp4"};
  for (const char* name : files) {
    const std::string path = g_dir + "/" + name;
    if (!std::filesystem::exists(path)) continue;
    const Probe p = ProbeVideo(path, true);
    const double kbps = p.seconds > 0 ? double(std::filesystem::file_size(path)) * 8 / p.seconds / 1000 : 0;
    std::printf("  %-12s %5ld %4ld %7.2f  %s  %6.0f\n", std::filesystem::path(name).filename().c_str(), p.frames,
                p.key_frames, p.seconds, p.codec.c_str(), kbps);
  }
  std::printf("\nOurs beside libavcodec's libx264 and libavformat's MP4 muxer, median rounds (above 1: ours better):\n");
  PrintRoad(reporter, "unpaced card -> capture library MP4", "BM_CaptureLibraryMp4", "BM_LavcX264Mp4");
  PrintRoad(reporter, "paced card -> capture library MP4", "BM_CaptureLibraryMp4Paced", "BM_LavcX264Mp4", false);
  PrintRoad(reporter, "unpaced card -> recording library MP4", "BM_CardToRecordingLibraryMp4", "BM_LavcX264Mp4");
  PrintRoad(reporter, "card alone", "BM_CardAlone", "BM_LavcX264Mp4");
  VelkRECUninitialize();
  CoUninitialize();
  if (!getenv("VELK_KEEP_ROOT")) Run("rm -rf '" + g_dir + "'");
  return 0;
}
