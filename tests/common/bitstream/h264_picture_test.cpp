// The H.264 picture layer: slice headers read from escaped units (only the
// bytes they need unescaped), and the picture order counter against the
// worked values of all three types and against x264 streams, whose order
// counts must sort their pictures as their presentation times do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "h264_params.h"
#include "h264_poc.h"
#include "h264_slice.h"
#include "nal_types.h"
#include "nal_units.h"
#include "nal_writer.h"
#include "probe.h"
#include "testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velkbits::CH264PocCounter;
using velkbits::H264Pps;
using velkbits::H264SliceHeader;
using velkbits::H264SliceResult;
using velkbits::H264Sps;

// Drops the first four bytes that NalWriter::Nal returns, so byte 0 of the result is the NAL
// header; RefusedUnitsAndTypes relies on that when it swaps the header byte.
Bytes Strip(const Bytes& unit) { return Bytes(unit.begin() + 4, unit.end()); }

// The NAL units of each access unit of a stream with delimiters (units
// before the first delimiter join the first access unit).
std::vector<std::vector<Bytes>> AccessUnits(const Bytes& es) {
  std::vector<std::vector<Bytes>> out;
  bool slice = false;
  velkbits::CNalScanner scan(es.data(), es.size());
  velkbits::NalUnit nal;
  while (scan.Next(&nal)) {
    // The next line reads the unit's first byte as its header, so an empty range has to be passed
    // over first.
    if (nal.end <= nal.begin) continue;
    const int type = velkbits::H264NalType(es[nal.begin]);
    // A delimiter starts a new access unit only once a slice has been seen. Parameter sets ahead
    // of the first delimiter, and two delimiters with no slice between them, therefore stay in one
    // group.
    if (type == velkbits::h264nal::kAud && slice) {
      out.emplace_back();
      slice = false;
    }
    if (out.empty()) out.emplace_back();
    slice = slice || velkbits::IsH264Slice(type);
    out.back().emplace_back(es.begin() + long(nal.begin), es.begin() + long(nal.end));
  }
  return out;
}

// The slice fields a case writes; the SPS and PPS fields it reads them by.
struct SliceCase {
  const char* what;
  H264Sps sps;
  H264Pps pps;
  H264SliceHeader h;  // nal_unit_type, nal_ref_idc and the coded fields
};

// Writes the header in coded order, each optional field under the condition that governs it in the
// syntax. A condition changed here without the reader following would shift the bits of the fields
// after it.
Bytes WriteSlice(const SliceCase& c) {
  velktest::NalWriter w;
  w.Ue(c.h.first_mb);
  w.Ue(c.h.slice_type);
  w.Ue(c.h.pps_id);
  if (c.sps.separate_colour_plane) w.Bits(c.h.colour_plane_id, 2);
  // frame_num and poc_lsb are fixed-width fields whose widths come from the SPS, so a case has to
  // keep its values within the widths it sets.
  w.Bits(c.h.frame_num, c.sps.log2_max_frame_num);
  if (!c.sps.frame_mbs_only) {
    w.Bits(c.h.field, 1);
    if (c.h.field) w.Bits(c.h.bottom, 1);
  }
  if (c.h.nal_unit_type == 5) w.Ue(c.h.idr_pic_id);
  if (c.sps.poc_type == 0) {
    w.Bits(c.h.poc_lsb, c.sps.log2_max_poc_lsb);
    // A single field has no bottom counterpart, so the bottom delta is coded only for frames, even
    // when the PPS flag is set. The type 1 branch below does the same with its second delta.
    if (c.pps.bottom_field_pic_order && !c.h.field) w.Se(c.h.delta_poc_bottom);
  } else if (c.sps.poc_type == 1 && !c.sps.delta_pic_order_always_zero) {
    w.Se(c.h.delta_poc[0]);
    if (c.pps.bottom_field_pic_order && !c.h.field) w.Se(c.h.delta_poc[1]);
  }
  if (c.pps.redundant_pic_cnt_present) w.Ue(c.h.redundant_pic_cnt);
  for (int i = 0; i < 40; ++i) w.Bits(0x00, 8);  // slice data of zeros: escaped every few bytes
  // The header byte holds nal_ref_idc above the five type bits: 2 and 1 give 0x41, 2 and 5 give
  // 0x45.
  return Strip(w.Nal(uint8_t(c.h.nal_ref_idc << 5 | c.h.nal_unit_type)));
}

// Compares the coded fields only. The NAL type, nal_ref_idc and the progress flags are left to the
// callers, since the headers in SliceCases leave the flags unset.
void ExpectSame(const H264SliceHeader& want, const H264SliceHeader& got, const char* what) {
  EXPECT_EQ(want.first_mb, got.first_mb) << what;
  EXPECT_EQ(want.slice_type, got.slice_type) << what;
  EXPECT_EQ(want.pps_id, got.pps_id) << what;
  EXPECT_EQ(want.colour_plane_id, got.colour_plane_id) << what;
  EXPECT_EQ(want.frame_num, got.frame_num) << what;
  EXPECT_EQ(want.field, got.field) << what;
  EXPECT_EQ(want.bottom, got.bottom) << what;
  EXPECT_EQ(want.idr_pic_id, got.idr_pic_id) << what;
  EXPECT_EQ(want.poc_lsb, got.poc_lsb) << what;
  EXPECT_EQ(want.delta_poc_bottom, got.delta_poc_bottom) << what;
  EXPECT_EQ(want.delta_poc[0], got.delta_poc[0]) << what;
  EXPECT_EQ(want.delta_poc[1], got.delta_poc[1]) << what;
  EXPECT_EQ(want.redundant_pic_cnt, got.redundant_pic_cnt) << what;
}

std::vector<SliceCase> SliceCases() {
  std::vector<SliceCase> cases;
  // Starts each case as a reference P slice with default parameter sets, then lets the callback
  // override what the case is about. Fields a case does not touch are still compared, at their
  // defaults.
  auto add = [&](const char* what, auto change) {
    SliceCase c{what, H264Sps{}, H264Pps{}, H264SliceHeader{}};
    c.h.nal_unit_type = 1;
    c.h.nal_ref_idc = 2;
    c.h.slice_type = 5;
    change(c);
    cases.push_back(c);
  };
  add("P frame, type 0", [](SliceCase& c) {
    c.sps.log2_max_poc_lsb = 8;
    c.h.frame_num = 9;
    c.h.poc_lsb = 200;
  });
  add("IDR with a large id, lsb and bottom delta", [](SliceCase& c) {
    c.h.nal_unit_type = 5;
    c.h.slice_type = 7;
    c.sps.log2_max_frame_num = 16;
    c.sps.log2_max_poc_lsb = 16;
    c.pps.bottom_field_pic_order = true;
    // 65535 is the largest idr_pic_id the standard allows. Coded as ue it is 65536 behind 16 zero
    // bits, 33 bits in all, so it does not fit a single 32-bit read.
    c.h.idr_pic_id = 65535;
    c.h.poc_lsb = 65535;
    // Se maps -70000 to code number 140000, a 35-bit code, and checks that the sign survives.
    c.h.delta_poc_bottom = -70000;
  });
  add("bottom field, colour plane, redundant count", [](SliceCase& c) {
    c.sps.separate_colour_plane = true;
    c.sps.frame_mbs_only = false;
    c.pps.bottom_field_pic_order = true;  // no delta for a field
    c.pps.redundant_pic_cnt_present = true;
    c.h.colour_plane_id = 2;
    c.h.field = c.h.bottom = true;
    c.h.poc_lsb = 11;
    c.h.redundant_pic_cnt = 3;
  });
  add("type 1 with both deltas, codes longer than the first bytes", [](SliceCase& c) {
    c.sps.poc_type = 1;
    c.pps.bottom_field_pic_order = true;
    // 0x7FFFFFFF plus one is 2^31, coded as 31 zero bits and 32 value bits. With the two deltas
    // below, which are just as long, the header holds three codes of 63 bits each.
    c.h.first_mb = 0x7FFFFFFF;
    c.h.pps_id = 200;
    c.h.frame_num = 15;
    // INT32_MIN itself would map to code number 2^32, beyond the 32-bit range of ue, so one above
    // it is the lowest value that can be coded.
    c.h.delta_poc[0] = INT32_MIN + 1;
    c.h.delta_poc[1] = INT32_MAX;
  });
  add("type 1 with deltas always zero", [](SliceCase& c) {
    c.sps.poc_type = 1;
    // With this flag set no deltas are in the stream, and the redundant count follows frame_num
    // directly. A reader that still looked for deltas would take the count's bits for them.
    c.sps.delta_pic_order_always_zero = true;
    c.pps.redundant_pic_cnt_present = true;
    c.h.redundant_pic_cnt = 127;
  });
  add("type 2 non-reference B frame", [](SliceCase& c) {
    // Type 2 codes no order fields at all; the count is derived from frame_num and nal_ref_idc.
    c.sps.poc_type = 2;
    c.h.nal_ref_idc = 0;
    c.h.slice_type = 1;
    c.h.frame_num = 3;
  });
  return cases;
}

// Reads each written unit back with the parameter sets it was written by and compares it with the
// values put in, so writer and reader have to agree on order, widths and conditions.
TEST(H264Slice, FieldsThroughTheRedundantCount) {
  for (const SliceCase& c : SliceCases()) {
    const Bytes nal = WriteSlice(c);
    H264SliceHeader h;
    EXPECT_EQ(H264SliceResult::kComplete, velkbits::ReadH264SliceHeader(nal.data(), nal.size(), c.sps, c.pps, &h))
        << c.what;
    EXPECT_TRUE(h.type_read && h.start_read && h.poc_read) << c.what;
    EXPECT_EQ(c.h.nal_unit_type, h.nal_unit_type) << c.what;
    EXPECT_EQ(c.h.nal_ref_idc, h.nal_ref_idc) << c.what;
    ExpectSame(c.h, h, c.what);
  }
}

// A unit cut anywhere: the fields read are the whole unit's, the rest 0,
// and the progress flags tell which were reached.
TEST(H264Slice, EveryPrefixKeepsWhatItRead) {
  for (const SliceCase& c : SliceCases()) {
    const Bytes nal = WriteSlice(c);
    // The reading of the whole unit is the reference for its prefixes; whether that reading is
    // right is settled by the test above.
    H264SliceHeader full;
    velkbits::ReadH264SliceHeader(nal.data(), nal.size(), c.sps, c.pps, &full);
    bool was_complete = false;
    for (size_t n = 0; n <= nal.size(); ++n) {
      // A fresh header for each length keeps fields of a longer or shorter prefix from showing up
      // where this one stopped.
      H264SliceHeader h;
      const H264SliceResult r = velkbits::ReadH264SliceHeader(nal.data(), n, c.sps, c.pps, &h);
      // A cut can only make a unit short. Reporting it as invalid would make a caller drop a unit
      // that more bytes could complete.
      ASSERT_NE(H264SliceResult::kInvalid, r) << c.what << " " << n;
      // Completeness must not be lost as bytes are added: once one prefix holds the whole header,
      // the longer ones do too.
      if (was_complete) {
        EXPECT_EQ(H264SliceResult::kComplete, r) << c.what << " " << n;
      }
      was_complete = r == H264SliceResult::kComplete;
      if (r == H264SliceResult::kComplete) {
        ExpectSame(full, h, c.what);
        continue;
      }
      EXPECT_EQ(h.type_read ? full.slice_type : 0u, h.slice_type) << c.what << " " << n;
      EXPECT_EQ(h.start_read ? full.pps_id : 0u, h.pps_id) << c.what << " " << n;
      if (h.poc_read) {
        EXPECT_EQ(full.poc_lsb, h.poc_lsb) << c.what << " " << n;
        EXPECT_EQ(full.delta_poc[1], h.delta_poc[1]) << c.what << " " << n;
      } else {
        // The second delta is the last order field of type 1, so while the order fields are
        // unfinished it has to stay 0.
        EXPECT_EQ(0, h.delta_poc[1]) << c.what << " " << n;
      }
    }
    // Without this, a reader that answered kCutShort at each length would pass the loop.
    EXPECT_TRUE(was_complete) << c.what;
  }
}

TEST(H264Slice, RefusedUnitsAndTypes) {
  velktest::NalWriter w;
  w.Ue(0);
  w.Ue(10);  // slice_type above 9
  w.Ue(0);
  const Bytes bad = Strip(w.Nal(0x41));
  H264SliceHeader h;
  EXPECT_EQ(H264SliceResult::kInvalid, velkbits::ReadH264SliceHeader(bad.data(), bad.size(), {}, {}, &h));
  EXPECT_EQ(10u, h.slice_type) << "kept for the caller";
  // The refused value is stored, but the flag stays false, so callers have to test type_read
  // before they trust slice_type.
  EXPECT_FALSE(h.type_read);
  // The low five bits are the type: 0x67 is 7, 0x23 is 3. Partitions B and C carry slice data
  // without a slice header of their own.
  for (uint8_t header : {0x67, 0x68, 0x06, 0x23, 0x24}) {  // SPS, PPS, SEI, partitions B and C
    Bytes nal = bad;
    nal[0] = header;
    EXPECT_EQ(H264SliceResult::kInvalid, velkbits::ReadH264SliceHeader(nal.data(), nal.size(), {}, {}, &h))
        << int(header);
  }
  // No bytes at all counts as a cut unit, not a refused one, and the null pointer goes with a
  // length of 0.
  EXPECT_EQ(H264SliceResult::kCutShort, velkbits::ReadH264SliceHeader(nullptr, 0, {}, {}, &h));
}

// The escape check without copying agrees with the copy's on every unit
// made of bytes around the escape values.
TEST(H264Slice, EscapeCheckMatchesTheCopy) {
  // A fixed seed makes the 20000 units the same on each run, so a failure can be repeated.
  uint64_t seed = 7;
  // Repeating 0 and 3 raises their odds to 3 and 2 in 10, so runs such as 0 0 3 turn up often even
  // in short units.
  const uint8_t alphabet[] = {0, 0, 0, 3, 3, 1, 2, 4, 0x80, 0xFF};
  for (int k = 0; k < 20000; ++k) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top five bits of the seed give 0 to 31, hence units of 1 to 32 bytes.
    Bytes u(1 + (seed >> 59), 0);
    for (uint8_t& b : u) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // High bits are used because the low bits of a generator modulo 2^64 repeat after short
      // periods.
      b = alphabet[(seed >> 33) % sizeof alphabet];
    }
    Bytes copy;
    EXPECT_EQ(velkbits::RemoveEmulationPrevention(u.data(), u.size(), &copy),
              velkbits::EmulationPreventionSound(u.data(), u.size()))
        << ::testing::PrintToString(u);
  }
}

// ---- picture order --------------------------------------------------------

struct Pic {
  int type;  // 5 IDR, 1 other
  int ref;
  uint32_t frame_num;
  uint32_t lsb;
  // d0 serves as delta_poc_bottom for type 0 and as delta_poc[0] for type 1; d1 is delta_poc[1].
  // ExpectCounts fills them all, and the order type selects which are used.
  int32_t d0, d1;
  bool field, bottom;
  bool mmco5;
  int64_t poc;
};

// One counter runs through the whole list, so a row's expected count depends on the rows before
// it. Inserting, removing or reordering rows changes the later counts.
void ExpectCounts(const H264Sps& sps, const std::vector<Pic>& pics, const char* what) {
  CH264PocCounter c;
  for (size_t i = 0; i < pics.size(); ++i) {
    const Pic& p = pics[i];
    H264SliceHeader h;
    h.nal_unit_type = p.type;
    h.nal_ref_idc = p.ref;
    h.frame_num = p.frame_num;
    h.poc_lsb = p.lsb;
    h.delta_poc_bottom = p.d0;
    h.delta_poc[0] = p.d0;
    h.delta_poc[1] = p.d1;
    h.field = p.field;
    h.bottom = p.bottom;
    EXPECT_EQ(p.poc, c.Next(sps, h, p.mmco5)) << what << " picture " << i;
  }
}

TEST(H264Poc, TypeZeroWrapsFieldsAndMmco5) {
  H264Sps sps;
  sps.poc_type = 0;
  sps.log2_max_poc_lsb = 4;  // lsb wraps at 16
  // The msb moves by 16 when the lsb jumps by half the range or more from the last reference
  // picture. From 12 to 2 is 10 back, so the msb rises to 16 and the count is 18. Had the
  // non-reference lsb 2 been remembered, the 12 after it would have looked like a step back to msb
  // -16. After mmco5 the lsb 14 is compared with 0, giving 14 - 16 = -2.
  ExpectCounts(sps,
      {{5, 3, 0, 0, 0, 0, false, false, false, 0},
       {1, 2, 1, 6, 0, 0, false, false, false, 6},
       {1, 0, 2, 2, 0, 0, false, false, false, 2},    // non-reference: no new reference lsb
       {1, 2, 2, 12, -1, 0, false, false, false, 11},  // bottom earlier than top
       {1, 2, 3, 2, 0, 0, false, false, false, 18},   // lsb wrapped forward: msb 16
       {1, 2, 4, 14, 0, 0, false, false, false, 14},  // and back: msb 0
       {1, 2, 5, 5, 0, 0, true, false, false, 21},    // a field pair, msb 16 again
       {1, 2, 5, 5, 0, 0, true, true, false, 21},
       {1, 2, 6, 9, 0, 0, false, false, true, 25},    // mmco5: the next count from lsb 0
       {1, 2, 1, 14, 0, 0, false, false, false, -2},
       {5, 3, 0, 0, 0, 0, false, false, false, 0}},
      "type 0");
}

TEST(H264Poc, TypeOneCyclesAndFrameNumWraps) {
  H264Sps sps;
  sps.poc_type = 1;
  sps.log2_max_frame_num = 4;
  sps.offset_for_ref_frame = {4, 6};  // a cycle of 10
  sps.offset_for_non_ref_pic = -3;
  // The bottom field comes one later than the top, so a frame's count, the smaller of the two, is
  // the top's unless a delta pulls the bottom below it.
  sps.offset_for_top_to_bottom = 1;
  // expected: ref frame k (k = FrameNumOffset + frame_num) counts the
  // offsets of frames 1..k of the cycle; a non-reference picture counts
  // one frame fewer and offset_for_non_ref_pic.
  ExpectCounts(sps,
      {{5, 3, 0, 0, 0, 0, false, false, false, 0},
       {1, 2, 1, 0, 0, 0, false, false, false, 4},
       {1, 0, 2, 0, 0, 0, false, false, false, 1},    // 4 - 3
       {1, 2, 2, 0, 2, -5, false, false, false, 8},   // top 10 + 2, bottom 12 + 1 - 5
       {1, 2, 15, 0, 0, 0, false, false, false, 74},  // 7 cycles + 4
       {1, 2, 0, 0, 0, 0, false, false, false, 80},   // frame_num wrapped: 16, 8 cycles
       {1, 2, 1, 0, 1, 0, true, false, false, 85},    // top field: 84 + 1
       {1, 2, 1, 0, 1, 0, true, true, false, 86},     // bottom field: 84 + 1 + 1
       {1, 2, 2, 0, 0, 0, false, false, true, 90},    // mmco5: frame_num and offset from 0
       {1, 2, 1, 0, 0, 0, false, false, false, 4}},
      "type 1");
}

TEST(H264Poc, TypeTwoCountsFramesAcrossWraps) {
  H264Sps sps;
  sps.poc_type = 2;
  sps.log2_max_frame_num = 4;
  // Reference pictures count twice the unwrapped frame number and the others one less: frame 2
  // gives 3, and frame_num 0 after 15 stands for 16 and gives 32. An IDR restarts at 0.
  ExpectCounts(sps,
      {{5, 3, 0, 0, 0, 0, false, false, false, 0},
       {1, 2, 1, 0, 0, 0, false, false, false, 2},
       {1, 0, 2, 0, 0, 0, false, false, false, 3},
       {1, 2, 15, 0, 0, 0, false, false, false, 30},
       {1, 2, 0, 0, 0, 0, false, false, false, 32},
       {1, 2, 3, 0, 0, 0, false, false, false, 38},
       {5, 3, 0, 0, 0, 0, false, false, false, 0},
       {1, 2, 1, 0, 0, 0, false, false, false, 2}},
      "type 2");
}

// x264 streams: the counts computed picture by picture sort each IDR
// period as the encoder's presentation times do.
class H264PocStreams : public velktest::RootTest {};

TEST_F(H264PocStreams, OrderMatchesPresentationTimes) {
  if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  // Each clip sets aud=1 because AccessUnits splits at delimiters. poc_type is the type the stream
  // is expected to use, so the clips cover both reordered and unreordered output.
  struct Clip {
    const char* name;
    const char* args;
    int poc_type;
  } clips[] = {
      {"pyramid", "-bf 3 -x264-params aud=1:b-pyramid=normal:keyint=20:scenecut=0", 0},
      {"mbaff", "-bf 2 -x264-params aud=1:interlaced=1:keyint=12:scenecut=0", 0},
      {"nob", "-bf 0 -x264-params aud=1:keyint=9:scenecut=0", 2},
  };
  for (const Clip& clip : clips) {
    const std::string mkv = root_.path() + "/" + clip.name + ".mkv", es = root_.path() + "/" + clip.name + ".h264";
    // The elementary stream is copied from the MKV, not encoded again, so both hold the same
    // pictures in the same order; the MKV supplies the times that a raw stream lacks.
    velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -threads 1 -c:v libx264 "
                    "-preset fast " + std::string(clip.args) + " " + mkv + " && ffmpeg -v error -y -i " + mkv +
                    " -c copy -bsf:v h264_mp4toannexb -f h264 " + es);
    std::vector<int64_t> pts;
    for (const std::string& line : velktest::ProbeCsv(mkv, "-select_streams v -show_entries packet=pts"))
      if (!line.empty()) pts.push_back(std::atoll(line.c_str()));
    const std::string bytes = velktest::read_file(es);
    const auto units = AccessUnits(Bytes(bytes.begin(), bytes.end()));
    // Times and pictures are paired by index below, so one extra or missing group would shift the
    // pairs after it.
    ASSERT_EQ(pts.size(), units.size()) << clip.name;
    ASSERT_GT(units.size(), 40u) << clip.name;

    H264Sps sps;
    H264Pps pps;
    CH264PocCounter counter;
    struct Shown {
      int period;
      int64_t poc, pts;
    };
    std::vector<Shown> shown;
    // The first IDR raises this to 0.
    int period = -1;
    for (size_t i = 0; i < units.size(); ++i) {
      for (const Bytes& unit : units[i]) {
        const uint8_t* u = unit.data();
        const size_t n = unit.size();
        const int type = velkbits::H264NalType(u[0]);
        Bytes rbsp;
        if (type == velkbits::h264nal::kSps || type == velkbits::h264nal::kPps) {
          // The parameter set readers take the payload with its escape bytes removed, while the
          // slice reader further down takes the unit as it stands in the stream.
          velkbits::RemoveEmulationPrevention(u, n, &rbsp);
          if (type == velkbits::h264nal::kSps)
            ASSERT_EQ(velkbits::H264SpsResult::kComplete, velkbits::ReadH264Sps(rbsp.data(), rbsp.size(), &sps));
          else
            ASSERT_TRUE(velkbits::ReadH264Pps(rbsp.data(), rbsp.size(), &pps));
        }
        if (!velkbits::IsH264Slice(type)) continue;
        ASSERT_EQ(clip.poc_type, sps.poc_type) << clip.name;
        H264SliceHeader h;
        ASSERT_EQ(H264SliceResult::kComplete, velkbits::ReadH264SliceHeader(u, n, sps, pps, &h)) << clip.name << i;
        // Counts restart at each IDR, so they can be compared only within one period.
        if (h.Idr()) ++period;
        shown.push_back({period, counter.Next(sps, h), pts[i]});
        if (clip.poc_type == 2) {
          // Without B frames, decoding order is display order and each picture is 2 after the
          // last. The IDR test comes first, so the previous entry is not looked up for the IDR
          // that opens the stream.
          EXPECT_EQ(h.Idr() ? 0 : shown[shown.size() - 2].poc + 2, shown.back().poc);
        }
        // The counter keeps state from picture to picture, so feeding it a second slice of the
        // same picture would count that picture twice.
        break;  // the first slice of the picture
      }
    }
    ASSERT_EQ(units.size(), shown.size()) << clip.name;
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.pts < b.pts; });
    for (size_t i = 1; i < shown.size(); ++i) {
      // Neighbours in display order must be in rising periods or, within one period, have strictly
      // rising counts; two equal counts fail as well.
      EXPECT_TRUE(shown[i - 1].period < shown[i].period ||
                  (shown[i - 1].period == shown[i].period && shown[i - 1].poc < shown[i].poc))
          << clip.name << " shown " << i << ": poc " << shown[i - 1].poc << " then " << shown[i].poc;
    }
  }
}

}  // namespace
