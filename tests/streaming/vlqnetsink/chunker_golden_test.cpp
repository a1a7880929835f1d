// The chunker's and the RTP profile's output for one fixed stream with
// garbage, stray sync bytes and cut packets, fed in pieces of several
// sizes, pinned by its MD5.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest.h"
#include "rtp_packetizer.h"
#include "ts_chunker.h"

namespace {

using vlqnetsink::CRtpMpeg2TsProfile;
using vlqnetsink::CTransportStreamParser;
using Bytes = std::vector<BYTE>;

constexpr size_t kP = 188;

// Packets of varied bytes (a 0x47 inside now and then) between garbage,
// stray sync bytes and packets cut short.
Bytes GoldenInput() {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return BYTE(seed >> 16);
  };
  Bytes s;
  auto packets = [&](int n) {
    for (int k = 0; k < n; ++k) {
      s.push_back(0x47);
      for (size_t i = 1; i < kP; ++i) s.push_back(next());
    }
  };
  auto garbage = [&](size_t n, size_t sync_at) {
    for (size_t i = 0; i < n; ++i) s.push_back(i == sync_at ? BYTE(0x47) : BYTE(next() | 0x80));
  };
  auto cut = [&](size_t n) {
    s.push_back(0x47);
    for (size_t i = 1; i < n; ++i) s.push_back(next());
  };
  packets(10);
  garbage(3, 99);
  packets(2);
  cut(100);
  packets(9);
  garbage(50, 20);
  packets(1);
  garbage(1, 0);
  packets(15);
  cut(187);
  packets(3);
  garbage(200, 11);
  cut(1);
  packets(8);
  return s;
}

std::string Hex(int32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08x", uint32_t(v));
  return b;
}

TEST(NetSinkChunkerOutput, BytesAreUnchanged) {
  const Bytes input = GoldenInput();
  std::string chunks, rtp;
  for (size_t piece : {size_t(1), size_t(5), kP - 1, kP, kP + 1, size_t(700), size_t(1316), size_t(5000),
                       input.size()}) {
    chunks += "piece " + std::to_string(piece) + "\n";
    rtp += "piece " + std::to_string(piece) + "\n";
    CTransportStreamParser chunker;
    CRtpMpeg2TsProfile profile;
    for (size_t at = 0; at < input.size(); at += piece) {
      const int n = int(std::min(piece, input.size() - at));
      // The push and the kept length in that order (the operands of + are
      // not sequenced).
      const HRESULT pushed = chunker.Push(input.data() + at, n);
      chunks += Hex(pushed) + " kept " + std::to_string(chunker.GetKeptLength()) + "\n";
      for (;;) {
        BYTE* chunk = nullptr;
        int length = 0;
        ASSERT_EQ(S_OK, chunker.Pop(&chunk, &length));
        if (!chunk) break;
        chunks += "chunk " + std::to_string(length) + "\n";
        chunks.append(reinterpret_cast<const char*>(chunk), size_t(length));
        delete[] chunk;
      }
      profile.PutData(input.data() + at, n, 0);
      rtp += "put " + std::to_string(profile.GetReadyCount()) + " " + std::to_string(profile.GetPendingPackets()) +
             " " + std::to_string(profile.GetPartialLength()) + "\n";
    }
    rtp += profile.Flush() ? "flush\n" : "no flush\n";
    BYTE payload[2000];
    while (profile.PreparePacket(0)) {
      const int length = profile.GetPayload(payload, int(sizeof payload));
      rtp += "payload " + std::to_string(length) + "\n";
      if (length <= 0) break;
      rtp.append(reinterpret_cast<const char*>(payload), size_t(length));
    }
  }
  EXPECT_EQ("3a3a835ba40ad073b13dae66df550db0", velktest::md5_hex(chunks)) << chunks.size() << " bytes";
  EXPECT_EQ("d2021fbb7adbea27e9d75376000274a0", velktest::md5_hex(rtp)) << rtp.size() << " bytes";
}

}  // namespace
