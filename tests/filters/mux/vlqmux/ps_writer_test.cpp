// Byte layout of packs, system headers, packets and padding.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ps_writer.h"

using namespace vlqmux;

namespace {

// Checks the MPEG program stream writer by its bytes. Each test writes into a local buffer, then
// compares it with literal bytes, with length fields read back from it, or with a second write.
// Times go in as 27 MHz counts, 300 to each 90 kHz tick. Offsets build on the pack header, 14
// bytes for MPEG-2 and 12 for MPEG-1, so a change to a header's size moves many of the expected
// positions.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

}  // namespace

TEST(PsWriter, HeaderBytePatterns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> want;
    std::vector<uint8_t> got;
  };
  std::vector<Case> cases;
  uint8_t buf[64];

  int n = WritePackHeader(buf, PsFormat::Mpeg1, 0, 25200);
  // The got vector copies the bytes at once, so buf can be reused for the next header. Rate 25200
  // is stored as 25200 * 2 + 1 = 0xC4E1 here, and as 25200 * 4 + 3 = 0x189C3 in the MPEG-2 pack,
  // the low bits being markers.
  cases.push_back({"mpeg1 pack", Bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0xC4, 0xE1}), {buf, buf + n}});
  n = WritePackHeader(buf, PsFormat::Mpeg2, 0, 25200);
  cases.push_back(
      {"mpeg2 pack", Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}), {buf, buf + n}});
  n = WriteSystemHeader(buf, PsFormat::Mpeg2, 25200, true, true, false, false);
  cases.push_back({"mpeg2 system",
                   Bytes({0, 0, 1, 0xBB, 0, 0x0C, 0x80, 0xC4, 0xE1, 0x05, 0xE1, 0x7F, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0,
                          0x20}),
                   {buf, buf + n}});
  n = WriteSystemHeader(buf, PsFormat::Mpeg1, 25200, true, true, false, false);
  cases.push_back({"mpeg1 system",
                   Bytes({0, 0, 1, 0xBB, 0, 0x0C, 0x80, 0xC4, 0xE1, 0x05, 0xE1, 0xFF, 0xE0, 0xE0, 0x2E, 0xC0, 0xC0,
                          0x20}),
                   {buf, buf + n}});
  WriteTimeStamp(buf, 2, 0);
  // With time 0 only the prefix and the marker bits remain: 0x21 is prefix 2 in the high nibble
  // plus a marker, and the third and fifth bytes end in markers too.
  cases.push_back({"pts", Bytes({0x21, 0, 1, 0, 1}), {buf, buf + 5}});
  WriteTimeStamp(buf, 3, 0);
  cases.push_back({"pts+dts prefix", Bytes({0x31, 0, 1, 0, 1}), {buf, buf + 5}});
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

TEST(PsWriter, SystemHeaderOneStream) {
  uint8_t buf[32];
  // One stream entry takes 3 bytes after the 12 fixed ones. The length field leaves out the first
  // 6 bytes, hence 15 - 6 = 9.
  EXPECT_EQ(15, WriteSystemHeader(buf, PsFormat::Mpeg2, 25200, false, true, false, true));
  EXPECT_EQ(9, buf[5]);
  EXPECT_EQ(0x05, buf[9]);  // audio_bound 1, fixed 0, CSPS 1
  EXPECT_EQ(0xE0, buf[10]);  // video_bound 0
  EXPECT_EQ(0xBD, buf[12]);
  EXPECT_EQ(0xE0, buf[13]);
  EXPECT_EQ(0x20, buf[14]);
}

TEST(PsWriter, HeaderPackFillsThePack) {
  std::vector<uint8_t> buf(2048);
  EXPECT_EQ(2048, WriteHeaderPack(buf.data(), PsFormat::Mpeg2, 2048, 0, 25200, true, true, false, false, 0));
  // 14 + 18 bytes of headers, then one padding packet of 2016 bytes.
  EXPECT_EQ(0xBE, buf[32 + 3]);
  EXPECT_EQ(2010, buf[32 + 4] * 256 + buf[32 + 5]);
  EXPECT_EQ(0xFF, buf[2047]);

  EXPECT_EQ(2048, WriteHeaderPack(buf.data(), PsFormat::Mpeg1, 2048, 0, 25200, false, true, false, false, 20));
  // The last argument keeps 20 bytes free at the end of the pack. The 27 bytes before the padding
  // packet are a 12-byte pack header and a 15-byte system header.
  EXPECT_EQ(2048 - 27 - 20 - 6, buf[27 + 4] * 256 + buf[27 + 5]);
  // An MPEG-1 padding packet starts its body with 0x0F, which its length counts.
  EXPECT_EQ(0x0F, buf[27 + 6]);
  for (int i = 2028; i < 2048; ++i) EXPECT_EQ(0, buf[i]);
}

TEST(PsWriter, DataPackStuffingOrPadding) {
  std::vector<uint8_t> payload(2048, 0x55);
  std::vector<uint8_t> buf(4096);
  struct Case {
    PsFormat format;
    PsStream stream;
    int ts_kind;
    int room;
    // Unused time stamp space also becomes stuffing. In the first row 20 spare bytes plus 5 for
    // the absent DTS give 25. With room 40 that would be 45, over the 32 allowed in MPEG-2, so 5
    // stay as stuffing and 40 become a padding packet. MPEG-1 allows 16.
    int want_stuffing;  // stuffing bytes in the packet header
    int want_padding;  // size of the padding packet after the payload
  };
  const Case cases[] = {
      {PsFormat::Mpeg2, PsStream::Video, kTsPts, 20, 25, 0},
      {PsFormat::Mpeg2, PsStream::Video, kTsPts, 40, 5, 40},
      {PsFormat::Mpeg2, PsStream::Video, kTsPtsDts, 32, 32, 0},
      {PsFormat::Mpeg2, PsStream::Video, kTsNone, 22, 32, 0},
      {PsFormat::Mpeg2, PsStream::MpegAudio, kTsPts, 10, 10, 0},
      {PsFormat::Mpeg1, PsStream::Video, kTsPts, 11, 16, 0},
      {PsFormat::Mpeg1, PsStream::Video, kTsPts, 12, 5, 12},
      {PsFormat::Mpeg1, PsStream::MpegAudio, kTsNone, 12, 16, 0},
  };
  for (const Case& c : cases) {
    PsPacket p;
    p.stream = c.stream;
    p.ts_kind = c.ts_kind;
    p.pts = 90000 * 300;
    p.dts = 87000 * 300;
    p.payload = payload.data();
    p.padding = true;
    // PackOverhead reserves the stream's largest header, so room is what stays free even when both
    // stamps are written.
    p.length = uint32_t(2048 - PackOverhead(c.format, c.stream) - c.room);
    const int n = WriteDataPack(buf.data(), c.format, 2048, 0, 25200, p);
    EXPECT_EQ(2048, n) << int(c.format) << " room " << c.room;
    const int pack = IsMpeg2(c.format) ? 14 : 12;
    const int packet_len = buf[pack + 4] * 256 + buf[pack + 5];
    int header = 0, stuffing = 0;
    if (IsMpeg2(c.format)) {
      header = buf[pack + 8];
      // The header length byte covers stamps and stuffing together, so the stamps' 5 or 10 bytes
      // come off.
      stuffing = header - (c.ts_kind == kTsPtsDts ? 10 : c.ts_kind == kTsPts ? 5 : 0);
      EXPECT_EQ(int(p.length) + 3 + header, packet_len);
    } else {
      // MPEG-1 stuffing comes before the stamps; the count ends at the first byte other than 0xFF.
      for (int i = pack + 6; buf[i] == 0xFF; ++i) stuffing++;
    }
    EXPECT_EQ(c.want_stuffing, stuffing) << int(c.format) << " room " << c.room;
    const int payload_end = pack + 6 + packet_len;
    if (c.want_padding) {
      ASSERT_LT(payload_end + 6, 2048);
      EXPECT_EQ(0xBE, buf[payload_end + 3]);
      EXPECT_EQ(c.want_padding - 6, buf[payload_end + 4] * 256 + buf[payload_end + 5]);
    } else {
      EXPECT_EQ(2048, payload_end);
    }
  }
}

TEST(PsWriter, NoPaddingFlagGivesShortPacks) {
  std::vector<uint8_t> payload(100, 1), buf(2048);
  PsPacket p;
  p.stream = PsStream::MpegAudio;
  p.ts_kind = kTsPts;
  p.payload = payload.data();
  p.length = 100;
  // 28 is 14 for the pack header, 9 for the fixed packet header and 5 for the PTS.
  EXPECT_EQ(100 + 28, WriteDataPack(buf.data(), PsFormat::Mpeg2, 2048, 0, 25200, p));
}

TEST(PsWriter, Ac3PacketsNeverClaimMoreThanTheyHold) {
  std::vector<uint8_t> payload(1536, 0x77), buf(2048);
  for (PsFormat format : {PsFormat::Mpeg1, PsFormat::Mpeg2}) {
    PsPacket p;
    p.stream = PsStream::Ac3Audio;
    p.ts_kind = kTsPts;
    p.payload = payload.data();
    p.length = 1536;
    const int n = WriteDataPack(buf.data(), format, 2048, 0, 25200, p);
    const int pack = IsMpeg2(format) ? 14 : 12;
    const int packet_len = buf[pack + 4] * 256 + buf[pack + 5];
    EXPECT_EQ(n, pack + 6 + packet_len) << int(format);
    // The substream header sits right before the payload.
    const int sub = n - 1536 - 4;
    EXPECT_EQ(0x80, buf[sub]) << int(format);
    EXPECT_EQ(1, buf[sub + 1]) << int(format);
    EXPECT_EQ(0, std::memcmp(buf.data() + sub + 4, payload.data(), 1536)) << int(format);
  }
}

TEST(PsWriter, TimesWrapAt33Bits) {
  uint8_t a[5], b[5];
  // One full turn of the 33-bit 90 kHz counter, in 27 MHz units.
  const int64_t wrap = (int64_t(1) << 33) * 300;
  WriteTimeStamp(a, 2, 12345 * 300);
  WriteTimeStamp(b, 2, wrap + 12345 * 300);
  EXPECT_EQ(0, std::memcmp(a, b, 5));
  uint8_t p1[16], p2[16];
  // 777 is 2 * 300 + 177, so both the base and the extension of the clock are non-zero.
  WritePackHeader(p1, PsFormat::Mpeg2, 777, 25200);
  WritePackHeader(p2, PsFormat::Mpeg2, wrap + 777, 25200);
  EXPECT_EQ(0, std::memcmp(p1, p2, 14));
}
