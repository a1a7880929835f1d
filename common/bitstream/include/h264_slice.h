// H.264 slice header, read from the NAL unit as it is in the stream (header
// byte first, emulation prevention still in): only the bytes the fields
// need are unescaped, into a buffer of the reader's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "h264_params.h"

namespace velkbits {

// The fields through redundant_pic_cnt; those not reached keep 0.
struct H264SliceHeader {
  int nal_unit_type = 0;
  int nal_ref_idc = 0;
  uint32_t first_mb = 0;
  uint32_t slice_type = 0;  // as coded (0 to 9)
  uint32_t pps_id = 0;      // as coded; the caller looks the set up
  uint32_t colour_plane_id = 0;
  uint32_t frame_num = 0;
  bool field = false;
  bool bottom = false;
  uint32_t idr_pic_id = 0;
  uint32_t poc_lsb = 0;
  int32_t delta_poc_bottom = 0;
  int32_t delta_poc[2] = {};
  uint32_t redundant_pic_cnt = 0;
  bool type_read = false;   // through slice_type
  bool start_read = false;  // through pic_parameter_set_id
  bool poc_read = false;    // through the picture order fields

  bool Idr() const { return nal_unit_type == 5; }
  // slice_type modulo 5: 0 P, 1 B, 2 I, 3 SP, 4 SI.
  uint32_t Kind() const { return slice_type % 5; }
};

enum class H264SliceResult {
  kInvalid,   // not a unit with a slice header, or slice_type above 9
  kCutShort,  // the unit ended first; the fields read are kept
  kComplete,
};

class CH264SliceReader {
 public:
  // The unit of `size` bytes at `nal` (the caller keeps it alive).
  CH264SliceReader(const uint8_t* nal, size_t size);

  // nal_unit_type, nal_ref_idc, first_mb_in_slice, slice_type and
  // pic_parameter_set_id (types 1, 2 and 5 only).
  H264SliceResult ReadStart(H264SliceHeader* h);
  // After ReadStart: the rest, with the parameter sets pps_id names.
  H264SliceResult ReadRest(const H264Sps& sps, const H264Pps& pps, H264SliceHeader* h);

 private:
  // Unescapes up to `bytes` payload bytes in all; false when none came.
  bool Extend(size_t bytes);
  template <typename Fields>
  H264SliceResult Read(Fields&& fields);

  // No header reaches past this many payload bytes: seven Exp-Golomb codes
  // of at most 63 bits and 20 bits of fixed fields (461 bits).
  static constexpr size_t kMaxBytes = 64;
  static constexpr size_t kFirstBytes = 16;

  const uint8_t* m_nal;
  size_t m_size;
  size_t m_in = 1;  // payload bytes taken (after the header byte)
  int m_zeros = 0;
  uint8_t m_rbsp[kMaxBytes];
  size_t m_len = 0;
  uint64_t m_bits = 0;  // bits consumed by the parts read
};

// Both parts with one pair of parameter sets, whatever pps_id says.
H264SliceResult ReadH264SliceHeader(const uint8_t* nal, size_t size, const H264Sps& sps, const H264Pps& pps,
                                    H264SliceHeader* h);

// False when an emulation-prevention byte (03 after two zero bytes) is
// followed by a byte above 3, which no encoder writes. Reads the unit
// without copying it.
bool EmulationPreventionSound(const uint8_t* nal, size_t size);

}  // namespace velkbits
