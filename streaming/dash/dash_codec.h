// What the DASH track writers take from H.264 and H.265 parameter sets and
// slice headers (read by the bitstream toolkit), and the codec strings of
// the manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dash {

// Picture kind of an access unit, as the segment cuts use it.
enum PictureKind : int32_t {
  PICTURE_KIND_B = 0,
  PICTURE_KIND_P = 1,
  PICTURE_KIND_I = 2,
  PICTURE_KIND_OTHER = 3,
};

struct H264SpsInfo {
  uint32_t profile_idc = 0;
  uint32_t constraint_flags = 0;  // the SPS's third byte
  uint32_t level_idc = 0;
  uint32_t chroma_format_idc = 1;
  uint32_t frame_mbs_only_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  // Cropped by the chroma format's crop units; 0 when the fields are cut
  // off or give no 16-bit size.
  uint32_t width = 0;
  uint32_t height = 0;
};

struct H265SpsInfo {
  uint32_t general_profile_space = 0;
  uint32_t general_tier_flag = 0;
  uint32_t general_profile_idc = 0;
  uint8_t general_profile_compatibility_flag[32] = {};
  uint32_t general_progressive_source_flag = 0;
  uint32_t general_interlaced_source_flag = 0;
  uint32_t general_non_packed_constraint_flag = 0;
  uint32_t general_frame_only_constraint_flag = 0;
  uint32_t general_level_idc = 0;
  uint32_t sps_temporal_id_nesting_flag = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t separate_colour_plane_flag = 0;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  uint32_t conf_win_left_offset = 0;
  uint32_t conf_win_right_offset = 0;
  uint32_t conf_win_top_offset = 0;
  uint32_t conf_win_bottom_offset = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  uint32_t min_spatial_segmentation_idc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct H265PpsInfo {
  uint32_t dependent_slice_segments_enabled_flag = 0;
  uint32_t num_extra_slice_header_bits = 0;
  uint32_t tiles_enabled_flag = 0;
  uint32_t entropy_coding_sync_enabled_flag = 0;
};

// What the HEVCDecoderConfigurationRecord takes from the parameter sets.
struct HevcConfigValues {
  uint32_t general_profile_space = 0;
  uint32_t general_tier_flag = 0;
  uint32_t general_profile_idc = 0;
  uint32_t general_profile_compatibility_flags = 0;  // flag 0 in the top bit
  uint8_t constraint_byte = 0;  // progressive, interlaced, non-packed, frame-only in the top bits
  uint32_t general_level_idc = 0;
  uint32_t min_spatial_segmentation_idc = 0;
  uint32_t parallelismType = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t temporalIdNested = 0;
};

// The parsers take a whole NAL unit (header included, emulation-prevention
// bytes still in) and never read past it. A truncated unit gives zero for
// what it lacks (the picture size 0 when its fields are cut). False when a
// field lies beyond the standard's limits (ids, loop counts, short-term
// sets, CPB counts, sub-layers, bit depths, block sizes): the parse ends
// there and every value is as the struct's defaults give it.
bool ParseH264Sps(const unsigned char* nal, size_t length, H264SpsInfo& sps);
bool ParseH265Sps(const unsigned char* nal, size_t length, H265SpsInfo& sps);
bool ParseH265Pps(const unsigned char* nal, size_t length, H265PpsInfo& pps);

// Picture kind of one slice NAL unit (H.264 types 1 and 5: slice_type
// modulo 5, I, P or B; H.265 VCL types 0 to 9 and 16 to 21);
// PICTURE_KIND_OTHER for SP, SI, other units and slice types that cannot be
// read. For a dependent H.265 slice segment `dependent` is set and the
// kind is to be left as the earlier segments set it.
PictureKind ReadH264SliceType(const unsigned char* nal, size_t length);
PictureKind ReadH265SliceType(const unsigned char* nal, size_t length, const H265SpsInfo& sps,
                              const H265PpsInfo& pps, bool* dependent);

HevcConfigValues MakeHevcConfigValues(const H265SpsInfo& sps, const H265PpsInfo& pps);

std::string H264CodecString(const H264SpsInfo& sps);  // "avc1.640028"
std::string H265CodecString(const H265SpsInfo& sps);  // "hvc1.1.6.L93.90"

}  // namespace dash
