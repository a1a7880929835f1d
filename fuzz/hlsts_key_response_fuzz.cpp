// The HLS TS muxer's reading of a key server's answer over hostile header
// and body bytes: the first input byte seeds the piece sizes, the second
// says where the header text ends and the body begins. A key is taken only
// from a 16-byte body, and a "Location" only as text that can stand
// between the quotes of a playlist key line. The key-server URL check runs
// over the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CurlWebClient.h"
#include "fuzz_support.h"
#include "hls_key_checks.h"

namespace {

void Feed(CHttpResponse& r, const uint8_t* data, size_t size, bool header, velkfuzz::Rng& rng) {
  for (size_t at = 0; at < size;) {
    size_t n = rng.Range(1, 64);
    if (n > size - at) n = size - at;
    unsigned char* p = const_cast<unsigned char*>(data + at);
    if (!(header ? r.OnReceiveHeaderData(p, unsigned(n)) : r.OnReceiveData(p, unsigned(n)))) abort();
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  velkfuzz::Rng rng(data[0]);
  const uint8_t* rest = data + 2;
  size_t n = size - 2;
  // The header text takes all but the last (data[1] % 40) bytes.
  size_t body = data[1] % 40;
  if (body > n) body = n;
  size_t head = n - body;

  CHttpResponse r(true);
  Feed(r, rest, head, true, rng);
  Feed(r, rest + head, body, false, rng);

  uint8_t key[16];
  std::memset(key, 0xA5, sizeof(key));
  std::string location = "unchanged";
  hlstsmuxer::KeyAnswer a = hlstsmuxer::ReadKeyAnswer(r, key, &location);
  if (a == hlstsmuxer::KeyAnswer::kOk) {
    if (body != 16 || std::memcmp(key, rest + head, 16) != 0) abort();
    if (!location.empty() &&
        !hlstsmuxer::IsKeyLineText(location.data(), location.size(), hlstsmuxer::kMaxKeyLocation))
      abort();
    for (char c : location)
      if (c == '"' || c == '\r' || c == '\n' || c == 0) abort();
  } else {
    // A refused answer leaves key and location as they were.
    for (uint8_t b : key)
      if (b != 0xA5) abort();
    if (location != "unchanged") abort();
  }

  std::string url(reinterpret_cast<const char*>(rest), head);
  url = url.c_str();
  if (hlstsmuxer::IsAllowedKeyServerUrl(url.c_str())) {
    if (!hlstsmuxer::IsKeyLineText(url.data(), url.size(), 2048)) abort();
  }
  return 0;
}
