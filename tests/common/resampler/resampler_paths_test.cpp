// Every kernel path (plain, SSE2, AVX2; rows of a repeating cycle or built
// per output; 16-bit pieces for whole steps) against the two-sum reference:
// the same bytes for rate pairs, channel counts and awkward block sizes,
// on signals that reach full scale both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "resampler_blocks.h"
#include "resampler_kernels.h"
#include "testing.h"
#include "velk_resampler.h"

namespace {

using velkresample::Path;

// Interleaved: a tone with noise, then full-scale noise, then full-scale
// square waves of changing period (sums at their largest both ways).
std::vector<int16_t> Hard(size_t frames, WORD channels) {
  std::vector<int16_t> s(frames * channels);
  uint32_t seed = 99;
  for (size_t j = 0; j < frames; ++j) {
    for (WORD c = 0; c < channels; ++c) {
      seed = seed * 1103515245u + 12345u;
      int32_t v;
      if (j < frames / 3)
        v = static_cast<int32_t>(20000 * std::sin(0.05 * static_cast<double>(j) + c)) + static_cast<int32_t>(seed >> 22) - 512;
      else if (j < 2 * frames / 3)
        v = static_cast<int32_t>(seed >> 16) - 32768;
      else
        v = (j / (1 + (j / 97) % 7)) % 2 ? 32767 : -32768;
      s[j * channels + c] = static_cast<int16_t>(std::max(-32768, std::min(32767, v)));
    }
  }
  return s;
}

std::vector<int16_t> Convert(Path path, bool cycleRows, DWORD in, DWORD out, WORD channels, const std::vector<int16_t>& src) {
  VelkResamplerHandle h = nullptr;
  EXPECT_HR(S_OK, VelkCreateAudioResampler(&h));
  EXPECT_HR(S_OK, velkresample::InitializeWithPath(h, {channels, 16, in}, {channels, 16, out}, path, cycleRows));
  std::vector<int16_t> all;
  velktest::FeedBlocks(h, src, channels, in, out, {300, 1, 2, 3, 5, 7, 31, 1000, 4, 129, 17, 2000},
                       [&](const std::vector<int16_t>& dst, DWORD made) { all.insert(all.end(), dst.begin(), dst.begin() + made / 2); });
  VelkReleaseAudioResampler(h);
  return all;
}

TEST(ResamplerPaths, EveryKernelMatchesTheReference) {
  struct Case {
    DWORD in, out;
    WORD channels;
  } cases[] = {
      {44100, 48000, 1}, {44100, 48000, 2}, {48000, 44100, 1}, {48000, 44100, 2}, {8000, 48000, 1},
      {8000, 48000, 2},  {48000, 8000, 1},  {48000, 8000, 2},  {44100, 44100, 2}, {96000, 48000, 1},
      {48000, 16000, 2}, {44100, 47999, 2}, {32000, 48000, 3}, {22050, 8000, 1},  {11025, 44100, 5},
      {8000, 16000, 16}, {48000, 11025, 2}, {44100, 22050, 1},
  };
  std::vector<std::pair<Path, const char*>> paths = {{Path::kPlain, "plain"}, {Path::kSse2, "sse2"}};
  if (velkresample::HaveAvx2()) paths.push_back({Path::kAvx2, "avx2"});
  for (const Case& c : cases) {
    const std::vector<int16_t> src = Hard(c.in / 3, c.channels);
    const std::vector<int16_t> expected = Convert(Path::kReference, false, c.in, c.out, c.channels, src);
    ASSERT_GT(expected.size(), src.size() * c.out / c.in / 2) << c.in << "->" << c.out;
    for (auto [path, name] : paths) {
      for (bool cycleRows : {true, false}) {
        std::vector<int16_t> got = Convert(path, cycleRows, c.in, c.out, c.channels, src);
        ASSERT_EQ(got.size(), expected.size()) << name << " " << c.in << "->" << c.out << " x" << c.channels;
        size_t first = 0;
        while (first < got.size() && got[first] == expected[first]) ++first;
        EXPECT_EQ(first, got.size()) << name << (cycleRows ? " cycle" : " steps") << " " << c.in << "->" << c.out << " x"
                                     << c.channels << ": sample " << first << " is " << got[first] << ", reference "
                                     << expected[first];
      }
    }
  }
}

}  // namespace
