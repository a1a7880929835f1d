// AC-3 sync information, bit stream information and audio blocks, the
// stream information record and the inverse transforms.
#pragma once

#include "push_decoder.h"

namespace vlqadec {

class Ac3BitstreamState {
 public:
  Ac3BitstreamState();
  // Frame size in bytes of the 7 header bytes, 0 when they are no frame.
  int ParseSyncInfo(const uint8_t* p);
  void ResetMixLevels();

  double centre_mix = 1.0;
  double surround_mix = 1.0;
  double dynamic_gain = 1.0;
};

}  // namespace vlqadec
