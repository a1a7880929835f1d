/*
 * Decodes HEVC parameter sets from RBSP bytes: the SPS into an HevcSps, and the timing or general
 * level of a VPS. ReadSps walks the fields in coded order, because each position depends on the
 * lengths before it; even unwanted fields must be parsed to reach the VUI near the end. Helpers
 * share one CBitReader and report trouble by exception: CBitOverrun when the data ends, Refused
 * when a value is out of range. The public readers turn both into return values. An SPS is filled
 * as it is read, and its *_read flags tell which groups were reached before a stop.
 */
#include "hevc_params.h"

#include "bitsaver.h"
#include "vui_aspect.h"

namespace velkbits {

namespace {

// The largest values the counts and sizes driving the loops may take.
constexpr uint32_t kMaxSubLayersMinus1 = 6;
constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxChromaFormat = 3;
constexpr uint32_t kMaxBitDepthMinus8 = 8;
constexpr uint32_t kMaxPocLsbMinus4 = 12;
constexpr uint32_t kMaxDpbMinus1 = 15;
constexpr uint32_t kMaxCtbLog2 = 6;
constexpr uint32_t kMaxShortTermSets = 64;
// Sizes the s0 and s1 arrays and also limits their combined count, so a set never holds more than
// 16 pictures in total.
constexpr uint32_t kMaxDeltaPocs = 16;
constexpr uint32_t kMaxDeltaPocMinus1 = 32767;
constexpr uint32_t kMaxLongTermPics = 32;
constexpr uint32_t kMaxCpbCntMinus1 = 31;

// A value out of range: the set is refused.
struct Refused {};

// Returns the value unchanged so that it can wrap a read in place. Values that drive loops, array
// indexes or shifts of later fields go through here first.
uint32_t Bounded(uint32_t v, uint32_t max) {
  if (v > max) throw Refused{};
  return v;
}

// The general part takes 96 bits, 12 bytes. The caller must have limited sub_layers_minus1 to 6,
// as it indexes the eight-entry flag arrays and is subtracted from 8 below.
void ReadProfileTierLevel(CBitReader& r, uint32_t sub_layers_minus1, HevcProfileTierLevel* p) {
  p->profile_space = int(r.GetBits(2));
  p->tier = r.GetBits(1) != 0;
  p->profile_idc = int(r.GetBits(5));
  p->compatibility = r.GetBits(32);
  p->progressive_source = r.GetBits(1) != 0;
  p->interlaced_source = r.GetBits(1) != 0;
  p->non_packed_constraint = r.GetBits(1) != 0;
  p->frame_only_constraint = r.GetBits(1) != 0;
  r.SkipBits(44);
  p->level_idc = int(r.GetBits(8));
  bool profile_present[8] = {}, level_present[8] = {};
  for (uint32_t i = 0; i < sub_layers_minus1; ++i) {
    profile_present[i] = r.GetBits(1) != 0;
    level_present[i] = r.GetBits(1) != 0;
  }
  // Flags and padding together take 16 bits whenever there are sub-layers: with 2 of them, 4 flag
  // bits are followed by 2 * 6 = 12 reserved bits.
  if (sub_layers_minus1 > 0) r.SkipBits(2 * (8 - sub_layers_minus1));  // reserved_zero_2bits
  for (uint32_t i = 0; i < sub_layers_minus1; ++i) {
    if (profile_present[i]) r.SkipBits(88);
    if (level_present[i]) r.SkipBits(8);
  }
}

void SkipScalingListData(CBitReader& r) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    // Size 3 steps by 3 and so has just matrices 0 and 3; the smaller sizes have six.
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      if (!r.GetBits(1)) {  // scaling_list_pred_mode_flag
        r.ReadUE();         // scaling_list_pred_matrix_id_delta
        continue;
      }
      const int coefs = size_id == 0 ? 16 : 64;
      if (size_id > 1) r.ReadSE();  // scaling_list_dc_coef_minus8
      // The values are dropped, but the codes vary in length, so they must be decoded one by one
      // to find where the list ends.
      for (int i = 0; i < coefs; ++i) r.ReadSE();
    }
  }
}

// Enough of each short-term set to predict the later ones from it.
struct ShortTermSet {
  uint32_t negatives = 0;
  uint32_t positives = 0;
  // Picture order distances from the current picture, nearest first: s0 holds negative ones going
  // down, s1 positive ones going up. Prediction relies on this order.
  int32_t s0[kMaxDeltaPocs] = {};
  int32_t s1[kMaxDeltaPocs] = {};
  uint32_t Count() const { return negatives + positives; }
};

// Sets must be read in index order, since a predicted set is built from the one just before it.
// Set 0 has no predecessor and therefore carries no prediction flag.
void ReadShortTermSet(CBitReader& r, uint32_t idx, ShortTermSet* sets) {
  ShortTermSet& set = sets[idx];
  if (idx != 0 && r.GetBits(1)) {  // inter_ref_pic_set_prediction_flag
    const ShortTermSet& ref = sets[idx - 1];
    const uint32_t sign = r.GetBits(1);
    const uint32_t abs_minus1 = Bounded(r.ReadUE(), kMaxDeltaPocMinus1);
    const int32_t delta_rps = (sign ? -1 : 1) * int32_t(abs_minus1 + 1);
    // One entry more than a set can hold: the last flag, at index ref.Count(), stands for the
    // reference set's own position, whose distance is delta_rps itself.
    bool use_delta[kMaxDeltaPocs + 1] = {};
    for (uint32_t j = 0; j <= ref.Count(); ++j) {
      const bool used = r.GetBits(1) != 0;
      // A used picture is kept without a further bit; the second flag is coded only when the first
      // is 0.
      use_delta[j] = used ? true : r.GetBits(1) != 0;
    }
    // The predicted set's pictures, nearest first.
    uint32_t i = 0;
    auto add_negative = [&](int32_t poc) {
      if (i >= kMaxDeltaPocs) throw Refused{};
      set.s0[i++] = poc;
    };
    // Walking s1 backwards, then delta_rps, then s0 forwards yields the negative distances nearest
    // first without sorting. With s0 = {-1, -3}, s1 = {2}, delta_rps = -1 and all flags set, the
    // new s0 is {-1, -2, -4} and the new s1 is {1}.
    for (int j = int(ref.positives) - 1; j >= 0; --j) {
      const int32_t d = ref.s1[j] + delta_rps;
      if (d < 0 && use_delta[ref.negatives + uint32_t(j)]) add_negative(d);
    }
    if (delta_rps < 0 && use_delta[ref.Count()]) add_negative(delta_rps);
    for (uint32_t j = 0; j < ref.negatives; ++j) {
      const int32_t d = ref.s0[j] + delta_rps;
      if (d < 0 && use_delta[j]) add_negative(d);
    }
    // Stored before the positive pass because add_positive counts it against the shared limit.
    // Both lambdas capture i by reference, so resetting it restarts the index for s1.
    set.negatives = i;
    i = 0;
    auto add_positive = [&](int32_t poc) {
      if (set.negatives + i >= kMaxDeltaPocs) throw Refused{};
      set.s1[i++] = poc;
    };
    for (int j = int(ref.negatives) - 1; j >= 0; --j) {
      const int32_t d = ref.s0[j] + delta_rps;
      if (d > 0 && use_delta[j]) add_positive(d);
    }
    if (delta_rps > 0 && use_delta[ref.Count()]) add_positive(delta_rps);
    for (uint32_t j = 0; j < ref.positives; ++j) {
      const int32_t d = ref.s1[j] + delta_rps;
      if (d > 0 && use_delta[ref.negatives + j]) add_positive(d);
    }
    set.positives = i;
    return;
  }
  const uint32_t negatives = Bounded(r.ReadUE(), kMaxDeltaPocs);
  // The positives get the room the negatives leave: after 10 negatives, at most 6 are accepted.
  const uint32_t positives = Bounded(r.ReadUE(), kMaxDeltaPocs - negatives);
  int32_t poc = 0;
  for (uint32_t i = 0; i < negatives; ++i) {
    // Distances are coded as gaps minus 1, so codes 0 and 1 give -1 and then -3.
    poc -= int32_t(Bounded(r.ReadUE(), kMaxDeltaPocMinus1)) + 1;
    set.s0[i] = poc;
    r.SkipBits(1);  // used_by_curr_pic_s0_flag
  }
  poc = 0;
  for (uint32_t i = 0; i < positives; ++i) {
    poc += int32_t(Bounded(r.ReadUE(), kMaxDeltaPocMinus1)) + 1;
    set.s1[i] = poc;
    r.SkipBits(1);  // used_by_curr_pic_s1_flag
  }
  set.negatives = negatives;
  set.positives = positives;
}

void SkipSubLayerHrd(CBitReader& r, uint32_t cpbs, bool sub_pic) {
  for (uint32_t i = 0; i < cpbs; ++i) {
    r.ReadUE();  // bit_rate_value_minus1
    r.ReadUE();  // cpb_size_value_minus1
    if (sub_pic) {
      r.ReadUE();  // cpb_size_du_value_minus1
      r.ReadUE();  // bit_rate_du_value_minus1
    }
    r.SkipBits(1);  // cbr_flag
  }
}

// Nothing is kept from the HRD; it is parsed to reach the fields behind it. The sub_pic flag
// matters beyond this block, as it adds two codes to each CPB entry.
void SkipHrdParameters(CBitReader& r, uint32_t sub_layers_minus1) {
  const bool nal = r.GetBits(1) != 0;
  const bool vcl = r.GetBits(1) != 0;
  bool sub_pic = false;
  if (nal || vcl) {
    sub_pic = r.GetBits(1) != 0;
    if (sub_pic) r.SkipBits(8 + 5 + 1 + 5);
    r.SkipBits(4 + 4);  // bit_rate_scale, cpb_size_scale
    if (sub_pic) r.SkipBits(4);
    r.SkipBits(5 + 5 + 5);
  }
  for (uint32_t i = 0; i <= sub_layers_minus1; ++i) {
    const bool fixed_general = r.GetBits(1) != 0;
    // A rate fixed in general is also fixed within the sequence, so the second flag is then not
    // coded.
    const bool fixed_within_cvs = fixed_general ? true : r.GetBits(1) != 0;
    bool low_delay = false;
    if (fixed_within_cvs)
      r.ReadUE();  // elemental_duration_in_tc_minus1
    else
      low_delay = r.GetBits(1) != 0;
    // With low_delay the count is not coded and one CPB is taken.
    const uint32_t cpb_cnt_minus1 = low_delay ? 0 : Bounded(r.ReadUE(), kMaxCpbCntMinus1);
    if (nal) SkipSubLayerHrd(r, cpb_cnt_minus1 + 1, sub_pic);
    if (vcl) SkipSubLayerHrd(r, cpb_cnt_minus1 + 1, sub_pic);
  }
}

void ReadVui(CBitReader& r, HevcSps* s) {
  ReadVuiAspect(r, s);
  if (r.GetBits(1)) r.SkipBits(1);  // overscan
  if (r.GetBits(1)) {                                       // video signal type
    r.SkipBits(3 + 1);
    if (r.GetBits(1)) r.SkipBits(24);  // colour description
  }
  if (r.GetBits(1)) {  // chroma location
    r.ReadUE();
    r.ReadUE();
  }
  r.SkipBits(1);  // neutral_chroma_indication
  s->field_seq = r.GetBits(1) != 0;
  r.SkipBits(1);  // frame_field_info_present
  if (r.GetBits(1))  // default display window
    for (int i = 0; i < 4; ++i) r.ReadUE();
  if (r.GetBits(1)) {
    s->units_in_tick = r.GetBits(32);
    s->time_scale = r.GetBits(32);
    // Set after both 32-bit reads, so a cut inside them leaves timing false. Set before the HRD,
    // so a failure there still leaves the timing usable.
    s->timing = true;
    s->timing_read = true;
    if (r.GetBits(1)) r.ReadUE();  // num_ticks_poc_diff_one_minus1
    if (r.GetBits(1)) SkipHrdParameters(r, uint32_t(s->max_sub_layers_minus1));
  } else {
    s->timing_read = true;
  }
  if (r.GetBits(1)) {
    r.SkipBits(3);  // tiles_fixed_structure, motion_vectors_over_pic_boundaries, restricted_ref_pic_lists
    s->min_spatial_segmentation = r.ReadUE();
    for (int i = 0; i < 4; ++i) r.ReadUE();
    s->restriction = true;
  }
  s->vui_read = true;
}

void ReadSps(CBitReader& r, HevcSps* s) {
  r.SkipBits(16);  // NAL header
  s->vps_id = int(r.GetBits(4));
  const uint32_t sub_layers = r.GetBits(3);
  s->temporal_id_nesting = r.GetBits(1) != 0;
  // Checked before the profile data is read, because the 3-bit field can hold 7.
  s->max_sub_layers_minus1 = int(Bounded(sub_layers, kMaxSubLayersMinus1));
  ReadProfileTierLevel(r, sub_layers, &s->ptl);
  s->id = int(Bounded(r.ReadUE(), kMaxSpsId));
  const uint32_t chroma = Bounded(r.ReadUE(), kMaxChromaFormat);
  s->chroma_format = int(chroma);
  if (chroma == 3) s->separate_colour_plane = r.GetBits(1) != 0;
  s->width = r.ReadUE();
  s->height = r.ReadUE();
  s->conformance_window = r.GetBits(1) != 0;
  if (s->conformance_window) {
    s->conf_left = r.ReadUE();
    s->conf_right = r.ReadUE();
    s->conf_top = r.ReadUE();
    s->conf_bottom = r.ReadUE();
  }
  // From here a later cut or refusal still leaves the caller a picture size with its cropping
  // offsets.
  s->size_read = true;
  s->bit_depth_luma = int(Bounded(r.ReadUE(), kMaxBitDepthMinus8)) + 8;
  s->bit_depth_chroma = int(Bounded(r.ReadUE(), kMaxBitDepthMinus8)) + 8;
  const uint32_t poc_lsb_minus4 = Bounded(r.ReadUE(), kMaxPocLsbMinus4);
  s->log2_max_poc_lsb = int(poc_lsb_minus4) + 4;
  const bool ordering_all = r.GetBits(1) != 0;
  // Without ordering_all, one entry is coded, for the highest sub-layer. With sub_layers = 2 the
  // loop reads entry 2, and the block below copies it to entries 0 and 1.
  for (uint32_t i = ordering_all ? 0 : sub_layers; i <= sub_layers; ++i) {
    s->max_dec_pic_buffering_minus1[i] = Bounded(r.ReadUE(), kMaxDpbMinus1);
    s->max_num_reorder[i] = r.ReadUE();
    s->max_latency_increase_plus1[i] = r.ReadUE();
  }
  if (!ordering_all) {
    for (uint32_t i = 0; i < sub_layers; ++i) {
      s->max_dec_pic_buffering_minus1[i] = s->max_dec_pic_buffering_minus1[sub_layers];
      s->max_num_reorder[i] = s->max_num_reorder[sub_layers];
      s->max_latency_increase_plus1[i] = s->max_latency_increase_plus1[sub_layers];
    }
  }
  s->ordering_read = true;
  const uint32_t min_cb_minus3 = Bounded(r.ReadUE(), kMaxCtbLog2 - 3);
  // Keeps the largest block at 64 samples: min_cb_minus3 = 1 means 16, which leaves a difference
  // of at most 2.
  const uint32_t diff_max_min = Bounded(r.ReadUE(), kMaxCtbLog2 - 3 - min_cb_minus3);
  s->log2_min_cb_minus3 = int(min_cb_minus3);
  s->log2_diff_max_min_cb = int(diff_max_min);
  s->blocks_read = true;
  for (int i = 0; i < 4; ++i) r.ReadUE();  // transform block sizes and hierarchy depths
  // The second bit is read only when the first is 1; the short circuit is part of the syntax.
  if (r.GetBits(1) && r.GetBits(1)) SkipScalingListData(r);
  r.SkipBits(2);  // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (r.GetBits(1)) {  // pcm_enabled_flag
    r.SkipBits(8);
    r.ReadUE();
    r.ReadUE();
    r.SkipBits(1);
  }
  const uint32_t sets = Bounded(r.ReadUE(), kMaxShortTermSets);
  s->num_short_term_sets = int(sets);
  ShortTermSet st[kMaxShortTermSets];
  for (uint32_t i = 0; i < sets; ++i) ReadShortTermSet(r, i, st);
  s->long_term_refs = r.GetBits(1) != 0;
  if (s->long_term_refs) {
    const uint32_t lt = Bounded(r.ReadUE(), kMaxLongTermPics);
    // Each entry is a POC value of log2_max_poc_lsb bits plus one flag: 9 bits for a length of 8.
    // The bounds above keep the product at 32 * 17 = 544 or less.
    r.SkipBits(lt * (poc_lsb_minus4 + 4 + 1));  // lt_ref_pic_poc_lsb_sps, used_by_curr_pic_lt_sps_flag
  }
  r.SkipBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
  s->vui = r.GetBits(1) != 0;
  if (s->vui) ReadVui(r, s);
}

// Summed in 64 bits so that large offsets cannot wrap. For 1088 coded lines, offsets 0 and 4 and
// unit 2 give 1080; cropping that leaves nothing gives 0.
uint32_t Cropped(uint32_t coded, uint32_t a, uint32_t b, uint32_t unit) {
  const uint64_t crop = (uint64_t(a) + b) * unit;
  return crop < coded ? uint32_t(coded - crop) : 0;
}

}  // namespace

// Offsets count chroma samples, which span two luma columns in 4:2:0 and 4:2:2.
uint32_t HevcSps::CroppedWidth() const {
  const bool sub = !separate_colour_plane && (chroma_format == 1 || chroma_format == 2);
  return Cropped(width, conf_left, conf_right, sub ? 2 : 1);
}

// Only 4:2:0 halves the chroma lines, so 4:2:2 crops in single lines here.
uint32_t HevcSps::CroppedHeight() const {
  const bool sub = !separate_colour_plane && chroma_format == 1;
  return Cropped(height, conf_top, conf_bottom, sub ? 2 : 1);
}

// The target is reset first, even for null input, so no field survives from an earlier set. On
// failure it keeps what was read until then.
HevcSpsResult ReadHevcSps(const uint8_t* rbsp, size_t size, HevcSps* sps) {
  *sps = HevcSps{};
  if (!rbsp || size > INT32_MAX) return HevcSpsResult::kCutShort;
  CBitReader r(rbsp, int32_t(size));
  try {
    ReadSps(r, sps);
  } catch (const CBitOverrun&) {
    return HevcSpsResult::kCutShort;
  } catch (const Refused&) {
    return HevcSpsResult::kInvalid;
  }
  return HevcSpsResult::kComplete;
}

// The outputs are meaningful only on true: units_in_tick is written before time_scale is read.
bool ReadHevcVpsTiming(const uint8_t* rbsp, size_t size, uint32_t* units_in_tick, uint32_t* time_scale) {
  if (!rbsp || size > size_t(INT32_MAX)) return false;
  CBitReader r(rbsp, int32_t(size));
  try {
    r.SkipBits(16 + 4 + 2 + 6);  // NAL header, id, base layer flags, max layers
    const uint32_t sub_layers = Bounded(r.GetBits(3), kMaxSubLayersMinus1);
    r.SkipBits(1 + 16);
    HevcProfileTierLevel ptl;
    ReadProfileTierLevel(r, sub_layers, &ptl);
    const bool all = r.GetBits(1) != 0;
    for (uint32_t i = all ? 0 : sub_layers; i <= sub_layers; ++i) {
      r.ReadUE();
      r.ReadUE();
      r.ReadUE();
    }
    const uint32_t max_layer_id = r.GetBits(6);
    const uint32_t layer_sets = r.ReadUE();
    if (layer_sets > 1023) return false;
    // Starts at 1 because the coded number is the set count minus 1 and set 0 has no flags in the
    // stream. A set takes one bit per layer id from 0 to max_layer_id.
    for (uint32_t i = 1; i <= layer_sets; ++i) r.SkipBits(max_layer_id + 1);
    if (!r.GetBits(1)) return false;
    *units_in_tick = r.GetBits(32);
    *time_scale = r.GetBits(32);
    return true;
  } catch (const CBitOverrun&) {
    return false;
  } catch (const Refused&) {
    return false;
  }
}

int HevcVpsLevelIdc(const uint8_t* rbsp, size_t size) {
  // Two header bytes, four bytes of VPS fields, then profile_tier_level
  // with general_level_idc as its twelfth byte.
  return rbsp && size >= 18 ? rbsp[17] : -1;
}

}  // namespace velkbits
