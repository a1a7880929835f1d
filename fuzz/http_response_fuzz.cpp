// The HTTP client's response buffers and header lookup over hostile header
// text: a field name from the input's first bytes, then the header bytes
// handed over in pieces whose sizes come from a seed in the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CurlWebClient.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  velkfuzz::Rng rng(data[0]);
  size_t name_size = data[1] % 24;
  if (size < 2 + name_size) return 0;
  std::string name(reinterpret_cast<const char*>(data + 2), name_size);
  name = name.c_str();  // a C string ends at its first zero
  std::vector<unsigned char> head(data + 2 + name_size, data + size);

  CHttpResponse r(true);
  size_t total = 0;
  for (size_t at = 0; at < head.size();) {
    size_t n = rng.Range(0, 40);
    if (n > head.size() - at) n = head.size() - at;
    if (!r.OnReceiveHeaderData(head.data() + at, unsigned(n))) abort();
    if (!r.OnReceiveData(head.data() + at, unsigned(n))) abort();
    total += n;
    at += n;
  }
  if (r.GetDataLength() != total || (total && std::memcmp(r.GetData(), head.data(), total) != 0)) abort();

  // Asked with too small a buffer the answer is the size needed, and that
  // size is then enough for the whole value and its terminator.
  char tiny[2] = {'x', 'y'};
  int needed = r.GetHeader(name.c_str(), tiny, 0);
  if (needed < 0 || tiny[0] != 'x' || tiny[1] != 'y') abort();
  if (needed > 0) {
    std::vector<char> buffer(size_t(needed) + 1, '#');
    if (r.GetHeader(name.c_str(), buffer.data(), needed) != 0) abort();
    // Terminated right after the value (which may itself hold zeros), and
    // nothing written past the length given.
    if (buffer[size_t(needed) - 1] != 0 || buffer[size_t(needed)] != '#') abort();
  }
  return 0;
}
