// One second of stereo 16-bit audio per iteration, converted in 100 ms
// blocks (as the capture callback delivers it): ours, libswresample set
// to the same design (filter 16, phase shift 10, linear interpolation,
// cut-off 1.0, Blackman-Nuttall) and libsoxr (its default quality).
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

#include "ratio_reporter.h"
#include "velk_resampler.h"

namespace {

struct Pair {
  DWORD in, out;
};
constexpr Pair kPairs[] = {{44100, 48000}, {48000, 44100}};

std::vector<int16_t> Tone(DWORD rate) {
  std::vector<int16_t> s(static_cast<size_t>(rate) * 2);
  for (size_t j = 0; j < rate; ++j) {
    s[2 * j] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * j / rate));
    s[2 * j + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440.0 * j / rate));
  }
  return s;
}

std::string Name(const char* who, const Pair& p) {
  return std::string(who) + "/" + std::to_string(p.in) + "/" + std::to_string(p.out);
}

void BenchOurs(benchmark::State& state, Pair p) {
  std::vector<int16_t> in = Tone(p.in), out(in.size() * 2);
  VelkResamplerHandle h = nullptr;
  VelkCreateAudioResampler(&h);
  VelkInitializeResampler(h, {2, 16, p.in}, {2, 16, p.out});
  const size_t block = p.in / 10 * 2;
  for (auto _ : state) {
    for (size_t at = 0; at < in.size(); at += block) {
      DWORD bytes = 0;
      VelkDoResample(h, reinterpret_cast<BYTE*>(in.data() + at), reinterpret_cast<BYTE*>(out.data()),
                     static_cast<DWORD>(block * 2), &bytes);
      benchmark::DoNotOptimize(bytes);
    }
  }
  VelkReleaseAudioResampler(h);
  state.counters["samples/s"] = benchmark::Counter(double(p.in) * state.iterations(), benchmark::Counter::kIsRate);
}

void BenchSwr(benchmark::State& state, Pair p) {
  std::vector<int16_t> in = Tone(p.in), out(in.size() * 2);
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, p.out, &stereo, AV_SAMPLE_FMT_S16, p.in, 0, nullptr);
  av_opt_set_int(swr, "filter_size", 16, 0);
  av_opt_set_int(swr, "phase_shift", 10, 0);
  av_opt_set_int(swr, "linear_interp", 1, 0);
  av_opt_set_double(swr, "cutoff", 1.0, 0);
  av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_BLACKMAN_NUTTALL, 0);
  swr_init(swr);
  const int block = static_cast<int>(p.in / 10);
  for (auto _ : state) {
    for (int at = 0; at < static_cast<int>(p.in); at += block) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data() + 2 * at);
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
      benchmark::DoNotOptimize(swr_convert(swr, &dst, block * 2, &src, block));
    }
  }
  swr_free(&swr);
  state.counters["samples/s"] = benchmark::Counter(double(p.in) * state.iterations(), benchmark::Counter::kIsRate);
}

void BenchSoxr(benchmark::State& state, Pair p) {
  std::vector<int16_t> in = Tone(p.in), out(in.size() * 2);
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_t sox = soxr_create(p.in, p.out, 2, &err, &io, nullptr, nullptr);
  const size_t block = p.in / 10;
  for (auto _ : state) {
    for (size_t at = 0; at < p.in; at += block) {
      size_t done = 0;
      soxr_process(sox, in.data() + 2 * at, block, nullptr, out.data(), block * 2, &done);
      benchmark::DoNotOptimize(done);
    }
  }
  soxr_delete(sox);
  state.counters["samples/s"] = benchmark::Counter(double(p.in) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Pair& p : kPairs) {
    benchmark::RegisterBenchmark(Name("velk", p).c_str(), BenchOurs, p)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(Name("swresample", p).c_str(), BenchSwr, p)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(Name("soxr", p).c_str(), BenchSoxr, p)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-14s %14s %14s %14s %10s %10s\n", "stereo", "velk Ms/s", "swr Ms/s", "soxr Ms/s", "velk/swr",
              "velk/soxr");
  for (const Pair& p : kPairs) {
    const double ours = reporter.Time(Name("velk", p)), swr = reporter.Time(Name("swresample", p)),
                 sox = reporter.Time(Name("soxr", p));
    if (ours <= 0 || swr <= 0 || sox <= 0) continue;
    // Times are ms per second of audio; speed ratios are the inverse.
    auto rate = [&](double ms) { return p.in / (ms / 1000.0) / 1e6; };
    std::printf("%5u->%-8u %14.2f %14.2f %14.2f %10.2f %10.2f\n", unsigned(p.in), unsigned(p.out), rate(ours),
                rate(swr), rate(sox), swr / ours, sox / ours);
  }
  benchmark::Shutdown();
  return 0;
}
