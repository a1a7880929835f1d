// The RTMP handshake: the plain form, in which S2 echoes C1, and the digest
// form, in which C1, S1 and S2 carry HMAC-SHA256 digests at positions
// computed from the block's own bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rtmp/rtmp_chunk.h"

namespace velkhttpsink {

constexpr uint32_t RTMP_HANDSHAKE_BLOCK = 1536;
constexpr uint32_t RTMP_VERSION = 3;

namespace rtmpkeys {
constexpr uint8_t kTail[32] = {0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0,
                               0xD1, 0x02, 0x9E, 0x7E, 0x57, 0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80,
                               0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB, 0x31, 0xAE};
template <size_t N>
constexpr std::array<uint8_t, N - 1 + 32> Make(const char (&text)[N]) {
  std::array<uint8_t, N - 1 + 32> k{};
  for (size_t i = 0; i + 1 < N; ++i) k[i] = uint8_t(text[i]);
  for (size_t i = 0; i < 32; ++i) k[N - 1 + i] = kTail[i];
  return k;
}
}  // namespace rtmpkeys

// The client key: a 30-character text and a 32-byte constant; the server
// key: a 36-character text and the same constant.
inline constexpr std::array<uint8_t, 62> kRtmpClientKey = rtmpkeys::Make("Genuine Adobe Flash Player 001");
inline constexpr std::array<uint8_t, 68> kRtmpServerKey = rtmpkeys::Make("Genuine Adobe Flash Media Server 001");
constexpr size_t RTMP_CLIENT_TEXT_KEY = 30;
constexpr size_t RTMP_SERVER_TEXT_KEY = 36;

// Handshake reply kinds.
using RtmpHandshakeKind = int32_t;
constexpr RtmpHandshakeKind RTMP_HS_S0S1 = 1;
constexpr RtmpHandshakeKind RTMP_HS_PLAIN = 2;
constexpr RtmpHandshakeKind RTMP_HS_S2 = 3;
constexpr RtmpHandshakeKind RTMP_HS_DIGEST = 4;

// Random bytes, each 0 to 127, from Crypto++'s auto-seeded generator.
void RtmpRandomBytes(uint8_t* bytes, size_t count);

void RtmpHmacSha256(const uint8_t* key, size_t keyBytes, const uint8_t* a, size_t aBytes, const uint8_t* b,
                    size_t bBytes, uint8_t out[32]);
// Digest position of a 1536-byte block by scheme (0 or 1).
uint32_t RtmpDigestPosition(const uint8_t* block, int scheme);
// HMAC-SHA256 over the block without the 32 bytes at `position`.
void RtmpBlockDigest(const uint8_t* block, uint32_t position, const uint8_t* key, size_t keyBytes, uint8_t out[32]);
// 0 or 1 when C1 carries a valid digest at that scheme, else -1.
int RtmpC1Scheme(const uint8_t* c1);
// The publish client's C2 from the server's S1.
void RtmpBuildC2(const uint8_t* s1, uint8_t* c2);

class CRtmpHandshakeMsg : public CRtmpMsg {
 public:
  CRtmpHandshakeMsg(CMediaInfo* mi, CNetworkInfo* c, RtmpHandshakeKind kind);
  ~CRtmpHandshakeMsg() override = default;
  // Takes C1 and finds its scheme.
  void CopyC1(const uint8_t* c1);
  // The reply for the kind: 1537, 3073 or 1536 bytes (0 for another kind).
  // A digest request whose C1 has no valid digest gets the plain reply.
  bool WriteReply(RtmpBytes* out) override;

  RtmpHandshakeKind kind;
  uint32_t peerTime = 0;
  uint8_t c1[RTMP_HANDSHAKE_BLOCK] = {};
  int c1Scheme = -1;
};

}  // namespace velkhttpsink
