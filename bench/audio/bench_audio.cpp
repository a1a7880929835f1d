// The audio processor's block chain at 48 kHz, 16-bit, 10-ms blocks, for 2
// and 8 channels: loudness control with its compressor, the ten-band
// equaliser, high-pass and low-pass, volume, the downmix to stereo (8
// channels), spectrum and level information. Beside it sox runs the same
// kind of chain (compand, ten equalizer bands in both passes, highpass,
// lowpass, vol, remix) over the same audio in the same run. Counters
// "rtf" give seconds of audio per second of wall time; the ratios at the end
// are sox's time over ours.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio_engine.h"
#include "ratio_reporter.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSeconds = 20;
constexpr uint32_t kBlockFrames = 480;

class NoOutput : public vlqaprcs::IEngineOutput {
 public:
  HRESULT GetOutputBuffer(IMediaSample**) override { return E_FAIL; }
  HRESULT DeliverOutput(IMediaSample*) override { return E_FAIL; }
};

std::vector<int16_t> Signal(uint32_t channels) {
  std::vector<int16_t> s(size_t(kRate) * kSeconds * channels);
  uint32_t seed = 1;
  for (size_t i = 0; i < s.size() / channels; i++) {
    seed = seed * 1664525u + 1013904223u;
    const double t = double(i) / kRate;
    const double v = 9000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 5000 * t) + (int(seed >> 20) - 2048);
    for (uint32_t c = 0; c < channels; c++) s[i * channels + c] = int16_t(v / (1 + c % 3));
  }
  return s;
}

const char* kBands[10] = {"31", "62", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"};

void BenchChain(benchmark::State& state, uint32_t channels) {
  const std::vector<int16_t> in = Signal(channels);
  NoOutput out;
  vlqaprcs::CAudioProcessEngine e(&out);
  if (!e.Libraries().EqUsable() || !e.Libraries().LoudnessUsable()) {
    state.SkipWithError("the effect libraries are not beside the program");
    return;
  }
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = WORD(channels);
  wf.nSamplesPerSec = kRate;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = WORD(channels * 2);
  wf.nAvgBytesPerSec = kRate * wf.nBlockAlign;
  e.SetInputFormat(&wf);
  VLQ_AUDIO_FORMAT_BLOCK stereo{};
  stereo.fmt = VLQ_AUDIO_PRCS_FORMAT{0, 2, 16, kRate};
  e.SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &stereo);
  VLQ_AUDIO_LOUDNESS_SETTING ld{1, 1, 1, -40, 0, 0};
  e.SetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &ld);
  VLQ_AUDIO_EQ_SETTING eq{1, VLQ_EQ_PRESET_ROCK, {}};
  e.SetParameter(VLQ_AUDIO_PARAM_EQ, &eq);
  VLQ_AUDIO_BANDPASS_SETTING bp{1, 1, 15000, 40};
  e.SetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp);
  double volume = 0.8;
  e.SetParameter(VLQ_AUDIO_PARAM_VOLUME, &volume);
  VLQ_AUDIO_LEVEL_INFO on{1, 0, nullptr, 0, 0};
  e.SetParameter(VLQ_AUDIO_PARAM_SPECTRUM_INFO, &on);
  e.SetParameter(VLQ_AUDIO_PARAM_LOUDNESS_INFO, &on);
  e.Start();
  const size_t block = size_t(kBlockFrames) * channels;
  std::vector<int16_t> buf(block);
  for (auto _ : state) {
    for (size_t off = 0; off + block <= in.size(); off += block) {
      std::copy(in.begin() + long(off), in.begin() + long(off + block), buf.begin());
      e.ProcessBlock(reinterpret_cast<uint8_t*>(buf.data()), uint32_t(block * 2), int64_t(off), 0);
    }
    benchmark::ClobberMemory();
  }
  e.Stop();
  state.counters["rtf"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BenchSox(benchmark::State& state, uint32_t channels) {
  const std::vector<int16_t> in = Signal(channels);
  char dir[] = "/tmp/bench_audio_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string src = std::string(dir) + "/in.raw", dst = std::string(dir) + "/out.raw";
  FILE* f = std::fopen(src.c_str(), "wb");
  std::fwrite(in.data(), 2, in.size(), f);
  std::fclose(f);
  const int rock[10] = {-5, -3, 8, 10, 5, -2, -5, -10, -10, -10};
  std::string eqs;
  for (int pass = 0; pass < 2; pass++)
    for (int b = 0; b < 10; b++) eqs += std::string(" equalizer ") + kBands[b] + " 1o " + std::to_string(rock[b]);
  const std::string fmt = "-t raw -r 48000 -e signed -b 16 -c " + std::to_string(channels);
  const std::string cmd = "sox -D " + fmt + " " + src + " " + fmt.substr(0, fmt.rfind(' ')) + " 2 " + dst +
                          " compand 0.025,0.1 6:-24,-21 7" + eqs + " highpass -2 40 1q lowpass -2 15000 1q vol 0.8" +
                          (channels == 8 ? " remix 1,3v0.7,5v0.7,7 2,3v0.7,6v0.7,8" : "") + " 2>/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  std::remove(src.c_str());
  std::remove(dst.c_str());
  rmdir(dir);
  state.counters["rtf"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (uint32_t ch : {2u, 8u}) {
    const std::string n = std::to_string(ch) + "ch";
    benchmark::RegisterBenchmark(("chain/" + n).c_str(), BenchChain, ch)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("sox/" + n).c_str(), BenchSox, ch)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nsox time / chain time (above 1: the chain is faster)\n");
  for (const char* n : {"2ch", "8ch"})
    reporter.PrintRatio(n, std::string("sox/") + n, std::string("chain/") + n);
  benchmark::Shutdown();
  return 0;
}
