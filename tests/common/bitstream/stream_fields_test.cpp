/*
 * Checks readers and writers of fixed stream fields against known bytes: ADTS, MPEG audio and AC-3
 * frame headers, the five-byte PES time stamp and the MPEG CRC-32. The header tests run tables of
 * raw bytes through a reader that returns whether it accepts them, then compare the decoded fields
 * and the derived sizes. The time stamp is tested in both directions, as a direct write and
 * through a bit writer. The tests share no state, so a new case is a new table row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_headers.h"
#include "bitsaver.h"
#include "crc32_mpeg.h"
#include "pes_time.h"

using velkbits::CBitSaver;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(AdtsHeader, FieldsOfFfmpegFramesAndDamagedOnes) {
  // The first header ffmpeg's AAC encoder wrote (44.1 kHz mono, LC, 287 bytes).
  const Bytes ffmpeg = {0xff, 0xf1, 0x50, 0x40, 0x23, 0xff, 0xfc};
  // The 13-bit length spans three bytes: the low 2 bits of 0x40 give 0, 0x23 the middle 8 and the
  // top 3 bits of 0xff give 7, so 0x23 * 8 + 7 = 287. The profile and index are the raw codes from
  // 0x50 (01, 0100).
  velkbits::AdtsHeader h;
  ASSERT_TRUE(velkbits::ReadAdtsHeader(ffmpeg.data(), ffmpeg.size(), &h));
  EXPECT_FALSE(h.crc);
  EXPECT_EQ(h.HeaderSize(), 7u);
  EXPECT_EQ(h.profile, 1);
  EXPECT_EQ(h.sampling_index, 4);
  EXPECT_EQ(h.sample_rate, 44100u);
  EXPECT_EQ(h.channels, 1);
  EXPECT_EQ(h.frame_length, 287u);
  EXPECT_EQ(h.blocks, 1);

  struct Case {
    const char* name;
    Bytes header;
    bool read;
    uint32_t rate;
    size_t header_size;
    int blocks;
  };
  // A clear last bit in the second byte (0xf0) means a CRC follows, so the header grows from 7 to
  // 9 bytes. The block count is stored less one: 0xff ends in binary 11, giving 4. A reserved rate
  // index is still read, with rate 0, so callers must check the rate themselves.
  const Case cases[] = {
      {"with CRC, four blocks, 48 kHz stereo", {0xff, 0xf0, 0x4c, 0x80, 0x2e, 0x7f, 0xff}, true, 48000, 9, 4},
      {"MPEG-2 ID bit", {0xff, 0xf9, 0x50, 0x40, 0x23, 0xff, 0xfc}, true, 44100, 7, 1},
      {"reserved rate index", {0xff, 0xf1, 0x7c, 0x40, 0x23, 0xff, 0xfc}, true, 0, 7, 1},
      {"layer bits set", {0xff, 0xf3, 0x50, 0x40, 0x23, 0xff, 0xfc}, false, 0, 0, 0},
      {"no sync", {0xff, 0xe1, 0x50, 0x40, 0x23, 0xff, 0xfc}, false, 0, 0, 0},
      {"six bytes", {0xff, 0xf1, 0x50, 0x40, 0x23, 0xff}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    velkbits::AdtsHeader a;
    ASSERT_EQ(velkbits::ReadAdtsHeader(c.header.data(), c.header.size(), &a), c.read) << c.name;
    // The zeros in a refused row are fillers, not expected output.
    if (!c.read) continue;
    EXPECT_EQ(a.sample_rate, c.rate) << c.name;
    EXPECT_EQ(a.HeaderSize(), c.header_size) << c.name;
    EXPECT_EQ(a.blocks, c.blocks) << c.name;
  }
  // Index 12 is the last with a rate; indices outside the table, negative ones included, give 0.
  EXPECT_EQ(velkbits::AdtsSampleRate(12), 7350u);
  EXPECT_EQ(velkbits::AdtsSampleRate(13), 0u);
  EXPECT_EQ(velkbits::AdtsSampleRate(-1), 0u);
}

TEST(MpegAudioHeader, FrameSizesByLayer) {
  struct Case {
    const char* name;
    Bytes header;
    bool read;
    // `layer` is the header's raw two-bit code, which runs backwards: 3 is layer I, 2 is layer II
    // and 1 is layer III.
    int layer, kbps;
    uint32_t rate, size;
    int samples;
  };
  const Case cases[] = {
      // The first header ffmpeg's MP2 encoder wrote (48 kHz mono, 192 kb/s).
      {"ffmpeg layer II", {0xff, 0xfd, 0xa4, 0xc4}, true, 2, 192, 48000, 576, 1152},
      {"layer III 128 kb/s 44.1 kHz padded", {0xff, 0xfb, 0x92, 0x00}, true, 1, 128, 44100, 418, 1152},
      {"layer III unpadded", {0xff, 0xfb, 0x90, 0x00}, true, 1, 128, 44100, 417, 1152},
      {"layer I 448 kb/s 32 kHz padded (4-byte slot)", {0xff, 0xff, 0xea, 0x00}, true, 3, 448, 32000, 676, 384},
      {"free format", {0xff, 0xfd, 0x04, 0x00}, false, 0, 0, 0, 0, 0},
      {"bad bit-rate index", {0xff, 0xfd, 0xf4, 0x00}, false, 0, 0, 0, 0, 0},
      {"reserved rate", {0xff, 0xfd, 0xac, 0x00}, false, 0, 0, 0, 0, 0},
      {"reserved layer", {0xff, 0xf9, 0xa4, 0x00}, false, 0, 0, 0, 0, 0},
      {"MPEG-2 ID", {0xff, 0xe5, 0xa4, 0x00}, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    velkbits::MpegAudioHeader h;
    // The reader takes no length, so the caller must supply all four header bytes.
    ASSERT_EQ(velkbits::ReadMpegAudioHeader(c.header.data(), &h), c.read) << c.name;
    if (!c.read) continue;
    EXPECT_EQ(h.layer, c.layer) << c.name;
    EXPECT_EQ(h.kbps, c.kbps) << c.name;
    EXPECT_EQ(h.sample_rate, c.rate) << c.name;
    EXPECT_EQ(h.FrameSize(), c.size) << c.name;
    EXPECT_EQ(h.Samples(), c.samples) << c.name;
  }
}

TEST(Ac3Header, FieldsOfFfmpegFramesAndDamagedOnes) {
  struct Case {
    const char* name;
    Bytes header;
    bool read;
    uint32_t rate;
    int kbps;
    uint32_t size;
    int acmod;
    bool lfe;
    int channels;
  };
  // The first headers of ffmpeg's AC-3 encoder unless named otherwise; the
  // sizes are ffprobe's packet sizes.
  const Case cases[] = {
      {"44.1 kHz mono 96 kb/s", {0x0b, 0x77, 0x38, 0x66, 0x4c, 0x40, 0x2f}, true, 44100, 96, 416, 1, false, 1},
      {"its second frame, one word longer", {0x0b, 0x77, 0xca, 0x7c, 0x4d, 0x40, 0x2f}, true, 44100, 96, 418, 1,
       false, 1},
      {"48 kHz 5.1 448 kb/s", {0x0b, 0x77, 0xb5, 0x0b, 0x1e, 0x40, 0xeb}, true, 48000, 448, 1792, 7, true, 6},
      {"32 kHz stereo 192 kb/s", {0x0b, 0x77, 0x66, 0x49, 0x94, 0x40, 0x43}, true, 32000, 192, 1152, 2, false, 2},
      {"48 kHz stereo 640 kb/s", {0x0b, 0x77, 0xf0, 0x24, 0x24, 0x40, 0x43}, true, 48000, 640, 2560, 2, false, 2},
      {"3.1: centre mix level before lfeon", {0x0b, 0x77, 0x28, 0x75, 0x4c, 0x40, 0x6f}, true, 44100, 96, 416, 3,
       true, 4},
      {"dual mono", {0x0b, 0x77, 0, 0, 0x00, 0x40, 0x10}, true, 48000, 32, 128, 0, true, 3},
      {"2/2: surround mix level before lfeon", {0x0b, 0x77, 0, 0, 0x25, 0x40, 0xc4}, true, 48000, 640, 2560, 6, true,
       5},
      {"bsid 10", {0x0b, 0x77, 0, 0, 0x4c, 0x50, 0x2f}, true, 44100, 96, 416, 1, false, 1},
      {"E-AC-3 bsid 16", {0x0b, 0x77, 0, 0, 0x4c, 0x80, 0x2f}, false, 0, 0, 0, 0, false, 0},
      {"reserved fscod", {0x0b, 0x77, 0, 0, 0xcc, 0x40, 0x2f}, false, 0, 0, 0, 0, false, 0},
      {"frmsizecod 38", {0x0b, 0x77, 0, 0, 0x26, 0x40, 0x2f}, false, 0, 0, 0, 0, false, 0},
      {"no sync", {0x0b, 0x76, 0x38, 0x66, 0x4c, 0x40, 0x2f}, false, 0, 0, 0, 0, false, 0},
      {"six bytes", {0x0b, 0x77, 0x38, 0x66, 0x4c, 0x40}, false, 0, 0, 0, 0, false, 0},
  };
  // Byte 4 holds the rate code and size code: 0x4c is 1 and 12, 0x4d is 1 and 13, the same bit
  // rate but 2 bytes more. The lfe bit moves with acmod, as optional mix fields precede it: 0xeb
  // is 111, 01, 01, 1, while dual mono's 0x10 is 000, 1. Rows with zeroed CRC bytes are accepted,
  // so reading a header does not verify the CRC.
  for (const Case& c : cases) {
    velkbits::Ac3Header h;
    ASSERT_EQ(velkbits::ReadAc3Header(c.header.data(), c.header.size(), &h), c.read) << c.name;
    if (!c.read) continue;
    EXPECT_EQ(h.sample_rate, c.rate) << c.name;
    EXPECT_EQ(h.kbps, c.kbps) << c.name;
    EXPECT_EQ(h.frame_size, c.size) << c.name;
    EXPECT_EQ(h.acmod, c.acmod) << c.name;
    EXPECT_EQ(h.lfe, c.lfe) << c.name;
    EXPECT_EQ(h.channels, c.channels) << c.name;
  }
  // The frame-size table's corners.
  EXPECT_EQ(velkbits::Ac3FrameBytes(0, 1), 138u);
  // The size code comes first, the rate code second; 37 is the highest size code, and an invalid
  // code in either place gives 0.
  EXPECT_EQ(velkbits::Ac3FrameBytes(37, 1), 2788u);
  EXPECT_EQ(velkbits::Ac3FrameBytes(37, 2), 3840u);
  EXPECT_EQ(velkbits::Ac3FrameBytes(38, 0), 0u);
  EXPECT_EQ(velkbits::Ac3FrameBytes(0, 3), 0u);
}

TEST(PesTimeStamp, WrittenAndReadBack) {
  struct Case {
    const char* name;
    int prefix;
    int64_t t90;
    Bytes bytes;
  };
  // The 33 bits are split 3, 15 and 15, each group followed by a marker bit of 1. For 900000 the
  // top group is 0, giving 0x31 with prefix 3; bits 21 to 15 are 27, giving 27 * 2 + 1 = 0x37; the
  // rest are 0x77 and 32 * 2 + 1 = 0x41.
  const Case cases[] = {
      {"zero PTS", 2, 0, {0x21, 0x00, 0x01, 0x00, 0x01}},
      {"PTS of PTS+DTS", 3, 900000, {0x31, 0x00, 0x37, 0x77, 0x41}},
      {"largest value", 1, (int64_t(1) << 33) - 1, {0x1f, 0xff, 0xff, 0xff, 0xff}},
      {"wrapped modulo 2^33", 2, (int64_t(1) << 33) + 5, {0x21, 0x00, 0x01, 0x00, 0x0b}},
  };
  for (const Case& c : cases) {
    // The sixth byte is a guard: the writer must touch exactly five.
    uint8_t out[6] = {0, 0, 0, 0, 0, 0xAA};
    velkbits::WritePesTimeStamp(out, c.prefix, c.t90);
    EXPECT_EQ(Bytes(out, out + 5), c.bytes) << c.name;
    EXPECT_EQ(out[5], 0xAA) << c.name;
    EXPECT_EQ(velkbits::ReadPesTimeStamp(out), uint64_t(c.t90) % (uint64_t(1) << 33)) << c.name;
    // The same through a bit writer after other fields.
    uint8_t buf[8] = {};
    // The leading 8-bit field puts the stamp at buf + 1, so both writers must yield the same five
    // bytes.
    CBitSaver w(buf);
    w.PutBits(0xAB, 8);
    velkbits::PutPesTimeStamp(w, c.prefix, c.t90);
    w.FlushBits();
    EXPECT_EQ(Bytes(buf + 1, buf + 6), c.bytes) << c.name;
  }
}

TEST(Crc32Mpeg, CheckValueAndSections) {
  const char* check = "123456789";
  // No final inversion is applied, so empty input returns the initial value, all ones.
  EXPECT_EQ(velkbits::Crc32Mpeg(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
  EXPECT_EQ(velkbits::Crc32Mpeg(nullptr, 0), 0xFFFFFFFFu);
  // A PAT section as ffmpeg writes it (program 1 on PID 0x1000): with its
  // own CRC it checks to 0.
  const Bytes pat = {0x00, 0xb0, 0x0d, 0x00, 0x01, 0xc1, 0x00, 0x00, 0x00, 0x01, 0xf0, 0x00, 0x2a, 0xb1, 0x04, 0xb2};
  // The last four bytes hold the CRC, high byte first, so leaving them out must reproduce that
  // value; running over them as well cancels the remainder to 0.
  EXPECT_EQ(velkbits::Crc32Mpeg(pat.data(), pat.size() - 4), 0x2ab104b2u);
  EXPECT_EQ(velkbits::Crc32Mpeg(pat.data(), pat.size()), 0u);
}

}  // namespace
