// Where a live client may start: the ASF data packet whose first whole
// video frame is a key frame.
#include "wm_writer.h"

namespace velk::wmvcore {

namespace {

// A field of an ASF packet whose size is given by a two-bit length type.
bool ReadField(const uint8_t* p, size_t size, size_t* at, unsigned type, uint32_t* value) {
  static const size_t kSizes[4] = {0, 1, 2, 4};
  const size_t n = kSizes[type & 3];
  if (size - *at < n) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t(p[*at + i]) << (8 * i);
  *at += n;
  *value = v;
  return true;
}

}  // namespace

bool packet_starts_key_frame(const uint8_t* p, size_t size, unsigned video) {
  if (!p || size < 3) return false;
  size_t at = 0;
  if (p[0] & 0x80) {  // error correction data
    if ((p[0] & 0x60) != 0) return false;
    at = 1 + (p[0] & 0x0F);
  }
  if (at > size || size - at < 2) return false;
  const uint8_t lengthFlags = p[at], propertyFlags = p[at + 1];
  at += 2;
  uint32_t ignored = 0;
  if (!ReadField(p, size, &at, lengthFlags >> 5, &ignored) ||  // packet length
      !ReadField(p, size, &at, lengthFlags >> 1, &ignored) ||  // sequence
      !ReadField(p, size, &at, lengthFlags >> 3, &ignored))    // padding
    return false;
  if (size - at < 6) return false;
  at += 6;  // send time, duration
  if (video == 0) return true;
  const bool multiple = lengthFlags & 1;
  unsigned payloads = 1, payloadLengthType = 0;
  if (multiple) {
    if (at >= size) return false;
    payloads = p[at] & 0x3F;
    payloadLengthType = p[at] >> 6;
    ++at;
  }
  for (unsigned i = 0; i < payloads; ++i) {
    if (at >= size) return false;
    const uint8_t stream = p[at++];
    uint32_t object = 0, offset = 0, replicated = 0, length = 0;
    if (!ReadField(p, size, &at, propertyFlags >> 4, &object) || !ReadField(p, size, &at, propertyFlags >> 2, &offset) ||
        !ReadField(p, size, &at, propertyFlags, &replicated))
      return false;
    if (size - at < replicated) return false;
    at += replicated;
    // The tail of an earlier frame (offset past 0) is dropped by a reader
    // that never saw its start; a whole frame before the key frame is not.
    const bool start = (stream & 0x7F) == video && offset == 0 && replicated != 1;
    if (start) return (stream & 0x80) != 0;
    if (!multiple) return false;
    if (!ReadField(p, size, &at, payloadLengthType, &length) || size - at < length) return false;
    at += length;
  }
  return false;
}

}  // namespace velk::wmvcore
