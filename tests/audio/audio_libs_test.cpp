// The equaliser and loudness libraries and the processor's numeric
// routines: coefficients and gains from their design formulas, band-pass
// output beside sox, magnitude responses beside the coefficients' own, the
// downmixes beside a numpy model.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "audio_routines.h"
#include "audio_test_support.h"
#include "eq_processor.h"
#include "testing.h"
#include "vlqeqprcs.h"
#include "vlqldnsctrl.h"

namespace {

using namespace audiotest;

// The handle starts null because VelkCreateEQPrcessor refuses one that is already set. The
// destructor releases the processor, so a failed ASSERT that leaves a test early still frees it.
struct EqHandle {
  EqHandle() { EXPECT_EQ(VelkCreateEQPrcessor(&h), 0); }
  ~EqHandle() { VelkReleaseEQPrcessor(h); }
  void* h = nullptr;
};

TEST(EqualiserLibrary, CoefficientsAndGainFactorsFollowTheDesign) {
  // The three values depend on each other: alpha = (1 - beta) / 2 = 0.047918, and gamma = (1 +
  // beta) * cos(2 pi * 1000 / 44100) = 1.904163 * 0.989867 = 1.884869.
  const vlqeq::BandCoeffs b = vlqeq::DesignBand(1000, 44100);
  EXPECT_NEAR(b.beta, 0.904163, 2e-6);
  EXPECT_NEAR(b.alpha, 0.047918, 2e-6);
  EXPECT_NEAR(b.gamma, 1.884869, 2e-6);
  // The curve is not symmetric: a boost of 20 gives about 1.0, a cut of 20 only about -0.2. A gain
  // of 0 has to give 0 so that the band drops out of the sum.
  EXPECT_NEAR(vlqeq::BandFactor(20), 1.00143, 1e-5);
  EXPECT_NEAR(vlqeq::BandFactor(-20), -0.20146, 1e-5);
  EXPECT_NEAR(vlqeq::BandFactor(0), 0.0, 1e-9);
  // 32000 Hz uses the set designed at 44100 Hz.
  vlqeq::Processor p;
  p.SelectSet(32000);
  EXPECT_EQ(p.active, &p.sets[3]);
  EXPECT_FLOAT_EQ(p.active->band[5].beta, b.beta);
}

TEST(EqualiserLibrary, PresetsFormatsAndNullArguments) {
  EqHandle eq;
  VLQ_EQ_PARAM param{VLQ_EQ_PRESET_ROCK, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  // Choosing a preset writes its gains back into the caller's struct, so the ten ones must be gone
  // afterwards.
  ASSERT_EQ(VelkSetEQParameter(eq.h, &param, nullptr), 0);
  const float rock[10] = {-5, -3, 8, 10, 5, -2, -5, -10, -10, -10};
  // 99 is a marker: reading the parameters fills in the gains but leaves dwPreset as the caller
  // set it.
  VLQ_EQ_PARAM got{99, {}};
  ASSERT_EQ(VelkGetEQParameter(eq.h, &got), 0);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(param.fGain[i], rock[i]);
    EXPECT_EQ(got.fGain[i], rock[i]);
  }
  EXPECT_EQ(got.dwPreset, 99u);
  VLQ_EQ_FORMAT mono{1, 48000};
  // One channel is refused with its own code, -2, apart from the -1 for bad handles and buffers.
  EXPECT_EQ(VelkSetEQParameter(eq.h, &param, &mono), -2);

  void* none = nullptr;
  EXPECT_EQ(VelkCreateEQPrcessor(nullptr), -1);
  EXPECT_EQ(VelkCreateEQPrcessor(&eq.h), -1);  // already set
  EXPECT_EQ(VelkReleaseEQPrcessor(none), -1);
  EXPECT_EQ(VelkSetEQParameter(none, &param, nullptr), -1);
  // The sevens show that the call writes the default cutoffs and a cleared low-pass flag even when
  // it returns -1 for a null handle.
  VLQ_BANDPASS_PARAM bp{7, 7, 7, 7};
  EXPECT_EQ(VelkGetBandPassParam(none, &bp), -1);
  EXPECT_EQ(bp.bLowPass, 0u);
  EXPECT_EQ(bp.dwLowPassCutoff, 20000u);
  EXPECT_EQ(bp.dwHighPassCutoff, 20u);
  short s[4] = {};
  EXPECT_EQ(VelkEqProcess(eq.h, s, 0), -1);
  EXPECT_EQ(VelkBandPassFilter(eq.h, nullptr, 4), -1);
}

TEST(EqualiserLibrary, FlatGainsKeepEverySampleWithinOne) {
  EqHandle eq;
  std::vector<int16_t> s = Sine(440, 20000, 44100, 2, 4410);
  const std::vector<int16_t> in = s;
  // Lengths are in bytes, hence twice the sample count.
  ASSERT_EQ(VelkEqProcess(eq.h, s.data(), int32_t(s.size() * 2)), 0);
  for (size_t i = 0; i < s.size(); i++) ASSERT_LE(std::abs(s[i] - in[i]), 1) << i;
  // Two frames advance the dither position by two.
  auto* p = static_cast<vlqeq::Processor*>(eq.h);
  const int before = p->ditherPos;
  // 8 bytes are two frames of two 16-bit channels.
  VelkEqProcess(eq.h, s.data(), 8);
  // The position wraps at 256, so a start at 255 has to end at 1.
  EXPECT_EQ(p->ditherPos, (before + 2) % 256);
}

// The response the coefficients describe: the parallel sum of the bands,
// then the cascade of the second pass, plus the dry path.
double EqResponseDb(const vlqeq::Processor& p, double f, double rate) {
  // z1 is a delay of one sample at frequency f, and z2 a delay of two.
  const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / rate), z2 = z1 * z1;
  std::complex<double> sum = 0, cascade = 1;
  for (int b = 0; b < vlqeq::kBands; b++) {
    const vlqeq::BandCoeffs& k = p.active->band[b];
    // With alpha = (1 - beta) / 2 this band-pass reaches exactly 1 at its centre frequency, so
    // gainLin is the band's whole weight there. Gamma is subtracted in the denominator.
    const std::complex<double> h = double(k.alpha) * (1.0 - z2) / (1.0 - double(k.gamma) * z1 + double(k.beta) * z2);
    sum += double(p.gainLin[b][0]) * h;
    cascade *= 1.0 + double(p.gainLin[b][0]) * h;
  }
  // With all gains at 0, sum is 0 and only 0.25 * preamp remains. Gains and preamp are those of
  // channel 0, the channel the test measures.
  return 20 * std::log10(std::abs(double(p.preamp[0]) * (0.25 + sum * cascade)));
}

TEST(EqualiserLibrary, MagnitudeResponseMatchesTheCoefficients) {
  for (uint32_t preset : {VLQ_EQ_PRESET_ROCK, VLQ_EQ_PRESET_VOICE_GAIN, VLQ_EQ_PRESET_CLASSICS}) {
    EqHandle eq;
    VLQ_EQ_PARAM param{preset, {}};
    VLQ_EQ_FORMAT fmt{2, 48000};
    ASSERT_EQ(VelkSetEQParameter(eq.h, &param, &fmt), 0);
    for (double f : {62.0, 250.0, 1000.0, 3000.0, 8000.0}) {
      SCOPED_TRACE(testing::Message() << "preset " << preset << " at " << f << " Hz");
      // An amplitude of 2000 leaves room for about 24 dB of boost before 16-bit clipping, which
      // would spoil the comparison.
      std::vector<int16_t> s = Sine(f, 2000, 48000, 2, 48000);
      ASSERT_EQ(VelkEqProcess(eq.h, s.data(), int32_t(s.size() * 2)), 0);
      const auto* p = static_cast<const vlqeq::Processor*>(eq.h);
      // The handle is shared by the five tones, so filter state from one runs into the next.
      // Skipping the first 24000 of 48000 frames lets that and the start-up transient fade.
      const double measured = 20 * std::log10(ToneAmplitude(s, 2, 0, f, 48000, 24000) / 2000);
      EXPECT_NEAR(measured, EqResponseDb(*p, f, 48000), 0.1);
    }
  }
}

// One biquad's response from its own coefficients.
double BiquadDb(const vlqeq::CFilter& k, double f, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / rate), z2 = z1 * z1;
  // Here a1 and a2 are added in the denominator, the opposite sign to gamma in the equaliser
  // bands.
  const std::complex<double> h = (double(k.b0) + double(k.b1) * z1 + double(k.b2) * z2) /
                                 (1.0 + double(k.a1) * z1 + double(k.a2) * z2);
  return 20 * std::log10(std::abs(h));
}

TEST(EqualiserLibrary, BandPassMatchesSoxAndItsOwnResponse) {
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  const uint32_t rate = 48000;
  // A sum of tones below, inside and above the pass band.
  std::vector<int16_t> in(rate / 2);
  for (size_t i = 0; i < in.size(); i++) {
    const double t = double(i) / rate;
    // Three peaks of 6000 add up to 18000 at most, so the input cannot clip.
    in[i] = int16_t(std::lround(6000 * std::sin(2 * M_PI * 3000 * t) + 6000 * std::sin(2 * M_PI * 9000 * t) +
                                6000 * std::sin(2 * M_PI * 15000 * t)));
  }
  const std::string src = Scratch("bp_in.wav");
  ASSERT_TRUE(WriteWav(src, in, rate, 1));
  // A cutoff of 0 marks a filter that is off; the setup below replaces it with 20000 or 20.
  const struct {
    uint32_t low, high;
    bool lowOn, highOn;
    const char* effect;
  } cases[] = {
      {0, 8000, false, true, "highpass -2 8000 1q"},
      {8000, 0, true, false, "lowpass -2 8000 1q"},
      {14000, 6000, true, true, "highpass -2 6000 1q lowpass -2 14000 1q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    const std::string ref = Scratch("bp_ref.wav");
    // -D turns off sox's dither, whose noise would otherwise blur a comparison this tight.
    ASSERT_TRUE(Sox("-D " + src + " " + ref + " " + c.effect));
    const std::vector<int16_t> want = ReadWav(ref);
    ASSERT_EQ(want.size(), in.size());
    EqHandle eq;
    VLQ_BANDPASS_PARAM bp{c.lowOn, c.highOn, c.low ? c.low : 20000, c.high ? c.high : 20};
    VLQ_EQ_FORMAT fmt{1, rate};
    ASSERT_EQ(VelkSetBandPassParam(eq.h, &bp, &fmt), 0);
    std::vector<int16_t> got = in;
    ASSERT_EQ(VelkBandPassFilter(eq.h, got.data(), int32_t(got.size() * 2)), 0);
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LE(worst, 2);
    // Each tone comes out as the coefficients say.
    auto* p = static_cast<vlqeq::Processor*>(eq.h);
    for (double f : {3000.0, 9000.0, 15000.0}) {
      double expect = 0;
      // The coefficients live in different members by mode: the bandFilter pair when both filters
      // are on, otherwise highFilter or lowFilter alone. The pair runs in series, so its decibels
      // add.
      if (c.highOn && c.lowOn)
        expect = BiquadDb(p->bandFilter.high, f, rate) + BiquadDb(p->bandFilter.low, f, rate);
      else
        expect = c.highOn ? BiquadDb(p->highFilter, f, rate) : BiquadDb(p->lowFilter, f, rate);
      // After the 4800 skipped frames, 19200 remain, in which each tone completes whole cycles
      // (3000 Hz makes 1200). The other two tones therefore do not leak into the fit.
      const double measured = 20 * std::log10(ToneAmplitude(got, 1, 0, f, rate, 4800) / 6000);
      // At -40 dB a tone of 6000 is down to 60, where rounding to 16 bits starts to weigh on the
      // measured level.
      if (expect > -40) {
        EXPECT_NEAR(measured, expect, 0.1) << f << " Hz";
      }
    }
  }
}

struct Loudness {
  Loudness() { EXPECT_EQ(VelkCreateLoudnessCtrl(&h), 0); }
  ~Loudness() { VelkReleaseLoudnessCtrl(h); }
  void* h = nullptr;
};

TEST(LoudnessLibrary, NormalisesTowardTheTargetAboveTheThreshold) {
  // 23197.3 is 32767 * 10^(-3/20), or -3 dBFS, so a peak of 16384 is raised by a factor of about
  // 1.416. The quiet peak must pass with a gain of 1.
  const struct {
    int16_t peak;
    double gain;
  } cases[] = {{16384, 23197.3 / 16384}, {100, 1.0}};  // -50.3 dBFS is below -40
  for (const auto& c : cases) {
    Loudness l;
    ASSERT_EQ(VelkInitLoudnessCtrl(l.h, VLQ_LOUDNESS_PARAM{0, 1, -40, 2, 48000}), 0);
    std::vector<int16_t> s(1920, 0);
    s[10] = c.peak;
    // The other channel of the same frame gets half the level with opposite sign, so s[10] alone
    // sets the peak.
    s[11] = int16_t(-c.peak / 2);
    uint32_t len = uint32_t(s.size() * 2);
    float l1 = 0, l2 = 0;
    ASSERT_EQ(VelkDoLoudnessCtrl(l.h, s.data(), &len, &l1, &l2), 0);
    EXPECT_EQ(s[10], int16_t(std::trunc(c.peak * c.gain))) << c.peak;
    // l1 is the level before the gain: about -6.02 dBFS for 16384, although that sample leaves as
    // 23197.
    EXPECT_NEAR(l1, 20 * std::log10(c.peak / 32767.0), 1e-3);
  }
  // Silence adds nothing and reports -100.
  Loudness l;
  ASSERT_EQ(VelkInitLoudnessCtrl(l.h, VLQ_LOUDNESS_PARAM{0, 1, -40, 2, 48000}), 0);
  std::vector<int16_t> z(960, 0);
  uint32_t len = 1920;
  float l1 = 0, l2 = 0;
  ASSERT_EQ(VelkDoLoudnessCtrl(l.h, z.data(), &len, &l1, &l2), 0);
  EXPECT_EQ(l1, -100.0f);
  EXPECT_EQ(l2, -100.0f);
  EXPECT_EQ(VelkDoLoudnessCtrl(nullptr, z.data(), &len, &l1, &l2), E_FAIL);
  EXPECT_EQ(VelkInitLoudnessCtrl(nullptr, VLQ_LOUDNESS_PARAM{}), E_FAIL);
  // A copy of the handle goes into the refused call, so the one that l releases stays as it was.
  void* set = l.h;
  EXPECT_EQ(VelkCreateLoudnessCtrl(&set), E_FAIL);
}

TEST(LoudnessLibrary, CompressorHoldsBackItsLookAhead) {
  Loudness l;
  // Only the first field differs from the setup in the normalising test.
  ASSERT_EQ(VelkInitLoudnessCtrl(l.h, VLQ_LOUDNESS_PARAM{1, 1, -40, 2, 48000}), 0);
  for (int call = 0; call < 4; call++) {
    std::vector<int16_t> s = Sine(1000, 8000, 48000, 2, 480);
    const std::vector<int16_t> in = s;
    uint32_t len = uint32_t(s.size() * 2);
    // 7 marks a level the library has not written.
    float l1 = 7, l2 = 7;
    ASSERT_EQ(VelkDoLoudnessCtrl(l.h, s.data(), &len, &l1, &l2), 0);
    // The first two calls, 960 frames or 20 ms, return their samples unchanged and report no
    // level. From the third call on, l1 is written.
    if (call < 2) {
      EXPECT_EQ(s, in) << call;
      EXPECT_EQ(len, 1920u);
      EXPECT_EQ(l1, 7.0f);
    } else {
      EXPECT_EQ(len, 1920u) << call;
      EXPECT_NE(l1, 7.0f);
    }
  }
}

using vlqaprcs::ChannelConversion;

// The routines convert in place and report the result's length in bytes. Taking `s` by value keeps
// the caller's input intact for a second run, and the zeroed length gives an empty result if fn
// reports nothing.
std::vector<int16_t> Mix(void (*fn)(const ChannelConversion&, uint8_t*, uint32_t, int*), uint32_t from,
                         std::vector<int16_t> s, int* outLen) {
  *outLen = 0;
  fn(ChannelConversion{from, 0, 16}, reinterpret_cast<uint8_t*>(s.data()), uint32_t(s.size() * 2), outLen);
  s.resize(size_t(*outLen) / 2);
  return s;
}

TEST(AudioRoutines, DownmixTable) {
  int n;
  // Left is 1000 + (400 + 100) * 362 / 512 = 1353.5, cut to 1353; right is 2000 + (400 + 200) *
  // 362 / 512 = 2424.2. The fourth channel's 9 does not count. The same weights give 72421, held
  // at 32767, and 12421 in the saturation case below.
  EXPECT_EQ(Mix(vlqaprcs::DownmixToStereo, 6, {1000, 2000, 400, 9, 100, 200}, &n), (std::vector<int16_t>{1353, 2424}));
  EXPECT_EQ(Mix(vlqaprcs::DownmixToMono, 3, {-3, -3, -3}, &n), std::vector<int16_t>{-3});
  // Both channels of each pair weigh alike: swapping them changes nothing.
  for (uint32_t ch : {6u, 8u}) {
    std::vector<int16_t> a(ch, 0), b(ch, 0);
    a[0] = 12000;
    b[1] = 12000;
    if (ch == 8) a[6] = b[7] = 5000;
    EXPECT_EQ(Mix(vlqaprcs::DownmixToMono, ch, a, &n), Mix(vlqaprcs::DownmixToMono, ch, b, &n)) << ch;
  }
  // Sums saturate instead of wrapping.
  EXPECT_EQ(Mix(vlqaprcs::DownmixToStereo, 6, {30000, -30000, 30000, 0, 30000, 30000}, &n),
            (std::vector<int16_t>{32767, 12421}));
  EXPECT_EQ(Mix(vlqaprcs::DownmixToMono, 8, {32767, 32767, 32767, 0, 32767, 32767, 32767, 32767}, &n),
            std::vector<int16_t>{32767});
  // 8 to 6 takes each frame's own rear samples.
  std::vector<int16_t> eight;
  // Each sample value is unique, so reading from a wrong frame or channel shows up.
  for (int f = 0; f < 3; f++)
    for (int c = 0; c < 8; c++) eight.push_back(int16_t(100 * f + 10 * c));
  const std::vector<int16_t> six = Mix(vlqaprcs::DownmixTo6, 8, eight, &n);
  ASSERT_EQ(six.size(), 18u);
  for (int f = 0; f < 3; f++) {
    // In frame 1 this is (140 * 362 >> 9) + 160 = 98 + 160 = 258.
    EXPECT_EQ(six[6 * f + 4], ((eight[8 * f + 4] * 362) >> 9) + eight[8 * f + 6]);
    EXPECT_EQ(six[6 * f + 5], ((eight[8 * f + 5] * 362) >> 9) + eight[8 * f + 7]);
  }
}

TEST(AudioRoutines, SixChannelDownmixesMatchTheNumpyModel) {
  if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
  // Full-scale noise in every channel, so saturation is reached too.
  std::vector<int16_t> in(6 * 4800);
  // A fixed seed repeats the same noise on every run.
  uint32_t seed = 12345;
  for (int16_t& v : in) {
    seed = seed * 1664525u + 1013904223u;
    // The upper half is used because the low bits of such a generator repeat after short periods.
    v = int16_t(seed >> 16);
  }
  const std::string src = Scratch("dm_in.raw");
  velktest::write_file(src, std::string(reinterpret_cast<const char*>(in.data()), in.size() * 2));
  for (uint32_t target : {2u, 1u}) {
    SCOPED_TRACE(target);
    const std::string ref = Scratch("dm_ref.raw");
    // VELK_AUDIO_MODEL must be a string literal, since it is joined to its neighbours at compile
    // time.
    ASSERT_EQ(std::system((Python() + " " VELK_AUDIO_MODEL " " + src + " 6 " + std::to_string(target) + " " + ref).c_str()),
              0);
    const std::string want = velktest::read_file(ref);
    int n;
    const std::vector<int16_t> got =
        Mix(target == 2 ? vlqaprcs::DownmixToStereo : vlqaprcs::DownmixToMono, 6, in, &n);
    // Equal sizes are required first, so that memcmp stays inside both buffers.
    ASSERT_EQ(want.size(), got.size() * 2);
    EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size()), 0);
  }
}

TEST(AudioRoutines, SampleWidthsAndVolume) {
  std::vector<uint8_t> b = {0x34, 0x12, 0xFE, 0xFF};  // 0x1234, -2
  // Conversion happens in place and the data grows from 4 to 6 to 8 bytes, so the buffer needs the
  // room beforehand.
  b.resize(12);
  // Widening adds zero bytes at the low end: 0x1234 becomes 0x123400, and the sign stays in the
  // top byte.
  uint32_t n = vlqaprcs::ConvertBits(b.data(), 4, 16, 24);
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), (std::vector<uint8_t>{0, 0x34, 0x12, 0, 0xFE, 0xFF}));
  n = vlqaprcs::ConvertBits(b.data(), 6, 24, 32);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), (std::vector<uint8_t>{0, 0, 0x34, 0x12, 0, 0, 0xFE, 0xFF}));
  n = vlqaprcs::ConvertBits(b.data(), n, 32, 16);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + n), (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF}));

  std::vector<int16_t> s = {-3, 3, 20000, -20000};
  // The length is in bytes. -3 * 0.5 = -1.5 becomes -1, cut toward zero, where a right shift would
  // give -2.
  vlqaprcs::ApplyVolume(reinterpret_cast<uint8_t*>(s.data()), 8, 16, 0.5);
  EXPECT_EQ(s, (std::vector<int16_t>{-1, 1, 10000, -10000}));
  // Above 1.0 the samples saturate.
  vlqaprcs::ApplyVolume(reinterpret_cast<uint8_t*>(s.data()), 8, 16, 4.0);
  EXPECT_EQ(s, (std::vector<int16_t>{-4, 4, 32767, -32768}));
  int32_t w[2] = {0x40000000, -0x40000000};
  vlqaprcs::ApplyVolume(reinterpret_cast<uint8_t*>(w), 8, 32, 3.0);
  EXPECT_EQ(w[0], INT32_MAX);
  EXPECT_EQ(w[1], INT32_MIN);
  uint8_t p24[3] = {0x00, 0x00, 0x40};  // 0x400000
  // 0x400000 * 2.5 = 10485760 exceeds the 24-bit maximum of 8388607, so the sample stops at
  // 0x7FFFFF.
  vlqaprcs::ApplyVolume(p24, 3, 24, 2.5);
  EXPECT_EQ(p24[2], 0x7F);
  EXPECT_EQ(p24[1], 0xFF);
}

TEST(AudioRoutines, SpectraOfSilenceConstantsAndChannels) {
  float in[512] = {}, out[256];
  ASSERT_TRUE(vlqaprcs::ComputeSpectrum512(in, out));
  for (float v : out) EXPECT_EQ(v, 0.0f);
  std::fill(in, in + 512, 1.0f);
  vlqaprcs::ComputeSpectrum512(in, out);
  EXPECT_EQ(std::max_element(out, out + 256) - out, 0);
  // A tone at bin 32 of 512 peaks there.
  for (int i = 0; i < 512; i++) in[i] = float(10000 * std::sin(2 * M_PI * 32 * i / 512));
  vlqaprcs::ComputeSpectrum512(in, out);
  EXPECT_EQ(std::max_element(out, out + 256) - out, 32);

  vlqaprcs::CAudioFft fft;
  ASSERT_EQ(fft.InitSpectrum(480, 2), 0);
  std::vector<int16_t> s(960, 0);
  // Only channel 1 carries the tone; 20 cycles in 480 frames put it exactly on bin 20.
  for (int i = 0; i < 480; i++) s[2 * i + 1] = int16_t(16000 * std::sin(2 * M_PI * 20 * i / 480));
  std::vector<std::complex<float>> bins(480);
  ASSERT_EQ(fft.ChannelSpectra(bins.data(), s.data(), 480, 1920), 0);
  EXPECT_NEAR(std::abs(bins[20]), 0.0f, 1e-3);           // channel 0 is silent
  // Each channel has 240 bins. The transform is not normalised, so a sine yields 480 / 2 times its
  // amplitude, with samples scaled by 1 / 32768.
  EXPECT_NEAR(std::abs(bins[240 + 20]) / 240, 16000.0 / 32768, 1e-3);  // channel 1 at 240..479
  // 480 stereo frames take 1920 bytes; one frame less is refused.
  EXPECT_EQ(fft.ChannelSpectra(bins.data(), s.data(), 480, 1916), E_FAIL);

  vlqaprcs::CAudioFft mix;
  ASSERT_EQ(mix.InitMix(512), 0);
  std::vector<int16_t> m(1024, 1000), sl(1024, 500);
  const std::vector<int16_t> before = m;
  // 2044 bytes are 511 stereo frames against the 512 set up. The comparison with `before` also
  // proves that this call left the buffer alone.
  EXPECT_EQ(mix.MixStreams({true, m.data(), sl.data(), 2044, 2044, 1.0}), 1);  // frames != P
  EXPECT_EQ(mix.MixStreams({false, m.data(), sl.data(), 2048, 2048, 1.0}), 0);
  EXPECT_EQ(m, before);
  ASSERT_EQ(mix.MixStreams({true, m.data(), sl.data(), 2048, 2048, 1.0}), 0);
  EXPECT_NEAR(m[100], 1500 * 32767.0 / 32768, 2);
}

}  // namespace
