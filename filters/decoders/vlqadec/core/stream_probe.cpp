#include "stream_probe.h"

namespace vlqadec {

int32_t Probe(StreamFields*, const uint8_t*, size_t) { return -1; }

bool FindFrame(StreamFields*, const uint8_t*, size_t, int32_t, int32_t* start, int32_t* end) {
  *start = -1;
  *end = -1;
  return false;
}

}  // namespace vlqadec
