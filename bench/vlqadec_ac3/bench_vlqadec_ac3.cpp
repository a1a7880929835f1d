// AC-3 decoding speed: the core through PushBytes to 16-bit interleaved
// output, beside libavcodec's ac3 (float) and ac3_fixed decoders and
// liba52, every decoder on the same frames held in memory, in its stream's
// own layout. Then the mixer's SIMD and scalar paths on the same blocks,
// checked to agree first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <a52dec/a52.h>
#include <libavcodec/avcodec.h>
}

#include "ac3_mixer.h"
#include "ac3_tables.h"
#include "cached_stream.h"
#include "interleaved.h"
#include "push_decoder.h"

namespace {

// One test stream with what each decoder is told about it: layout and channels for ours, a52_flags
// for liba52. The frames are copies cut from stream.bytes. rate stays at 48000 because Split
// accepts no other sample rate.
struct Clip {
  const char* name;
  velk::bench::CachedStream stream;
  std::vector<std::vector<uint8_t>> frames;
  int rate = 48000;
  vlqadec::Ac3Layout layout;
  int channels = 0;
  int a52_flags = 0;
};

Clip g_clips[2];

// Walks from byte 0 and stops at the first position without a whole, valid frame. It does not
// search for the next sync word, so the result holds the frames up to that point and may be empty.
std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& s) {
  // Indexed by half the frame size code, as two neighbouring codes share a bit rate.
  static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (pos + 7 <= s.size() && s[pos] == 0x0B && s[pos + 1] == 0x77) {
    const int code = s[pos + 4] & 0x3F, fscod = s[pos + 4] >> 6;
    // Code 37 gives index 18, the last entry; 38 would read past the table. Rate code 0 is 48 kHz,
    // the one rate for which the size formula below holds.
    if (code > 37 || fscod != 0) break;
    // A frame lasts 1536 / 48000 s = 32 ms, which is 4 bytes per kbit/s. Code 30 gives kKbps[15] =
    // 448, so 1792 bytes.
    const size_t size = size_t(4 * kKbps[code / 2]);
    if (pos + size > s.size()) break;
    frames.emplace_back(s.begin() + long(pos), s.begin() + long(pos + size));
    pos += size;
  }
  return frames;
}

class Decoder : public vlqadec::PushDecoder {
 public:
  Decoder(const vlqadec::Ac3Layout& out, int channels) : PushDecoder(out), channels_(channels) {
    SetFullScale(32767.0);
    Reset();
    // Six blocks of 256 samples for each channel.
    pcm_.resize(size_t(channels) * 1536);
  }
  void DecodeFrame() override {
    // Must come before the base call, so that the frame's first block lands at the start of pcm_.
    block_ = 0;
    PushDecoder::DecodeFrame();
  }
  void OutputBlock() override {
    // The remainder keeps the offset inside pcm_ whatever the number of calls. Block 2 in stereo
    // starts at 2 * 256 * 2 = 1024.
    int16_t* out = pcm_.data() + size_t(block_ % 6) * 256 * size_t(channels_);
    for (int s = 0; s < channels_; ++s) {
      const double* in = BlockSamples(s);
      // The full scale set in the constructor puts samples in 16-bit units, so the cast only drops
      // the fraction. It needs values already within int16_t range.
      for (int n = 0; n < 256; ++n) out[n * channels_ + s] = int16_t(in[n]);
    }
    ++block_;
  }
  int16_t First() const { return pcm_[0]; }

 private:
  int channels_;
  int block_ = 0;
  std::vector<int16_t> pcm_;
};

void SetRealTime(benchmark::State& state, const Clip& c) {
  // 625 frames are 625 * 1536 / 48000 = 20 s of audio. kIsRate divides the total by the measured
  // time, so ten passes in 2 s give 100.
  const double seconds = double(c.frames.size()) * 1536.0 / c.rate;
  state.counters["x_real_time"] =
      benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.frames.size()));
}

void BM_Ours(benchmark::State& state) {
  const Clip& c = g_clips[state.range(0)];
  // Made once outside the timed loop, so its state runs on from the last frame of one pass to the
  // first of the next.
  Decoder d(c.layout, c.channels);
  for (auto _ : state) {
    for (const auto& f : c.frames) d.PushBytes(f.data(), f.size());
    benchmark::DoNotOptimize(d.First());
  }
  SetRealTime(state, c);
}

void Lavc(benchmark::State& state, const char* codec_name) {
  const Clip& c = g_clips[state.range(0)];
  const AVCodec* codec = avcodec_find_decoder_by_name(codec_name);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  // A null codec leaves ctx null, and the test then ends before avcodec_open2.
  // avcodec_free_context accepts the null pointer too.
  if (!ctx || avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("no decoder");
    avcodec_free_context(&ctx);
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    for (const auto& f : c.frames) {
      // The packet borrows the frame's memory without a buffer reference, so libavcodec takes its
      // own copy, which is part of the measured time.
      pkt->data = const_cast<uint8_t*>(f.data());
      pkt->size = int(f.size());
      // Output is drained until the decoder asks for more input. No flush packet is sent between
      // passes, as that would put the context into its end-of-stream state.
      if (avcodec_send_packet(ctx, pkt) == 0) {
        while (avcodec_receive_frame(ctx, frame) == 0) benchmark::DoNotOptimize(frame->extended_data[0]);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  SetRealTime(state, c);
}

void BM_LavcAc3(benchmark::State& state) { Lavc(state, "ac3"); }
void BM_LavcAc3Fixed(benchmark::State& state) { Lavc(state, "ac3_fixed"); }

void BM_A52(benchmark::State& state) {
  const Clip& c = g_clips[state.range(0)];
  a52_state_t* a = a52_init(0);
  // Split yields at most 4 * 640 = 2560 bytes a frame, so the copy below fits.
  std::vector<uint8_t> buf(3840);
  for (auto _ : state) {
    for (const auto& f : c.frames) {
      std::memcpy(buf.data(), f.data(), f.size());
      int flags = 0, rate = 0, bitrate = 0;
      if (a52_syncinfo(buf.data(), &flags, &rate, &bitrate) <= 0) continue;
      // a52_syncinfo has just written the stream's flags. They are replaced by the output layout
      // wanted, so this line has to stay between the two calls.
      flags = c.a52_flags;
      sample_t level = 1, bias = 0;
      if (a52_frame(a, buf.data(), &flags, &level, bias) != 0) continue;
      // A frame is six blocks of 256 samples. They stay in liba52's own sample format, so no
      // 16-bit conversion is timed here.
      for (int b = 0; b < 6; ++b) {
        if (a52_block(a) != 0) break;
        benchmark::DoNotOptimize(a52_samples(a)[0]);
      }
    }
  }
  a52_free(a);
  SetRealTime(state, c);
}

// ---- the mixer ----

struct MixInput {
  vlqadec::Ac3Layout in, out;
  alignas(16) double first[6 * 256];
  alignas(16) double second[6 * 256];
};
MixInput g_mix[2];  // 3/2+LFE natively, 3/2+LFE to stereo

void Prepare(vlqadec::Ac3Mixer* m, const MixInput& x, bool simd) {
  m->input = x.in;
  m->output = x.out;
  m->full_scale = 32767.0;
  m->Reset();
  m->centre_level = m->surround_level = 0.7071;
  // Called after the layouts and levels are in place, so that the matrix is built from them.
  m->BuildMixMatrix();
  m->simd = simd;
}

void Mix(benchmark::State& state, bool simd) {
  const MixInput& x = g_mix[state.range(0)];
  vlqadec::Ac3Mixer m;
  Prepare(&m, x, simd);
  alignas(16) double first[6 * 256];
  for (auto _ : state) {
    // MixAndWindow works in place on its first argument, so each iteration needs a fresh copy. The
    // 12288-byte copy is timed alike for both paths.
    std::memcpy(first, x.first, sizeof first);
    m.MixAndWindow(first, x.second);
    benchmark::DoNotOptimize(first[0]);
  }
  // Counts sample instants, not samples times channels.
  state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
void BM_MixSimd(benchmark::State& state) { Mix(state, true); }
void BM_MixScalar(benchmark::State& state) { Mix(state, false); }

// Knows two layouts: 15 is 3/2+LFE and everything else is treated as 2/0.
vlqadec::Ac3Layout Native(int mode) {
  vlqadec::Ac3Layout l;
  static const int32_t k15[6] = {0, 2, 1, 5, 3, 4};
  l.mode = mode;
  l.mix = 0;
  l.channel_bits = mode == 15 ? 63 : 5;
  // For 2/0 this gives 0, 2, 6, 6, 6, 6. Slots 0 and 2 match the bits set in channel_bits 5, and 6
  // lies outside the six slots.
  for (int i = 0; i < 6; ++i) l.slot_map[i] = mode == 15 ? k15[i] : (i == 0 ? 0 : i == 1 ? 2 : 6);
  return l;
}

double MixDifference() {
  double worst = 0;
  for (const MixInput& x : g_mix) {
    vlqadec::Ac3Mixer a, b;
    Prepare(&a, x, true);
    Prepare(&b, x, false);
    // The same two mixers run all four blocks, so differences in state carried from block to block
    // show up as well.
    for (int blk = 0; blk < 4; ++blk) {
      alignas(16) double fa[6 * 256], fb[6 * 256];
      std::memcpy(fa, x.first, sizeof fa);
      std::memcpy(fb, x.first, sizeof fb);
      a.MixAndWindow(fa, x.second);
      b.MixAndWindow(fb, x.second);
      for (int n = 0; n < 6 * 256; ++n) worst = std::fmax(worst, std::fabs(fa[n] - fb[n]));
    }
  }
  return worst;
}

}  // namespace

// The argument indexes g_clips here and g_mix for the mixer runs. It also becomes the "/0" or "/1"
// in the names that main looks up.
BENCHMARK(BM_Ours)->Arg(0)->Arg(1);
BENCHMARK(BM_LavcAc3)->Arg(0)->Arg(1);
BENCHMARK(BM_LavcAc3Fixed)->Arg(0)->Arg(1);
BENCHMARK(BM_A52)->Arg(0)->Arg(1);
BENCHMARK(BM_MixSimd)->Arg(0)->Arg(1);
BENCHMARK(BM_MixScalar)->Arg(0)->Arg(1);

int main(int argc, char** argv) {
  const std::string tones =
      "-f lavfi -i \"aevalsrc=0.2*sin(2*PI*440*t)|0.2*sin(2*PI*660*t)|0.2*sin(2*PI*880*t)|0.2*sin(2*PI*60*t)|"
      "0.2*sin(2*PI*1100*t)|0.2*sin(2*PI*1320*t)+0.05*random(0):s=48000:c=5.1:d=20\"";
  const std::string stereo =
      "-f lavfi -i \"aevalsrc=0.2*sin(2*PI*440*t)+0.05*random(0)|0.2*sin(2*PI*660*t):s=48000:c=stereo:d=20\"";
  Clip& five = g_clips[0];
  five.name = "5.1 448k";
  five.layout = Native(15);
  five.channels = 6;
  five.a52_flags = A52_3F2R | A52_LFE;
  Clip& two = g_clips[1];
  two.name = "2/0 192k";
  two.layout = Native(2);
  two.channels = 2;
  two.a52_flags = A52_STEREO;
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "ac3_51_448", "ac3", tones + " -c:a ac3 -b:a 448k -f ac3", 100000,
                                     &five.stream) ||
      !velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "ac3_20_192", "ac3", stereo + " -c:a ac3 -b:a 192k -f ac3", 100000,
                                     &two.stream)) {
    std::fprintf(stderr, "ffmpeg could not make the streams\n");
    return 1;
  }
  for (Clip& c : g_clips) c.frames = Split(c.stream.bytes);

  // A fixed seed gives the same mixer input on every run.
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-0.01, 0.01);
  for (int i = 0; i < 2; ++i) {
    MixInput& x = g_mix[i];
    x.in = Native(15);
    // The input takes its slots from the mode table, while the output keeps the order from Native.
    for (int s = 0; s < 6; ++s) x.in.slot_map[s] = vlqadec::ac3::kModeStreamSlots[15][s];
    x.out = Native(i == 0 ? 15 : 2);
    for (double& v : x.first) v = u(gen);
    for (double& v : x.second) v = u(gen);
  }
  // Printed for the reader only; a large difference does not stop the run.
  std::printf("mixer SIMD against scalar: largest difference %.3g (of 32767)\n", MixDifference());

  velk::bench::InitializeInterleaved(&argc, argv, 5);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < 2; ++i) {
    const std::string a = "/" + std::to_string(i);
    const std::string what = g_clips[i].name;
    std::printf("ours x real time %s: %.0f\n", what.c_str(), reporter.Counter("BM_Ours" + a, "x_real_time"));
    reporter.PrintPair(("ours vs libavcodec ac3, " + what).c_str(), "BM_Ours" + a, "BM_LavcAc3" + a);
    reporter.PrintPair(("ours vs libavcodec ac3_fixed, " + what).c_str(), "BM_Ours" + a, "BM_LavcAc3Fixed" + a);
    reporter.PrintPair(("ours vs liba52, " + what).c_str(), "BM_Ours" + a, "BM_A52" + a);
  }
  reporter.PrintPair("mixer SIMD vs scalar, 3/2+LFE native", "BM_MixSimd/0", "BM_MixScalar/0");
  reporter.PrintPair("mixer SIMD vs scalar, 3/2+LFE to stereo", "BM_MixSimd/1", "BM_MixScalar/1");
  benchmark::Shutdown();
  return 0;
}
