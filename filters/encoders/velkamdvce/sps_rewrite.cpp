/*
 * Patches the colour description of the first HEVC SPS in an encoded buffer and keeps the bytes
 * around it. RewriteHevcSpsColour finds the unit, strips its emulation prevention bytes, has Parse
 * fill an HevcSps record, changes the colour fields and lets Write turn the record back into bits.
 * Parse and Write walk the same syntax in the same order, so a field added to one must be added to
 * the other. The plain copy is made first, so a step that gives up leaves the caller with the
 * original bytes.
 */
#include "sps_rewrite.h"

#include <cstring>

#include "bitsaver.h"
#include "nal_units.h"

namespace velkamdvce {

namespace {

using velkbits::CBitOverrun;
using velkbits::CBitReader;
using velkbits::CBitSaver;

// Ends the parse: the SPS lies outside what the rewrite carries.
[[noreturn]] void Outside() { CBitOverrun::Raise(); }

uint32_t Flag(CBitReader& r) { return r.GetBit(); }

// Reads the VUI in syntax order. Optional fields whose flag is 0 are not read and stay 0 from the
// memset in ParseHevcSps.
void ParseVui(CBitReader& r, HevcSps* s) {
  if ((s->aspect_ratio_info_present_flag = Flag(r))) {
    s->aspect_ratio_idc = r.GetBits(8);
    if (s->aspect_ratio_idc == 255) {
      s->sar_width = r.GetBits(16);
      s->sar_height = r.GetBits(16);
    }
  }
  if ((s->overscan_info_present_flag = Flag(r))) s->overscan_appropriate_flag = Flag(r);
  if ((s->video_signal_type_present_flag = Flag(r))) {
    s->video_format = r.GetBits(3);
    s->video_full_range_flag = Flag(r);
    if ((s->colour_description_present_flag = Flag(r))) {
      s->colour_primaries = r.GetBits(8);
      s->transfer_characteristics = r.GetBits(8);
      s->matrix_coeffs = r.GetBits(8);
    }
  }
  if ((s->chroma_loc_info_present_flag = Flag(r))) {
    s->chroma_sample_loc_type_top_field = r.ReadUE();
    s->chroma_sample_loc_type_bottom_field = r.ReadUE();
  }
  s->neutral_chroma_indication_flag = Flag(r);
  s->field_seq_flag = Flag(r);
  s->frame_field_info_present_flag = Flag(r);
  if ((s->default_display_window_flag = Flag(r)))
    for (uint32_t& o : s->def_disp_win_offset) o = r.ReadUE();
  if ((s->vui_timing_info_present_flag = Flag(r))) {
    s->vui_num_units_in_tick = r.GetBits(32);
    s->vui_time_scale = r.GetBits(32);
    if ((s->vui_poc_proportional_to_timing_flag = Flag(r))) s->vui_num_ticks_poc_diff_one_minus1 = r.ReadUE();
    if ((s->vui_hrd_parameters_present_flag = Flag(r))) Outside();
  }
  if ((s->bitstream_restriction_flag = Flag(r))) {
    s->tiles_fixed_structure_flag = Flag(r);
    s->motion_vectors_over_pic_boundaries_flag = Flag(r);
    s->restricted_ref_pic_lists_flag = Flag(r);
    s->min_spatial_segmentation_idc = r.ReadUE();
    s->max_bytes_per_pic_denom = r.ReadUE();
    s->max_bits_per_min_cu_denom = r.ReadUE();
    s->log2_max_mv_length_horizontal = r.ReadUE();
    s->log2_max_mv_length_vertical = r.ReadUE();
  }
}

// Reads the SPS into s in bit order. It returns normally only if the record can reproduce each
// syntax element; otherwise CBitOverrun is thrown, by Outside or by the reader, and s is left
// partly filled.
void Parse(CBitReader& r, HevcSps* s) {
  r.GetBits(16);  // NAL unit header
  s->sps_video_parameter_set_id = r.GetBits(4);
  // With a single sub-layer the profile block is a fixed 96 bits, which the 12 bytes of
  // profile_tier_level hold, and one group of ordering values follows whatever its flag says.
  if ((s->sps_max_sub_layers_minus1 = r.GetBits(3)) != 0) Outside();
  s->sps_temporal_id_nesting_flag = Flag(r);
  for (uint8_t& b : s->profile_tier_level) b = uint8_t(r.GetBits(8));
  s->sps_seq_parameter_set_id = r.ReadUE();
  if ((s->chroma_format_idc = r.ReadUE()) == 3) s->separate_colour_plane_flag = Flag(r);
  s->pic_width_in_luma_samples = r.ReadUE();
  s->pic_height_in_luma_samples = r.ReadUE();
  if ((s->conformance_window_flag = Flag(r)))
    for (uint32_t& o : s->conf_win_offset) o = r.ReadUE();
  s->bit_depth_luma_minus8 = r.ReadUE();
  s->bit_depth_chroma_minus8 = r.ReadUE();
  s->log2_max_pic_order_cnt_lsb_minus4 = r.ReadUE();
  s->sps_sub_layer_ordering_info_present_flag = Flag(r);
  s->sps_max_dec_pic_buffering_minus1 = r.ReadUE();
  s->sps_max_num_reorder_pics = r.ReadUE();
  s->sps_max_latency_increase_plus1 = r.ReadUE();
  s->log2_min_luma_coding_block_size_minus3 = r.ReadUE();
  s->log2_diff_max_min_luma_coding_block_size = r.ReadUE();
  s->log2_min_luma_transform_block_size_minus2 = r.ReadUE();
  s->log2_diff_max_min_luma_transform_block_size = r.ReadUE();
  s->max_transform_hierarchy_depth_inter = r.ReadUE();
  s->max_transform_hierarchy_depth_intra = r.ReadUE();
  if ((s->scaling_list_enabled_flag = Flag(r))) Outside();
  s->amp_enabled_flag = Flag(r);
  s->sample_adaptive_offset_enabled_flag = Flag(r);
  if ((s->pcm_enabled_flag = Flag(r))) {
    s->pcm_sample_bit_depth_luma_minus1 = r.GetBits(4);
    s->pcm_sample_bit_depth_chroma_minus1 = r.GetBits(4);
    s->log2_min_pcm_luma_coding_block_size_minus3 = r.ReadUE();
    s->log2_diff_max_min_pcm_luma_coding_block_size = r.ReadUE();
    s->pcm_loop_filter_disabled_flag = Flag(r);
  }
  if ((s->num_short_term_ref_pic_sets = r.ReadUE()) > 64) Outside();
  for (uint32_t i = 0; i < s->num_short_term_ref_pic_sets; ++i) {
    // The first set carries no prediction flag. In later sets it has to be 0, so Write can emit
    // the stored 0 for each of them.
    if (i > 0 && (s->inter_ref_pic_set_prediction_flag = Flag(r))) Outside();
    const uint32_t neg = r.ReadUE(), pos = r.ReadUE();
    // Checked before the loops because the local arrays and those in HevcSps have four entries.
    if (neg > 4 || pos > 4) Outside();
    // Zeroed so that unused entries compare equal: with neg = 1, d0[1] to d0[3] are 0 in each set,
    // and memcmp over the full array judges only what was read.
    uint32_t d0[4] = {}, u0[4] = {}, d1[4] = {}, u1[4] = {};
    for (uint32_t k = 0; k < neg; ++k) d0[k] = r.ReadUE(), u0[k] = Flag(r);
    for (uint32_t k = 0; k < pos; ++k) d1[k] = r.ReadUE(), u1[k] = Flag(r);
    // Only one set is kept: every set must equal the first.
    if (i > 0 && (neg != s->num_negative_pics || pos != s->num_positive_pics ||
                  std::memcmp(d0, s->delta_poc_s0_minus1, sizeof d0) || std::memcmp(u0, s->used_by_curr_pic_s0_flag, sizeof u0) ||
                  std::memcmp(d1, s->delta_poc_s1_minus1, sizeof d1) || std::memcmp(u1, s->used_by_curr_pic_s1_flag, sizeof u1)))
      Outside();
    s->num_negative_pics = neg;
    s->num_positive_pics = pos;
    std::memcpy(s->delta_poc_s0_minus1, d0, sizeof d0);
    std::memcpy(s->used_by_curr_pic_s0_flag, u0, sizeof u0);
    std::memcpy(s->delta_poc_s1_minus1, d1, sizeof d1);
    std::memcpy(s->used_by_curr_pic_s1_flag, u1, sizeof u1);
  }
  if ((s->long_term_ref_pics_present_flag = Flag(r)))
    if ((s->num_long_term_ref_pics_sps = r.ReadUE()) != 0) Outside();
  s->sps_temporal_mvp_enabled_flag = Flag(r);
  s->strong_intra_smoothing_enabled_flag = Flag(r);
  if ((s->vui_parameters_present_flag = Flag(r))) ParseVui(r, s);
  if ((s->sps_extension_present_flag = Flag(r)))
    if (r.GetBits(8) != 0) Outside();  // four extension flags and sps_extension_4bits
  // What follows must be the trailing bits alone.
  if (r.GetBit() != 1) Outside();
  // Zero bytes left before the next start code pass here too. They are not kept: the rewritten
  // unit ends at its own byte boundary.
  while (r.BitsLeft() > 0)
    if (r.GetBit() != 0) Outside();
}

// Writes v as an unsigned Exp-Golomb code: n zero bits, then v + 1 in n + 1 bits. For v = 4, x is
// 5 (binary 101), n is 2 and the output is 00101; v = 0 gives the single bit 1.
void PutUE(CBitSaver& w, uint32_t v) {
  const uint64_t x = uint64_t(v) + 1;
  int n = 0;
  while ((x >> (n + 1)) != 0) ++n;
  if (n > 0) w.PutBits(0, n);
  // Only v = 0xFFFFFFFF gets here: x is 2^32, n is 32, and the 33 bits go out as a 1 followed by
  // 32 zeros. The 64-bit x keeps v + 1 from wrapping to 0.
  if (n + 1 > 32) {
    w.PutBits(uint32_t(x >> 32), n + 1 - 32);
    w.PutBits(uint32_t(x), 32);
  } else {
    w.PutBits(uint32_t(x), n + 1);
  }
}

// Mirror of Parse without the NAL header and the trailing bits: the header stays in the caller's
// buffer, and WriteHevcSps adds the stop bit. Each condition tests the same field as in Parse, so
// an unchanged record comes back bit for bit.
void Write(CBitSaver& w, const HevcSps& s) {
  w.PutBits(s.sps_video_parameter_set_id, 4);
  w.PutBits(s.sps_max_sub_layers_minus1, 3);
  w.PutBits(s.sps_temporal_id_nesting_flag, 1);
  for (uint8_t b : s.profile_tier_level) w.PutBits(b, 8);
  PutUE(w, s.sps_seq_parameter_set_id);
  PutUE(w, s.chroma_format_idc);
  if (s.chroma_format_idc == 3) w.PutBits(s.separate_colour_plane_flag, 1);
  PutUE(w, s.pic_width_in_luma_samples);
  PutUE(w, s.pic_height_in_luma_samples);
  w.PutBits(s.conformance_window_flag, 1);
  if (s.conformance_window_flag)
    for (uint32_t o : s.conf_win_offset) PutUE(w, o);
  PutUE(w, s.bit_depth_luma_minus8);
  PutUE(w, s.bit_depth_chroma_minus8);
  PutUE(w, s.log2_max_pic_order_cnt_lsb_minus4);
  w.PutBits(s.sps_sub_layer_ordering_info_present_flag, 1);
  PutUE(w, s.sps_max_dec_pic_buffering_minus1);
  PutUE(w, s.sps_max_num_reorder_pics);
  PutUE(w, s.sps_max_latency_increase_plus1);
  PutUE(w, s.log2_min_luma_coding_block_size_minus3);
  PutUE(w, s.log2_diff_max_min_luma_coding_block_size);
  PutUE(w, s.log2_min_luma_transform_block_size_minus2);
  PutUE(w, s.log2_diff_max_min_luma_transform_block_size);
  PutUE(w, s.max_transform_hierarchy_depth_inter);
  PutUE(w, s.max_transform_hierarchy_depth_intra);
  w.PutBits(s.scaling_list_enabled_flag, 1);
  w.PutBits(s.amp_enabled_flag, 1);
  w.PutBits(s.sample_adaptive_offset_enabled_flag, 1);
  w.PutBits(s.pcm_enabled_flag, 1);
  if (s.pcm_enabled_flag) {
    w.PutBits(s.pcm_sample_bit_depth_luma_minus1, 4);
    w.PutBits(s.pcm_sample_bit_depth_chroma_minus1, 4);
    PutUE(w, s.log2_min_pcm_luma_coding_block_size_minus3);
    PutUE(w, s.log2_diff_max_min_pcm_luma_coding_block_size);
    w.PutBits(s.pcm_loop_filter_disabled_flag, 1);
  }
  PutUE(w, s.num_short_term_ref_pic_sets);
  // Every set is written from the one stored copy, which works because Parse accepts a later set
  // only when it equals the first.
  for (uint32_t i = 0; i < s.num_short_term_ref_pic_sets; ++i) {
    if (i > 0) w.PutBits(s.inter_ref_pic_set_prediction_flag, 1);
    PutUE(w, s.num_negative_pics);
    PutUE(w, s.num_positive_pics);
    for (uint32_t k = 0; k < s.num_negative_pics && k < 4; ++k) {
      PutUE(w, s.delta_poc_s0_minus1[k]);
      w.PutBits(s.used_by_curr_pic_s0_flag[k], 1);
    }
    for (uint32_t k = 0; k < s.num_positive_pics && k < 4; ++k) {
      PutUE(w, s.delta_poc_s1_minus1[k]);
      w.PutBits(s.used_by_curr_pic_s1_flag[k], 1);
    }
  }
  w.PutBits(s.long_term_ref_pics_present_flag, 1);
  if (s.long_term_ref_pics_present_flag) PutUE(w, s.num_long_term_ref_pics_sps);
  w.PutBits(s.sps_temporal_mvp_enabled_flag, 1);
  w.PutBits(s.strong_intra_smoothing_enabled_flag, 1);
  w.PutBits(s.vui_parameters_present_flag, 1);
  if (s.vui_parameters_present_flag) {
    w.PutBits(s.aspect_ratio_info_present_flag, 1);
    if (s.aspect_ratio_info_present_flag) {
      w.PutBits(s.aspect_ratio_idc, 8);
      if (s.aspect_ratio_idc == 255) {
        w.PutBits(s.sar_width, 16);
        w.PutBits(s.sar_height, 16);
      }
    }
    w.PutBits(s.overscan_info_present_flag, 1);
    if (s.overscan_info_present_flag) w.PutBits(s.overscan_appropriate_flag, 1);
    w.PutBits(s.video_signal_type_present_flag, 1);
    if (s.video_signal_type_present_flag) {
      w.PutBits(s.video_format, 3);
      w.PutBits(s.video_full_range_flag, 1);
      w.PutBits(s.colour_description_present_flag, 1);
      if (s.colour_description_present_flag) {
        w.PutBits(s.colour_primaries, 8);
        w.PutBits(s.transfer_characteristics, 8);
        w.PutBits(s.matrix_coeffs, 8);
      }
    }
    w.PutBits(s.chroma_loc_info_present_flag, 1);
    if (s.chroma_loc_info_present_flag) {
      PutUE(w, s.chroma_sample_loc_type_top_field);
      PutUE(w, s.chroma_sample_loc_type_bottom_field);
    }
    w.PutBits(s.neutral_chroma_indication_flag, 1);
    w.PutBits(s.field_seq_flag, 1);
    w.PutBits(s.frame_field_info_present_flag, 1);
    w.PutBits(s.default_display_window_flag, 1);
    if (s.default_display_window_flag)
      for (uint32_t o : s.def_disp_win_offset) PutUE(w, o);
    w.PutBits(s.vui_timing_info_present_flag, 1);
    if (s.vui_timing_info_present_flag) {
      w.PutBits(s.vui_num_units_in_tick, 32);
      w.PutBits(s.vui_time_scale, 32);
      w.PutBits(s.vui_poc_proportional_to_timing_flag, 1);
      if (s.vui_poc_proportional_to_timing_flag) PutUE(w, s.vui_num_ticks_poc_diff_one_minus1);
      w.PutBits(s.vui_hrd_parameters_present_flag, 1);
    }
    w.PutBits(s.bitstream_restriction_flag, 1);
    if (s.bitstream_restriction_flag) {
      w.PutBits(s.tiles_fixed_structure_flag, 1);
      w.PutBits(s.motion_vectors_over_pic_boundaries_flag, 1);
      w.PutBits(s.restricted_ref_pic_lists_flag, 1);
      PutUE(w, s.min_spatial_segmentation_idc);
      PutUE(w, s.max_bytes_per_pic_denom);
      PutUE(w, s.max_bits_per_min_cu_denom);
      PutUE(w, s.log2_max_mv_length_horizontal);
      PutUE(w, s.log2_max_mv_length_vertical);
    }
  }
  w.PutBits(s.sps_extension_present_flag, 1);
  if (s.sps_extension_present_flag) w.PutBits(0, 8);
}

// Offset of the next 00 00 00 01 at or after from, or size.
size_t FourByteCode(const uint8_t* p, size_t size, size_t from, uint8_t header) {
  // A nonzero header must match the byte after the code, so one more byte has to exist; header 0
  // accepts any unit. With size 10, i runs to 5 in the first case and to 6 in the second.
  for (size_t i = from; i + 4 < size + (header ? 0 : 1); ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1 && (!header || p[i + 4] == header)) return i;
  return size;
}

}  // namespace

bool ParseHevcSps(const uint8_t* rbsp, size_t size, HevcSps* sps) {
  // Cleared before the checks, so null or short input leaves a zero record. Parse also relies on
  // absent fields being 0.
  std::memset(sps, 0, sizeof *sps);
  if (!rbsp || size < 2 || size > 0x7FFFFFFF) return false;
  try {
    CBitReader r(rbsp, int32_t(size));
    Parse(r, sps);
    return true;
  } catch (const CBitOverrun&) {
    return false;
  }
}

std::vector<uint8_t> WriteHevcSps(const HevcSps& sps) {
  // Every field fits in 40 bits: a generous bound.
  std::vector<uint8_t> out(512);
  CBitSaver w(out.data(), out.size());
  Write(w, sps);
  w.PutBits(1, 1);
  while (w.GetCachedBits() % 8) w.PutBits(0, 1);
  w.FlushBits();
  out.resize(w.Overflowed() ? 0 : w.GetLength());
  return out;
}

void RewriteHevcSpsColour(const uint8_t* data, size_t size, VCEOutData* out) {
  out->data.assign(data, data + size);
  if (!data || size < 6) return;
  // 0x42 is the first header byte of an H.265 SPS: unit type 33 shifted left by one, with the
  // layer id's top bit 0.
  const size_t i = FourByteCode(data, size, 0, 0x42);
  if (i >= size) return;
  const size_t d = i + 6;
  if (d + 3 >= size) return;
  // The unit's end is taken from the next four-byte start code. An SPS that is the last unit has
  // none and passes unchanged.
  const size_t j = FourByteCode(data, size, d, 0);
  if (j >= size || j == d) return;
  // The unescaped SPS, its two header bytes first.
  std::vector<uint8_t> rbsp;
  velkbits::RemoveEmulationPrevention(data + i + 4, j - (i + 4), &rbsp);
  HevcSps sps;
  if (!ParseHevcSps(rbsp.data(), rbsp.size(), &sps)) return;
  // The numbers come from the H.265 tables: 9 for BT.2020 primaries, 16 for ST 2084, 9 for the
  // non-constant luminance matrix and 5 for an unspecified video format. The presence flags are
  // set along with them, since Write skips a group whose flag is 0.
  sps.video_signal_type_present_flag = 1;
  sps.video_format = 5;
  sps.video_full_range_flag = 0;
  sps.colour_description_present_flag = 1;
  sps.colour_primaries = 9;
  sps.transfer_characteristics = 16;
  sps.matrix_coeffs = 9;
  sps.chroma_loc_info_present_flag = 1;
  sps.chroma_sample_loc_type_top_field = 2;
  sps.chroma_sample_loc_type_bottom_field = 2;
  const std::vector<uint8_t> payload = WriteHevcSps(sps);
  if (payload.empty()) return;
  std::vector<uint8_t> escaped;
  escaped.reserve(payload.size() + payload.size() / 2);
  // Emulation prevention: after two zeros, a byte of 0 to 3 gets a 3 in front, so that no start
  // code appears inside the unit. Payload 00 00 01 becomes 00 00 03 01. The count restarts after
  // the 3, and a zero that follows it is the first of a new run.
  int zeros = 0;
  for (uint8_t b : payload) {
    if (zeros >= 2 && b <= 3) {
      escaped.push_back(3);
      zeros = 0;
    }
    escaped.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  std::vector<uint8_t> result;
  result.reserve(size - (j - d) + escaped.size());
  result.insert(result.end(), data, data + d);
  result.insert(result.end(), escaped.begin(), escaped.end());
  result.insert(result.end(), data + j, data + size);
  out->data.swap(result);
}

}  // namespace velkamdvce
