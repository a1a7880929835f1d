// The HEVC SPS reader: hand-made sets for sub-layers, ordering, bounds and
// every prefix, and x265's own set against ffprobe.
#include "hevc_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitsaver.h"
#include "nal_types.h"
#include "nal_units.h"
#include "nal_writer.h"
#include "probe.h"
#include "testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velkbits::HevcSps;
using velkbits::HevcSpsResult;

// The syntax values Rbsp writes into a set. The defaults make a set that reads complete, and a
// test changes only the fields it is about. Values are written unchecked, so one outside its range
// reaches the reader as it stands.
struct Fields {
  uint32_t sub_layers_minus1 = 0;
  bool sub_layer_profiles = false;  // profile and level present for each sub-layer
  // The bottom crop counts chroma rows: with chroma 1 (4:2:0) each is two luma rows, so 4 takes 8
  // rows off 1088 and leaves 1080.
  uint32_t sps_id = 0, chroma = 1, width = 1920, height = 1088, conf_bottom = 4;
  uint32_t depth_minus8 = 2, poc_lsb_minus4 = 4;
  bool ordering_all = true;
  // Values for sub-layer 0; Rbsp adds the index for the higher ones.
  uint32_t dpb_minus1 = 4, reorder = 2;
  // Logarithms of the block sizes: 0 + 3 gives a smallest coding block of 8, and a difference of 3
  // a largest of 64.
  uint32_t min_cb_minus3 = 0, diff_cb = 3;
  uint32_t st_sets = 2, negatives = 2, long_terms = 0;
  bool vui = true;
  uint32_t cpb_cnt_minus1 = 0;
};

// Writes the fields in the order of the SPS syntax, where a field's position depends on everything
// before it, so steps cannot be moved. The result starts with the two-byte NAL header and has no
// emulation prevention bytes, which is the form Read passes to ReadHevcSps.
Bytes Rbsp(const Fields& f) {
  velktest::NalWriter w;
  // NAL header: type 33 (SPS), layer 0, temporal id 0.
  w.Bits(0x4201, 16);
  w.Bits(0, 4);
  w.Bits(f.sub_layers_minus1, 3);
  w.Bits(1, 1);
  w.Bits(0, 2);
  w.Bits(1, 1);  // high tier
  w.Bits(2, 5);  // Main 10
  w.Bits(0x20000000, 32);
  // Binary 1001: progressive source and frame only are set, interlaced and non-packed clear. The
  // 44 bits after it complete the general profile ahead of the level.
  w.Bits(0x9, 4);
  w.Bits(0, 44);
  w.Bits(153, 8);
  for (uint32_t i = 0; i < f.sub_layers_minus1; ++i) w.Bits(f.sub_layer_profiles ? 3 : 0, 2);
  // Once there is a sub-layer below the highest, the syntax pads the flag pairs to eight: with 2
  // of them, six empty pairs follow.
  if (f.sub_layers_minus1)
    for (uint32_t i = f.sub_layers_minus1; i < 8; ++i) w.Bits(0, 2);
  // Each sub-layer takes 88 bits of profile and 8 of level. The pattern is not zero, so a reader
  // that skips the wrong length lands on bits that spoil the later fields.
  for (uint32_t i = 0; i < f.sub_layers_minus1 && f.sub_layer_profiles; ++i) {
    w.Bits(0x5A5A5A5A, 32);
    w.Bits(0x5A5A5A5A, 32);
    w.Bits(0x5A5A5A, 24);
    w.Bits(0xA5, 8);
  }
  w.Ue(f.sps_id);
  w.Ue(f.chroma);
  // The separate colour plane flag exists only for 4:4:4.
  if (f.chroma == 3) w.Bits(0, 1);
  w.Ue(f.width);
  w.Ue(f.height);
  w.Bits(f.conf_bottom != 0, 1);
  if (f.conf_bottom) {
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Ue(f.conf_bottom);
  }
  w.Ue(f.depth_minus8);
  w.Ue(f.depth_minus8);
  w.Ue(f.poc_lsb_minus4);
  w.Bits(f.ordering_all, 1);
  // With the flag clear the loop starts at the last sub-layer and writes one triple. For three
  // sub-layers the buffer values are 4, 5, 6 with the flag and just 6 without.
  for (uint32_t i = f.ordering_all ? 0 : f.sub_layers_minus1; i <= f.sub_layers_minus1; ++i) {
    w.Ue(f.dpb_minus1 + i);
    w.Ue(f.reorder + i);
    w.Ue(7);
  }
  w.Ue(f.min_cb_minus3);
  w.Ue(f.diff_cb);
  for (int i = 0; i < 4; ++i) w.Ue(1);
  w.Bits(0, 1);  // no scaling lists
  w.Bits(0, 3);  // amp, sao, pcm
  w.Ue(f.st_sets);
  // The count above is written in full while the sets stop at 70. That still covers 65, so the
  // refusal of 65 comes from the count and not from data running out.
  for (uint32_t i = 0; i < f.st_sets && i < 70; ++i) {
    // The prediction flag is absent from the first set; 0 in the others means that their pictures
    // are listed explicitly.
    if (i) w.Bits(0, 1);
    w.Ue(f.negatives);
    w.Ue(0);
    for (uint32_t j = 0; j < f.negatives && j < 20; ++j) {
      w.Ue(0);
      w.Bits(1, 1);
    }
  }
  w.Bits(f.long_terms != 0, 1);
  if (f.long_terms) {
    w.Ue(f.long_terms);
    // Each entry is a picture order count LSB plus one used flag, 4 + 4 + 1 = 9 bits by default.
    for (uint32_t i = 0; i < f.long_terms && i < 40; ++i) w.Bits(0, f.poc_lsb_minus4 + 4 + 1);
  }
  w.Bits(3, 2);  // temporal mvp, strong intra smoothing
  w.Bits(f.vui, 1);
  if (f.vui) {
    w.Bits(0, 4);  // aspect ratio, overscan, signal type, chroma location
    w.Bits(0, 3);
    w.Bits(0, 1);  // default display window
    w.Bits(1, 1);  // timing
    w.Bits(1001, 32);
    w.Bits(60000, 32);
    w.Bits(0, 1);
    w.Bits(1, 1);  // HRD
    w.Bits(1, 1);  // nal hrd
    w.Bits(0, 1);
    w.Bits(0, 1);
    w.Bits(0, 8);
    w.Bits(0, 15);
    for (uint32_t i = 0; i <= f.sub_layers_minus1; ++i) {
      // No fixed picture rate and no low delay; with these three bits clear the CPB count comes
      // next.
      w.Bits(0, 3);
      w.Ue(f.cpb_cnt_minus1);
      for (uint32_t j = 0; j <= f.cpb_cnt_minus1 && j < 40; ++j) {
        w.Ue(1000);
        w.Ue(1000);
        w.Bits(0, 1);
      }
    }
    w.Bits(1, 1);  // restriction
    w.Bits(0, 3);
    w.Ue(300);
    for (int i = 0; i < 4; ++i) w.Ue(1);
  }
  Bytes rbsp;
  const Bytes unit = w.Unit();
  // Skips the four-byte start code, so that the header is the first thing in the result.
  velkbits::RemoveEmulationPrevention(unit.data() + 4, unit.size() - 4, &rbsp);
  return rbsp;
}

HevcSpsResult Read(const Fields& f, HevcSps* s) {
  const Bytes r = Rbsp(f);
  return velkbits::ReadHevcSps(r.data(), r.size(), s);
}

// Runs all four mixes of sub-layer profiles and ordering flag over three sub-layers. The fields
// after them come out right only if the reader consumed exactly the bits of each variant.
TEST(HevcSps, FieldsSubLayersAndTiming) {
  for (bool profiles : {false, true}) {
    for (bool all : {true, false}) {
      Fields f;
      f.sub_layers_minus1 = 2;
      f.sub_layer_profiles = profiles;
      f.ordering_all = all;
      HevcSps s;
      ASSERT_EQ(HevcSpsResult::kComplete, Read(f, &s)) << profiles << all;
      EXPECT_EQ(2, s.max_sub_layers_minus1);
      EXPECT_TRUE(s.temporal_id_nesting);
      EXPECT_EQ(2, s.ptl.profile_idc);
      EXPECT_TRUE(s.ptl.tier);
      EXPECT_EQ(0x20000000u, s.ptl.compatibility);
      EXPECT_TRUE(s.ptl.progressive_source && s.ptl.frame_only_constraint);
      EXPECT_FALSE(s.ptl.interlaced_source || s.ptl.non_packed_constraint);
      EXPECT_EQ(153, s.ptl.level_idc);
      EXPECT_EQ(1, s.chroma_format);
      EXPECT_EQ(1920u, s.CroppedWidth());
      EXPECT_EQ(1088u, s.height);
      EXPECT_EQ(1080u, s.CroppedHeight());
      EXPECT_EQ(10, s.bit_depth_luma);
      EXPECT_EQ(8, s.log2_max_poc_lsb);
      // Without the flag only the highest sub-layer is coded; the lower
      // ones take its values.
      for (int i = 0; i <= 2; ++i) {
        EXPECT_EQ(all ? 4u + i : 6u, s.max_dec_pic_buffering_minus1[i]) << i;
        EXPECT_EQ(all ? 2u + i : 4u, s.max_num_reorder[i]) << i;
      }
      EXPECT_EQ(0, s.log2_min_cb_minus3);
      EXPECT_EQ(3, s.log2_diff_max_min_cb);
      EXPECT_EQ(2, s.num_short_term_sets);
      EXPECT_TRUE(s.timing);
      EXPECT_EQ(1001u, s.units_in_tick);
      EXPECT_EQ(60000u, s.time_scale);
      // The restriction part follows the HRD, so these two values also show that the HRD was
      // crossed at its right length.
      EXPECT_TRUE(s.restriction);
      EXPECT_EQ(300u, s.min_spatial_segmentation);
      EXPECT_TRUE(s.vui_read);
    }
  }
}

// Each case changes one field of a good set, mostly on either side of a limit: 64 short-term sets
// pass and 65 do not. Coding blocks of 128 come from 3 + 0 + 4 = 7 as the logarithm, one above the
// largest allowed.
TEST(HevcSps, ValuesNoStreamCarriesAreRefused) {
  struct Case {
    const char* what;
    void (*change)(Fields&);
    bool ok;
  } cases[] = {
      {"eight sub-layers", [](Fields& f) { f.sub_layers_minus1 = 7; }, false},
      {"sps id 15", [](Fields& f) { f.sps_id = 15; }, true},
      {"sps id 16", [](Fields& f) { f.sps_id = 16; }, false},
      {"chroma 4", [](Fields& f) { f.chroma = 4; }, false},
      {"16-bit samples", [](Fields& f) { f.depth_minus8 = 8; }, true},
      {"17-bit samples", [](Fields& f) { f.depth_minus8 = 9; }, false},
      {"lsb of 17 bits", [](Fields& f) { f.poc_lsb_minus4 = 13; }, false},
      {"picture buffer of 17", [](Fields& f) { f.dpb_minus1 = 16; }, false},
      {"coding blocks of 128", [](Fields& f) { f.diff_cb = 4; }, false},
      {"64 short-term sets", [](Fields& f) { f.st_sets = 64; }, true},
      {"65 short-term sets", [](Fields& f) { f.st_sets = 65; }, false},
      {"17 pictures in a set", [](Fields& f) { f.negatives = 17; }, false},
      {"32 long-term pictures", [](Fields& f) { f.long_terms = 32; }, true},
      {"33 long-term pictures", [](Fields& f) { f.long_terms = 33; }, false},
      {"32 CPBs", [](Fields& f) { f.cpb_cnt_minus1 = 31; }, true},
      {"33 CPBs", [](Fields& f) { f.cpb_cnt_minus1 = 32; }, false},
  };
  for (const Case& c : cases) {
    Fields f;
    c.change(f);
    HevcSps s;
    EXPECT_EQ(c.ok ? HevcSpsResult::kComplete : HevcSpsResult::kInvalid, Read(f, &s)) << c.what;
  }
}

// A set cut anywhere: never refused, the size only once the conformance
// window is read, the VUI's values only once it is read through.
TEST(HevcSps, EveryPrefixIsCutShort) {
  const Bytes r = Rbsp(Fields());
  // Starts at no bytes at all, which must also count as cut short.
  for (size_t n = 0; n < r.size(); ++n) {
    HevcSps s;
    const HevcSpsResult got = velkbits::ReadHevcSps(r.data(), n, &s);
    if (got == HevcSpsResult::kComplete) {
      // Only the trailing bits may be missing.
      EXPECT_GE(n, r.size() - 1);
      continue;
    }
    ASSERT_EQ(HevcSpsResult::kCutShort, got) << n;
    if (s.size_read) {
      EXPECT_EQ(1080u, s.CroppedHeight()) << n;
    }
    // The bit depth is coded after the conformance window, so until the size is read it must still
    // hold its default of 8, not the 10 of this set.
    if (!s.size_read) {
      EXPECT_EQ(8, s.bit_depth_luma) << n;
    }
    EXPECT_FALSE(s.vui_read) << n;
  }
}

TEST(HevcSps, X265Stream) {
  if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  velktest::TempRoot root;
  const std::string path = root.path() + "/x.hevc";
  velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -frames:v 10 -vf setsar=4/3 -c:v libx265 "
                  "-pix_fmt yuv420p -x265-params log-level=error:bframes=3:keyint=10 -f hevc " + path);
  const std::vector<uint8_t> es = [&] {
    const std::string s = velktest::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
  }();
  velkbits::CNalScanner scan(es.data(), es.size());
  velkbits::NalUnit nal;
  HevcSps s;
  bool found = false;
  uint32_t vps_units = 0, vps_scale = 0;
  bool vps_timing = false;
  // Stops at the first SPS. The VPS comes before it in the stream, so its timing has been looked
  // at by then.
  while (!found && scan.Next(&nal)) {
    if (velkbits::HevcNalType(es[nal.begin]) == velkbits::hevcnal::kVps) {
      Bytes rbsp;
      velkbits::RemoveEmulationPrevention(es.data() + nal.begin, nal.end - nal.begin, &rbsp);
      vps_timing = velkbits::ReadHevcVpsTiming(rbsp.data(), rbsp.size(), &vps_units, &vps_scale);
      // Ten bytes end inside the profile part, long before any timing.
      EXPECT_FALSE(velkbits::ReadHevcVpsTiming(rbsp.data(), 10, &vps_units, &vps_scale));
    }
    if (velkbits::HevcNalType(es[nal.begin]) != velkbits::hevcnal::kSps) continue;
    Bytes rbsp;
    velkbits::RemoveEmulationPrevention(es.data() + nal.begin, nal.end - nal.begin, &rbsp);
    ASSERT_EQ(HevcSpsResult::kComplete, velkbits::ReadHevcSps(rbsp.data(), rbsp.size(), &s));
    found = true;
  }
  ASSERT_TRUE(found);
  const velktest::ProbeFields probe = velktest::ProbeStream(path, "v:0");
  EXPECT_EQ(probe.at("width"), std::to_string(s.CroppedWidth()));
  // 180 is not a multiple of 8, the smallest coding block, so the coded height is larger and only
  // the cropped one can match.
  EXPECT_EQ(probe.at("height"), std::to_string(s.CroppedHeight()));
  EXPECT_EQ(probe.at("level"), std::to_string(s.ptl.level_idc));
  EXPECT_EQ(1, s.ptl.profile_idc);  // Main
  EXPECT_EQ(1, s.chroma_format);
  EXPECT_EQ(8, s.bit_depth_luma);
  // Three B pictures need reordering and room for them.
  EXPECT_GE(s.max_num_reorder[0], 1u);
  EXPECT_GE(s.max_dec_pic_buffering_minus1[0], s.max_num_reorder[0]);
  EXPECT_TRUE(s.vui_read);
  EXPECT_TRUE(s.timing);
  // 25 pictures a second means a time scale of 25 times the tick units.
  EXPECT_EQ(25u * s.units_in_tick, s.time_scale);
  // The sample aspect by its table index, progressive frames; x265 gives
  // its timing in the VUI only.
  EXPECT_TRUE(s.aspect_info);
  // Index 14 is 4:3, as set by setsar above.
  EXPECT_EQ(14u, s.aspect_idc);
  EXPECT_FALSE(s.field_seq);
  EXPECT_FALSE(vps_timing);
}

// A VPS with its timing: one layer set, no sub-layers.
TEST(HevcVps, TimingRead) {
  Bytes vps(64, 0);
  velkbits::CBitSaver w(vps.data(), vps.size());
  w.PutBits(0x4001, 16);       // NAL header
  w.PutBits(0, 4);             // vps id
  w.PutBits(3, 2);             // base layer internal, available
  w.PutBits(0, 6 + 3);         // max layers, max sub-layers
  w.PutBits(1, 1);             // temporal id nesting
  w.PutBits(0xFFFF, 16);
  w.PutBits(0x01, 8);          // profile space, tier, profile 1
  w.PutBits(0x60000000, 32);   // compatibility
  w.PutBits(0x9, 4);           // progressive, frame only
  w.PutBits(0, 32);
  w.PutBits(0, 12);            // 43 reserved bits and the inbld flag
  w.PutBits(90, 8);            // level
  w.PutBits(1, 1);             // ordering info for every sub-layer
  // A ue(0) is a single 1 bit, so three of them make 0x7.
  w.PutBits(0x7, 3);           // three ue(0)
  w.PutBits(0, 6);             // max layer id
  w.PutBits(1, 1);             // num_layer_sets_minus1 = 0
  w.PutBits(1, 1);             // timing present
  w.PutBits(1001, 32);
  w.PutBits(60000, 32);
  w.PutBits(0xFF, 8);
  // 228 bits have been put, which ends in the middle of a byte, so the rest must be flushed before
  // the buffer and its length are used.
  w.FlushBits();
  uint32_t units = 0, scale = 0;
  ASSERT_TRUE(velkbits::ReadHevcVpsTiming(vps.data(), w.GetLength(), &units, &scale));
  EXPECT_EQ(1001u, units);
  EXPECT_EQ(60000u, scale);
  // The time scale occupies bits 188 to 219, and 24 bytes end at bit 192, so the cut falls inside
  // it.
  EXPECT_FALSE(velkbits::ReadHevcVpsTiming(vps.data(), 24, &units, &scale));
  // vps_max_sub_layers_minus1 of 7: refused with false, nothing thrown.
  vps[3] |= 0x0E;
  // The mask 0x0E covers the three sub-layer bits of the fourth byte, just above the nesting flag.
  EXPECT_FALSE(velkbits::ReadHevcVpsTiming(vps.data(), w.GetLength(), &units, &scale));
}

}  // namespace
