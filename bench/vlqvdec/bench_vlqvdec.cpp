// The MPEG video decoder filter beside libmpeg2 and libavcodec's mpeg2video
// decoder through their own APIs, in process, over 250 pictures of 1080i
// MPEG-2 (top field first, B pictures, 15 Mbit/s) held in memory and cut
// into pictures. Ours runs as a scripted source, the filter (fields woven,
// as the others give them) and a sink that only counts, to YUY2 and to
// YV12; libmpeg2 and libavcodec (one thread) get the same bytes and hand
// out their pictures. The stream is made once by ffmpeg into the build
// tree's cache folder. `mpeg2dec -o null` is an extra column. The DXVA
// path (the platform's VMR-9 with its accelerator, each picture written
// into a surface) is set beside the software path into the same renderer.
#include <benchmark/benchmark.h>

#include <dvdmedia.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <mpeg2dec/mpeg2.h>
}

#include "bench_root.h"
#include "cached_stream.h"
#include "counting_sink.h"
#include "interleaved.h"
#include "mpeg2_units.h"
#include "vdec_filter.h"
#include "velk_dshow_testing.h"
#include "velk_renderprobe.h"

namespace {

// Serves three ends: the number of pictures the recipe encodes, the count every checked pass must
// reach, and the amount behind the pictures/s counters.
constexpr int kFrames = 250;
velk::bench::CachedStream g_stream;
// Filled once in main, before any run. libmpeg2 and libavcodec are given pointers straight into
// these bytes, so the vectors must stay unchanged while a pass runs.
std::vector<std::vector<uint8_t>> g_units;
// Picture counts of the latest pass; g_ours is shared by BM_Filter and BM_OnVmr9.
int64_t g_ours = 0, g_libmpeg2 = 0, g_lavc = 0;

// Size in bytes of the largest unit, or 0 without units. The source is created with it, so that a
// whole picture fits into one sample.
size_t MaxUnit() {
  size_t m = 0;
  for (const auto& u : g_units) m = std::max(m, u.size());
  return m;
}

// The type a demultiplexer would give: MPEG2VIDEOINFO with the sequence
// header and its extension.
CMediaType InputType() { return velk::bench::Mpeg2InputType(g_units.front()); }

// Copies the units into the script, so g_units stays whole for the other decoders.
std::vector<velk::dstest::ScriptItem> Script() {
  std::vector<velk::dstest::ScriptItem> items;
  for (size_t i = 0; i < g_units.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = g_units[i];
    // Only the first unit is stamped (time 0) and marked as sync point and discontinuity. The
    // later ones carry no time, which leaves their timing to the decoder.
    it.has_time = it.sync_point = i == 0;
    it.start = 0;
    it.has_stop = false;
    it.discontinuity = i == 0;
    items.push_back(std::move(it));
  }
  return items;
}

// ---- the filter

// The scripted source and the decoder (fields woven, as the others give them).
struct Chain {
  // Needs g_units filled, since both the input type and the buffer size come from it. It connects
  // nothing: the benchmarks do that, because their outputs differ.
  Chain() {
    src = velk::dstest::ScriptedSource::Create(InputType(), 4, LONG(MaxUnit()));
    // The smart pointers hold the references. The raw pointers beside them give access to pins and
    // test methods, and are valid only as long as the Chain lives.
    srcRef = src;
    src->SetScript(Script());
    HRESULT hr = S_OK;
    dec = static_cast<vlqvdec::CMpegVideoDecoder*>(vlqvdec::CMpegVideoDecoder::CreateInstance(nullptr, &hr));
    // A base-class object starts with a reference count of zero, so this query takes the first
    // reference, and releasing decRef destroys the filter.
    dec->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decRef));
    VARIANT weave;
    VariantInit(&weave);
    weave.vt = VT_UI4;
    weave.ulVal = 0;
    // Set before any pin is connected. A VT_UI4 variant owns no memory, so it needs no
    // VariantClear.
    dec->Config()->SetValue(&vlqvdec::CLSID_MPEG2Param_SoftwareDeinterlace, &weave);
  }
  velk::dstest::ScriptedSource* src = nullptr;
  CComPtr<IBaseFilter> srcRef;
  vlqvdec::CMpegVideoDecoder* dec = nullptr;
  CComPtr<IBaseFilter> decRef;
};

// Builds and connects the chain once, outside the timed loop; an iteration covers only running it
// over the whole script.
void BM_Filter(benchmark::State& state, const GUID* subtype) {
  const CMediaType in = InputType();
  Chain made;
  auto* src = made.src;
  auto* dec = made.dec;
  IBaseFilter* srcRef = made.srcRef;
  IBaseFilter* decRef = made.decRef;
  auto* sink = velk::bench::CountingSink::Create();
  CComPtr<IBaseFilter> sinkRef(sink);
  CMediaType out;
  bool typed = false;
  if (SUCCEEDED(src->OutputPin()->Connect(dec->GetPin(0), &in))) {
    // The input is connected first, then the decoder is asked for its output types. The test is
    // for S_OK because the end of the list is reported by a success code too, which SUCCEEDED
    // would accept. The loop stops on a match before `out` can be overwritten.
    for (int i = 0; !typed && dec->GetMediaType(i, &out) == S_OK; ++i) typed = out.subtype == *subtype;
  }
  // Passing the full type pins the format down; with a null type the two pins could agree on
  // another one, and the YUY2 and YV12 rows would no longer mean what they say.
  if (!typed || FAILED(dec->GetPin(1)->Connect(sink->InputPin(), &out))) {
    state.SkipWithError("could not connect the filter");
    return;
  }
  // Listed from the sink back to the source, the usual DirectShow order for state changes: a
  // filter should be ready before the one above it sends data.
  IBaseFilter* chain[] = {sinkRef, decRef, srcRef};
  for (auto _ : state) {
    g_ours = sink->RunChain(chain);
    if (g_ours < 0 || g_ours != kFrames) {
      state.SkipWithError("the filter did not deliver every picture");
      // Leaves the loop instead of returning, so that the pins below are still disconnected.
      break;
    }
  }
  // IPin::Disconnect releases only its own side, and each connected pin holds a reference to its
  // peer. Both ends of each link must be called, or the filters keep each other alive.
  dec->GetPin(1)->Disconnect();
  sink->InputPin()->Disconnect();
  dec->GetPin(0)->Disconnect();
  src->OutputPin()->Disconnect();
  // The counter is multiplied by the iterations and divided by the time: one pass of 250 pictures
  // in 0.5 s shows as 500 pictures/s.
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- the filter into the platform's VMR-9: software YUY2 or DXVA surfaces

void BM_OnVmr9(benchmark::State& state, bool dxva) {
  const CMediaType in = InputType();
  Chain made;
  auto* src = made.src;
  auto* dec = made.dec;
  IBaseFilter* srcRef = made.srcRef;
  IBaseFilter* decRef = made.decRef;
  CComPtr<IBaseFilter> vmr;
  // Creation by CLSID relies on the registration and CoInitializeEx done in main.
  if (FAILED(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&vmr)))) {
    state.SkipWithError("no VMR-9");
    return;
  }
  CComPtr<IEnumPins> pins;
  CComPtr<IPin> vmrIn;
  if (FAILED(vmr->EnumPins(&pins)) || pins->Next(1, &vmrIn, nullptr) != S_OK) {
    state.SkipWithError("no VMR-9 input");
    return;
  }
  bool connected = SUCCEEDED(src->OutputPin()->Connect(dec->GetPin(0), &in));
  if (connected && dxva) {
    // The mode is chosen before the output pin connects, as the connection settles the format. A
    // successful connection alone proves little, so DxvaInUse must confirm that surfaces are
    // really used.
    dec->SetDxvaMode(1);
    connected = SUCCEEDED(dec->GetPin(1)->Connect(vmrIn, nullptr)) && dec->DxvaInUse();
  } else if (connected) {
    // The software row asks for YUY2 by name and also checks that DXVA is off, so the two rows
    // cannot measure the same path.
    CMediaType out;
    bool typed = false;
    for (int i = 0; !typed && dec->GetMediaType(i, &out) == S_OK; ++i) typed = out.subtype == MEDIASUBTYPE_YUY2;
    connected = typed && SUCCEEDED(dec->GetPin(1)->Connect(vmrIn, &out)) && !dec->DxvaInUse();
  }
  CComQIPtr<IVelkVideoRendererProbe> probe(vmr);
  if (!connected || !probe) {
    state.SkipWithError(dxva ? "could not connect with DXVA" : "could not connect to the VMR-9");
    return;
  }
  IBaseFilter* chain[] = {vmr, decRef, srcRef};
  for (auto _ : state) {
    LONG before = 0, presented = 0, dropped = 0;
    // Only the difference from this count is used, so pictures of earlier iterations are not
    // counted again.
    probe->GetFrameCounts(&before, &dropped);
    // Every filter is paused before any is run, renderer first, so the renderer can already take
    // samples when the source begins to send.
    for (IBaseFilter* f : chain) f->Pause();
    for (IBaseFilter* f : chain) f->Run(0);
    // The renderer has no graph to tell of the end: its count is watched.
    for (int waited = 0; waited < 600000; ++waited) {
      probe->GetFrameCounts(&presented, &dropped);
      if (presented - before >= kFrames) break;
      // Polling sleeps at least 1 ms a turn, so 600000 turns give up after ten minutes or more.
      // The last sleep is part of the measured time.
      Sleep(1);
    }
    for (IBaseFilter* f : chain) f->Stop();
    g_ours = presented - before;
    // A wait that ran out also ends here, with a count below 250; the filters are already stopped
    // by then.
    if (g_ours != kFrames) {
      state.SkipWithError("the renderer did not show every picture");
      break;
    }
  }
  dec->GetPin(1)->Disconnect();
  vmrIn->Disconnect();
  dec->GetPin(0)->Disconnect();
  src->OutputPin()->Disconnect();
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- libmpeg2 through its API

int64_t Libmpeg2Pass() {
  mpeg2dec_t* dec = mpeg2_init();
  // The info structure belongs to the decoder and is refreshed by mpeg2_parse, so one pointer
  // serves the whole pass, until mpeg2_close.
  const mpeg2_info_t* info = mpeg2_info(dec);
  int64_t pictures = 0;
  auto parse = [&] {
    for (;;) {
      const mpeg2_state_t s = mpeg2_parse(dec);
      // STATE_BUFFER means the bytes given so far are used up and the next unit is wanted.
      if (s == STATE_BUFFER) break;
      // A picture is complete at these states, but display_fbuf is null when none is due for
      // display yet, as at the start, where B pictures delay the output. Counting the states alone
      // would give too many.
      if ((s == STATE_SLICE || s == STATE_END || s == STATE_INVALID_END) && info->display_fbuf) {
        benchmark::DoNotOptimize(info->display_fbuf->buf[0]);
        ++pictures;
      }
    }
  };
  for (auto& u : g_units) {
    // libmpeg2 keeps the pointers and copies nothing here, so the unit must stay in place until
    // parse() has drained it.
    mpeg2_buffer(dec, u.data(), u.data() + u.size());
    parse();
  }
  // A sequence end code. It makes the decoder hand out the last reference picture, which it holds
  // back for reordering; without it the count would fall short.
  static uint8_t end[4] = {0, 0, 1, 0xB7};
  mpeg2_buffer(dec, end, end + 4);
  parse();
  mpeg2_close(dec);
  return pictures;
}

// The decoder is created and closed within each timed pass, unlike the filter chain, which is
// built beforehand.
void BM_Libmpeg2(benchmark::State& state) {
  for (auto _ : state) {
    g_libmpeg2 = Libmpeg2Pass();
    if (g_libmpeg2 != kFrames) {
      state.SkipWithError("libmpeg2 gave another number of pictures");
      break;
    }
  }
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- libavcodec's mpeg2video, one thread

int64_t LavcPass() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Must be set before avcodec_open2, which sets up the threading.
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    // Can never equal kFrames, so a failed open is reported as a wrong count.
    return -1;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t pictures = 0;
  auto receive = [&] {
    // One packet may yield no picture or several; the loop ends when the decoder wants more input
    // or is fully drained.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      benchmark::DoNotOptimize(frame->data[0]);
      ++pictures;
      av_frame_unref(frame);
    }
  };
  for (auto& u : g_units) {
    // The packet only borrows the unit's bytes and has no buffer reference of its own, so
    // av_packet_free leaves them alone.
    pkt->data = u.data();
    pkt->size = int(u.size());
    if (avcodec_send_packet(ctx, pkt) == 0) receive();
  }
  // A null packet starts draining, which brings out the pictures still held for reordering.
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return pictures;
}

void BM_Libavcodec(benchmark::State& state) {
  for (auto _ : state) {
    g_lavc = LavcPass();
    if (g_lavc != kFrames) {
      state.SkipWithError("libavcodec gave another number of pictures");
      break;
    }
  }
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// Extra information only: libmpeg2's own program reading the file.
void BM_Mpeg2decCommand(benchmark::State& state) {
  // The output is discarded so that the program's text does not mix with the results table.
  const std::string cmd = "mpeg2dec -o null '" + g_stream.path + "' >/dev/null 2>&1";
  for (auto _ : state) velk::bench::RunCommand(cmd);
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot(VELK_BENCH_REGSVR, {VELK_BENCH_VIDEO_MODULE})) {
    std::fprintf(stderr, "bench_vlqvdec: could not register the video renderers\n");
    return 1;
  }
  // Overlay hardware and an accelerating VMR-9 that presents on arrival.
  const std::string ini = std::string(getenv("VELK_ROOT")) + "/platform.ini";
  // Written before any renderer is created, so the settings are there when the first one starts.
  // Mode "w" replaces an earlier file.
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fputs("[DirectDraw]\nOverlay=YUY2\n[Renderers]\nVMR9.Accelerate=MPEG2\nUnpaced=1\n", f);
    std::fclose(f);
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Equal minimum and maximum rates hold the stream at 15 Mbit/s: 250 pictures at 25 per second
  // last 10 s, or about 18.75 MB. The two B pictures between references are what makes the flushes
  // at the end of the library passes necessary.
  const std::string recipe = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kFrames) +
                             " -pix_fmt yuv420p -c:v mpeg2video -flags +ilme+ildct -top 1 -g 12 -bf 2 -b:v 15M "
                             "-minrate 15M -maxrate 15M -bufsize 9781248 -f mpeg2video";
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "mpeg2_1080i_15M", "m2v", recipe, 1000000, &g_stream)) {
    std::fprintf(stderr, "could not make the MPEG-2 stream with ffmpeg\n");
    return 1;
  }
  // Must precede the runs, which take their input type from the first unit. The count printed next
  // should be 250.
  g_units = velk::bench::MpegPictureUnits(g_stream.bytes);
  std::printf("input: %.1f MB, %zu pictures, 1920x1080 interlaced, 15 Mbit/s\n", double(g_stream.bytes.size()) / 1e6,
              g_units.size());
  velk::bench::InitializeInterleaved(&argc, argv, 5);
  // Wall time is used because filters may work on threads of their own, and process CPU time so
  // that those threads are counted too. One iteration is one pass over the whole stream.
  for (auto [name, subtype] : {std::pair{"BM_Filter/YUY2", &MEDIASUBTYPE_YUY2}, std::pair{"BM_Filter/YV12", &MEDIASUBTYPE_YV12}})
    benchmark::RegisterBenchmark(name, BM_Filter, subtype)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_OnVmr9/software", BM_OnVmr9, false)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_OnVmr9/dxva", BM_OnVmr9, true)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Libmpeg2", BM_Libmpeg2)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Libavcodec", BM_Libavcodec)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Mpeg2decCommand", BM_Mpeg2decCommand)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rows are looked up by name, so these strings must repeat the registered ones; a renamed
  // benchmark has to be changed in both places.
  reporter.PrintPair("MPEG-2 1080i to YV12 vs libmpeg2 API", "BM_Filter/YV12", "BM_Libmpeg2");
  reporter.PrintPair("MPEG-2 1080i to YUY2 vs libmpeg2 API", "BM_Filter/YUY2", "BM_Libmpeg2");
  reporter.PrintPair("MPEG-2 1080i to YV12 vs libavcodec (1 thread)", "BM_Filter/YV12", "BM_Libavcodec");
  reporter.PrintPair("MPEG-2 1080i to YUY2 vs libavcodec (1 thread)", "BM_Filter/YUY2", "BM_Libavcodec");
  reporter.PrintCommand("MPEG-2 1080i to YV12 vs mpeg2dec -o null", "BM_Filter/YV12", "BM_Mpeg2decCommand");
  reporter.PrintPair("MPEG-2 1080i into VMR-9: DXVA surfaces vs software YUY2", "BM_OnVmr9/dxva",
                     "BM_OnVmr9/software");
  benchmark::Shutdown();
  return 0;
}
