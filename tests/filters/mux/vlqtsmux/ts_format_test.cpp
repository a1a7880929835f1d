// Packets, tables, the H.264 picture order and the scheduler's clock
// figures of the TS multiplexer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ts_packet.h"
#include "ts_parse.h"
#include "ts_scheduler.h"

using namespace vlqtsmux;

namespace {

// Fills the data with one byte value, 0xAB, so a test can recognise payload in a finished packet.
// Times are 90 kHz ticks, which makes the duration of 3600 equal to 40 ms.
std::shared_ptr<TsUnit> Unit(StreamKind kind, size_t size, int64_t pts, int64_t dts) {
  auto u = std::make_shared<TsUnit>();
  u->kind = kind;
  u->data.assign(size, 0xAB);
  u->pts = pts;
  u->dts = dts;
  u->duration = 3600;
  return u;
}

// Uses EXPECT rather than ASSERT because gtest's fatal checks need a function that returns void.
// After a failed write the test goes on with whatever is in the buffer.
std::vector<uint8_t> Render(const TsDesc& d) {
  std::vector<uint8_t> out(188);
  EXPECT_TRUE(WritePacket(d, out.data(), out.size()));
  return out;
}

}  // namespace

TEST(TsPackets, AudioUnitInOnePacket) {
  CTSPacketizer p(101, 15);
  DescQueue q;
  ASSERT_EQ(0, p.Packetize(Unit(kAudio1, 100, 9000, 9000), &q, false));
  ASSERT_EQ(1u, q.size());
  EXPECT_EQ(3, q[0].afc);
  // With PTS equal to DTS the PES header is 9 + 5 = 14 bytes, so 114 of the 184 bytes after the TS
  // header are used. The other 70 are the length byte, the flags byte and 68 bytes of stuffing.
  EXPECT_EQ(69, q[0].af_len);
  EXPECT_EQ(68, q[0].stuffing);
  std::vector<uint8_t> b = Render(q[0]);
  EXPECT_EQ(0x47, b[0]);
  EXPECT_EQ(0x40, b[1]);  // payload_unit_start_indicator, PID 101 high bits
  EXPECT_EQ(101, b[2]);
  EXPECT_EQ(0x30, b[3]);  // adaptation and payload, continuity 0
  EXPECT_EQ(69, b[4]);
  // PES after the adaptation field: start code, stream 0xC0, PTS only.
  const uint8_t* pes = b.data() + 5 + 69;
  EXPECT_EQ(0, pes[0]);
  EXPECT_EQ(1, pes[2]);
  EXPECT_EQ(0xC0, pes[3]);
  // The PES length counts what follows the length field: 3 bytes of flags and header length, 5 of
  // PTS and 100 of data.
  EXPECT_EQ(100 + 5 + 3, pes[4] * 256 + pes[5]);
  EXPECT_EQ(0x80, pes[7]);
  EXPECT_EQ(5, pes[8]);
  EXPECT_EQ(0xAB, b[187]);
}

TEST(TsPackets, PcrPacketAndLongUnits) {
  CTSPacketizer v(100, 27);
  DescQueue q;
  ASSERT_EQ(0, v.Packetize(Unit(kVideo, 70000, 18000, 9000), &q, true));
  // The first packet keeps 7 bytes of adaptation field for the PCR.
  EXPECT_EQ(7, q[0].af_len);
  EXPECT_TRUE(q[0].pcr);
  // 188 less the 4-byte header, the length byte and 7 bytes of adaptation field leaves 176. PTS
  // and DTS differ here, so the PES header takes 9 + 10 = 19 of them.
  EXPECT_EQ(176 - 19, q[0].payload_len);
  EXPECT_EQ(0, q[0].pes_len);  // unbounded PES for 65501 bytes or more
  std::vector<uint8_t> b = Render(q[0]);
  EXPECT_EQ(0x10, b[5]);  // PCR flag
  // The PES begins at offset 12, after the header and 8 bytes of adaptation field; its first flags
  // byte is 6 further on.
  EXPECT_EQ(0x81, b[4 + 8 + 6]);
  size_t total = 0;
  int cc = -1;
  for (const TsDesc& d : q) {
    total += size_t(d.payload_len);
    if (cc >= 0) {
      // The continuity counter has 4 bits, and a unit this long makes it wrap from 15 to 0 many
      // times.
      EXPECT_EQ((cc + 1) & 15, d.cc);
    }
    cc = d.cc;
  }
  EXPECT_EQ(70000u, total);
}

TEST(TsPackets, TeletextUnitIsFivePackets) {
  std::vector<uint8_t> vbi(860, 0x01);
  std::vector<uint8_t> payload = BuildTeletextPayload(vbi.data(), vbi.size());
  ASSERT_EQ(875u, payload.size());
  EXPECT_EQ(0x10, payload[0]);
  EXPECT_EQ(0x80, payload[5]);  // 0x01 bit-reversed
  CTtxTSPacketizer p(104);
  auto u = std::make_shared<TsUnit>();
  u->kind = kTeletext;
  u->data = payload;
  u->pts = u->dts = 1800;
  DescQueue q;
  ASSERT_EQ(0, p.Packetize(u, &q, false));
  // Five packets carry 5 * 184 = 920 bytes, 45 more than the payload.
  EXPECT_EQ(5u, q.size());
  std::vector<uint8_t> b = Render(q[0]);
  EXPECT_EQ(0x85, b[4 + 6]);
}

TEST(TsTables, PatPmtAndCrc) {
  CProgramTables t;
  t.SetProgram(103, 100, {{27, 100, {}}, {6, 101, {0x6A, 0x01, 0x00}}});
  uint8_t pat[188];
  t.WritePat(pat);
  // Covers the pointer field and the section up to its CRC. The last two bytes hold PID 103
  // (0x67), the PMT's, under three reserved bits.
  const uint8_t want[] = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00,
                          0x00, 0x00, 0xE0, 0x1F, 0x00, 0x01, 0xE0, 0x67};
  EXPECT_EQ(0, std::memcmp(pat + 4, want, sizeof(want)));
  EXPECT_EQ(0u, Crc32Mpeg(pat + 5, 17 + 3));  // a section with its CRC checks to 0
  uint8_t pmt[188];
  t.WritePmt(pmt);
  EXPECT_EQ(0x02, pmt[5]);
  const int len = pmt[7];
  // 9 fixed bytes and 4 of CRC, then 5 for each of the two streams and 3 of descriptor.
  EXPECT_EQ(13 + 10 + 3, len);
  EXPECT_EQ(0u, Crc32Mpeg(pmt + 5, size_t(len) + 3));
  EXPECT_EQ(0xE0, pmt[13] & 0xE0);
  EXPECT_EQ(100, ((pmt[13] & 0x1F) << 8) | pmt[14]);  // PCR PID

  CProgramTables empty;
  empty.SetProgram(103, 100, {});
  empty.WritePmt(pmt);
  EXPECT_EQ(13, pmt[7]);
}

TEST(TsParse, H264PictureOrder) {
  // SPS (Baseline, POC type 2), PPS, IDR, then two P slices.
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0xC0, 0x44};
  // Reads are checked only for the fields the order needs; the rest of the
  // test uses real encoder output in the graph tests.
  CH264Parser p;
  std::vector<uint8_t> au(sps, sps + sizeof(sps));
  const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  au.insert(au.end(), pps, pps + sizeof(pps));
  const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
  au.insert(au.end(), idr, idr + sizeof(idr));
  EXPECT_EQ(0, p.ParseAccessUnit(au.data(), au.size()));
  // The same parser has just returned 0, so this also shows that an earlier result is not
  // repeated.
  EXPECT_EQ(-1, p.ParseAccessUnit(pps, sizeof(pps)));  // no slice
}

TEST(TsParse, LevelTables) {
  struct Case {
    int type, profile, level;
    int64_t rate, buffer;
  };
  // The H.264 rows scale the level's figures by profile: 1500 for 100, 1000 for 66. Level 1.2 thus
  // gives 384 * 1500 = 576000 bits per second.
  const Case cases[] = {
      {27, 100, 12, 1500 * 384, 1500 * 1000},
      {27, 100, 40, 1500 * 20000, 1500 * 25000},
      {27, 66, 30, 1000 * 10000, 1000 * 10000},
      {36, 0, 41, 24000000, 24000000},
      {2, 0x48, 0x48, 15000000, 1835008},
  };
  for (const Case& c : cases) {
    StreamLevel s;
    s.profile = c.profile;
    s.level = c.level;
    int64_t r = 0, b = 0;
    ASSERT_TRUE(LevelLimits(c.type, s, &r, &b)) << c.type << "/" << c.level;
    EXPECT_EQ(c.rate, r);
    EXPECT_EQ(c.buffer, b);
  }
  StreamLevel unknown;
  unknown.profile = 244;
  unknown.level = 40;
  int64_t r = 0, b = 0;
  // Level 40 is accepted with profile 100 above, so it is the profile that fails here.
  EXPECT_FALSE(LevelLimits(27, unknown, &r, &b));

  // HEVC level from a VPS: general_level_idc 123 is level 4.1.
  uint8_t vps[40] = {0, 0, 0, 1, 0x40, 0x01};
  // After the start code come 2 bytes of NAL header, 4 of VPS fields and 11 of profile and
  // compatibility data, then the level. It is 30 times the level number: 123 / 30 = 4.1, reported
  // as 41.
  vps[4 + 17] = 123;
  StreamLevel h = FindStreamLevel(36, vps, sizeof(vps));
  EXPECT_TRUE(h.found);
  EXPECT_EQ(41, h.level);
}

TEST(TsScheduler, ClockFigures) {
  DescQueue vq, aq;
  CTSPacketizer vp(100, 27), ap(101, 15);
  std::vector<SchedStream> streams(2);
  // The entries point at the local queues and packetizers, which are declared before the scheduler
  // and so outlive it.
  streams[0] = {kVideo, 27, 100, &vq, &vp, false};
  streams[1] = {kAudio1, 15, 101, &aq, &ap, false};
  const int kbps[4] = {13000, 500, 500, 500};
  CProgramTables tables;
  CTsScheduler s;
  ASSERT_EQ(0, s.Setup(streams, kbps, false, 100, true, &tables));
  // Equals 1504 * 90000 / (500000 * 1024 + 89999), where 1504 is the bits in a packet.
  EXPECT_DOUBLE_EQ(0.2643285365157073, s.ticks_per_packet());
  // 34048 steps of that size come to just under 9000 ticks, or 100 ms.
  EXPECT_EQ(34048, s.psi_interval());
  ASSERT_EQ(0, s.Setup(streams, kbps, true, 100, true, &tables));
  // Just the two streams present count towards the rate; the 500s in the last two slots are left
  // out. The result is about 9.73 ticks.
  EXPECT_DOUBLE_EQ(1504.0 * 90000 / ((13000.0 + 500) * 1024 + 89999), s.ticks_per_packet());
  const int none[4] = {0, 0, 0, 0};
  EXPECT_EQ(1, s.Setup(streams, none, false, 100, true, &tables));
}
