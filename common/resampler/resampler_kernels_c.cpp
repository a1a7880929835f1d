// Plain kernels: one channel at a time, for any channel count.
#include "resampler_kernels.h"

namespace velkresample {
namespace {

// Tap i of channel c sits at x[i * C + c], so the channels share one row, and with C = 1 this is a
// plain mono filter.
void FilterAny(const Run& r) {
  const int C = r.channels;
  for (size_t k = 0; k < static_cast<size_t>(r.count); ++k) {
    const double* x = r.x + (r.origin + r.at[k]) * C;
    const double* h = r.rows + k * static_cast<size_t>(r.padded);
    for (int c = 0; c < C; ++c) {
      double sum = 0;
      for (int i = 0; i < r.padded; ++i) sum += x[static_cast<size_t>(i) * C + c] * h[i];
      Store(r.dst + (static_cast<size_t>(k) * C + c) * 2, Finish(static_cast<int64_t>(sum)));
    }
  }
}

// Rows with each coefficient twice.
void FilterStereo(const Run& r) {
  // Row k starts at k * 2 * padded doubles. Since each coefficient is stored twice, x and h share
  // the index i.
  for (size_t k = 0; k < static_cast<size_t>(r.count); ++k) {
    const double* x = r.x + (r.origin + r.at[k]) * 2;
    const double* h = r.rows + k * 2 * static_cast<size_t>(r.padded);
    double left = 0, right = 0;
    for (int i = 0; i < 2 * r.padded; i += 2) {
      left += x[i] * h[i];
      right += x[i + 1] * h[i + 1];
    }
    Store(r.dst + static_cast<size_t>(k) * 4, Finish(static_cast<int64_t>(left)));
    Store(r.dst + static_cast<size_t>(k) * 4 + 2, Finish(static_cast<int64_t>(right)));
  }
}

// FilterAny fills both the mono and the any slot: both take rows with each coefficient once.
constexpr Kernels kPlain = {FilterAny, FilterStereo, FilterAny, WidenPlain};

}  // namespace

// The memcpy allows an odd src address. The vector versions also call this for their last few
// samples, and n may be 0.
void WidenPlain(const BYTE* src, double* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int16_t v;
    std::memcpy(&v, src + 2 * i, sizeof v);
    dst[i] = v;
  }
}

const Kernels& PlainKernels() { return kPlain; }

}  // namespace velkresample
