// The HDR colour rewrite of the HEVC SPS over x265-made streams: colour
// fields written, everything around the SPS byte-identical, an SPS that
// carries the values already or lies outside the subset unchanged,
// emulation prevention in and out.
#include <gtest/gtest.h>

#include <cstring>

#include "enc_fixture.h"
#include "gpu_session.h"
#include "nal_units.h"
#include "sps_rewrite.h"

namespace {

using velkamdvce::HevcSps;
using velkamdvce::VCEOutData;

// The first access unit of a short x265 stream (VPS, SPS, PPS, slices).
std::vector<uint8_t> X265Unit(bool hdr, int width = 64, int height = 64) {
  velk::gpuenc::SessionSettings s;
  s.width = width;
  s.height = height;
  s.bFrames = 0;
  s.preset = "ultrafast";
  s.accessUnitDelimiter = false;
  if (hdr) {
    s.hdr.enable = 1;
    s.hdr.colourPrimaries = 9;
    s.hdr.transferCharacteristics = 16;
    s.hdr.matrixCoefficients = 9;
    // The "already HDR" case needs this value too: the rewrite sets chroma sample location 2 for
    // both fields, so a stream with another location would come back changed.
    s.chromaLocation = 2;
  }
  auto session = velk::gpuenc::OpenX265(s);
  EXPECT_TRUE(session);
  if (!session) return {};
  velk::gpuenc::PlanarPicture pic;
  velk::gpuenc::PlanarFormat f;
  f.width = width;
  f.height = height;
  pic.Allocate(f);
  // One NV12 picture is a luma plane plus half as much chroma, 64 * 64 * 3 / 2 = 6144 bytes, here
  // all mid-grey.
  std::vector<uint8_t> nv12(size_t(width) * height * 3 / 2, 0x80);
  pic.Convert(nv12.data());
  std::vector<uint8_t> unit;
  // Keeps the first unit handed out and ignores later ones, since one call or the drain below may
  // yield more.
  auto take = [&](const uint8_t* d, size_t n, int64_t) {
    if (unit.empty()) unit.assign(d, d + n);
  };
  session->Encode(&pic, 0, take);
  // A null picture drains the encoder. The loop ends with a unit, with nothing left delayed or on
  // a result of 0 or less; in the last two cases the result is empty, which is why callers assert
  // on it first.
  while (unit.empty() && session->Delayed() > 0)
    if (session->Encode(nullptr, 0, take) <= 0) break;
  return unit;
}

struct Nal {
  int type;
  // With a four-byte start code the two header bytes sit at 4 and 5 and the payload begins at 6;
  // the fixed offsets in the tests below depend on this.
  std::vector<uint8_t> bytes;  // from the start code
};

// Cuts a stream at its start codes: `code` is where the start code begins, `begin` the NAL header,
// `end` the end of the unit. Units with nothing after the start code are dropped.
std::vector<Nal> Split(const std::vector<uint8_t>& au) {
  std::vector<Nal> out;
  velkbits::CNalScanner scan(au.data(), au.size());
  velkbits::NalUnit n;
  while (scan.Next(&n))
    if (n.end > n.begin) out.push_back({velkbits::HevcNalType(au[n.begin]), {au.begin() + long(n.code), au.begin() + long(n.end)}});
  return out;
}

std::vector<uint8_t> Join(const std::vector<Nal>& nals) {
  std::vector<uint8_t> out;
  for (const Nal& n : nals) out.insert(out.end(), n.bytes.begin(), n.bytes.end());
  return out;
}

// The parsed SPS of an access unit.
bool SpsOf(const std::vector<uint8_t>& au, HevcSps* sps) {
  for (const Nal& n : Split(au)) {
    if (n.type != 33) continue;
    std::vector<uint8_t> rbsp;
    // Skips exactly four bytes, so the SPS must have a four-byte start code. The two header bytes
    // stay in, as the parser is given the unit from its header on.
    velkbits::RemoveEmulationPrevention(n.bytes.data() + 4, n.bytes.size() - 4, &rbsp);
    return velkamdvce::ParseHevcSps(rbsp.data(), rbsp.size(), sps);
  }
  return false;
}

// An access unit whose SPS is `sps` re-serialised (escaped).
std::vector<uint8_t> WithSps(const std::vector<uint8_t>& au, const HevcSps& sps, std::vector<uint8_t> header = {0x42, 0x01}) {
  std::vector<Nal> nals = Split(au);
  for (Nal& n : nals) {
    if (n.type != 33) continue;
    // The writer returns the payload without the NAL header, so the start code and header are put
    // in front by hand. The default header 0x42 0x01 gives type 0x42 >> 1 = 33.
    std::vector<uint8_t> payload = velkamdvce::WriteHevcSps(sps);
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), header.begin(), header.end());
    int zeros = 0;
    for (uint8_t b : payload) {
      // After two zero bytes a byte of 0 to 3 gets a 3 in front, and the count starts again. 00 00
      // 01 becomes 00 00 03 01, and four zeros become 00 00 03 00 00. Starting the count at 0 is
      // right because the default header ends in 0x01.
      if (zeros >= 2 && b <= 3) bytes.push_back(3), zeros = 0;
      bytes.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    n.bytes = bytes;
  }
  return Join(nals);
}

std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& in) {
  VCEOutData out;
  velkamdvce::RewriteHevcSpsColour(in.data(), in.size(), &out);
  return out.data;
}

// Everything but the SPS is byte-identical.
void ExpectOthersEqual(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const std::vector<Nal> x = Split(a), y = Split(b);
  // A failed ASSERT leaves only this helper, not the test that called it; here it keeps y[i] in
  // range below.
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(x[i].type, y[i].type);
    if (x[i].type != 33) {
      EXPECT_EQ(x[i].bytes, y[i].bytes) << "NAL " << i;
    }
  }
}

TEST(AmdSpsRewrite, SdrStreamGetsTheHdrColourDescription) {
  const std::vector<uint8_t> au = X265Unit(false);
  ASSERT_FALSE(au.empty());
  HevcSps before;
  ASSERT_TRUE(SpsOf(au, &before));
  // The source must have a VUI but no signal type, so that the rewrite has to insert fields and
  // shift all later bits, not merely overwrite values.
  ASSERT_EQ(1u, before.vui_parameters_present_flag);
  ASSERT_EQ(0u, before.video_signal_type_present_flag);
  const std::vector<uint8_t> out = Rewrite(au);
  ExpectOthersEqual(au, out);
  // The signal type fields alone add 3 + 1 + 1 + 3 * 8 = 29 bits.
  EXPECT_GT(out.size(), au.size());
  HevcSps after;
  ASSERT_TRUE(SpsOf(out, &after));
  EXPECT_EQ(1u, after.video_signal_type_present_flag);
  EXPECT_EQ(5u, after.video_format);
  EXPECT_EQ(0u, after.video_full_range_flag);
  EXPECT_EQ(9u, after.colour_primaries);
  EXPECT_EQ(16u, after.transfer_characteristics);
  EXPECT_EQ(9u, after.matrix_coeffs);
  EXPECT_EQ(2u, after.chroma_sample_loc_type_top_field);
  EXPECT_EQ(2u, after.chroma_sample_loc_type_bottom_field);
  EXPECT_EQ(before.pic_width_in_luma_samples, after.pic_width_in_luma_samples);
  // With no sub-layers the profile, tier and level take 96 bits, which are these 12 bytes.
  EXPECT_EQ(0, std::memcmp(before.profile_tier_level, after.profile_tier_level, 12));
  // ffprobe reads the colour of the rewritten stream.
  velktest::TempRoot root;
  const std::string path = root.path() + "/hdr.hevc";
  velktest::write_file(path, std::string(out.begin(), out.end()));
  // A second, independent reader: a mistake shared by the SPS parser and writer would pass the
  // checks above but not this one. Codes 9, 16 and 9 read as bt2020, smpte2084 and bt2020nc, and
  // range flag 0 as tv.
  velktest::ProbeFields f = velktest::ProbeStream(path, "v:0");
  EXPECT_EQ("bt2020", f["color_primaries"]);
  EXPECT_EQ("smpte2084", f["color_transfer"]);
  EXPECT_EQ("bt2020nc", f["color_space"]);
  EXPECT_EQ("tv", f["color_range"]);
}

TEST(AmdSpsRewrite, UnchangedCases) {
  const std::vector<uint8_t> sdr = X265Unit(false);
  const std::vector<uint8_t> hdr = X265Unit(true);
  ASSERT_FALSE(sdr.empty());
  ASSERT_FALSE(hdr.empty());
  HevcSps sps;
  ASSERT_TRUE(SpsOf(sdr, &sps));
  HevcSps noVui = sps;
  noVui.vui_parameters_present_flag = 0;
  const std::vector<uint8_t> withoutVui = WithSps(sdr, noVui);
  // An SPS as the last NAL unit.
  std::vector<Nal> nals = Split(sdr);
  std::vector<Nal> upToSps;
  for (const Nal& n : nals) {
    upToSps.push_back(n);
    if (n.type == 33) break;
  }
  const std::vector<uint8_t> lastSps = Join(upToSps);
  // Outside the subset: sub-layers (sps_max_sub_layers_minus1 in the first
  // payload byte), a scaling list, an SPS extension in use.
  std::vector<uint8_t> subLayers = sdr;
  // Offset 6 is the first payload byte: four bits of VPS id, three of sps_max_sub_layers_minus1
  // and one nesting flag. 0x02 is the lowest of the three, so a 0 there becomes 1. The loop bound
  // keeps i + 6 inside the buffer.
  for (size_t i = 0; i + 6 < subLayers.size(); ++i)
    if (subLayers[i] == 0 && subLayers[i + 1] == 0 && subLayers[i + 2] == 0 && subLayers[i + 3] == 1 &&
        subLayers[i + 4] == 0x42) {
      subLayers[i + 6] |= 0x02;
      break;
    }
  HevcSps scaling = sps;
  scaling.scaling_list_enabled_flag = 1;
  // Three bytes are cut from the end of the SPS and a PPS (0x44 >> 1 = 34) is put behind it.
  // Without a following unit this would only repeat the "SPS last" case.
  std::vector<uint8_t> truncated(lastSps.begin(), lastSps.end() - 3);
  const uint8_t kPps[] = {0, 0, 0, 1, 0x44, 0x01, 0xC1};
  truncated.insert(truncated.end(), kPps, kPps + sizeof kPps);
  const struct {
    const char* what;
    std::vector<uint8_t> in;
  } cases[] = {
      {"already HDR", hdr},
      {"no SPS", Split(sdr)[0].bytes},
      {"SPS last", lastSps},
      {"no VUI", withoutVui},
      {"sub-layers", subLayers},
      {"scaling list", WithSps(sdr, scaling)},
      {"empty", {}},
      {"truncated SPS", truncated},
  };
  // Unchanged means the output holds a full copy of the input, not that it is left empty; only the
  // empty input gives an empty output.
  for (const auto& c : cases) EXPECT_EQ(c.in, Rewrite(c.in)) << c.what;
}

TEST(AmdSpsRewrite, EmulationPreventionInAndOut) {
  const std::vector<uint8_t> au = X265Unit(false);
  HevcSps sps;
  ASSERT_TRUE(SpsOf(au, &sps));
  // A tick of 0 and a time scale of 1: 63 zero bits, escaped wherever
  // they fall.
  sps.vui_timing_info_present_flag = 1;
  // The 32 bits of the tick and the first 31 of the time scale are zero. At any bit alignment 63
  // zero bits cover at least seven whole bytes, so a run of three zero bytes, which must be
  // escaped, is certain.
  sps.vui_num_units_in_tick = 0;
  sps.vui_time_scale = 1;
  const std::vector<uint8_t> in = WithSps(au, sps);
  // Proves the input really holds 00 00 03 inside its payload; without one the test would pass and
  // show nothing about removing escapes.
  size_t escapes = 0;
  for (const Nal& n : Split(in))
    if (n.type == 33)
      for (size_t i = 6; i + 2 < n.bytes.size(); ++i) escapes += n.bytes[i] == 0 && n.bytes[i + 1] == 0 && n.bytes[i + 2] == 3;
  ASSERT_GT(escapes, 0u) << "the fixture SPS carries an escape";
  const std::vector<uint8_t> out = Rewrite(in);
  ExpectOthersEqual(in, out);
  HevcSps after;
  ASSERT_TRUE(SpsOf(out, &after));
  EXPECT_EQ(0u, after.vui_num_units_in_tick);
  EXPECT_EQ(1u, after.vui_time_scale);
  EXPECT_EQ(16u, after.transfer_characteristics);
  for (const Nal& n : Split(out)) {
    if (n.type != 33) continue;
    // Starts behind the start code, whose own 00 00 01 would otherwise match. Two zeros followed
    // by 3 are allowed, since that is the escape itself.
    for (size_t i = 4; i + 2 < n.bytes.size(); ++i) {
      EXPECT_FALSE(n.bytes[i] == 0 && n.bytes[i + 1] == 0 && n.bytes[i + 2] <= 2) << "unescaped at " << i;
    }
  }
}

}  // namespace
