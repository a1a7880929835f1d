/*
 * Reads H.264 sequence and picture parameter sets from unescaped NAL units whose first byte is
 * still the NAL header. Fields are taken strictly in stream order, since each one's position
 * depends on those before it, and running out of data surfaces as CBitOverrun. The *_read flags
 * record how far a parse got, so a caller can use the front part of a set that was cut short.
 * Values out of range end the parse of a sequence set, while in a picture set they may cost only
 * its tail.
 */
#include "h264_params.h"

#include <algorithm>

#include "bitsaver.h"
#include "vui_aspect.h"

namespace velkbits {

namespace {

void SkipScalingList(CBitReader& r, int size) {
  // delta_scale is read as coded, up to 2^31 in size: the sum is taken
  // modulo 256 in 64 bits.
  int64_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next is 0 the list codes no more deltas, and the remaining rounds do nothing. From last
    // 8, a delta of -8 ends the list, while -10 gives -2, wrapped to 254.
    if (next != 0) {
      const int64_t delta = r.ReadSE();
      next = ((last + delta) % 256 + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

void ReadHrd(CBitReader& r, H264Sps* s) {
  // Widened before adding 1, because the largest coded value would wrap to 0. The count has no
  // upper check: each round consumes bits, so an absurd count ends in CBitOverrun.
  const uint64_t cpbs = uint64_t(r.ReadUE()) + 1;
  r.SkipBits(8);  // bit_rate_scale, cpb_size_scale
  for (uint64_t i = 0; i < cpbs; ++i) {
    r.ReadUE();
    r.ReadUE();
    r.SkipBits(1);
  }
  r.SkipBits(5);  // initial_cpb_removal_delay_length_minus1
  // When both NAL and VCL parameters are present, the second call overwrites the lengths of the
  // first.
  s->cpb_removal_delay_length = int(r.GetBits(5)) + 1;
  s->dpb_output_delay_length = int(r.GetBits(5)) + 1;
  r.SkipBits(5);  // time_offset_length
  s->hrd = true;
}

bool HasChromaFields(int profile) {
  static const int kProfiles[] = {44, 83, 86, 100, 110, 118, 122, 128, 144, 244};
  return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

// The fields up to frame_cropping_flag; false on a value out of range.
bool ReadCore(CBitReader& r, H264Sps* s) {
  r.SkipBits(8);  // NAL header
  s->profile = int(r.GetBits(8));
  s->constraints = int(r.GetBits(8));
  s->level = int(r.GetBits(8));
  const uint32_t id = r.ReadUE();
  if (id > 31) return false;
  s->id = int(id);
  if (HasChromaFields(s->profile)) {
    const uint32_t chroma = r.ReadUE();
    if (chroma > 3) return false;
    s->chroma_format = int(chroma);
    if (chroma == 3) s->separate_colour_plane = r.GetBits(1) != 0;
    const uint32_t luma_depth = r.ReadUE(), chroma_depth = r.ReadUE();
    if (luma_depth > 6 || chroma_depth > 6) return false;
    s->bit_depth_luma = int(luma_depth) + 8;
    s->bit_depth_chroma = int(chroma_depth) + 8;
    r.SkipBits(1);  // qpprime_y_zero_transform_bypass_flag
    if (r.GetBits(1)) {
      // The first six lists are 4x4 with 16 entries, the others 8x8 with 64. Only chroma format 3
      // carries six of the larger ones instead of two.
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i)
        if (r.GetBits(1)) SkipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  const uint32_t frame_num = r.ReadUE();
  if (frame_num > 12) return false;
  s->log2_max_frame_num = int(frame_num) + 4;
  const uint32_t poc_type = r.ReadUE();
  if (poc_type > 2) return false;
  s->poc_type = int(poc_type);
  if (poc_type == 0) {
    const uint32_t lsb = r.ReadUE();
    if (lsb > 12) return false;
    s->log2_max_poc_lsb = int(lsb) + 4;
  } else if (poc_type == 1) {
    s->delta_pic_order_always_zero = r.GetBits(1) != 0;
    s->offset_for_non_ref_pic = r.ReadSE();
    s->offset_for_top_to_bottom = r.ReadSE();
    const uint32_t cycle = r.ReadUE();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) s->offset_for_ref_frame.push_back(r.ReadSE());
  }
  // Clamped so that the conversion to int cannot turn negative.
  s->max_num_ref_frames = int(std::min<uint32_t>(r.ReadUE(), INT32_MAX));
  r.SkipBits(1);  // gaps_in_frame_num_value_allowed_flag
  s->width_mbs_minus1 = r.ReadUE();
  s->height_map_units_minus1 = r.ReadUE();
  // Covers the two counts only. Height() also depends on frame_mbs_only, which is read next, so a
  // set cut off here has no dependable height yet.
  s->size_read = true;
  s->frame_mbs_only = r.GetBits(1) != 0;
  if (!s->frame_mbs_only) r.SkipBits(1);  // mb_adaptive_frame_field_flag
  s->direct_8x8 = r.GetBits(1) != 0;
  s->cropping = r.GetBits(1) != 0;
  s->core_read = true;
  return true;
}

// Starts with the cropping offsets, which come before the VUI flag. They are stored as coded and
// are not taken off Width() or Height().
void ReadVui(CBitReader& r, H264Sps* s) {
  if (s->cropping) {
    s->crop_left = r.ReadUE();
    s->crop_right = r.ReadUE();
    s->crop_top = r.ReadUE();
    s->crop_bottom = r.ReadUE();
  }
  s->crop_read = true;
  if (!r.GetBits(1)) {
    // Without a VUI both flags are set while timing stays unset: timing is known to be absent,
    // which differs from not having been reached.
    s->timing_read = true;
    s->vui_read = true;
    return;
  }
  ReadVuiAspect(r, s);
  if (r.GetBits(1)) r.SkipBits(1);  // overscan
  if (r.GetBits(1)) {               // video_signal_type_present_flag
    r.SkipBits(4);
    if (r.GetBits(1)) r.SkipBits(24);
  }
  if (r.GetBits(1)) {  // chroma_loc_info_present_flag
    r.ReadUE();
    r.ReadUE();
  }
  if (r.GetBits(1)) {
    s->units_in_tick = r.GetBits(32);
    s->time_scale = r.GetBits(32);
    s->timing = true;
    r.SkipBits(1);  // fixed_frame_rate_flag
  }
  s->timing_read = true;
  const uint32_t nal_hrd = r.GetBits(1);
  if (nal_hrd) ReadHrd(r, s);
  const uint32_t vcl_hrd = r.GetBits(1);
  if (vcl_hrd) ReadHrd(r, s);
  // One low-delay flag follows when either set of HRD parameters is present, not one for each.
  if (nal_hrd || vcl_hrd) r.SkipBits(1);
  s->pic_struct_present = r.GetBits(1) != 0;
  s->vui_read = true;
  // The bitstream restriction is optional to the callers: a set cut short
  // inside it still counts as complete.
  try {
    if (!r.GetBits(1)) return;
    r.SkipBits(1);  // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i) r.ReadUE();
    // Both values are read before either is stored, so an overrun between them leaves the
    // restriction wholly unset.
    const uint32_t reorder = r.ReadUE(), buffering = r.ReadUE();
    s->max_num_reorder_frames = reorder;
    s->max_dec_frame_buffering = buffering;
    s->restriction = true;
  } catch (const CBitOverrun&) {
  }
}

// Works in 64 bits and holds at UINT32_MAX instead of wrapping. A coded 119 with unit 16 gives
// 1920; 33 map units with unit 32 give 34 * 32 = 1088.
uint32_t Held(uint64_t units_minus1, uint64_t unit) {
  return uint32_t(std::min<uint64_t>((units_minus1 + 1) * unit, UINT32_MAX));
}

}  // namespace

uint32_t H264Sps::Width() const { return Held(width_mbs_minus1, 16); }
uint32_t H264Sps::Height() const { return Held(height_map_units_minus1, frame_mbs_only ? 16 : 32); }

// The result is reset first and filled in place, so after kInvalid or kCutShort it holds the
// fields read up to that point. A null or oversized buffer is reported as kCutShort with
// everything at its defaults.
H264SpsResult ReadH264Sps(const uint8_t* rbsp, size_t size, H264Sps* sps) {
  *sps = H264Sps{};
  if (!rbsp || size > INT32_MAX) return H264SpsResult::kCutShort;
  CBitReader r(rbsp, int32_t(size));
  try {
    if (!ReadCore(r, sps)) return H264SpsResult::kInvalid;
    ReadVui(r, sps);
  } catch (const CBitOverrun&) {
    return H264SpsResult::kCutShort;
  }
  return H264SpsResult::kComplete;
}

namespace {

// slice_group_map_type and its fields, then the rest through
// redundant_pic_cnt_present_flag.
void ReadPpsTail(CBitReader& r, H264Pps* p) {
  // Leaving early here, or on an unknown map type, keeps tail_read unset. The reader's position
  // would be meaningless for the fields that follow.
  if (p->slice_groups_minus1 > 7) return;
  if (p->slice_groups_minus1 > 0) {
    const uint32_t map_type = r.ReadUE();
    if (map_type > 6) return;
    if (map_type == 0) {
      for (uint32_t i = 0; i <= p->slice_groups_minus1; ++i) r.ReadUE();  // run_length_minus1
    } else if (map_type == 2) {
      for (uint32_t i = 0; i < p->slice_groups_minus1; ++i) {
        r.ReadUE();  // top_left
        r.ReadUE();  // bottom_right
      }
    } else if (map_type >= 3 && map_type <= 5) {
      r.SkipBits(1);  // slice_group_change_direction_flag
      r.ReadUE();     // slice_group_change_rate_minus1
    } else if (map_type == 6) {
      const uint64_t units = uint64_t(r.ReadUE()) + 1;
      int bits = 0;
      while ((uint64_t(1) << bits) < uint64_t(p->slice_groups_minus1) + 1) ++bits;
      // Each map unit holds a group number of just enough bits: three groups need 2. The product
      // can exceed 32 bits, so it is compared with the remaining data before it is narrowed for
      // SkipBits.
      if (units * uint64_t(bits) > r.BitsLeft()) CBitOverrun::Raise();
      r.SkipBits(uint32_t(units * uint64_t(bits)));
    }
  }
  p->num_ref_idx_default_minus1[0] = r.ReadUE();
  p->num_ref_idx_default_minus1[1] = r.ReadUE();
  p->weighted_pred = r.GetBits(1) != 0;
  p->weighted_bipred_idc = int(r.GetBits(2));
  r.ReadSE();  // pic_init_qp_minus26
  r.ReadSE();  // pic_init_qs_minus26
  r.ReadSE();  // chroma_qp_index_offset
  p->deblocking_filter_control_present = r.GetBits(1) != 0;
  p->constrained_intra_pred = r.GetBits(1) != 0;
  p->redundant_pic_cnt_present = r.GetBits(1) != 0;
  p->tail_read = true;
}

}  // namespace

bool ReadH264Pps(const uint8_t* rbsp, size_t size, H264Pps* pps) {
  if (!rbsp || size < 1 || size > INT32_MAX) return false;
  // Filled locally, so unlike ReadH264Sps a false answer leaves the caller's set untouched.
  H264Pps p;
  try {
    CBitReader r(rbsp + 1, int32_t(size - 1));
    const uint32_t id = r.ReadUE();
    if (id > 255) return false;
    const uint32_t sps_id = r.ReadUE();
    if (sps_id > 31) return false;
    p.id = int(id);
    p.sps_id = int(sps_id);
    p.entropy_coding_mode = r.GetBits(1) != 0;
    p.bottom_field_pic_order = r.GetBits(1) != 0;
    p.slice_groups_minus1 = r.ReadUE();
    // An overrun in the tail is not a failure: the ids and flags above are still handed out, and
    // the caller sees tail_read unset.
    try {
      ReadPpsTail(r, &p);
    } catch (const CBitOverrun&) {
    }
  } catch (const CBitOverrun&) {
    return false;
  }
  *pps = p;
  return true;
}

}  // namespace velkbits
