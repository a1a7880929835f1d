// The RTSP connection handler over hostile byte streams, against the
// doubles of its unit tests. The input is the stream, then five setting
// bytes: a seed of two for the cut points and buffer sizes, one for the
// largest segment, one for what the doubles answer, one for the largest
// send buffer. The stream is fed in segments as a connection does
// (OnReceive, then OnSend until the response is complete, then the requests
// already buffered). Every send stays within its buffer, nothing loops
// without end, and with send buffers of full size the bytes sent do not
// depend on where the stream was cut.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rtsp_doubles.h"

using namespace velkhttpsink;
namespace rt = velkhttpsink::rtsptest;

namespace {

std::string Run(const uint8_t* data, size_t n, uint8_t flags, velkfuzz::Rng* rng, uint32_t largestSegment,
                uint32_t largestSend) {
  rt::FakeMedia media;
  rt::FakeSessions sessions;
  sessions.accept = !(flags & 1);
  sessions.fillRange = !(flags & 2);
  sessions.chosen = (flags >> 2) & 3;
  media.setParameter = flags & 16;
  media.extraMedia = (flags & 32) ? 100 : 0;
  if (flags & 64) media.parameterBody = std::make_unique<rt::StringBody>(std::string(3000, 'b'), 700);
  if (flags & 128) sessions.sessions = {"1"};
  CNetworkInfo connection;
  connection.localAddress = u"127.0.0.1";
  CRtspHandler handler(&media, &connection);
  handler.SetEventSink(&sessions);
  std::string sent;
  std::vector<uint8_t> buffer(8192);
  auto drain = [&]() -> bool {
    for (int guard = 0; guard < 100000; ++guard) {
      const uint32_t capacity = largestSend ? uint32_t(rng->Range(1, largestSend)) : 8192;
      bool complete = false, close = false, upgraded = false;
      const uint32_t got = handler.OnSend(buffer.data(), capacity, &complete, &close, &upgraded);
      if (got > capacity) __builtin_trap();
      sent.append(reinterpret_cast<const char*>(buffer.data()), got);
      if (complete) return !close;
      if (got == 0 && capacity > 0) __builtin_trap();  // nothing in these doubles waits
    }
    __builtin_trap();
  };
  size_t at = 0;
  while (at < n) {
    const size_t piece = largestSegment ? size_t(rng->Range(1, largestSegment)) : n - at;
    const size_t take = piece < n - at ? piece : n - at;
    bool waiting = false;
    if (!handler.OnReceive(data + at, uint32_t(take), nullptr, &waiting)) return sent;
    at += take;
    if (waiting) continue;
    for (int guard = 0;; ++guard) {
      if (guard > 100000) __builtin_trap();
      if (!drain()) return sent;
      if (!handler.HasPendingInput()) break;
      if (!handler.OnReceive(nullptr, 0, nullptr, &waiting)) return sent;
      if (waiting) break;
    }
  }
  return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t flags = in.cfg[3];
  velkfuzz::Rng whole(in.Seed()), cut(in.Seed());
  const std::string once = Run(data, in.n, flags, &whole, 0, 0);
  const std::string pieces = Run(data, in.n, flags, &cut, in.cfg[2], 0);
  if (in.n < 8192 && once != pieces) __builtin_trap();
  velkfuzz::Rng small(in.Seed());
  Run(data, in.n, flags, &small, in.cfg[2], in.cfg[4]);
  return 0;
}
