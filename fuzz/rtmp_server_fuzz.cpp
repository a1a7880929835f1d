// The RTMP server handler's readers over hostile bytes, against the doubles
// of its unit tests. The input is the stream, then five setting bytes: a
// seed of two for the cut points and send sizes, one for the largest
// segment, one for flags (bit 0: a valid plain handshake goes first; bit 1:
// the doubles find and attach every stream), one for the largest send
// buffer. Every send stays within its buffer, nothing loops without end,
// and the bytes held never pass one bounded message and a segment.
#include <cstdint>
#include <vector>

#include "fakes.h"
#include "fuzz_support.h"
#include "rtmp/rtmp_command.h"
#include "rtmp/rtmp_handler.h"

using namespace velkhttpsink;

namespace {

class Media : public velkhttpsink::testing::FakeMediaInfo {
 public:
  bool HasStream(const std::u16string&) override { return found; }
  bool TranslateRtmpPlay(CNetworkInfo*, const std::u16string&, CMediaStatus** status) override {
    auto* s = new CRtmpMediaStatus;
    s->packer = new velkhttpsink::testing::FakePacker("media", true);
    *status = s;
    return true;
  }
  bool found = false;
};

class Sink : public velkhttpsink::testing::FakeEventSink {
 public:
  bool AttachRtmpClient(CNetworkInfo*, const std::u16string&, CMediaStatus*, CMediaDataContent*) override {
    return accept;
  }
  bool accept = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t flags = in.cfg[3];
  const uint32_t largestSegment = in.cfg[2] ? uint32_t(in.cfg[2]) * 16 : 8192;
  const uint32_t largestSend = in.cfg[4] ? uint32_t(in.cfg[4]) * 32 : 8192;
  velkfuzz::Rng rng(in.Seed());
  Media media;
  Sink sink;
  media.found = sink.accept = flags & 2;
  CNetworkInfo connection;
  CRtmpHandler handler(&media, &connection);
  handler.SetEventSink(&sink);
  std::vector<uint8_t> buffer(8192);
  auto drain = [&]() -> bool {
    for (int guard = 0; guard < 10000; ++guard) {
      const uint32_t capacity = uint32_t(rng.Range(1, largestSend));
      bool complete = false, close = false, upgraded = false;
      const uint32_t got = handler.OnSend(buffer.data(), capacity, &complete, &close, &upgraded);
      if (got > capacity) __builtin_trap();
      if (close) return false;
      if (complete) return true;
      if (handler.StreamAttached() && guard > 16) return true;  // a live body never completes
    }
    __builtin_trap();
  };
  auto feed = [&](const uint8_t* p, size_t n) -> bool {
    bool waiting = true;
    if (!handler.OnReceive(p, uint32_t(n), nullptr, &waiting)) return false;
    if (waiting) __builtin_trap();
    if (handler.Reader().HeldBytes() > RTMP_MAX_MESSAGE_BYTES + n + 3073) __builtin_trap();
    return drain();
  };
  if (flags & 1) {
    std::vector<uint8_t> hs(1 + 2 * 1536, 0);
    hs[0] = 3;
    if (!feed(hs.data(), hs.size())) __builtin_trap();
  }
  for (size_t at = 0; at < in.n;) {
    const size_t take = std::min<size_t>(size_t(rng.Range(1, largestSegment)), in.n - at);
    if (!feed(data + at, take)) break;
    at += take;
  }
  return 0;
}
