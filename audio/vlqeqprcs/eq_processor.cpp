/*
 * Equalises and band-limits interleaved 16-bit PCM in place, behind C calls whose handle is a
 * Processor. The setters turn dB gains and cutoffs into linear factors and filter coefficients,
 * which the process calls then apply to the samples. A new equaliser rate is only stored by its
 * setter; the next Equalise call picks the matching band set and clears the history. Filter
 * history lives in the handle, so each stream needs its own handle and must pass its blocks in
 * order.
 */
#include "eq_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace vlqeq {
namespace {

const float kPresets[8][kBands] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 5, 5, 5, 10},
    {0, -1, -2, -3, -2, -1, 0, 0, 0, 0},
    {-5, -3, 8, 10, 5, -2, -5, -10, -10, -10},
    {-3, -1, 2, -1, -3, -3, -5, -8, -10, -10},
    {3, 0, -3, -5, -5, -5, -3, -1, -1, -1},
    {-6, -3, 0, 2, 2, 0, -6, -8, -8, -6},
    {-10, -10, -10, -10, 10, 10, 10, -10, -10, -10},
};

// One row per entry of kDesignRates. The top bands of the first two rows stay just below half the
// rate: 5500 under 5512.5 and 11000 under 11025.
const double kCentres[4][kBands] = {
    {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500},
    {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000},
    {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000},
    {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000},
};
const int kDesignRates[4] = {11025, 22050, 48000, 44100};

int16_t Clamp16(double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); }

}  // namespace

// Solves a quadratic for a band-pass with gain 1 at f and its lower edge at f / sqrt(2). B0 equals
// B2 / 4, so the two roots multiply to 1/4 and the two possible betas are reciprocals. With f at a
// quarter of the rate, x is about 0.169, which gives beta 0.337, alpha 0.331 and gamma 0.
BandCoeffs DesignBand(double f, double rate) {
  const double th0 = 6.2831852 * f / rate;
  const double th = 6.2831852 * (f / std::pow(2.0, 1.0 / 2.0)) / rate;
  const double G = 0.49999999999999994;
  const double c0 = std::cos(th0), c = std::cos(th), s = std::sin(th);
  const double B2 = G * c0 * c0 - 0.9999999999999999 * c * c0 + G - s * s;
  const double B1 = 0.9999999999999999 * c * c + G * c0 * c0 - 0.9999999999999999 * c * c0 - G + s * s;
  const double B0 = 0.12499999999999999 * c0 * c0 - 0.24999999999999997 * c * c0 + 0.12499999999999999 - 0.25 * s * s;
  BandCoeffs out;
  const double k = B0 - B1 * B1 / (4 * B2), h = -B1 / (2 * B2);
  // Without real roots the band keeps its default-constructed coefficients.
  if (-k / B2 < 0) {
    std::fputs("  **** Where are the roots?\n", stdout);
    return out;
  }
  const double r = std::sqrt(-k / B2);
  // The smaller root keeps beta below 1, which the recursion needs to decay; with the other root
  // it would grow without limit.
  const double x = std::min(h + r, h - r);
  out.beta = float(2 * x);
  out.alpha = float((0.5 - x) * 0.5 * 2);
  out.gamma = float(2 * (x + 0.5) * c0);
  return out;
}

// Close to 0 at 0 dB, about 0.31 at 10 dB and -0.14 at -10 dB. Equalise adds each band's output
// times this factor to the direct signal, so a negative factor cuts.
float BandFactor(float db) {
  return float(0.25220207857061455 * std::exp(0.08017836180235399 * double(db)) - 0.2522020785283656);
}

void CFilter::Process(short* samples, int frames, int channels, int rate) {
  if (rate != m_rate) {
    m_rate = rate;
    Recalculate();
  }
  if (channels != 1 && channels != 2) return;
  for (int i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) {
      short& s = samples[i * channels + c];
      const int x = s;
      const float y = b1 * float(x1[c]) + b0 * float(x) + b2 * float(x2[c]) - a1 * float(y1[c]) - a2 * float(y2[c]);
      // 2147483520 is the largest float below 2^31, so a huge result cannot overflow the
      // conversion to int.
      const int yi = int(std::clamp(y, -2147483520.0f, 2147483520.0f));
      const int clamped = std::clamp(yi, -32768, 32767);
      s = short(clamped);
      x2[c] = x1[c];
      x1[c] = x;
      y2[c] = y1[c];
      // Stereo feeds back the value before 16-bit clipping, mono the clipped one.
      y1[c] = channels == 2 ? yi : clamped;
    }
  }
}

// n is the reciprocal of the leading feedback coefficient, so Process needs no division per
// sample. Until a block has brought a rate, 44100 is assumed.
void CFilter::Prepare(float* cosw, float* n, float* alpha) const {
  const float w = float(m_cutoff) * 6.283185f / float(m_rate > 0 ? m_rate : 44100);
  *cosw = std::cos(w);
  *alpha = std::sin(w) / (2 * m_q);
  *n = 1 / (1 + *alpha);
}

void CHighPassFilter::Recalculate() {
  float cw, n, al;
  Prepare(&cw, &n, &al);
  a1 = -2 * cw * n;
  a2 = (1 - al) * n;
  // b0 + b1 + b2 comes to 0, so a constant offset is filtered out.
  b0 = b2 = (1 + cw) * 0.5f * n;
  b1 = -(1 + cw) * n;
}

void CLowPassFilter::Recalculate() {
  float cw, n, al;
  Prepare(&cw, &n, &al);
  a1 = -2 * cw * n;
  a2 = (1 - al) * n;
  // The b terms add up to 1 + a1 + a2, so a constant level passes with gain 1.
  b0 = b2 = (1 - cw) * 0.5f * n;
  b1 = (1 - cw) * n;
}

Processor::Processor() {
  for (int s = 0; s < 4; s++) {
    sets[s].rate = s < 3 ? kDesignRates[s] : 0;
    for (int b = 0; b < kBands; b++) sets[s].band[b] = DesignBand(kCentres[s][b], kDesignRates[s]);
  }
  active = &sets[3];
  for (int b = 0; b < kBands; b++)
    for (int c = 0; c < 2; c++) gainLin[b][c] = BandFactor(0);
  // Comes to about 4, which the factor 0.25 in Equalise cancels on the direct path.
  preamp[0] = preamp[1] = float(0.9999994649721758 * std::exp(1.3862947731334367) + 3.7119444716771826e-7);
  RefillDither();
  highFilter.SetCutoff(int(highCutoff));
  lowFilter.SetCutoff(int(lowCutoff));
  bandFilter.high.SetCutoff(int(highCutoff));
  bandFilter.low.SetCutoff(int(lowCutoff));
  highFilter.Recalculate();
  lowFilter.Recalculate();
  bandFilter.high.Recalculate();
  bandFilter.low.Recalculate();
}

void Processor::RefillDither() {
  for (double& d : dither) d = double(std::rand() % 4 - 2);
  ditherPos = 0;
}

void Processor::SelectSet(uint32_t rate) {
  int s = rate == 11025 ? 0 : rate == 22050 ? 1 : rate == 48000 ? 2 : 3;
  active = &sets[s];
  // The requested rate is kept even when set 3 stands in for it, as with 32000; otherwise Equalise
  // would select again and clear the history on every block.
  activeRate = rate;
  std::fill(&x1[0][0][0], &x1[0][0][0] + kBands * 6, 0.0);
  std::fill(&y1[0][0][0], &y1[0][0][0] + kBands * 6, 0.0);
  std::fill(&x2[0][0][0], &x2[0][0][0] + kBands * 6, 0.0);
  std::fill(&y2[0][0][0], &y2[0][0][0] + kBands * 6, 0.0);
  RefillDither();
}

void Processor::Equalise(short* samples, int length) {
  if (eqRate != activeRate) SelectSet(eqRate);
  const int frames = length / 4;  // a trailing partial frame is left alone
  int cur = 2, prev = 1, old = 0;
  for (int i = 0; i < frames; i++) {
    const double d = dither[ditherPos];
    for (int c = 0; c < 2; c++) {
      short& s = samples[2 * i + c];
      const double pcm = double(preamp[c]) * s + d;
      double out = 0;
      for (int b = 0; b < kBands; b++) {
        const BandCoeffs& k = active->band[b];
        x1[b][c][cur] = pcm;
        const double y = k.alpha * (pcm - x1[b][c][old]) + k.gamma * y1[b][c][prev] - k.beta * y1[b][c][old];
        y1[b][c][cur] = y;
        out += double(gainLin[b][c]) * y;
      }
      // Here the bands act in series, each fed the running sum, while in the first pass they all
      // see the same pcm. At the centre of a lone band a factor g gives about (1 + 2g)^2 overall,
      // so 0.31 makes 2.6.
      for (int b = 0; b < kBands; b++) {
        const BandCoeffs& k = active->band[b];
        x2[b][c][cur] = out;
        const double y = k.alpha * (out - x2[b][c][old]) + k.gamma * y2[b][c][prev] - k.beta * y2[b][c][old];
        y2[b][c][cur] = y;
        out += double(gainLin[b][c]) * y;
      }
      // Takes the dither out of the direct path, leaving only what the bands passed on.
      s = Clamp16(std::trunc(0.25 * pcm + out - 0.25 * d));
    }
    ditherPos = (ditherPos + 1) % 256;
    // The slots change roles instead of being copied: after the first frame cur goes from 2 to 0,
    // prev from 1 to 2 and old from 0 to 1.
    old = (old + 1) % 3;
    prev = (prev + 1) % 3;
    cur = (cur + 1) % 3;
  }
}

void Processor::BandPass(short* samples, int length) {
  // A zero channel count would divide by zero below; the samples stay as they are.
  if (bpChannels == 0) return;
  const int frames = int(uint32_t(length) / (2 * bpChannels));
  const int rate = int(bpRate);
  if (highPass && lowPass)
    bandFilter.Process(samples, frames, int(bpChannels), rate);
  else if (highPass)
    highFilter.Process(samples, frames, int(bpChannels), rate);
  else if (lowPass)
    lowFilter.Process(samples, frames, int(bpChannels), rate);
}

}  // namespace vlqeq

using vlqeq::Processor;

VLQEQ_API int32_t VelkCreateEQPrcessor(void** handle) {
  // The caller's variable must be null on entry, so a live handle is not overwritten.
  if (!handle || *handle) return -1;
  Processor* p = new (std::nothrow) Processor();
  if (!p) return -1;
  *handle = p;
  return 0;
}

// The caller's own variable keeps its old value and must be cleared before it can be passed to
// create again.
VLQEQ_API int32_t VelkReleaseEQPrcessor(void* handle) {
  if (!handle) return -1;
  delete static_cast<Processor*>(handle);
  return 0;
}

VLQEQ_API int32_t VelkSetEQParameter(void* handle, VLQ_EQ_PARAM* param, VLQ_EQ_FORMAT* format) {
  if (!handle || !param) return -1;
  // Checked before anything is stored, so a refused format leaves the old settings intact.
  if (format && format->dwChannels != 2) return -2;
  auto* p = static_cast<Processor*>(handle);
  // Presets 1 to 7 overwrite the caller's fGain as well; any other number uses the gains as given.
  if (param->dwPreset >= 1 && param->dwPreset <= 7)
    std::copy(vlqeq::kPresets[param->dwPreset], vlqeq::kPresets[param->dwPreset] + vlqeq::kBands, param->fGain);
  for (int b = 0; b < vlqeq::kBands; b++)
    for (int c = 0; c < 2; c++) {
      p->gainDb[b][c] = param->fGain[b];
      p->gainLin[b][c] = vlqeq::BandFactor(param->fGain[b]);
    }
  if (format) {
    p->eqRate = format->dwSamplingRate;
    p->eqChannels = 2;
  }
  return 0;
}

VLQEQ_API int32_t VelkGetEQParameter(void* handle, VLQ_EQ_PARAM* out) {
  if (!out) return -1;
  if (!handle) {
    *out = VLQ_EQ_PARAM{};
    return -1;
  }
  auto* p = static_cast<Processor*>(handle);
  for (int b = 0; b < vlqeq::kBands; b++) out->fGain[b] = p->gainDb[b][0];
  return 0;
}

VLQEQ_API int32_t VelkSetBandPassParam(void* handle, VLQ_BANDPASS_PARAM* param, VLQ_EQ_FORMAT* format) {
  if (!handle || !param) return -1;
  auto* p = static_cast<Processor*>(handle);
  p->lowPass = param->bLowPass != 0;
  p->highPass = param->bHighPass != 0;
  p->lowCutoff = param->dwLowPassCutoff;
  p->highCutoff = param->dwHighPassCutoff;
  // Without a format the previous channel count and rate stay in force.
  if (format) {
    p->bpChannels = format->dwChannels;
    p->bpRate = format->dwSamplingRate;
  }
  p->highFilter.SetCutoff(int(p->highCutoff));
  p->bandFilter.high.SetCutoff(int(p->highCutoff));
  p->lowFilter.SetCutoff(int(p->lowCutoff));
  p->bandFilter.low.SetCutoff(int(p->lowCutoff));
  // Process recalculates only when the rate changes, so new cutoffs have to be worked into the
  // coefficients here.
  p->highFilter.Recalculate();
  p->bandFilter.high.Recalculate();
  p->lowFilter.Recalculate();
  p->bandFilter.low.Recalculate();
  return 0;
}

VLQEQ_API int32_t VelkGetBandPassParam(void* handle, VLQ_BANDPASS_PARAM* out) {
  if (!out) return -1;
  // A null handle still fills in defaults, although the call reports failure.
  if (!handle) {
    *out = VLQ_BANDPASS_PARAM{0, 0, 20000, 20};
    return -1;
  }
  auto* p = static_cast<Processor*>(handle);
  *out = VLQ_BANDPASS_PARAM{p->lowPass ? 1u : 0u, p->highPass ? 1u : 0u, p->lowCutoff, p->highCutoff};
  return 0;
}

VLQEQ_API int32_t VelkEqProcess(void* handle, short* samples, int32_t length) {
  if (!handle || !samples || length <= 0) return -1;
  static_cast<Processor*>(handle)->Equalise(samples, length);
  return 0;
}

VLQEQ_API int32_t VelkBandPassFilter(void* handle, short* samples, int32_t length) {
  if (!handle || !samples || length <= 0) return -1;
  static_cast<Processor*>(handle)->BandPass(samples, length);
  return 0;
}
