// The mixer: downmixes of real decodes against the matrix applied to the
// native decode, the gains and the limiter on built blocks, and its SIMD
// path against the scalar one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "ac3_fixture.h"
#include "ac3_mixer.h"
#include "ac3_tables.h"

namespace ac3test {
namespace {

constexpr double kH = 0.7071067811865476;

// A native decode without the lowest bins added into LFE, so that its LFE
// slot is the stream's own LFE channel.
class PureLfeCollector : public Collector {
 public:
  using Collector::Collector;
  void MixBlock() override {}
};

Stream Tones(const char* layout, int kbps, std::vector<double> freqs, const std::string& extra = "") {
  Stream s;
  s.layout = layout;
  s.kbps = kbps;
  s.amplitude = 0.05;
  s.freqs = std::move(freqs);
  s.extra = extra;
  return s;
}

// The native decode by channel (L C R SL SR LFE) at a sample; `first` is
// the first stream's length in samples.
struct Channels {
  std::function<double(int ch, size_t i)> at;
  size_t first = 0;
  double operator()(int ch, size_t i) const { return at(ch, i); }
};

struct DownmixCase {
  const char* name;
  std::vector<Stream> streams;  // decoded one after the other
  int native_mode;              // the layout the native decode uses
  int out_mode;
  // Expected output channel `ch` at sample i from the native channels.
  std::function<double(const Channels& in, int ch, size_t i)> expect;
};

class Downmix : public ::testing::TestWithParam<DownmixCase> {};

TEST_P(Downmix, EqualsTheMatrixOnTheNativeDecode) {
  const DownmixCase& c = GetParam();
  const vlqadec::Ac3Layout native_layout = OutputLayoutOf(c.native_mode);
  const vlqadec::Ac3Layout out_layout = OutputLayoutOf(c.out_mode);
  // The native decode of the streams one after the other: its layout has a
  // centre and surrounds, so every level is 1 and a 2/0 part passes as it
  // is; the dither runs as in the mixed decode.
  PureLfeCollector nat(native_layout);
  size_t first = 0;
  for (const Stream& s : c.streams) {
    const Bytes b = StreamBytes(s);
    ASSERT_FALSE(b.empty());
    DecodeAll(&nat, b);
    if (!first) first = nat.slots[0].size();
  }
  std::vector<std::vector<double>> native(6);
  for (int slot = 0; slot < 6; ++slot) {
    const int ch = native_layout.slot_map[slot];
    if (ch < 6) native[size_t(ch)] = nat.slots[size_t(slot)];
  }
  Collector mixed(out_layout);
  for (const Stream& s : c.streams) DecodeAll(&mixed, StreamBytes(s));
  const Channels in{[&](int ch, size_t i) { return native[size_t(ch)].empty() ? 0.0 : native[size_t(ch)][i]; },
                    first};
  const size_t n = mixed.slots[0].size();
  double worst = 0;
  for (int slot = 0; slot < ModeChannels(c.out_mode); ++slot) {
    const int ch = out_layout.slot_map[slot];
    if (ch == vlqadec::kChLfe) continue;  // made of the lowest bins
    for (size_t i = 0; i < n; ++i) {
      // The first block of a second stream overlaps the tail of the first.
      if (c.streams.size() > 1 && i >= first && i < first + 256) continue;
      worst = std::fmax(worst, std::fabs(mixed.slots[size_t(slot)][i] - c.expect(in, ch, i)));
    }
  }
  EXPECT_LE(worst, 2.0);
}

using vlqadec::kChC;
using vlqadec::kChL;
using vlqadec::kChLfe;
using vlqadec::kChR;
using vlqadec::kChSL;
using vlqadec::kChSR;

const double kCmix = 0.5946035575013605, kSmix = 0.5;

INSTANTIATE_TEST_SUITE_P(
    Cases, Downmix,
    ::testing::Values(
        DownmixCase{"FiveOneToStereo",
                    {Tones("5.1", 448, {1000, 1500, 2000, 60, 2500, 3000}, "-center_mixlev 0.595 -surround_mixlev 0.5")},
                    15, 2,
                    [](const Channels& in, int ch, size_t i) {
                      const int side = ch == kChL ? kChSL : kChSR;
                      return in(ch, i) + kCmix * in(kChC, i) + kSmix * in(side, i) + in(kChLfe, i);
                    }},
        DownmixCase{"StereoToFiveOne", {Tones("stereo", 192, {1000, 1700})}, 2, 15,
                    [](const Channels& in, int ch, size_t i) {
                      const double l = in(kChL, i), r = in(kChR, i);
                      switch (ch) {
                        case kChC: return kH * (l + r);
                        case kChSL: return 0.5 * (l - r);
                        case kChSR: return 0.5 * (r - l);
                        default: return in(ch, i);
                      }
                    }},
        DownmixCase{"QuadToFiveOne", {Tones("quad", 320, {1000, 1500, 2000, 2500})}, 6, 15,
                    [](const Channels& in, int ch, size_t i) {
                      return ch == kChC ? kH * (in(kChL, i) + in(kChR, i)) : in(ch, i);
                    }},
        DownmixCase{"MonoToStereo", {Tones("mono", 96, {1000})}, 1, 2,
                    [](const Channels& in, int, size_t i) { return kH * in(kChC, i); }},
        // A 2/0 stream after a 3/2 one to stereo: it mixes with the levels
        // the 3/2 frames left.
        DownmixCase{"StereoInheritsMixLevels",
                    {Tones("5.0", 384, {1000, 1500, 2000, 2500, 3000}, "-center_mixlev 0.595 -surround_mixlev 0.5"),
                     Tones("stereo", 192, {1000, 1700})},
                    7, 2,
                    [](const Channels& in, int ch, size_t i) {
                      if (i < in.first) {
                        const int side = ch == kChL ? kChSL : kChSR;
                        return in(ch, i) + kCmix * in(kChC, i) + kSmix * in(side, i);
                      }
                      const int other = ch == kChL ? kChR : kChL;
                      return (kCmix + kSmix) / 2 * in(ch, i) + (kCmix - kSmix) / 2 * in(other, i);
                    }}),
    [](const ::testing::TestParamInfo<DownmixCase>& i) { return std::string(i.param.name); });

// ---- the mixer on built blocks ----

struct Blocks {
  alignas(16) double first[6 * 256] = {};
  alignas(16) double second[6 * 256] = {};
};

class MixerGain : public ::testing::Test {
 protected:
  void SetUp() override {
    m.output = OutputLayoutOf(2);
    m.input = OutputLayoutOf(2);
    m.full_scale = 32767.0;
    m.Reset();
    m.BuildMixMatrix();
  }
  // One block whose left row, before overlap-add, peaks at `peak` x F at
  // the listed samples and is `rest` x F elsewhere.
  void Block(Blocks* b, double value_of_f, const std::vector<int>& at, double rest = 0.0) {
    const double k = m.full_scale * m.gain * m.dynamic_gain;
    for (int n = 0; n < 256; ++n) {
      const bool hit = std::find(at.begin(), at.end(), n) != at.end();
      b->first[n] = (hit ? value_of_f : rest) * m.full_scale / (k * vlqadec::ac3::kWindow[n]);
    }
  }
  vlqadec::Ac3Mixer m;
};

TEST_F(MixerGain, AfterResetBlocksAreScaledByTheCeiling) {
  Blocks b;
  m.dynamic_gain = 0.5;
  for (int n = 0; n < 256; ++n) {
    b.first[n] = 0.001;
    b.second[n] = 0.002;
  }
  m.MixAndWindow(b.first, b.second);
  const double k = 4.5 * 32767.0 * 0.5;
  for (int n = 0; n < 256; ++n) ASSERT_DOUBLE_EQ(b.first[n], 0.001 * k * vlqadec::ac3::kWindow[n]);
  Blocks next;
  m.MixAndWindow(next.first, next.second);
  for (int n = 0; n < 256; ++n) ASSERT_DOUBLE_EQ(next.first[n], 0.002 * k * vlqadec::ac3::kWindow[255 - n]);
  EXPECT_FALSE(m.auto_gain);
}

TEST_F(MixerGain, SeventeenLimitedSamplesMuteTheBlockSixteenOnlyClip) {
  std::vector<int> at;
  for (int n = 100; n < 116; ++n) at.push_back(n);
  Blocks b16;
  Block(&b16, 1.5, at, 0.25);
  m.MixAndWindow(b16.first, b16.second);
  EXPECT_FALSE(m.auto_gain);
  EXPECT_EQ(b16.first[100], 32767.0);
  EXPECT_NEAR(b16.first[50], 0.25 * 32767.0, 1e-6);
  at.push_back(200);
  Blocks b17;
  Block(&b17, -1.5, at, 0.25);
  m.MixAndWindow(b17.first, b17.second);
  EXPECT_TRUE(m.auto_gain);
  for (int n = 0; n < 256; ++n) ASSERT_EQ(b17.first[n], 0.0);
}

TEST_F(MixerGain, AutomaticGainLimitsFloorsRisesAndSnaps) {
  m.auto_gain = true;
  // A peak twice the limit halves the gain (after the block's rise).
  Blocks b;
  const double g0 = m.gain;
  Block(&b, 2 * kH, {128}, 0.1);
  m.MixAndWindow(b.first, b.second);
  EXPECT_NEAR(m.gain, g0 / 2, 1e-9);
  double peak = 0;
  for (int n = 0; n < 256; ++n) peak = std::fmax(peak, std::fabs(b.first[n]));
  EXPECT_LE(peak, kH * 32767.0 + 1e-6);
  // Never below 0.1.
  for (int i = 0; i < 20; ++i) {
    Blocks loud;
    Block(&loud, 100.0, {10, 20, 30});
    m.MixAndWindow(loud.first, loud.second);
  }
  EXPECT_DOUBLE_EQ(m.gain, 0.1);
  // Quiet blocks raise it by 1.0002 each, and it snaps to 4.5 near it.
  Blocks quiet;
  m.MixAndWindow(quiet.first, quiet.second);
  EXPECT_DOUBLE_EQ(m.gain, 0.1 * 1.0002);
  m.gain = 4.5 * (1 - 0.00029);
  m.MixAndWindow(quiet.first, quiet.second);
  EXPECT_EQ(m.gain, 4.5);
  m.gain = 4.5 * (1 - 0.00031);
  m.MixAndWindow(quiet.first, quiet.second);
  EXPECT_DOUBLE_EQ(m.gain, 4.5 * (1 - 0.00031) * 1.0002);
}

// A 0 dBFS stream: the first block that clips heavily is silent and turns
// the automatic gain on; later blocks are not muted and the gain stays in
// its range.
TEST(MixerGainStream, LoudStreamTurnsTheAutomaticGainOn) {
  Stream s = Tones("stereo", 192, {1000, 1700});
  s.amplitude = 1.0;
  Collector dec(OutputLayoutOf(2));
  const Bytes bytes = StreamBytes(s);
  const std::vector<Bytes> frames = SplitFrames(bytes);
  bool muted = false;
  size_t muted_block = 0;
  for (const Bytes& f : frames) {
    dec.PushBytes(f.data(), f.size());
    if (!muted && dec.Mixer().auto_gain) {
      muted = true;
      // The block that turned it on is silent in the channel that clipped.
      for (size_t b = 0; b * 256 < dec.slots[0].size(); ++b) {
        bool silent = true;
        for (size_t n = 0; n < 256; ++n) silent = silent && dec.slots[0][b * 256 + n] == 0.0;
        if (silent && b > 0) {
          muted_block = b;
          break;
        }
      }
    }
  }
  ASSERT_TRUE(muted);
  EXPECT_GT(muted_block, 0u);
  EXPECT_GE(dec.Mixer().gain, 0.1);
  EXPECT_LT(dec.Mixer().gain, 4.5);
  // Past the first second's settling, no block is muted again.
  // The stream's last two frames hold the encoder's tail.
  for (size_t b = dec.slots[0].size() / 256 / 2; b + 12 < dec.slots[0].size() / 256; ++b) {
    double peak = 0;
    for (size_t n = 0; n < 256; ++n) peak = std::fmax(peak, std::fabs(dec.slots[0][b * 256 + n]));
    EXPECT_GT(peak, 1000.0) << "block " << b;
    EXPECT_LE(peak, 32767.0);
  }
}

// The SIMD and scalar paths on random rows, for every pair of layouts the
// filter uses.
TEST(MixerSimd, AgreesWithScalar) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.01, 0.01);
  for (int in_mode : {1, 2, 6, 7, 15}) {
    for (int out_mode : {1, 2, 7, 15}) {
      vlqadec::Ac3Mixer a, b;
      for (vlqadec::Ac3Mixer* m : {&a, &b}) {
        m->input = OutputLayoutOf(in_mode);
        for (int i = 0; i < 6; ++i) m->input.slot_map[i] = vlqadec::ac3::kModeStreamSlots[in_mode][i];
        m->output = OutputLayoutOf(out_mode);
        m->full_scale = 32767.0;
        m->centre_level = 0.5946;
        m->surround_level = 0.5;
        m->Reset();
        m->auto_gain = true;
        m->BuildMixMatrix();
      }
      a.simd = true;
      b.simd = false;
      for (int blk = 0; blk < 8; ++blk) {
        Blocks x, y;
        for (int n = 0; n < 6 * 256; ++n) x.first[n] = y.first[n] = u(gen) * (blk == 3 ? 40 : 1);
        for (int n = 0; n < 6 * 256; ++n) x.second[n] = y.second[n] = u(gen);
        a.MixAndWindow(x.first, x.second);
        b.MixAndWindow(y.first, y.second);
        for (int n = 0; n < 6 * 256; ++n) ASSERT_NEAR(x.first[n], y.first[n], 1e-9 * 32767) << in_mode << "->" << out_mode;
        ASSERT_NEAR(a.gain, b.gain, 1e-12);
      }
    }
  }
}

}  // namespace
}  // namespace ac3test
