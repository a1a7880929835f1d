// Packet and table bytes as the muxer writes them, checked field by field
// and against a bit-by-bit CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pes_time.h"
#include "testing.h"
#include "ts_packets.h"

using namespace hlstsmuxer;

namespace {

using Packet = std::vector<uint8_t>;

// CRC-32/MPEG-2 bit by bit: the reference for the table writer's CRCs.
uint32_t ReferenceCrc(const uint8_t* p, size_t n) {
  // Starts from all ones, feeds each byte into the top eight bits, highest bit first, and returns
  // the register without a final inversion. The result can therefore be compared directly with the
  // four big-endian bytes that CheckSection reads.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    // The top bit is tested before the shift that drops it: when it was set the polynomial is
    // folded in, otherwise the register only shifts.
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// The section of a table packet (from table_id), with its CRC checked.
struct Section {
  // Counts the bytes after the length field itself, CRC included, so a PAT with one program has
  // 13.
  size_t length = 0;  // section_length
  // Counted from the start of the packet, not of the section, so it also equals the number of
  // packet bytes before the CRC.
  size_t crcAt = 0;   // packet offset of the CRC
};

// Works only for a packet without an adaptation field and with a zero pointer byte, because it
// takes table_id at 5, the length at 6 and 7 and the first counted byte at 8. A length of 13 puts
// the CRC at 8 + 13 - 4 = 17, and stuffing must then run from 21 to 187.
Section CheckSection(const Packet& p) {
  Section s;
  s.length = ((p[6] & 0x0F) << 8) | p[7];
  s.crcAt = 8 + s.length - 4;
  EXPECT_LE(s.crcAt + 4, kTsPacketSize);
  // EXPECT_LE records a failure but does not stop, so this return keeps a wrong length from
  // reading past the packet.
  if (s.crcAt + 4 > kTsPacketSize) return s;
  const uint32_t crc = (uint32_t(p[s.crcAt]) << 24) | (p[s.crcAt + 1] << 16) | (p[s.crcAt + 2] << 8) | p[s.crcAt + 3];
  // The CRC covers the section from table_id up to the CRC itself; the four header bytes and the
  // pointer byte are left out.
  EXPECT_EQ(ReferenceCrc(p.data() + 5, s.crcAt - 5), crc);
  for (size_t i = s.crcAt + 4; i < kTsPacketSize; ++i) EXPECT_EQ(0xFF, p[i]) << "stuffing at " << i;
  return s;
}

// The step of 7 is odd, so 256 neighbouring bytes all differ and a dropped, doubled or shifted
// byte shows up in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// The job only points into `data`, so the vector must outlive it; passing a temporary would leave
// the pointer dangling. Stream id 0xE0 selects the video PID 0x1011, any other id the audio PID
// 0x1100.
PesJob Job(const std::vector<uint8_t>& data, uint32_t streamId, int64_t pts, int64_t dts) {
  PesJob j;
  j.pid = streamId == 0xE0 ? 0x1011 : 0x1100;
  j.streamId = streamId;
  j.pts = pts;
  j.dts = dts;
  j.data = data.data();
  j.size = data.size();
  return j;
}

// The payload of a TS packet (after its adaptation field).
std::vector<uint8_t> Payload(const Packet& p) {
  // Bit 0x20 of byte 3 announces an adaptation field. Its length byte does not count itself, hence
  // 5 + p[4]: a length of 69 puts the payload at 74, a length of 0 at 5.
  size_t at = 4;
  if (p[3] & 0x20) at = 5 + p[4];
  // The bound turns an oversized length byte into an empty payload instead of an iterator past the
  // end.
  return std::vector<uint8_t>(p.begin() + std::min<size_t>(at, 188), p.end());
}

}  // namespace

// The packet adds up as 4 header bytes, 70 of adaptation field, 14 of PES header and 100 of data,
// which is 188. The PES header therefore starts at 74 and the data at 88.
TEST(TsPesPackets, HundredByteAudioUnitFillsOnePacketWithStuffing) {
  const auto data = Bytes(100, 3);
  PesJob job = Job(data, 0xC0, 90000, kNoDts);
  uint8_t cc = 4;
  // A non-zero fill, so that a byte the writer forgets cannot pass for a zero it should have
  // written.
  Packet p(188, 0xAA);
  ASSERT_HR(S_OK, WriteTsPacket(job, kNoPcr, cc, p.data(), false));
  // The counter is stepped before it is written: 4 goes in, and both the variable and the packet's
  // low four bits hold 5.
  EXPECT_EQ(5, cc);
  EXPECT_EQ(0x47, p[0]);
  // 0x40 marks the start of a unit, 0x11 is the high part of PID 0x1100.
  EXPECT_EQ(0x40 | 0x11, p[1]);
  EXPECT_EQ(0x00, p[2]);
  EXPECT_EQ(0x30 | 5, p[3]);
  // One flags byte at 5 and 68 stuffing bytes from 6 to 73.
  EXPECT_EQ(69, p[4]);
  EXPECT_EQ(0x40, p[5]);
  for (size_t i = 6; i < 74; ++i) ASSERT_EQ(0xFF, p[i]) << i;
  // The PES length 108 counts what follows it: 3 bytes of flags and header length, 5 of PTS and
  // 100 of data. 0x80 announces a PTS alone.
  const uint8_t head[] = {0, 0, 1, 0xC0, 0, 108, 0x85, 0x80, 5};
  EXPECT_EQ(0, memcmp(head, &p[74], sizeof head));
  EXPECT_EQ(90000u, velkbits::ReadPesTimeStamp(&p[83]));
  // The mask keeps the four-bit prefix and the marker bit and drops the three time bits between
  // them; prefix 2 means a PTS with no DTS after it.
  EXPECT_EQ(0x21, p[83] & 0xF1);
  EXPECT_EQ(0, memcmp(data.data(), &p[88], 100));
  // Progress lives in the job, not in the writer: `offset` and `first` tell the next call where to
  // go on.
  EXPECT_EQ(100u, job.offset);
  EXPECT_EQ(0, job.first);
  // The job is done: the next call fails and leaves the counter alone.
  EXPECT_HR(E_FAIL, WriteTsPacket(job, kNoPcr, cc, p.data(), false));
  EXPECT_EQ(5, cc);
}

// With a PCR the first packet has 188 - 4 - 8 - 19 = 157 bytes left for data, so a unit of 170
// leaves 13 for the second. Those 13 must end at byte 187, which fixes their start at 175.
TEST(TsPesPackets, VideoUnitWithDtsAndPcrSplitsAsTheTableSays) {
  const auto data = Bytes(170, 9);
  // Three seconds of the 27 MHz clock plus 123 ticks, so the extension part of the PCR is not
  // zero.
  const int64_t pcr = 27000000LL * 3 + 123;
  for (bool pcrAgain : {true, false}) {
    SCOPED_TRACE(pcrAgain);
    // The largest 33-bit time as PTS, so every time bit is set, and a DTS 7200 ticks (80 ms)
    // before it.
    PesJob job = Job(data, 0xE0, 0x1FFFFFFFFLL, 0x1FFFFFFFFLL - 7200);
    job.keyFrame = 1;
    uint8_t cc = 15;
    Packet a(188), b(188);
    ASSERT_HR(S_OK, WriteTsPacket(job, pcr, cc, a.data(), true));
    EXPECT_EQ(0, cc);  // wraps
    EXPECT_EQ(0x30, a[3]);
    // One flags byte and six PCR bytes, with no stuffing; the PES header follows at 4 + 1 + 7 =
    // 12.
    EXPECT_EQ(7, a[4]);
    EXPECT_EQ(0x10 | 0x40 | 0x80, a[5]);  // PCR, random access, discontinuity
    // Video leaves the PES length at zero. 0xC0 announces PTS and DTS, which take 10 bytes.
    const uint8_t head[] = {0, 0, 1, 0xE0, 0, 0, 0x85, 0xC0, 10};
    EXPECT_EQ(0, memcmp(head, &a[12], sizeof head));
    // With both times present the PTS carries prefix 3 and the DTS prefix 1.
    EXPECT_EQ(0x31, a[21] & 0xF1);
    EXPECT_EQ(0x11, a[26] & 0xF1);
    EXPECT_EQ(0x1FFFFFFFFu, velkbits::ReadPesTimeStamp(&a[21]));
    EXPECT_EQ(uint64_t(0x1FFFFFFFFLL - 7200), velkbits::ReadPesTimeStamp(&a[26]));
    EXPECT_EQ(0, memcmp(data.data(), &a[31], 157));
    EXPECT_EQ(157u, job.offset);

    // The same job goes on from offset 157, and the counter moves from 0 to 1.
    ASSERT_HR(S_OK, WriteTsPacket(job, pcrAgain ? pcr : kNoPcr, cc, b.data(), false));
    EXPECT_EQ(0x10, b[1]);  // no unit start
    EXPECT_EQ(0x31, b[3]);
    if (pcrAgain) {
      // The field length is 170 in both branches, as the 13 data bytes alone decide it. Here it is
      // 1 flags byte, 6 PCR bytes and 163 of stuffing; without a PCR it is 1 and 169.
      EXPECT_EQ(170, b[4]);
      EXPECT_EQ(0x10, b[5]);
      for (size_t i = 12; i < 175; ++i) ASSERT_EQ(0xFF, b[i]) << i;
    } else {
      EXPECT_EQ(170, b[4]);
      // Random access and discontinuity belonged to the first packet and are not repeated.
      EXPECT_EQ(0x00, b[5]);
      for (size_t i = 6; i < 175; ++i) ASSERT_EQ(0xFF, b[i]) << i;
    }
    EXPECT_EQ(0, memcmp(data.data() + 157, &b[175], 13));
  }
}

// Every size around the packet edges, with and without a PCR: the
// payloads put back together are the PES header and the unit, each packet
// ends exactly at byte 187 and the counter steps by one.
TEST(TsPesPackets, UnitsOfEverySizeComeBackWhole) {
  // After the packet header 184 bytes remain, and a PCR takes 8 of them. With a PCR the first
  // packet holds 157 bytes of a video unit or 162 of an audio unit; without one, at most 165 or
  // 170. The sizes sit on and beside these edges and those of whole packets.
  const size_t sizes[] = {1, 2, 155, 156, 157, 158, 162, 163, 164, 165, 169, 170, 171, 176, 183, 184, 185, 368, 1000, 4099};
  for (size_t size : sizes) {
    for (int mode = 0; mode < 4; ++mode) {
      const bool withPcr = mode & 1, video = mode & 2;
      SCOPED_TRACE(testing::Message() << "size " << size << " pcr " << withPcr << " video " << video);
      const auto data = Bytes(size, uint8_t(size));
      // A DTS 3600 ticks before the PTS makes the video header the long one.
      PesJob job = Job(data, video ? 0xE0 : 0xC0, 5000, video ? 1400 : kNoDts);
      uint8_t cc = 7;
      std::vector<uint8_t> pes;
      int packets = 0;
      // A result other than S_OK is the writer's sign that the unit is finished, so the loop has
      // no count of its own. The bound of 40 stops a writer that never ends: the longest case,
      // 4099 + 19 bytes at 176 a packet, needs 24.
      for (;;) {
        Packet p(188, 0);
        const uint8_t before = cc;
        // The first PCR is 0, which must be written like any other value and not be taken for
        // kNoPcr.
        HRESULT hr = WriteTsPacket(job, withPcr ? 27000 * packets : kNoPcr, cc, p.data(), false);
        if (hr != S_OK) {
          EXPECT_EQ(before, cc);
          break;
        }
        ASSERT_LT(packets, 40);
        EXPECT_EQ(uint8_t((before + 1) & 15), cc);
        EXPECT_EQ(cc, p[3] & 15);
        EXPECT_EQ(packets == 0, (p[1] & 0x40) != 0);
        if (withPcr) {
          // Byte 5 holds flags only when an adaptation field exists, so this has to be asserted
          // first.
          ASSERT_TRUE(p[3] & 0x20);
          EXPECT_TRUE(p[5] & 0x10);
        }
        if (p[3] & 0x20) {
          // 183 is the longest field that ends inside the packet: 5 + 183 = 188.
          ASSERT_LE(size_t(p[4]), 183u);
        }
        const auto payload = Payload(p);
        pes.insert(pes.end(), payload.begin(), payload.end());
        ++packets;
      }
      // Nine fixed bytes, then 5 for a PTS or 10 for PTS and DTS.
      const size_t header = video ? 19 : 14;
      ASSERT_EQ(header + size, pes.size());
      EXPECT_EQ(0, memcmp(data.data(), pes.data() + header, size));
      const size_t pesLength = (pes[4] << 8) | pes[5];
      EXPECT_EQ(video ? 0u : size + 8, pesLength);
    }
  }
}

// A difference of one tick does not count, two ticks do. Times exactly 2^32 apart, such as
// 0x100000005 and 5, count as equal, while 0x100000005 and 1 differ by 4 and get a DTS.
TEST(TsPesPackets, DtsOnlyWhenItDiffersFromThePts) {
  struct Case {
    int64_t pts, dts;
    bool written;
  } cases[] = {
      {1000, kNoDts, false}, {1000, 1000, false}, {1000, 999, false},           {1000, 1001, false},
      {1000, 998, true},     {1000, 1002, true},  {0x100000000LL + 5, 5, false}, {0x100000000LL + 5, 1, true},
  };
  for (const Case& c : cases) {
    const auto data = Bytes(10, 1);
    PesJob job = Job(data, 0xE0, c.pts, c.dts);
    EXPECT_EQ(c.written, PesHasDts(job)) << c.pts << " " << c.dts;
    uint8_t h[19];
    EXPECT_EQ(c.written ? 19u : 14u, WritePesHeader(job, PesHasDts(job), h));
    EXPECT_EQ(c.written ? 10 : 5, h[8]);
  }
  // A large audio unit leaves its length open rather than writing it wrong.
  std::vector<uint8_t> big(70000);
  PesJob job = Job(big, 0xC0, 0, kNoDts);
  uint8_t h[19];
  WritePesHeader(job, false, h);
  EXPECT_EQ(0, (h[4] << 8) | h[5]);
  job.streamId = 0xBD;
  // 65527 + 8 = 65535 is the largest length the 16-bit field can hold.
  job.size = 65527;
  WritePesHeader(job, false, h);
  EXPECT_EQ(0xBD, h[3]);
  EXPECT_EQ(0xFFFF, (h[4] << 8) | h[5]);
}

// The field holds pcr / 300 in 33 bits, six set bits and pcr % 300 in nine. The base's lowest bit
// is the top bit of byte 4, so 300 gives 0xFE there, while 299 (0x12B) gives 0x7F, 0x2B. For -1
// the division rounds down: base all ones, extension 299.
TEST(TsSidePackets, PcrFieldsAndPcrOnlyAndNullPackets) {
  struct Case {
    int64_t pcr;
    uint8_t bytes[6];
  } cases[] = {
      {0, {0, 0, 0, 0, 0x7E, 0}},
      {299, {0, 0, 0, 0, 0x7F, 0x2B}},
      {300, {0, 0, 0, 0, 0xFE, 0}},
      {(0x1FFFFFFFFLL) * 300 + 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x01}},
      {(0x200000000LL + 2) * 300, {0, 0, 0, 1, 0x7E, 0}},  // the base wraps
      // Below zero: a valid extension, the base wrapped.
      {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B}},
      {-300, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t out[6];
    velkbits::WritePcrField(out, c.pcr);
    EXPECT_EQ(0, memcmp(c.bytes, out, 6)) << c.pcr;
  }
  Packet p(188, 0);
  // Of counter 0x1B only the low four bits are used, next to 0x20 for an adaptation field without
  // payload. Length 183 fills the packet, and 0x90 is the discontinuity flag with the PCR flag.
  WritePcrPacket(p.data(), 0x1011, 0x1B, true, 300);
  const uint8_t head[] = {0x47, 0x10, 0x11, 0x2B, 183, 0x90, 0, 0, 0, 0, 0xFE, 0};
  EXPECT_EQ(0, memcmp(head, p.data(), sizeof head));
  for (size_t i = 12; i < 188; ++i) ASSERT_EQ(0xFF, p[i]);
  WritePcrPacket(p.data(), 0xC9, 0, false, 0);
  EXPECT_EQ(0x00, p[1]);
  EXPECT_EQ(0xC9, p[2]);
  EXPECT_EQ(0x20, p[3]);
  EXPECT_EQ(0x10, p[5]);

  WriteNullPacket(p.data(), 0x13);
  const uint8_t null[] = {0x47, 0x1F, 0xFF, 0x13};
  EXPECT_EQ(0, memcmp(null, p.data(), 4));
  for (size_t i = 4; i < 188; ++i) ASSERT_EQ(0xFF, p[i]);
}

// Due means strictly more than the interval has passed. A clock below `last` gets kClockWrap
// added: from kClockWrap - 5399999 to 0 are 5399999 ticks, not yet due. A `last` of -1 is an
// ordinary time, not a mark for "never sent".
TEST(TsSidePackets, DueRules) {
  struct Case {
    int64_t clock, last, interval;
    bool due;
  } cases[] = {
      {5400001, 0, 5400000, true},
      {5400000, 0, 5400000, false},
      {0, 0, 0, false},
      {-54000000 + 5400001, -54000000, 5400000, true},
      {100, 105, 5400000, true},  // went back: taken as wrapped
      {0, kClockWrap - 5400000 + 1, 5400000, false},
      {0, kClockWrap - 5400000 - 1, 5400000, true},
      {0, -1, 51300000, false},
      {51300000, -1, 51300000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.due, IsTimeDue(c.clock, c.last, c.interval)) << c.clock << " " << c.last << " " << c.interval;
  EXPECT_FALSE(IsPcrDue(810000, 0, 810000, false));
  EXPECT_TRUE(IsPcrDue(810001, 0, 810000, false));
  // The last argument set to true allows 27000 more ticks (1 ms): 837000 is still in time, 837001
  // is not.
  EXPECT_FALSE(IsPcrDue(837000, 0, 810000, true));
  EXPECT_TRUE(IsPcrDue(837001, 0, 810000, true));
}

TEST(TsTables, PatWithAndWithoutNetworkEntry) {
  TsTableInfo info;
  info.transportStreamId = 0x1234;
  info.programNumber = 0x0102;
  info.pmtPid = 0x100;
  Packet p(188, 0);
  WritePatPacket(info, 0x1A, p.data());
  // Section length 13 is 5 bytes of ids and numbers, 4 for the program and 4 of CRC. 0xE1 0x00 is
  // PID 0x100 under three set reserved bits.
  const uint8_t plain[] = {0x47, 0x40, 0x00, 0x1A, 0, 0, 0xB0, 13, 0x12, 0x34, 0xC1, 0, 0, 0x01, 0x02, 0xE1, 0x00};
  EXPECT_EQ(0, memcmp(plain, p.data(), sizeof plain));
  EXPECT_EQ(17u, CheckSection(p).crcAt);

  info.nitEnabled = true;
  WritePatPacket(info, 0, p.data());
  // The network entry, program number 0 with PID 0x10, follows the program's own and adds 4 bytes
  // to the length.
  EXPECT_EQ(17, p[7]);
  const uint8_t nit[] = {0, 0, 0, 0x10};
  EXPECT_EQ(0, memcmp(nit, &p[17], 4));
  EXPECT_EQ(21u, CheckSection(p).crcAt);
}

TEST(TsTables, PmtForEachLeadAndAudioStream) {
  const TsTableStream aac{2, 0x1100};
  TsTableInfo info;
  info.streams = &aac;
  info.streamCount = 1;
  Packet p(376, 0);
  ASSERT_HR(S_OK, BuildPatPmt(info, 3, p.data()));
  Packet pmt(p.begin() + 188, p.end());
  // Length 23 is 9 fixed bytes, 5 for each of two streams and 4 of CRC. The video entry comes from
  // the leading kind, as `streams` lists only the audio.
  const uint8_t expect[] = {0x47, 0x41, 0x00, 0x13, 0,    0x02, 0xB0, 23,   0x00, 0x01, 0xC1, 0x00, 0x00, 0xF0, 0x11, 0xF0,
                            0x00, 0x1B, 0xF0, 0x11, 0xF0, 0x00, 0x0F, 0xF1, 0x00, 0xF0, 0x00};
  EXPECT_EQ(0, memcmp(expect, pmt.data(), sizeof expect));
  EXPECT_EQ(27u, CheckSection(pmt).crcAt);
  EXPECT_EQ(0x13, p[3]);  // the PAT with the same counter
  CheckSection(Packet(p.begin(), p.begin() + 188));

  // The video entry by the leading kind; audio-led sessions take the first
  // stream's PID as PCR PID, or 1001 with none.
  struct Lead {
    uint32_t kind;
    int videoType;  // -1: no video entry
    uint32_t pcrPid;
    size_t streams;
  } leads[] = {{1, 0x1B, 0x1011, 1}, {6, 0x24, 0x1011, 1}, {3, 0x02, 0x1011, 1}, {4, -1, 0x1100, 1}, {2, -1, 1001, 0}};
  for (const Lead& l : leads) {
    SCOPED_TRACE(l.kind);
    info.mainKind = l.kind;
    info.streamCount = l.streams;
    // `pmt` is reused while the tables shrink from 23 to 18 to 13 bytes, so the stuffing check in
    // CheckSection also shows whether remains of a longer table were overwritten.
    ASSERT_HR(S_OK, WritePmtPacket(info, 0, pmt.data()));
    EXPECT_EQ(l.pcrPid, uint32_t(((pmt[13] & 0x1F) << 8) | pmt[14]));
    const Section s = CheckSection(pmt);
    EXPECT_EQ((l.videoType >= 0 ? 5u : 0u) + 5 * l.streams + 13, s.length);
    if (l.videoType >= 0) {
      EXPECT_EQ(l.videoType, pmt[17]);
    }
  }
}

TEST(TsTables, AudioStreamTypesAndAc3Descriptors) {
  // The first argument lands in bits 3 to 5 (7 gives 0x38). The second picks the low three bits: 0
  // gives 1, 1 gives 0, 2 gives 2, 7 gives 4. Bit 0x40 is set here for 0, 6 and for 7 with 2, but
  // not for 7 with 1.
  EXPECT_EQ(0x42, Ac3ComponentType(0, 2));
  EXPECT_EQ(0x38, Ac3ComponentType(7, 1));
  EXPECT_EQ(0x7A, Ac3ComponentType(7, 2));
  EXPECT_EQ(0x11, Ac3ComponentType(2, 0));
  EXPECT_EQ(0x74, Ac3ComponentType(6, 7));

  struct Case {
    TsTableStream stream;
    uint8_t type;
    std::vector<uint8_t> descriptor;
  } cases[] = {
      {{4, 0x200, 0}, 0x03, {}},
      {{4, 0x200, 1}, 0x04, {}},
      {{4, 0x200, 2}, 0x04, {}},
      {{4, 0x200}, 0x03, {}},
      {{5, 0x200}, 0x06, {}},
      {{7, 0x200, 0xFFFFFFFF, 0, 8, 0, 2}, 0x06, {0x6A, 3, 0xC0, 0x42, 8}},
      {{7, 0x200, 0xFFFFFFFF, 1, 16}, 0x06, {0x7A, 2, 0x40, 16}},
      {{7, 0x200}, 0x06, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.stream.kind << " version " << c.stream.mpegVersion << " mode "
                                    << c.stream.ac3Mode);
    TsTableInfo info;
    info.streams = &c.stream;
    info.streamCount = 1;
    Packet p(188, 0);
    ASSERT_HR(S_OK, WritePmtPacket(info, 0, p.data()));
    // The video entry takes 17 to 21, so the audio entry starts at 22, its descriptor length ends
    // at 26 and its descriptor begins at 27.
    EXPECT_EQ(c.type, p[22]);
    EXPECT_EQ(0xF0, p[25] & 0xF0);
    EXPECT_EQ(c.descriptor.size(), size_t(p[26]));
    if (!c.descriptor.empty()) {
      EXPECT_EQ(0, memcmp(c.descriptor.data(), &p[27], c.descriptor.size()));
    }
    EXPECT_EQ(27 + c.descriptor.size(), CheckSection(p).crcAt);
  }
}

TEST(TsTables, PmtWithMoreStreamsThanAPacketHoldsIsRefused) {
  // Each stream takes 10 bytes, a 5-byte entry and a 5-byte AC-3 descriptor, so 40 of them would
  // need 17 + 5 + 400 = 422 bytes before the CRC.
  std::vector<TsTableStream> streams(40, TsTableStream{7, 0x300, 0xFFFFFFFF, 0});
  TsTableInfo info;
  info.streams = streams.data();
  info.streamCount = streams.size();
  Packet p(188, 0);
  EXPECT_HR(E_FAIL, WritePmtPacket(info, 0, p.data()));
  info.streamCount = 15;  // 17 + 5 + 15 * 10 = 172 bytes, then the CRC
  EXPECT_HR(S_OK, WritePmtPacket(info, 0, p.data()));
  EXPECT_EQ(172u, CheckSection(p).crcAt);
}

TEST(TsTables, NitBytes) {
  TsTableInfo info;
  // All id bytes differ, so two swapped fields cannot go unnoticed.
  info.networkId = 0x0203;
  info.transportStreamId = 0x0405;
  info.originalNetworkId = 0x0607;
  info.programNumber = 0x0809;
  for (uint32_t lead : {1u, 3u}) {
    info.mainKind = lead;
    Packet p(188, 0);
    WriteNitPacket(info, 0x25, p.data());
    // Counter 0x25 is cut to 5. The last byte is the service type in the service list, the one
    // byte that depends on the leading kind.
    const uint8_t expect[] = {0x47, 0x40, 0x10, 0x15, 0,    0x40, 0xF0, 0x18, 0x02, 0x03, 0xC3, 0,    0,    0xF0,
                              0x00, 0xF0, 0x0B, 0x04, 0x05, 0x06, 0x07, 0xF0, 0x05, 0x41, 0x03, 0x08, 0x09,
                              uint8_t(lead == 1 ? 0x19 : 0x01)};
    EXPECT_EQ(0, memcmp(expect, p.data(), sizeof expect));
    EXPECT_EQ(28u, CheckSection(p).crcAt);
  }
}

TEST(TsTables, SdtNamesAndTheirBound) {
  TsTableInfo info;
  info.providerName = "ab";
  info.serviceName = "xyz";
  Packet p(188, 0);
  ASSERT_HR(S_OK, WriteSdtPacket(info, 2, p.data()));
  // Each name is stored as a length, a 0x15 prefix and its text, and the length counts the prefix:
  // "ab" has 3. Descriptor length 10 is the service type, 1 + 3 and 1 + 4.
  const uint8_t expect[] = {0x47, 0x40, 0x11, 0x12, 0,    0x42, 0xF0, 29,  0x00, 0x01, 0xC3, 0,   0,   0x00, 0x01, 0xFF, 0x00,
                            0x01, 0xFC, 0x80, 12,   0x48, 10,   0x19, 3,   0x15, 'a',  'b',  4,   0x15, 'x', 'y',  'z'};
  EXPECT_EQ(0, memcmp(expect, p.data(), sizeof expect));
  EXPECT_EQ(33u, CheckSection(p).crcAt);

  // Names absent or empty take no bytes.
  struct Names {
    const char *provider, *service;
    size_t length;
  } names[] = {{nullptr, nullptr, 22}, {"", "s", 24}, {"p", nullptr, 24}};
  for (const Names& n : names) {
    info.providerName = n.provider;
    info.serviceName = n.service;
    ASSERT_HR(S_OK, WriteSdtPacket(info, 0, p.data()));
    EXPECT_EQ(n.length, CheckSection(p).length);
  }

  // 156 bytes of names fill the packet to its last byte; 157 are refused
  // and nothing is written.
  const std::string a(100, 'a'), b56(56, 'b'), b57(57, 'b');
  EXPECT_TRUE(SdtNamesFit(a.c_str(), b56.c_str()));
  EXPECT_FALSE(SdtNamesFit(a.c_str(), b57.c_str()));
  // A single name may have 157 bytes, one more than two together, because the second prefix is not
  // written.
  EXPECT_TRUE(SdtNamesFit(std::string(157, 'c').c_str(), nullptr));
  EXPECT_FALSE(SdtNamesFit(std::string(158, 'c').c_str(), nullptr));
  info.providerName = a.c_str();
  info.serviceName = b56.c_str();
  ASSERT_HR(S_OK, WriteSdtPacket(info, 0, p.data()));
  // 184 bytes and a 4-byte CRC make exactly 188.
  EXPECT_EQ(184u, CheckSection(p).crcAt);
  info.serviceName = b57.c_str();
  Packet q(188, 0x5A);
  EXPECT_HR(E_INVALIDARG, WriteSdtPacket(info, 0, q.data()));
  EXPECT_EQ(Packet(188, 0x5A), q);
}
