// H.264 picture order count (POC) of each picture from its first slice
// header, for all three picture order types, with the state it carries
// from picture to picture.
#pragma once

#include <cstdint>

#include "h264_params.h"
#include "h264_slice.h"

namespace velkbits {

class CH264PocCounter {
 public:
  // Forgets the pictures before (the state at the start of a stream).
  void Reset();
  // The picture's order count: the smaller of its two field counts for a
  // frame, its own field's for a field. An IDR picture (nal_unit_type 5)
  // starts the count afresh. Sums of coded offsets wrap in 64 bits rather
  // than overflow. `mmco5`: the picture carries
  // memory_management_control_operation 5 (the reader does not reach it),
  // which the pictures after it count from as from an IDR picture.
  int64_t Next(const H264Sps& sps, const H264SliceHeader& h, bool mmco5 = false);

 private:
  int64_t m_prevMsb = 0;  // of the last reference picture (type 0)
  int64_t m_prevLsb = 0;
  int64_t m_prevFrameNumOffset = 0;  // of the last picture (types 1 and 2)
  int64_t m_prevFrameNum = 0;
};

}  // namespace velkbits
