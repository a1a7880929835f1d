// The audio decoder's stream probe and frame finder (filters/decoders/
// vlqadec/core): the probe over the input, then the finder cutting frames
// the way the receive loop does, and the finder over the raw input for
// each stream kind. The last byte: bits 0-1 the speaker configuration,
// bits 2-3 the kind forced for the raw scan (E-AC-3, AC-3, MPEG audio, as
// probed), bits 4-7 the frame size it starts from (in 128-byte steps).
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "stream_probe.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// The receive loop's frame walk: windows of one frame plus 16 bytes.
void Walk(vlqadec::StreamFields* s, const uint8_t* data, size_t size, size_t pos) {
  int grew = 0;
  while (pos < size && size - pos > size_t(s->frame_size) + 16) {
    const size_t window = size_t(s->frame_size) + 16;
    int32_t start = -1, end = -1;
    const int32_t before = s->frame_size;
    const bool found = vlqadec::FindFrame(s, data + pos, window, s->frame_size, &start, &end);
    Check(start >= -1 && start < int32_t(window));
    if (found) {
      Check(end >= start && end <= int32_t(window));
      grew = 0;
      // An empty frame (a window that ends inside the next header) is
      // passed over as the receive loop does.
      pos += end > start ? size_t(end) : size_t(s->frame_size / 2 + 1);
      continue;
    }
    if (end == vlqadec::kFrameSizeGrew) {
      Check(s->frame_size > before && ++grew < 64);
      continue;
    }
    Check(end == -1);
    // Not found: skip as the receive loop does.
    pos += start > 0 ? size_t(start) : start == 0 ? size_t(s->frame_size / 2 + 1) : window;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t* bytes = in.bytes.data();
  const size_t n = in.bytes.size();

  vlqadec::StreamFields s;
  s.speaker_config = in.knob & 3;
  const int32_t entry = vlqadec::Probe(&s, bytes, n);
  Check(entry >= -1 && entry < int32_t(n) + 1);
  if (entry >= 0) {
    Check(s.frame_size > 0 && s.sample_rate > 0 && s.frame_duration > 0);
    Walk(&s, bytes, n, size_t(entry));
  }

  vlqadec::StreamFields raw;
  const int kind = (in.knob >> 2) & 3;
  raw.eac3 = kind == 0;
  raw.ac3 = kind == 1;
  raw.frame_size = 128 * (in.knob >> 4);
  raw.bit_rate = 1;  // an MPEG header's bit rate always differs from it
  if (kind == 3) {
    if (entry < 0) return 0;
    raw = s;
  }
  int32_t start = -1, end = -1;
  if (vlqadec::FindFrame(&raw, bytes, n, raw.frame_size, &start, &end)) Check(0 <= start && start <= end);
  Walk(&raw, bytes, n, 0);
  return 0;
}
