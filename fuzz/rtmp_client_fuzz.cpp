// The RTMP publish client's readers over hostile bytes: the server's
// S0+S1+S2, then chunks. The input is the stream, then five setting bytes:
// a seed of two for the cut points, one for the largest segment, one for
// flags (bit 0: the handshake completes with a valid S0 first; bit 1: the
// publish steps are queued and commands enabled; bit 2: prefix mode and the
// login's user mode), one unused. Every send stays within its buffer and
// nothing loops without end.
#include <cstdint>
#include <vector>

#include "fakes.h"
#include "fuzz_support.h"
#include "rtmp/rtmp_handler.h"

using namespace velkhttpsink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t flags = in.cfg[3];
  const uint32_t largestSegment = in.cfg[2] ? uint32_t(in.cfg[2]) * 16 : 8192;
  velkfuzz::Rng rng(in.Seed());
  velkhttpsink::testing::FakeMediaInfo media;
  CNetworkInfo connection;
  CRtmpPubHandler handler(&media, &connection);
  RtmpClientState& c = handler.Client();
  if (flags & 2) {
    c.serverHost = "h";
    c.serverPort = 1935;
    c.appName = "live";
    c.streamName = "s";
    for (int k = 0; k < 6; ++k) c.steps.push_back(RtmpPublishStep{false, k, k + 1});
    handler.EnableCommands(true);
  }
  if (flags & 4) {
    c.prefixMode = true;
    c.streamNamePrefix = "p";
    c.authMode = 1;
    c.login.user = "u";
  }
  std::vector<uint8_t> buffer(8192);
  auto drain = [&]() -> bool {
    for (int guard = 0; guard < 1000; ++guard) {
      bool complete = true, close = false, upgraded = false;
      const uint32_t got = handler.OnSend(buffer.data(), 8192, &complete, &close, &upgraded);
      if (got > 8192) __builtin_trap();
      if (close) return false;
      if (complete || got == 0) return true;
    }
    __builtin_trap();
  };
  auto feed = [&](const uint8_t* p, size_t n) -> bool {
    bool waiting = true;
    if (!handler.OnReceive(p, uint32_t(n), nullptr, &waiting)) return false;
    return drain();
  };
  drain();  // C0+C1
  if (flags & 1) {
    std::vector<uint8_t> s012(3073, 1);
    s012[0] = 3;
    if (!feed(s012.data(), s012.size())) __builtin_trap();
  }
  for (size_t at = 0; at < in.n;) {
    const size_t take = std::min<size_t>(size_t(rng.Range(1, largestSegment)), in.n - at);
    if (!feed(data + at, take)) break;
    at += take;
  }
  return 0;
}
