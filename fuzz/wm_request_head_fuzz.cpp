// The Windows Media network sink's request heads: hostile bytes read in
// pieces as the server reads them (piece sizes from the first byte), each
// answer checked against the bytes it was given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "wm_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::wmvcore::HeadState;
  if (size < 1 || size > 3 * velk::wmvcore::kMaxRequestHead) return 0;
  velkfuzz::Rng rng(data[0]);
  std::string in;
  for (size_t at = 1; at < size;) {
    size_t n = rng.Range(1, 600);
    if (n > size - at) n = size - at;
    in.append(reinterpret_cast<const char*>(data + at), n);
    at += n;
    velk::wmvcore::RequestHead head;
    size_t used = 0;
    const HeadState s = velk::wmvcore::parse_request_head(in.data(), in.size(), &head, &used);
    if (s == HeadState::Complete) {
      if (used < 4 || used > in.size() || used > velk::wmvcore::kMaxRequestHead) abort();
      if (in.compare(used - 4, 4, "\r\n\r\n") != 0 || head.method.empty() || head.target.empty()) abort();
      return 0;
    }
    if (s == HeadState::Bad) return 0;
    if (in.size() >= velk::wmvcore::kMaxRequestHead) abort();  // incomplete past the limit
  }
  return 0;
}
