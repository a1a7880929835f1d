/*
 * Turns a block of transformed channels into windowed, overlap-added and clipped output rows.
 * BuildMixMatrix derives gains from the layouts and levels and has to run again when these change;
 * MixAndWindow reduces them to nonzero terms per output slot. It mixes the first halves, adds the
 * overlap kept from the previous call, then stores the mixed second halves as the next overlap, so
 * blocks must arrive in stream order. The gain state also carries over between calls until Reset.
 */
#include "ac3_mixer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ac3_tables.h"

namespace vlqadec {

using namespace ac3;

namespace {

constexpr double kHalfRoot2 = 0.7071067811865476;
constexpr double kRoot2 = 1.4142135623730951;
// 12288 bytes; std::aligned_alloc wants a size that is a multiple of the alignment, here 16.
constexpr size_t kRowsBytes = 6 * 256 * sizeof(double);

bool Has(const Ac3Layout& l, int ch) { return (l.channel_bits >> ch) & 1; }

// The window's second half: w[255 - n].
struct FallingWindow {
  alignas(16) double w[256];
  // Runs during static initialisation, so kWindow has to be constant-initialised: the order of
  // dynamic initialisation between source files is not fixed.
  FallingWindow() {
    for (int n = 0; n < 256; ++n) w[n] = kWindow[255 - n];
  }
};
const FallingWindow kFallingWindow;

}  // namespace

Ac3Mixer::Ac3Mixer() {
  overlap_ = static_cast<double*>(std::aligned_alloc(16, kRowsBytes));
  std::memset(overlap_, 0, kRowsBytes);
#if defined(__SSE2__)
  simd = __builtin_cpu_supports("sse2");
#endif
  gain = 1.0;
}

Ac3Mixer::~Ac3Mixer() { std::free(overlap_); }

int Ac3Mixer::ModeChannels(int mode) { return kFullChannels[mode & 7] + ((mode & 8) ? 1 : 0); }

// Layouts, levels, full_scale and the matrix survive a reset.
void Ac3Mixer::Reset() {
  std::memset(overlap_, 0, kRowsBytes);
  dynamic_gain = 1.0;
  ceiling = 4.5;
  gain = 4.5;
  auto_gain = false;
}

// Rows are input channels and columns output channels. Later assignments deliberately replace
// earlier ones, and entries for absent channels do no harm because MixAndWindow looks up only
// channels named in the slot maps.
void Ac3Mixer::BuildMixMatrix() {
  std::memset(matrix, 0, sizeof matrix);
  const double c = centre_level, s = surround_level, e = lfe_level;
  const int fi = kFrontCount[input.mode & 7], ri = kRearCount[input.mode & 7];
  const int fo = kFrontCount[output.mode & 7], ro = kRearCount[output.mode & 7];
  double(&m)[6][6] = matrix;

  const double self[5] = {1.0, c, 1.0, s, s};
  for (int ch = 0; ch < 5; ++ch) {
    if (Has(input, ch) && Has(output, ch)) m[ch][ch] = self[ch];
  }
  // Mono front: with c = 0.7071 the centre enters at 1.0 and left and right at 0.7071 each. A
  // single rear channel is held in kChSL.
  if (fo == 1) {
    if (fi != 1) m[kChL][kChC] = m[kChR][kChC] = kHalfRoot2;
    if (fi == 3) m[kChC][kChC] = c * kRoot2;
    if (ri == 1) {
      m[kChSL][kChC] = s * kHalfRoot2;
    } else {
      m[kChSL][kChC] = m[kChSR][kChC] = s * kHalfRoot2;
    }
  } else {
    if (fo == 2) {
      if (fi == 1) m[kChC][kChL] = m[kChC][kChR] = kHalfRoot2;
      if (fi == 3) m[kChC][kChL] = m[kChC][kChR] = c;
    }
    if (ri == 1) {
      if (ro == 0) m[kChSL][kChL] = m[kChSL][kChR] = s * kHalfRoot2;
      if (ro == 2) m[kChSL][kChSL] = m[kChSL][kChSR] = s * kHalfRoot2;
    } else if (ri == 2) {
      if (ro == 0) {
        m[kChSL][kChL] = s;
        m[kChSR][kChR] = s;
      }
      if (ro == 1) m[kChSL][kChSL] = m[kChSR][kChSL] = s * kHalfRoot2;
    }
  }
  // a means the input has no rear channels, b that it has no centre but a left and right pair.
  const bool a = ri == 0, b = fi == 2;
  if (a || b) {
    bool image = true;
    if (b && fo != 2) m[kChL][kChC] = m[kChR][kChC] = c * kHalfRoot2;
    // Rear outputs are fed from the left-right difference, so material common to both sides
    // cancels there.
    if (a && fi == 2) {
      if (ro == 1) {
        m[kChL][kChSL] = s;
        m[kChR][kChSL] = -s;
      } else if (ro == 2) {
        m[kChL][kChSL] = 0.5 * s;
        m[kChR][kChSL] = -0.5 * s;
        m[kChL][kChSR] = -0.5 * s;
        m[kChR][kChSR] = 0.5 * s;
      }
    } else if (fi == 1) {
      // Mono input has no left and right pair to rescale.
      image = false;
    }
    if (image) {
      // x scales the sum of left and right and y their difference. With x = 1 and y = 0.5, left
      // keeps 0.75 of itself and takes 0.25 of right; with both at 1 the pair passes unchanged.
      const double x = b ? c : 1.0, y = a ? s : 1.0;
      m[kChL][kChL] = m[kChR][kChR] = (x + y) / 2;
      m[kChL][kChR] = m[kChR][kChL] = (x - y) / 2;
    }
  }
  if (Has(input, kChLfe)) {
    if (Has(output, kChLfe)) {
      m[kChLfe][kChLfe] = e;
    } else if (fo < 2) {
      m[kChLfe][kChC] = e;
    } else {
      m[kChLfe][kChL] = m[kChLfe][kChR] = e;
    }
  }
}

void Ac3Mixer::MixScalar(double* out, const double* in, double k, const double* window) const {
  for (int i = 0; i < 6; ++i) {
    double* o = out + i * 256;
    if (i >= nout_ || terms_[i] == 0) {
      std::memset(o, 0, 256 * sizeof(double));
      continue;
    }
    for (int n = 0; n < 256; ++n) {
      double sum = 0;
      for (int t = 0; t < terms_[i]; ++t) sum += term_gain_[i][t] * in[term_in_[i][t] * 256 + n];
      o[n] = sum * k * window[n];
    }
  }
}

// Same result layout as MixScalar, two samples at a time; out, in and window must be 16-byte
// aligned.
void Ac3Mixer::MixSimd(double* out, const double* in, double k, const double* window) const {
#if defined(__SSE2__)
  const __m128d kk = _mm_set1_pd(k);
  for (int i = 0; i < 6; ++i) {
    double* o = out + i * 256;
    if (i >= nout_ || terms_[i] == 0) {
      std::memset(o, 0, 256 * sizeof(double));
      continue;
    }
    for (int n = 0; n < 256; n += 2) {
      __m128d sum = _mm_setzero_pd();
      for (int t = 0; t < terms_[i]; ++t) {
        sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(term_gain_[i][t]), _mm_load_pd(in + term_in_[i][t] * 256 + n)));
      }
      _mm_store_pd(o + n, _mm_mul_pd(_mm_mul_pd(sum, kk), _mm_load_pd(window + n)));
    }
  }
#else
  MixScalar(out, in, k, window);
#endif
}

// `second` must not overlap overlap_, which is rewritten while `second` is being read.
void Ac3Mixer::MixAndWindow(double* first, const double* second) {
  const int nin = ModeChannels(input.mode);
  nout_ = ModeChannels(output.mode);
  for (int i = 0; i < 6; ++i) {
    terms_[i] = 0;
    const int oc = output.slot_map[i];
    if (i >= nout_ || oc < 0 || oc > 5) continue;
    for (int j = 0; j < nin; ++j) {
      const int ic = input.slot_map[j];
      if (ic < 0 || ic > 5) continue;
      const double g = matrix[ic][oc];
      if (g != 0.0) {
        term_in_[i][terms_[i]] = j;
        term_gain_[i][terms_[i]++] = g;
      }
    }
  }

  if (auto_gain) {
    // Gain drifts towards the ceiling by 0.02 percent a call. The snap range of 0.03 percent is
    // wider than one step, so the gain settles instead of swinging around the ceiling.
    if (std::fabs(gain / ceiling - 1.0) <= 0.0003) gain = ceiling;
    else if (gain >= ceiling) gain = gain / 1.0002;
    else gain = gain * 1.0002;
  }
  const double f = full_scale;
  const double k = f * gain * dynamic_gain;

  // A separate buffer is needed because one input row may feed several output slots.
  alignas(16) double out[6 * 256];
  if (simd) MixSimd(out, first, k, kWindow);
  else MixScalar(out, first, k, kWindow);

  bool active[6] = {};
  for (int i = 0; i < 6; ++i) {
    const int oc = output.slot_map[i];
    active[i] = oc >= 0 && oc <= 5 && Has(output, oc);
  }
  if (auto_gain) {
    double peak = 0;
    for (int i = 0; i < 6; ++i) {
      if (!active[i]) continue;
      for (int n = 0; n < 256; ++n) peak = std::fmax(peak, std::fabs(out[i * 256 + n]));
    }
    const double limit = f * kHalfRoot2;
    // With f = 1 and a peak of 1.0, r is 0.7071 and a gain of 4.5 falls to about 3.18. The rows
    // are scaled by r even when the gain stops at its floor of 0.1.
    if (peak > limit) {
      const double r = limit / peak;
      gain = std::fmax(gain * r, 0.1);
      ScaleRows(out, r);
    }
  }

  for (int i = 0; i < 6; ++i) {
    double* o = out + i * 256;
    if (!active[i]) continue;
    const int limited = AddAndClip(o, overlap_ + i * 256, f);
    // More than 16 limited samples silence this row for the block and switch on automatic gain,
    // whose peak check first acts in the next call.
    if (limited > 16) {
      auto_gain = true;
      std::memset(o, 0, 256 * sizeof(double));
    }
  }

  // Recomputed because the peak check may have lowered gain; the old overlap has been added by now
  // and can be overwritten.
  const double k2 = f * gain * dynamic_gain;
  if (simd) MixSimd(overlap_, second, k2, kFallingWindow.w);
  else MixScalar(overlap_, second, k2, kFallingWindow.w);
  std::memcpy(first, out, kRowsBytes);
}

// o += overlap, limited to [-f, f]; the count of limited samples.
int Ac3Mixer::AddAndClip(double* o, const double* ov, double f) const {
  int limited = 0;
#if defined(__SSE2__)
  if (simd) {
    const __m128d hi = _mm_set1_pd(f), lo = _mm_set1_pd(-f);
    for (int n = 0; n < 256; n += 2) {
      const __m128d v = _mm_add_pd(_mm_load_pd(o + n), _mm_load_pd(ov + n));
      const int over = _mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(v, hi), _mm_cmplt_pd(v, lo)));
      // The mask has one bit per lane, so 3 counts as two limited samples. A sample exactly at the
      // limit is not counted.
      limited += (over & 1) + (over >> 1);
      _mm_store_pd(o + n, _mm_max_pd(_mm_min_pd(v, hi), lo));
    }
    return limited;
  }
#endif
  for (int n = 0; n < 256; ++n) {
    double v = o[n] + ov[n];
    if (v > f) {
      v = f;
      ++limited;
    } else if (v < -f) {
      v = -f;
      ++limited;
    }
    o[n] = v;
  }
  return limited;
}

void Ac3Mixer::ScaleRows(double* rows, double r) const {
#if defined(__SSE2__)
  if (simd) {
    const __m128d rr = _mm_set1_pd(r);
    for (int n = 0; n < 6 * 256; n += 2) _mm_store_pd(rows + n, _mm_mul_pd(_mm_load_pd(rows + n), rr));
    return;
  }
#endif
  for (int n = 0; n < 6 * 256; ++n) rows[n] *= r;
}

}  // namespace vlqadec
