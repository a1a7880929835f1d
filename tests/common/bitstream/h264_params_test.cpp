/*
 * Checks the H.264 SPS and PPS readers and the HEVC VPS level lookup, using units from real
 * encoders and SPSs built bit by bit. The readers expect the header byte in place but the
 * emulation prevention bytes gone, so input passes through Rbsp first. For the built ones, a case
 * alters a Fields value, MakeSps serialises it, and ReadH264Sps answers complete, invalid or cut
 * short. The last test shortens a good SPS to see which groups of fields are still marked as read.
 */
#include "h264_params.h"
#include "hevc_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "nal_units.h"
#include "nal_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velkbits::H264Sps;
using velkbits::H264SpsResult;
using velkbits::ReadH264Sps;

// The SPS and PPS x264 wrote for 320x240 at 25 frames/s, High profile
// (ffmpeg -f lavfi -i testsrc=size=320x240:rate=25 -pix_fmt yuv420p
// -c:v libx264 -profile:v high -f h264), emulation prevention still in.
const Bytes kX264Sps = {0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00,
                        0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60};
const Bytes kX264Pps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
// The VPS x265 wrote for the same picture.
const Bytes kX265Vps = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                        0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x95, 0x98, 0x09};

// Drops the 03 that follows two zero bytes in the coded unit, so 00 00 03 00 10 becomes 00 00 00
// 10. Left in, it would shift each later field by eight bits.
Bytes Rbsp(const Bytes& escaped) {
  Bytes out;
  velkbits::RemoveEmulationPrevention(escaped.data(), escaped.size(), &out);
  return out;
}

TEST(H264Params, X264SetsRead) {
  const Bytes sps = Rbsp(kX264Sps);
  H264Sps s;
  ASSERT_EQ(ReadH264Sps(sps.data(), sps.size(), &s), H264SpsResult::kComplete);
  EXPECT_EQ(s.profile, 100);
  EXPECT_EQ(s.level, 13);
  EXPECT_EQ(s.id, 0);
  EXPECT_EQ(s.chroma_format, 1);
  EXPECT_EQ(s.bit_depth_luma, 8);
  EXPECT_EQ(s.bit_depth_chroma, 8);
  EXPECT_EQ(s.Width(), 320u);
  EXPECT_EQ(s.Height(), 240u);
  EXPECT_TRUE(s.frame_mbs_only);
  EXPECT_TRUE(s.core_read);
  EXPECT_EQ(s.poc_type, 0);
  ASSERT_TRUE(s.timing);
  // H.264 time units count fields, two to a frame, hence the factor 2: a scale of 50 with 1 unit
  // per tick is 25 frames/s.
  EXPECT_EQ(s.time_scale / (2 * s.units_in_tick), 25u);

  const Bytes pps = Rbsp(kX264Pps);
  velkbits::H264Pps p;
  ASSERT_TRUE(velkbits::ReadH264Pps(pps.data(), pps.size(), &p));
  EXPECT_EQ(p.id, 0);
  EXPECT_EQ(p.sps_id, 0);
  EXPECT_FALSE(p.bottom_field_pic_order);
  EXPECT_EQ(p.slice_groups_minus1, 0u);
  // One byte is just the unit header, so there is no PPS content to read.
  EXPECT_FALSE(velkbits::ReadH264Pps(pps.data(), 1, &p));

  const Bytes vps = Rbsp(kX265Vps);
  EXPECT_EQ(velkbits::HevcVpsLevelIdc(vps.data(), vps.size()), 60);  // level 2
  // The level byte is at index 17 once the emulation prevention bytes are removed, so 17 bytes end
  // right before it and the answer is -1.
  EXPECT_EQ(velkbits::HevcVpsLevelIdc(vps.data(), 17), -1);
}

// An SPS written field by field: what `change` sets, the rest a plain
// 320x240 picture.
struct Fields {
  // Members hold the values as coded, not their meaning: poc_lsb 2 stands for 6 bits, width_minus1
  // 19 for 20 macroblocks or 320 pixels, and a depth of 0 for 8 bits. The 64-bit types leave room
  // for values outside the legal range.
  int profile = 66;
  uint64_t id = 0;
  uint64_t chroma = 1, luma_depth = 0, chroma_depth = 0;
  bool separate_planes = false;
  std::vector<int64_t> scaling_deltas;  // list 0 of a High-profile SPS
  uint64_t frame_num = 0, poc_type = 0, poc_lsb = 2;
  int64_t non_ref = 0, top_to_bottom = 0;
  std::vector<int64_t> cycle;
  uint64_t width_minus1 = 19, height_minus1 = 14;
  bool frame_mbs_only = true;
  bool vui = false;
  uint32_t units_in_tick = 1, time_scale = 50;
};

// Writes the fields in the order of the SPS syntax. Nothing separates them in the stream, so one
// that is missing or extra makes the reader misinterpret all that follow.
Bytes MakeSps(const Fields& f) {
  velktest::NalWriter w;
  w.Bits(0x67, 8);
  w.Bits(uint64_t(f.profile), 8);
  w.Bits(0, 8);
  w.Bits(30, 8);
  w.Ue(f.id);
  // The chroma, depth and scaling members reach the stream for profile 100 only; a case that sets
  // them must also set the profile.
  if (f.profile == 100) {
    w.Ue(f.chroma);
    if (f.chroma == 3) w.Bits(f.separate_planes ? 1 : 0, 1);
    w.Ue(f.luma_depth);
    w.Ue(f.chroma_depth);
    w.Bits(0, 1);
    w.Bits(f.scaling_deltas.empty() ? 0 : 1, 1);
    if (!f.scaling_deltas.empty()) {
      w.Bits(1, 1);  // list 0 present
      // The deltas must bring the running scale to 0 or cover all sixteen entries, because the
      // reader goes on taking deltas until then.
      for (int64_t d : f.scaling_deltas) w.Se(d);
      // Eight list flags fit chroma formats other than 3. Format 3 has twelve, so scaling deltas
      // must not be combined with it here.
      w.Bits(0, 7);  // lists 1 to 7 absent
    }
  }
  w.Ue(f.frame_num);
  w.Ue(f.poc_type);
  if (f.poc_type == 0) {
    w.Ue(f.poc_lsb);
  } else if (f.poc_type == 1) {
    w.Bits(0, 1);
    w.Se(f.non_ref);
    w.Se(f.top_to_bottom);
    w.Ue(f.cycle.size());
    for (int64_t v : f.cycle) w.Se(v);
  }
  w.Ue(1);       // max_num_ref_frames
  w.Bits(0, 1);  // gaps
  w.Ue(f.width_minus1);
  w.Ue(f.height_minus1);
  w.Bits(f.frame_mbs_only ? 1 : 0, 1);
  // This flag, for adaptive frame and field macroblocks, exists in the syntax only when
  // frame_mbs_only is false.
  if (!f.frame_mbs_only) w.Bits(0, 1);
  w.Bits(1, 1);  // direct_8x8_inference_flag
  w.Bits(0, 1);  // frame_cropping_flag
  w.Bits(f.vui ? 1 : 0, 1);
  if (f.vui) {
    w.Bits(0, 4);  // no aspect, overscan, signal type, chroma location
    w.Bits(1, 1);
    w.Bits(f.units_in_tick, 32);
    w.Bits(f.time_scale, 32);
    w.Bits(1, 1);
    w.Bits(0, 3);  // no HRD, no pic_struct
  }
  const Bytes unit = w.Unit();
  // The first four bytes of the unit are skipped so that the result starts at the 0x67 header, as
  // the readers expect.
  return Rbsp(Bytes(unit.begin() + 4, unit.end()));
}

TEST(H264Params, FieldRangesAndPictureOrderFields) {
  struct Case {
    const char* name;
    std::function<void(Fields&)> change;
    H264SpsResult result;
    std::function<void(const H264Sps&)> check;
  };
  const auto none = [](const H264Sps&) {};
  // Several cases come in pairs around a limit: id 31 and 32, or a coded frame_num of 12 and 13,
  // which mean 16 and 17 bits. Each case changes just the fields it names, so a refusal can be
  // traced to them.
  const Case cases[] = {
      {"baseline", [](Fields&) {}, H264SpsResult::kComplete,
       [](const H264Sps& s) {
         EXPECT_EQ(s.Width(), 320u);
         EXPECT_EQ(s.Height(), 240u);
         EXPECT_EQ(s.log2_max_poc_lsb, 6);
         EXPECT_FALSE(s.timing);
         // Without a VUI there is no timing, yet timing_read is set: it says that the reader got
         // past that point, not that values were found.
         EXPECT_TRUE(s.timing_read);
       }},
      {"id 31", [](Fields& f) { f.id = 31; }, H264SpsResult::kComplete, [](const H264Sps& s) { EXPECT_EQ(s.id, 31); }},
      {"id 32", [](Fields& f) { f.id = 32; }, H264SpsResult::kInvalid, none},
      {"chroma 4", [](Fields& f) { f.profile = 100; f.chroma = 4; }, H264SpsResult::kInvalid, none},
      {"4:4:4 planes apart", [](Fields& f) { f.profile = 100; f.chroma = 3; f.separate_planes = true; },
       H264SpsResult::kComplete, [](const H264Sps& s) { EXPECT_TRUE(s.separate_colour_plane); }},
      {"14-bit luma, 10-bit chroma", [](Fields& f) { f.profile = 100; f.luma_depth = 6; f.chroma_depth = 2; },
       H264SpsResult::kComplete,
       [](const H264Sps& s) {
         EXPECT_EQ(s.bit_depth_luma, 14);
         EXPECT_EQ(s.bit_depth_chroma, 10);
       }},
      {"15-bit luma", [](Fields& f) { f.profile = 100; f.luma_depth = 7; }, H264SpsResult::kInvalid, none},
      {"15-bit chroma", [](Fields& f) { f.profile = 100; f.chroma_depth = 7; }, H264SpsResult::kInvalid, none},
      {"scaling deltas beyond 32 bits of sum",
       [](Fields& f) {
         f.profile = 100;
         // Modulo 256, INT32_MAX acts as -1 and INT32_MIN + 1 as +1. The final 0 ends the coded
         // deltas, so the fields after the list are read from the right bit.
         f.scaling_deltas = {INT32_MAX, INT32_MAX, INT32_MIN + 1, -7};  // 8 -> 7 -> 6 -> 7 -> 0 modulo 256
       },
       H264SpsResult::kComplete, [](const H264Sps& s) { EXPECT_EQ(s.Width(), 320u); }},
      {"frame_num 16 bits", [](Fields& f) { f.frame_num = 12; }, H264SpsResult::kComplete,
       [](const H264Sps& s) { EXPECT_EQ(s.log2_max_frame_num, 16); }},
      {"frame_num 17 bits", [](Fields& f) { f.frame_num = 13; }, H264SpsResult::kInvalid, none},
      {"poc lsb 17 bits", [](Fields& f) { f.poc_lsb = 13; }, H264SpsResult::kInvalid, none},
      {"poc type 3", [](Fields& f) { f.poc_type = 3; }, H264SpsResult::kInvalid, none},
      {"poc type 1 cycle",
       [](Fields& f) {
         f.poc_type = 1;
         f.non_ref = -2;
         f.top_to_bottom = 1;
         // The offsets reach both ends of the signed Exp-Golomb range and must come back
         // unclipped.
         f.cycle = {2, INT32_MIN + 1, INT32_MAX};
       },
       H264SpsResult::kComplete,
       [](const H264Sps& s) {
         EXPECT_EQ(s.poc_type, 1);
         EXPECT_EQ(s.offset_for_non_ref_pic, -2);
         EXPECT_EQ(s.offset_for_top_to_bottom, 1);
         EXPECT_EQ(s.offset_for_ref_frame, (std::vector<int>{2, INT32_MIN + 1, INT32_MAX}));
       }},
      {"poc cycle of 256", [](Fields& f) { f.poc_type = 1; f.cycle.assign(256, 1); }, H264SpsResult::kInvalid, none},
      {"huge sizes held at the largest value",
       [](Fields& f) {
         // The width would be 0xFFFFFFFF times 16 and the height 2^31 times 32, as field map units
         // double it. In 32 bits that height would wrap to 0, so the results are held at
         // UINT32_MAX instead.
         f.width_minus1 = 0xFFFFFFFEull;
         f.height_minus1 = 0x7FFFFFFF;
         f.frame_mbs_only = false;
       },
       H264SpsResult::kComplete,
       [](const H264Sps& s) {
         EXPECT_EQ(s.Width(), UINT32_MAX);
         EXPECT_EQ(s.Height(), UINT32_MAX);
       }},
      {"field map units double the height", [](Fields& f) { f.frame_mbs_only = false; f.height_minus1 = 7; },
       H264SpsResult::kComplete, [](const H264Sps& s) { EXPECT_EQ(s.Height(), 256u); }},
      {"timing", [](Fields& f) { f.vui = true; f.units_in_tick = 1001; f.time_scale = 60000; },
       H264SpsResult::kComplete,
       [](const H264Sps& s) {
         EXPECT_TRUE(s.timing);
         EXPECT_EQ(s.units_in_tick, 1001u);
         EXPECT_EQ(s.time_scale, 60000u);
       }},
  };
  for (const Case& c : cases) {
    // A fresh Fields for each case keeps one case's changes out of the next.
    Fields f;
    c.change(f);
    const Bytes sps = MakeSps(f);
    H264Sps s;
    EXPECT_EQ(ReadH264Sps(sps.data(), sps.size(), &s), c.result) << c.name;
    // The getters are checked for complete results alone, so the empty check of the refused cases
    // is not called.
    if (c.result == H264SpsResult::kComplete) c.check(s);
  }
}

TEST(H264Params, CutShortKeepsWhatWasRead) {
  Fields f;
  f.vui = true;
  const Bytes sps = MakeSps(f);
  // Cut inside the timing fields: the picture fields stand, timing does not.
  H264Sps s;
  // The SPS is 17 bytes long, so 11 remain. Their 88 bits end inside units_in_tick, which starts
  // after bit 67, well past the size fields.
  ASSERT_EQ(ReadH264Sps(sps.data(), sps.size() - 6, &s), H264SpsResult::kCutShort);
  EXPECT_TRUE(s.size_read);
  EXPECT_TRUE(s.core_read);
  EXPECT_FALSE(s.timing_read);
  EXPECT_EQ(s.Width(), 320u);
  // Cut inside the header: nothing read.
  ASSERT_EQ(ReadH264Sps(sps.data(), 3, &s), H264SpsResult::kCutShort);
  EXPECT_FALSE(s.size_read);
  EXPECT_EQ(ReadH264Sps(nullptr, 0, &s), H264SpsResult::kCutShort);
}

}  // namespace
