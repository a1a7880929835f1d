// The resampler's output bytes, pinned: a fixed signal (tones, noise and
// a full-scale burst that clips) through each rate pair and channel count
// in blocks of awkward sizes; the digest covers every block's byte count
// and samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "digest.h"
#include "resampler_blocks.h"
#include "testing.h"
#include "velk_resampler.h"

namespace {

// Deterministic interleaved input: two tones per channel, noise from a
// fixed LCG, and a full-scale square burst from 0.5 s to 0.6 s.
std::vector<int16_t> Signal(DWORD rate, WORD channels, size_t frames) {
  std::vector<int16_t> s(frames * channels);
  uint32_t seed = 12345;
  for (size_t j = 0; j < frames; ++j) {
    for (WORD c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      double noise = static_cast<double>(static_cast<int32_t>(seed >> 16) - 32768) / 16;
      double t = static_cast<double>(j) / rate;
      double v = 9000 * std::sin(2 * M_PI * (440.0 + 110 * c) * t) + 5000 * std::sin(2 * M_PI * 3100.0 * t + c) + noise;
      if (j >= rate / 2 && j < rate / 2 + rate / 10) v = (j / 37) % 2 ? 32767 : -32768;
      s[j * channels + c] = static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v))));
    }
  }
  return s;
}

// Runs the signal through in blocks; returns each block's byte count
// followed by its output.
std::string Convert(DWORD in, DWORD out, WORD channels) {
  VelkResamplerHandle h = nullptr;
  EXPECT_HR(S_OK, VelkCreateAudioResampler(&h));
  EXPECT_HR(S_OK, VelkInitializeResampler(h, {channels, 16, in}, {channels, 16, out}));
  const size_t frames = in + in / 4;
  std::vector<int16_t> src = Signal(in, channels, frames);
  std::string bytes;
  velktest::FeedBlocks(h, src, channels, in, out, {in / 10, 1, 2, 3, 17, 1, 999, 4096, 5, in / 7, 64, 333},
                       [&](const std::vector<int16_t>& dst, DWORD made) {
                         bytes.append(reinterpret_cast<const char*>(&made), sizeof made);
                         bytes.append(reinterpret_cast<const char*>(dst.data()), made);
                       });
  VelkReleaseAudioResampler(h);
  return bytes;
}

TEST(ResamplerOutput, BytesAreUnchanged) {
  struct Case {
    DWORD in, out;
    WORD channels;
    const char* md5;
  } cases[] = {
      {44100, 48000, 1, "f99e811c2610bc08078d634c4c6d64d7"},
      {44100, 48000, 2, "e871c103654536461af40f77c24c6dc0"},
      {48000, 44100, 1, "40802436cdabb0799de1697b65298ee1"},
      {48000, 44100, 2, "b4b9f1e280f6e2bf2fa6116a123be472"},
      {8000, 48000, 1, "ba913212379456ef8cbf648b1909739e"},
      {8000, 48000, 2, "4882c15ff8243365c7f1823ad4cd826d"},
      {48000, 8000, 1, "e6bd91d9a74b9e5837e9476e0a1fbb65"},
      {48000, 8000, 2, "066bc79498880de60e212328fb78bf83"},
      {32000, 48000, 3, "70d7c7ec7b47081a92705569619ecca5"},
      {96000, 48000, 2, "5635e15a4ef2b588a46814f088681757"},
      {44100, 44100, 2, "b8adc622764762cf6cd3c5d2e1b9975c"},
      {44100, 47999, 2, "e12b519c6b975ef012c35e75660d344f"},
      {22050, 8000, 1, "b9814ef891422d865c4ceeebc53d228c"},
      {8000, 16000, 16, "06ddad6cf59aba795307260d71eb679e"},
      {11025, 44100, 5, "5301d3b30d5c973d65008e6e76b1603d"},
  };
  for (const Case& c : cases) {
    std::string bytes = Convert(c.in, c.out, c.channels);
    EXPECT_EQ(velktest::md5_hex(bytes), c.md5) << c.in << "->" << c.out << " x" << c.channels;
  }
}

}  // namespace
