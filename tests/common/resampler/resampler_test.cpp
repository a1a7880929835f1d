// The polyphase resampler through its four functions and the stereo
// wrapper: output counts per rate pair, pass-through, continuity across
// blocks, saturation, refusals, and tone quality beside libswresample set
// to the same design.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "testing.h"
#include "velk_resampler.h"

namespace {

using Samples = std::vector<int16_t>;

// A resampler that is released at the end of the scope.
class Resampler {
 public:
  Resampler() { EXPECT_HR(S_OK, VelkCreateAudioResampler(&h_)); }
  Resampler(WORD channels, DWORD in, DWORD out) : Resampler() {
    EXPECT_HR(S_OK, VelkInitializeResampler(h_, {channels, 16, in}, {channels, 16, out}));
    channels_ = channels;
    ratio_ = static_cast<double>(out) / in;
  }
  ~Resampler() { VelkReleaseAudioResampler(h_); }
  VelkResamplerHandle h() const { return h_; }

  // Converts one interleaved block; returns the output samples.
  Samples Run(const Samples& in) {
    Samples out(static_cast<size_t>(in.size() * ratio_) + 64 * channels_ + 64);
    DWORD bytes = 0xFFFFFFFF;
    EXPECT_HR(S_OK, VelkDoResample(h_, bytes_of(in), reinterpret_cast<BYTE*>(out.data()),
                                   static_cast<DWORD>(in.size() * 2), &bytes));
    EXPECT_EQ(bytes % (2 * channels_), 0u);
    out.resize(bytes / 2);
    return out;
  }

  static BYTE* bytes_of(const Samples& s) { return reinterpret_cast<BYTE*>(const_cast<int16_t*>(s.data())); }

 private:
  VelkResamplerHandle h_ = nullptr;
  WORD channels_ = 1;
  double ratio_ = 1;
};

Samples Tone(double hz, DWORD rate, size_t frames, WORD channels = 1, double amplitude = 16000) {
  Samples s(frames * channels);
  for (size_t j = 0; j < frames; ++j)
    for (WORD c = 0; c < channels; ++c)
      s[j * channels + c] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * (j + 7 * c) / rate)));
  return s;
}

TEST(Resampler, CreateReleaseAndNullHandles) {
  EXPECT_HR(E_FAIL, VelkCreateAudioResampler(nullptr));
  VelkResamplerHandle h = nullptr;
  ASSERT_HR(S_OK, VelkCreateAudioResampler(&h));
  VelkResamplerHandle first = h;
  EXPECT_HR(S_FALSE, VelkCreateAudioResampler(&h));
  EXPECT_EQ(first, h);

  // Not initialised: refused, nothing written.
  Samples in(100, 1000), out(200, 77);
  DWORD bytes = 5;
  EXPECT_HR(E_FAIL, VelkDoResample(h, Resampler::bytes_of(in), reinterpret_cast<BYTE*>(out.data()), 200, &bytes));
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(out[0], 77);
  EXPECT_HR(S_OK, VelkReleaseAudioResampler(h));

  EXPECT_HR(E_FAIL, VelkInitializeResampler(nullptr, {2, 16, 48000}, {2, 16, 44100}));
  EXPECT_HR(E_FAIL, VelkDoResample(nullptr, Resampler::bytes_of(in), reinterpret_cast<BYTE*>(out.data()), 200, &bytes));
  EXPECT_HR(E_FAIL, VelkReleaseAudioResampler(nullptr));
}

TEST(Resampler, InitialisationRefusesUnusableFormats) {
  struct Case {
    _VLQ_RESAMPLE_AUDIO_INFO in, out;
  } cases[] = {
      {{17, 16, 48000}, {17, 16, 44100}},  // too many channels
      {{2, 16, 48000}, {1, 16, 44100}},    // channel counts differ
      {{0, 16, 48000}, {0, 16, 44100}},    // no channels
      {{2, 16, 0}, {2, 16, 44100}},        // no input rate
      {{2, 16, 48000}, {2, 16, 0}},        // no output rate
      {{2, 8, 48000}, {2, 8, 44100}},      // not 16-bit
      {{2, 16, 48000}, {2, 24, 44100}},
  };
  for (const Case& c : cases) {
    Resampler r;
    EXPECT_HR(E_FAIL, VelkInitializeResampler(r.h(), c.in, c.out)) << c.in.wChannels << " " << c.in.dwSamplingRate;
    Samples in(64, 1), out(64, 9);
    DWORD bytes = 3;
    EXPECT_HR(E_FAIL, VelkDoResample(r.h(), Resampler::bytes_of(in), reinterpret_cast<BYTE*>(out.data()), 128, &bytes));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(out[0], 9);
  }
  Resampler sixteen;
  EXPECT_HR(S_OK, VelkInitializeResampler(sixteen.h(), {16, 16, 8000}, {16, 16, 16000}));
}

// Equal rates copy the stream: the first block is 8 samples short (the
// filter's look-ahead stays behind), later blocks return what they got.
TEST(Resampler, EqualRatesPassThrough) {
  for (WORD channels : {1, 2}) {
    Resampler r(channels, 44100, 44100);
    Samples in = Tone(997, 44100, 3000, channels);
    Samples a(in.begin(), in.begin() + 1000 * channels), b(in.begin() + 1000 * channels, in.end());
    Samples out = r.Run(a);
    ASSERT_EQ(out.size(), (1000u - 8) * channels);
    Samples more = r.Run(b);
    ASSERT_EQ(more.size(), b.size());
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << channels;
  }
}

// Output count of one first block, from the exact positions: output k sits
// at input sample floor(k * in / out) - (L - 1) / 2 and needs L samples.
TEST(Resampler, OutputCountFollowsStepAndTaps) {
  struct Case {
    DWORD in, out;
    int taps;
  } cases[] = {{44100, 48000, 16}, {48000, 44100, 18}, {96000, 48000, 32}, {32000, 48000, 16}, {48000, 8000, 96}};
  for (const Case& c : cases) {
    const int64_t n = 4410;
    int64_t expected = 0;
    int64_t limit = static_cast<int64_t>(static_cast<float>(c.out) / static_cast<float>(c.in) * n) + 16;
    for (int64_t k = 0; expected < limit; ++k) {
      int64_t pos = -((c.taps - 1) / 2) * 1024 + (k * c.in * 1024) / c.out;
      int64_t s = pos >> 10;
      if (s >= 0 && s + c.taps > n) break;
      ++expected;
    }
    Resampler r(1, c.in, c.out);
    EXPECT_EQ(static_cast<int64_t>(r.Run(Tone(440, c.in, n)).size()), expected) << c.in << "->" << c.out;
  }
}

// Blocks of any size make the same stream as one block.
TEST(Resampler, BlocksJoinIntoOneStream) {
  for (auto [in, out] : {std::pair<DWORD, DWORD>{44100, 48000}, {48000, 44100}, {8000, 48000}, {48000, 8000}}) {
    Samples tone = Tone(1000, in, 9000, 2);
    Resampler whole(2, in, out), parts(2, in, out);
    Samples expected = whole.Run(tone);
    Samples got;
    // The first block is longer than half a filter, as the mirrored start
    // of the stream reads only that far.
    const size_t sizes[] = {240, 1, 2, 3, 17, 1, 999, 4096};
    size_t at = 0;
    for (size_t i = 0; at < tone.size(); ++i) {
      size_t frames = std::min(sizes[i % 8], (tone.size() - at) / 2);
      Samples block(tone.begin() + at, tone.begin() + at + frames * 2);
      Samples o = parts.Run(block);
      got.insert(got.end(), o.begin(), o.end());
      at += frames * 2;
    }
    // The whole block stops at its output limit; the stream in parts may be
    // further along.
    ASSERT_GE(got.size(), expected.size() - 64) << in << "->" << out;
    size_t common = std::min(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + common, expected.begin())) << in << "->" << out;
  }
}

TEST(Resampler, FullScaleSaturatesWithoutWrapping) {
  // A full-scale square wave overshoots at its edges.
  Samples square(4800);
  for (size_t j = 0; j < square.size(); ++j) square[j] = (j / 60) % 2 ? -32768 : 32767;
  for (auto [in, out] : {std::pair<DWORD, DWORD>{48000, 44100}, {44100, 48000}}) {
    Resampler r(1, in, out);
    Samples o = r.Run(square);
    ASSERT_GT(o.size(), 4000u);
    int16_t hi = *std::max_element(o.begin(), o.end()), lo = *std::min_element(o.begin(), o.end());
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32768);
    // Well inside each half period the sign holds: a wrapped sum would flip it.
    for (size_t k = 0; k < o.size(); ++k) {
      double t = k * static_cast<double>(in) / out;  // input position of output k
      double inPeriod = std::fmod(t, 120.0);
      if (inPeriod > 15 && inPeriod < 45) {
        EXPECT_GT(o[k], 20000) << k;
      }
      if (inPeriod > 75 && inPeriod < 105) {
        EXPECT_LT(o[k], -20000) << k;
      }
    }
  }
}

TEST(Resampler, RefusesBlocksBeyondChannelBuffers) {
  Resampler r(2, 8000, 48000);
  // 8 seconds per channel fit; one frame more is refused with nothing written.
  Samples in(8000 * 8 * 2 + 2, 100);
  Samples out(8 * 48000 * 2 + 64, 5);
  DWORD bytes = 7;
  EXPECT_HR(E_FAIL, VelkDoResample(r.h(), Resampler::bytes_of(in), reinterpret_cast<BYTE*>(out.data()),
                                   static_cast<DWORD>(in.size() * 2), &bytes));
  EXPECT_EQ(bytes, 7u);
  EXPECT_EQ(out[0], 5);
  EXPECT_HR(S_OK, VelkDoResample(r.h(), Resampler::bytes_of(in), reinterpret_cast<BYTE*>(out.data()),
                                 static_cast<DWORD>(in.size() * 2 - 4), &bytes));
  EXPECT_LE(bytes, out.size() * 2);
  // A huge byte count is refused too (its position would leave 32 bits).
  EXPECT_HR(E_FAIL, VelkDoResample(r.h(), Resampler::bytes_of(in), reinterpret_cast<BYTE*>(out.data()), 0xFFFFFFFF, &bytes));
}

TEST(AudioResamplerWrapper, RefusesBlocksThatCouldOverflowItsBuffer) {
  struct Case {
    DWORD in, out, largest;
  } cases[] = {{44100, 48000, 162067}, {32000, 48000, 117600}, {48000, 44100, 162067}};
  for (const Case& c : cases) {
    CAudioResampler w(c.in, c.out);
    // Exactly the 192,000-byte buffer the capture object gives it.
    std::unique_ptr<BYTE[]> out(new BYTE[192000]);
    std::vector<BYTE> in(c.largest + 1);
    Samples tone = Tone(1000, c.in, (c.largest + 1) / 2);
    std::memcpy(in.data(), tone.data(), in.size() & ~1u);
    DWORD bytes = 0;
    EXPECT_HR(E_FAIL, w.Resample(in.data(), out.get(), c.largest + 1, &bytes)) << c.in << "->" << c.out;
    EXPECT_EQ(bytes, 0u);
    EXPECT_HR(S_OK, w.Resample(in.data(), out.get(), c.largest, &bytes)) << c.in << "->" << c.out;
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, 192000u);
    EXPECT_EQ(bytes % 4, 0u);
  }
}

// Signal-to-noise ratio of a tone: the residual after a least-squares fit
// of a sinusoid of that frequency (so the filter's delay does not count).
double ToneSnrDb(const Samples& s, double hz, DWORD rate, size_t skip) {
  double sc = 0, cc = 0, ss = 0, ys = 0, yc = 0;
  for (size_t k = skip; k + skip < s.size(); ++k) {
    double w = 2 * M_PI * hz * k / rate, si = std::sin(w), co = std::cos(w);
    ss += si * si, cc += co * co, sc += si * co, ys += s[k] * si, yc += s[k] * co;
  }
  double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, noise = 0;
  for (size_t k = skip; k + skip < s.size(); ++k) {
    double w = 2 * M_PI * hz * k / rate, fit = a * std::sin(w) + b * std::cos(w);
    sig += fit * fit, noise += (s[k] - fit) * (s[k] - fit);
  }
  return 10 * std::log10(sig / noise);
}

Samples SwrResample(const Samples& in, DWORD inRate, DWORD outRate) {
  SwrContext* swr = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  EXPECT_EQ(swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, outRate, &mono, AV_SAMPLE_FMT_S16, inRate, 0, nullptr), 0);
  av_opt_set_int(swr, "filter_size", 16, 0);
  av_opt_set_int(swr, "phase_shift", 10, 0);
  av_opt_set_int(swr, "linear_interp", 1, 0);
  av_opt_set_double(swr, "cutoff", 1.0, 0);
  av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_BLACKMAN_NUTTALL, 0);
  // Float coefficients, close to our 32-bit ones (its 16-bit path rounds
  // the coefficients to 16 bits).
  av_opt_set_sample_fmt(swr, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
  EXPECT_EQ(swr_init(swr), 0);
  Samples out(in.size() * outRate / inRate + 256);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
  int n = swr_convert(swr, &dst, static_cast<int>(out.size()), &src, static_cast<int>(in.size()));
  swr_free(&swr);
  out.resize(n > 0 ? n : 0);
  return out;
}

TEST(Resampler, ToneQualityMatchesLibswresample) {
  for (auto [in, out] : {std::pair<DWORD, DWORD>{48000, 44100}, {44100, 48000}, {32000, 48000}}) {
    Samples tone = Tone(1000, in, in);  // one second
    Resampler r(1, in, out);
    double ours = ToneSnrDb(r.Run(tone), 1000, out, 200);
    double theirs = ToneSnrDb(SwrResample(tone, in, out), 1000, out, 200);
    EXPECT_GT(ours, 60) << in << "->" << out;
    RecordProperty("snr_" + std::to_string(in) + "_" + std::to_string(out), std::to_string(ours) + " / " + std::to_string(theirs));
    EXPECT_NEAR(ours, theirs, 1.0) << in << "->" << out << " ours " << ours << " dB, libswresample " << theirs << " dB";
  }
}

}  // namespace
