// One second of 16-bit audio per iteration, converted in 100 ms blocks (as
// the capture callback delivers it), from the same interleaved samples in
// memory: ours, libswresample set to the same design (filter 16, phase
// shift 10, linear interpolation, cut-off 1.0, Blackman-Nuttall) and
// libsoxr (its default quality, for information). Rounds are interleaved;
// the pairs print throughput and CPU ratios at the end.
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "interleaved.h"
#include "velk_resampler.h"

namespace {

struct Case {
  DWORD in, out;
  WORD channels;
};
// Every input rate must be a multiple of 10. The loops step by a tenth of a second without
// shortening the last block, so a rate such as 11025 would give 1102-frame blocks and an eleventh
// read past the end of the input. A new case must also keep out/in below 8, the factor the output
// buffers are sized by; the steepest here is 48000/8000 = 6.
constexpr Case kCases[] = {{44100, 48000, 1}, {44100, 48000, 2}, {48000, 44100, 1}, {48000, 44100, 2},
                           {8000, 48000, 1},  {8000, 48000, 2},  {48000, 8000, 1},  {48000, 8000, 2}};

// The channels carry different tones. Both complete a whole number of cycles in the second, so the
// signal stays continuous when the next iteration starts again at the first sample with the same
// converter state.
std::vector<int16_t> Tone(const Case& c) {
  std::vector<int16_t> s(static_cast<size_t>(c.in) * c.channels);
  for (size_t j = 0; j < c.in; ++j)
    for (WORD ch = 0; ch < c.channels; ++ch)
      s[j * c.channels + ch] = static_cast<int16_t>((ch ? 9000 : 12000) * std::sin(2 * M_PI * (ch ? 440.0 : 1000.0) * j / c.in));
  return s;
}

// Gives, for example, "velk/44100/48000/mono". The same function builds the names for registering
// and for looking up the pairs, so the two stay in step.
std::string Name(const char* who, const Case& c) {
  return std::string(who) + "/" + std::to_string(c.in) + "/" + std::to_string(c.out) + (c.channels == 1 ? "/mono" : "/stereo");
}

// An item is one input frame, whatever the channel count; bytes also count input only. At 44100
// stereo one iteration is 44100 items and 176400 bytes.
void Count(benchmark::State& state, const Case& c) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * c.in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.in * c.channels * 2);
}

void BenchOurs(benchmark::State& state, Case c) {
  std::vector<int16_t> in = Tone(c), out(in.size() * 8);
  VelkResamplerHandle h = nullptr;
  VelkCreateAudioResampler(&h);
  VelkInitializeResampler(h, {c.channels, 16, c.in}, {c.channels, 16, c.out});
  // Counted in samples over all channels: 44100 stereo gives 4410 * 2 = 8820, which is passed on
  // below as 17640 bytes.
  const size_t block = c.in / 10 * c.channels;
  for (auto _ : state) {
    for (size_t at = 0; at < in.size(); at += block) {
      DWORD bytes = 0;
      // Each block overwrites the start of the output buffer, since only the conversion is of
      // interest.
      VelkDoResample(h, reinterpret_cast<BYTE*>(in.data() + at), reinterpret_cast<BYTE*>(out.data()),
                     static_cast<DWORD>(block * 2), &bytes);
      benchmark::DoNotOptimize(bytes);
    }
  }
  VelkReleaseAudioResampler(h);
  Count(state, c);
}

void BenchSwr(benchmark::State& state, Case c) {
  std::vector<int16_t> in = Tone(c), out(in.size() * 8);
  SwrContext* swr = nullptr;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, c.channels);
  swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(c.out), &layout, AV_SAMPLE_FMT_S16,
                      static_cast<int>(c.in), 0, nullptr);
  // The options have to be set before swr_init, which builds the filter from them.
  av_opt_set_int(swr, "filter_size", 16, 0);
  av_opt_set_int(swr, "phase_shift", 10, 0);
  av_opt_set_int(swr, "linear_interp", 1, 0);
  av_opt_set_double(swr, "cutoff", 1.0, 0);
  av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_BLACKMAN_NUTTALL, 0);
  // After SkipWithError the timed loop runs no iterations, so control falls through to swr_free.
  if (swr_init(swr) < 0) state.SkipWithError("swr_init");
  const int block = static_cast<int>(c.in / 10);
  // Output capacity in frames per channel, the unit swr_convert takes, as with the input block.
  const int room = static_cast<int>(out.size() / c.channels);
  for (auto _ : state) {
    for (int at = 0; at < static_cast<int>(c.in); at += block) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data() + static_cast<size_t>(at) * c.channels);
      // The format is packed, so one pointer covers all channels.
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
      benchmark::DoNotOptimize(swr_convert(swr, &dst, room, &src, block));
    }
  }
  swr_free(&swr);
  Count(state, c);
}

void BenchSoxr(benchmark::State& state, Case c) {
  std::vector<int16_t> in = Tone(c), out(in.size() * 8);
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  // The null quality and runtime specs select the library's defaults.
  soxr_t sox = soxr_create(c.in, c.out, c.channels, &err, &io, nullptr, nullptr);
  const size_t block = c.in / 10;
  for (auto _ : state) {
    for (size_t at = 0; at < c.in; at += block) {
      size_t done = 0;
      // Lengths are in frames per channel. The null argument means the count of consumed input is
      // not asked for.
      soxr_process(sox, in.data() + at * c.channels, block, nullptr, out.data(), out.size() / c.channels, &done);
      benchmark::DoNotOptimize(done);
    }
  }
  soxr_delete(sox);
  Count(state, c);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    // Process CPU time also includes work done on threads other than the benchmark's own, while
    // wall time drives the iteration count.
    benchmark::RegisterBenchmark(Name("velk", c).c_str(), BenchOurs, c)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(Name("swresample", c).c_str(), BenchSwr, c)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(Name("soxr", c).c_str(), BenchSoxr, c)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
  }
  velk::bench::InitializeInterleaved(&argc, argv);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nOne second of audio in 100 ms blocks; above 1 means ours is better.\n");
  for (const Case& c : kCases) {
    std::string what = std::to_string(c.in) + "->" + std::to_string(c.out) + (c.channels == 1 ? " mono" : " stereo");
    reporter.PrintPair((what + ": velk vs libswresample").c_str(), Name("velk", c), Name("swresample", c));
  }
  // A second pass keeps the libsoxr pairs together below the libswresample ones.
  for (const Case& c : kCases) {
    std::string what = std::to_string(c.in) + "->" + std::to_string(c.out) + (c.channels == 1 ? " mono" : " stereo");
    reporter.PrintPair((what + ": velk vs libsoxr (extra)").c_str(), Name("velk", c), Name("soxr", c));
  }
  benchmark::Shutdown();
  return 0;
}
