// The HEVC decoder filter beside libde265 through its own API, in process,
// over 600 frames of 1080p30 HEVC (x265 medium, 8 Mbit/s) held in memory,
// cut into access units. Ours runs as a scripted source, the filter and a
// sink that only counts, to NV12 and to YUY2; libde265 gets the same units
// with the same thread count and deblocking and SAO off, and hands out its
// pictures. The stream is made once by ffmpeg into the build tree's cache
// folder. The ffmpeg command (hevc decoder, -f null) is an extra column.
#include <benchmark/benchmark.h>

#include <libde265/de265.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cached_stream.h"
#include "counting_sink.h"
#include "hevc_filter.h"
#include "interleaved.h"
#include "velk_dshow_testing.h"

namespace {

constexpr int kFrames = 600;
constexpr int kThreads = 16;
velk::bench::CachedStream g_stream;
std::vector<std::vector<uint8_t>> g_units;
int64_t g_ours = 0, g_lib = 0;  // pictures of the last runs
int64_t g_expected = 0;          // libde265's count with the filter's settings
// libde265's threads may mark a picture faulty in one pass and not in the
// next (it leaves faulty pictures out): a pass may miss a few.
bool Whole(int64_t pictures) { return pictures >= g_expected - 4 && pictures <= kFrames; }

// Access units: a new one at a VPS or at a first slice once the current
// unit holds a slice.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& es) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  bool slice = false;
  size_t begin = 0;
  for (size_t s : starts) {
    const size_t h = es[s] == 0 && es[s + 1] == 0 && es[s + 2] == 0 ? s + 4 : s + 3;
    const int type = (es[h] >> 1) & 0x3f;
    const bool first = type <= 21 && (es[h + 2] & 0x80);
    if (slice && (type == 32 || first)) {
      units.emplace_back(es.begin() + begin, es.begin() + s);
      begin = s;
      slice = false;
    }
    slice = slice || type <= 21;
  }
  units.emplace_back(es.begin() + begin, es.end());
  return units;
}

std::vector<velk::dstest::ScriptItem> Script() {
  std::vector<velk::dstest::ScriptItem> items;
  for (size_t i = 0; i < g_units.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = g_units[i];
    it.start = (REFERENCE_TIME)i * 333333;
    it.has_stop = false;
    items.push_back(std::move(it));
  }
  return items;
}

size_t MaxUnit() {
  size_t m = 0;
  for (const auto& u : g_units) m = std::max(m, u.size());
  return m;
}

// ---- the filter

void BM_Filter(benchmark::State& state, int layout) {
  auto* src = velk::dstest::ScriptedSource::Create(velk::dstest::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC), 4,
                                                   (LONG)MaxUnit());
  CComPtr<IBaseFilter> srcRef(src);
  src->SetScript(Script());
  HRESULT hr = S_OK;
  auto* dec = static_cast<VelkHEVCDecoder::CVelkHEVCDec*>(VelkHEVCDecoder::CVelkHEVCDec::CreateInstance(nullptr, &hr));
  CComPtr<IBaseFilter> decRef;
  dec->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&decRef);
  auto* sink = velk::bench::CountingSink::Create();
  CComPtr<IBaseFilter> sinkRef(sink);
  CMediaType out;
  if (FAILED(src->OutputPin()->Connect(dec->GetPin(0), nullptr)) || dec->GetMediaType(layout, &out) != S_OK ||
      FAILED(dec->GetPin(1)->Connect(sink->InputPin(), &out))) {
    state.SkipWithError("could not connect the filter");
    return;
  }
  IBaseFilter* chain[] = {sinkRef, decRef, srcRef};
  for (auto _ : state) {
    g_ours = sink->RunChain(chain);
    if (g_ours < 0 || !Whole(g_ours)) {
      state.SkipWithError("the filter did not deliver every picture");
      break;
    }
  }
  dec->GetPin(1)->Disconnect();
  sink->InputPin()->Disconnect();
  dec->GetPin(0)->Disconnect();
  src->OutputPin()->Disconnect();
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- libde265 through its API

// One pass with the filter's settings: no hash check, faulty pictures left
// out, deblocking and SAO off; the pictures handed out.
int64_t Libde265Pass() {
  de265_decoder_context* ctx = de265_new_decoder();
  de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_BOOL_SEI_CHECK_HASH, 0);
  de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, 1);
  de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
  de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_DISABLE_SAO, 1);
  de265_start_worker_threads(ctx, kThreads);
  int64_t pictures = 0;
  auto drain = [&] {
    for (;;) {
      int more = 0;
      const de265_error err = de265_decode(ctx, &more);
      while (const de265_image* img = de265_get_next_picture(ctx)) {
        benchmark::DoNotOptimize(img);
        ++pictures;
      }
      if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA || !more) break;
      if (err != DE265_OK && err != DE265_ERROR_IMAGE_BUFFER_FULL && !de265_isOK(err)) break;
    }
  };
  for (size_t i = 0; i < g_units.size(); ++i) {
    de265_push_data(ctx, g_units[i].data(), (int)g_units[i].size(), (de265_PTS)i, nullptr);
    drain();
  }
  de265_flush_data(ctx);
  drain();
  de265_free_decoder(ctx);
  return pictures;
}

void BM_Libde265(benchmark::State& state) {
  for (auto _ : state) {
    g_lib = Libde265Pass();
    if (!Whole(g_lib)) {
      state.SkipWithError("libde265 gave another number of pictures");
      break;
    }
  }
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// Extra information only: a process that reads the file and decodes with
// ffmpeg's own decoder.
void BM_FfmpegCommand(benchmark::State& state) {
  const std::string cmd = "ffmpeg -nostdin -v error -c:v hevc -i '" + g_stream.path + "' -f null -";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::string recipe = "-f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " + std::to_string(kFrames) +
                             " -pix_fmt yuv420p -c:v libx265 -preset medium -b:v 8M -x265-params log-level=error "
                             "-f hevc";
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "hevc_1080p30_600", "hevc", recipe, 1000000, &g_stream)) {
    std::fprintf(stderr, "could not make the HEVC stream with ffmpeg\n");
    return 1;
  }
  g_units = Units(g_stream.bytes);
  g_expected = Libde265Pass();
  std::printf("input: %.1f MB, %zu access units, %d libde265 threads, %lld pictures without faulty ones\n",
              double(g_stream.bytes.size()) / 1e6, g_units.size(), kThreads, (long long)g_expected);
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  benchmark::RegisterBenchmark("BM_Filter/NV12", BM_Filter, 1)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Filter/YUY2", BM_Filter, 0)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Libde265", BM_Libde265)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_FfmpegCommand", BM_FfmpegCommand)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("HEVC decode to NV12 vs libde265 API", "BM_Filter/NV12", "BM_Libde265");
  reporter.PrintPair("HEVC decode to YUY2 vs libde265 API", "BM_Filter/YUY2", "BM_Libde265");
  reporter.PrintCommand("HEVC decode to NV12 vs ffmpeg command", "BM_Filter/NV12", "BM_FfmpegCommand");
  std::printf("last passes: the filter delivered %lld pictures, libde265 gave %lld\n", (long long)g_ours,
              (long long)g_lib);
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
