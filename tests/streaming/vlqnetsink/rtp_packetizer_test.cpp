// The RTP packetizer with the MPEG-2 TS profile (payload type 33): payloads
// of 7 whole packets, the fixed RTP header, the 90 kHz clock, and the last,
// shorter payload that Flush makes at the end of the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtp_packetizer.h"

namespace {

using vlqnetsink::CRtpMpeg2TsProfile;
using vlqnetsink::CRtpPacketizer;
using Bytes = std::vector<BYTE>;

constexpr int P = 188;

Bytes Packets(int first, int count) {
  Bytes out;
  for (int n = first; n < first + count; ++n) {
    Bytes p(P);
    p[0] = 0x47;
    for (int i = 1; i < P; ++i) {
      const BYTE b = BYTE(n * 13 + i * 3 + 2);
      p[size_t(i)] = b == 0x47 ? 0x46 : b;
    }
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

uint16_t Be16(const BYTE* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Be32(const BYTE* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

TEST(RtpTsProfile, CollectsSevenWholePacketsToAPayload) {
  struct Case {
    const char* name;
    std::vector<Bytes> puts;
    size_t ready;  // 1316-byte payloads
    int pending;   // whole packets waiting for a seventh
    int partial;   // bytes of a packet whose rest has not come
  };
  const Bytes forty = Packets(0, 40);
  const std::vector<Case> cases = {
      {"seven packets", {Packets(0, 7)}, 1, 0, 0},
      {"six packets wait", {Packets(0, 6)}, 0, 6, 0},
      {"fourteen and a head", {Bytes(forty.begin(), forty.begin() + 14 * P + 100)}, 2, 0, 100},
      {"a head, its rest, then six more",
       {Bytes(forty.begin(), forty.begin() + 100), Bytes(forty.begin() + 100, forty.begin() + 7 * P)}, 1, 0, 0},
      {"a head that grows in small pieces",
       {Bytes(forty.begin(), forty.begin() + 10), Bytes(forty.begin() + 10, forty.begin() + 50)}, 0, 0, 50},
      {"garbage in front", {Cat(Bytes(77, 0x11), Packets(0, 8))}, 1, 1, 0},
      {"no sync byte", {Bytes(3000, 0x11)}, 0, 0, 0},
      {"a sync byte at the very end", {Cat(Packets(0, 2), Bytes{0x47})}, 0, 2, 1},
      {"empty", {Bytes()}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRtpMpeg2TsProfile profile;
    for (const Bytes& b : c.puts) profile.PutData(b.empty() ? nullptr : b.data(), int(b.size()), 0);
    EXPECT_EQ(c.ready, profile.GetReadyCount());
    EXPECT_EQ(c.pending, profile.GetPendingPackets());
    EXPECT_EQ(c.partial, profile.GetPartialLength());
  }
}

TEST(RtpPacketizer, PacketsCarryTheFixedHeaderAndSevenPackets) {
  CRtpPacketizer rtp;
  ASSERT_TRUE(rtp.CreateProfile(33));
  ASSERT_NE(nullptr, rtp.GetProfile());
  EXPECT_EQ(33, rtp.GetProfile()->GetPayloadNumber());
  const uint16_t first = rtp.GetSequenceNumber();
  EXPECT_LT(first, 32768);
  const Bytes stream = Packets(0, 35);
  // Fed in pieces that cut packets anywhere.
  for (size_t at = 0; at < stream.size(); at += 1000)
    rtp.GetProfile()->PutData(stream.data() + at, int(std::min<size_t>(1000, stream.size() - at)), 0);

  Bytes payloads;
  uint32_t ssrc = 0;
  BYTE packet[1500];
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const uint32_t time = 0xFFFFFF00u + uint32_t(k) * 3003u;  // rising, across the 32-bit wrap
    ASSERT_EQ(1328, rtp.BuildPacket(packet, 1500, time));
    EXPECT_EQ(0x80, packet[0]);  // version 2, no padding, no extension, no CSRC
    EXPECT_EQ(33, packet[1]);    // marker 0, payload type 33
    EXPECT_EQ(uint16_t(first + k), Be16(packet + 2));
    EXPECT_EQ(time, Be32(packet + 4));
    if (k == 0) ssrc = Be32(packet + 8);
    EXPECT_EQ(ssrc, Be32(packet + 8));
    payloads.insert(payloads.end(), packet + 12, packet + 1328);
  }
  EXPECT_TRUE(payloads == stream);
  EXPECT_EQ(ssrc, rtp.GetSsrc());
  EXPECT_EQ(-1, rtp.BuildPacket(packet, 1500, 0));
  EXPECT_EQ(uint16_t(first + 5), rtp.GetSequenceNumber());
}

TEST(RtpPacketizer, SequenceWrapsAndAPayloadThatDoesNotFitWaits) {
  CRtpPacketizer rtp;
  ASSERT_TRUE(rtp.CreateProfile(33));
  const Bytes stream = Packets(0, 7 * 70000 / 1000);  // 490 packets: 70 payloads
  rtp.GetProfile()->PutData(stream.data(), int(stream.size()), 0);
  BYTE packet[1500];
  // A payload must fit below the room after the header.
  EXPECT_EQ(-1, rtp.BuildPacket(packet, 1328, 0));
  EXPECT_EQ(-1, rtp.BuildPacket(packet, 12, 0));
  EXPECT_EQ(-1, rtp.BuildPacket(nullptr, 1500, 0));
  const uint16_t first = rtp.GetSequenceNumber();
  ASSERT_EQ(1328, rtp.BuildPacket(packet, 1329, 0));
  EXPECT_EQ(first, Be16(packet + 2));
  uint16_t last = first;
  for (int k = 1; k < 70; ++k) {
    ASSERT_EQ(1328, rtp.BuildPacket(packet, 1500, 0));
    EXPECT_EQ(uint16_t(last + 1), Be16(packet + 2));
    last = Be16(packet + 2);
  }

  // A new packetizer draws another synchronisation source.
  CRtpPacketizer other;
  EXPECT_NE(rtp.GetSsrc(), other.GetSsrc());
}

TEST(RtpPacketizer, FlushSendsTheWaitingWholePacketsAsALastShorterPayload) {
  CRtpPacketizer rtp;
  ASSERT_TRUE(rtp.CreateProfile(33));
  // Nine packets and the head of a tenth: one full payload, two packets
  // waiting, a partial one.
  const Bytes stream = Packets(0, 10);
  rtp.GetProfile()->PutData(stream.data(), 9 * P + 50, 0);
  BYTE packet[1500];
  ASSERT_EQ(1328, rtp.BuildPacket(packet, 1500, 100));
  const uint16_t seq = Be16(packet + 2);
  EXPECT_EQ(-1, rtp.BuildPacket(packet, 1500, 200));

  EXPECT_TRUE(rtp.Flush());
  ASSERT_EQ(12 + 2 * P, rtp.BuildPacket(packet, 1500, 300));
  EXPECT_EQ(uint16_t(seq + 1), Be16(packet + 2));
  EXPECT_EQ(300u, Be32(packet + 4));
  EXPECT_EQ(33, packet[1]);
  EXPECT_EQ(0, std::memcmp(packet + 12, stream.data() + 7 * P, 2 * P));
  // The partial packet is not sent, and nothing waits any more.
  EXPECT_EQ(-1, rtp.BuildPacket(packet, 1500, 400));
  EXPECT_FALSE(rtp.Flush());

  // Data after a flush collects anew.
  rtp.GetProfile()->PutData(stream.data(), 7 * P, 0);
  EXPECT_EQ(1328, rtp.BuildPacket(packet, 1500, 500));
  EXPECT_EQ(uint16_t(seq + 2), Be16(packet + 2));
}

TEST(RtpPacketizer, ProfilesAndTheRtpClock) {
  CRtpPacketizer rtp;
  BYTE packet[1500];
  EXPECT_EQ(-1, rtp.BuildPacket(packet, 1500, 0));  // no profile yet
  EXPECT_FALSE(rtp.Flush());
  EXPECT_FALSE(rtp.CreateProfile(96));
  EXPECT_EQ(nullptr, rtp.GetProfile());
  ASSERT_TRUE(rtp.CreateProfile(33));
  // A new profile drops what the old one collected.
  const Bytes stream = Packets(0, 7);
  rtp.GetProfile()->PutData(stream.data(), int(stream.size()), 0);
  ASSERT_TRUE(rtp.CreateProfile(33));
  EXPECT_EQ(-1, rtp.BuildPacket(packet, 1500, 0));

  struct Clock {
    int64_t stream_time;  // 100-ns units
    uint32_t rtp;
  };
  const Clock clocks[] = {
      {0, 0},
      {10000000, 90000},                             // one second
      {111, 0},                                      // 0.999 ticks, truncated
      {112, 1},
      {333667, 3003},                                // one frame at 29.97/s
      {(int64_t(1) << 32) * 1000 / 9 + 1000, 8},     // past the 32-bit wrap
      {int64_t(86400) * 10000000 * 30, uint32_t(uint64_t(86400) * 90000 * 30)},  // thirty days
  };
  for (const Clock& c : clocks) EXPECT_EQ(c.rtp, CRtpPacketizer::ToRtpTime(c.stream_time)) << c.stream_time;
}

}  // namespace
