// The sample aspect that opens an H.264 or HEVC VUI (the two share its
// syntax): aspect_ratio_info_present_flag, aspect_ratio_idc and, for 255,
// sar_width and sar_height.
#pragma once

#include "bitsaver.h"

namespace velkbits {

template <class Sps>
void ReadVuiAspect(CBitReader& r, Sps* s) {
  s->aspect_info = r.GetBits(1) != 0;
  if (!s->aspect_info) return;
  s->aspect_idc = r.GetBits(8);
  if (s->aspect_idc == 255) {
    s->sar_width = r.GetBits(16);
    s->sar_height = r.GetBits(16);
  }
}

}  // namespace velkbits
