/*
 * Two stateless checks on a caller's buffer: one validates the leading ADTS header against the
 * bytes present, the other stops at the first IDR slice.
 */
#include "ts_parse.h"

#include "audio_headers.h"
#include "nal_types.h"
#include "nal_units.h"

namespace velktsdemux {

bool ParseAdts(const uint8_t* buf, size_t size, AdtsFrame* out) {
  velkbits::AdtsHeader h;
  if (!velkbits::ReadAdtsHeader(buf, size, &h)) return false;
  if (!h.sample_rate || h.frame_length < h.HeaderSize() || h.frame_length > size) return false;
  out->size = h.frame_length;
  out->sample_rate = h.sample_rate;
  out->samples = 1024u * uint32_t(h.blocks);
  return true;
}

// The search stops one byte short so that buf[i + 3] stays inside the buffer.
bool H264HasIdr(const uint8_t* buf, size_t size) {
  // Each start code with its header byte after it.
  for (size_t i = 0; size && (i = velkbits::FindStartCode(buf, size - 1, i)) < size - 1; i += 3) {
    if (velkbits::H264NalType(buf[i + 3]) == velkbits::h264nal::kIdr) return true;
  }
  return false;
}

}  // namespace velktsdemux
