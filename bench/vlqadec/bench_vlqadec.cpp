// The audio decoder filter through its input pin's Receive, one coded
// frame per sample, into a counting sink; beside it libavcodec's own
// decoders on the same frames from memory. Counters: seconds of audio per
// second (x real time).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <vector>

#include "audio_dec_filter.h"
#include "bench_root.h"
#include "cached_stream.h"
#include "counting_sink.h"
#include "eac3_decoder.h"
#include "graph_runner.h"
#include "interleaved.h"
#include "sample_pusher.h"
#include "velk_dshow_testing.h"

namespace {

namespace vt = velk::dstest;
using Frames = std::vector<std::vector<uint8_t>>;

// Measures how much faster than real time coded audio is decoded, through the filter's input pin,
// through the E-AC-3 decoder class alone and through libavcodec. main makes two streams, cuts them
// into frames and stores these with their playing time in the globals below, which has to happen
// before the benchmarks run. Each benchmark then decodes the whole frame list once per iteration
// and reports an xRealTime counter. The reporter pairs those runs after the table.
Frames g_mp2, g_eac3;
double g_mp2_seconds = 0, g_eac3_seconds = 0;
// Overwritten by each call of a benchmark function, so main prints what the last call left.
int64_t g_receive_samples = 0, g_lavc_frames = 0;

// Frames of a constant-size stream: layer II by its header, E-AC-3 by frmsiz.
Frames Split(const std::vector<uint8_t>& b, bool eac3) {
  Frames out;
  // The margin keeps the header bytes read below, up to b[pos + 3], inside the buffer.
  for (size_t pos = 0; pos + 6 < b.size();) {
    size_t n = 0;
    if (eac3 && b[pos] == 0x0B && b[pos + 1] == 0x77) {
      // The 11-bit field holds the frame's length in 16-bit words, less one: 0x2FF is 767, so 768
      // words or 1536 bytes, which is 32 ms at 384 kbit/s.
      n = ((size_t(b[pos + 2] & 7) << 8 | b[pos + 3]) + 1) * 2;
    } else if (!eac3 && b[pos] == 0xFF && (b[pos + 1] & 0xF0) == 0xF0) {
      static const int kbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
      // 1152 samples are 144 bytes per bit/s over the sample rate: index 14 is 384 kbit/s, so 144
      // * 384000 / 48000 = 1152 bytes, plus one when the padding bit is set. The rate is fixed at
      // 48000, so this holds only for streams made at 48 kHz.
      n = size_t(144 * kbps[b[pos + 2] >> 4] * 1000 / 48000) + ((b[pos + 2] >> 1) & 1);
    }
    // Without a sync word n stays 0 and the split ends there, with no search for the next frame; a
    // frame cut off by the end of the data is dropped.
    if (n == 0 || pos + n > b.size()) break;
    out.emplace_back(b.begin() + ptrdiff_t(pos), b.begin() + ptrdiff_t(pos + n));
    pos += n;
  }
  return out;
}


// The decoder connected between a source that sends nothing and a
// counting sink, both filters paused; samples go straight into its pin.
struct ReceiveGraph {
  // Members are destroyed in reverse order, so the pusher goes first and the runner last, after
  // the references to the filters.
  vt::GraphRunner runner;
  CComPtr<IBaseFilter> decoder;
  CComPtr<vt::ScriptedSource> source;
  CComPtr<velk::bench::CountingSink> sink{velk::bench::CountingSink::Create()};
  vt::SamplePusher pusher;
  bool ok = false;

  explicit ReceiveGraph(const GUID& subtype) {
    decoder.Attach(vlqadec::CMPEG2AudioDec::CreateFilter());
    CMediaType mt = vt::MakeType(MEDIATYPE_Audio, subtype);
    WAVEFORMATEX wf{};
    wf.nChannels = 6;
    wf.nSamplesPerSec = 48000;
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
    source = vt::ScriptedSource::Create(mt);
    if (!runner.ok() || !decoder) return;
    runner.Add(source, u"source");
    runner.Add(decoder, u"decoder");
    runner.Add(sink, u"sink");
    CComPtr<IPin> in = vt::FindFreePin(decoder, PINDIR_INPUT), out = vt::FindFreePin(decoder, PINDIR_OUTPUT);
    // The order matters: the decoder gets its input type before its output is connected, and the
    // sink is paused before the decoder that delivers to it. The first step that fails skips the
    // rest and leaves ok false.
    ok = runner.graph()->ConnectDirect(source->OutputPin(), in, &mt) == S_OK &&
         runner.graph()->ConnectDirect(out, sink->InputPin(), nullptr) == S_OK && pusher.Open(in) &&
         SUCCEEDED(sink->Pause()) && SUCCEEDED(decoder->Pause());
  }
  // Also runs after a failed setup, when the filters may never have been paused. The decoder stops
  // first, while the sink below it is still active.
  ~ReceiveGraph() {
    if (!decoder) return;
    decoder->Stop();
    sink->Stop();
  }
};

void ThroughReceive(benchmark::State& state, const GUID& subtype, const Frames& frames, double seconds) {
  ReceiveGraph g(subtype);
  if (!g.ok) {
    state.SkipWithError("the decoder graph did not connect");
    return;
  }
  // Stamps are in 100 ns units, so frames are 1 ms apart whatever their playing time. t lives
  // outside the loop, so it keeps rising from one pass to the next.
  REFERENCE_TIME t = 0;
  for (auto _ : state) {
    for (const auto& f : frames) {
      g.pusher.Push(f.data(), f.size(), &t);
      t += 10000;
    }
  }
  g_receive_samples = g.sink->InputPin()->samples;
  // kIsRate divides by the elapsed time, which UseRealTime makes wall time: 20 s of audio decoded
  // 10 times in 0.5 s gives 400.
  state.counters["xRealTime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// libavcodec's decoder over the same frames, packet by packet.
void ThroughLavc(benchmark::State& state, AVCodecID id, const Frames& frames, double seconds) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The null checks come first, so avcodec_open2 gets a real context. Both branches reach the
  // frees at the end, which accept null pointers.
  if (!ctx || !pkt || !frame || avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("libavcodec has no such decoder");
  } else {
    int64_t n = 0;
    for (auto _ : state) {
      for (const auto& f : frames) {
        // The packet only borrows the vector's bytes: pkt->buf stays null, so av_packet_free does
        // not release them.
        pkt->data = const_cast<uint8_t*>(f.data());
        pkt->size = int(f.size());
        if (avcodec_send_packet(ctx, pkt) >= 0) {
          // A packet may yield no frame or several, so frames are taken until the decoder has no
          // more. No flush packet is sent, so its state carries over into the next pass.
          while (avcodec_receive_frame(ctx, frame) >= 0) {
            benchmark::DoNotOptimize(frame->data[0]);
            ++n;
          }
        }
      }
    }
    g_lavc_frames = n;
    state.counters["xRealTime"] =
        benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

void BM_Layer2Receive(benchmark::State& s) { ThroughReceive(s, MEDIASUBTYPE_MPEG2_AUDIO, g_mp2, g_mp2_seconds); }
void BM_Layer2Lavc(benchmark::State& s) { ThroughLavc(s, AV_CODEC_ID_MP2, g_mp2, g_mp2_seconds); }
void BM_Eac3Receive(benchmark::State& s) { ThroughReceive(s, MEDIASUBTYPE_DOLBY_AC3, g_eac3, g_eac3_seconds); }
void BM_Eac3Lavc(benchmark::State& s) { ThroughLavc(s, AV_CODEC_ID_EAC3, g_eac3, g_eac3_seconds); }

void BM_Eac3Adapter(benchmark::State& state) {
  vlqadec::Eac3Decoder dec;
  // Allocated once outside the timed loop; each Decode call writes over the last result.
  std::vector<uint8_t> out(vlqadec::kEac3MaxOutput);
  if (!dec.ok()) {
    state.SkipWithError("no E-AC-3 decoder");
    return;
  }
  for (auto _ : state) {
    for (const auto& f : g_eac3) benchmark::DoNotOptimize(dec.Decode(f.data(), f.size(), out.data()));
  }
  state.counters["xRealTime"] =
      benchmark::Counter(g_eac3_seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::SetUpRoot("", {})) {
    std::fprintf(stderr, "could not make a runtime root\n");
    return 1;
  }
  // The graphs live inside the benchmark functions, so their COM references are gone before
  // CoUninitialize.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  velk::bench::CachedStream mp2, eac3;
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "vlqadec_l2_384k", "mp2",
                                     "-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi "
                                     "-i sine=frequency=660:sample_rate=48000 -filter_complex amerge -t 20 "
                                     "-c:a mp2 -b:a 384k -f mp2",
                                     900000, &mp2) ||
      !velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "vlqadec_eac3_51", "eac3",
                                     "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 "
                                     "-af 'pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.1*c0|c4=0.7*c0|c5=0.2*c0' "
                                     "-c:a eac3 -b:a 384k -f eac3",
                                     900000, &eac3)) {
    std::fprintf(stderr, "could not make the input streams with ffmpeg\n");
    return 1;
  }
  g_mp2 = Split(mp2.bytes, false);
  g_eac3 = Split(eac3.bytes, true);
  // A layer II frame holds 1152 samples (24 ms at 48 kHz) and an E-AC-3 frame of six blocks 1536
  // (32 ms), so 625 E-AC-3 frames make 20 s.
  g_mp2_seconds = double(g_mp2.size()) * 1152 / 48000;
  g_eac3_seconds = double(g_eac3.size()) * 1536 / 48000;
  std::printf("input: %zu layer II frames (%.1f s), %zu E-AC-3 5.1 frames (%.1f s)\n", g_mp2.size(), g_mp2_seconds,
              g_eac3.size(), g_eac3_seconds);
  velk::bench::InitializeInterleaved(&argc, argv);
  // The names are the keys for the pairs and counters printed below, so a rename has to be made in
  // all three places.
  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } runs[] = {{"BM_Layer2Receive", BM_Layer2Receive}, {"BM_Layer2Lavc", BM_Layer2Lavc},
              {"BM_Eac3Receive", BM_Eac3Receive},     {"BM_Eac3Adapter", BM_Eac3Adapter},
              {"BM_Eac3Lavc", BM_Eac3Lavc}};
  for (const auto& r : runs)
    benchmark::RegisterBenchmark(r.name, r.fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPair("layer II 384k stereo: Receive vs libavcodec mp2", "BM_Layer2Receive", "BM_Layer2Lavc");
  reporter.PrintPair("E-AC-3 5.1: Receive vs libavcodec eac3", "BM_Eac3Receive", "BM_Eac3Lavc");
  // Shares its yardstick with the pair above, so the gap between the two shows what the pins and
  // samples add to the bare decoder.
  reporter.PrintPair("E-AC-3 5.1: adapter vs libavcodec eac3", "BM_Eac3Adapter", "BM_Eac3Lavc");
  for (const char* n : {"BM_Layer2Receive", "BM_Layer2Lavc", "BM_Eac3Receive", "BM_Eac3Adapter", "BM_Eac3Lavc"})
    std::printf("%-20s %8.1fx real time\n", n, reporter.Counter(n, "xRealTime"));
  std::printf("last passes: the sink counted %lld samples, libavcodec gave %lld frames\n",
              static_cast<long long>(g_receive_samples), static_cast<long long>(g_lavc_frames));
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
