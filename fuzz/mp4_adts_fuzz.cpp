// The MP4 multiplexer's ADTS cutter (outside/mp4mux): whole ADTS frames,
// with or without CRCs and of one to four raw data blocks, into AAC
// packets. Every packet must lie inside the input, inside its own frame and
// in order.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mp4_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> in(data, data + size);  // exact bounds for the sanitizer
  std::vector<velkmp4mux::AdtsPacket> packets;
  if (!velkmp4mux::SplitAdts(in.data(), in.size(), &packets)) return 0;
  size_t last_end = 0;
  for (const velkmp4mux::AdtsPacket& p : packets) {
    if (p.size == 0 || p.offset < last_end || p.offset + p.size > in.size()) abort();
    if (p.samples <= 0 || p.samples > 4096 || p.start < 0 || p.start + p.samples > 4096) abort();
    last_end = p.offset + p.size;
  }
  return 0;
}
