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
  bool simd = false;
  double matrix[6][6] = {};

  const double* Overlap(int slot) const { return overlap_ + slot * 256; }

 private:
  double* overlap_ = nullptr;  // 6 x 256, 16-byte aligned
};

}  // namespace vlqadec
