// The few elementary-stream checks the demultiplexer's output pins need
// (ADTS frames, H.264 IDR pictures); the transport-stream wire format
// itself (packets, PES and section assembly, PAT and PMT) is the toolkit's
// mpeg_ts.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg_ts.h"

namespace velktsdemux {

// One ADTS frame at the start of buf: its size and sample rate; false when
// buf does not start with a complete, plausible frame.
struct AdtsFrame {
  size_t size = 0;
  uint32_t sample_rate = 0;
  uint32_t samples = 0;  // 1024 per raw data block
};
bool ParseAdts(const uint8_t* buf, size_t size, AdtsFrame* out);

// True when an Annex B H.264 access unit holds an IDR slice.
bool H264HasIdr(const uint8_t* buf, size_t size);

}  // namespace velktsdemux
