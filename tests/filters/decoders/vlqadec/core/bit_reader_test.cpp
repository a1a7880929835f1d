// The bit reader: values across its two words, positions, and the error
// at the end of its bytes.
#include "bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vlqadec::BitReader;
using vlqadec::BitReaderError;

const uint8_t kBytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};

TEST(BitReaderTest, ReadsAcrossWordsToTheLastBit) {
  BitReader r;
  r.Start(kBytes, sizeof kBytes);
  EXPECT_EQ(r.Peek(32), 0x12345678u);
  EXPECT_EQ(r.Read(4), 0x1u);
  EXPECT_EQ(r.Peek(32), 0x23456789u);
  EXPECT_EQ(r.Read(32), 0x23456789u);  // the rest of A and the top of B
  EXPECT_EQ(r.ReadSigned(4), -6);      // 0xA
  EXPECT_EQ(r.Read(15), 0x5E6Fu);      // 0xBCDE >> 1
  EXPECT_EQ(r.BitsLeft(), 1u);
  EXPECT_THROW(r.Peek(2), BitReaderError);
  EXPECT_THROW(r.Skip(2), BitReaderError);
  EXPECT_EQ(r.Read(1), 0u);
  EXPECT_THROW(r.Read(1), BitReaderError);
}

TEST(BitReaderTest, AlignPositionSeekAndRestart) {
  BitReader r;
  r.Start(kBytes, sizeof kBytes);
  r.Skip(3);
  EXPECT_EQ(r.Position(), 1u);  // aligns first
  EXPECT_EQ(r.Read(8), 0x34u);
  r.Skip(1);
  r.Seek(2);  // from byte 3 on
  EXPECT_EQ(r.Position(), 5u);
  EXPECT_EQ(r.Read(8), 0xBCu);
  r.Seek(1);
  EXPECT_EQ(r.Position(), 7u);  // the end itself is a place to seek to
  EXPECT_THROW(r.Peek(1), BitReaderError);
  EXPECT_THROW(r.Seek(1), BitReaderError);
  r.Restart(6);
  EXPECT_EQ(r.Read(8), 0xDEu);
  EXPECT_THROW(r.Restart(8), BitReaderError);
  r.Restart(0);
  EXPECT_EQ(r.ReadSigned(32), int32_t(0x12345678));
}

// Ranges of 0 to 9 bytes give exactly their bits, in reads of any width.
TEST(BitReaderTest, ShortRangesGiveExactlyTheirBits) {
  const std::vector<uint8_t> bytes = {0xFF, 0x00, 0xA5, 0x5A, 0x81, 0x7E, 0xC3, 0x3C, 0x99};
  for (size_t length = 0; length <= bytes.size(); ++length) {
    for (int width : {1, 3, 7, 8, 13, 32}) {
      BitReader r;
      r.Start(bytes.data(), length);
      size_t bits = 0;
      uint64_t acc = 0;
      try {
        for (;;) {
          acc = (acc << width) ^ r.Read(width);
          bits += size_t(width);
        }
      } catch (const BitReaderError&) {
      }
      EXPECT_EQ(bits, length * 8 / size_t(width) * size_t(width)) << length << " " << width;
      EXPECT_EQ(r.BitsLeft(), length * 8 - bits);
      if (width == 8) {
        uint64_t want = 0;
        for (size_t i = 0; i < length && i < 8; ++i) want = (want << 8) ^ bytes[i];
        if (length <= 8) {
          EXPECT_EQ(acc, want);
        }
      }
    }
  }
}

}  // namespace
