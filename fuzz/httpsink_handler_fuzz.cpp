// The HTTP sink's connection handler over hostile byte streams, against a
// fake translator and event sink. The input is the stream, then five
// setting bytes: a seed of two for the cut points and buffer sizes, one for
// the largest segment, one for what the translator answers, one for the
// largest send buffer. The stream is fed in segments as a connection does
// (OnReceive, then OnSend until the response is complete, then the requests
// already buffered), with sends into buffers of exact, changing sizes. Every
// send stays within its buffer, nothing loops without end, and with send
// buffers of full size the bytes sent do not depend on where the stream was
// cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes.h"
#include "fuzz_support.h"

using namespace velkhttpsink;
namespace ht = velkhttpsink::testing;

namespace {

struct Fakes {
  explicit Fakes(uint8_t flags) {
    if (flags & 1) info.EchoPaths();
    if (flags & 2)
      info.websocket = [](const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
        *status = ht::NewStatus("", true);
        return 200;
      };
    if (flags & 4)
      info.post = [](const std::u16string& p, HttpRequestInfo*, CMediaStatus** status) {
        *status = ht::NewStatus(std::string(p.begin(), p.end()));
        return 200;
      };
    if (flags & 8)
      info.get = [](const std::u16string& p, HttpRequestInfo*, CMediaStatus** status) {
        // A live body: open-ended, never complete.
        *status = ht::NewStatus(std::string(p.begin(), p.end()), true);
        static_cast<ht::FakePacker*>((*status)->packer)->endless = true;
        return 200;
      };
    sink.attach = !(flags & 16);
  }
  ht::FakeMediaInfo info;
  ht::FakeEventSink sink;
};

// What a connection sends for the stream cut as `rng` says (in one piece
// when `largestSegment` is 0); sends go into buffers of 1 to `largestSend`
// bytes (exactly 8192 when it is 0).
std::string Run(const uint8_t* data, size_t n, uint8_t flags, velkfuzz::Rng* rng, uint32_t largestSegment,
                uint32_t largestSend) {
  Fakes fakes(flags);
  CNetworkInfo connection;
  CHttpHandler handler(&fakes.info, &connection);
  handler.SetEventSink(&fakes.sink);
  std::string sent;
  bool closed = false;

  auto sendLoop = [&]() {
    // A live body never completes: a connection sends until the peer
    // leaves; here a bounded number of idle sends stands for that.
    int idle = 0;
    for (int i = 0; i < 4096; ++i) {
      const uint32_t capacity = largestSend ? uint32_t(rng->Range(1, largestSend)) : 8192;
      std::vector<uint8_t> buffer(capacity);
      bool complete = false, close = false, upgraded = false;
      const uint32_t got = handler.OnSend(buffer.data(), capacity, &complete, &close, &upgraded);
      if (got > capacity) std::abort();
      sent.append(reinterpret_cast<const char*>(buffer.data()), got);
      if (complete) {
        if (close) closed = true;
        return !close;
      }
      if (got == 0 && (upgraded || ++idle > 3)) return true;
    }
    return true;
  };
  auto receive = [&](const uint8_t* bytes, uint32_t count) {
    bool waiting = false;
    if (!handler.OnReceive(bytes, count, nullptr, &waiting)) std::abort();  // only out of memory
    if (waiting) return;
    for (int guard = 0; guard < 1024; ++guard) {
      if (!sendLoop()) return;
      if (!handler.HasPendingInput()) return;
      if (!handler.OnReceive(nullptr, 0, nullptr, &waiting)) std::abort();
      if (waiting) return;
    }
    std::abort();  // buffered requests never run out
  };

  for (size_t pos = 0; pos < n && !closed;) {
    size_t len = largestSegment ? size_t(rng->Range(1, largestSegment)) : n;
    if (len > n - pos) len = n - pos;
    // An exact copy, so a read past the segment is seen.
    std::vector<uint8_t> segment(data + pos, data + pos + len);
    receive(segment.data(), uint32_t(len));
    pos += len;
  }
  return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint32_t largestSegment = 1 + uint32_t(in.cfg[2]) * 32;
  const uint8_t flags = in.cfg[3];
  const uint32_t largestSend = uint32_t(in.cfg[4]) * 64;

  ht::FakePacker::alive = 0;
  velkfuzz::Rng rng(in.Seed());
  std::string cut = Run(data, in.n, flags, &rng, largestSegment, largestSend);
  if (ht::FakePacker::alive != 0) std::abort();  // every packer ends with its handler

  // The same stream in one piece.
  if (largestSend == 0 && in.n <= CHttpHandler::kMaxPendingBytes) {
    velkfuzz::Rng unused(0);
    std::string whole = Run(data, in.n, flags, &unused, 0, 0);
    if (whole != cut) std::abort();
  }
  return 0;
}
