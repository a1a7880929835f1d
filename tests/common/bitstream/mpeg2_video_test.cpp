// MPEG-1/MPEG-2 video sequence headers and extensions read from headers
// ffmpeg wrote and written back byte for byte, the frame-rate table, and
// refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mpeg2_video.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velkbits::Mpeg2SequenceExtension;
using velkbits::Mpeg2SequenceHeader;

// Each header is read without its start code and compared field by field. In the first one 2D 02
// 40 splits into two 12-bit values, 0x2D0 = 720 and 0x240 = 576, and 0x23 into aspect 2 and rate
// code 3.
TEST(Mpeg2SequenceHeader, ReadFromEncoderHeaders) {
  struct Case {
    const char* name;
    Bytes header;  // from the start code on
    // The bit rate is the coded value in units of 400 bit/s, so 15 Mbit/s stands as 37500; all 18
    // bits set give 0x3FFFF.
    uint32_t width, height, aspect, rate, bitRate, vbv;
    bool intra, nonIntra;
  };
  const Case cases[] = {
      // ffmpeg mpeg2video 720x576 25 fps, 4 Mbit/s (VBR: bit rate all ones).
      {"mpeg2 576i", {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE2, 0x28}, 720, 576, 2, 3,
       0x3FFFF, 69, false, false},
      // ffmpeg mpeg1video 352x240 29.97 fps.
      {"mpeg1 sif", {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0xC4, 0xFF, 0xFF, 0xE0, 0xA0}, 352, 240, 12, 4,
       0x3FFFF, 20, false, false},
      // ffmpeg mpeg2video 1920x1080 59.94 fps.
      {"mpeg2 1080", {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04, 0x38, 0x27, 0xFF, 0xFF, 0xEA, 0xD8}, 1920, 1080, 2, 7,
       0x3FFFF, 347, false, false},
      // 640x480 4:3 29.97, 15 Mbit/s, with a non-intra matrix.
      {"non-intra matrix", {0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0xE0, 0x24, 0x24, 0x9F, 0x23, 0x81}, 640, 480, 2, 4,
       37500, 112, false, true},
      // Hand-made: an intra matrix, whose 64 bytes hide the non-intra flag.
      {"intra matrix", {0x00, 0x00, 0x01, 0xB3, 0x01, 0x00, 0x10, 0x18, 0x00, 0x00, 0x20, 0x03}, 16, 16, 1, 8, 0, 0,
       true, false},
  };
  for (const Case& c : cases) {
    Mpeg2SequenceHeader h;
    ASSERT_TRUE(velkbits::ReadMpeg2SequenceHeader(c.header.data() + 4, c.header.size() - 4, &h)) << c.name;
    EXPECT_EQ(c.width, h.width) << c.name;
    EXPECT_EQ(c.height, h.height) << c.name;
    EXPECT_EQ(c.aspect, h.aspect) << c.name;
    EXPECT_EQ(c.rate, h.frame_rate_code) << c.name;
    EXPECT_EQ(c.bitRate, h.bit_rate) << c.name;
    EXPECT_EQ(c.vbv, h.vbv_buffer_size) << c.name;
    EXPECT_EQ(c.intra, h.intra_matrix) << c.name;
    // In the hand-made header the last bit is 1, but after a set intra flag it is the first bit of
    // the matrix, so the non-intra flag must stay false. The reader accepts the header although
    // the matrix itself is not there.
    EXPECT_EQ(c.nonIntra, h.non_intra_matrix) << c.name;
    // The fixed part is 8 bytes behind the start code, so 7 are refused whatever they hold.
    EXPECT_FALSE(velkbits::ReadMpeg2SequenceHeader(c.header.data() + 4, 7, &h)) << c.name;
  }
  Mpeg2SequenceHeader h;
  EXPECT_FALSE(velkbits::ReadMpeg2SequenceHeader(nullptr, 8, &h));
}

// The reader takes the six bytes behind the start code, and the top four bits must be the
// extension id 1. In 14 8A the next eight bits are the profile and level, 0x48; the remaining 1010
// holds progressive 1, chroma format 1 and the upper bit of width_ext.
TEST(Mpeg2SequenceExtension, ReadFromEncoderExtensions) {
  // ffmpeg mpeg2video: Main profile at Main level, then at High level.
  const Bytes main = {0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  const Bytes high = {0x14, 0x4A, 0x00, 0x01, 0x00, 0x00};
  Mpeg2SequenceExtension e;
  ASSERT_TRUE(velkbits::ReadMpeg2SequenceExtension(main.data(), main.size(), &e));
  EXPECT_EQ(0x48u, e.profile_level);
  EXPECT_TRUE(e.progressive);  // ffmpeg codes progressive frames
  EXPECT_EQ(1u, e.chroma_format);
  EXPECT_EQ(0u, e.width_ext);
  EXPECT_EQ(0u, e.bit_rate_ext);
  EXPECT_FALSE(e.low_delay);
  ASSERT_TRUE(velkbits::ReadMpeg2SequenceExtension(high.data(), high.size(), &e));
  EXPECT_EQ(0x44u, e.profile_level);
  // Every field at its largest.
  const Bytes full = {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The first nibble stays 1 because it is the id; the fields behind it are all ones, so a field
  // read one bit too wide or too narrow shows up.
  ASSERT_TRUE(velkbits::ReadMpeg2SequenceExtension(full.data(), full.size(), &e));
  EXPECT_EQ(0xFFu, e.profile_level);
  EXPECT_TRUE(e.progressive);
  EXPECT_EQ(3u, e.chroma_format);
  EXPECT_EQ(3u, e.width_ext);
  EXPECT_EQ(3u, e.height_ext);
  EXPECT_EQ(0xFFFu, e.bit_rate_ext);
  EXPECT_EQ(0xFFu, e.vbv_ext);
  EXPECT_TRUE(e.low_delay);
  EXPECT_EQ(3u, e.frame_rate_n);
  EXPECT_EQ(31u, e.frame_rate_d);
  // Another extension (sequence display), and too few bytes.
  const Bytes display = {0x23, 0x05, 0x05, 0x05, 0x00, 0x00};
  // Its first nibble is 2, the id of the sequence display extension.
  EXPECT_FALSE(velkbits::ReadMpeg2SequenceExtension(display.data(), display.size(), &e));
  EXPECT_FALSE(velkbits::ReadMpeg2SequenceExtension(main.data(), 5, &e));
}

TEST(Mpeg2SequenceHeader, WrittenAsTheEncodersWroteThem) {
  // The headers read above, each written back from what was read.
  const Bytes headers[] = {
      {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE2, 0x28},
      {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0xC4, 0xFF, 0xFF, 0xE0, 0xA0},
      {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04, 0x38, 0x27, 0xFF, 0xFF, 0xEA, 0xD8},
  };
  for (const Bytes& want : headers) {
    Mpeg2SequenceHeader h;
    ASSERT_TRUE(velkbits::ReadMpeg2SequenceHeader(want.data() + 4, want.size() - 4, &h));
    uint8_t out[velkbits::kMpeg2SequenceHeaderMaxBytes] = {};
    // Null matrices are accepted here because neither matrix flag is set in these headers.
    ASSERT_EQ(want.size(), velkbits::WriteMpeg2SequenceHeader(h, nullptr, nullptr, out, sizeof out));
    EXPECT_EQ(want, Bytes(out, out + want.size()));
  }
}

TEST(Mpeg2SequenceHeader, WritesMatricesInTheirPlaces) {
  uint8_t intra[64], nonIntra[64];
  for (int i = 0; i < 64; ++i) {
    // The top bit of each intra value is set and the values differ, so the one-bit shift tested
    // below can be seen in the output. The non-intra values differ too, which shows their order.
    intra[i] = uint8_t(0x80 | i);
    nonIntra[i] = uint8_t(0x40 + i);
  }
  // 640x480 4:3 29.97, 15 Mbit/s, vbv 112 with the cards' non-intra matrix:
  // the 86-byte header with extension the cards' MPEG-2 pins announce.
  Mpeg2SequenceHeader h;
  h.width = 640;
  h.height = 480;
  h.aspect = 2;
  h.frame_rate_code = 4;
  h.bit_rate = 37500;
  h.vbv_buffer_size = 112;
  h.non_intra_matrix = true;
  uint8_t out[velkbits::kMpeg2SequenceHeaderMaxBytes + velkbits::kMpeg2SequenceExtensionCodedBytes] = {};
  // 12 fixed bytes and 64 of matrix make 76, and the room given is exactly that.
  ASSERT_EQ(76u, velkbits::WriteMpeg2SequenceHeader(h, nullptr, velkbits::kMpeg4DefaultNonIntraMatrix, out, 76));
  velkbits::Mpeg2SequenceExtension e;
  e.profile_level = 0x48;
  e.chroma_format = 1;
  // The extension goes straight behind the header, 76 + 10 = 86 bytes. progressive is left unset,
  // which gives 0x82 where ffmpeg's own extension has 0x8A.
  ASSERT_EQ(10u, velkbits::WriteMpeg2SequenceExtension(e, out + 76, 10));
  const Bytes card = {
      0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0xE0, 0x24, 0x24, 0x9F, 0x23, 0x81, 0x10, 0x11, 0x11, 0x12, 0x12, 0x12,
      0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16,
      0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18,
      0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x19, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E,
      0x1E, 0x1F, 0x1F, 0x21, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(card, Bytes(out, out + 86));
  uint8_t made[velkbits::kCardMpeg2SequenceBytes] = {};
  // The ready-made writer must give the same bytes as the two general writers above, and must
  // refuse both a buffer one byte short and a width beyond 12 bits.
  ASSERT_EQ(86u, velkbits::WriteCardMpeg2SequenceHeader(640, 480, made, sizeof made));
  EXPECT_EQ(card, Bytes(made, made + 86));
  EXPECT_EQ(0u, velkbits::WriteCardMpeg2SequenceHeader(640, 480, made, 85));
  EXPECT_EQ(0u, velkbits::WriteCardMpeg2SequenceHeader(4096, 480, made, sizeof made));

  // An intra matrix straddles the bytes: its first bit ends the fixed
  // part's last byte and the non-intra flag follows its last value.
  h.intra_matrix = true;
  // 12 + 64 + 64 bytes: the non-intra flag fills the bit left over by the shifted intra matrix, so
  // the second matrix starts on a byte boundary at 76.
  ASSERT_EQ(140u, velkbits::WriteMpeg2SequenceHeader(h, intra, nonIntra, out, sizeof out));
  EXPECT_EQ(0x83, out[11]);  // constrained 0, intra 1, first matrix bit 1
  EXPECT_EQ(uint8_t(intra[0] << 1 | intra[1] >> 7), out[12]);
  // intra[63] is 0xBF; shifted left it leaves 0x7E, and the non-intra flag makes it 0x7F.
  EXPECT_EQ(uint8_t(intra[63] << 1 | 1), out[75]);
  EXPECT_EQ(Bytes(nonIntra, nonIntra + 64), Bytes(out + 76, out + 140));
  Mpeg2SequenceHeader back;
  ASSERT_TRUE(velkbits::ReadMpeg2SequenceHeader(out + 4, 136, &back));
  EXPECT_EQ(640u, back.width);
  EXPECT_EQ(112u, back.vbv_buffer_size);
  EXPECT_TRUE(back.intra_matrix);
}

TEST(Mpeg2SequenceHeader, WriterRefusals) {
  uint8_t out[velkbits::kMpeg2SequenceHeaderMaxBytes];
  // The last two values are the intra and non-intra matrix flags. The other headers in this test
  // differ from this accepted one in a single value.
  const Mpeg2SequenceHeader ok{16, 16, 1, 3, 100, 10, false, false, false};
  EXPECT_EQ(12u, velkbits::WriteMpeg2SequenceHeader(ok, nullptr, nullptr, out, 12));
  EXPECT_EQ(0u, velkbits::WriteMpeg2SequenceHeader(ok, nullptr, nullptr, out, 11));
  EXPECT_EQ(0u, velkbits::WriteMpeg2SequenceHeader(ok, nullptr, nullptr, nullptr, 12));
  struct Bad {
    const char* name;
    Mpeg2SequenceHeader h;
  };
  // The numeric cases use the first value too large for the field: 4096 for 12 bits, 16 for 4, 1
  // << 18 for 18 and 1024 for 10. The last two set a flag while the call passes no matrix.
  const Bad bad[] = {
      {"width", {4096, 16, 1, 3, 100, 10, false, false, false}},
      {"height", {16, 4096, 1, 3, 100, 10, false, false, false}},
      {"aspect", {16, 16, 16, 3, 100, 10, false, false, false}},
      {"rate", {16, 16, 1, 16, 100, 10, false, false, false}},
      {"bit rate", {16, 16, 1, 3, 1u << 18, 10, false, false, false}},
      {"vbv", {16, 16, 1, 3, 100, 1024, false, false, false}},
      {"intra matrix not given", {16, 16, 1, 3, 100, 10, false, true, false}},
      {"non-intra matrix not given", {16, 16, 1, 3, 100, 10, false, false, true}},
  };
  for (const Bad& b : bad) EXPECT_EQ(0u, velkbits::WriteMpeg2SequenceHeader(b.h, nullptr, nullptr, out, sizeof out)) << b.name;
  // With the matrix, the room must hold it too.
  EXPECT_EQ(0u, velkbits::WriteMpeg2SequenceHeader(bad[7].h, nullptr, velkbits::kMpeg4DefaultNonIntraMatrix, out, 75));
}

// Reading and writing back must give the same ten bytes, so the marker bit, which is no field of
// the struct, has to come from the writer.
TEST(Mpeg2SequenceExtension, WrittenAndReadBack) {
  // ffmpeg's extension, then every field at its largest.
  const Bytes ffmpeg = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  const Bytes full = {0x00, 0x00, 0x01, 0xB5, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const Bytes& want : {ffmpeg, full}) {
    Mpeg2SequenceExtension e;
    ASSERT_TRUE(velkbits::ReadMpeg2SequenceExtension(want.data() + 4, 6, &e));
    uint8_t out[velkbits::kMpeg2SequenceExtensionCodedBytes] = {};
    ASSERT_EQ(10u, velkbits::WriteMpeg2SequenceExtension(e, out, sizeof out));
    EXPECT_EQ(want, Bytes(out, out + 10));
  }
  Mpeg2SequenceExtension e;
  uint8_t out[10];
  EXPECT_EQ(0u, velkbits::WriteMpeg2SequenceExtension(e, out, 9));
  e.frame_rate_d = 32;
  EXPECT_EQ(0u, velkbits::WriteMpeg2SequenceExtension(e, out, sizeof out));
  // Put back in range so that the next refusal can only come from bit_rate_ext, whose 12 bits end
  // at 4095.
  e.frame_rate_d = 0;
  e.bit_rate_ext = 1u << 12;
  EXPECT_EQ(0u, velkbits::WriteMpeg2SequenceExtension(e, out, sizeof out));
}

// The hundredths are cut, not rounded: 2400000 / 1001 = 2397.6 gives 2397. Codes without a rate
// give 0/0, so a caller must check den before dividing.
TEST(Mpeg2FrameRate, TableAndHundredths) {
  struct Case {
    uint32_t code, num, den, x100;
  };
  const Case cases[] = {{0, 0, 0, 0},        {1, 24000, 1001, 2397}, {2, 24, 1, 2400}, {3, 25, 1, 2500},
                        {4, 30000, 1001, 2997}, {5, 30, 1, 3000},    {6, 50, 1, 5000}, {7, 60000, 1001, 5994},
                        {8, 60, 1, 6000},    {9, 0, 0, 0},           {15, 0, 0, 0}};
  for (const Case& c : cases) {
    const velkbits::Mpeg2FrameRate r = velkbits::Mpeg2FrameRateOf(c.code);
    EXPECT_EQ(c.num, r.num) << c.code;
    EXPECT_EQ(c.den, r.den) << c.code;
    EXPECT_EQ(c.x100, velkbits::Mpeg2FrameRateX100(c.code)) << c.code;
  }
}

}  // namespace
