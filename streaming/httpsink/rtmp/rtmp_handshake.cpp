/*
 * Computes the digests of the RTMP handshake and builds its reply blocks. CopyC1 stores the peer's
 * block and tries both digest schemes on it, and WriteReply later uses the result to sign S1 and
 * S2 or to fall back to the plain echo. RtmpBuildC2 does the matching work for the publishing
 * client. The text part of a key signs C1 and S1, while the full key derives the one-time key that
 * signs C2 or S2.
 */
#include "rtmp/rtmp_handshake.h"

#include <crypto++/hmac.h>
#include <crypto++/osrng.h>
#include <crypto++/sha.h>

#include <cstring>
#include <random>

namespace velkhttpsink {

void RtmpRandomBytes(uint8_t* bytes, size_t count) {
  try {
    CryptoPP::AutoSeededRandomPool pool;
    pool.GenerateBlock(bytes, count);
  } catch (const CryptoPP::Exception&) {
    // No system entropy: the OS generator behind random_device.
    std::random_device device;
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(device());
  }
  // Clearing the top bit keeps each byte below 128 for both sources, for example 0xC5 becomes
  // 0x45.
  for (size_t i = 0; i < count; ++i) bytes[i] &= 0x7F;
}

void RtmpHmacSha256(const uint8_t* key, size_t keyBytes, const uint8_t* a, size_t aBytes, const uint8_t* b,
                    size_t bBytes, uint8_t out[32]) {
  CryptoPP::HMAC<CryptoPP::SHA256> mac(key, keyBytes);
  // The input comes in two pieces so that a caller can leave out a gap between them; a piece of
  // size zero is skipped and may be null.
  if (aBytes) mac.Update(a, aBytes);
  if (bBytes) mac.Update(b, bBytes);
  mac.Final(out);
}

uint32_t RtmpDigestPosition(const uint8_t* block, int scheme) {
  const uint32_t base = scheme == 0 ? 8 : 772;
  const uint32_t sum = uint32_t(block[base]) + block[base + 1] + block[base + 2] + block[base + 3];
  // Four bytes that sum to 1000 give 272, so position 284 in scheme 0 and 1048 in scheme 1. The
  // largest result is 727 + 776 = 1503, which leaves room for 32 digest bytes inside the block.
  return sum % 728 + base + 4;
}

void RtmpBlockDigest(const uint8_t* block, uint32_t position, const uint8_t* key, size_t keyBytes, uint8_t out[32]) {
  // The digest's own 32 bytes are left out, so the result is the same before and after it is
  // stored in the block.
  RtmpHmacSha256(key, keyBytes, block, position, block + position + 32, RTMP_HANDSHAKE_BLOCK - position - 32, out);
}

int RtmpC1Scheme(const uint8_t* c1) {
  for (int scheme = 0; scheme < 2; ++scheme) {
    const uint32_t pos = RtmpDigestPosition(c1, scheme);
    uint8_t digest[32];
    RtmpBlockDigest(c1, pos, kRtmpClientKey.data(), RTMP_CLIENT_TEXT_KEY, digest);
    if (std::memcmp(digest, c1 + pos, 32) == 0) return scheme;
  }
  return -1;
}

void RtmpBuildC2(const uint8_t* s1, uint8_t* c2) {
  RtmpRandomBytes(c2, RTMP_HANDSHAKE_BLOCK);
  const uint32_t pos = RtmpDigestPosition(s1, 0);
  uint8_t key[32];
  // The 32 bytes at S1's scheme 0 position become a key, which then signs the first 1504 bytes of
  // C2; the signature replaces the last 32 random bytes.
  RtmpHmacSha256(kRtmpClientKey.data(), kRtmpClientKey.size(), s1 + pos, 32, nullptr, 0, key);
  RtmpHmacSha256(key, 32, c2, RTMP_HANDSHAKE_BLOCK - 32, nullptr, 0, c2 + RTMP_HANDSHAKE_BLOCK - 32);
}

CRtmpHandshakeMsg::CRtmpHandshakeMsg(CMediaInfo* mi, CNetworkInfo* c, RtmpHandshakeKind k) : CRtmpMsg(mi, c), kind(k) {}

void CRtmpHandshakeMsg::CopyC1(const uint8_t* bytes) {
  std::memcpy(c1, bytes, RTMP_HANDSHAKE_BLOCK);
  peerTime = GetU32(c1);
  c1Scheme = RtmpC1Scheme(c1);
}

namespace {

// Plain S2: the peer's time, four zero bytes, C1 from byte 8 on.
void PlainS2(uint32_t peerTime, const uint8_t* c1, uint8_t* s2) {
  s2[0] = uint8_t(peerTime >> 24);
  s2[1] = uint8_t(peerTime >> 16);
  s2[2] = uint8_t(peerTime >> 8);
  s2[3] = uint8_t(peerTime);
  std::memset(s2 + 4, 0, 4);
  std::memcpy(s2 + 8, c1 + 8, RTMP_HANDSHAKE_BLOCK - 8);
}

}  // namespace

bool CRtmpHandshakeMsg::WriteReply(RtmpBytes* out) {
  // The reply is appended, so bytes already rendered into the buffer stay in front of it.
  const size_t start = out->size();
  RtmpHandshakeKind k = kind;
  if (k == RTMP_HS_DIGEST && c1Scheme < 0) k = RTMP_HS_PLAIN;
  switch (k) {
    case RTMP_HS_S0S1:
    case RTMP_HS_PLAIN:
    case RTMP_HS_DIGEST: {
      const size_t total = k == RTMP_HS_S0S1 ? 1 + RTMP_HANDSHAKE_BLOCK : 1 + 2 * RTMP_HANDSHAKE_BLOCK;
      out->resize(start + total);
      uint8_t* p = out->data() + start;
      p[0] = RTMP_VERSION;
      RtmpRandomBytes(p + 1, total - 1);
      uint8_t* s1 = p + 1;
      // For RTMP_HS_S0S1 the buffer ends here, so only the two longer kinds may write through s2.
      uint8_t* s2 = s1 + RTMP_HANDSHAKE_BLOCK;
      std::memset(s1, 0, 8);
      if (k == RTMP_HS_PLAIN) PlainS2(peerTime, c1, s2);
      if (k == RTMP_HS_DIGEST) {
        // A nonzero byte 4 marks the digest form; the server reader looks at the same byte of C1.
        s1[4] = 3;
        s1[5] = 0;
        s1[6] = 1;
        s1[7] = 1;
        // This must follow the random fill and the version bytes, because the position and the
        // digest both depend on them.
        const uint32_t pos = RtmpDigestPosition(s1, c1Scheme);
        RtmpBlockDigest(s1, pos, kRtmpServerKey.data(), RTMP_SERVER_TEXT_KEY, s1 + pos);
        uint8_t key[32];
        RtmpHmacSha256(kRtmpServerKey.data(), kRtmpServerKey.size(), c1 + RtmpDigestPosition(c1, c1Scheme), 32, nullptr,
                       0, key);
        RtmpHmacSha256(key, 32, s2, RTMP_HANDSHAKE_BLOCK - 32, nullptr, 0, s2 + RTMP_HANDSHAKE_BLOCK - 32);
      }
      return true;
    }
    case RTMP_HS_S2:
      out->resize(start + RTMP_HANDSHAKE_BLOCK);
      PlainS2(peerTime, c1, out->data() + start);
      return true;
    default:
      return true;
  }
}

}  // namespace velkhttpsink
