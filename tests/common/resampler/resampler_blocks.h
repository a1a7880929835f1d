// Feeding a resampler in blocks of awkward sizes, for the tests that
// compare its output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testing.h"
#include "velk_resampler.h"

namespace velktest {

// Converts the interleaved frames of src in blocks whose frame counts cycle
// through `sizes`; calls done(output, bytes made) after each block.
template <typename Done>
void FeedBlocks(VelkResamplerHandle h, const std::vector<int16_t>& src, WORD channels, DWORD in, DWORD out,
                const std::vector<size_t>& sizes, Done done) {
  const size_t frames = src.size() / channels;
  std::vector<int16_t> dst;
  size_t at = 0;
  for (size_t i = 0; at < frames; ++i) {
    size_t n = std::min(sizes[i % sizes.size()], frames - at);
    dst.assign((n * out / in + 64) * channels, 0);
    DWORD made = 0;
    EXPECT_HR(S_OK, VelkDoResample(h, reinterpret_cast<BYTE*>(const_cast<int16_t*>(src.data()) + at * channels),
                                   reinterpret_cast<BYTE*>(dst.data()), static_cast<DWORD>(n * channels * 2), &made));
    done(dst, made);
    at += n;
  }
}

}  // namespace velktest
