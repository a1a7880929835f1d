// The K28_HN video pin's format block (MPEG2VIDEOINFO with its 86-byte
// sequence header) for the card's sizes and rates, pinned by MD5.
#include <gtest/gtest.h>

#include "cap_device_k28.h"
#include "digest.h"

using VelkCapAPI::CCapDeviceK28_HN;

// Pins the whole block by one hash, so a changed byte in a fixed field fails a row just as a wrong
// size or rate does. The rows run from a rate of 0 at 16 x 16 up to 4095 x 4095, the largest value
// that 12 bits hold.
TEST(CapModelK28FormatBlockOutput, BytesAreUnchanged) {
  struct Case {
    DWORD width, height, rate;
    const char* md5;
  };
  const Case cases[] = {
      {1920, 1080, 2997, "0c14ff1ca3b0422a9aa544a39f0271d7"},
      {1920, 1080, 5994, "41bc897d206a1d69971d56e513dcb452"},
      {1280, 720, 6000, "a20dd3b651076af72c2a91bb5fa425e1"},
      {1280, 720, 5000, "fb8ea5828ed228d89aa2c7e36e4f1b5a"},
      {720, 576, 2500, "a2533f7a7aa0c4b68ee7720898b57436"},
      {720, 480, 2997, "0c1e8996e0b2e9f2df2e62383c6d14df"},
      {640, 480, 3000, "58c3c518a33232dfdca283f09c8224a1"},
      {352, 288, 2500, "864094e05bace7824b611564db4f66d2"},
      {1440, 1080, 2397, "585f5a7196282d83595f35f0eb22fd15"},
      {4095, 4095, 2400, "9112609d36498b6912c0a8bfb33e72ca"},
      {16, 16, 0, "559c5099e4204855b254013108b9a6de"},
  };
  for (const Case& c : cases) {
    // Zeroed for each row, so a byte the builder leaves alone hashes as 0 and not as stack
    // contents.
    BYTE block[CCapDeviceK28_HN::kVideoFormatBlockSize] = {};
    CCapDeviceK28_HN::BuildVideoFormatBlock(c.width, c.height, c.rate, block);
    EXPECT_EQ(c.md5, velktest::md5_hex(block, sizeof block)) << c.width << "x" << c.height << "@" << c.rate;
  }
}
