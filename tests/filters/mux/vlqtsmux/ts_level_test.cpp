// Buffer-model figures from MPEG-2 video and H.264 stream headers: the
// sequence extension's high bit-rate bits, extensions that are not the
// sequence extension, and SPS units behind three- and four-byte codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ts_parse.h"

using namespace vlqtsmux;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 1920x1080 29.97, bit rate value 0x3FFFF, vbv 0x3FF.
const Bytes kSequence = {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04, 0x38, 0x24, 0xFF, 0xFF, 0xFF, 0xF8};

}  // namespace

TEST(TsStreamLevel, Mpeg2SequenceExtension) {
  struct Case {
    const char* name;
    Bytes stream;
    bool found;
    int profile;
    uint32_t bitRate, vbv;
  };
  const Case cases[] = {
      {"no extension", Cat({kSequence, {0, 0, 1, 0xB8, 0, 0, 0, 0}}), false, 0, 0x3FFFF * 400u, 0x3FF * 2048u},
      // Main at High level, 4:2:0, bit_rate_extension 0x001, vbv extension 2:
      // 0x40000 + 0x3FFFF units of 400 bit/s.
      {"high bit-rate bits", Cat({kSequence, {0, 0, 1, 0xB5, 0x14, 0x42, 0x00, 0x03, 0x02, 0x00}}), true, 0x44,
       0x7FFFF * 400u, (0x3FF + (2 << 10)) * 2048u},
      // bit_rate_extension 8 beside a vertical size extension of 1.
      {"extension bits beside the size", Cat({kSequence, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x20, 0x11, 0x00, 0x00}}), true,
       0x48, (0x3FFFFu + (8u << 18)) * 400u, 0x3FF * 2048u},
      // A display extension first (id 2) and a reserved id 0: passed over.
      {"other extensions first",
       Cat({kSequence, {0, 0, 1, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x00, 0x00},
            {0, 0, 1, 0xB5, 0x05, 0x8A, 0x00, 0x01, 0x00, 0x00}, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00}}),
       true, 0x48, 0x3FFFF * 400u, 0x3FF * 2048u},
      {"extension cut short", Cat({kSequence, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00}}), false, 0,
       0x3FFFF * 400u, 0x3FF * 2048u},
  };
  for (const Case& c : cases) {
    const StreamLevel s = FindMpeg2VideoLevel(c.stream.data(), c.stream.size());
    EXPECT_EQ(c.found, s.found) << c.name;
    EXPECT_EQ(c.profile, s.profile) << c.name;
    EXPECT_EQ(c.profile, s.level) << c.name;
    EXPECT_EQ(c.bitRate, s.bit_rate) << c.name;
    EXPECT_EQ(c.vbv, s.vbv_size) << c.name;
  }
  // A sequence header cut short is not read.
  const Bytes cut(kSequence.begin(), kSequence.end() - 1);
  const StreamLevel none = FindMpeg2VideoLevel(cut.data(), cut.size());
  EXPECT_FALSE(none.found);
  EXPECT_EQ(0u, none.bit_rate);
}

TEST(TsStreamLevel, H264SpsBehindAFourByteCode) {
  const Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC};
  struct Case {
    const char* name;
    Bytes stream;
    bool found;
    int profile, level;
  };
  const Case cases[] = {
      {"four-byte code", Cat({{0, 0, 0, 1}, sps}), true, 100, 40},
      {"after another unit", Cat({{0, 0, 0, 1, 0x09, 0xF0}, {0, 0, 0, 1}, sps}), true, 100, 40},
      {"longer zero run", Cat({{0x55, 0, 0, 0, 0, 1}, sps}), true, 100, 40},
      {"three-byte code only", Cat({{0x55, 0, 0, 1}, sps}), false, 0, 0},
      {"code at the very start", Cat({{0, 0, 1}, sps}), false, 0, 0},
      {"forbidden bit set", Cat({{0, 0, 0, 1, 0xE7}, Bytes(sps.begin() + 1, sps.end())}), false, 0, 0},
      {"level byte missing", Cat({{0, 0, 0, 1}, Bytes(sps.begin(), sps.begin() + 3)}), false, 0, 0},
  };
  for (const Case& c : cases) {
    const StreamLevel s = FindH264Level(c.stream.data(), c.stream.size());
    EXPECT_EQ(c.found, s.found) << c.name;
    EXPECT_EQ(c.profile, s.profile) << c.name;
    EXPECT_EQ(c.level, s.level) << c.name;
  }
}
