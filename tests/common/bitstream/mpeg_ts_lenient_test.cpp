// The pieces of the transport-stream layer for readers with rules of their
// own: the payload of a raw packet, the sync byte search, the section
// behind the pointer field, the table readers' leniencies and the PES head
// of a unit's first bytes.
#include <gtest/gtest.h>

#include <vector>

#include "crc32_mpeg.h"
#include "mpeg_stream_types.h"
#include "mpeg_ts.h"

namespace velkbits {
namespace {

using Bytes = std::vector<uint8_t>;

// The CRC is appended with its high byte first, the order in which sections carry it.
Bytes WithCrc(Bytes s) {
  const uint32_t crc = Crc32Mpeg(s.data(), s.size());
  for (int k = 3; k >= 0; k--) s.push_back(uint8_t(crc >> (8 * k)));
  return s;
}

// A section of `table_id` with the syntax bit as given, its length set.
Bytes Section(uint8_t table_id, bool syntax, Bytes body) {
  Bytes s = {table_id, uint8_t(syntax ? 0xB0 : 0x30), 0};
  s.insert(s.end(), body.begin(), body.end());
  // The length counts what follows the three header bytes, CRC included: a 9-byte body gives 12 +
  // 4 - 3 = 13. It must be set before the CRC is taken, and with one byte written the section has
  // to stay short.
  s[2] = uint8_t(s.size() + 4 - 3);
  return WithCrc(s);
}

TEST(TsPacketRead, PayloadOfRawPacketsAndTheSyncSearch) {
  struct Case {
    uint8_t control;
    uint8_t af_length;
    // With an adaptation field the payload starts at 4 + 1 + af_length. 182 leaves the single byte
    // at 187; 183 reaches 188 and leaves none. With control 1 there is no such field and byte 4 is
    // already payload.
    int payload_at;  // -1: none
  };
  const Case cases[] = {{1, 0, 4},    {3, 0, 5},    {3, 100, 105}, {3, 182, 187},
                        {3, 183, -1}, {2, 183, -1}, {2, 10, -1},   {0, 0, -1}};
  for (const Case& c : cases) {
    Bytes p(kTsPacketSize, 0xAB);
    p[0] = kTsSyncByte;
    p[3] = uint8_t(c.control << 4);
    p[4] = c.af_length;
    size_t n = 0;
    const uint8_t* payload = TsPayload(p.data(), &n);
    if (c.payload_at < 0) {
      EXPECT_EQ(nullptr, payload) << int(c.control) << " " << int(c.af_length);
    } else {
      ASSERT_EQ(p.data() + c.payload_at, payload) << int(c.control) << " " << int(c.af_length);
      EXPECT_EQ(kTsPacketSize - size_t(c.payload_at), n);
    }
  }
  Bytes bad(kTsPacketSize, 0);
  bad[3] = 0x10;
  size_t n = 0;
  EXPECT_EQ(nullptr, TsPayload(bad.data(), &n)) << "no sync byte";

  const Bytes s = {1, 2, kTsSyncByte, 3, kTsSyncByte};
  EXPECT_EQ(2u, FindTsSyncByte(s.data(), s.size(), 0));
  EXPECT_EQ(2u, FindTsSyncByte(s.data(), s.size(), 2));
  EXPECT_EQ(4u, FindTsSyncByte(s.data(), s.size(), 3));
  // A search without a hit returns the size it was given, here 4, and so does one that starts past
  // the end, as the next line shows.
  EXPECT_EQ(4u, FindTsSyncByte(s.data(), 4, 3)) << "none inside the size";
  EXPECT_EQ(5u, FindTsSyncByte(s.data(), 5, 9));
}

TEST(PsiTables, LenientRulesTakeWhatADamagedTableHolds) {
  const Bytes payload = {2, 0xAA, 0xBB, 0x00, 0xB0};
  // The pointer byte says 2, so the section starts at 1 + 2 = 3.
  EXPECT_EQ(3u, PsiSectionOffset(payload.data()));

  // A PAT without the syntax bit, and one with a cut entry after its
  // programs.
  const Bytes plain = Section(kTableIdPat, false, {0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00});
  PatTable pat;
  EXPECT_FALSE(ReadPat(plain.data(), plain.size(), &pat));
  ASSERT_TRUE(ReadPat(plain.data(), plain.size(), &pat, kPsiAnySyntax));
  ASSERT_EQ(1u, pat.programs.size());
  EXPECT_EQ(0x100, pat.programs[0].pmt_pid);
  const Bytes cut = Section(kTableIdPat, true, {0, 1, 0xC1, 0, 0, 0, 0, 0xE0, 0x10, 0, 2, 0xE2, 0, 0x12, 0x34});
  EXPECT_FALSE(ReadPat(cut.data(), cut.size(), &pat));
  // Program 0 sets the network PID, program 2 is kept, and the two stray bytes 12 34 are too few
  // for a four-byte entry and are dropped.
  ASSERT_TRUE(ReadPat(cut.data(), cut.size(), &pat, kPsiPartialLoop));
  ASSERT_EQ(1u, pat.programs.size());
  EXPECT_EQ(2, pat.programs[0].program_number);
  EXPECT_EQ(0x10, pat.network_pid);

  struct Case {
    const char* name;
    Bytes body;  // behind the section length, without the CRC
    size_t streams;
    // In the first case the last stream claims 0x190 = 400 descriptor bytes, but one is left
    // before the CRC, so one is kept.
    size_t last_descriptors;
    // In the third case the program info claims 64 bytes and 7 are left. They are all taken as
    // descriptors, so no stream remains.
    size_t program_descriptors;
  };
  const Case cases[] = {
      {"ES info past the end", {0, 1, 0xC1, 0, 0, 0xE1, 1, 0xF0, 0, 0x0F, 0xE1, 3, 0xF0, 0, 0x1B, 0xE1, 1, 0xF1, 0x90, 7},
       2, 1, 0},
      {"a cut entry", {0, 1, 0xC1, 0, 0, 0xE1, 1, 0xF0, 0, 0x1B, 0xE1, 1, 0xF0, 0, 0x1B, 0xE1}, 1, 0, 0},
      {"program info past the end", {0, 1, 0xC1, 0, 0, 0xE1, 1, 0xF0, 0x40, 9, 9, 0x1B, 0xE1, 1, 0xF0, 0}, 0, 0, 7},
      {"a section of its header alone", {0, 1, 0xC1, 0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Bytes pmt = Section(kTableIdPmt, true, c.body);
    PmtTable t;
    EXPECT_FALSE(ReadPmt(pmt.data(), pmt.size(), &t)) << c.name;
    // The strict call above must fail on the same bytes, so the partial-loop rule alone makes the
    // difference.
    ASSERT_TRUE(ReadPmt(pmt.data(), pmt.size(), &t, kPsiPartialLoop)) << c.name;
    ASSERT_EQ(c.streams, t.streams.size()) << c.name;
    EXPECT_EQ(c.program_descriptors, t.descriptors.size()) << c.name;
    if (c.streams) {
      EXPECT_EQ(0x101, t.streams.back().pid) << c.name;
      EXPECT_EQ(kStreamTypeH264, t.streams.back().stream_type) << c.name;
      EXPECT_EQ(c.last_descriptors, t.streams.back().descriptors.size()) << c.name;
    }
  }
}

TEST(PesRead, HeadOfAUnitsFirstBytes) {
  // The tenth byte lies in the header data. The header data length of 10 gives a header of 9 + 10
  // = 19 bytes, more than the array holds.
  const Bytes head = {0, 0, 1, 0xE0, 0x12, 0x34, 0x80, 0xC0, 10, 0x31};
  PesStart h;
  // Six bytes are the least: start code, stream id and packet length. From there on the reader
  // succeeds, with header_size zero until byte 8 is there.
  for (size_t n = 0; n < 6; ++n) EXPECT_FALSE(ReadPesStart(head.data(), n, &h)) << n;
  for (size_t n : {size_t(6), size_t(8)}) {
    ASSERT_TRUE(ReadPesStart(head.data(), n, &h)) << n;
    EXPECT_EQ(0xE0, h.stream_id);
    EXPECT_EQ(0x1234u, h.packet_length);
    EXPECT_EQ(0u, h.header_size) << "no header data length below 9 bytes";
  }
  ASSERT_TRUE(ReadPesStart(head.data(), head.size(), &h));
  EXPECT_EQ(0xC0, h.flags);
  EXPECT_EQ(19u, h.header_size) << "past the bytes given: not checked";
  Bytes padding = head;
  padding[3] = 0xBE;
  ASSERT_TRUE(ReadPesStart(padding.data(), padding.size(), &h)) << "any stream id";
  Bytes broken = head;
  broken[2] = 2;
  EXPECT_FALSE(ReadPesStart(broken.data(), broken.size(), &h));
}

}  // namespace
}  // namespace velkbits
