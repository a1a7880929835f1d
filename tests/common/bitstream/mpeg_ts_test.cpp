// The transport-stream wire format: packet sync over pieces of any size,
// packet headers and the PCR, PES and section assembly across packets, the
// tables, the writers read back by the readers, and damaged bytes of every
// kind fed to each reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "bitsaver.h"
#include "crc32_mpeg.h"
#include "mpeg_ts.h"

namespace velkbits {

namespace {

using Bytes = std::vector<uint8_t>;

// A packet of `pid` carrying `payload` (padded with an adaptation field
// when short).
Bytes Packet(uint16_t pid, bool start, uint8_t cc, const Bytes& payload) {
  // Takes at most 184 bytes of payload and sets them at the end of the packet; the adaptation
  // field fills the gap. For 100 bytes its length is 183 - 100 = 83, and the payload starts at 4 +
  // 1 + 83 = 88. The 0xFF fill doubles as stuffing.
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((start ? 0x40 : 0) | (pid >> 8));
  p[2] = uint8_t(pid);
  const size_t n = std::min<size_t>(payload.size(), 184);
  if (n == 184) {
    p[3] = uint8_t(0x10 | (cc & 15));
  } else {
    p[3] = uint8_t(0x30 | (cc & 15));
    const size_t af = 183 - n;
    p[4] = uint8_t(af);
    // At 183 payload bytes the field is its length byte alone; a flags byte would overwrite the
    // first payload byte.
    if (af) p[5] = 0;
  }
  std::copy(payload.begin(), payload.begin() + long(n), p.begin() + long(188 - n));
  return p;
}

// Builds a 14-byte header with a PTS and no DTS, then `payload` bytes of a pattern that starts
// with 1. An unbounded packet keeps length 0; a bounded one gets the number of bytes after the
// first six.
Bytes Pes(uint8_t stream_id, size_t payload, bool bounded, uint64_t pts) {
  Bytes b = {0, 0, 1, stream_id, 0, 0, 0x80, 0x80, 5};
  // The 33 bits are split 3, 15 and 15 with a marker bit after each group: bits 32 to 30 here, 29
  // to 15 in the next two bytes, 14 to 0 in the last two.
  b.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
  b.push_back(uint8_t(pts >> 22));
  b.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
  b.push_back(uint8_t(pts >> 7));
  b.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
  for (size_t i = 0; i < payload; i++) b.push_back(uint8_t(i * 7 + 1));
  if (bounded) {
    b[4] = uint8_t((b.size() - 6) >> 8);
    b[5] = uint8_t(b.size() - 6);
  }
  return b;
}

// The PES cut into packets of `pid`, counters from `cc`.
std::vector<Bytes> Packetize(uint16_t pid, const Bytes& pes, uint8_t cc = 0) {
  // Just the first packet has the unit start flag. The counter may run past 15, since Packet keeps
  // its low four bits.
  std::vector<Bytes> out;
  for (size_t pos = 0; pos < pes.size(); pos += 184)
    out.push_back(Packet(pid, pos == 0, uint8_t(cc++), Bytes(pes.begin() + long(pos),
                                                             pes.begin() + long(std::min(pes.size(), pos + 184)))));
  return out;
}

TsPacket Parse(const Bytes& p) {
  TsPacket t;
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(ReadTsPacket(p.data(), &t));
  return t;
}

Bytes WithCrc(Bytes s) {
  uint32_t crc = Crc32Mpeg(s.data(), s.size());
  for (int k = 3; k >= 0; k--) s.push_back(uint8_t(crc >> (8 * k)));
  return s;
}

// A PAT with (program, PMT PID) pairs, version v.
Bytes Pat(std::vector<std::pair<uint16_t, uint16_t>> programs, uint8_t v = 0) {
  // The version sits in bits 5 to 1 of the sixth byte, above the current flag: version 5 gives
  // 0xC1 | 10 = 0xCB.
  Bytes s = {0x00, 0xB0, 0, 0x00, 0x01, uint8_t(0xC1 | (v << 1)), 0, 0};
  for (auto [prog, pid] : programs) {
    s.push_back(uint8_t(prog >> 8));
    s.push_back(uint8_t(prog));
    s.push_back(uint8_t(0xE0 | (pid >> 8)));
    s.push_back(uint8_t(pid));
  }
  // Two programs make 16 bytes so far, so the length is 16 + 4 - 3 = 17. Only the low byte is set,
  // which holds for the short tables built here.
  s[2] = uint8_t(s.size() + 4 - 3);
  return WithCrc(s);
}

}  // namespace

TEST(TsPacketSync, PiecesOfAnySizeGiveTheSamePackets) {
  Bytes stream;
  for (int i = 0; i < 40; i++) {
    // The fill bytes 0 to 39 and the PIDs 100 to 139 never give 0x47, so sync bytes stand at
    // packet starts only.
    Bytes p = Packet(uint16_t(100 + i), true, 0, Bytes(184, uint8_t(i)));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  // The sizes cover single bytes, one below, at and above a packet, two packets, and a piece
  // larger than the whole 7520-byte stream.
  for (size_t piece : {1u, 7u, 187u, 188u, 189u, 376u, 1000u, 100000u}) {
    SCOPED_TRACE(piece);
    CTsPacketSync sync;
    std::vector<int> pids;
    auto sink = [&](const uint8_t* p) { pids.push_back(((p[1] & 0x1F) << 8) | p[2]); };
    for (size_t pos = 0; pos < stream.size(); pos += piece)
      sync.Feed(stream.data() + pos, std::min(piece, stream.size() - pos), sink);
    // Packets the sync still holds back come out here, so the count is right only after Finish.
    sync.Finish(sink);
    ASSERT_EQ(pids.size(), 40u);
    for (int i = 0; i < 40; i++) EXPECT_EQ(pids[size_t(i)], 100 + i);
    EXPECT_EQ(sync.skipped(), 0u);
  }
}

TEST(TsPacketSync, FindsSyncAgainAfterGarbageAndCountsIt) {
  Bytes stream = {0x47, 0x00, 0x47, 0x12};  // false sync bytes in front
  std::vector<int> expected;
  for (int i = 0; i < 30; i++) {
    Bytes p = Packet(uint16_t(200 + i), false, 0, Bytes(184, 0x11));
    stream.insert(stream.end(), p.begin(), p.end());
    expected.push_back(200 + i);
    if (i == 10) stream.insert(stream.end(), {1, 2, 3, 0x47, 5});  // lost sync
    if (i == 20) stream.resize(stream.size() - 50);               // a packet cut short
  }
  CTsPacketSync sync;
  std::vector<int> pids;
  auto sink = [&](const uint8_t* p) { pids.push_back(((p[1] & 0x1F) << 8) | p[2]); };
  for (size_t pos = 0; pos < stream.size(); pos += 100)
    sync.Feed(stream.data() + pos, std::min<size_t>(100, stream.size() - pos), sink);
  sync.Finish(sink);
  // The cut packet goes out with the start of the next one in it (its
  // counters and contents tell the readers); the next is lost.
  expected.erase(std::find(expected.begin(), expected.end(), 221));
  EXPECT_EQ(pids, expected);
  // The 4 bytes in front and the 5 in the middle are skipped, and the rest of packet 221 comes on
  // top of them.
  EXPECT_GT(sync.skipped(), 4u + 5u);
}

// After a break in the input the half packet before it is not joined to
// what follows.
TEST(TsPacketSync, BreakDropsThePartialPacket) {
  Bytes p = Packet(300, true, 0, Bytes(184, 0x11));
  CTsPacketSync sync;
  std::vector<int> pids;
  auto sink = [&](const uint8_t* d) { pids.push_back(((d[1] & 0x1F) << 8) | d[2]); };
  // Half a packet. Without the Break its 94 bytes would be completed by the first 94 of the next
  // one.
  sync.Feed(p.data(), 94, sink);
  sync.Break();
  for (int i = 0; i < 3; i++) sync.Feed(p.data(), p.size(), sink);
  sync.Finish(sink);
  EXPECT_EQ(pids, (std::vector<int>{300, 300, 300}));
  // The dropped half counts as skipped, so no input byte goes unaccounted for.
  EXPECT_EQ(sync.skipped(), 94u);
}

TEST(TsPacketRead, AdaptationFieldsThatDoNotFitAreRefused) {
  Bytes p = Packet(33, true, 5, Bytes(100, 1));
  TsPacket t = Parse(p);
  EXPECT_EQ(t.pid, 33);
  EXPECT_TRUE(t.unit_start);
  EXPECT_EQ(t.continuity, 5);
  EXPECT_EQ(t.payload_size, 100u);
  // 4 + 1 + 183 = 188 leaves no byte for the payload that the control bits announce.
  p[4] = 183;  // with a payload: at most 182
  EXPECT_FALSE(ReadTsPacket(p.data(), &t));
  // Replaces the two control bits and keeps the counter; the same length now ends exactly at the
  // packet's end.
  p[3] = (p[3] & 0xCF) | 0x20;  // adaptation only: 183 fits
  ASSERT_TRUE(ReadTsPacket(p.data(), &t));
  EXPECT_FALSE(t.has_payload);
  p[4] = 184;
  EXPECT_FALSE(ReadTsPacket(p.data(), &t));
  p[3] &= 0xCF;  // reserved control
  EXPECT_FALSE(ReadTsPacket(p.data(), &t));
}

TEST(PesRead, HeadersAndTheirDamage) {
  // The PTS has bit 32 set, so losing the top bit of the 33 would show. The packet is 14 + 20 = 34
  // bytes and its length field says 28.
  Bytes good = Pes(0xE0, 20, true, 0x1ABCDEF01ull);
  PesPacket u;
  ASSERT_TRUE(ReadPesPacket(good.data(), good.size(), &u));
  EXPECT_TRUE(u.has_pts);
  EXPECT_EQ(u.pts, 0x1ABCDEF01ull);
  EXPECT_EQ(u.size, 20u);
  EXPECT_EQ(u.payload[0], 1);

  struct Case {
    const char* name;
    // Byte 8 is the header data length: 0xF0 runs past the packet, and 2 is too small for the five
    // bytes the PTS flag promises. 0x10 in byte 4 raises the packet length from 28 to 4124.
    size_t at;
    uint8_t value;
  } cases[] = {
      {"start code", 2, 0x02}, {"marker bits", 6, 0x40}, {"header length past the end", 8, 0xF0},
      {"length past the data", 4, 0x10}, {"PTS flag without room", 8, 2},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    b[c.at] = c.value;
    EXPECT_FALSE(ReadPesPacket(b.data(), b.size(), &u)) << c.name;
  }
  for (size_t n = 0; n < good.size(); n++) {
    // Every truncation of a bounded packet fails; nothing reads past n.
    Bytes cut(good.begin(), good.begin() + long(n));
    EXPECT_FALSE(ReadPesPacket(cut.data(), cut.size(), &u)) << n;
  }
  // Stream ids without the optional header (padding) carry bytes only.
  Bytes pad = {0, 0, 1, 0xBE, 0, 3, 0xFF, 0xFF, 0xFF};
  // For this stream id the bytes after the length are payload at once; read as an optional header
  // they would fail the marker check.
  ASSERT_TRUE(ReadPesPacket(pad.data(), pad.size(), &u));
  EXPECT_FALSE(u.has_pts);
  EXPECT_EQ(u.size, 3u);
}

// The last case makes 14 + 538 = 552 bytes, exactly three packets without stuffing, so nothing in
// the packets hints at the end of the unit.
TEST(PesAssembler, UnitsEndAtTheNextStartOrAtTheirLength) {
  struct Case {
    const char* name;
    bool bounded;
    size_t payload;
  } cases[] = {{"unbounded", false, 1000}, {"bounded", true, 1000}, {"bounded, one packet", true, 30},
               {"unbounded, exact packets", false, 184 * 3 - 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPesAssembler a;
    std::vector<size_t> sizes;
    std::vector<uint64_t> times;
    auto emit = [&](const PesPacket& u) {
      sizes.push_back(u.size);
      times.push_back(u.pts);
    };
    // The counters do not run on from one unit to the next: 1014 bytes take six packets, 0 to 5,
    // and the next unit starts at 1. Push must still succeed, so a loss has to be reported through
    // Damage, as the next test does.
    uint8_t cc = 0;
    for (int unit = 0; unit < 3; unit++)
      for (const Bytes& p : Packetize(0x44, Pes(0xE0, c.payload, c.bounded, 9000u * unit), cc++))
        EXPECT_TRUE(a.Push(Parse(p), emit));
    // A bounded unit ends as soon as it is whole; an unbounded one waits.
    EXPECT_EQ(sizes.size(), c.bounded ? 3u : 2u);
    // Hands out the last unbounded unit; for the bounded ones nothing is left and the result is
    // still true.
    EXPECT_TRUE(a.Flush(emit));
    ASSERT_EQ(sizes.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(sizes[i], c.payload);
      EXPECT_EQ(times[i], 9000u * i);
    }
  }
}

TEST(PesAssembler, DamageDropsTheUnitAndWaitsForTheNextStart) {
  CPesAssembler a;
  int units = 0;
  auto emit = [&](const PesPacket&) { units++; };
  // 614 bytes in four packets, so the three that follow the damage carry no unit start and cannot
  // begin a new unit.
  std::vector<Bytes> first = Packetize(0x44, Pes(0xE0, 600, true, 0));
  a.Push(Parse(first[0]), emit);
  a.Damage();  // a lost packet
  for (size_t i = 1; i < first.size(); i++) a.Push(Parse(first[i]), emit);  // ignored
  EXPECT_EQ(units, 0);
  // A bounded unit cut by the next start is dropped and reported.
  std::vector<Bytes> second = Packetize(0x44, Pes(0xE0, 600, true, 0));
  a.Push(Parse(second[0]), emit);
  bool ok = true;
  // This unit fits in one packet. Its Push does two things: it returns false for the unfinished
  // unit before it, and it still emits the new one, hence one unit and ok false.
  for (const Bytes& p : Packetize(0x44, Pes(0xE0, 50, true, 0))) ok &= a.Push(Parse(p), emit);
  EXPECT_FALSE(ok);
  EXPECT_EQ(units, 1);
  // A unit that does not start with a start code is no unit.
  Bytes junk(184, 0x33);
  EXPECT_FALSE(a.Push(Parse(Packet(0x44, true, 0, junk)), emit));
  // The refused packet left nothing behind, so the flush has no unit to emit and no damage to
  // report.
  EXPECT_TRUE(a.Flush(emit));
  EXPECT_EQ(units, 1);
}

TEST(PsiSectionAssembler, SectionsAcrossPacketsAndSeveralInOnePacket) {
  Bytes pat = Pat({{1, 0x1000}, {2, 0x1001}});
  std::vector<Bytes> got;
  auto emit = [&](const uint8_t* s, size_t n) { got.emplace_back(s, s + n); };
  CPsiSectionAssembler a;
  // Two sections in one packet, behind a pointer field of 3 (bytes of a
  // section whose start we never saw).
  Bytes payload = {3, 0xAA, 0xBB, 0xCC};
  payload.insert(payload.end(), pat.begin(), pat.end());
  payload.insert(payload.end(), pat.begin(), pat.end());
  CPsiSectionAssembler::Result r = a.Push(Parse(Packet(0, true, 0, payload)), emit);
  EXPECT_EQ(r.crc_errors, 0u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], pat);

  // A long section over three packets.
  Bytes pmt = {0x02, 0xB0, 0, 0, 1, 0xC1, 0, 0, 0xE0, 0x44, 0xF0, 0};
  // 12 + 80 * 5 = 412 bytes and the CRC make 416. The length is 413 = 0x19D, too large for one
  // byte, so its upper bits go into byte 1.
  for (int i = 0; i < 80; i++) pmt.insert(pmt.end(), {0x1B, uint8_t(0xE0), uint8_t(i), 0xF0, 0});
  const size_t length = pmt.size() + 4 - 3;
  pmt[1] = uint8_t(0xB0 | (length >> 8));
  pmt[2] = uint8_t(length);
  pmt = WithCrc(pmt);
  got.clear();
  Bytes first = {0};
  // The pointer byte takes one of the 184, so the first packet has 183 section bytes, the second
  // 184 and the third the last 49.
  first.insert(first.end(), pmt.begin(), pmt.begin() + 183);
  a.Push(Parse(Packet(0x1000, true, 0, first)), emit);
  a.Push(Parse(Packet(0x1000, false, 1, Bytes(pmt.begin() + 183, pmt.begin() + 367))), emit);
  a.Push(Parse(Packet(0x1000, false, 2, Bytes(pmt.begin() + 367, pmt.end()))), emit);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], pmt);
  PmtTable t;
  ASSERT_TRUE(ReadPmt(got[0].data(), got[0].size(), &t));
  EXPECT_EQ(t.streams.size(), 80u);
  EXPECT_EQ(t.pcr_pid, 0x44);

  // A wrong CRC, and a pointer past the payload.
  Bytes bad = pat;
  // Changed after the CRC was made, so the section is well formed and just its checksum fails.
  bad[9] ^= 1;
  got.clear();
  Bytes withPointer = {0};
  withPointer.insert(withPointer.end(), bad.begin(), bad.end());
  r = a.Push(Parse(Packet(0, true, 3, withPointer)), emit);
  EXPECT_EQ(r.crc_errors, 1u);
  Bytes far(20, 0);
  // The pointer leads to byte 101 of a 20-byte payload. That counts as damage, not as a CRC error,
  // since there is no section to check.
  far[0] = 100;
  r = a.Push(Parse(Packet(0, true, 4, far)), emit);
  EXPECT_EQ(r.damaged, 1u);
  EXPECT_TRUE(got.empty());
}

TEST(PsiTables, PatAndPmtFieldsAndTruncations) {
  // Program 0 carries the network PID, so three pairs give two programs and index 1 is program 7.
  Bytes pat = Pat({{0, 0x10}, {1, 0x1000}, {7, 0x1FFE}}, 5);
  PatTable p;
  ASSERT_TRUE(ReadPat(pat.data(), pat.size(), &p));
  EXPECT_EQ(p.ts_id, 1);
  EXPECT_EQ(p.version, 5);
  ASSERT_EQ(p.programs.size(), 2u) << "the network PID is no program";
  EXPECT_EQ(p.programs[1].program_number, 7);
  EXPECT_EQ(p.programs[1].pmt_pid, 0x1FFE);
  PmtTable m;
  EXPECT_FALSE(ReadPmt(pat.data(), pat.size(), &m)) << "a PAT is no PMT";
  for (size_t n = 0; n < pat.size(); n++) EXPECT_FALSE(ReadPat(pat.data(), n, &p)) << n;

  // 22 bytes and the CRC give the length 22 + 4 - 3 = 23 = 0x17; 0xC3 holds version 1.
  Bytes pmt = WithCrc({0x02, 0xB0, 0x17, 0x00, 0x01, 0xC3, 0, 0, 0xE0, 0x44, 0xF0, 0x00,
                       0x1B, 0xE0, 0x44, 0xF0, 0x00, 0x0F, 0xE0, 0x45, 0xF0, 0x00});
  ASSERT_TRUE(ReadPmt(pmt.data(), pmt.size(), &m));
  EXPECT_EQ(m.program_number, 1);
  EXPECT_EQ(m.version, 1);
  ASSERT_EQ(m.streams.size(), 2u);
  EXPECT_EQ(m.streams[0].stream_type, 0x1B);
  EXPECT_EQ(m.streams[1].pid, 0x45);
  for (size_t n = 0; n < pmt.size(); n++) EXPECT_FALSE(ReadPmt(pmt.data(), n, &m)) << n;
  Bytes longInfo = pmt;
  // The first stream now claims 64 descriptor bytes, but just the 5 of the second entry stand
  // between it and the CRC.
  longInfo[16] = 0x40;  // an ES info length past the section
  EXPECT_FALSE(ReadPmt(longInfo.data(), longInfo.size(), &m));
}

// Extend takes a 33-bit stamp and returns the count that continues from the stamps before it. 600
// after 2^33 - 1500 is a step of 2100 forward, while 2^33 - 1000 after that is 1600 back and must
// not count as another turn.
TEST(TimeStampClock, CountsOnAcrossTheWrap) {
  CTimeStampClock c;
  const uint64_t top = (1ull << 33) - 3000;
  EXPECT_EQ(c.Extend(top), int64_t(top));
  EXPECT_EQ(c.Extend(top + 1500), int64_t(top + 1500));
  EXPECT_EQ(c.Extend(600), int64_t((1ull << 33) + 600)) << "past the wrap";
  EXPECT_EQ(c.Extend(top + 2000), int64_t(top + 2000)) << "a reordered stamp from before it";
  // first stays at the first stamp, whatever came later or out of order.
  EXPECT_EQ(c.first(), int64_t(top));
}

// Random bytes through every reader, packet by packet: nothing reads past
// its input (the sanitizers watch), nothing is kept beyond its limits.
TEST(Robustness, RandomPacketsThroughEveryReader) {
  // A fixed seed, so a failure comes back with the same packets.
  std::mt19937 rng(1234);
  CPesAssembler pes;
  CPsiSectionAssembler sections;
  size_t units = 0, got = 0;
  for (int i = 0; i < 20000; i++) {
    Bytes p(188);
    for (auto& b : p) b = uint8_t(rng());
    p[0] = 0x47;
    // Without an adaptation field the payload begins at byte 4, and these three bytes are the PES
    // start code prefix. Random bytes alone would hardly ever get a unit started.
    if (i % 3 == 0) p[4] = 0, p[5] = 0, p[6] = 1;  // often a PES start
    TsPacket t;
    if (!ReadTsPacket(p.data(), &t)) continue;
    ASSERT_LE(t.payload_size, 184u);
    pes.Push(t, [&](const PesPacket& u) {
      units++;
      ASSERT_LE(u.size, kPesMaxSize);
    });
    sections.Push(t, [&](const uint8_t* s, size_t n) {
      got++;
      PatTable pat;
      PmtTable pmt;
      // The results do not matter here: sections that get through the assembler go to both
      // readers, to see that neither runs past n.
      ReadPat(s, n, &pat);
      ReadPmt(s, n, &pmt);
    });
  }
  pes.Flush([&](const PesPacket&) { units++; });
  SUCCEED() << units << " units, " << got << " sections";
}


}  // namespace velkbits

namespace velkbits {

// The writers, read back by the readers, and the byte writers beside their
// bit-writer forms.
TEST(TsWriters, HeadersNullPacketsAndThePcr) {
  uint8_t a[188], b[188];
  for (uint16_t pid : {uint16_t(0), uint16_t(0x100), uint16_t(0x1FFF)}) {
    for (uint8_t afc = 1; afc <= 3; ++afc) {
      // Adding 16 puts the counter above its four bits, so the test also shows that both writers
      // mask it and leave the control bits alone.
      WriteTsHeader(a, pid, pid & 1, afc, uint8_t(pid + afc + 16));
      CBitSaver w(b, 4);
      PutTsHeader(w, pid, pid & 1, afc, uint8_t(pid + afc + 16));
      w.FlushBits();
      ASSERT_EQ(0, std::memcmp(a, b, 4)) << pid << "/" << int(afc);
      EXPECT_EQ(pid, TsPid(a));
      EXPECT_EQ(bool(pid & 1), TsUnitStart(a));
      EXPECT_EQ(afc, TsAdaptationControl(a));
      EXPECT_EQ(uint8_t((pid + afc) & 15), TsContinuity(a));
    }
  }
  SetTsPid(a, 0x1234);
  SetTsContinuity(a, 9);
  EXPECT_EQ(0x1234, TsPid(a));
  EXPECT_EQ(9, TsContinuity(a));

  WriteTsNullPacket(a, 5);
  TsPacket t;
  ASSERT_TRUE(ReadTsPacket(a, &t));
  EXPECT_EQ(kTsNullPid, t.pid);
  EXPECT_EQ(5, t.continuity);
  EXPECT_EQ(184u, t.payload_size);
  EXPECT_EQ(0xFF, a[187]);

  // 27 MHz values, below zero and past the 33-bit wrap of the base too.
  const int64_t wrap = kTimeStampWrap * kPcrPerTick;
  for (int64_t pcr : {int64_t(0), int64_t(299), int64_t(300), int64_t(27000000) * 3600, wrap - 1, wrap + 301,
                      int64_t(-1), int64_t(-300)}) {
    uint8_t f[6], g[6];
    WritePcrField(f, pcr);
    // % keeps the sign in C++, so the turn is added once more: -1 becomes wrap - 1, and wrap + 301
    // becomes 301.
    const int64_t m = ((pcr % wrap) + wrap) % wrap;
    EXPECT_EQ(m, ReadPcrField(f)) << pcr;
    CBitSaver w(g, 6);
    // The field stores a base and a remainder below 300: 299 is 0 and 299, 300 is 1 and 0.
    PutPcrField(w, m / 300, int(m % 300));
    w.FlushBits();
    EXPECT_EQ(0, std::memcmp(f, g, 6)) << pcr;
  }
  // A packet carrying one: adaptation field with the PCR flag.
  WriteTsHeader(a, 0x44, true, kTsAdaptationAndPayload, 0);
  // One flags byte and six of PCR. The payload then starts at 4 + 1 + 7 = 12.
  a[4] = 7;
  a[5] = kTsFlagPcr | kTsFlagRandomAccess;
  WritePcrField(a + 6, 123456789);
  ASSERT_TRUE(ReadTsPacket(a, &t));
  EXPECT_TRUE(t.has_pcr);
  EXPECT_TRUE(t.random_access);
  EXPECT_EQ(123456789, t.pcr);
  EXPECT_EQ(7u, t.adaptation_length);
  EXPECT_EQ(188u - 12u, t.payload_size);
  a[0] = 0x46;
  EXPECT_FALSE(ReadTsPacket(a, &t)) << "no sync byte";
}

TEST(TsWriters, AdaptationFieldsReadBack) {
  const struct {
    size_t length;
    uint8_t flags;
    bool pcr;
    uint8_t afc;
    // A PCR needs a field of at least 7 bytes. At length 5 it is left out together with its flag,
    // and the field is still valid.
    bool wantPcr;
  } cases[] = {
      {0, 0, false, kTsAdaptationAndPayload, false},    // the length byte alone
      {1, kTsFlagRandomAccess, false, kTsAdaptationAndPayload, false},
      {5, 0, true, kTsAdaptationAndPayload, false},     // too short for the PCR
      {7, kTsFlagDiscontinuity, true, kTsAdaptationAndPayload, true},
      {40, kTsFlagRandomAccess, true, kTsAdaptationAndPayload, true},  // PCR, then stuffing
      {40, 0, false, kTsAdaptationAndPayload, false},
      {183, 0, true, kTsAdaptationOnly, true},          // a PCR-only packet
  };
  for (const auto& c : cases) {
    uint8_t a[kTsPacketSize];
    // A value the writer has no reason to produce, so a write past the end of the field shows in
    // the check at the end of the loop.
    std::memset(a, 0x5A, sizeof a);
    WriteTsHeader(a, 0x101, false, c.afc, 3);
    EXPECT_EQ(1 + c.length, WriteTsAdaptationField(a + 4, c.length, c.flags, c.pcr, -301)) << c.length;
    TsPacket t;
    ASSERT_TRUE(ReadTsPacket(a, &t)) << c.length;
    EXPECT_EQ(c.length, t.adaptation_length);
    EXPECT_EQ(c.wantPcr, t.has_pcr) << c.length;
    if (c.wantPcr) {
      // The -301 passed in comes back as one turn less 301.
      EXPECT_EQ(kTimeStampWrap * kPcrPerTick - 301, t.pcr);
    }
    if (c.length) {
      EXPECT_EQ(c.flags | (c.wantPcr ? kTsFlagPcr : 0), a[5]) << c.length;
    }
    // Stuffing starts behind the PCR at 12, or behind the flags at 6, and ends with the field at 5
    // + length. For length 0 the loop does not run.
    for (size_t i = (c.wantPcr ? 12 : 6); i < 5 + c.length; ++i) ASSERT_EQ(0xFF, a[i]) << c.length << " at " << i;
    if (5 + c.length < kTsPacketSize) {
      EXPECT_EQ(0x5A, a[5 + c.length]) << "past the field";
    }
  }
}

TEST(TsWriters, PesHeadersReadBack) {
  struct Case {
    bool pts, dts;
    size_t stuffing;
    uint32_t length;
  };
  const Case cases[] = {{false, false, 0, 0}, {true, false, 0, 100}, {true, true, 0, 0}, {true, false, 31, 900}};
  for (const Case& c : cases) {
    PesHeaderFields f;
    f.stream_id = kPesStreamAudio;
    f.packet_length = c.length;
    f.flags = 0x85;
    f.has_pts = c.pts;
    f.has_dts = c.dts;
    f.pts = kTimeStampWrap + 9000;  // taken modulo 2^33
    f.dts = 5400;
    f.stuffing = c.stuffing;
    // The last 100 bytes stand for the payload. The 0xAB fill shows in the comparison of a and b
    // if either writer goes beyond its header.
    std::vector<uint8_t> a(f.HeaderSize() + 100, 0xAB), b(a.size(), 0xAB);
    ASSERT_EQ(f.HeaderSize(), WritePesHeader(a.data(), f));
    CBitSaver w(b.data(), b.size());
    PutPesHeader(w, f);
    w.FlushBits();
    ASSERT_EQ(f.HeaderSize(), w.GetLength());
    EXPECT_EQ(a, b);
    // The lengths in the table only test the writing and do not match the buffer. Before reading
    // back, the true value, the size less the first six bytes, replaces them; a length of 0 stays,
    // as the unbounded form.
    if (c.length) {
      a[4] = uint8_t((a.size() - 6) >> 8);
      a[5] = uint8_t(a.size() - 6);
    }
    PesPacket p;
    ASSERT_TRUE(ReadPesPacket(a.data(), a.size(), &p)) << c.stuffing;
    EXPECT_EQ(kPesStreamAudio, p.stream_id);
    EXPECT_EQ(c.pts, p.has_pts);
    // A DTS is expected only together with a PTS.
    EXPECT_EQ(c.pts && c.dts, p.has_dts);
    if (c.pts) {
      EXPECT_EQ(9000u, p.pts);
    }
    if (c.dts) {
      EXPECT_EQ(5400u, p.dts);
    }
    EXPECT_EQ(100u, p.size);
    EXPECT_EQ(0xAB, p.payload[0]);
  }
}

TEST(TsWriters, SectionsCloseWithTheirCrcAndStuffing) {
  uint8_t p[188];
  // Zeros first, so the 0xFF at the end can only come from FinishPsiPacket.
  std::memset(p, 0, sizeof p);
  const size_t at = WritePsiPacketHead(p, 0x100, 3);
  // Four header bytes and the pointer byte.
  ASSERT_EQ(5u, at);
  const uint8_t body[] = {kTableIdPmt, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00};
  std::memcpy(p + at, body, sizeof body);
  FinishPsiPacket(p, at, at + sizeof body);
  // The CRC taken over a section together with its own CRC is zero, which checks value and byte
  // order at once.
  EXPECT_EQ(0u, Crc32Mpeg(p + at, sizeof body + 4));
  EXPECT_EQ(0xFF, p[at + sizeof body + 4]);
  EXPECT_EQ(0xFF, p[187]);
  TsPacket t;
  ASSERT_TRUE(ReadTsPacket(p, &t));
  CPsiSectionAssembler s;
  PmtTable pmt;
  int got = 0;
  s.Push(t, [&](const uint8_t* sec, size_t n) {
    got++;
    EXPECT_TRUE(ReadPmt(sec, n, &pmt));
  });
  // The 0xFF bytes behind the section must not be taken for a second one.
  EXPECT_EQ(1, got);
  EXPECT_EQ(0x100, pmt.pcr_pid);
  EXPECT_TRUE(pmt.streams.empty());
  PsiLongHeader h;
  // The 12 bytes and the CRC are given exactly: size counts all 16 and body_end is where the CRC
  // starts. One byte less is refused below.
  ASSERT_TRUE(ReadPsiLongHeader(p + at, 16, kTableIdPmt, &h));
  EXPECT_EQ(1, h.id);
  EXPECT_EQ(16u, h.size);
  EXPECT_EQ(12u, h.body_end);
  EXPECT_FALSE(ReadPsiLongHeader(p + at, 15, kTableIdPmt, &h)) << "cut short";
  EXPECT_FALSE(ReadPsiLongHeader(p + at, 16, kTableIdPat, &h)) << "another table";
}

}  // namespace velkbits
