// The engine on streams built here: PES assembly with losses and the end
// of the file, sections, PSI gathering, the PCR span, and the header
// parsers' rules (frame rates, aspect ratios, refused MPEG-2 headers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crc32_mpeg.h"
#include "mpeg2_video.h"
#include "mpeg_ts.h"
#include "nal_writer.h"
#include "ts_engine.h"
#include "ts_headers.h"
#include "ts_scan.h"

namespace {

using namespace vlqtsdmx;
using Bytes = std::vector<uint8_t>;

struct Collected : RecordSink {
  std::vector<OutputRecord> records;
  void OnRecord(const OutputRecord& r, int) override { records.push_back(r); }
};

// Packets of one PID carrying PES units of `size` payload bytes each,
// their first bytes numbered by unit.
Bytes PesPackets(uint16_t pid, int units, size_t size, uint8_t* cc) {
  Bytes out;
  for (int u = 0; u < units; ++u) {
    Bytes pes(14 + size);
    velkbits::PesHeaderFields f;
    f.has_pts = true;
    f.pts = 90000 + u * 3000;
    const size_t h = velkbits::WritePesHeader(pes.data(), f);
    pes.resize(h + size);
    for (size_t i = 0; i < size; ++i) pes[h + i] = uint8_t(u + i);
    for (size_t off = 0; off < pes.size(); off += 184) {
      uint8_t p[188];
      const size_t n = std::min<size_t>(184, pes.size() - off);
      velkbits::WriteTsHeader(p, pid, off == 0, n == 184 ? 1 : 3, (*cc)++);
      size_t at = 4;
      if (n < 184) at += velkbits::WriteTsAdaptationField(p + 4, 183 - n, 0);
      memcpy(p + at, pes.data() + off, n);
      out.insert(out.end(), p, p + 188);
    }
  }
  return out;
}

TEST(TsEngine, PesUnitsLossesAndTheEnd) {
  uint8_t cc = 0;
  Bytes ts = PesPackets(0x100, 6, 1000, &cc);
  // Packet 9 (inside unit 1, of 6 packets each) is lost; a repeated
  // packet is a duplicate.
  Bytes damaged(ts.begin(), ts.begin() + 188 * 9);
  damaged.insert(damaged.end(), ts.begin() + 188 * 10, ts.end());
  damaged.insert(damaged.begin() + 188 * 2, ts.begin() + 188, ts.begin() + 188 * 2);
  for (int null = 0; null < 3; ++null) {
    uint8_t p[188];
    velkbits::WriteTsNullPacket(p, 0);
    damaged.insert(damaged.end(), p, p + 188);
  }
  Collected sink;
  TsDemuxEngine engine(&sink);
  engine.Map().Add(0x100, kContentEs);
  engine.Map().Add(0x1FFF, kContentPacket);
  engine.DemuxChunk(damaged.data(), damaged.size(), true, true);
  engine.Flush();
  // Units 0, 2, 3, 4 and the last (5, out only at the end); 2 is marked.
  ASSERT_EQ(sink.records.size(), 5u);
  const int units[] = {0, 2, 3, 4, 5};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const OutputRecord& r = sink.records[i];
    ASSERT_EQ(r.data.size(), 1000u);
    EXPECT_EQ(r.data[0], uint8_t(units[i]));
    EXPECT_TRUE(r.pts_valid);
    EXPECT_EQ(r.pts, Ticks90ToTime(uint64_t(90000 + units[i] * 3000)));
    EXPECT_EQ(r.loss_mark, units[i] == 2);
  }
}

TEST(TsEngine, SplitterFindsThePacketSizeAndTakesTheLastPacket) {
  uint8_t cc = 0;
  const Bytes ts = PesPackets(0x100, 20, 500, &cc);
  Bytes b204;
  for (size_t off = 0; off < ts.size(); off += 188) {
    b204.insert(b204.end(), ts.begin() + ptrdiff_t(off), ts.begin() + ptrdiff_t(off + 188));
    b204.insert(b204.end(), 16, 0xFF);
  }
  for (const Bytes* b : {&ts, static_cast<const Bytes*>(&b204)}) {
    PacketSplitter s;
    // In two pieces, the second ending the file: every packet comes out.
    const size_t half = b->size() / 2 + 7;
    size_t n = s.Split(b->data(), half, false);
    n += s.Split(b->data() + half, b->size() - half, true);
    EXPECT_EQ(n, ts.size() / 188);
    EXPECT_EQ(s.PacketSize(), b == &ts ? 188 : 204);
  }
  PacketSplitter s;
  EXPECT_EQ(s.Split(ts.data(), ts.size(), false), ts.size() / 188 - 1);
  PacketSplitter t;
  EXPECT_EQ(t.Split(ts.data(), ts.size(), true), ts.size() / 188);
}

// Whole packets: an adaptation-only packet goes out and its PCR is read;
// errored, scrambled, payload-less and overlong-field packets do not.
TEST(TsEngine, WholePacketsSkipBrokenOnesAndReadThePcr) {
  struct Case {
    const char* what;
    void (*make)(uint8_t* p);
    bool out;
  };
  const Case cases[] = {
      {"payload", [](uint8_t* p) { velkbits::WriteTsHeader(p, 0x100, true, 1, 0); }, true},
      {"adaptation only, PCR",
       [](uint8_t* p) {
         velkbits::WriteTsHeader(p, 0x100, false, 2, 0);
         velkbits::WriteTsAdaptationField(p + 4, 183, 0, true, 27000000LL * 5);
       },
       true},
      {"transport error",
       [](uint8_t* p) {
         velkbits::WriteTsHeader(p, 0x100, false, 1, 1);
         p[1] |= 0x80;
       },
       false},
      {"scrambled",
       [](uint8_t* p) {
         velkbits::WriteTsHeader(p, 0x100, false, 1, 1);
         p[3] |= 0x80;
       },
       false},
      {"no payload, no field", [](uint8_t* p) { velkbits::WriteTsHeader(p, 0x100, false, 0, 1); }, false},
      {"field of 183 before a payload",
       [](uint8_t* p) {
         velkbits::WriteTsHeader(p, 0x100, false, 3, 1);
         p[4] = 183;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t p[188];
    memset(p, 0xFF, sizeof(p));
    c.make(p);
    // Three of them, enough for the splitter to find the size.
    Bytes ts;
    for (int i = 0; i < 3; ++i) ts.insert(ts.end(), p, p + 188);
    Collected sink;
    TsDemuxEngine engine(&sink);
    engine.Map().Add(0x100, kContentPacket);
    engine.DemuxChunk(ts.data(), ts.size(), true, true);
    ASSERT_EQ(sink.records.size(), c.out ? 3u : 0u);
    for (const auto& r : sink.records) EXPECT_EQ(r.data, Bytes(p, p + 188));
    EXPECT_EQ(engine.PcrSeen(), std::string(c.what) == "adaptation only, PCR");
    if (engine.PcrSeen()) {
      EXPECT_EQ(engine.CurrentPcrBase(), 90000u * 5);
    }
  }
}

// A PAT section over `programs` entries, CRC made.
Bytes PatSection(int programs, bool good_crc) {
  Bytes s(8 + 4 * size_t(programs) + 4);
  const size_t len = s.size() - 3;
  s[0] = 0;
  s[1] = uint8_t(0xB0 | (len >> 8));
  s[2] = uint8_t(len);
  s[3] = 0;
  s[4] = 1;
  s[5] = 0xC1;
  for (int i = 0; i < programs; ++i) {
    uint8_t* e = s.data() + 8 + 4 * i;
    e[0] = uint8_t((i + 1) >> 8);
    e[1] = uint8_t(i + 1);
    e[2] = uint8_t(0xE0 | ((0x1000 + i) >> 8));
    e[3] = uint8_t(0x1000 + i);
  }
  velkbits::AppendPsiCrc(s.data(), s.size() - 4);
  if (!good_crc) s.back() ^= 1;
  return s;
}

// A section as PID 0 packets, pointer field 0, counters from `cc`.
Bytes SectionPackets(const Bytes& sec, uint8_t* cc) {
  Bytes payload = {0};
  payload.insert(payload.end(), sec.begin(), sec.end());
  Bytes out;
  for (size_t off = 0; off < payload.size(); off += 184) {
    uint8_t p[188];
    memset(p, 0xFF, 188);
    velkbits::WriteTsHeader(p, 0, off == 0, 1, (*cc)++);
    memcpy(p + 4, payload.data() + off, std::min<size_t>(184, payload.size() - off));
    out.insert(out.end(), p, p + 188);
  }
  return out;
}

TEST(TsEngine, PsiGatherTakesTheLargestSectionsOnly) {
  uint8_t cc = 0;
  // A short PAT that fails its CRC, then the largest legal one.
  Bytes ts = SectionPackets(PatSection(3, false), &cc);
  const Bytes big = PatSection(253, true);  // 1024 bytes
  ASSERT_EQ(big.size(), kMaxPsiSection);
  const Bytes bigPackets = SectionPackets(big, &cc);
  ts.insert(ts.end(), bigPackets.begin(), bigPackets.end());
  PsiGather g;
  const uint8_t* sec = nullptr;
  size_t size = 0;
  int found = 0;
  for (size_t off = 0; off < ts.size(); off += 188) {
    if (const uint8_t* s = g.Push(ts.data() + off, &size)) {
      sec = s;
      ++found;
    }
  }
  ASSERT_EQ(found, 1);
  PatInfo pat;
  ASSERT_TRUE(ParsePat(sec, size, &pat));
  EXPECT_EQ(pat.programs.size(), kMaxPrograms);
  EXPECT_EQ(pat.programs[0].pmt_pid, 0x1000);
  // Longer than the largest legal section: refused.
  Bytes tooLong = PatSection(254, true);
  uint8_t cc2 = 0;
  const Bytes tl = SectionPackets(tooLong, &cc2);
  PsiGather h;
  for (size_t off = 0; off < tl.size(); off += 188) EXPECT_EQ(h.Push(tl.data() + off, &size), nullptr);
}

TEST(TsEngine, SectionsAcrossPacketsAndTheStreamTypes) {
  uint8_t cc = 0;
  Bytes ts = SectionPackets(PatSection(60, true), &cc);  // 252 bytes over two packets
  const Bytes again = SectionPackets(PatSection(1, true), &cc);
  ts.insert(ts.end(), again.begin(), again.end());
  Collected sink;
  TsDemuxEngine engine(&sink);
  engine.Map().Add(0, kContentPsi);
  engine.DemuxChunk(ts.data(), ts.size(), true, true);
  ASSERT_EQ(sink.records.size(), 2u);
  for (const auto& r : sink.records) EXPECT_EQ(velkbits::Crc32Mpeg(r.data.data(), r.data.size()), 0u);
  EXPECT_EQ(sink.records[0].data.size(), 8u + 240 + 4);

  // Stream type 0x06 counts as AC-3 only with its descriptor; descriptors
  // that overrun their loop reject the program.
  bool reject = false;
  const uint8_t ac3[] = {0x6A, 1, 0x00};
  EXPECT_EQ(KindOfStream(0x06, ac3, sizeof(ac3), &reject), kKindAc3);
  const uint8_t other[] = {0x0A, 4, 'e', 'n', 'g', 0};
  EXPECT_EQ(KindOfStream(0x06, other, sizeof(other), &reject), kKindNone);
  EXPECT_FALSE(reject);
  EXPECT_EQ(KindOfStream(0x06, other, 4, &reject), kKindNone);
  EXPECT_TRUE(reject);
}

// A PMT section of program 1 with program_info_length `info` over `body`
// (descriptors and entries as written), a CRC field behind it.
Bytes PmtSection(uint16_t info, const Bytes& body) {
  Bytes s = {0x02, 0, 0, 0, 1, 0xC1, 0, 0, 0xE1, 0x00, uint8_t(0xF0 | (info >> 8)), uint8_t(info)};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), 4, 0);
  s[1] = uint8_t(0xB0 | ((s.size() - 3) >> 8));
  s[2] = uint8_t(s.size() - 3);
  return s;
}

// Lengths that run into the CRC end the entries; AC-3 descriptors past
// the section reject it.
TEST(TsEngine, PmtLengthsPastTheEntries) {
  struct Case {
    const char* what;
    uint16_t info;
    Bytes body;
    bool parsed;
    std::vector<uint16_t> pids;
  } cases[] = {
      {"ES_info_length into the CRC", 0, {0x1B, 0xE1, 0x00, 0xF0, 0x00, 0x0F, 0xE1, 0x01, 0xF0, 0x08}, true,
       {0x100, 0x101}},
      {"program_info_length into the CRC", 40, {0x1B, 0xE1, 0x00, 0xF0, 0x00}, true, {}},
      {"AC-3 descriptors past the section", 0, {0x1B, 0xE1, 0x00, 0xF0, 0x00, 0x06, 0xE1, 0x01, 0xF0, 0x10, 0x6A, 1, 0},
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes sec = PmtSection(c.info, c.body);
    PmtInfo pmt;
    ASSERT_EQ(ParsePmt(sec.data(), sec.size(), &pmt), c.parsed);
    std::vector<uint16_t> pids;
    for (const auto& s : pmt.streams) pids.push_back(s.pid);
    EXPECT_EQ(pids, c.pids);
  }
}

TEST(TsEngine, PcrSpanCrossesTheWrap) {
  const int64_t wrap = (int64_t(1) << 33) * 300;
  EXPECT_EQ(PcrSpan(27000000, 27000000 * 13), 120000000);
  EXPECT_EQ(PcrSpan(wrap - 27000000 * 3, 27000000 * 9), 120000000);
}

// The first and the last PCR of a PID, whatever the field's length says.
TEST(TsEngine, FindPcrTakesTheFirstAndTheLast) {
  uint8_t ts[188 * 3];
  const int64_t pcrs[] = {27000000LL * 2, 27000000LL * 3};
  for (int i = 0; i < 2; ++i) {
    uint8_t* p = ts + 188 * i;
    velkbits::WriteTsHeader(p, 0x100, false, 2, 0);
    velkbits::WriteTsAdaptationField(p + 4, 183, 0, true, pcrs[i]);
  }
  ts[188 + 4] = 200;  // past the packet
  velkbits::WriteTsNullPacket(ts + 376, 0);
  int64_t pcr = 0;
  ASSERT_TRUE(FindPcr(ts, 3, 188, 0x100, false, &pcr));
  EXPECT_EQ(pcr, pcrs[0]);
  ASSERT_TRUE(FindPcr(ts, 3, 188, 0x100, true, &pcr));
  EXPECT_EQ(pcr, pcrs[1]);
  EXPECT_FALSE(FindPcr(ts, 3, 188, 0x101, true, &pcr));
}

// ---------------------------------------------------------------------------
// Header parsers

Bytes AvcSps(bool frame_mbs_only, uint32_t width_mbs, uint32_t height_units, uint32_t crop_bottom, uint32_t scale) {
  velktest::NalWriter w;
  w.Bits(66, 8);
  w.Bits(0, 8);
  w.Bits(30, 8);
  w.Ue(0);  // sps id
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(2);  // pic_order_cnt_type
  w.Ue(1);  // max_num_ref_frames
  w.Bits(0, 1);
  w.Ue(width_mbs - 1);
  w.Ue(height_units - 1);
  w.Bits(frame_mbs_only, 1);
  if (!frame_mbs_only) w.Bits(0, 1);
  w.Bits(1, 1);  // direct_8x8
  w.Bits(crop_bottom ? 1 : 0, 1);
  if (crop_bottom) {
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Ue(crop_bottom);
  }
  w.Bits(1, 1);  // VUI
  w.Bits(1, 1);  // aspect_ratio_info
  w.Bits(1, 8);  // 1:1
  w.Bits(0, 1);
  w.Bits(0, 1);
  w.Bits(0, 1);
  w.Bits(1, 1);  // timing
  w.Bits(1, 32);
  w.Bits(scale, 32);
  w.Bits(1, 1);
  w.Bits(0, 1);
  w.Bits(0, 1);
  w.Bits(0, 1);
  w.Bits(0, 1);
  return w.Nal(0x67);
}

Bytes AvcAccessUnit(const Bytes& sps) {
  Bytes au = sps;
  velktest::NalWriter pps;
  pps.Ue(0);
  pps.Ue(0);
  pps.Bits(0, 2);
  const Bytes p = pps.Nal(0x68);
  au.insert(au.end(), p.begin(), p.end());
  velktest::NalWriter slice;
  slice.Ue(0);  // first_mb_in_slice
  slice.Ue(7);  // I slice
  slice.Bits(0, 32);
  const Bytes s = slice.Nal(0x65);
  au.insert(au.end(), s.begin(), s.end());
  au.insert(au.end(), 16, 0xAA);
  return au;
}

TEST(TsHeaders, AvcFrameRateAndCroppedAspect) {
  struct Case {
    bool progressive;
    uint32_t mbs_w, units_h, crop, scale;
    uint32_t width, height, ax, ay, rate;
  } cases[] = {
      // 640x368 cropped to 360, 60 ticks a second: 30 frames, 16:9.
      {true, 40, 23, 4, 60, 640, 360, 16, 9, 30000},
      // Interlaced 720x576, time_scale 50: 25 frames, 5:4.
      {false, 45, 18, 0, 50, 720, 576, 5, 4, 25000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EsHeaderParser p;
    p.SetKind(kKindH264);
    const Bytes au = AvcAccessUnit(AvcSps(c.progressive, c.mbs_w, c.units_h, c.crop, c.scale));
    ASSERT_EQ(p.PushPayload(au.data(), au.size(), true), EsHeaderParser::kTaken);
    ASSERT_EQ(p.PushPayload(au.data(), au.size(), true), EsHeaderParser::kFound);
    const StreamParams& r = p.Params();
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.aspect_x, c.ax);
    EXPECT_EQ(r.aspect_y, c.ay);
    EXPECT_EQ(r.frame_rate, c.rate);
    EXPECT_EQ(r.progressive, c.progressive ? 1u : 0u);
    // The SPS and PPS behind their lengths, without start codes.
    ASSERT_GE(p.ParamSets().size(), 4u);
    EXPECT_EQ(p.ParamSets()[2], 0x67);
  }
}

Bytes MpegSequence(uint32_t aspect, uint32_t rate_code) {
  velkbits::Mpeg2SequenceHeader h;
  h.width = 720;
  h.height = 576;
  h.aspect = aspect;
  h.frame_rate_code = rate_code;
  h.bit_rate = 20000;
  h.vbv_buffer_size = 112;
  Bytes out(velkbits::kMpeg2SequenceHeaderMaxBytes + 32);
  const size_t n = velkbits::WriteMpeg2SequenceHeader(h, nullptr, nullptr, out.data(), out.size());
  out.resize(n);
  const uint8_t tail[] = {0, 0, 1, 0xB8, 0, 0, 0, 0, 0, 0, 1, 0x00, 0, 0, 0, 0};  // GOP, picture
  out.insert(out.end(), tail, tail + sizeof(tail));
  return out;
}

TEST(TsHeaders, MpegVideoRefusesReservedFrameRates) {
  for (uint32_t code = 0; code <= 15; ++code) {
    SCOPED_TRACE(code);
    EsHeaderParser p;
    const Bytes b = MpegSequence(3, code);
    const bool found = p.ParseMpegVideoHeader(b.data(), b.size());
    EXPECT_EQ(found, code >= 1 && code <= 8);
    if (found) {
      EXPECT_EQ(p.Params().aspect_x, 16u);
      EXPECT_EQ(p.Params().aspect_y, 9u);
      EXPECT_EQ(p.Params().bit_rate, 8000000u);
      EXPECT_GT(p.Params().frame_rate, 0u);
    }
  }
  // After a refused header no later one in the same buffer counts.
  Bytes both = MpegSequence(3, 0);
  const Bytes good = MpegSequence(3, 3);
  both.insert(both.end(), good.begin(), good.end());
  EsHeaderParser p;
  EXPECT_FALSE(p.ParseMpegVideoHeader(both.data(), both.size()));
}

// A sequence header read past its end is forgotten, not refused: a later
// one in the same buffer still counts.
TEST(TsHeaders, MpegVideoHeaderReadPastItsEnd) {
  const Bytes whole = MpegSequence(3, 3);
  const Bytes head(whole.begin(), whole.end() - 16);  // without the group and picture
  const Bytes picture = {0, 0, 1, 0x00, 0, 0, 0, 0};
  const Bytes cutExtension = {0, 0, 1, 0xB5, 0x14, 0x8A};
  struct Case {
    const char* what;
    std::vector<const Bytes*> parts;
    bool found;
  } cases[] = {
      {"no extension or group before the picture", {&head, &picture}, false},
      {"the extension cut short", {&head, &cutExtension, &picture}, false},
      {"a whole header after one cut short", {&head, &cutExtension, &picture, &whole}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b;
    for (const Bytes* part : c.parts) b.insert(b.end(), part->begin(), part->end());
    EsHeaderParser p;
    EXPECT_EQ(p.ParseMpegVideoHeader(b.data(), b.size()), c.found);
  }
}

// An SPS cut short in its VUI is not taken.
TEST(TsHeaders, AvcSpsCutShortIsNotFound) {
  Bytes sps = AvcSps(true, 40, 23, 4, 60);
  sps.resize(sps.size() - 6);
  const Bytes au = AvcAccessUnit(sps);
  EsHeaderParser p;
  p.SetKind(kKindH264);
  ASSERT_EQ(p.PushPayload(au.data(), au.size(), true), EsHeaderParser::kTaken);
  EXPECT_EQ(p.PushPayload(au.data(), au.size(), true), EsHeaderParser::kTaken);
  EXPECT_FALSE(p.Found());
}

void HevcProfileTierLevel(velktest::NalWriter& w) {
  w.Bits(0, 2);
  w.Bits(0, 1);
  w.Bits(1, 5);  // Main
  w.Bits(0x60000000, 32);
  w.Bits(0x9, 4);  // progressive, frame only
  w.Bits(0, 44);
  w.Bits(93, 8);
}

// A VPS, with timing when `scale` is given.
Bytes HevcVps(bool timing, uint32_t units, uint32_t scale) {
  velktest::NalWriter w;
  w.Bits(0x01, 8);
  w.Bits(0, 4);
  w.Bits(3, 2);
  w.Bits(0, 6);
  w.Bits(0, 3);
  w.Bits(1, 1);
  w.Bits(0xFFFF, 16);
  HevcProfileTierLevel(w);
  w.Bits(1, 1);
  w.Ue(4);
  w.Ue(2);
  w.Ue(0);
  w.Bits(0, 6);
  w.Ue(0);
  w.Bits(timing, 1);
  if (timing) {
    w.Bits(units, 32);
    w.Bits(scale, 32);
    w.Bits(0, 1);
    w.Ue(0);
  }
  w.Bits(0, 1);
  return w.Nal(0x40);
}

// A 640x360 SPS whose VUI has timing units / scale.
Bytes HevcSps(uint32_t units, uint32_t scale) {
  velktest::NalWriter w;
  w.Bits(0x01, 8);
  w.Bits(0, 4);
  w.Bits(0, 3);
  w.Bits(1, 1);
  HevcProfileTierLevel(w);
  w.Ue(0);  // sps id
  w.Ue(1);  // 4:2:0
  w.Ue(640);
  w.Ue(360);
  w.Bits(0, 1);  // conformance window
  w.Ue(0);
  w.Ue(0);
  w.Ue(4);  // log2_max_pic_order_cnt_lsb_minus4
  w.Bits(1, 1);
  w.Ue(4);
  w.Ue(2);
  w.Ue(0);
  w.Ue(0);  // coding blocks 8 to 64
  w.Ue(3);
  w.Ue(0);  // transform blocks
  w.Ue(3);
  w.Ue(1);
  w.Ue(1);
  w.Bits(0, 1);  // scaling lists
  w.Bits(0, 2);
  w.Bits(0, 1);  // PCM
  w.Ue(0);       // short-term sets
  w.Bits(0, 1);  // long-term
  w.Bits(0, 2);
  w.Bits(1, 1);  // VUI
  w.Bits(0, 4);  // aspect, overscan, signal type, chroma location
  w.Bits(0, 3);
  w.Bits(0, 1);  // default display window
  w.Bits(1, 1);
  w.Bits(units, 32);
  w.Bits(scale, 32);
  w.Bits(0, 1);
  w.Bits(0, 1);  // HRD
  w.Bits(0, 1);  // bitstream restriction
  w.Bits(0, 1);  // extensions
  return w.Nal(0x42);
}

// The VPS's timing decides when the VPS has one, a time scale of 0 there
// giving 60; the VUI's counts only without. An SPS cut short is not taken.
TEST(TsHeaders, HevcFrameRateAndCutShortSps) {
  struct Case {
    const char* what;
    Bytes vps, sps;
    bool found;
    uint32_t rate;
  } cases[] = {
      {"VUI timing", HevcVps(false, 0, 0), HevcSps(1, 30), true, 30000},
      {"VPS timing first", HevcVps(true, 1, 25), HevcSps(1, 30), true, 25000},
      {"VPS time scale 0", HevcVps(true, 1, 0), HevcSps(1, 30), true, 60000},
      {"SPS cut short", HevcVps(false, 0, 0), Bytes(), false, 0},
  };
  cases[3].sps = HevcSps(1, 30);
  cases[3].sps.resize(cases[3].sps.size() - 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes au = c.vps;
    au.insert(au.end(), c.sps.begin(), c.sps.end());
    const uint8_t tail[] = {0, 0, 1, 0x44, 0x01, 0xC0, 0, 0, 1, 0x26, 0x01, 0xAF};
    au.insert(au.end(), tail, tail + sizeof(tail));
    au.insert(au.end(), 16, 0xAA);
    EsHeaderParser p;
    p.SetKind(kKindHevc);
    ASSERT_EQ(p.PushPayload(au.data(), au.size(), true), EsHeaderParser::kTaken);
    EXPECT_EQ(p.PushPayload(au.data(), au.size(), true) == EsHeaderParser::kFound, c.found);
    if (c.found) {
      EXPECT_EQ(p.Params().width, 640u);
      EXPECT_EQ(p.Params().height, 360u);
      EXPECT_EQ(p.Params().frame_rate, c.rate);
    }
  }
}

// ---------------------------------------------------------------------------
// Stream probes over files held in memory

Bytes NullPackets(size_t count) {
  Bytes out(count * 188);
  for (size_t i = 0; i < count; ++i) velkbits::WriteTsNullPacket(out.data() + i * 188, uint8_t(i));
  return out;
}

struct MemoryScan {
  explicit MemoryScan(const Bytes& ts) : source(ts.data(), ts.size()), scan(&reader, &splitter) {
    attached = reader.Attach(&source);
  }
  velk::MemorySource source;
  TsChunkReader reader;
  PacketSplitter splitter;
  ProgramScan scan;
  bool attached = false;
};

// Scrambled packets count as the stream's too; the format stays the fixed
// one without a frame header.
TEST(TsEngine, AudioCountsScrambledPackets) {
  Bytes ts = NullPackets(64);
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = ts.data() + size_t(10 + i) * 188;
    velkbits::WriteTsHeader(p, 0x101, i == 0, 1, uint8_t(i));
    p[3] |= 0xC0;
  }
  MemoryScan m(ts);
  ASSERT_TRUE(m.attached);
  AudioParams a;
  EXPECT_TRUE(m.scan.ProbeAudioStream(kKindAac, 0x101, &a));
  EXPECT_FALSE(a.found);
  EXPECT_FALSE(m.scan.ProbeAudioStream(kKindAac, 0x102, &a));
}

// The video probe reads 160 chunks: a PES still open in the last of them
// is not parsed, unless the file ends there.
TEST(TsEngine, VideoProbeReads160Chunks) {
  const Bytes seq = MpegSequence(3, 3);
  const size_t at = 159 * kChunkSize / 188 + 10;  // in the 160th chunk
  struct Case {
    const char* what;
    size_t packets;
    bool found;
  } cases[] = {{"open at the 160th chunk", 161 * kChunkSize / 188, false}, {"the file's last PES", at + 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes ts = NullPackets(c.packets);
    uint8_t* p = ts.data() + at * 188;
    velkbits::WriteTsHeader(p, 0x100, true, 1, 0);
    const uint8_t pes[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0};
    memcpy(p + 4, pes, sizeof(pes));
    memcpy(p + 4 + sizeof(pes), seq.data(), seq.size());
    MemoryScan m(ts);
    ASSERT_TRUE(m.attached);
    ScanResult r;
    EXPECT_EQ(m.scan.ProbeVideoStream(kKindMpegVideo, 0x100, &r), c.found);
    if (c.found) {
      EXPECT_EQ(r.video.width, 720u);
    }
  }
}

}  // namespace
