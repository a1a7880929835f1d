// Parameter-set and slice-header readers, and the codec strings.
#include "dash_codec.h"

#include "nal_units.h"

#include <cstdio>
#include <cstdint>

namespace dash {

CDashBitReader::CDashBitReader(const unsigned char* data, size_t length) : m_pData(data), m_nLength(length) {}

uint32_t CDashBitReader::Bit() {
  const size_t p = m_nPos++;
  return p < m_nLength * 8 ? (m_pData[p >> 3] >> (7 - (p & 7))) & 1u : 0u;
}

void CDashBitReader::SkipBits(size_t n) {
  // Never past one bit behind the end: far skips of damaged sizes stay
  // without wrapping.
  const size_t end = m_nLength * 8 + 1;
  if (m_nPos >= end || n >= end - m_nPos)
    m_nPos = m_nPos > end ? m_nPos : end;
  else
    m_nPos += n;
}

uint32_t CDashBitReader::ReadBits(int n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
  return v;
}

uint32_t CDashBitReader::ReadUe() {
  int zeros = 0;
  while (zeros < 32) {
    if (m_nPos >= m_nLength * 8) {
      // No one bit left: what remains is no code at all.
      m_nPos = m_nLength * 8 + 1;
      return 0;
    }
    if (Bit()) break;
    ++zeros;
  }
  const uint64_t value = (uint64_t(1) << zeros) - 1 + ReadBits(zeros);
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
}

int32_t CDashBitReader::ReadSe() {
  // (c + 1) / 2 for odd codes, -(c / 2) for even ones; the one value past
  // the 32-bit range (2^31, from a saturated code) is held at its edge.
  const uint32_t c = ReadUe();
  if (c & 1) return c == 0xFFFFFFFFu ? INT32_MAX : int32_t((c + 1) / 2);
  return -int32_t(c / 2);
}

std::vector<unsigned char> RemoveEmulationPrevention(const unsigned char* nal, size_t size) {
  // Every 03 behind two zero bytes goes, whatever follows: an encoder
  // escapes a 03 of the data as 00 00 03 03, and ends a unit whose last
  // byte is zero with 03.
  std::vector<unsigned char> out;
  velkbits::RemoveEmulationPrevention(nal, size, &out);
  return out;
}

namespace {

// Largest values the standards allow for the counts and sizes that drive
// the readers' loops and field widths.
constexpr uint32_t kMaxPocCycle = 255;         // num_ref_frames_in_pic_order_cnt_cycle
constexpr uint32_t kMaxShortTermSets = 64;     // num_short_term_ref_pic_sets
constexpr uint32_t kMaxDeltaPocs = 16;         // pictures of one short-term set
constexpr uint32_t kMaxDeltaPocMinus1 = 32767; // delta_poc_s0/s1_minus1, abs_delta_rps_minus1
constexpr uint32_t kMaxLongTermPics = 32;      // num_long_term_ref_pics_sps
constexpr uint32_t kMaxCpbCntMinus1 = 31;      // cpb_cnt_minus1
constexpr uint32_t kMaxSubLayersMinus1 = 6;    // sps_max_sub_layers_minus1
constexpr uint32_t kMaxDpbMinus1 = 15;         // sps_max_dec_pic_buffering_minus1
constexpr uint32_t kMaxPocLsbMinus4 = 12;      // log2_max_pic_order_cnt_lsb_minus4 (and frame_num)
constexpr uint32_t kMaxCtbLog2 = 6;            // CtbLog2SizeY
constexpr uint32_t kMaxChromaFormat = 3;

// Derived picture size, 0 unless it is a positive 16-bit value.
uint32_t Dimension(int64_t coded, int64_t crop) {
  const int64_t v = coded - crop;
  return v > 0 && v <= 0xFFFF ? uint32_t(v) : 0;
}

void SkipH264ScalingList(CDashBitReader& r, int entries) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < entries; ++j) {
    if (next != 0) {
      const int64_t delta = r.ReadSe();
      next = ((last + delta) % 256 + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

bool ReadH264Sps(const uint8_t* nal, size_t size, H264SpsInfo* out) {
  const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, size);
  CDashBitReader r(rbsp.data(), rbsp.size());
  H264SpsInfo& s = *out;
  r.ReadBits(8);
  s.profile_idc = r.ReadBits(8);
  s.constraint_flags = r.ReadBits(8);
  s.level_idc = r.ReadBits(8);
  r.ReadUe();  // seq_parameter_set_id
  s.chroma_format_idc = 1;
  uint32_t separate_planes = 0;
  switch (s.profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: {
      s.chroma_format_idc = r.ReadUe();
      if (s.chroma_format_idc > kMaxChromaFormat) {
        s.chroma_format_idc = 0;
        return false;
      }
      if (s.chroma_format_idc == 3) separate_planes = r.ReadBits(1);
      r.ReadUe();                                   // bit_depth_luma_minus8
      r.ReadUe();                                   // bit_depth_chroma_minus8
      r.ReadBits(1);                                // qpprime_y_zero_transform_bypass_flag
      if (r.ReadBits(1)) {                          // seq_scaling_matrix_present_flag
        const int lists = s.chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i)
          if (r.ReadBits(1)) SkipH264ScalingList(r, i < 6 ? 16 : 64);
      }
      break;
    }
    default: break;
  }
  if (r.ReadUe() > kMaxPocLsbMinus4) return false;  // log2_max_frame_num_minus4
  const uint32_t poc_type = r.ReadUe();
  if (poc_type == 0) {
    if (r.ReadUe() > kMaxPocLsbMinus4) return false;
  } else if (poc_type == 1) {
    r.ReadBits(1);  // delta_pic_order_always_zero_flag
    r.ReadSe();     // offset_for_non_ref_pic
    r.ReadSe();     // offset_for_top_to_bottom_field
    const uint32_t cycle = r.ReadUe();
    if (cycle > kMaxPocCycle) return false;
    for (uint32_t i = 0; i < cycle && !r.PastEnd(); ++i) r.ReadSe();
  } else if (poc_type > 2) {
    return false;
  }
  r.ReadUe();     // max_num_ref_frames
  r.ReadBits(1);  // gaps_in_frame_num_value_allowed_flag
  s.pic_width_in_mbs_minus1 = r.ReadUe();
  s.pic_height_in_map_units_minus1 = r.ReadUe();
  s.frame_mbs_only_flag = r.ReadBits(1);
  if (!s.frame_mbs_only_flag) r.ReadBits(1);  // mb_adaptive_frame_field_flag
  r.ReadBits(1);                              // direct_8x8_inference_flag
  if (r.ReadBits(1)) {                        // frame_cropping_flag
    s.frame_crop_left_offset = r.ReadUe();
    s.frame_crop_right_offset = r.ReadUe();
    s.frame_crop_top_offset = r.ReadUe();
    s.frame_crop_bottom_offset = r.ReadUe();
  }
  if (r.PastEnd()) return true;  // cut short: no size from zero bits
  r.ReadBits(1);  // vui_parameters_present_flag
  // Crop units follow the chroma format: 2 x 2 samples for 4:2:0, 2 x 1
  // for 4:2:2, 1 x 1 for 4:4:4 and monochrome, rows doubled for fields.
  const int64_t fields = 2 - int64_t(s.frame_mbs_only_flag);
  const uint32_t chroma = separate_planes ? 0 : s.chroma_format_idc;
  const int64_t unit_x = chroma == 1 || chroma == 2 ? 2 : 1;
  const int64_t unit_y = (chroma == 1 ? 2 : 1) * fields;
  s.width = Dimension(16 * (int64_t(s.pic_width_in_mbs_minus1) + 1),
                      unit_x * (int64_t(s.frame_crop_left_offset) + s.frame_crop_right_offset));
  s.height = Dimension(16 * fields * (int64_t(s.pic_height_in_map_units_minus1) + 1),
                       unit_y * (int64_t(s.frame_crop_top_offset) + s.frame_crop_bottom_offset));
  return true;
}

}  // namespace

bool ParseH264Sps(const unsigned char* nal, size_t length, H264SpsInfo& sps) {
  sps = H264SpsInfo();
  if (ReadH264Sps(nal, length, &sps)) return true;
  sps = H264SpsInfo();
  return false;
}

PictureKind ReadH264SliceType(const unsigned char* nal, size_t size) {
  if (!size) return PICTURE_KIND_OTHER;
  const int type = nal[0] & 0x1F;
  if (type != 1 && type != 5) return PICTURE_KIND_OTHER;
  // Only the first bytes are needed: a slice header's start holds no more
  // than a handful of emulation-prevention bytes.
  const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, size < 32 ? size : 32);
  CDashBitReader r(rbsp.data(), rbsp.size());
  r.ReadBits(8);
  r.ReadUe();  // first_mb_in_slice
  const uint32_t slice_type = r.ReadUe();
  if (r.PastEnd() || slice_type > 9) return PICTURE_KIND_OTHER;
  switch (slice_type % 5) {
    case 0: return PICTURE_KIND_P;
    case 1: return PICTURE_KIND_B;
    case 2: return PICTURE_KIND_I;
    default: return PICTURE_KIND_OTHER;
  }
}

namespace {

// profile_tier_level(1, max_sub_layers_minus1).
void ReadProfileTierLevel(CDashBitReader& r, uint32_t max_sub_layers_minus1, H265SpsInfo& s) {
  s.general_profile_space = r.ReadBits(2);
  s.general_tier_flag = r.ReadBits(1);
  s.general_profile_idc = r.ReadBits(5);
  for (int j = 0; j < 32; ++j) s.general_profile_compatibility_flag[j] = uint8_t(r.ReadBits(1));
  s.general_progressive_source_flag = r.ReadBits(1);
  s.general_interlaced_source_flag = r.ReadBits(1);
  s.general_non_packed_constraint_flag = r.ReadBits(1);
  s.general_frame_only_constraint_flag = r.ReadBits(1);
  r.SkipBits(44);
  s.general_level_idc = r.ReadBits(8);
  bool profile_present[8] = {}, level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = r.ReadBits(1);
    level_present[i] = r.ReadBits(1);
  }
  if (max_sub_layers_minus1 > 0)
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) r.ReadBits(2);
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) r.SkipBits(88);
    if (level_present[i]) r.SkipBits(8);
  }
}

void SkipH265ScalingListData(CDashBitReader& r) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      if (!r.ReadBits(1)) {  // scaling_list_pred_mode_flag
        r.ReadUe();          // scaling_list_pred_matrix_id_delta
        continue;
      }
      const int coefs = 1 << (4 + (size_id << 1)) < 64 ? 1 << (4 + (size_id << 1)) : 64;
      if (size_id > 1) r.ReadSe();  // scaling_list_dc_coef_minus8
      for (int i = 0; i < coefs; ++i) r.ReadSe();
    }
  }
}

// The short-term sets read so far: enough of each to predict later ones.
struct ShortTermSet {
  uint32_t negatives = 0;
  uint32_t positives = 0;
  int32_t s0[kMaxDeltaPocs] = {};
  int32_t s1[kMaxDeltaPocs] = {};
  uint32_t Count() const { return negatives + positives; }
};

// st_ref_pic_set(idx) of the SPS; false on a value past its limits.
bool ReadShortTermSet(CDashBitReader& r, uint32_t idx, ShortTermSet* sets) {
  ShortTermSet& set = sets[idx];
  if (idx != 0 && r.ReadBits(1)) {  // inter_ref_pic_set_prediction_flag
    const ShortTermSet& ref = sets[idx - 1];
    const uint32_t sign = r.ReadBits(1);
    const uint32_t abs_minus1 = r.ReadUe();
    if (abs_minus1 > kMaxDeltaPocMinus1) return false;
    const int32_t delta_rps = (sign ? -1 : 1) * int32_t(abs_minus1 + 1);
    bool used[kMaxDeltaPocs + 1] = {}, use_delta[kMaxDeltaPocs + 1] = {};
    for (uint32_t j = 0; j <= ref.Count(); ++j) {
      used[j] = r.ReadBits(1);
      use_delta[j] = used[j] ? true : r.ReadBits(1) != 0;
    }
    // The derivation of the predicted set's pictures.
    uint32_t i = 0;
    auto add_negative = [&](int32_t poc) {
      if (i >= kMaxDeltaPocs) return false;
      set.s0[i++] = poc;
      return true;
    };
    for (int j = int(ref.positives) - 1; j >= 0; --j) {
      const int32_t d = ref.s1[j] + delta_rps;
      if (d < 0 && use_delta[ref.negatives + j] && !add_negative(d)) return false;
    }
    if (delta_rps < 0 && use_delta[ref.Count()] && !add_negative(delta_rps)) return false;
    for (uint32_t j = 0; j < ref.negatives; ++j) {
      const int32_t d = ref.s0[j] + delta_rps;
      if (d < 0 && use_delta[j] && !add_negative(d)) return false;
    }
    set.negatives = i;
    i = 0;
    auto add_positive = [&](int32_t poc) {
      if (set.negatives + i >= kMaxDeltaPocs) return false;
      set.s1[i++] = poc;
      return true;
    };
    for (int j = int(ref.negatives) - 1; j >= 0; --j) {
      const int32_t d = ref.s0[j] + delta_rps;
      if (d > 0 && use_delta[j] && !add_positive(d)) return false;
    }
    if (delta_rps > 0 && use_delta[ref.Count()] && !add_positive(delta_rps)) return false;
    for (uint32_t j = 0; j < ref.positives; ++j) {
      const int32_t d = ref.s1[j] + delta_rps;
      if (d > 0 && use_delta[ref.negatives + j] && !add_positive(d)) return false;
    }
    set.positives = i;
    return true;
  }
  const uint32_t negatives = r.ReadUe();
  if (negatives > kMaxDeltaPocs) return false;
  const uint32_t positives = r.ReadUe();
  if (positives > kMaxDeltaPocs - negatives) return false;
  int32_t poc = 0;
  for (uint32_t i = 0; i < negatives; ++i) {
    const uint32_t d = r.ReadUe();
    if (d > kMaxDeltaPocMinus1) return false;
    poc -= int32_t(d) + 1;
    set.s0[i] = poc;
    r.ReadBits(1);  // used_by_curr_pic_s0_flag
  }
  poc = 0;
  for (uint32_t i = 0; i < positives; ++i) {
    const uint32_t d = r.ReadUe();
    if (d > kMaxDeltaPocMinus1) return false;
    poc += int32_t(d) + 1;
    set.s1[i] = poc;
    r.ReadBits(1);  // used_by_curr_pic_s1_flag
  }
  set.negatives = negatives;
  set.positives = positives;
  return true;
}

bool SkipSubLayerHrd(CDashBitReader& r, uint32_t cpb_cnt, bool sub_pic) {
  for (uint32_t i = 0; i < cpb_cnt && !r.PastEnd(); ++i) {
    r.ReadUe();  // bit_rate_value_minus1
    r.ReadUe();  // cpb_size_value_minus1
    if (sub_pic) {
      r.ReadUe();  // cpb_size_du_value_minus1
      r.ReadUe();  // bit_rate_du_value_minus1
    }
    r.ReadBits(1);  // cbr_flag
  }
  return true;
}

// hrd_parameters(1, max_sub_layers_minus1); false on a count past its limit.
bool SkipHrdParameters(CDashBitReader& r, uint32_t max_sub_layers_minus1) {
  const bool nal = r.ReadBits(1);
  const bool vcl = r.ReadBits(1);
  bool sub_pic = false;
  if (nal || vcl) {
    sub_pic = r.ReadBits(1);
    if (sub_pic) r.SkipBits(8 + 5 + 1 + 5);
    r.SkipBits(4 + 4);  // bit_rate_scale, cpb_size_scale
    if (sub_pic) r.SkipBits(4);
    r.SkipBits(5 + 5 + 5);
  }
  for (uint32_t i = 0; i <= max_sub_layers_minus1; ++i) {
    const bool fixed_general = r.ReadBits(1);
    bool fixed_within_cvs = true;
    if (!fixed_general) fixed_within_cvs = r.ReadBits(1);
    bool low_delay = false;
    if (fixed_within_cvs)
      r.ReadUe();  // elemental_duration_in_tc_minus1
    else
      low_delay = r.ReadBits(1);
    uint32_t cpb_cnt_minus1 = 0;
    if (!low_delay) cpb_cnt_minus1 = r.ReadUe();
    if (cpb_cnt_minus1 > kMaxCpbCntMinus1) return false;
    if (nal) SkipSubLayerHrd(r, cpb_cnt_minus1 + 1, sub_pic);
    if (vcl) SkipSubLayerHrd(r, cpb_cnt_minus1 + 1, sub_pic);
  }
  return true;
}

// vui_parameters through bitstream_restriction; false on a count past
// its limit.
bool ReadVui(CDashBitReader& r, uint32_t max_sub_layers_minus1, H265SpsInfo& s) {
  if (r.ReadBits(1) && r.ReadBits(8) == 255) r.SkipBits(32);  // aspect ratio, SAR
  if (r.ReadBits(1)) r.ReadBits(1);                             // overscan
  if (r.ReadBits(1)) {                                          // video signal type
    r.SkipBits(3 + 1);
    if (r.ReadBits(1)) r.SkipBits(24);  // colour description
  }
  if (r.ReadBits(1)) {  // chroma location
    r.ReadUe();
    r.ReadUe();
  }
  r.SkipBits(3);  // neutral_chroma_indication, field_seq, frame_field_info_present
  if (r.ReadBits(1))  // default display window
    for (int i = 0; i < 4; ++i) r.ReadUe();
  if (r.ReadBits(1)) {  // timing information
    r.SkipBits(64);     // num_units_in_tick, time_scale
    if (r.ReadBits(1)) r.ReadUe();  // num_ticks_poc_diff_one_minus1
    if (r.ReadBits(1) && !SkipHrdParameters(r, max_sub_layers_minus1)) return false;
  }
  if (r.ReadBits(1)) {  // bitstream_restriction_flag
    r.SkipBits(3);
    s.min_spatial_segmentation_idc = r.ReadUe();
    for (int i = 0; i < 4; ++i) r.ReadUe();
  }
  return true;
}

bool ReadH265Sps(const uint8_t* nal, size_t size, H265SpsInfo* out) {
  const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, size);
  CDashBitReader r(rbsp.data(), rbsp.size());
  H265SpsInfo& s = *out;
  r.ReadBits(16);
  r.ReadBits(4);  // sps_video_parameter_set_id
  const uint32_t max_sub_layers_minus1 = r.ReadBits(3);
  s.sps_temporal_id_nesting_flag = r.ReadBits(1);
  if (max_sub_layers_minus1 > kMaxSubLayersMinus1) return false;
  ReadProfileTierLevel(r, max_sub_layers_minus1, s);
  r.ReadUe();  // sps_seq_parameter_set_id
  const uint32_t chroma = r.ReadUe();
  if (chroma > kMaxChromaFormat) return false;
  s.chroma_format_idc = chroma;
  if (chroma == 3) s.separate_colour_plane_flag = r.ReadBits(1);
  s.pic_width_in_luma_samples = r.ReadUe();
  s.pic_height_in_luma_samples = r.ReadUe();
  if (r.ReadBits(1)) {  // conformance_window_flag
    s.conf_win_left_offset = r.ReadUe();
    s.conf_win_right_offset = r.ReadUe();
    s.conf_win_top_offset = r.ReadUe();
    s.conf_win_bottom_offset = r.ReadUe();
  }
  if (!r.PastEnd()) {
    const bool sub_sampled = !s.separate_colour_plane_flag;
    const int64_t sub_width = (chroma == 1 || chroma == 2) && sub_sampled ? 2 : 1;
    const int64_t sub_height = chroma == 1 && sub_sampled ? 2 : 1;
    s.width = Dimension(s.pic_width_in_luma_samples,
                        sub_width * (int64_t(s.conf_win_left_offset) + s.conf_win_right_offset));
    s.height = Dimension(s.pic_height_in_luma_samples,
                         sub_height * (int64_t(s.conf_win_top_offset) + s.conf_win_bottom_offset));
  }
  s.bit_depth_luma_minus8 = r.ReadUe();
  s.bit_depth_chroma_minus8 = r.ReadUe();
  const uint32_t poc_lsb_minus4 = r.ReadUe();
  if (poc_lsb_minus4 > kMaxPocLsbMinus4) return false;
  const bool ordering_all = r.ReadBits(1);
  for (uint32_t i = ordering_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    if (r.ReadUe() > kMaxDpbMinus1) return false;  // sps_max_dec_pic_buffering_minus1
    r.ReadUe();                                    // sps_max_num_reorder_pics
    r.ReadUe();                                    // sps_max_latency_increase_plus1
  }
  const uint32_t min_cb_minus3 = r.ReadUe();
  const uint32_t diff_max_min = r.ReadUe();
  if (min_cb_minus3 > kMaxCtbLog2 - 3 || diff_max_min > kMaxCtbLog2 - 3 - min_cb_minus3) return false;
  s.log2_min_luma_coding_block_size_minus3 = min_cb_minus3;
  s.log2_diff_max_min_luma_coding_block_size = diff_max_min;
  for (int i = 0; i < 4; ++i) r.ReadUe();  // transform block sizes and depths
  if (r.ReadBits(1) && r.ReadBits(1)) SkipH265ScalingListData(r);
  r.ReadBits(1);  // amp_enabled_flag
  r.ReadBits(1);  // sample_adaptive_offset_enabled_flag
  if (r.ReadBits(1)) {  // pcm_enabled_flag
    r.SkipBits(8);
    r.ReadUe();
    r.ReadUe();
    r.ReadBits(1);
  }
  const uint32_t sets = r.ReadUe();
  if (sets > kMaxShortTermSets) return false;
  ShortTermSet st[kMaxShortTermSets];
  for (uint32_t i = 0; i < sets && !r.PastEnd(); ++i)
    if (!ReadShortTermSet(r, i, st)) return false;
  if (r.ReadBits(1)) {  // long_term_ref_pics_present_flag
    const uint32_t lt = r.ReadUe();
    if (lt > kMaxLongTermPics) return false;
    for (uint32_t i = 0; i < lt; ++i) r.SkipBits(poc_lsb_minus4 + 4 + 1);
  }
  r.ReadBits(1);  // sps_temporal_mvp_enabled_flag
  r.ReadBits(1);  // strong_intra_smoothing_enabled_flag
  if (r.ReadBits(1) && !r.PastEnd()) {
    if (!ReadVui(r, max_sub_layers_minus1, s)) return false;
    if (r.PastEnd()) s.min_spatial_segmentation_idc = 0;
  }
  return true;
}

}  // namespace

bool ParseH265Sps(const unsigned char* nal, size_t length, H265SpsInfo& sps) {
  sps = H265SpsInfo();
  if (ReadH265Sps(nal, length, &sps)) return true;
  sps = H265SpsInfo();
  return false;
}

bool ParseH265Pps(const unsigned char* nal, size_t size, H265PpsInfo& pps) {
  pps = H265PpsInfo();
  H265PpsInfo* out = &pps;
  const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, size);
  CDashBitReader r(rbsp.data(), rbsp.size());
  H265PpsInfo& p = *out;
  r.ReadBits(16);
  r.ReadUe();  // pps_pic_parameter_set_id
  r.ReadUe();  // pps_seq_parameter_set_id
  p.dependent_slice_segments_enabled_flag = r.ReadBits(1);
  r.ReadBits(1);  // output_flag_present_flag
  p.num_extra_slice_header_bits = r.ReadBits(3);
  r.ReadBits(1);  // sign_data_hiding_enabled_flag
  r.ReadBits(1);  // cabac_init_present_flag
  r.ReadUe();     // num_ref_idx_l0_default_active_minus1
  r.ReadUe();     // num_ref_idx_l1_default_active_minus1
  r.ReadSe();     // init_qp_minus26
  r.ReadBits(1);  // constrained_intra_pred_flag
  r.ReadBits(1);  // transform_skip_enabled_flag
  if (r.ReadBits(1)) r.ReadUe();  // cu_qp_delta_enabled_flag, diff_cu_qp_delta_depth
  r.ReadSe();     // pps_cb_qp_offset
  r.ReadSe();     // pps_cr_qp_offset
  r.ReadBits(1);  // pps_slice_chroma_qp_offsets_present_flag
  r.ReadBits(1);  // weighted_pred_flag
  r.ReadBits(1);  // weighted_bipred_flag
  r.ReadBits(1);  // transquant_bypass_enabled_flag
  p.tiles_enabled_flag = r.ReadBits(1);
  p.entropy_coding_sync_enabled_flag = r.ReadBits(1);
  return true;
}

PictureKind ReadH265SliceType(const unsigned char* nal, size_t size, const H265SpsInfo& sps,
                              const H265PpsInfo& pps, bool* dependent) {
  if (dependent) *dependent = false;
  if (size < 2) return PICTURE_KIND_OTHER;
  const int type = (nal[0] >> 1) & 0x3F;
  if (!(type <= 9 || (type >= 16 && type <= 21))) return PICTURE_KIND_OTHER;
  const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, size < 48 ? size : 48);
  CDashBitReader r(rbsp.data(), rbsp.size());
  r.ReadBits(16);
  const bool first = r.ReadBits(1);
  if (type >= 16 && type <= 23) r.ReadBits(1);  // no_output_of_prior_pics_flag
  r.ReadUe();                                   // slice_pic_parameter_set_id
  if (!first) {
    if (pps.dependent_slice_segments_enabled_flag && r.ReadBits(1)) {
      if (dependent) *dependent = true;
      return PICTURE_KIND_OTHER;
    }
    const uint32_t ctb_log2 = sps.log2_min_luma_coding_block_size_minus3 + 3 +
                              sps.log2_diff_max_min_luma_coding_block_size;
    if (ctb_log2 > 31) return PICTURE_KIND_OTHER;
    const uint64_t ctb = uint64_t(1) << ctb_log2;
    const uint64_t ctbs = ((sps.pic_width_in_luma_samples + ctb - 1) / ctb) *
                          ((sps.pic_height_in_luma_samples + ctb - 1) / ctb);
    int bits = 0;
    while (bits < 64 && (uint64_t(1) << bits) < ctbs) ++bits;
    r.SkipBits(size_t(bits));  // slice_segment_address
  }
  r.SkipBits(pps.num_extra_slice_header_bits);
  const uint32_t slice_type = r.ReadUe();
  if (r.PastEnd()) return PICTURE_KIND_OTHER;
  switch (slice_type) {
    case 0: return PICTURE_KIND_B;
    case 1: return PICTURE_KIND_P;
    case 2: return PICTURE_KIND_I;
    default: return PICTURE_KIND_OTHER;
  }
}

namespace {

uint32_t CompatibilityFlags(const H265SpsInfo& sps) {
  uint32_t v = 0;
  for (int j = 0; j < 32; ++j) v = (v << 1) | (sps.general_profile_compatibility_flag[j] & 1u);
  return v;
}

uint8_t ConstraintByte(const H265SpsInfo& sps) {
  return uint8_t(((sps.general_progressive_source_flag & 1) << 7) |
                 ((sps.general_interlaced_source_flag & 1) << 6) |
                 ((sps.general_non_packed_constraint_flag & 1) << 5) |
                 ((sps.general_frame_only_constraint_flag & 1) << 4));
}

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
  snprintf(text, sizeof text, "avc1.%02x%02x%02x", sps.profile_idc & 0xFF,
           sps.constraint_flags & 0xFF, sps.level_idc & 0xFF);
  return text;
}

std::string H265CodecString(const H265SpsInfo& sps) {
  static const char* const kSpace[] = {"", "A", "B", "C"};
  uint32_t reversed = 0;
  for (int j = 0; j < 32; ++j) reversed |= uint32_t(sps.general_profile_compatibility_flag[j] & 1u) << j;
  char text[64];
  snprintf(text, sizeof text, "hvc1.%s%u.%x.%c%u.%02x", kSpace[sps.general_profile_space & 3],
           sps.general_profile_idc, reversed, sps.general_tier_flag ? 'H' : 'L',
           sps.general_level_idc, unsigned(ConstraintByte(sps)));
  return text;
}

}  // namespace dash
