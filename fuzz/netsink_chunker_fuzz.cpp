// The network sink's TS chunker over arbitrary bytes in arbitrary pushes.
// The input is the stream, then five setting bytes: a seed of two for the
// push sizes, one for the largest push, one for how often the chunker is
// reset, and one whose low bit turns the stream into clean TS packets (a
// sync byte and 187 bytes of the input each). Every chunk must be whole
// packets with their sync bytes, at most 1316 bytes, a contiguous run of
// the input after the previous chunk; at most one packet is ever kept; the
// answer of each push says what it did; and a clean stream comes out
// exactly as it went in, however it was cut.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "ts_chunker.h"

using vlqnetsink::CTransportStreamParser;

namespace {

constexpr size_t P = 188;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::Rng rng(in.Seed());
  const size_t largest = 1 + (size_t(in.cfg[2]) << 4);
  const unsigned resets = in.cfg[3];
  const bool clean = (in.cfg[4] & 1) != 0;

  std::vector<uint8_t> stream;
  if (clean) {
    for (size_t at = 0; at < in.n; at += P - 1) {
      stream.push_back(0x47);
      for (size_t i = 0; i < P - 1; ++i) stream.push_back(at + i < in.n ? data[at + i] : 0xFF);
    }
  } else {
    stream.assign(data, data + in.n);
  }

  CTransportStreamParser chunker;
  std::vector<uint8_t> out;
  size_t pushed = 0;  // bytes of the stream pushed so far
  size_t from = 0;    // the next chunk lies at or after this offset
  bool wasReset = false;
  while (pushed < stream.size()) {
    if (resets && rng.OneIn(resets + 1u) && rng.OneIn(4)) {
      chunker.Reset();
      Check(chunker.GetKeptLength() == 0 && chunker.GetChunkCount() == 0);
      from = pushed;
      wasReset = true;
    }
    const size_t n = size_t(rng.Range(0, largest < stream.size() - pushed ? largest : stream.size() - pushed));
    // An exact copy, so a read past the push's end is seen.
    std::vector<uint8_t> piece(stream.begin() + long(pushed), stream.begin() + long(pushed + n));
    const uint8_t none = 0;
    const int keptBefore = chunker.GetKeptLength();
    const HRESULT hr = chunker.Push(piece.empty() ? &none : piece.data(), int(n));
    pushed += n;
    Check(chunker.GetKeptLength() >= 0 && chunker.GetKeptLength() <= int(P));
    const size_t cut = chunker.GetChunkCount();
    if (keptBefore == 0 && n == 0) Check(hr == E_FAIL && cut == 0);
    else if (cut > 0) Check(hr == S_OK);
    else Check(hr == (chunker.GetKeptLength() > 0 ? S_FALSE : E_FAIL));

    for (;;) {
      BYTE* chunk = nullptr;
      int length = -1;
      Check(chunker.Pop(&chunk, &length) == S_OK);
      if (length == 0) {
        Check(chunk == nullptr);
        break;
      }
      Check(chunk != nullptr && length > 0 && length <= 1316 && length % int(P) == 0);
      for (int k = 0; k < length; k += int(P)) Check(chunk[k] == 0x47);
      // A contiguous run of what was pushed, after the previous chunk.
      bool found = false;
      for (size_t at = from; at + size_t(length) <= pushed; ++at) {
        if (std::memcmp(stream.data() + at, chunk, size_t(length)) == 0) {
          from = at + size_t(length);
          found = true;
          break;
        }
      }
      Check(found);
      out.insert(out.end(), chunk, chunk + length);
      delete[] chunk;
    }
  }
  Check(out.size() <= stream.size());
  // A clean stream loses nothing, however it was cut: its last packet ends
  // the bytes where a packet is due, so none waits at the end.
  if (clean && !wasReset) Check(out == stream);
  return 0;
}
