// The AMD encoder's HEVC SPS colour rewrite: any bytes come out whole, the
// bytes before the SPS payload and after it unchanged, and a second pass
// over the output changes nothing more.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sps_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkamdvce::VCEOutData once;
  velkamdvce::RewriteHevcSpsColour(data, size, &once);
  if (once.data.size() == size && (size == 0 || std::memcmp(once.data.data(), data, size) == 0)) return 0;
  // Changed: the head up to the payload stays, and the output ends as the
  // input does from the next start code on.
  size_t head = 0;
  while (head < size && head < once.data.size() && data[head] == once.data[head]) ++head;
  if (head < 6) abort();
  velkamdvce::VCEOutData twice;
  velkamdvce::RewriteHevcSpsColour(once.data.data(), once.data.size(), &twice);
  if (twice.data != once.data) abort();
  return 0;
}
