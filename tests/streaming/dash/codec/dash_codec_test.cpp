// The DASH writers' parameter-set and slice readers: hand-made units for the
// worked values and damaged counts, ffmpeg-made x264/x265 streams checked
// against ffmpeg's own header trace and ffprobe's picture size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dash_codec.h"
#include "nal_units.h"
#include "nal_writer.h"
#include "probe.h"
#include "testing.h"

using namespace dash;

namespace {

using Bytes = std::vector<uint8_t>;

// A NAL unit as the writers see it: no start code.
Bytes Strip(Bytes unit) { return Bytes(unit.begin() + 4, unit.end()); }

// An H.264 SPS; only the fields the cases vary are parameters.
struct H264Fields {
  uint32_t profile = 100, constraint = 0, level = 40;
  uint32_t sps_id = 0;
  uint32_t chroma = 1;
  bool scaling = false;
  uint32_t poc_type = 0;
  uint32_t poc_cycle = 0;
  uint32_t width_mbs_minus1 = 119, height_units_minus1 = 67;
  bool frame_mbs_only = true;
  bool crop = true;
  uint32_t crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 4;
};

// The NAL header byte is passed to w.Nal() at the end, so the bits written here begin with
// profile_idc. Fields come in the order the SPS syntax sets; a bit added or dropped shifts all
// behind it, and the parser then reads other values.
Bytes H264Sps(const H264Fields& f) {
  velktest::NalWriter w;
  w.Bits(f.profile, 8);
  w.Bits(f.constraint, 8);
  w.Bits(f.level, 8);
  w.Ue(f.sps_id);
  // Only these three profiles get the chroma, bit depth and scaling fields here. For another
  // profile, such as 66, nothing is written and the reader has to infer chroma_format_idc 1.
  if (f.profile == 100 || f.profile == 122 || f.profile == 244) {
    w.Ue(f.chroma);
    // 4:4:4 alone carries separate_colour_plane_flag; the matching scaling loop below writes 12
    // list flags instead of 8.
    if (f.chroma == 3) w.Bits(0, 1);
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 1);
    w.Bits(f.scaling, 1);
    if (f.scaling) {
      for (int i = 0; i < (f.chroma == 3 ? 12 : 8); ++i) {
        w.Bits(1, 1);
        // Deltas of +1, then the end: (last + delta) reaches 0 at 248
        // more, so one big delta ends the list early.
        w.Se(1);
        // A list starts from the value 8: the delta +1 gives 9 and the delta -9 gives 0, which
        // ends the coded deltas after two entries. A reader that always expected 16 or 64 deltas
        // would run into the next list.
        w.Se(-9);
      }
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(f.poc_type);
  if (f.poc_type == 0) w.Ue(2);
  if (f.poc_type == 1) {
    w.Bits(0, 1);
    w.Se(0);
    w.Se(0);
    w.Ue(f.poc_cycle);
    // The count is written as asked, but at most 300 offsets follow, so a case with 0xFFFFFFFE
    // still builds a small unit at once. The 300 is above the accepted limit of 255, so 256 is
    // refused for its count and not for missing data.
    for (uint32_t i = 0; i < f.poc_cycle && i < 300; ++i) w.Se(-1);
  }
  w.Ue(4);
  w.Bits(0, 1);
  w.Ue(f.width_mbs_minus1);
  w.Ue(f.height_units_minus1);
  w.Bits(f.frame_mbs_only, 1);
  // mb_adaptive_frame_field_flag exists only when frame_mbs_only_flag is 0.
  if (!f.frame_mbs_only) w.Bits(0, 1);
  w.Bits(1, 1);
  w.Bits(f.crop, 1);
  if (f.crop) {
    w.Ue(f.crop_l);
    w.Ue(f.crop_r);
    w.Ue(f.crop_t);
    w.Ue(f.crop_b);
  }
  w.Bits(0, 1);  // no VUI
  return Strip(w.Nal(0x67));
}

// Width is (119 + 1) * 16 = 1920. Height is (67 + 1) * 16 = 1088, less the bottom crop of 4 units
// of two rows, which leaves 1080. The string is the three bytes behind the NAL header in hex: 100,
// 0 and 40 give 64, 00 and 28.
TEST(H264SpsInfo, SizesAndCodecStrings) {
  H264SpsInfo s;
  H264Fields f;
  Bytes nal = H264Sps(f);
  EXPECT_TRUE(ParseH264Sps(nal.data(), nal.size(), s));
  EXPECT_EQ(1920u, s.width);
  EXPECT_EQ(1080u, s.height);
  EXPECT_EQ("avc1.640028", H264CodecString(s));

  // The same picture as fields.
  f.frame_mbs_only = false;
  // With fields a map unit covers 32 rows and a 4:2:0 crop unit 4 rows: 34 * 32 = 1088, less 2 *
  // 4, is again 1080.
  f.height_units_minus1 = 33;
  f.crop_b = 2;
  nal = H264Sps(f);
  ParseH264Sps(nal.data(), nal.size(), s);
  EXPECT_EQ(0u, s.frame_mbs_only_flag);
  EXPECT_EQ(1920u, s.width);
  EXPECT_EQ(1080u, s.height);

  // Baseline, constraint_set1_flag, level 3.0, picture order type 1.
  H264Fields b;
  b.profile = 66;
  b.constraint = 0x40;
  b.level = 30;
  b.poc_type = 1;
  b.poc_cycle = 3;
  b.width_mbs_minus1 = 39;
  b.height_units_minus1 = 29;
  b.crop = false;
  // Without cropping the size is plain macroblocks: 40 * 16 = 640 and 30 * 16 = 480. The three
  // offsets of the order count cycle lie before the size, so a wrong walk over them shows up here.
  nal = H264Sps(b);
  EXPECT_TRUE(ParseH264Sps(nal.data(), nal.size(), s));
  EXPECT_EQ("avc1.42401e", H264CodecString(s));
  EXPECT_EQ(1u, s.chroma_format_idc);
  EXPECT_EQ(640u, s.width);
  EXPECT_EQ(480u, s.height);

  // Scaling lists (8, and 12 for 4:4:4) are walked to the size behind;
  // 4:4:4 crops in single rows (4:2:0 in pairs).
  H264Fields h = f;
  // h was copied from f after f had been turned into the field-coded case, so the frame values
  // have to be put back first.
  h.frame_mbs_only = true;
  h.height_units_minus1 = 67;
  h.crop_b = 4;
  for (uint32_t chroma : {1u, 3u}) {
    h.profile = chroma == 3 ? 244 : 100;
    h.chroma = chroma;
    h.scaling = true;
    // Both crops remove 8 rows: 8 units of one row for 4:4:4, 4 units of two rows for 4:2:0.
    h.crop_b = chroma == 3 ? 8 : 4;
    nal = H264Sps(h);
    EXPECT_TRUE(ParseH264Sps(nal.data(), nal.size(), s));
    EXPECT_EQ(chroma, s.chroma_format_idc);
    EXPECT_EQ(1920u, s.width) << chroma;
    EXPECT_EQ(1080u, s.height) << chroma;
  }
}

TEST(H264SpsInfo, EscapedBytesAreSkippedInTheCopyOnly) {
  // profile_idc 0, no constraint flags, level 3: the writer escapes the
  // level byte as 00 00 03 03.
  H264Fields f;
  f.profile = 0;
  f.constraint = 0;
  f.level = 3;
  f.crop = false;
  f.width_mbs_minus1 = 0;
  f.height_units_minus1 = 0;
  const Bytes nal = H264Sps(f);
  ASSERT_GE(nal.size(), 6u);
  // The bytes run 67 00 00 03 03: nal[3] is the inserted escape and nal[4] the level. Both are 3,
  // so the level would read the same with the escape left in; it is the 16 x 16 size behind it
  // that shows the escape was dropped.
  ASSERT_EQ(3, nal[3]) << "the fixture must hold an emulation-prevention byte";
  const Bytes kept = nal;
  H264SpsInfo s;
  EXPECT_TRUE(ParseH264Sps(nal.data(), nal.size(), s));
  // The input has to come back unchanged, since unescaping may only touch the reader's own copy.
  EXPECT_EQ(kept, nal);
  EXPECT_EQ(3u, s.level_idc);
  EXPECT_EQ(16u, s.width);
  EXPECT_EQ(16u, s.height);
}

TEST(DashH264Slice, TypesModuloFive) {
  struct Case {
    uint8_t header;
    uint32_t slice_type;
    PictureKind want;
  } cases[] = {{0x65, 7, PICTURE_KIND_I}, {0x41, 5, PICTURE_KIND_P}, {0x41, 0, PICTURE_KIND_P},
               {0x01, 6, PICTURE_KIND_B}, {0x41, 3, PICTURE_KIND_OTHER}, {0x41, 9, PICTURE_KIND_OTHER},
               {0x41, 10, PICTURE_KIND_OTHER}, {0x67, 2, PICTURE_KIND_OTHER}};
  for (const Case& c : cases) {
    velktest::NalWriter w;
    // The slice type is the second Exp-Golomb value, behind first_mb_in_slice; the picture
    // parameter set id follows it.
    w.Ue(0);
    w.Ue(c.slice_type);
    w.Ue(0);
    const Bytes nal = Strip(w.Nal(c.header));
    EXPECT_EQ(c.want, ReadH264SliceType(nal.data(), nal.size())) << c.slice_type;
  }
  // A unit of one header byte, then of no bytes: there is no slice header to read, and the answer
  // is OTHER instead of a read past the end.
  const uint8_t bare[] = {0x65};
  EXPECT_EQ(PICTURE_KIND_OTHER, ReadH264SliceType(bare, 1));
  EXPECT_EQ(PICTURE_KIND_OTHER, ReadH264SliceType(bare, 0));
}

// An H.265 SPS with the counts the damaged cases vary.
struct H265Fields {
  uint32_t space = 0, tier = 0, profile = 1, compat = 0x60000000, level = 93;
  uint32_t sub_layers_minus1 = 0;
  uint32_t width = 1920, height = 1080;
  uint32_t conf_bottom = 0;
  uint32_t dpb_minus1 = 4;
  uint32_t st_sets = 2;
  bool inter_chain = false;     // every set after the first predicted from the one before
  uint32_t negatives = 2;       // pictures of a set coded directly
  uint32_t long_terms = 0;
  bool vui = false, hrd = false, restriction = true;
  uint32_t cpb_cnt_minus1 = 0;
  uint32_t min_spatial = 0;
};

// The general part is 96 bits: 8 for space, tier and profile, 32 compatibility flags, 48
// constraint bits and 8 for the level. The first constraint byte is 0x9 followed by four zero
// bits, which is the 0x90 the tests expect.
void WriteH265Ptl(velktest::NalWriter& w, const H265Fields& f) {
  w.Bits(f.space, 2);
  w.Bits(f.tier, 1);
  w.Bits(f.profile, 5);
  w.Bits(f.compat, 32);
  w.Bits(0x9, 4);  // progressive, frame-only
  w.Bits(0, 44);
  w.Bits(f.level, 8);
  // Two presence flags per lower sub-layer, all 0, so no sub-layer profile or level follows. When
  // there are such sub-layers, the flags are padded to eight pairs.
  for (uint32_t i = 0; i < f.sub_layers_minus1; ++i) w.Bits(0, 2);
  if (f.sub_layers_minus1)
    for (uint32_t i = f.sub_layers_minus1; i < 8; ++i) w.Bits(0, 2);
}

Bytes H265Sps(const H265Fields& f) {
  velktest::NalWriter w;
  // H.265 has a two-byte header, written here as ordinary bits, so the unit is closed with
  // w.Unit() and not with w.Nal(): 0x4201 is type 33, layer 0, temporal id plus 1 equal to 1.
  w.Bits(0x4201, 16);
  w.Bits(0, 4);
  w.Bits(f.sub_layers_minus1, 3);
  w.Bits(1, 1);
  WriteH265Ptl(w, f);
  w.Ue(0);
  w.Ue(1);  // 4:2:0
  w.Ue(f.width);
  w.Ue(f.height);
  w.Bits(f.conf_bottom != 0, 1);
  if (f.conf_bottom) {
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Ue(f.conf_bottom);
  }
  w.Ue(0);
  w.Ue(0);
  w.Ue(4);                     // log2_max_pic_order_cnt_lsb_minus4
  w.Bits(1, 1);                // ordering info for all sub-layers
  // Because the flag above is 1, one triple is written for each sub-layer, the highest included.
  for (uint32_t i = 0; i <= f.sub_layers_minus1; ++i) {
    w.Ue(f.dpb_minus1);
    w.Ue(0);
    w.Ue(0);
  }
  w.Ue(0);  // log2_min_luma_coding_block_size_minus3: 8
  w.Ue(3);  // CTB 64
  w.Ue(0);
  w.Ue(3);
  w.Ue(1);
  w.Ue(1);
  w.Bits(0, 1);  // no scaling lists
  w.Bits(0, 3);  // amp, sao, pcm
  w.Ue(f.st_sets);
  // The writer stops at 70 sets, above the 64 a stream may have, so a huge count costs no time
  // here and the limit is still passed by real data.
  for (uint32_t i = 0; i < f.st_sets && i < 70; ++i) {
    // The first set has no set before it to be predicted from, so it carries no prediction flag.
    if (i) w.Bits(f.inter_chain, 1);
    if (i && f.inter_chain) {
      // Every picture of the set before kept, and delta_rps itself added:
      // the set grows by one each time.
      w.Bits(1, 1);  // delta_rps_sign: -1
      w.Ue(0);
      // The set before holds negatives + (i - 1) pictures, and one flag more is coded, for
      // delta_rps itself. With 2 direct pictures, set 1 gets 3 flags and holds 3 pictures; set 2
      // gets 4. A flag of 1 means no second flag follows it.
      for (uint32_t j = 0; j <= f.negatives + (i - 1); ++j) w.Bits(1, 1);
      continue;
    }
    w.Ue(f.negatives);
    w.Ue(0);
    for (uint32_t j = 0; j < f.negatives && j < 40; ++j) {
      // Each picture lies one before the last (delta minus 1 is 0) and is marked as used.
      w.Ue(0);
      w.Bits(1, 1);
    }
  }
  w.Bits(f.long_terms != 0, 1);
  if (f.long_terms) {
    w.Ue(f.long_terms);
    // An entry is the low bits of the order count plus a used flag. The width of 8 comes from the
    // 4 written above for log2_max_pic_order_cnt_lsb_minus4, so the two must change together.
    for (uint32_t i = 0; i < f.long_terms && i < 40; ++i) w.Bits(0, 8 + 1);
  }
  w.Bits(1, 1);  // temporal mvp
  w.Bits(1, 1);  // strong intra smoothing
  w.Bits(f.vui, 1);
  if (f.vui) {
    w.Bits(0, 1);  // aspect ratio
    w.Bits(0, 1);
    w.Bits(0, 1);
    w.Bits(0, 1);
    w.Bits(0, 3);
    w.Bits(0, 1);  // default display window
    // This bit is the timing info flag, so f.hrd switches on both the timing fields and the HRD
    // parameters in them.
    w.Bits(f.hrd, 1);
    if (f.hrd) {
      w.Bits(1, 32);
      w.Bits(25, 32);
      w.Bits(0, 1);
      w.Bits(1, 1);  // hrd parameters
      w.Bits(1, 1);  // nal hrd
      w.Bits(0, 1);
      w.Bits(0, 1);  // no sub-picture parameters
      w.Bits(0, 8);
      w.Bits(0, 15);
      for (uint32_t i = 0; i <= f.sub_layers_minus1; ++i) {
        w.Bits(0, 1);  // fixed_pic_rate_general_flag
        w.Bits(0, 1);  // fixed_pic_rate_within_cvs_flag
        w.Bits(0, 1);  // low_delay_hrd_flag
        w.Ue(f.cpb_cnt_minus1);
        // Each entry is a bit rate, a buffer size and a flag, for the NAL HRD only, as the VCL
        // flag was written as 0. The cap of 40 lies above the limit of 32 entries.
        for (uint32_t j = 0; j <= f.cpb_cnt_minus1 && j < 40; ++j) {
          w.Ue(1000);
          w.Ue(1000);
          w.Bits(0, 1);
        }
      }
    }
    w.Bits(f.restriction, 1);
    if (f.restriction) {
      w.Bits(0, 3);
      // min_spatial_segmentation_idc sits behind the whole HRD part, so its value is right only if
      // every loop before it was walked to the exact bit.
      w.Ue(f.min_spatial);
      for (int i = 0; i < 4; ++i) w.Ue(1);
    }
  }
  return Strip(w.Unit());
}

// The compatibility flags appear in the string in reverse bit order, in hex without leading zeros:
// 0x60000000 becomes 6, 0x20000000 becomes 4 and 0x08000000 becomes 10. The profile space is a
// letter before the profile, none for 0, A for 1 and C for 3.
TEST(H265SpsInfo, CodecStrings) {
  struct Case {
    uint32_t space, tier, profile, compat, level;
    const char* want;
  } cases[] = {
      {0, 0, 1, 0x60000000, 93, "hvc1.1.6.L93.90"},   // flags 1 and 2
      {0, 1, 2, 0x20000000, 120, "hvc1.2.4.H120.90"}, // flag 2 only
      {1, 0, 1, 0x60000000, 93, "hvc1.A1.6.L93.90"},
      {3, 0, 4, 0x08000000, 153, "hvc1.C4.10.L153.90"},
  };
  for (const Case& c : cases) {
    H265Fields f;
    f.space = c.space;
    f.tier = c.tier;
    f.profile = c.profile;
    f.compat = c.compat;
    f.level = c.level;
    const Bytes nal = H265Sps(f);
    H265SpsInfo s;
    EXPECT_TRUE(ParseH265Sps(nal.data(), nal.size(), s));
    EXPECT_EQ(c.want, H265CodecString(s));
    const HevcConfigValues v = MakeHevcConfigValues(s, H265PpsInfo());
    // Unlike the string, the configuration values keep the flags in stream order, so the number is
    // compared unreversed.
    EXPECT_EQ(c.compat, v.general_profile_compatibility_flags);
    EXPECT_EQ(0x90, v.constraint_byte);
    EXPECT_EQ(c.space, v.general_profile_space);
    EXPECT_EQ(c.tier, v.general_tier_flag);
    EXPECT_EQ(1u, v.temporalIdNested);
    // A PPS with neither tiles nor wavefronts gives 1.
    EXPECT_EQ(1u, v.parallelismType);
    EXPECT_EQ(1920u, s.width);
    EXPECT_EQ(1080u, s.height);
  }
}

// The conformance window takes 4 units of two rows: 1088 - 8 = 1080. Three sub-layers lengthen the
// profile part, the ordering info and the HRD part, so all three walks are covered.
TEST(H265SpsInfo, VuiAndSizes) {
  H265Fields f;
  f.height = 1088;
  f.conf_bottom = 4;
  f.sub_layers_minus1 = 2;
  const Bytes plain = H265Sps(f);
  H265SpsInfo s;
  EXPECT_TRUE(ParseH265Sps(plain.data(), plain.size(), s));
  EXPECT_EQ(1080u, s.height);
  EXPECT_EQ(0u, s.min_spatial_segmentation_idc) << "no VUI";
  EXPECT_EQ(3u, s.log2_diff_max_min_luma_coding_block_size);

  f.vui = true;
  f.hrd = true;
  f.cpb_cnt_minus1 = 2;
  f.min_spatial = 200;
  const Bytes vui = H265Sps(f);
  EXPECT_TRUE(ParseH265Sps(vui.data(), vui.size(), s));
  EXPECT_EQ(200u, s.min_spatial_segmentation_idc) << "read behind the HRD parameters";
  // f.min_spatial is still 200 but is no longer written. As s is the struct that held 200 a moment
  // ago, 0 also shows that a parse clears old values.
  f.restriction = false;
  const Bytes bare = H265Sps(f);
  EXPECT_TRUE(ParseH265Sps(bare.data(), bare.size(), s));
  EXPECT_EQ(0u, s.min_spatial_segmentation_idc);
}

// Writes 0x4401, type 34. The signed values and the depth behind cu_qp_delta_enabled_flag vary in
// length, so the tile and wavefront flags are found only if each field before them is read.
Bytes H265Pps(bool dependent, uint32_t extra_bits, bool tiles, bool wpp) {
  velktest::NalWriter w;
  w.Bits(0x4401, 16);
  w.Ue(0);
  w.Ue(0);
  w.Bits(dependent, 1);
  w.Bits(0, 1);
  w.Bits(extra_bits, 3);
  w.Bits(0, 2);
  w.Ue(0);
  w.Ue(0);
  w.Se(-3);
  w.Bits(0, 2);
  w.Bits(1, 1);  // cu_qp_delta_enabled_flag
  w.Ue(1);
  w.Se(2);
  w.Se(-2);
  w.Bits(0, 4);
  w.Bits(tiles, 1);
  w.Bits(wpp, 1);
  w.Bits(0, 2);
  return Strip(w.Unit());
}

TEST(DashH265Slice, TypesBehindTheSegmentAddress) {
  H265Fields f;  // 1920 x 1080 in 64-sample CTBs: 510 of them, 9 address bits
  const Bytes sps_nal = H265Sps(f);
  H265SpsInfo sps;
  ASSERT_TRUE(ParseH265Sps(sps_nal.data(), sps_nal.size(), sps));
  const Bytes pps_nal = H265Pps(true, 2, true, false);
  H265PpsInfo pps;
  ASSERT_TRUE(ParseH265Pps(pps_nal.data(), pps_nal.size(), pps));
  EXPECT_EQ(1u, pps.dependent_slice_segments_enabled_flag);
  EXPECT_EQ(2u, pps.num_extra_slice_header_bits);
  EXPECT_EQ(2u, MakeHevcConfigValues(sps, pps).parallelismType);

  struct Case {
    int type;
    bool first, dependent;
    uint32_t address, slice_type;
    PictureKind want;
  } cases[] = {
      {1, true, false, 0, 1, PICTURE_KIND_P},     {19, true, false, 0, 2, PICTURE_KIND_I},
      {21, true, false, 0, 2, PICTURE_KIND_I},    {0, false, false, 0x155, 0, PICTURE_KIND_B},
      {1, false, false, 0x0AA, 1, PICTURE_KIND_P}, {1, false, true, 0x155, 0, PICTURE_KIND_OTHER},
      {1, true, false, 0, 3, PICTURE_KIND_OTHER}, {35, true, false, 0, 2, PICTURE_KIND_OTHER},
      {12, true, false, 0, 2, PICTURE_KIND_OTHER},
  };
  for (const Case& c : cases) {
    velktest::NalWriter w;
    // The type sits in the six bits below the top bit, hence the shift by 9; the low 1 is temporal
    // id plus 1.
    w.Bits(uint32_t(c.type) << 9 | 1, 16);
    w.Bits(c.first, 1);
    // Types 16 to 23 carry no_output_of_prior_pics_flag before the PPS id.
    if (c.type >= 16 && c.type <= 23) w.Bits(0, 1);
    w.Ue(0);
    if (!c.first) {
      w.Bits(c.dependent, 1);
      // 30 x 17 CTBs make 510 addresses, so 9 bits. The values 0x155 and 0x0AA alternate ones and
      // zeros and are both below 510.
      w.Bits(c.address, 9);
    }
    if (!c.dependent) {
      // The PPS announces two extra bits. They are set to ones because a reader that failed to
      // skip them would take the first 1 for the value 0 and report B.
      w.Bits(3, 2);  // extra header bits
      w.Ue(c.slice_type);
    }
    w.Bits(0xA5, 8);
    const Bytes nal = Strip(w.Unit());
    // Starts as the opposite of what is expected, so the check passes only if the call writes it,
    // also for types that are no slices.
    bool dependent = !c.dependent;
    EXPECT_EQ(c.want, ReadH265SliceType(nal.data(), nal.size(), sps, pps, &dependent)) << c.type << " " << c.address;
    EXPECT_EQ(c.dependent, dependent);
  }
}

// Damaged counts end the parse at once: no long loop, no write past the
// short-term sets kept, the values behind zero.
TEST(DashDamagedSps, CountsBeyondTheLimits) {
  // Shared by all rounds on purpose: the good parse with 255 leaves 1920 and 66 behind, and the
  // failing one with 256 must replace them with zeros.
  H264SpsInfo s4;
  for (uint32_t cycle : {255u, 256u, 100000u, 0xFFFFFFFEu}) {
    H264Fields f;
    f.profile = 66;
    f.poc_type = 1;
    f.poc_cycle = cycle;
    const Bytes nal = H264Sps(f);
    const bool ok = ParseH264Sps(nal.data(), nal.size(), s4);
    EXPECT_EQ(cycle <= 255, ok) << cycle;
    EXPECT_EQ(cycle <= 255 ? 66u : 0u, s4.profile_idc) << "a damaged unit gives no values at all";
    if (cycle <= 255) {
      EXPECT_EQ(1920u, s4.width);
    } else {
      EXPECT_EQ(0u, s4.width) << cycle;
      EXPECT_EQ(0u, s4.pic_width_in_mbs_minus1) << cycle;
    }
  }

  struct Case {
    const char* what;
    H265Fields f;
    bool ok;
  };
  std::vector<Case> cases;
  // Each case starts from fresh defaults, so a change made for one cannot reach the next.
  auto add = [&](const char* what, bool ok, auto change) {
    H265Fields f;
    change(f);
    cases.push_back({what, f, ok});
  };
  add("64 short-term sets", true, [](H265Fields& f) { f.st_sets = 64; });
  add("65 short-term sets", false, [](H265Fields& f) { f.st_sets = 65; });
  add("2^32-2 short-term sets", false, [](H265Fields& f) { f.st_sets = 0xFFFFFFFEu; });
  add("16 pictures in a set", true, [](H265Fields& f) { f.negatives = 16; f.dpb_minus1 = 15; });
  add("17 pictures in a set", false, [](H265Fields& f) { f.negatives = 17; });
  // The first set has 2 pictures and each later one adds one: the 15th set holds 16, the most
  // allowed, and a 16th set would hold 17.
  add("predicted sets growing to 16", true,
      [](H265Fields& f) { f.inter_chain = true; f.negatives = 2; f.st_sets = 15; });
  add("predicted sets growing past 16", false,
      [](H265Fields& f) { f.inter_chain = true; f.negatives = 2; f.st_sets = 16; });
  // The 7 lies behind 32 entries, so reading it back proves the loop ended on the right bit.
  add("cpb_cnt_minus1 31", true, [](H265Fields& f) { f.vui = f.hrd = true; f.cpb_cnt_minus1 = 31; f.min_spatial = 7; });
  add("cpb_cnt_minus1 32", false, [](H265Fields& f) { f.vui = f.hrd = true; f.cpb_cnt_minus1 = 32; f.min_spatial = 7; });
  add("33 long-term pictures", false, [](H265Fields& f) { f.long_terms = 33; });
  add("sps_max_dec_pic_buffering_minus1 16", false, [](H265Fields& f) { f.dpb_minus1 = 16; });
  // sps_max_sub_layers_minus1 may be at most 6.
  add("eight sub-layers", false, [](H265Fields& f) { f.sub_layers_minus1 = 7; });
  for (const Case& c : cases) {
    const Bytes nal = H265Sps(c.f);
    H265SpsInfo s;
    EXPECT_EQ(c.ok, ParseH265Sps(nal.data(), nal.size(), s)) << c.what;
    if (c.ok) {
      EXPECT_EQ(c.f.vui && c.f.hrd ? 7u : 0u, s.min_spatial_segmentation_idc) << c.what;
    } else {
      EXPECT_EQ(0u, s.min_spatial_segmentation_idc) << c.what;
    }
    EXPECT_EQ(c.ok ? 1u : 0u, s.general_profile_idc) << c.what;
    EXPECT_EQ(c.ok ? 1920u : 0u, s.width) << c.what;
  }
}

// Cuts each unit at every length, from empty to whole. The return value is not checked, as a cut
// may fall behind the last field needed; what must hold is that the width is either the full one
// or 0, not something half read. The H.265 prefixes also go to the PPS reader, which gets a unit
// of the wrong type.
TEST(DashDamagedSps, EveryPrefixAndHostileBytes) {
  H265Fields f;
  f.vui = f.hrd = true;
  f.min_spatial = 9;
  f.inter_chain = true;
  f.st_sets = 6;
  const Bytes h265 = H265Sps(f);
  const Bytes h264 = H264Sps(H264Fields());
  for (size_t n = 0; n <= h265.size(); ++n) {
    H265SpsInfo s;
    ParseH265Sps(h265.data(), n, s);
    EXPECT_TRUE(s.width == 0 || s.width == 1920) << n;
    H265PpsInfo p;
    ParseH265Pps(h265.data(), n, p);
  }
  for (size_t n = 0; n <= h264.size(); ++n) {
    H264SpsInfo s;
    ParseH264Sps(h264.data(), n, s);
    EXPECT_TRUE(s.width == 0 || s.width == 1920) << n;
  }
  // All-ones and all-zero units: no crash, no long loop.
  const Bytes ones(64, 0xFF), zeros(64, 0);
  for (const Bytes* b : {&ones, &zeros}) {
    H264SpsInfo s4;
    H265SpsInfo s5;
    H265PpsInfo p5;
    ParseH264Sps(b->data(), b->size(), s4);
    ParseH265Sps(b->data(), b->size(), s5);
    ParseH265Pps(b->data(), b->size(), p5);
    ReadH264SliceType(b->data(), b->size());
    bool dependent = false;
    // s5 and p5 are passed on as the parses above left them, so the slice reader also has to cope
    // with parameter sets that did not come from a good unit.
    ReadH265SliceType(b->data(), b->size(), s5, p5, &dependent);
  }
}

// ---- ffmpeg-made streams ------------------------------------------------

// One NAL unit's fields from ffmpeg's trace_headers output.
struct TracedNal {
  int type = -1;
  std::map<std::string, int64_t> f;
  // The default stands for a field the stream does not carry, such as chroma_format_idc in a
  // baseline SPS.
  int64_t get(const std::string& name, int64_t dflt = 0) const {
    auto it = f.find(name);
    return it == f.end() ? dflt : it->second;
  }
};

// Copies the stream through the filter without decoding and reads ffmpeg's log, which goes to
// stderr and is therefore joined to stdout. A line such as "8 profile_idc 01100100 = 100" splits
// into position, name, bits, equals sign and value.
std::vector<TracedNal> TraceHeaders(const std::string& path) {
  std::vector<TracedNal> out;
  std::istringstream in(velktest::Shell("ffmpeg -hide_banner -nostdin -i " + velktest::Quote(path) +
                                        " -c copy -bsf:v trace_headers -f null - 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("[trace_headers @");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(line.find(']', at) + 1));
    std::string pos, name, bits, eq;
    int64_t value = 0;
    // Headings and other lines without this five-part shape are passed over.
    if (!(fields >> pos >> name >> bits >> eq >> value) || eq != "=") continue;
    // The type opens a new entry, so header fields printed before it, such as forbidden_zero_bit,
    // are filed under the unit before, or dropped at the start. Do not look those up.
    if (name == "nal_unit_type") {
      out.emplace_back();
      out.back().type = int(value);
    }
    // Only the first value of a name is kept per unit; a later repeat, as from a loop, does not
    // replace it.
    if (!out.empty() && !out.back().f.count(name)) out.back().f[name] = value;
  }
  return out;
}

// name serves as the fixture's name and as the test's suffix, so it must be unique and hold only
// letters, digits and underscores. args holds both the source and the encoder options.
struct Clip {
  std::string name;
  bool hevc;
  std::string args;
};

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

std::string Folder() {
  // Set up once, on the first call; an empty TMPDIR counts as unset.
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/velk_dash_codec_fixtures";
    velktest::Shell("mkdir -p " + velktest::Quote(d));
    return d;
  }();
  return dir;
}

const char* const kSource = "-f lavfi -i testsrc2=size=%s:rate=25 -frames:v 8 ";

std::string Source(const std::string& size) {
  char text[128];
  snprintf(text, sizeof text, kSource, size.c_str());
  return text;
}

// Ends inside the x265-params value, so a clip adds encoder settings by appending ":key=value"
// directly, without a space.
const std::string kX265 = "-c:v libx265 -x265-params log-level=error:keyint=4:bframes=2";

class DashCodecClips : public ::testing::TestWithParam<Clip> {};

TEST_P(DashCodecClips, MatchFfmpegsTrace) {
  const Clip& clip = GetParam();
  const std::string path = velktest::FfmpegFixture(Folder(), clip.name, clip.hevc ? "hevc" : "h264",
                                                   clip.args + (clip.hevc ? " -f hevc" : " -f h264"));
  ASSERT_TRUE(velktest::file_exists(path)) << clip.args;
  const std::string data = velktest::read_file(path);
  const Bytes bytes(data.begin(), data.end());
  const std::vector<TracedNal> trace = TraceHeaders(path);
  ASSERT_FALSE(trace.empty());
  const velktest::ProbeFields stream = velktest::ProbeStream(path, "v:0");
  const uint32_t probe_w = uint32_t(std::stoul(stream.at("width")));
  const uint32_t probe_h = uint32_t(std::stoul(stream.at("height")));

  // The stream's units in order, and the traced ones of the packets
  // (the extradata's parameter sets come first in the trace).
  std::vector<Bytes> units;
  velkbits::CNalScanner scan(bytes.data(), bytes.size());
  velkbits::NalUnit nal;
  // The scanner gives offsets into bytes. Empty units are left out, which is what lets the loops
  // below read u[0] unchecked.
  while (scan.Next(&nal))
    if (nal.end > nal.begin) units.emplace_back(bytes.begin() + nal.begin, bytes.begin() + nal.end);
  std::vector<int> traced_slices, read_slices;  // picture kinds
  const TracedNal* sps = nullptr;
  const TracedNal* pps = nullptr;
  for (const TracedNal& t : trace) {
    const bool vcl = clip.hevc ? (t.type <= 9 || (t.type >= 16 && t.type <= 21)) : (t.type == 1 || t.type == 5);
    if (vcl) {
      // H.264 codes P 0, B 1, I 2 (modulo 5); H.265 B 0, P 1, I 2, as the kinds go.
      const int64_t type = t.get("slice_type", -1);
      // An H.264 type of 7 gives 7 % 5 = 2, which is I. A slice without a traced type stays at -1
      // and ends as 3. These numbers are compared with PictureKind values turned into int, so they
      // depend on that enum's order.
      const int64_t kind = clip.hevc ? type : (type % 5 == 0 ? 1 : type % 5 == 1 ? 0 : type % 5 == 2 ? 2 : 3);
      traced_slices.push_back(int(kind < 0 || kind > 2 ? 3 : kind));
    }
    if (!sps && t.type == (clip.hevc ? 33 : 7)) sps = &t;
    if (!pps && t.type == (clip.hevc ? 34 : 8)) pps = &t;
  }
  ASSERT_TRUE(sps && pps);
  // Eight frames are encoded with at least one slice each; this keeps the final comparison from
  // passing on two empty lists.
  ASSERT_GE(traced_slices.size(), 8u);

  if (!clip.hevc) {
    H264SpsInfo s;
    bool parsed = false;
    for (const Bytes& u : units) {
      const int type = u[0] & 0x1F;
      if (type == 7 && !parsed) parsed = ParseH264Sps(u.data(), u.size(), s);
      if (type == 1 || type == 5) read_slices.push_back(ReadH264SliceType(u.data(), u.size()));
    }
    ASSERT_TRUE(parsed);
    uint32_t constraint = 0;
    // Flag 0 goes to bit 7 and flag 5 to bit 2, so constraint_set1_flag alone gives 0x40; the two
    // lowest bits stay 0.
    for (int i = 0; i < 6; ++i) constraint |= uint32_t(sps->get("constraint_set" + std::to_string(i) + "_flag")) << (7 - i);
    char want[32];
    snprintf(want, sizeof want, "avc1.%02x%02x%02x", unsigned(sps->get("profile_idc")), constraint,
             unsigned(sps->get("level_idc")));
    EXPECT_EQ(want, H264CodecString(s));
    EXPECT_EQ(uint32_t(sps->get("chroma_format_idc", 1)), s.chroma_format_idc);
    EXPECT_EQ(uint32_t(sps->get("frame_mbs_only_flag")), s.frame_mbs_only_flag);
    EXPECT_EQ(probe_w, s.width);
    EXPECT_EQ(probe_h, s.height);
  } else {
    H265SpsInfo s;
    H265PpsInfo p;
    bool have_sps = false, have_pps = false;
    for (const Bytes& u : units) {
      const int type = (u[0] >> 1) & 0x3F;
      // The slice reader needs s and p filled, so this relies on the parameter sets coming before
      // the first slice in the stream.
      if (type == 33 && !have_sps) have_sps = ParseH265Sps(u.data(), u.size(), s);
      if (type == 34 && !have_pps) have_pps = ParseH265Pps(u.data(), u.size(), p);
      bool dependent = false;
      if (type <= 9 || (type >= 16 && type <= 21))
        read_slices.push_back(ReadH265SliceType(u.data(), u.size(), s, p, &dependent));
      EXPECT_FALSE(dependent);
    }
    ASSERT_TRUE(have_sps && have_pps);
    uint32_t compat = 0;
    // Flag j goes straight to bit j, which already is the reversed order the string uses: flags 1
    // and 2 give 6.
    for (int j = 0; j < 32; ++j)
      compat |= uint32_t(sps->get("general_profile_compatibility_flag[" + std::to_string(j) + "]")) << j;
    // The four flags fill the upper half of the byte; progressive and frame-only together give
    // 0x90.
    const unsigned constraint = unsigned(sps->get("general_progressive_source_flag") << 7 |
                                         sps->get("general_interlaced_source_flag") << 6 |
                                         sps->get("general_non_packed_constraint_flag") << 5 |
                                         sps->get("general_frame_only_constraint_flag") << 4);
    const char* spaces[] = {"", "A", "B", "C"};
    char want[64];
    snprintf(want, sizeof want, "hvc1.%s%u.%x.%c%u.%02x", spaces[sps->get("general_profile_space") & 3],
             unsigned(sps->get("general_profile_idc")), compat, sps->get("general_tier_flag") ? 'H' : 'L',
             unsigned(sps->get("general_level_idc")), constraint);
    EXPECT_EQ(want, H265CodecString(s));
    EXPECT_EQ(uint32_t(sps->get("chroma_format_idc")), s.chroma_format_idc);
    EXPECT_EQ(uint32_t(sps->get("bit_depth_luma_minus8")), s.bit_depth_luma_minus8);
    EXPECT_EQ(uint32_t(sps->get("bit_depth_chroma_minus8")), s.bit_depth_chroma_minus8);
    EXPECT_EQ(uint32_t(sps->get("min_spatial_segmentation_idc")), s.min_spatial_segmentation_idc);
    EXPECT_EQ(uint32_t(sps->get("sps_temporal_id_nesting_flag")), s.sps_temporal_id_nesting_flag);
    EXPECT_EQ(uint32_t(pps->get("tiles_enabled_flag")), p.tiles_enabled_flag);
    EXPECT_EQ(uint32_t(pps->get("entropy_coding_sync_enabled_flag")), p.entropy_coding_sync_enabled_flag);
    EXPECT_EQ(uint32_t(pps->get("num_extra_slice_header_bits")), p.num_extra_slice_header_bits);
    EXPECT_EQ(probe_w, s.width);
    EXPECT_EQ(probe_h, s.height);
  }
  // Compares the whole lists, so a missed, extra or misplaced slice fails as well as a wrong kind.
  EXPECT_EQ(traced_slices, read_slices) << "slice types per slice, in stream order";
}

// The clips differ in what the readers must walk or compute: scaling matrices, several slices per
// picture, HRD parameters, 10-bit and 4:2:2 or 4:4:4 samples. Sizes such as 318x238 are no
// multiple of 16, so the right size comes out only if cropping is applied: 320 - 2 and 240 - 2.
INSTANTIATE_TEST_SUITE_P(
    Encoders, DashCodecClips,
    ::testing::Values(
        Clip{"x264_baseline", false, Source("320x240") + "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -level 3.0"},
        Clip{"x264_main_fields", false,
             Source("320x240") + "-pix_fmt yuv420p -c:v libx264 -profile:v main -level 3.1 -x264-params interlaced=1:bframes=2"},
        Clip{"x264_high_cqm_slices", false,
             Source("318x238") + "-pix_fmt yuv420p -c:v libx264 -profile:v high -level 4.0 -x264-params cqm=jvt:slices=3:bframes=2"},
        Clip{"x264_high422", false, Source("200x120") + "-pix_fmt yuv422p -c:v libx264 -profile:v high422 -level 4.1"},
        Clip{"x264_high444_cqm", false,
             Source("176x144") + "-pix_fmt yuv444p -c:v libx264 -profile:v high444 -x264-params cqm=jvt"},
        Clip{"x265_main", true, Source("320x240") + "-pix_fmt yuv420p " + kX265},
        Clip{"x265_main10_high_tier", true,
             Source("318x174") + "-pix_fmt yuv420p10le " + kX265 + ":level-idc=5.1:high-tier=1"},
        Clip{"x265_rext444_hrd_slices", true,
             Source("352x288") + "-pix_fmt yuv444p " + kX265 +
                 ":ctu=16:slices=3:vbv-bufsize=2000:vbv-maxrate=1000:hrd=1:strong-intra-smoothing=0"},
        Clip{"x265_wpp_off_tiles_sao", true,
             Source("256x144") + "-pix_fmt yuv420p " + kX265 + ":wpp=0:ctu=32:ref=4:rc-lookahead=5"}),
    [](const ::testing::TestParamInfo<Clip>& info) { return info.param.name; });

}  // namespace
