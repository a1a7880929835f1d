// The audio processor's block chain at 48 kHz, 16-bit, 10-ms blocks, for 2
// and 8 channels: loudness control with its compressor, the ten-band
// equaliser, high-pass and low-pass, volume, the downmix to stereo (8
// channels), spectrum and level information. The yardstick is libsox in the
// same process on the same samples held in memory: an effects chain of
// compand, ten equalizer bands in both passes, highpass, lowpass, vol and
// remix (8 channels), fed 10-ms blocks by an input effect and ending in an
// effect that only counts; sox has no spectrum or level step in it. Rounds
// are interleaved; the ratios at the end are sox's time over ours (above 1:
// ours is faster). The sox command over files is timed too, as information
// only. Counters "rtf" give seconds of audio per second of wall time.
#include <benchmark/benchmark.h>
#include <sox.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio_engine.h"
#include "interleaved.h"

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

void Counters(benchmark::State& state, uint32_t channels) {
  const int64_t frames = int64_t(kRate) * kSeconds;
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * channels * 2);
  state.counters["rtf"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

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
  Counters(state, channels);
}

// The sox effects after the input, as the command line would name them.
std::vector<std::vector<std::string>> SoxEffects(uint32_t channels) {
  static const char* const kBands[10] = {"31", "62", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"};
  static const int kRock[10] = {-5, -3, 8, 10, 5, -2, -5, -10, -10, -10};
  std::vector<std::vector<std::string>> fx = {{"compand", "0.025,0.1", "6:-24,-21", "7"}};
  for (int pass = 0; pass < 2; pass++)
    for (int b = 0; b < 10; b++) fx.push_back({"equalizer", kBands[b], "1o", std::to_string(kRock[b])});
  fx.push_back({"highpass", "-2", "40", "1q"});
  fx.push_back({"lowpass", "-2", "15000", "1q"});
  fx.push_back({"vol", "0.8"});
  if (channels == 8) fx.push_back({"remix", "1,3v0.7,5v0.7,7", "2,3v0.7,6v0.7,8"});
  return fx;
}

// Input effect: the samples in memory, one 10-ms block per drain.
struct SoxSource {
  const int16_t* data;
  size_t size, pos, block;
};

int SourceDrain(sox_effect_t* effp, sox_sample_t* obuf, size_t* osamp) {
  auto* s = static_cast<SoxSource*>(effp->priv);
  const size_t n = std::min({s->block, s->size - s->pos, *osamp / s->block * s->block});
  for (size_t i = 0; i < n; i++) obuf[i] = SOX_SIGNED_TO_SAMPLE(16, s->data[s->pos + i]);
  s->pos += n;
  *osamp = n;
  return n ? SOX_SUCCESS : SOX_EOF;
}

// Output effect: counts the samples and drops them.
int SinkFlow(sox_effect_t* effp, const sox_sample_t*, sox_sample_t*, size_t* isamp, size_t* osamp) {
  *static_cast<size_t*>(effp->priv) += *isamp;
  *osamp = 0;
  return SOX_SUCCESS;
}

const sox_effect_handler_t kSource = {"velk_source", nullptr, SOX_EFF_MCHAN, nullptr, nullptr, nullptr,
                                      SourceDrain,   nullptr, nullptr,       sizeof(SoxSource)};
const sox_effect_handler_t kSink = {"velk_sink", nullptr, SOX_EFF_MCHAN, nullptr, nullptr, SinkFlow,
                                    nullptr,     nullptr, nullptr,       sizeof(size_t)};

// Sets the effect's options and adds it to the chain; frees `e`.
bool AddEffect(sox_effects_chain_t* chain, sox_effect_t* e, std::vector<std::string> args, sox_signalinfo_t* sig,
               const sox_signalinfo_t* out) {
  if (!e) return false;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  bool ok = sox_effect_options(e, int(argv.size()), argv.data()) == SOX_SUCCESS &&
            sox_add_effect(chain, e, sig, out) == SOX_SUCCESS;
  std::free(e);
  return ok;
}

// Runs the whole chain once over `in`; returns the samples that came out,
// or 0 on failure.
size_t RunSox(const std::vector<int16_t>& in, uint32_t channels,
              const std::vector<std::vector<std::string>>& fx) {
  sox_signalinfo_t sig{double(kRate), channels, 16, in.size(), nullptr};
  const sox_signalinfo_t out{double(kRate), 2, 16, 0, nullptr};
  sox_encodinginfo_t enc{};
  sox_init_encodinginfo(&enc);
  enc.encoding = SOX_ENCODING_SIGN2;
  enc.bits_per_sample = 16;
  sox_effects_chain_t* chain = sox_create_effects_chain(&enc, &enc);
  if (!chain) return 0;
  size_t counted = 0;
  sox_effect_t* src = sox_create_effect(&kSource);
  if (src) *static_cast<SoxSource*>(src->priv) = SoxSource{in.data(), in.size(), 0, size_t(kBlockFrames) * channels};
  bool ok = AddEffect(chain, src, {}, &sig, &out);
  for (size_t i = 0; ok && i < fx.size(); i++) {
    const sox_effect_handler_t* h = sox_find_effect(fx[i][0].c_str());
    ok = h && AddEffect(chain, sox_create_effect(h), std::vector<std::string>(fx[i].begin() + 1, fx[i].end()), &sig,
                        &out);
  }
  if (ok) ok = AddEffect(chain, sox_create_effect(&kSink), {}, &sig, &out);
  if (ok) ok = sox_flow_effects(chain, nullptr, nullptr) == SOX_SUCCESS;
  // The chain holds its own copy of each effect, the private data with it.
  if (ok) counted = *static_cast<size_t*>(chain->effects[chain->length - 1][0].priv);
  sox_delete_effects_chain(chain);
  return ok ? counted : 0;
}

void BenchSox(benchmark::State& state, uint32_t channels) {
  const std::vector<int16_t> in = Signal(channels);
  const auto fx = SoxEffects(channels);
  const size_t expect = in.size() / channels * 2;
  for (auto _ : state) {
    const size_t n = RunSox(in, channels, fx);
    if (n != expect) {
      state.SkipWithError(("libsox chain gave " + std::to_string(n) + " samples").c_str());
      break;
    }
    benchmark::DoNotOptimize(n);
  }
  Counters(state, channels);
}

// The sox program over files in a scratch folder (information only).
void BenchSoxCommand(benchmark::State& state, uint32_t channels) {
  const std::vector<int16_t> in = Signal(channels);
  char dir[] = "/tmp/bench_audio_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string src = std::string(dir) + "/in.raw", dst = std::string(dir) + "/out.raw";
  FILE* f = std::fopen(src.c_str(), "wb");
  if (f) {
    std::fwrite(in.data(), 2, in.size(), f);
    std::fclose(f);
  }
  std::string effects;
  for (const auto& e : SoxEffects(channels))
    for (const std::string& a : e) effects += " " + a;
  const std::string fmt = "-t raw -r 48000 -e signed -b 16 -c ";
  const std::string cmd = "sox -D " + fmt + std::to_string(channels) + " " + src + " " + fmt + "2 " + dst + effects +
                          " 2>/dev/null";
  for (auto _ : state) {
    if (!f || std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  std::remove(src.c_str());
  std::remove(dst.c_str());
  rmdir(dir);
  Counters(state, channels);
}

}  // namespace

int main(int argc, char** argv) {
  velk::bench::InitializeInterleaved(&argc, argv);
  if (sox_init() != SOX_SUCCESS) {
    std::fprintf(stderr, "libsox failed to start\n");
    return 1;
  }
  sox_get_globals()->verbosity = 1;
  for (uint32_t ch : {2u, 8u}) {
    const std::string n = std::to_string(ch) + "ch";
    benchmark::RegisterBenchmark(("BM_chain/" + n).c_str(), BenchChain, ch)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_libsox/" + n).c_str(), BenchSox, ch)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_soxcmd/" + n).c_str(), BenchSoxCommand, ch)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nlibsox in process / ours (above 1: ours is better)\n");
  reporter.PrintPair("audio chain 2ch vs libsox", "BM_chain/2ch", "BM_libsox/2ch");
  reporter.PrintPair("audio chain 8ch to stereo vs libsox", "BM_chain/8ch", "BM_libsox/8ch");
  reporter.PrintCommand("audio chain 2ch vs the sox command", "BM_chain/2ch", "BM_soxcmd/2ch");
  reporter.PrintCommand("audio chain 8ch vs the sox command", "BM_chain/8ch", "BM_soxcmd/8ch");
  sox_quit();
  benchmark::Shutdown();
  return 0;
}
