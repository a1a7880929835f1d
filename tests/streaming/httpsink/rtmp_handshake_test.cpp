// The RTMP handshake of both handlers: plain and digest replies checked
// against the openssl program's HMAC-SHA256 over the same ranges, the
// publish client's C2, C2 split across reads, and first bytes that are not
// version 3.
#include <gtest/gtest.h>

#include <random>

#include "rtmp_support.h"

using namespace rtmptest;

namespace {

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(g());
  return b;
}

bool AllBelow128(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] >= 128) return false;
  return true;
}

// C0 and a C1 asking for the digest handshake, its digest at `scheme`
// computed by openssl.
Bytes DigestC0C1(int scheme, uint32_t seed) {
  Bytes b = RandomBytes(1537, seed);
  b[0] = 3;
  uint8_t* c1 = b.data() + 1;
  std::fill(c1, c1 + 4, 0);
  c1[4] = 9, c1[5] = 0, c1[6] = 124, c1[7] = 2;
  const uint32_t pos = RtmpDigestPosition(c1, scheme);
  const std::string hex = OpensslHmac(kRtmpClientKey.data(), 30, Without(c1, pos));
  for (int i = 0; i < 32; ++i) c1[pos + i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return b;
}

TEST(RtmpHandshake, PlainC0C1GetsS1OfZerosAndS2EchoingC1) {
  ServerRig rig;
  Bytes c0c1 = RandomBytes(1537, 1);
  c0c1[0] = 3;
  c0c1[1] = 0x01, c0c1[2] = 0x02, c0c1[3] = 0x03, c0c1[4] = 0x04;
  std::fill(c0c1.begin() + 5, c0c1.begin() + 9, 0);
  ASSERT_TRUE(rig.Feed(c0c1));
  const Bytes r = rig.Send();
  ASSERT_EQ(3073u, r.size());
  EXPECT_EQ(3, r[0]);
  EXPECT_EQ(Bytes(8, 0), Bytes(r.begin() + 1, r.begin() + 9));
  EXPECT_TRUE(AllBelow128(r.data() + 9, 1528));
  const Bytes s2(r.begin() + 1537, r.end());
  EXPECT_EQ(Bytes({1, 2, 3, 4, 0, 0, 0, 0}), Bytes(s2.begin(), s2.begin() + 8));
  EXPECT_EQ(Bytes(c0c1.begin() + 9, c0c1.end()), Bytes(s2.begin() + 8, s2.end()));
  EXPECT_EQ(RTMP_SERVER_EXPECT_C2, rig.handler.Reader().HandshakeState());
}

TEST(RtmpHandshake, LoneC0GetsS0S1AndTheC1AfterItAPlainS2) {
  ServerRig rig;
  ASSERT_TRUE(rig.Feed({3}));
  const Bytes s0s1 = rig.Send();
  ASSERT_EQ(1537u, s0s1.size());
  EXPECT_EQ(3, s0s1[0]);
  EXPECT_EQ(Bytes(8, 0), Bytes(s0s1.begin() + 1, s0s1.begin() + 9));
  EXPECT_EQ(RTMP_SERVER_EXPECT_C1, rig.handler.Reader().HandshakeState());
  Bytes c1 = RandomBytes(1536, 2);
  c1[0] = 0, c1[1] = 0, c1[2] = 0x10, c1[3] = 0x20;
  // C1 in two reads: the first is kept, not refused.
  ASSERT_TRUE(rig.Feed(Bytes(c1.begin(), c1.begin() + 700)));
  EXPECT_TRUE(rig.Send().empty());
  ASSERT_TRUE(rig.Feed(Bytes(c1.begin() + 700, c1.end())));
  const Bytes s2 = rig.Send();
  ASSERT_EQ(1536u, s2.size());
  EXPECT_EQ(Bytes({0, 0, 0x10, 0x20, 0, 0, 0, 0}), Bytes(s2.begin(), s2.begin() + 8));
  EXPECT_EQ(Bytes(c1.begin() + 8, c1.end()), Bytes(s2.begin() + 8, s2.end()));
}

// Both schemes: S1's digest sits where S1's own bytes put it for C1's
// scheme, and S2 is signed with the key derived from C1's digest.
TEST(RtmpHandshake, DigestRepliesMatchOpensslForBothSchemes) {
  for (int scheme = 0; scheme < 2; ++scheme) {
    SCOPED_TRACE(scheme);
    const Bytes c0c1 = DigestC0C1(scheme, 10 + scheme);
    const uint8_t* c1 = c0c1.data() + 1;
    ASSERT_EQ(scheme, RtmpC1Scheme(c1));
    ServerRig rig;
    ASSERT_TRUE(rig.Feed(c0c1));
    const Bytes r = rig.Send();
    ASSERT_EQ(3073u, r.size());
    EXPECT_EQ(3, r[0]);
    const uint8_t* s1 = r.data() + 1;
    const uint8_t* s2 = r.data() + 1537;
    EXPECT_EQ(Bytes({0, 0, 0, 0, 3, 0, 1, 1}), Bytes(s1, s1 + 8));
    const uint32_t pos = RtmpDigestPosition(s1, scheme);
    EXPECT_EQ(OpensslHmac(kRtmpServerKey.data(), 36, Without(s1, pos)), Hex(s1 + pos, 32));
    // ffmpeg and librtmp look for S1's digest at either scheme; it must be
    // at the position S1's own bytes give for this scheme.
    const uint32_t c1pos = RtmpDigestPosition(c1, scheme);
    const std::string keyHex = OpensslHmac(kRtmpServerKey.data(), 68, Bytes(c1 + c1pos, c1 + c1pos + 32));
    Bytes key;
    for (int i = 0; i < 32; ++i) key.push_back(uint8_t(std::stoi(keyHex.substr(2 * i, 2), nullptr, 16)));
    EXPECT_EQ(OpensslHmac(key.data(), 32, Bytes(s2, s2 + 1504)), Hex(s2 + 1504, 32));
    Bytes s1Random(s1 + 8, s1 + pos);
    s1Random.insert(s1Random.end(), s1 + pos + 32, s1 + 1536);
    EXPECT_TRUE(AllBelow128(s1Random.data(), s1Random.size()));
    EXPECT_TRUE(AllBelow128(s2, 1504));
  }
}

TEST(RtmpHandshake, DigestRequestWithoutValidDigestGetsThePlainReply) {
  Bytes c0c1 = DigestC0C1(0, 20);
  c0c1[1 + RtmpDigestPosition(c0c1.data() + 1, 0)] ^= 1;  // spoil the digest
  ASSERT_EQ(-1, RtmpC1Scheme(c0c1.data() + 1));
  ServerRig rig;
  ASSERT_TRUE(rig.Feed(c0c1));
  const Bytes r = rig.Send();
  ASSERT_EQ(3073u, r.size());
  EXPECT_EQ(Bytes(8, 0), Bytes(r.begin() + 1, r.begin() + 9));
  EXPECT_EQ(Bytes(c0c1.begin() + 9, c0c1.end()), Bytes(r.begin() + 1537 + 8, r.end()));
}

TEST(RtmpHandshake, PublishClientSendsC0C1AndAC2SignedFromS1) {
  CNetworkInfo net;
  velkhttpsink::testing::FakeMediaInfo info;
  CRtmpPubHandler pub(&info, &net);
  Bytes buf(8192);
  bool complete = false, close = false, upgraded = false;
  ASSERT_EQ(1537u, pub.OnSend(buf.data(), 8192, &complete, &close, &upgraded));
  EXPECT_EQ(3, buf[0]);
  EXPECT_EQ(Bytes(8, 0), Bytes(buf.begin() + 1, buf.begin() + 9));
  EXPECT_TRUE(AllBelow128(buf.data() + 9, 1528));
  EXPECT_EQ(0u, pub.OnSend(buf.data(), 8192, &complete, &close, &upgraded));

  Bytes s012 = RandomBytes(3073, 30);
  s012[0] = 3;
  bool waiting = true;
  // S0+S1+S2 in three reads, the last with a Set Chunk Size behind it.
  Bytes tail(s012.begin() + 3000, s012.end());
  const Bytes setChunk = Chunks(2, 1, 0, {0, 0, 0x10, 0});
  tail.insert(tail.end(), setChunk.begin(), setChunk.end());
  ASSERT_TRUE(pub.OnReceive(s012.data(), 1000, nullptr, &waiting));
  EXPECT_FALSE(waiting);
  ASSERT_TRUE(pub.OnReceive(s012.data() + 1000, 2000, nullptr, &waiting));
  EXPECT_EQ(RTMP_PUB_RECEIVE_S012, pub.HandshakeState());
  ASSERT_TRUE(pub.OnReceive(tail.data(), uint32_t(tail.size()), nullptr, &waiting));
  EXPECT_EQ(RTMP_PUB_SEND_C2, pub.HandshakeState());
  EXPECT_EQ(4096u, pub.Client().ChunkSize());

  ASSERT_EQ(1536u, pub.OnSend(buf.data(), 8192, &complete, &close, &upgraded));
  EXPECT_EQ(RTMP_PUB_ESTABLISHED, pub.HandshakeState());
  const uint8_t* s1 = s012.data() + 1;
  const uint32_t pos = RtmpDigestPosition(s1, 0);
  const std::string keyHex = OpensslHmac(kRtmpClientKey.data(), 62, Bytes(s1 + pos, s1 + pos + 32));
  Bytes key;
  for (int i = 0; i < 32; ++i) key.push_back(uint8_t(std::stoi(keyHex.substr(2 * i, 2), nullptr, 16)));
  EXPECT_EQ(OpensslHmac(key.data(), 32, Bytes(buf.begin(), buf.begin() + 1504)), Hex(buf.data() + 1504, 32));
  EXPECT_TRUE(AllBelow128(buf.data(), 1504));
}

// The random bytes come from their own generator: the C library's shared
// sequence is neither drawn from nor reseeded.
TEST(RtmpHandshake, RandomBytesLeaveRandAlone) {
  srand(77);
  const int first = rand();
  srand(77);
  ServerRig rig;
  ASSERT_TRUE(rig.Feed(DigestC0C1(0, 50)));
  ASSERT_EQ(3073u, rig.Send().size());
  CNetworkInfo net;
  velkhttpsink::testing::FakeMediaInfo info;
  CRtmpPubHandler pub(&info, &net);
  EXPECT_EQ(first, rand());
}

TEST(RtmpHandshake, PublishClientClosesOnAServerVersionOtherThan3) {
  CNetworkInfo net;
  velkhttpsink::testing::FakeMediaInfo info;
  CRtmpPubHandler pub(&info, &net);
  Bytes buf(8192);
  bool complete = false, close = false, upgraded = false, waiting = false;
  ASSERT_EQ(1537u, pub.OnSend(buf.data(), 8192, &complete, &close, &upgraded));
  Bytes s012(3073, 1);
  s012[0] = 6;
  EXPECT_FALSE(pub.OnReceive(s012.data(), 3073, nullptr, &waiting));
}

// C2 in two reads (1000 + 536) with a connect behind it in the second: only
// the bytes after C2 are read as chunks.
TEST(RtmpHandshake, C2SplitWithChunksBehindIsParsed) {
  ServerRig rig;
  Bytes c0c1(1537, 0);
  c0c1[0] = 3;
  ASSERT_TRUE(rig.Feed(c0c1));
  ASSERT_EQ(3073u, rig.Send().size());
  const Bytes c2 = RandomBytes(1536, 40);
  ASSERT_TRUE(rig.Feed(Bytes(c2.begin(), c2.begin() + 1000)));
  EXPECT_EQ(RTMP_SERVER_EXPECT_C2, rig.handler.Reader().HandshakeState());
  EXPECT_TRUE(rig.Send().empty());
  ASSERT_TRUE(rig.Feed(Cat({Bytes(c2.begin() + 1000, c2.end()), ConnectChunks()})));
  std::vector<Msg> msgs;
  ASSERT_TRUE(ReadMessages(rig.Send(), &msgs));
  ASSERT_EQ(5u, msgs.size());
  EXPECT_EQ("_result", msgs[4].Text(0));
  EXPECT_EQ("live", rig.handler.Reader().AppName());
}

// The whole exchange one byte per read: every partial unit is kept.
TEST(RtmpHandshake, OneByteReadsAreKeptUntilEachUnitIsWhole) {
  ServerRig rig;
  Bytes c1(1536, 0);
  Bytes all = Cat({Bytes{3}, c1, Bytes(1536, 7), ConnectChunks(), CreateStreamChunks(2)});
  Bytes replies;
  for (uint8_t b : all) {
    ASSERT_TRUE(rig.Feed({b}));
    const Bytes r = rig.Send();
    replies.insert(replies.end(), r.begin(), r.end());
  }
  // S0+S1 for the lone C0, then S2, then the two command replies.
  ASSERT_GT(replies.size(), 3073u);
  std::vector<Msg> msgs;
  ASSERT_TRUE(ReadMessages(Bytes(replies.begin() + 3073, replies.end()), &msgs));
  ASSERT_EQ(6u, msgs.size());
  EXPECT_EQ("_result", msgs[4].Text(0));
  EXPECT_EQ("_result", msgs[5].Text(0));
  EXPECT_EQ("2", msgs[5].Text(1));
}

TEST(RtmpHandshake, FirstByteOtherThan3Closes) {
  for (uint8_t version : {uint8_t(6), uint8_t(0), uint8_t(0x16)}) {
    ServerRig rig;
    Bytes c0c1(1537, 0);
    c0c1[0] = version;
    EXPECT_FALSE(rig.Feed(Bytes(c0c1.begin(), c0c1.begin() + 1))) << int(version);
    ServerRig rig2;
    EXPECT_FALSE(rig2.Feed(c0c1)) << int(version);
    EXPECT_TRUE(rig2.Send().empty());
  }
}

}  // namespace
