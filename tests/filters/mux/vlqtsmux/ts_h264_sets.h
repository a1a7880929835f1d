// H.264 parameter sets written field by field for the multiplexer's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "nal_writer.h"

namespace tstest {

// An SPS's fields from log2_max_frame_num on: 16 frame numbers, picture
// order type 0 with 2^(4 + poc_lsb_bits_minus4) values, 320x240 frames,
// direct_8x8_inference, no cropping or VUI.
inline void WriteSpsTail(velktest::NalWriter& b, uint64_t poc_lsb_bits_minus4, uint64_t ref_frames) {
  b.Ue(0);  // log2_max_frame_num - 4
  b.Ue(0);  // poc type 0
  b.Ue(poc_lsb_bits_minus4);
  b.Ue(ref_frames);
  b.Bits(0, 1);
  b.Ue(19);
  b.Ue(14);
  b.Bits(1, 1);  // frame_mbs_only
  b.Bits(1, 1);
  b.Bits(0, 1);
  b.Bits(0, 1);
}

// PPS 0 of SPS 0: CAVLC, one slice group, no bottom-field order or
// redundant picture counts.
inline std::vector<uint8_t> Pps() {
  velktest::NalWriter b;
  b.Ue(0);
  b.Ue(0);
  b.Bits(0, 1);
  b.Bits(0, 1);
  b.Ue(0);
  b.Ue(0);
  b.Ue(0);
  b.Bits(0, 1);
  b.Bits(0, 2);
  b.Se(0);
  b.Se(0);
  b.Se(0);
  b.Bits(1, 1);
  b.Bits(0, 1);
  b.Bits(0, 1);
  return b.Nal(0x68);
}

}  // namespace tstest
