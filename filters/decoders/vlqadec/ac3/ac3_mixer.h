// Mixing of the transformed stream channels onto the output layout, the
// A/52 window and overlap-add, full-scale and dynamic-range gain, the
// automatic gain and clipping.
#pragma once

#include "push_decoder.h"

namespace vlqadec {

class Ac3Mixer {
 public:
  Ac3Mixer();
  ~Ac3Mixer();
  Ac3Mixer(const Ac3Mixer&) = delete;
  Ac3Mixer& operator=(const Ac3Mixer&) = delete;

  // Overlap to 0, dynamic-range gain 1, gain 4.5, automatic gain off.
  void Reset();
  // Builds the matrix from the input layout to the output layout with the
  // centre, surround and LFE levels.
  void BuildMixMatrix();
  // Mixes rows by input slot of `first` and `second` (6 x 256 each); on
  // return the rows of `first` hold the output by output slot.
  void MixAndWindow(double* first, const double* second);

  // Channel count of a channel mode (LFE included).
  static int ModeChannels(int mode);

  Ac3Layout input;
  Ac3Layout output;
  double centre_level = 1.0;
  double surround_level = 1.0;
  double lfe_level = 1.0;
  double full_scale = 1.0;
  double dynamic_gain = 1.0;
  double ceiling = 4.5;
  double gain = 1.0;
  bool auto_gain = false;
  bool simd = false;  // two-lane SSE2 mixing and scaling
  double matrix[6][6] = {};

  const double* Overlap(int slot) const { return overlap_ + slot * 256; }

 private:
  void MixScalar(double* out, const double* in, double k, const double* window) const;
  void MixSimd(double* out, const double* in, double k, const double* window) const;
  void ScaleRows(double* rows, double r) const;
  int AddAndClip(double* out, const double* overlap, double f) const;

  // The reduced matrix: nonzero entries per output slot.
  int terms_[6] = {};
  int term_in_[6][6] = {};
  double term_gain_[6][6] = {};
  int nout_ = 0;
  double* overlap_ = nullptr;  // 6 x 256, 16-byte aligned
};

}  // namespace vlqadec
