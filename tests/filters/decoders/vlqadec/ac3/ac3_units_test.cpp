// The core's small pieces: the frames' CRC-16, the bounded word reader, the
// inverse transforms against their sums, and the sync header against the
// toolkit's AC-3 header reader.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "ac3_bitstream.h"
#include "ac3_fixture.h"
#include "ac3_frame_writer.h"
#include "audio_headers.h"
#include "crc16.h"

namespace ac3test {
namespace {

TEST(Crc16, CheckValueAndSelfCheck) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(vlqadec::Crc16(text, sizeof text), 0xFEE8);
  uint8_t with_crc[11];
  std::copy(text, text + 9, with_crc);
  with_crc[9] = 0xFE;
  with_crc[10] = 0xE8;
  EXPECT_EQ(vlqadec::Crc16(with_crc, sizeof with_crc), 0);
  EXPECT_EQ(vlqadec::Crc16(text, 0), 0);
}

TEST(Ac3BitReader, ReadsAcrossWordsAndStopsAtTheEnd) {
  alignas(4) const uint8_t bytes[10] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xAA, 0xFF};
  vlqadec::Ac3BitReader r;
  r.Start(bytes, 1, 9);  // from the second byte, nine bytes long
  EXPECT_EQ(r.Read(4), 0x3u);
  EXPECT_EQ(r.Read(32), 0x456789ABu);  // crosses a word
  EXPECT_EQ(r.ReadSigned(4), -4);      // 0xC
  EXPECT_EQ(r.Read(24), 0xDEF0AAu);
  EXPECT_FALSE(r.Failed());
  EXPECT_EQ(r.BitPosition(), 72u);
  EXPECT_EQ(r.Read(1), 0u);  // beyond byte 9
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.Read(8), 0u);  // stays failed
}

TEST(Ac3Imdct, BothTransformsEqualTheirSums) {
  vlqadec::Ac3Imdct t;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const double pi = std::numbers::pi;
  for (int kind = 0; kind < 2; ++kind) {
    double x[256], row[256], second[256];
    for (int k = 0; k < 256; ++k) row[k] = x[k] = u(gen);
    if (kind == 0) t.Imdct512(row, second);
    else t.Imdct256(row, second);
    double worst = 0;
    for (int n = 0; n < 512; ++n) {
      double s = 0;
      if (kind == 0) {
        for (int k = 0; k < 256; ++k) s -= x[k] * std::cos(pi / 1024 * (2 * n + 257) * (2 * k + 1));
      } else {
        const int m = n % 256;
        for (int k = 0; k < 128; ++k) {
          const double a = pi / 512 * (2 * m + 1) * (2 * k + 1);
          s -= n < 256 ? x[2 * k] * std::cos(a) : x[2 * k + 1] * std::cos(a + pi / 2 * (2 * k + 1));
        }
      }
      worst = std::fmax(worst, std::fabs((n < 256 ? row[n] : second[n - 256]) - s));
    }
    EXPECT_LT(worst, 1e-9) << (kind == 0 ? "512" : "256");
  }
}

// The 7-byte header: accepted codes give the toolkit reader's rate and size
// (bsid up to 8); bsid 12 and more, frmsizecod 38 and more, fscod 3 are no
// frame; bsid 9 to 11 shift the rates, not the size.
TEST(Ac3SyncInfo, HeaderCases) {
  vlqadec::Ac3BitstreamState state;
  for (int fscod = 0; fscod < 4; ++fscod) {
    for (int code = 0; code < 64; ++code) {
      for (int bsid : {6, 8, 9, 10, 11, 12, 16}) {
        const uint8_t h[7] = {0x0B, 0x77, 0, 0, uint8_t(fscod << 6 | code), uint8_t(bsid << 3), 0x40};
        const int size = state.ParseSyncInfo(h);
        velkbits::Ac3Header ref;
        const bool ok = velkbits::ReadAc3Header(h, 7, &ref);
        if (fscod == 3 || code > 37 || bsid >= 12) {
          EXPECT_EQ(size, 0) << fscod << " " << code << " " << bsid;
          continue;
        }
        const uint32_t bytes = velkbits::Ac3FrameBytes(code, fscod);
        EXPECT_EQ(size, int(bytes));
        if (bsid <= 8) {
          ASSERT_TRUE(ok);
          EXPECT_EQ(uint32_t(size), ref.frame_size);
        }
      }
    }
  }
  const uint8_t no_sync[7] = {0x0B, 0x78, 0, 0, 0x10, 0x40, 0x40};
  EXPECT_EQ(state.ParseSyncInfo(no_sync), 0);
  // Sizes of the edge codes.
  const uint8_t odd441[7] = {0x0B, 0x77, 0, 0, uint8_t(1 << 6 | 1), 8 << 3, 0x40};
  EXPECT_EQ(state.ParseSyncInfo(odd441), 2 * (320 * 32 / 147 + 1));
  const uint8_t big32[7] = {0x0B, 0x77, 0, 0, uint8_t(2 << 6 | 37), 8 << 3, 0x40};
  EXPECT_EQ(state.ParseSyncInfo(big32), 3840);
}

}  // namespace
}  // namespace ac3test
