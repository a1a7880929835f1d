// H.264 sequence and picture parameter sets, read from their RBSP (the NAL
// header byte first, emulation prevention removed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkbits {

struct H264Sps {
  int profile = 0;
  int constraints = 0;
  int level = 0;
  int id = 0;
  int chroma_format = 1;
  bool separate_colour_plane = false;
  int bit_depth_luma = 8;
  int bit_depth_chroma = 8;
  int log2_max_frame_num = 4;
  // Picture order count fields.
  int poc_type = 0;
  int log2_max_poc_lsb = 4;
  bool delta_pic_order_always_zero = false;
  int offset_for_non_ref_pic = 0;
  int offset_for_top_to_bottom = 0;
  std::vector<int> offset_for_ref_frame;
  int max_num_ref_frames = 0;
  uint32_t width_mbs_minus1 = 0;
  uint32_t height_map_units_minus1 = 0;
  bool frame_mbs_only = true;
  bool direct_8x8 = false;
  bool cropping = false;
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  bool size_read = false;  // the picture size fields were read
  bool core_read = false;  // everything up to frame_cropping_flag was read
  bool crop_read = false;  // and the cropping offsets (when present)
  // VUI sample aspect (sar_* only for aspect_idc 255).
  bool aspect_info = false;
  uint32_t aspect_idc = 0;
  uint32_t sar_width = 0, sar_height = 0;
  // Video usability timing; timing_read once its presence is known.
  bool timing_read = false;
  bool timing = false;
  uint32_t units_in_tick = 0;
  uint32_t time_scale = 0;
  // HRD delay field lengths (bits), the picture-structure flag and the
  // reorder limits of the bitstream restriction.
  bool hrd = false;  // NAL or VCL HRD parameters present
  int cpb_removal_delay_length = 0;
  int dpb_output_delay_length = 0;
  bool pic_struct_present = false;
  bool vui_read = false;     // the VUI read through pic_struct_present_flag
  bool restriction = false;  // the reorder limits below were read
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;

  // Luma width and height in whole macroblocks (map units of two for
  // field-coded streams), in 64 bits held at the largest 32-bit value.
  uint32_t Width() const;
  uint32_t Height() const;
};

enum class H264SpsResult {
  kInvalid,   // a field holds a value no stream may carry; the rest not read
  kCutShort,  // the data ended first; what was read is kept
  kComplete,
};

// Reads an SPS. Refused as invalid: seq_parameter_set_id above 31,
// chroma_format_idc above 3, bit depths above 14, log2_max_frame_num and
// log2_max_pic_order_cnt_lsb above 16, pic_order_cnt_type above 2, a cycle
// of more than 255 reference frames. Scaling lists are skipped with their
// deltas summed in 64 bits.
H264SpsResult ReadH264Sps(const uint8_t* rbsp, size_t size, H264Sps* sps);

struct H264Pps {
  int id = 0;
  int sps_id = 0;
  bool entropy_coding_mode = false;
  bool bottom_field_pic_order = false;
  uint32_t slice_groups_minus1 = 0;
  // Through redundant_pic_cnt_present_flag; tail_read once they were read
  // (not for more than 8 slice groups).
  bool tail_read = false;
  uint32_t num_ref_idx_default_minus1[2] = {};
  bool weighted_pred = false;
  int weighted_bipred_idc = 0;
  bool deblocking_filter_control_present = false;
  bool constrained_intra_pred = false;
  bool redundant_pic_cnt_present = false;
};

// Reads a PPS through redundant_pic_cnt_present_flag; false when cut short
// before num_slice_groups_minus1 or an id is out of range (a set cut short
// later keeps tail_read false).
bool ReadH264Pps(const uint8_t* rbsp, size_t size, H264Pps* pps);

}  // namespace velkbits
