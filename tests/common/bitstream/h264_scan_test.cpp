/*
 * Checks the H.264 sample scanner and SPS parser, first on units built bit by bit with known
 * answers, then on streams encoded during the test and measured by ffprobe. Hand-made units go
 * from SpsFields through MakeSps and Bits to Join, which escapes them and adds start codes, and
 * then to ScanOf, which scans each sample with a new context. The SPS tests leave out the start
 * codes and pass one escaped unit straight to the parser. The encoder tests need ffmpeg, ffprobe
 * and x264 to be installed.
 */
#include "h264_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nal_writer.h"
#include "probe.h"
#include "testing.h"

using velkbits::CBitReader;
using velkbits::CBitSaver;
using velkbits::H264ScanSample;
using velkbits::H264ParseSps;
using velkbits::H264ParseContext;
using velkbits::H264SampleInfo;

// Undefined behaviour in this binary is a failure, not a log line.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

using Bytes = std::vector<BYTE>;

// Bit-level builder for hand-made NAL units.
struct Bits {
  // The writer below is built on this buffer, so the buffer has to be declared first. Its fixed
  // 2048 bytes bound the size of a unit.
  BYTE buf[2048] = {};
  CBitSaver w{buf};
  void u(uint32_t v, int n) { w.PutBits(v, n); }
  // Writes v + 1 behind as many zero bits as it has bits after its first: 5 becomes 6, or 110, and
  // is written 00110. The 64-bit copy keeps the shift by 32 defined, which 0xFFFFFFFE reaches with
  // its 31 zeros and 32 value bits.
  void ue(uint32_t v) {
    const uint64_t c = uint64_t(v) + 1;
    int z = 0;
    while ((c >> (z + 1)) != 0) ++z;
    if (z) w.PutBits(0, z);
    w.PutBits(uint32_t(c), z + 1);
  }
  // Positive values map to odd code numbers and the rest to even ones: 7 becomes 13 and -3 becomes
  // 6. Doubling in 64 bits keeps deltas near 2^31 from overflowing.
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * int64_t(v) - 1) : uint32_t(-2 * int64_t(v))); }
  // rbsp trailing bits, then the bytes.
  Bytes done() {
    u(1, 1);
    while (w.GetCachedBits() % 8) u(0, 1);
    // Cached bits have to reach the buffer before its bounds are read, or the end of the unit
    // would be missing. The returned vector is a copy and outlives the builder.
    w.FlushBits();
    return Bytes(w.GetStart(), w.GetCurrent());
  }
};

// The defaults describe a valid 320x240 baseline SPS: (19 + 1) * 16 by (14 + 1) * 16. A test
// changes only the fields it is about.
struct SpsFields {
  uint32_t profile = 66;
  uint32_t widthMbsMinus1 = 19;  // 320
  uint32_t heightMinus1 = 14;    // 240
  uint32_t frameMbsOnly = 1;
  bool vui = false;
  uint32_t unitsInTick = 0, timeScale = 0;
  uint32_t log2MaxFrameNumMinus4 = 0;
  uint32_t pocType = 0;
  uint32_t pocLsbMinus4 = 0;
  uint32_t pocCycle = 3;  // offsets in a type-1 cycle
  // High profile: the delta_scale values of scaling lists 1 and 6.
  std::vector<int32_t> scalingDeltas = {5, 0, 0, -13};  // 8 -> 13 -> 13 -> 13 -> 0 ends the list
};

// Returns the unit without emulation prevention or a start code. Join escapes it for whole
// samples; tests that call the parser directly have to call Escape themselves.
Bytes MakeSps(const SpsFields& f) {
  Bits b;
  b.u(0x67, 8);
  b.u(f.profile, 8);
  b.u(0, 8);
  b.u(30, 8);
  b.ue(0);
  // The chroma, bit depth and scaling fields exist only for the high profiles, of which 100 is the
  // one built here.
  if (f.profile == 100) {
    b.ue(1);  // chroma 4:2:0
    b.ue(0);
    b.ue(0);
    b.u(0, 1);
    b.u(1, 1);  // scaling matrix present
    // Lists 0 to 5 are 4x4 and 6 and 7 are 8x8, so filling 1 and 6 covers one of each size. The
    // deltas have to bring the scale to 0, since that is what lets a list stop short of its 16 or
    // 64 entries.
    for (int i = 0; i < 8; ++i) {
      b.u(i == 1 || i == 6, 1);
      if (i == 1 || i == 6) {
        for (int32_t d : f.scalingDeltas) b.se(d);
      }
    }
  }
  b.ue(f.log2MaxFrameNumMinus4);
  b.ue(f.pocType);
  if (f.pocType == 0) b.ue(f.pocLsbMinus4);
  if (f.pocType == 1) {
    b.u(0, 1);
    b.se(-3);
    b.se(7);
    b.ue(f.pocCycle);
    // Offsets run from -1 upwards, so negative, zero and positive codes all occur with the default
    // cycle of 3.
    for (uint32_t i = 0; i < std::min<uint32_t>(f.pocCycle, 300); ++i) b.se(int32_t(i) - 1);
  }
  b.ue(1);
  b.u(0, 1);
  b.ue(f.widthMbsMinus1);
  b.ue(f.heightMinus1);
  b.u(f.frameMbsOnly, 1);
  // The adaptive frame/field flag is coded only when the stream may hold field-coded macroblocks.
  if (!f.frameMbsOnly) b.u(0, 1);
  b.u(1, 1);
  b.u(0, 1);  // no cropping
  b.u(f.vui, 1);
  if (f.vui) {
    b.u(1, 1);  // aspect ratio, extended SAR
    // 255 announces an explicit sample aspect ratio, which is why two 16-bit numbers, here 4 and
    // 3, follow it.
    b.u(255, 8);
    b.u(4, 16);
    b.u(3, 16);
    b.u(0, 1);
    b.u(1, 1);  // video signal type with colour description
    b.u(5, 3);
    b.u(0, 1);
    b.u(1, 1);
    b.u(0x010101, 24);
    b.u(0, 1);
    b.u(1, 1);
    b.u(f.unitsInTick, 32);
    b.u(f.timeScale, 32);
    b.u(1, 1);
    b.u(1, 1);  // NAL HRD with two CPBs
    // The CPB count is coded minus one, so 1 matches the two rounds of the loop below.
    b.ue(1);
    b.u(0x44, 8);
    for (int i = 0; i < 2; ++i) {
      b.ue(1000);
      b.ue(2000);
      b.u(0, 1);
    }
    b.u(0xFFFFF, 20);
    b.u(0, 1);
    // This flag is in the stream only because an HRD was written above.
    b.u(0, 1);  // low delay
    b.u(0, 1);  // pic_struct_present
  }
  return b.done();
}

// Inserts emulation-prevention bytes as an encoder would.
Bytes Escape(const Bytes& in) { return velktest::EscapeEmulation(in); }

// Only the header byte, first macroblock and slice type are meaningful; the 16 bits after them are
// filler. Any nalType other than 5 produces a non-IDR unit.
Bytes Slice(int nalType, uint32_t firstMb, uint32_t sliceType) {
  Bits b;
  b.u(nalType == 5 ? 0x65 : 0x41, 8);
  b.ue(firstMb);
  b.ue(sliceType);
  b.u(0xA5A5, 16);
  return b.done();
}

const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

// Each unit is escaped before its start code goes in front; escaping the joined bytes would break
// up the start codes as well.
Bytes Join(std::initializer_list<Bytes> units, bool fourByte = true) {
  Bytes out;
  for (const Bytes& u : units) {
    if (fourByte) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    const Bytes e = Escape(u);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

struct Scan {
  HRESULT hr;
  H264SampleInfo info;
};

Scan ScanOf(const Bytes& sample) {
  H264ParseContext ctx;
  // The presets are values the tests can recognise: key 9, period 7, width 111 and height 222. One
  // that is still there after the scan shows that the scanner left that field alone.
  Scan s{E_FAIL, {9, 7, 111, 222}};
  // Exact-size heap copy so ASan sees any read past the sample.
  std::unique_ptr<BYTE[]> copy(new BYTE[sample.size()]);
  std::copy(sample.begin(), sample.end(), copy.get());
  s.hr = H264ScanSample(&ctx, copy.get(), int32_t(sample.size()), &s.info);
  return s;
}

TEST(H264Scan, KeyPictureWithParameterSets) {
  SpsFields f;
  f.vui = true;
  f.unitsInTick = 1001;
  f.timeScale = 60000;
  Scan s = ScanOf(Join({MakeSps(f), kPps, Slice(5, 0, 7)}));
  EXPECT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.info.key, 1u);
  EXPECT_EQ(s.info.width, 320u);
  EXPECT_EQ(s.info.height, 240u);
  // The period is in microseconds and a frame lasts two ticks: 2 * 1001 / 60000 s is 33366.67, cut
  // to 33366.
  EXPECT_EQ(s.info.framePeriod, 33366u);

  // High profile with scaling lists, interlaced, no VUI: 60 fps default.
  SpsFields h;
  h.profile = 100;
  h.widthMbsMinus1 = 119;
  h.heightMinus1 = 33;
  // Without frame-only coding a map unit is two macroblocks high, so the height is (33 + 1) * 32 =
  // 1088.
  h.frameMbsOnly = 0;
  s = ScanOf(Join({MakeSps(h), kPps, Slice(5, 0, 7)}, false));
  EXPECT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.info.key, 1u);
  EXPECT_EQ(s.info.width, 1920u);
  EXPECT_EQ(s.info.height, 1088u);
  EXPECT_EQ(s.info.framePeriod, 16666u);
}

TEST(H264Scan, Decisions) {
  const Bytes sps = MakeSps({});
  struct Case {
    const char* name;
    Bytes sample;
    HRESULT hr;
    uint32_t key;
  };
  // A result of 1 means the scan reached the end undecided, and key is then 0. Slice types 5 to 9
  // promise that the whole picture has one type, so 7 and 9 settle a key picture, while type 2
  // speaks only for its own slice.
  const Case cases[] = {
      {"non-IDR P slice decides non-key", Join({Slice(1, 0, 5), Slice(5, 0, 7)}), S_OK, 0},
      {"non-IDR all-I slice decides key", Join({Slice(1, 0, 7)}), S_OK, 1},
      {"IDR slice_type 2 then end runs off", Join({sps, kPps, Slice(5, 0, 2)}), 1, 0},
      {"IDR not at first macroblock undecided", Join({Slice(5, 3, 7), Slice(1, 0, 8)}), S_OK, 0},
      {"SEI and AUD skipped", Join({{0x09, 0xF0}, {0x06, 0x05, 0x01, 0x00, 0x80}, Slice(5, 0, 9)}), S_OK, 1},
      {"no start code", Bytes{1, 2, 3, 4, 5, 6}, 1, 0},
      {"start code only", Bytes{0, 0, 1}, 1, 0},
  };
  for (const Case& c : cases) {
    Scan s = ScanOf(c.sample);
    EXPECT_EQ(s.hr, c.hr) << c.name;
    EXPECT_EQ(s.info.key, c.key) << c.name;
    // No SPS read: size and period keep the caller's values.
    EXPECT_EQ(s.info.width, 111u) << c.name;
    // One case does contain an SPS, but its scan ends undecided, so its 320 pixels are not handed
    // out either.
    EXPECT_EQ(s.info.framePeriod, 7u) << c.name;
  }
  H264ParseContext ctx;
  H264SampleInfo info{};
  const BYTE b[4] = {0, 0, 1, 0x65};
  // Each call breaks one argument and keeps the others usable: the data pointer, the length, the
  // result and the context.
  EXPECT_EQ(H264ScanSample(&ctx, nullptr, 4, &info), E_FAIL);
  EXPECT_EQ(H264ScanSample(&ctx, b, 0, &info), E_FAIL);
  EXPECT_EQ(H264ScanSample(&ctx, b, 4, nullptr), E_FAIL);
  EXPECT_EQ(H264ScanSample(nullptr, b, 4, &info), E_FAIL);
}

TEST(H264Scan, InvalidOrMissingSets) {
  SpsFields narrow;
  narrow.widthMbsMinus1 = 0;
  SpsFields zeroTick;
  zeroTick.vui = true;
  // The tick count is the numerator of the frame period, so a zero here would give frames of no
  // duration.
  zeroTick.unitsInTick = 0;
  zeroTick.timeScale = 50;
  const Bytes good = MakeSps({});
  const Bytes tooShort = {0x67, 0x42, 0x00};
  Bytes truncated = good;
  // Six bytes keep the header, profile and level but lose most of the fields after them, so the
  // parser runs out of bits midway.
  truncated.resize(6);
  struct Case {
    const char* name;
    Bytes sample;
    HRESULT hr;
    uint32_t key;
  };
  // In the first four cases the IDR slice still settles the key flag, but no size or period is
  // reported. The truncated SPS differs: it ends the whole scan with 1 before the slice counts.
  const Case cases[] = {
      {"one macroblock wide", Join({MakeSps(narrow), kPps, Slice(5, 0, 7)}), S_OK, 1},
      {"zero num_units_in_tick", Join({MakeSps(zeroTick), kPps, Slice(5, 0, 7)}), S_OK, 1},
      {"no PPS", Join({good, Slice(5, 0, 7)}), S_OK, 1},
      {"SPS shorter than 5 bytes", Join({tooShort, kPps, Slice(5, 0, 7)}), S_OK, 1},
      {"truncated SPS overruns", Join({truncated, kPps, Slice(5, 0, 7)}), 1, 0},
  };
  for (const Case& c : cases) {
    Scan s = ScanOf(c.sample);
    EXPECT_EQ(s.hr, c.hr) << c.name;
    EXPECT_EQ(s.info.key, c.key) << c.name;
    EXPECT_EQ(s.info.width, 111u) << c.name;
    EXPECT_EQ(s.info.height, 222u) << c.name;
    EXPECT_EQ(s.info.framePeriod, 7u) << c.name;
  }
}

TEST(H264Sps, OrderCountAndFrameNumberFields) {
  struct Case {
    const char* name;
    SpsFields f;
    int valid;
  };
  auto with = [](auto change) {
    SpsFields f;
    change(f);
    return f;
  };
  // The first three cases are in range and the last three just beyond it: both minus4 fields stop
  // at 12, for 16-bit numbers, and a type 1 cycle at 255 entries.
  const Case cases[] = {
      {"poc type 1 with a cycle", with([](SpsFields& f) { f.pocType = 1; }), 1},
      {"poc type 2", with([](SpsFields& f) { f.pocType = 2; }), 1},
      {"log2_max_frame_num_minus4 12", with([](SpsFields& f) { f.log2MaxFrameNumMinus4 = 12; }), 1},
      {"log2_max_frame_num_minus4 13", with([](SpsFields& f) { f.log2MaxFrameNumMinus4 = 13; }), 0},
      {"poc lsb 13", with([](SpsFields& f) { f.pocLsbMinus4 = 13; }), 0},
      {"cycle of 256", with([](SpsFields& f) { f.pocType = 1; f.pocCycle = 256; }), 0},
  };
  for (const Case& c : cases) {
    const Bytes sps = Escape(MakeSps(c.f));
    H264ParseContext ctx;
    EXPECT_EQ(H264ParseSps(&ctx, sps.data(), int32_t(sps.size())), c.valid) << c.name;
    // For a refused SPS only the return value is checked; the context's contents are left open.
    if (c.valid) {
      EXPECT_EQ(ctx.width, 320u) << c.name;
      EXPECT_EQ(ctx.height, 240u) << c.name;
    }
  }
}

TEST(H264Sps, EmulationPreventionRemoved) {
  // 256 macroblocks wide -> ue(255) has a long zero prefix; 1 + 30 lines with
  // an SAR of 0 makes zero runs that need escaping.
  SpsFields f;
  f.widthMbsMinus1 = 255;
  f.heightMinus1 = 1;
  f.vui = true;
  f.unitsInTick = 1;
  f.timeScale = 0x100;  // 00 00 01 00 in the stream
  const Bytes raw = MakeSps(f);
  const Bytes escaped = Escape(raw);
  ASSERT_GT(escaped.size(), raw.size()) << "fixture must contain 00 00 03";
  H264ParseContext ctx;
  ASSERT_EQ(H264ParseSps(&ctx, escaped.data(), int32_t(escaped.size())), 1);
  // Both sizes follow from the macroblock counts: 256 * 16 = 4096 and 2 * 16 = 32. An escape byte
  // left in the data would shift the fields behind it.
  EXPECT_EQ(ctx.width, 4096u);
  EXPECT_EQ(ctx.height, 32u);
  // The context holds the duration in 100 ns units, unlike the sample's microseconds: two ticks of
  // 1/256 s are 20000000 / 256 = 78125.
  EXPECT_EQ(ctx.frameDuration, 20000000 / 0x100);
}

TEST(H264Sps, ScalingListsWithDeltasOfAnySize) {
  // delta_scale is coded as se(v) and may come out of a stream at up to
  // 2^31 either way; the next scale wraps modulo 256 and the list ends
  // where it reaches 0, so what follows must still be read in place.
  struct Case {
    const char* name;
    std::vector<int32_t> deltas;
  };
  // In the third case 2147483000 is 120 modulo 256, so the scale goes 8, 128, back to 8, then 11,
  // and -11 ends the list at 0.
  const Case cases[] = {
      {"largest positive, ends at once", {2147483640}},  // 8 + delta = 2^31, 0 mod 256
      {"largest negative, then back to 0", {-2147483647, -9}},  // 8 + delta = 9 mod 256
      {"large both ways around 0", {2147483000, -2147483000, 3, -11}},
      {"below -256 without ending", {-300, 44, 0, 0, -8}},  // 8 -> 220 -> 8 -> 8 -> 8 -> 0
  };
  for (const Case& c : cases) {
    SpsFields f;
    f.profile = 100;
    f.scalingDeltas = c.deltas;
    const Bytes sps = Escape(MakeSps(f));
    H264ParseContext ctx;
    EXPECT_EQ(H264ParseSps(&ctx, sps.data(), int32_t(sps.size())), 1) << c.name;
    // Width and height come after the scaling lists in the SPS, so they are right only if each
    // list was left at the correct bit.
    EXPECT_EQ(ctx.width, 320u) << c.name;
    EXPECT_EQ(ctx.height, 240u) << c.name;
  }
}

TEST(H264Sps, HugePictureSizesAreHeldAtTheLargestValue) {
  // Macroblock counts near the 32-bit limits must not wrap to a small or
  // zero picture that a caller would take for a real size.
  struct Case {
    uint32_t widthMbsMinus1, heightMinus1, frameMbsOnly;
    uint32_t width, height;
  };
  // The first row is a large size that still fits, 1056 * 16 = 16896, and shows that ordinary
  // results are not held back. The second and third push one dimension over the limit and expect
  // the other to stay exact.
  const Case cases[] = {
      {1055, 1055, 1, 16896, 16896},
      {268435455, 14, 1, UINT32_MAX, 240},  // (n + 1) * 16 = 2^32
      {19, 0x7FFFFFFE, 0, 320, UINT32_MAX},  // (n + 1) * 32 = 2^36
      {0xFFFFFFFE, 0xFFFFFFFE, 1, UINT32_MAX, UINT32_MAX},
  };
  for (const Case& c : cases) {
    SpsFields f;
    f.widthMbsMinus1 = c.widthMbsMinus1;
    f.heightMinus1 = c.heightMinus1;
    f.frameMbsOnly = c.frameMbsOnly;
    const Bytes sps = Escape(MakeSps(f));
    H264ParseContext ctx;
    SCOPED_TRACE(testing::Message() << c.widthMbsMinus1 << " x " << c.heightMinus1);
    ASSERT_EQ(H264ParseSps(&ctx, sps.data(), int32_t(sps.size())), 1);
    EXPECT_EQ(ctx.width, c.width);
    EXPECT_EQ(ctx.height, c.height);
  }
}

// --- Streams made by real encoders, checked against ffprobe ---------------

std::map<std::string, std::string> Probe(const std::string& file) { return velktest::ProbeStream(file, "v:0"); }

// Bit position of vui_parameters_present_flag in the first SPS, as ffmpeg
// traces it.
int VuiFlagBit(const std::string& file) {
  // ffmpeg writes its trace to standard error, hence the redirection into the captured output.
  std::istringstream in(velktest::run_capture("ffmpeg -v trace -hide_banner -i '" + file +
                                              "' -c copy -bsf:v trace_headers -frames:v 1 -f null - 2>&1"));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("vui_parameters_present_flag");
    if (at == std::string::npos) continue;
    const size_t close = line.find(']');
    return std::atoi(line.c_str() + close + 1);
  }
  // The caller requires a positive position, so a trace without the flag stops the test instead of
  // producing a damaged stream.
  return -1;
}

Bytes ThreeByteStartCodes(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Skips the first zero of 00 00 00 01 and leaves the other three bytes to be copied, so both
    // forms of the stream hold the same units.
    if (i + 3 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 0 && in[i + 3] == 1) continue;
    out.push_back(in[i]);
  }
  return out;
}

// Returns the data's size when there is no further start code, so the result can serve as the end
// of the last unit.
size_t FindStartCode(const Bytes& d, size_t from) {
  for (size_t i = from; i + 3 <= d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  return d.size();
}

// Rewrites the stream's first SPS without its VUI.
Bytes DropVui(const Bytes& stream, int vuiBit) {
  const size_t sc = FindStartCode(stream, 0);
  const size_t begin = sc + 3;
  size_t end = FindStartCode(stream, begin);
  // A zero just before the next start code belongs to its four-byte form, not to the SPS. It stays
  // in the output because the tail is copied from this end onwards.
  if (end > begin && stream[end - 1] == 0) --end;
  Bytes sps;
  for (size_t i = begin; i < end; ++i) {
    const size_t n = sps.size();
    // The flag's position counts bits without escape bytes, so a 3 after two zeros is left out
    // before the bits are copied.
    if (stream[i] == 3 && n >= 2 && sps[n - 1] == 0 && sps[n - 2] == 0) continue;
    sps.push_back(stream[i]);
  }
  CBitReader r(sps.data(), int32_t(sps.size()));
  Bits b;
  // Copies the bits ahead of the flag in pieces of at most 16: a position of 37 goes over as 16,
  // 16 and 5.
  for (int left = vuiBit; left > 0; left -= std::min(left, 16)) b.u(r.GetBits(std::min(left, 16)), std::min(left, 16));
  // A cleared flag ends the SPS here, and done() adds the trailing bits. The shortened unit is
  // then escaped again, since its last bytes are new.
  b.u(0, 1);
  Bytes out(stream.begin(), stream.begin() + long(begin));
  const Bytes head = Escape(b.done());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), stream.begin() + long(end), stream.end());
  return out;
}

// Rounds up to a multiple by integer division: 1080 to 16 is 1095 / 16 = 68, times 16 = 1088.
uint32_t RoundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

class H264Streams : public velktest::RootTest {};

TEST_F(H264Streams, SizeAndRateMatchFfprobe) {
  struct Case {
    const char* name;
    // The command holds the word OUT once, where the loop below puts the quoted path of the case's
    // own file.
    std::string command;  // writes OUT
    bool dropVui;
  };
  const std::string src = "ffmpeg -v error -y -f lavfi -i ";
  const std::string raw = " -frames:v 2 -pix_fmt yuv420p -f rawvideo ";
  const std::vector<Case> cases = {
      {"baseline 25", src + "testsrc=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline OUT", false},
      {"main 720p59.94", src + "testsrc=size=1280x720:rate=60000/1001 -frames:v 2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast OUT", false},
      {"high 1080p29.97", src + "testsrc=size=1920x1080:rate=30000/1001 -frames:v 2 -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high OUT", false},
      {"high 1080i25", src + "testsrc=size=1920x1080:rate=25 -frames:v 2 -pix_fmt yuv420p -c:v libx264 -preset veryfast -flags +ildct+ilme -x264-params tff=1 OUT", false},
      {"high 4:4:4 odd size", src + "testsrc=size=1366x770:rate=24 -frames:v 2 -pix_fmt yuv444p -c:v libx264 -preset ultrafast OUT", false},
      {"high 4:2:2 50", src + "testsrc=size=640x360:rate=50 -frames:v 2 -pix_fmt yuv422p -c:v libx264 -preset ultrafast OUT", false},
      {"x264 cqm and HRD", src + "testsrc=size=352x288:rate=24000/1001" + raw + "- | x264 --quiet --input-res 352x288 --fps 24000/1001 --cqm jvt --nal-hrd vbr --vbv-bufsize 1000 --vbv-maxrate 1000 -o OUT -", false},
      {"x264 without VUI", src + "testsrc=size=720x576:rate=25" + raw + "- | x264 --quiet --input-res 720x576 --fps 25 --tff -o OUT -", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = root_.path() + "/s" + std::to_string(n++) + ".h264";
    std::string cmd = c.command;
    cmd.replace(cmd.find("OUT"), 3, "'" + file + "'");
    ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd;
    std::string data = velktest::read_file(file);
    Bytes stream(data.begin(), data.end());
    if (c.dropVui) {
      const int bit = VuiFlagBit(file);
      ASSERT_GT(bit, 0);
      stream = DropVui(stream, bit);
      // The changed stream gets a file of its own, so ffprobe measures the same bytes that the
      // scanner is given.
      file += ".novui.h264";
      velktest::write_file(file, std::string(stream.begin(), stream.end()));
    }
    auto kv = Probe(file);
    ASSERT_FALSE(kv["coded_width"].empty());
    const uint32_t cw = uint32_t(std::stoul(kv["coded_width"]));
    const uint32_t ch = uint32_t(std::stoul(kv["coded_height"]));
    const bool interlaced = kv["field_order"] == "tt" || kv["field_order"] == "bb";
    // ffprobe gives the cropped size; the reader reports whole macroblocks
    // (map units of two macroblocks for field-coded streams).
    const uint32_t ew = RoundUp(cw, 16), eh = RoundUp(ch, interlaced ? 32 : 16);
    const size_t slash = kv["r_frame_rate"].find('/');
    const double fps = std::stod(kv["r_frame_rate"].substr(0, slash)) / std::stod(kv["r_frame_rate"].substr(slash + 1));

    for (bool four : {true, false}) {
      SCOPED_TRACE(four ? "4-byte start codes" : "3-byte start codes");
      Scan s = ScanOf(four ? stream : ThreeByteStartCodes(stream));
      EXPECT_EQ(s.hr, S_OK);
      EXPECT_EQ(s.info.key, 1u);
      EXPECT_EQ(s.info.width, ew);
      EXPECT_EQ(s.info.height, eh);
      if (c.dropVui) {
        // The clip was encoded at 25 fps, but without a VUI nothing in the SPS says so, and the 60
        // fps default is expected.
        EXPECT_EQ(s.info.framePeriod, 16666u);
      } else {
        // The period is cut to whole microseconds, so the rate cannot match exactly: 59.94 fps
        // gives 16683 instead of 16683.33, well within the 0.1% allowed.
        EXPECT_NEAR(1e6 / s.info.framePeriod, fps, fps * 1e-3) << kv["r_frame_rate"];
      }
    }
  }
}

}  // namespace
