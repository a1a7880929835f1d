// The equaliser processor behind the library's handles.
#pragma once

#include <cstdint>

#include "vlqeqprcs.h"

namespace vlqeq {

constexpr int kBands = 10;

struct BandCoeffs {
  float beta = 0, alpha = 0, gamma = 0;
};

struct CoeffSet {
  int rate = 0;  // the rate the set answers for (0: any other)
  BandCoeffs band[kBands];
};

// One band's coefficients for a one-octave band at centre f.
BandCoeffs DesignBand(double f, double rate);
// Linear factor of a band gain in dB.
float BandFactor(float db);

// A second-order section on one or two channels, single precision.
class CFilter {
 public:
  virtual ~CFilter() = default;
  virtual void Process(short* samples, int frames, int channels, int rate);
  virtual void Recalculate() = 0;
  void SetCutoff(int hz) { m_cutoff = hz; }

  int m_rate = 44100;
  int m_cutoff = 0;
  float m_q = 1.0f;
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  int x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};

 protected:
  void Prepare(float* cosw, float* n, float* alpha) const;
};

class CHighPassFilter : public virtual CFilter {
 public:
  void Recalculate() override;
};

class CLowPassFilter : public virtual CFilter {
 public:
  void Recalculate() override;
};

// High-pass then low-pass on the same data.
class CBandPassFilter {
 public:
  void Process(short* samples, int frames, int channels, int rate) {
    high.Process(samples, frames, channels, rate);
    low.Process(samples, frames, channels, rate);
  }
  CHighPassFilter high;
  CLowPassFilter low;
};

struct Processor {
  Processor();
  void SelectSet(uint32_t rate);
  void RefillDither();
  void Equalise(short* samples, int length);
  void BandPass(short* samples, int length);

  CoeffSet sets[4];  // A 11025, B 22050, C 48000, D other (designed at 44100)
  const CoeffSet* active = nullptr;
  uint32_t activeRate = 44100;
  float gainDb[kBands][2] = {};
  float gainLin[kBands][2] = {};
  float preamp[2] = {};
  double dither[256] = {};
  int ditherPos = 0;
  double x1[kBands][2][3] = {}, y1[kBands][2][3] = {};
  double x2[kBands][2][3] = {}, y2[kBands][2][3] = {};
  uint32_t eqChannels = 2, eqRate = 44100;

  bool lowPass = false, highPass = false;
  uint32_t lowCutoff = 20000, highCutoff = 20;
  uint32_t bpChannels = 2, bpRate = 44100;
  CHighPassFilter highFilter;
  CLowPassFilter lowFilter;
  CBandPassFilter bandFilter;
};

}  // namespace vlqeq
