// HEVC sequence parameter set read from its RBSP (the two NAL header bytes
// first, emulation prevention removed), and the level of a video parameter
// set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkbits {

struct HevcProfileTierLevel {
  int profile_space = 0;
  bool tier = false;
  int profile_idc = 0;
  uint32_t compatibility = 0;  // general_profile_compatibility_flag[0] in the top bit
  bool progressive_source = false;
  bool interlaced_source = false;
  bool non_packed_constraint = false;
  bool frame_only_constraint = false;
  int level_idc = 0;
};

struct HevcSps {
  int vps_id = 0;
  int max_sub_layers_minus1 = 0;
  bool temporal_id_nesting = false;
  HevcProfileTierLevel ptl;
  int id = 0;
  int chroma_format = 0;  // chroma_format_idc (0 also until read)
  bool separate_colour_plane = false;
  uint32_t width = 0;  // pic_width_in_luma_samples
  uint32_t height = 0;
  bool conformance_window = false;
  uint32_t conf_left = 0, conf_right = 0, conf_top = 0, conf_bottom = 0;
  bool size_read = false;  // through the conformance window
  int bit_depth_luma = 8;
  int bit_depth_chroma = 8;
  int log2_max_poc_lsb = 4;
  // Sub-layer ordering info of the highest sub-layer (each sub-layer's
  // when sub_layer_ordering_info_present_flag is set; the others copy it).
  uint32_t max_dec_pic_buffering_minus1[7] = {};
  uint32_t max_num_reorder[7] = {};
  uint32_t max_latency_increase_plus1[7] = {};
  bool ordering_read = false;
  int log2_min_cb_minus3 = 0;
  int log2_diff_max_min_cb = 0;
  bool blocks_read = false;  // the coding block sizes
  int num_short_term_sets = 0;
  bool long_term_refs = false;
  bool vui = false;  // vui_parameters_present_flag
  // VUI sample aspect (sar_* only for aspect_idc 255) and field coding.
  bool aspect_info = false;
  uint32_t aspect_idc = 0;
  uint32_t sar_width = 0, sar_height = 0;
  bool field_seq = false;
  // From the VUI: timing (once timing_read) and the bitstream restriction.
  bool timing_read = false;
  bool timing = false;
  uint32_t units_in_tick = 0;
  uint32_t time_scale = 0;
  bool restriction = false;
  uint32_t min_spatial_segmentation = 0;
  bool vui_read = false;  // the VUI read through its end

  // Luma size less the conformance window.
  uint32_t CroppedWidth() const;
  uint32_t CroppedHeight() const;
};

enum class HevcSpsResult {
  kInvalid,   // a field holds a value no stream may carry; the rest not read
  kCutShort,  // the data ended first; what was read is kept
  kComplete,  // read through the VUI (the extensions after it are not)
};

// Reads an SPS through the VUI: profile_tier_level (sub-layer parts
// skipped), size and conformance window, bit depths, picture order lsb
// size, sub-layer ordering, block sizes, scaling lists, PCM, short-term
// and long-term reference sets, and the VUI with its timing, HRD and
// bitstream restriction. Refused as invalid: more than 7 sub-layers, an sps
// id above 15, chroma_format_idc above 3, bit depths above 16,
// log2_max_pic_order_cnt_lsb above 16, a decoded picture buffer above 16,
// coding blocks outside 8 to 64, more than 64 short-term or 32 long-term
// sets, a short-term set of more than 16 pictures or a delta above 2^15,
// more than 32 CPBs.
HevcSpsResult ReadHevcSps(const uint8_t* rbsp, size_t size, HevcSps* sps);

// The timing of a VPS (NAL header included, emulation prevention removed):
// false when it carries none or is cut short before it.
bool ReadHevcVpsTiming(const uint8_t* rbsp, size_t size, uint32_t* units_in_tick, uint32_t* time_scale);

// general_level_idc of a VPS (NAL header included, emulation prevention
// removed); -1 when too short.
int HevcVpsLevelIdc(const uint8_t* rbsp, size_t size);

}  // namespace velkbits
