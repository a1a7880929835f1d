// What the track writers take from the parameter sets and slice headers,
// and the codec strings.
#include "dash_codec.h"

#include <cstdio>
#include <cstdint>
#include <vector>

#include "bitsaver.h"
#include "h264_params.h"
#include "h264_slice.h"
#include "hevc_params.h"
#include "nal_types.h"
#include "nal_units.h"

using velkbits::CBitOverrun;
using velkbits::CBitReader;

namespace dash {

namespace {

// The unit without its emulation-prevention bytes, the first `limit` at
// most.
std::vector<uint8_t> Unescaped(const uint8_t* nal, size_t size, size_t limit = SIZE_MAX) {
  // The limit counts raw bytes, before the emulation-prevention bytes go, so the result can be
  // shorter than it: 48 raw bytes with one such byte inside leave 47. The NAL unit header stays in
  // front, so readers of the result must step over it themselves.
  std::vector<uint8_t> out;
  velkbits::RemoveEmulationPrevention(nal, size < limit ? size : limit, &out);
  return out;
}

// Derived picture size, 0 unless it is a positive 16-bit value.
uint32_t Dimension(int64_t coded, int64_t crop) {
  // Signed 64-bit arithmetic lets a crop larger than the picture come out negative and give 0,
  // where unsigned values would wrap to a huge size.
  const int64_t v = coded - crop;
  return v > 0 && v <= 0xFFFF ? uint32_t(v) : 0;
}

}  // namespace

// The result is reset first, so nothing from an earlier parameter set survives a failure. Only an
// invalid unit gives false; one cut short gives true with the fields that were read, so a caller
// that needs the size must check width and height for 0.
bool ParseH264Sps(const unsigned char* nal, size_t length, H264SpsInfo& sps) {
  sps = H264SpsInfo();
  const std::vector<uint8_t> rbsp = Unescaped(nal, length);
  velkbits::H264Sps s;
  if (velkbits::ReadH264Sps(rbsp.data(), rbsp.size(), &s) == velkbits::H264SpsResult::kInvalid) return false;
  sps.profile_idc = uint32_t(s.profile);
  sps.constraint_flags = uint32_t(s.constraints);
  sps.level_idc = uint32_t(s.level);
  sps.chroma_format_idc = uint32_t(s.chroma_format);
  sps.frame_mbs_only_flag = s.core_read && s.frame_mbs_only ? 1 : 0;
  sps.pic_width_in_mbs_minus1 = s.width_mbs_minus1;
  sps.pic_height_in_map_units_minus1 = s.height_map_units_minus1;
  sps.frame_crop_left_offset = s.crop_left;
  sps.frame_crop_right_offset = s.crop_right;
  sps.frame_crop_top_offset = s.crop_top;
  sps.frame_crop_bottom_offset = s.crop_bottom;
  if (!s.crop_read) return true;  // cut short: no size
  // Crop units follow the chroma format: 2 x 2 samples for 4:2:0, 2 x 1
  // for 4:2:2, 1 x 1 for 4:4:4 and monochrome, rows doubled for fields.
  const int64_t fields = 2 - int64_t(sps.frame_mbs_only_flag);
  // Separately coded colour planes are each coded like monochrome, so their crop offsets count
  // single samples whatever the chroma format says.
  const uint32_t chroma = s.separate_colour_plane ? 0 : sps.chroma_format_idc;
  const int64_t unit_x = chroma == 1 || chroma == 2 ? 2 : 1;
  const int64_t unit_y = (chroma == 1 ? 2 : 1) * fields;
  // The offsets are widened before they are added, so two large 32-bit values cannot wrap. For 120
  // macroblocks and no crop the width is 16 x 120 = 1920.
  sps.width = Dimension(16 * (int64_t(s.width_mbs_minus1) + 1), unit_x * (int64_t(s.crop_left) + s.crop_right));
  // A map unit covers 16 rows in frame-only streams and 32 otherwise. 1080 rows in 4:2:0,
  // frame-only: 68 units give 1088, and a bottom crop of 4 x 2 rows leaves 1080. With field
  // coding, 34 units give the same 1088, and a crop of 2 x 4 rows leaves 1080.
  sps.height = Dimension(16 * fields * (int64_t(s.height_map_units_minus1) + 1),
                         unit_y * (int64_t(s.crop_top) + s.crop_bottom));
  return true;
}

PictureKind ReadH264SliceType(const unsigned char* nal, size_t size) {
  if (!size || !velkbits::IsH264Slice(velkbits::H264NalType(nal[0]))) return PICTURE_KIND_OTHER;
  // Only the first bytes are needed.
  velkbits::CH264SliceReader reader(nal, size < 32 ? size : 32);
  velkbits::H264SliceHeader h;
  // The 32-byte cut may end the header early, so a partial read still counts as long as the slice
  // type was reached.
  if (reader.ReadStart(&h) == velkbits::H264SliceResult::kInvalid || !h.type_read) return PICTURE_KIND_OTHER;
  switch (h.Kind()) {
    case 0: return PICTURE_KIND_P;
    case 1: return PICTURE_KIND_B;
    case 2: return PICTURE_KIND_I;
    default: return PICTURE_KIND_OTHER;
  }
}

bool ParseH265Sps(const unsigned char* nal, size_t length, H265SpsInfo& sps) {
  sps = H265SpsInfo();
  const std::vector<uint8_t> rbsp = Unescaped(nal, length);
  velkbits::HevcSps s;
  if (velkbits::ReadHevcSps(rbsp.data(), rbsp.size(), &s) == velkbits::HevcSpsResult::kInvalid) return false;
  const velkbits::HevcProfileTierLevel& p = s.ptl;
  sps.general_profile_space = uint32_t(p.profile_space);
  sps.general_tier_flag = p.tier;
  sps.general_profile_idc = uint32_t(p.profile_idc);
  // The first flag of the stream is the top bit of the word: 0x60000000 sets flags 1 and 2.
  for (int j = 0; j < 32; ++j) sps.general_profile_compatibility_flag[j] = uint8_t((p.compatibility >> (31 - j)) & 1);
  sps.general_progressive_source_flag = p.progressive_source;
  sps.general_interlaced_source_flag = p.interlaced_source;
  sps.general_non_packed_constraint_flag = p.non_packed_constraint;
  sps.general_frame_only_constraint_flag = p.frame_only_constraint;
  sps.general_level_idc = uint32_t(p.level_idc);
  sps.sps_temporal_id_nesting_flag = s.temporal_id_nesting;
  sps.chroma_format_idc = uint32_t(s.chroma_format);
  sps.separate_colour_plane_flag = s.separate_colour_plane;
  sps.pic_width_in_luma_samples = s.width;
  sps.pic_height_in_luma_samples = s.height;
  sps.conf_win_left_offset = s.conf_left;
  sps.conf_win_right_offset = s.conf_right;
  sps.conf_win_top_offset = s.conf_top;
  sps.conf_win_bottom_offset = s.conf_bottom;
  if (s.size_read) {
    const uint32_t chroma = sps.chroma_format_idc;
    const bool sub_sampled = !s.separate_colour_plane;
    const int64_t sub_width = (chroma == 1 || chroma == 2) && sub_sampled ? 2 : 1;
    const int64_t sub_height = chroma == 1 && sub_sampled ? 2 : 1;
    sps.width = Dimension(s.width, sub_width * (int64_t(s.conf_left) + s.conf_right));
    // The conformance window counts chroma units, so 4:2:0 offsets are doubled: 1088 coded rows
    // with a bottom offset of 4 give 1080.
    sps.height = Dimension(s.height, sub_height * (int64_t(s.conf_top) + s.conf_bottom));
  }
  sps.bit_depth_luma_minus8 = uint32_t(s.bit_depth_luma - 8);
  sps.bit_depth_chroma_minus8 = uint32_t(s.bit_depth_chroma - 8);
  sps.log2_min_luma_coding_block_size_minus3 = uint32_t(s.log2_min_cb_minus3);
  sps.log2_diff_max_min_luma_coding_block_size = uint32_t(s.log2_diff_max_min_cb);
  // Taken only from a VUI read to its end.
  sps.min_spatial_segmentation_idc = s.vui_read ? s.min_spatial_segmentation : 0;
  return true;
}

// Reads as far as the tile and wavefront flags that MakeHevcConfigValues needs, and on the way
// picks up the two fields ReadH265SliceType depends on. Many elements have variable length, so
// each one in between must be read in order even though its value is dropped.
bool ParseH265Pps(const unsigned char* nal, size_t size, H265PpsInfo& pps) {
  pps = H265PpsInfo();
  const std::vector<uint8_t> rbsp = Unescaped(nal, size);
  CBitReader r(rbsp.data(), int32_t(rbsp.size()));
  // A unit cut short keeps what was read.
  try {
    // Two bytes of NAL unit header.
    r.SkipBits(16);
    r.ReadUE();  // pps_pic_parameter_set_id
    r.ReadUE();  // pps_seq_parameter_set_id
    pps.dependent_slice_segments_enabled_flag = r.GetBits(1);
    r.SkipBits(1);  // output_flag_present_flag
    pps.num_extra_slice_header_bits = r.GetBits(3);
    r.SkipBits(2);  // sign_data_hiding_enabled_flag, cabac_init_present_flag
    r.ReadUE();     // num_ref_idx_l0_default_active_minus1
    r.ReadUE();     // num_ref_idx_l1_default_active_minus1
    r.ReadSE();     // init_qp_minus26
    r.SkipBits(2);  // constrained_intra_pred_flag, transform_skip_enabled_flag
    // The depth is present only when the flag is set; reading it regardless would shift every
    // later field.
    if (r.GetBits(1)) r.ReadUE();  // cu_qp_delta_enabled_flag, diff_cu_qp_delta_depth
    r.ReadSE();     // pps_cb_qp_offset
    r.ReadSE();     // pps_cr_qp_offset
    r.SkipBits(4);  // slice chroma qp offsets, weighted pred and bipred, transquant bypass
    pps.tiles_enabled_flag = r.GetBits(1);
    pps.entropy_coding_sync_enabled_flag = r.GetBits(1);
  } catch (const CBitOverrun&) {
  }
  return true;
}

// Walks the slice segment header up to slice_type. The layout depends on the parameter sets, so
// sps and pps must be the ones this slice uses; the id in the slice is skipped, not compared.
PictureKind ReadH265SliceType(const unsigned char* nal, size_t size, const H265SpsInfo& sps,
                              const H265PpsInfo& pps, bool* dependent) {
  if (dependent) *dependent = false;
  if (size < 2) return PICTURE_KIND_OTHER;
  const int type = velkbits::HevcNalType(nal[0]);
  if (!velkbits::IsHevcSlice(type)) return PICTURE_KIND_OTHER;
  const std::vector<uint8_t> rbsp = Unescaped(nal, size, 48);
  CBitReader r(rbsp.data(), int32_t(rbsp.size()));
  uint32_t slice_type = 0;
  try {
    r.SkipBits(16);
    const bool first = r.GetBits(1) != 0;
    if (velkbits::IsHevcIrap(type)) r.SkipBits(1);  // no_output_of_prior_pics_flag
    r.ReadUE();                                      // slice_pic_parameter_set_id
    if (!first) {
      // The bit exists only if the PPS enables dependent segments. Such a segment carries no slice
      // type of its own, so the caller is told through the flag and gets no kind.
      if (pps.dependent_slice_segments_enabled_flag && r.GetBits(1)) {
        if (dependent) *dependent = true;
        return PICTURE_KIND_OTHER;
      }
      // Base-2 logarithm of the coding tree block size: 0 + 3 + 3 = 6 means 64 x 64.
      const uint32_t ctb_log2 = sps.log2_min_luma_coding_block_size_minus3 + 3 +
                                sps.log2_diff_max_min_luma_coding_block_size;
      if (ctb_log2 > 31) return PICTURE_KIND_OTHER;
      const uint64_t ctb = uint64_t(1) << ctb_log2;
      // Partial blocks at the right and bottom edges count as whole ones: 1920 x 1080 with 64 x 64
      // blocks gives 30 x 17 = 510.
      const uint64_t ctbs = ((sps.pic_width_in_luma_samples + ctb - 1) / ctb) *
                            ((sps.pic_height_in_luma_samples + ctb - 1) / ctb);
      // The address takes the smallest number of bits that can number all blocks: 510 blocks need
      // 9, as 2^9 = 512. A wrong width would make the slice type come from the wrong bits.
      int bits = 0;
      while (bits < 64 && (uint64_t(1) << bits) < ctbs) ++bits;
      r.SkipBits(uint32_t(bits));  // slice_segment_address
    }
    r.SkipBits(pps.num_extra_slice_header_bits);
    slice_type = r.ReadUE();
  } catch (const CBitOverrun&) {
    return PICTURE_KIND_OTHER;
  }
  // H.265 numbers B as 0 and P as 1, the reverse of H.264, so the two mappings cannot be shared.
  switch (slice_type) {
    case 0: return PICTURE_KIND_B;
    case 1: return PICTURE_KIND_P;
    case 2: return PICTURE_KIND_I;
    default: return PICTURE_KIND_OTHER;
  }
}

namespace {

// Undoes the split in ParseH265Sps: flag 0 ends up in bit 31, so flags 1 and 2 give 0x60000000.
uint32_t CompatibilityFlags(const H265SpsInfo& sps) {
  uint32_t v = 0;
  for (int j = 0; j < 32; ++j) v = (v << 1) | (sps.general_profile_compatibility_flag[j] & 1u);
  return v;
}

// The four flags fill the upper half and the lower half stays 0: progressive and frame-only give
// 0x90.
uint8_t ConstraintByte(const H265SpsInfo& sps) {
  return uint8_t(((sps.general_progressive_source_flag & 1) << 7) |
                 ((sps.general_interlaced_source_flag & 1) << 6) |
                 ((sps.general_non_packed_constraint_flag & 1) << 5) |
                 ((sps.general_frame_only_constraint_flag & 1) << 4));
}

// Both tools together must be tested first, since either later test would also match and report
// just one of them.
uint32_t ParallelismType(const H265PpsInfo& pps) {
  if (pps.entropy_coding_sync_enabled_flag && pps.tiles_enabled_flag) return 0;
  if (pps.entropy_coding_sync_enabled_flag) return 3;
  if (pps.tiles_enabled_flag) return 2;
  return 1;
}

}  // namespace

HevcConfigValues MakeHevcConfigValues(const H265SpsInfo& sps, const H265PpsInfo& pps) {
  HevcConfigValues v;
  v.general_profile_space = sps.general_profile_space;
  v.general_tier_flag = sps.general_tier_flag;
  v.general_profile_idc = sps.general_profile_idc;
  v.general_profile_compatibility_flags = CompatibilityFlags(sps);
  v.constraint_byte = ConstraintByte(sps);
  v.general_level_idc = sps.general_level_idc;
  v.min_spatial_segmentation_idc = sps.min_spatial_segmentation_idc;
  v.parallelismType = ParallelismType(pps);
  v.chroma_format_idc = sps.chroma_format_idc;
  v.bit_depth_luma_minus8 = sps.bit_depth_luma_minus8;
  v.bit_depth_chroma_minus8 = sps.bit_depth_chroma_minus8;
  v.temporalIdNested = sps.sps_temporal_id_nesting_flag;
  return v;
}

std::string H264CodecString(const H264SpsInfo& sps) {
  char text[32];
  // The masks hold each value to two hex digits. Profile 100, no constraints and level 40 give
  // avc1.640028.
  snprintf(text, sizeof text, "avc1.%02x%02x%02x", sps.profile_idc & 0xFF,
           sps.constraint_flags & 0xFF, sps.level_idc & 0xFF);
  return text;
}

std::string H265CodecString(const H265SpsInfo& sps) {
  static const char* const kSpace[] = {"", "A", "B", "C"};
  uint32_t reversed = 0;
  // Bit order is the opposite of CompatibilityFlags: flag j goes to bit j, so flags 1 and 2 print
  // as 6 instead of 60000000.
  for (int j = 0; j < 32; ++j) reversed |= uint32_t(sps.general_profile_compatibility_flag[j] & 1u) << j;
  char text[64];
  // Profile 1 with flags 1 and 2, main tier, level 93 and constraint byte 0x90 gives
  // hvc1.1.6.L93.90. The level is printed in decimal, the flags and constraints in hex.
  snprintf(text, sizeof text, "hvc1.%s%u.%x.%c%u.%02x", kSpace[sps.general_profile_space & 3],
           sps.general_profile_idc, reversed, sps.general_tier_flag ? 'H' : 'L',
           sps.general_level_idc, unsigned(ConstraintByte(sps)));
  return text;
}

}  // namespace dash
