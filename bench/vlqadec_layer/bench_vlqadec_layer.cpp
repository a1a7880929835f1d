// The layer I/II decoder object, one coded frame per call into a 4608-byte
// area, beside libavcodec's mp2 (fixed point) and mp2float decoders and
// libmpg123 (16-bit output) on the same frames from memory. Counters:
// seconds of audio per second (x real time); frames cut by the decoder's
// own probe and frame finder.
#include <benchmark/benchmark.h>
#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <vector>

#include "cached_stream.h"
#include "interleaved.h"
#include "mpeg_audio_decoder.h"
#include "stream_probe.h"

namespace {

using Frame = std::vector<uint8_t>;
// Filled once in main before the benchmarks run; all of them read the same frames.
std::vector<Frame> g_frames;
double g_seconds = 0;
// Set by Cut. It stays 0 if the probe fails, which main checks before dividing by it.
int g_rate = 0;

std::vector<Frame> Cut(const std::vector<uint8_t>& b) {
  std::vector<Frame> out;
  vlqadec::StreamFields s;
  const int32_t entry = vlqadec::Probe(&s, b.data(), b.size());
  if (entry < 0) return out;
  g_rate = s.sample_rate;
  // More than a frame plus 16 bytes must remain, as FindFrame is given that whole window. With
  // 1152-byte frames at least 1169 bytes are needed, so a last frame with nothing after it is left
  // out.
  for (size_t pos = size_t(entry); b.size() - pos > size_t(s.frame_size) + 16;) {
    int32_t start = -1, end = -1;
    if (!vlqadec::FindFrame(&s, b.data() + pos, size_t(s.frame_size) + 16, s.frame_size, &start, &end)) {
      // Retries at the same position. FindFrame is expected to have raised s.frame_size, from
      // which the loop condition and the window are worked out again; without that the loop would
      // not end.
      if (end == vlqadec::kFrameSizeGrew) continue;
      break;
    }
    // start and end count from pos, so bytes ahead of start are skipped and the next search begins
    // right after this frame.
    out.emplace_back(b.begin() + ptrdiff_t(pos) + start, b.begin() + ptrdiff_t(pos) + end);
    pos += size_t(end);
  }
  return out;
}

void SetRate(benchmark::State& state) {
  // With 20 s of audio, 30 passes in 3 s give 200. The runs are registered with UseRealTime, so
  // the divisor is wall time.
  state.counters["xRealTime"] = benchmark::Counter(g_seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decoder(benchmark::State& state) {
  auto decoder = vlqadec::MpegAudioDecoder::Create(true, true);
  // 1152 samples * 2 channels * 2 bytes.
  std::vector<uint8_t> out(4608);
  int32_t count = 0, channels = 2, rate = g_rate;
  vlqadec::MpegDecodeCall call;
  // The call keeps pointers to these locals, so they must outlive the loop and out must not be
  // resized. Only the frame and its length change per call.
  call.output = out.data();
  call.output_size = int32_t(out.size());
  call.format_change_count = &count;
  call.current_channels = &channels;
  call.current_rate = &rate;
  for (auto _ : state) {
    for (const Frame& f : g_frames) {
      call.frame = f.data();
      call.length = int32_t(f.size());
      decoder->Decode(&call);
      benchmark::DoNotOptimize(out.data());
    }
  }
  SetRate(state);
}

void Lavc(benchmark::State& state, const char* name) {
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The null checks come first, so avcodec_open2 never sees a null context. Failure and success
  // share the cleanup below, whose functions accept null.
  if (!ctx || !pkt || !frame || avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("libavcodec has no such decoder");
  } else {
    for (auto _ : state) {
      for (const Frame& f : g_frames) {
        pkt->data = const_cast<uint8_t*>(f.data());
        pkt->size = int(f.size());
        // A rejected packet is skipped, yet its duration still counts in g_seconds.
        if (avcodec_send_packet(ctx, pkt) < 0) continue;
        while (avcodec_receive_frame(ctx, frame) >= 0) benchmark::DoNotOptimize(frame->data[0]);
      }
    }
    SetRate(state);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

void BM_LavcMp2(benchmark::State& state) { Lavc(state, "mp2"); }
void BM_LavcMp2Float(benchmark::State& state) { Lavc(state, "mp2float"); }

void BM_Mpg123(benchmark::State& state) {
  int err = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  std::vector<uint8_t> out(4608);
  // All output formats are cleared before the single wanted one is added, so libmpg123 can only
  // produce 16-bit stereo at g_rate. The feed is opened after the format is settled.
  if (!mh || mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK || mpg123_format_none(mh) != MPG123_OK ||
      mpg123_format(mh, g_rate, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK || mpg123_open_feed(mh) != MPG123_OK) {
    state.SkipWithError("libmpg123 did not open");
  } else {
    for (auto _ : state) {
      for (const Frame& f : g_frames) {
        size_t done = 0;
        int r = mpg123_decode(mh, f.data(), f.size(), out.data(), out.size(), &done);
        // A new-format result arrives before the audio it announces, so decoding goes on without
        // new input until no more output comes. Otherwise samples would pile up inside the handle.
        while (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done > 0)) {
          benchmark::DoNotOptimize(out.data());
          r = mpg123_decode(mh, nullptr, 0, out.data(), out.size(), &done);
        }
      }
    }
    SetRate(state);
  }
  if (mh) mpg123_delete(mh);
}

}  // namespace

int main(int argc, char** argv) {
  velk::bench::CachedStream mp2;
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "vlqadec_l2_384k", "mp2",
                                     "-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi "
                                     "-i sine=frequency=660:sample_rate=48000 -filter_complex amerge -t 20 "
                                     "-c:a mp2 -b:a 384k -f mp2",
                                     900000, &mp2)) {
    std::fprintf(stderr, "could not make the input stream with ffmpeg\n");
    return 1;
  }
  g_frames = Cut(mp2.bytes);
  // A layer II frame holds 1152 samples, 24 ms at 48 kHz.
  g_seconds = g_rate ? double(g_frames.size()) * 1152 / g_rate : 0;
  std::printf("input: %zu layer II frames (%.1f s at %d Hz)\n", g_frames.size(), g_seconds, g_rate);
  if (g_frames.empty()) return 1;
  // Needed before mpg123_new in older libmpg123 releases.
  mpg123_init();
  velk::bench::InitializeInterleaved(&argc, argv);
  // These names are the keys for PrintPair and Counter below, so a rename has to be made in both
  // places.
  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } runs[] = {{"BM_Decoder", BM_Decoder},
              {"BM_LavcMp2", BM_LavcMp2},
              {"BM_LavcMp2Float", BM_LavcMp2Float},
              {"BM_Mpg123", BM_Mpg123}};
  for (const auto& r : runs)
    benchmark::RegisterBenchmark(r.name, r.fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
  // The reporter collects results during the run, so pairs and counters can be read only
  // afterwards.
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours beside (above 1: ours faster)\n");
  reporter.PrintPair("layer II 384k stereo: decoder vs libavcodec mp2", "BM_Decoder", "BM_LavcMp2");
  reporter.PrintPair("layer II 384k stereo: decoder vs libavcodec mp2float", "BM_Decoder", "BM_LavcMp2Float");
  reporter.PrintPair("layer II 384k stereo: decoder vs libmpg123", "BM_Decoder", "BM_Mpg123");
  std::printf("x real time: decoder %.0f, mp2 %.0f, mp2float %.0f, mpg123 %.0f\n",
              reporter.Counter("BM_Decoder", "xRealTime"), reporter.Counter("BM_LavcMp2", "xRealTime"),
              reporter.Counter("BM_LavcMp2Float", "xRealTime"), reporter.Counter("BM_Mpg123", "xRealTime"));
  benchmark::Shutdown();
  return 0;
}
