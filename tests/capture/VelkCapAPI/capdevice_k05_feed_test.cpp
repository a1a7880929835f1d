// What the K05 hardware stream hands the recording object, for fixed
// streams of video and audio PES starts (key frames or not, adaptation
// fields of every length, start codes at the payload's end, damaged
// headers) fed in blocks of several sizes, pinned by its MD5.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cap_device_k05.h"
#include "digest.h"

namespace {

// The feed is the card's own class; a derived name reaches it.
struct FeedAccess : VelkCapAPI::CCapDeviceK05 {
  using Feed = CHwStreamFeed;
};
using Feed = FeedAccess::Feed;
using Bytes = std::vector<BYTE>;

constexpr size_t kP = 188;

// One packet: header, an adaptation field of `af` bytes when control
// holds it, then `payload` and 0xA5 filler.
Bytes Packet(int pid, bool start, int control, size_t af, const Bytes& payload, int cc) {
  Bytes p(kP, 0xA5);
  p[0] = 0x47;
  p[1] = BYTE((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = BYTE(pid);
  p[3] = BYTE((control << 4) | (cc & 0x0F));
  size_t at = 4;
  if (control & 2) {
    p[4] = BYTE(af);
    for (size_t i = 5; i < 5 + af && i < kP; ++i) p[i] = 0xFF;
    if (af > 0 && 5 < kP) p[5] = 0x00;
    at = 5 + af;
  }
  for (size_t i = 0; i < payload.size() && at + i < kP; ++i) p[at + i] = payload[i];
  return p;
}

// A PES head (`stamps` header data bytes) then NAL units of the given
// header bytes, each behind a 3- or 4-byte start code.
Bytes Pes(BYTE id, size_t stamps, const std::vector<BYTE>& nals, bool long_codes) {
  Bytes b = {0, 0, 1, id, 0, 0, 0x80, BYTE(stamps >= 5 ? 0x80 : 0), BYTE(stamps)};
  b.insert(b.end(), stamps, 0x21);
  for (BYTE h : nals) {
    if (long_codes) b.push_back(0);
    b.insert(b.end(), {0, 0, 1, h, 0x11, 0x22, 0x33});
  }
  return b;
}

// A stream from templates with random choices and a few damaged header
// bytes.
Bytes GoldenStream(uint32_t seed, int packets) {
  std::minstd_rand r(seed);
  Bytes s;
  int cc = 0;
  for (int k = 0; k < packets; ++k) {
    const uint32_t pick = r() % 16;
    const int pid = r() % 5 == 0 ? 0x45 : 0x44;
    const bool start = r() % 3 != 0;
    int control = 1 + int(r() % 3);
    if (r() % 20 == 0) control = 0;
    size_t af = 0;
    switch (r() % 6) {
      case 0: af = 0; break;
      case 1: af = 7; break;
      case 2: af = 182 - r() % 12; break;
      case 3: af = 183; break;
      case 4: af = 184 + r() % 60; break;
      default: af = r() % 180; break;
    }
    Bytes payload;
    if (pick < 4) {
      payload = Pes(0xE0, 5, {0x09, 0x67, 0x68, 0x65}, pick % 2 == 0);  // key frame
    } else if (pick < 7) {
      payload = Pes(0xE0, 10, {0x09, 0x41}, pick % 2 == 0);  // other picture
    } else if (pick == 7) {
      payload = Pes(BYTE(0xE0 + r() % 16), 0, {0x67}, false);
    } else if (pick == 8) {
      payload = Pes(0xC0, 5, {0x67}, false);  // audio: not video
    } else if (pick == 9) {
      payload = Pes(0xE0, size_t(r() % 256), {0x67}, false);  // header data past the payload
    } else if (pick == 10) {
      payload = {0, 0, 1, 0xE0, 0, 0};  // under 9 bytes of PES head
    } else if (pick == 11) {
      // A start code whose header byte is the payload's last one, or past it.
      payload = Pes(0xE0, 0, {}, false);
      const size_t head = 4 + ((control & 2) ? 1 + af : 0);
      const size_t room = head < kP ? kP - head : 0;
      const bool past = r() % 2 != 0;
      if (room > 12) {
        payload.resize(room, 0x55);
        payload[room - 4 + (past ? 1 : 0)] = 0;
        payload[room - 3 + (past ? 1 : 0)] = 0;
        payload[room - 2 + (past ? 1 : 0)] = 1;
        if (!past) payload[room - 1] = 0x67;
      }
    } else {
      payload = {BYTE(r()), BYTE(r()), BYTE(r()), BYTE(r())};
    }
    Bytes p = Packet(pid, start, control, af, payload, cc++);
    if (r() % 25 == 0) p[4 + r() % 12] = BYTE(r());  // damaged head
    s.insert(s.end(), p.begin(), p.end());
  }
  return s;
}

TEST(K05HwStreamFeedOutput, BytesAreUnchanged) {
  std::string record;
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Bytes s = GoldenStream(seed, 700);
    // Blocks of whole packets, then with a block that is not (from there on
    // everything passes as it comes), then with a lost sync byte.
    for (int road = 0; road < 3; ++road) {
      Feed feed;
      feed.Reset();
      Bytes in = s;
      if (road == 2) in[kP * 300] = 0x46;
      std::minstd_rand r(seed * 7 + uint32_t(road));
      size_t at = 0;
      int block = 0;
      while (at < in.size()) {
        size_t n = kP * (1 + r() % 9);
        if (road == 1 && ++block == 40) n = 1000;
        n = std::min(n, in.size() - at);
        const std::vector<BYTE>& out = feed.Push(in.data() + at, n);
        record += "seed " + std::to_string(seed) + " road " + std::to_string(road) + " at " + std::to_string(at) +
                  " out " + std::to_string(out.size()) + "\n";
        record.append(reinterpret_cast<const char*>(out.data()), out.size());
        at += n;
      }
    }
  }
  EXPECT_EQ("7576befca990d52dac1206f6e632efc4", velktest::md5_hex(record)) << record.size() << " bytes";
}

}  // namespace
