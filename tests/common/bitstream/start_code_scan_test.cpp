// The block start-code search against the byte-at-a-time one and against
// FindStartCode and EmulationPreventionSound: every start offset of
// buffers dense in zeros, 01 and 03 bytes, of sizes around the block
// width, codes and escapes straddling the blocks and the tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "h264_slice.h"
#include "nal_units.h"
#include "start_code_scan.h"

namespace {

// Bytes drawn mostly from 0, 1, 3 and 4 (the values the search tells
// apart), some of them any value.
std::vector<uint8_t> Dense(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 16;
    static const uint8_t kPick[8] = {0, 0, 0, 0, 1, 3, 3, 4};
    b = r % 5 == 0 ? uint8_t(r >> 3) : kPick[(r >> 3) % 8];
  }
  return v;
}

using velkbits::ScanSet;

void ExpectSame(const std::vector<uint8_t>& v, size_t from) {
  const uint8_t* p = v.data();
  const size_t code = velkbits::FindStartCode(p, v.size(), from);
  const bool want = code <= from || velkbits::EmulationPreventionSound(p + from, code - from);
  bool sound = true;
  ASSERT_EQ(code, velkbits::ScanStartCode(p, v.size(), from, &sound)) << v.size() << " from " << from;
  ASSERT_EQ(want, sound) << v.size() << " from " << from;
  ASSERT_EQ(code, velkbits::ScanStartCode(p, v.size(), from));
  for (ScanSet set : {ScanSet::kBytes, ScanSet::kSse2, ScanSet::kAvx2}) {
    bool set_sound = true;
    ASSERT_EQ(code, velkbits::ScanStartCodeWith(set, p, v.size(), from, &set_sound))
        << int(set) << ": " << v.size() << " from " << from;
    ASSERT_EQ(want, set_sound) << int(set) << ": " << v.size() << " from " << from;
  }
}

}  // namespace

TEST(StartCodeScan, MatchesTheByteSearchAndTheEscapeCheck) {
  for (size_t n = 0; n <= 100; ++n) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      const std::vector<uint8_t> v = Dense(n, seed * 7919u + uint32_t(n));
      for (size_t from = 0; from <= n; ++from) ExpectSame(v, from);
    }
  }
}

TEST(StartCodeScan, LongUnitsWithRareCodes) {
  // Long stretches without zero pairs, a code or an escape placed at each
  // offset around block edges and at the tail.
  for (size_t n : {64u, 65u, 100u, 1000u, 4099u}) {
    for (size_t at = 0; at + 4 <= n; at += (at < 40 || at + 40 > n) ? 1 : 13) {
      for (uint8_t third : {uint8_t(1), uint8_t(3), uint8_t(2)}) {
        for (uint8_t after : {uint8_t(0x80), uint8_t(0x02)}) {
          std::vector<uint8_t> v(n, 0x5A);
          v[at] = 0;
          v[at + 1] = 0;
          v[at + 2] = third;
          v[at + 3] = after;
          for (size_t from : {size_t(0), at > 0 ? at - 1 : 0, at, at + 1}) ExpectSame(v, from);
        }
      }
    }
  }
}

TEST(StartCodeScan, SetsThisMachineHas) {
  EXPECT_TRUE(velkbits::ScanSetSupported(ScanSet::kBytes));
  EXPECT_TRUE(velkbits::ScanSetSupported(ScanSet::kSse2));
  EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, velkbits::ScanSetSupported(ScanSet::kAvx2));
}

TEST(StartCodeScan, NullAndEmpty) {
  bool sound = true;
  EXPECT_EQ(0u, velkbits::ScanStartCode(nullptr, 0, 0, &sound));
  EXPECT_TRUE(sound);
  const uint8_t two[] = {0, 0};
  EXPECT_EQ(2u, velkbits::ScanStartCode(two, 2, 0, &sound));
  EXPECT_EQ(2u, velkbits::ScanStartCode(two, 2, 5, &sound));
  EXPECT_TRUE(sound);
}
