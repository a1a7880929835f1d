// The HDR colour rewrite of the HEVC sequence parameter set: BT.2020,
// SMPTE ST 2084 and BT.2020 non-constant luminance, limited range, chroma
// sample location 2, written into the SPS's VUI. An SPS outside the subset
// the rewrite carries faithfully (sub-layers, scaling lists, predicted or
// differing short-term sets, more than four entries in a list, long-term
// pictures, HRD parameters, extensions in use) passes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkamdvce {

struct HevcSps {
  uint32_t sps_video_parameter_set_id;
  uint32_t sps_max_sub_layers_minus1;
  uint32_t sps_temporal_id_nesting_flag;
  uint8_t profile_tier_level[12];
  uint32_t sps_seq_parameter_set_id;
  uint32_t chroma_format_idc;
  uint32_t separate_colour_plane_flag;
  uint32_t pic_width_in_luma_samples, pic_height_in_luma_samples;
  uint32_t conformance_window_flag;
  uint32_t conf_win_offset[4];
  uint32_t bit_depth_luma_minus8, bit_depth_chroma_minus8;
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint32_t sps_sub_layer_ordering_info_present_flag;
  uint32_t sps_max_dec_pic_buffering_minus1, sps_max_num_reorder_pics, sps_max_latency_increase_plus1;
  uint32_t log2_min_luma_coding_block_size_minus3, log2_diff_max_min_luma_coding_block_size;
  uint32_t log2_min_luma_transform_block_size_minus2, log2_diff_max_min_luma_transform_block_size;
  uint32_t max_transform_hierarchy_depth_inter, max_transform_hierarchy_depth_intra;
  uint32_t scaling_list_enabled_flag;
  uint32_t amp_enabled_flag, sample_adaptive_offset_enabled_flag, pcm_enabled_flag;
  uint32_t pcm_sample_bit_depth_luma_minus1, pcm_sample_bit_depth_chroma_minus1;
  uint32_t log2_min_pcm_luma_coding_block_size_minus3, log2_diff_max_min_pcm_luma_coding_block_size;
  uint32_t pcm_loop_filter_disabled_flag;
  uint32_t num_short_term_ref_pic_sets;
  uint32_t inter_ref_pic_set_prediction_flag;
  uint32_t num_negative_pics, num_positive_pics;
  uint32_t delta_poc_s0_minus1[4], used_by_curr_pic_s0_flag[4];
  uint32_t delta_poc_s1_minus1[4], used_by_curr_pic_s1_flag[4];
  uint32_t long_term_ref_pics_present_flag;
  uint32_t num_long_term_ref_pics_sps;
  uint32_t sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag;
  uint32_t vui_parameters_present_flag;
  uint32_t aspect_ratio_info_present_flag, aspect_ratio_idc, sar_width, sar_height;
  uint32_t overscan_info_present_flag, overscan_appropriate_flag;
  uint32_t video_signal_type_present_flag, video_format, video_full_range_flag, colour_description_present_flag;
  uint32_t colour_primaries, transfer_characteristics, matrix_coeffs;
  uint32_t chroma_loc_info_present_flag, chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field;
  uint32_t neutral_chroma_indication_flag, field_seq_flag, frame_field_info_present_flag;
  uint32_t default_display_window_flag;
  uint32_t def_disp_win_offset[4];
  uint32_t vui_timing_info_present_flag, vui_num_units_in_tick, vui_time_scale;
  uint32_t vui_poc_proportional_to_timing_flag, vui_num_ticks_poc_diff_one_minus1;
  uint32_t vui_hrd_parameters_present_flag;
  uint32_t bitstream_restriction_flag, tiles_fixed_structure_flag, motion_vectors_over_pic_boundaries_flag;
  uint32_t restricted_ref_pic_lists_flag, min_spatial_segmentation_idc, max_bytes_per_pic_denom;
  uint32_t max_bits_per_min_cu_denom, log2_max_mv_length_horizontal, log2_max_mv_length_vertical;
  uint32_t sps_extension_present_flag;
};

// One encoded buffer as the wrapper queues it.
struct VCEOutData {
  int64_t time = 0;
  std::vector<uint8_t> data;
};

// Parses the unescaped SPS payload (NAL header included); false when the
// bits run out or the SPS lies outside the subset.
bool ParseHevcSps(const uint8_t* rbsp, size_t size, HevcSps* sps);
// The SPS payload after the NAL header, with its trailing bits, unescaped.
std::vector<uint8_t> WriteHevcSps(const HevcSps& sps);

// Fills out->data with the buffer, its first SPS rewritten (or unchanged).
void RewriteHevcSpsColour(const uint8_t* data, size_t size, VCEOutData* out);

}  // namespace velkamdvce
