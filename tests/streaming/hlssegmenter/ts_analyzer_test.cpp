// The TS analyzer on hand-made packets: PAT and PMT parsing and their
// checks, PES starts and the picture class, classes read across packets,
// bounds, and the generated PAT and PMT.
#include <gtest/gtest.h>

#include "crc32_mpeg.h"
#include "ts_analyzer.h"
#include "ts_builder.h"

using namespace VelkHlsSegmenter;
using namespace hlstest;

namespace {

// Feeds built packets to CTsAnalyzer and checks which callbacks it makes, in which order and with
// which values. A Recorder turns each callback into an Event, so a test can compare the whole
// sequence as a string of kinds and then look into single events. Tables go in before PES packets,
// since the PMT's PID is known from the PAT and the stream PIDs from the PMT. The last tests check
// the packets that the analyzer itself writes.
struct Event {
  char kind;  // 'T' PAT, 'M' PMT, 'V' video, 'A' audio, 'H' hold opened, 'h' hold closed
  int offset;
  int pid;
  int value;  // changed flag or picture class
  int64_t pts;
};

// The callbacks are captureless lambdas that get the recorder back through their void pointer. The
// analyzer is given this, so a Recorder must not be copied or moved while it is in use.
struct Recorder {
  std::vector<Event> events;
  CTsAnalyzer analyzer{[](int o, int pid, bool c, void* x) { Self(x).Add({'T', o, pid, c, -1}); },
                       true,
                       [](int o, int pid, TsProgram*, bool c, void* x) { Self(x).Add({'M', o, pid, c, -1}); },
                       [](int o, TsProgram*, int pid, int cls, int64_t pts, int64_t, void* x) {
                         Self(x).Add({'V', o, pid, cls, pts});
                       },
                       [](int o, TsProgram*, int pid, int64_t pts, void* x) { Self(x).Add({'A', o, pid, 0, pts}); },
                       this};
  Recorder() {
    analyzer.SetHoldCallback([](int o, bool open, void* x) { Self(x).Add({open ? 'H' : 'h', o, 0, 0, -1}); });
  }
  static Recorder& Self(void* x) { return *static_cast<Recorder*>(x); }
  void Add(Event e) { events.push_back(e); }
  // Event offsets count from the start of the block given here, not from the start of the stream.
  void Push(const Bytes& b) { analyzer.Push(b.data(), int(b.size())); }
  std::string Kinds() const {
    std::string s;
    for (const Event& e : events) s += e.kind;
    return s;
  }
  std::vector<Event> Of(char kind) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
};

constexpr int kPmtPid = 0x100, kVideoPid = 0x101, kAudioPid = 0x102;

Bytes Program(TsBuilder& ts, uint8_t video_type = 0x1B) {
  Bytes b = ts.Pat(1, kPmtPid);
  Append(b, ts.Pmt(kPmtPid, 1, kVideoPid, {{video_type, kVideoPid, {}}, {0x0F, kAudioPid, {}}}));
  return b;
}

TEST(TsAnalyzer, StrayBytesAreSkippedAndPmtParsedOnceButReportedEveryTime) {
  TsBuilder ts;
  Bytes b = {0x12, 0x34};
  Append(b, Program(ts));
  Append(b, ts.Pmt(kPmtPid, 1, kVideoPid, {{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}}));
  Recorder r;
  r.Push(b);
  ASSERT_EQ("TMM", r.Kinds());
  EXPECT_EQ(2, r.events[0].offset);
  EXPECT_EQ(1, r.events[0].value);  // first PAT: changed
  EXPECT_EQ(1, r.events[1].value);
  EXPECT_EQ(0, r.events[2].value);  // same version: not taken again
  EXPECT_EQ(2 + 2 * 188, r.events[2].offset);
  std::shared_ptr<TsProgram> p = r.analyzer.FindProgram(kPmtPid);
  ASSERT_TRUE(p);
  EXPECT_EQ(2u, p->streams.size());
  EXPECT_EQ(kVideoPid, p->pcr_pid);
}

TEST(TsAnalyzer, DamagedTablesAreIgnored) {
  struct Case {
    const char* name;
    Bytes packet;
  };
  TsBuilder ts;
  // Byte 4 is the pointer field and byte 5 the table id, so the 12-bit section length is the low
  // nibble of byte 6 and all of byte 7: here 0xFFF, or 4095.
  Bytes long_section = ts.Pat(1, kPmtPid);
  long_section[6] = 0xB0 | 0x0F;  // section length far past the packet
  long_section[7] = 0xFF;
  Bytes pmt_long = ts.Pmt(kPmtPid, 1, kVideoPid, {{0x1B, kVideoPid, {}}});
  pmt_long[6] = 0xB3;  // 0x3FF: longer than collected
  pmt_long[7] = 0xFF;
  const Case cases[] = {
      {"PAT CRC", ts.Pat(1, kPmtPid, true)},
      {"PAT length", long_section},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.Push(c.packet);
    EXPECT_EQ(nullptr, r.analyzer.FindProgram(kPmtPid)) << c.name;
  }
  const Case pmt_cases[] = {
      {"PMT CRC", ts.Pmt(kPmtPid, 1, kVideoPid, {{0x1B, kVideoPid, {}}}, 0, true)},
      {"PMT length", pmt_long},
      {"PMT program number", ts.Pmt(kPmtPid, 2, kVideoPid, {{0x1B, kVideoPid, {}}})},
  };
  for (const Case& c : pmt_cases) {
    Recorder r;
    // A good PAT goes first so that the program exists; parsed staying false then shows that the
    // PMT itself was refused.
    r.Push(ts.Pat(1, kPmtPid));
    r.Push(c.packet);
    ASSERT_TRUE(r.analyzer.FindProgram(kPmtPid)) << c.name;
    EXPECT_FALSE(r.analyzer.FindProgram(kPmtPid)->parsed) << c.name;
    EXPECT_EQ(nullptr, r.analyzer.FindStream(kVideoPid)) << c.name;
  }
}

TEST(TsAnalyzer, PmtSpanningPacketsIsCollectedInOrderOnly) {
  std::vector<TsBuilder::Stream> streams;
  // Each entry takes 5 + 6 bytes, so the section is 12 + 25 * 11 + 4 = 291 bytes: 183 in the first
  // packet after its header and pointer field, 108 in the second.
  for (int i = 0; i < 25; ++i) streams.push_back({0x0F, 0x200 + i, {0x0A, 0x04, 'e', 'n', 'g', 0}});
  const Bytes section = TsBuilder::PmtSection(1, 0x200, streams);
  ASSERT_GT(section.size(), 183u);
  ASSERT_LE(section.size(), 183u + 184u);
  auto split = [&](bool gap) {
    Bytes b(376, 0xFF);
    b[0] = b[188] = 0x47;
    b[1] = 0x40 | (kPmtPid >> 8);
    b[189] = kPmtPid >> 8;
    b[2] = b[190] = kPmtPid & 0xFF;
    b[3] = 0x15;
    // The first packet has counter 5; 6 continues it, while 7 looks like a lost packet.
    b[191] = gap ? 0x17 : 0x16;
    b[4] = 0;
    std::copy(section.begin(), section.begin() + 183, b.begin() + 5);
    std::copy(section.begin() + 183, section.end(), b.begin() + 192);
    return b;
  };
  for (bool gap : {false, true}) {
    TsBuilder ts;
    Recorder r;
    r.Push(ts.Pat(1, kPmtPid));
    r.Push(split(gap));
    // 0x218 is the 25th stream; its entry starts at section byte 276, so it lies wholly in the
    // second packet.
    EXPECT_EQ(gap, r.analyzer.FindStream(0x218) == nullptr) << gap;
    EXPECT_EQ(!gap, r.analyzer.FindProgram(kPmtPid)->parsed) << gap;
    EXPECT_EQ(gap ? 0u : 25u, r.analyzer.FindProgram(kPmtPid)->streams.size());
  }
}

TEST(TsAnalyzer, PictureClassOfTheFirstSlice) {
  struct Case {
    const char* name;
    uint8_t type;
    Bytes es;
    int expected;
  };
  Bytes idr = H264Aud();
  Append(idr, H264Sps());
  Append(idr, H264Pps());
  Append(idr, H264Slice(5, 7));
  const Case cases[] = {
      {"AUD SPS PPS IDR", 0x1B, idr, kPictureIdr},
      {"slice type 7", 0x1B, H264Slice(1, 7), kPictureI},
      {"slice type 0", 0x1B, H264Slice(1, 0), kPictureP},
      {"slice type 6", 0x1B, H264Slice(1, 6), kPictureB},
      {"slice type 3", 0x1B, H264Slice(1, 3), kPictureUnknown},
      {"HEVC IDR_W_RADL", 0x24, HevcNal(19), kPictureIdr},
      {"HEVC CRA", 0x24, HevcNal(21), kPictureIdr},
      {"HEVC BLA", 0x24, HevcNal(16), kPictureIdr},
      {"HEVC TRAIL_R after VPS", 0x24, [] { Bytes b = HevcNal(32, 10); Append(b, HevcNal(1)); return b; }(),
       kPictureUnknown},
      {"MPEG-2 video", 0x02, Bytes{0, 0, 1, 0xB3, 1, 2, 3}, kPictureUnknown},
  };
  for (const Case& c : cases) {
    TsBuilder ts;
    Recorder r;
    r.Push(Program(ts, c.type));
    r.Push(ts.Pes(kVideoPid, 0xE0, 1234, c.es, 1000));
    auto v = r.Of('V');
    ASSERT_EQ(1u, v.size()) << c.name;
    EXPECT_EQ(c.expected, v[0].value) << c.name;
    EXPECT_EQ(1234, v[0].pts) << c.name;
    EXPECT_EQ(0, v[0].offset) << c.name;  // of its own block
    EXPECT_TRUE(r.Of('H').empty()) << c.name;
  }
}

TEST(TsAnalyzer, PesStartsWithoutPtsOrWithBadHeadersAreNotReported) {
  TsBuilder ts;
  Recorder r;
  r.Push(Program(ts));
  r.Push(ts.Pes(kVideoPid, 0xE0, 0, H264Slice(5, 7), -1, false));
  r.Push(ts.Pes(kAudioPid, 0xC0, 0, Bytes(100, 0xFF), -1, false));
  Bytes bad = ts.Pes(kAudioPid, 0xC0, 90, Bytes(100, 0xFF));
  // The adaptation field ends before byte 5 + bad[4], here 5 + 69 = 74, so this is byte 76, the
  // last one of the 00 00 01 start code.
  bad[5 + bad[4] + 2] = 0x02;  // no start code
  r.Push(bad);
  Bytes padding = ts.Pes(kAudioPid, 0xBE, 90, Bytes(100, 0xFF));
  r.Push(padding);
  EXPECT_EQ("TM", r.Kinds());
  r.Push(ts.Pes(kAudioPid, 0xC0, 4500, Bytes(100, 0xFF)));
  ASSERT_EQ("TMA", r.Kinds());
  EXPECT_EQ(4500, r.events[2].pts);
}

// x264's first IDR carries a long SEI before its slice: the class is read
// from the PES's later packets, with a hold from the first one.
TEST(TsAnalyzer, ClassReadAcrossPacketsOfThePes) {
  for (uint8_t type : {uint8_t(0x1B), uint8_t(0x24)}) {
    TsBuilder ts;
    Recorder r;
    r.Push(Program(ts, type));
    // The PES comes to 665 bytes for H.264 and 666 for HEVC, four packets each, and its slice
    // starts only in the fourth.
    Bytes es = type == 0x1B ? H264Sei(600) : HevcNal(39, 600);
    Append(es, type == 0x1B ? H264Slice(5, 7) : HevcNal(19));
    Bytes pes = ts.Pes(kVideoPid, 0xE0, 9000, es);
    ASSERT_GE(pes.size(), 4 * 188u);
    // An audio packet between the video packets, and the PES split over
    // two blocks.
    Bytes mid = ts.Pes(kAudioPid, 0xC0, 9100, Bytes(50, 0xFF));
    Bytes first(pes.begin(), pes.begin() + 188);
    Append(first, mid);
    Append(first, Bytes(pes.begin() + 188, pes.begin() + 2 * 188));
    r.Push(first);
    r.Push(Bytes(pes.begin() + 2 * 188, pes.end()));
    // The audio is reported while the hold is open, and the video event comes before the hold's
    // close.
    EXPECT_EQ("TMHAVh", r.Kinds()) << int(type);
    auto v = r.Of('V');
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(kPictureIdr, v[0].value);
    EXPECT_EQ(9000, v[0].pts);
    EXPECT_EQ(0, r.Of('H')[0].offset);
    // Settled in the second block, in its packet holding the slice.
    EXPECT_EQ(v[0].offset, r.Of('h')[0].offset);
    EXPECT_LT(v[0].offset, int(pes.size() - 2 * 188));
  }
}

TEST(TsAnalyzer, HoldEndsAtTheNextPesStartOrTheBound) {
  TsBuilder ts;
  Recorder r;
  r.Push(Program(ts));
  // A PES with no slice at all, then the next one.
  r.Push(ts.Pes(kVideoPid, 0xE0, 0, H264Sei(300)));
  r.Push(ts.Pes(kVideoPid, 0xE0, 3600, H264Slice(1, 0)));
  // The first PES gets no video event: its hold closes at the next PES start, before that one's
  // own V.
  EXPECT_EQ("TMHhV", r.Kinds());
  EXPECT_EQ(kPictureP, r.Of('V')[0].value);
  // Sixty kilobytes of SEI: the hold closes unsettled.
  Recorder big;
  big.Push(Program(ts));
  // No other PES start follows, so here the hold has to end by the amount read; no video event is
  // made for the picture.
  big.Push(ts.Pes(kVideoPid, 0xE0, 0, H264Sei(60000)));
  EXPECT_EQ("TMHh", big.Kinds());
}

TEST(TsAnalyzer, TrailingPartialPacketIsNotRead) {
  TsBuilder ts;
  Bytes b = ts.Pat(1, kPmtPid);
  const Bytes pat2 = ts.Pat(1, kPmtPid);
  // The cut packet still holds its whole 16-byte section (bytes 5 to 20), so a second T would
  // appear if it were read.
  b.insert(b.end(), pat2.begin(), pat2.begin() + 100);
  // Copied into a block of its exact size, so a read past it is caught.
  std::vector<uint8_t> block(b);
  Recorder r;
  r.analyzer.Push(block.data(), int(block.size()));
  EXPECT_EQ("T", r.Kinds());
}

TEST(TsAnalyzer, LaterPatReplacesProgramsButKeepsThoseThatStay) {
  TsBuilder ts;
  Recorder r;
  r.Push(Program(ts));
  std::shared_ptr<TsProgram> held = r.analyzer.FindProgram(kPmtPid);
  // Version 1 names the same program and PID; the pointers are compared, so the program must be
  // the same object, not an equal new one.
  r.Push(ts.Pat(1, kPmtPid, false, 1));
  EXPECT_EQ(held, r.analyzer.FindProgram(kPmtPid));
  r.Push(ts.Pat(1, 0x300, false, 2));
  EXPECT_EQ(nullptr, r.analyzer.FindProgram(kPmtPid));
  EXPECT_EQ(nullptr, r.analyzer.FindStream(kVideoPid));
  EXPECT_EQ(2u, held->streams.size());  // its holder keeps it whole
  r.Push(ts.Pes(kVideoPid, 0xE0, 0, H264Slice(5, 2)));
  EXPECT_TRUE(r.Of('V').empty());
}

TEST(TsAnalyzer, GeneratedTables) {
  TsBuilder ts;
  Recorder r;
  Bytes b = ts.Pat(7, kPmtPid);
  // Both private streams have type 0x06 and differ by descriptor: the one with tag 0x6A comes out
  // as type 0x81, the one with tag 0x59 stays 0x06.
  std::vector<TsBuilder::Stream> streams = {
      {0x1B, kVideoPid, {}}, {0x06, kAudioPid, {0x6A, 0x01, 0x00}}, {0x06, 0x103, {0x59, 0x00}}};
  Append(b, ts.Pmt(kPmtPid, 7, kVideoPid, streams));
  r.Push(b);
  std::shared_ptr<TsProgram> p = r.analyzer.FindProgram(kPmtPid);
  ASSERT_TRUE(p && p->parsed);
  uint8_t pat[188], pmt[188];
  int space = 188;
  ASSERT_EQ(0, r.analyzer.GeneratePat(*p, pat, &space));
  EXPECT_EQ(188, space);
  const uint8_t pat_head[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01,
                              0xC1, 0x00, 0x00, 0x00, 0x07, 0xE1, 0x00};
  EXPECT_EQ(0, memcmp(pat, pat_head, sizeof pat_head));
  // A CRC run over a section with its own CRC at the end gives 0. The 16 bytes are 3 up to the
  // length and the 13 it counts, so stuffing starts at byte 21.
  EXPECT_EQ(0u, velkbits::Crc32Mpeg(pat + 5, 16));
  EXPECT_EQ(0xFF, pat[21]);
  ASSERT_EQ(0, r.analyzer.GeneratePat(*p, pat, &space));
  EXPECT_EQ(0x11, pat[3]);  // its counter counts on
  space = 188;
  ASSERT_EQ(0, r.analyzer.GeneratePmt(*p, pmt, &space));
  // Nine fixed bytes and four of CRC make 13, and each stream adds five, as the source PMT's
  // descriptors are not copied. The length is 28, and the types sit at bytes 17, 22 and 27.
  const int length = 13 + 5 * 3;
  EXPECT_EQ(length, pmt[7]);
  EXPECT_EQ(0u, velkbits::Crc32Mpeg(pmt + 5, size_t(3 + length)));
  EXPECT_EQ(0x1B, pmt[17]);
  EXPECT_EQ(0x81, pmt[22]);  // AC-3 descriptor
  EXPECT_EQ(0x06, pmt[27]);
  // The tables read back as they were written.
  Recorder back;
  Bytes both(pat, pat + 188);
  both.insert(both.end(), pmt, pmt + 188);
  back.Push(both);
  ASSERT_TRUE(back.analyzer.FindProgram(kPmtPid));
  EXPECT_EQ(3u, back.analyzer.FindProgram(kPmtPid)->streams.size());
  space = 100;
  EXPECT_EQ(-4, r.analyzer.GeneratePmt(*p, pmt, &space));
}

// 33 streams make a section of 3 + 13 + 165 = 181 bytes, which ends at byte 185 and leaves two for
// stuffing. With 34 the header, pointer field and section need 191 bytes, more than a packet.
TEST(TsAnalyzer, PmtOf33StreamsFitsAndOf34DoesNot) {
  for (int n : {33, 34}) {
    TsProgram p;
    p.pmt_pid = kPmtPid;
    p.program_number = 1;
    for (int i = 0; i < n; ++i) p.streams.push_back({&p, 0x0F, 0x200 + i});
    Recorder r;
    uint8_t pmt[188];
    // Zeroed so that the check of pmt[0] below can tell that a refused call left the sync byte
    // unwritten.
    memset(pmt, 0, sizeof pmt);
    int space = 188;
    const int result = r.analyzer.GeneratePmt(p, pmt, &space);
    if (n == 33) {
      ASSERT_EQ(0, result);
      EXPECT_EQ(0xFF, pmt[186]);
      EXPECT_EQ(0xFF, pmt[187]);
      EXPECT_NE(0xFF, pmt[185]);
      EXPECT_EQ(0u, velkbits::Crc32Mpeg(pmt + 5, 181));
    } else {
      EXPECT_EQ(-4, result);
      EXPECT_EQ(0, pmt[0]);
    }
  }
}

}  // namespace
