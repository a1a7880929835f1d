/*
 * Turns bytes into Base64 text three at a time, each group of 24 bits giving four characters, and
 * pads a short last group with '='. The text is built in a local string and moved to the caller's
 * only at the end, so a failure leaves *out as it was.
 */
#include "digest/base64.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

namespace velkhttpsink {

size_t Base64Encode(const uint8_t* bytes, size_t count, std::string* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!bytes || !out || count == 0) throw std::runtime_error("Invalid parameter");
  if (count > (SIZE_MAX / 4) * 3 - 2) throw std::runtime_error("out of memory");
  size_t length = 4 * ((count + 2) / 3);
  std::string text;
  try {
    text.resize(length);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("out of memory");
  }
  size_t at = 0;
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    text[at++] = kAlphabet[v >> 18];
    text[at++] = kAlphabet[(v >> 12) & 63];
    text[at++] = kAlphabet[(v >> 6) & 63];
    text[at++] = kAlphabet[v & 63];
  }
  if (i < count) {
    // The missing low bytes count as zero. A single byte 0x4D gives v = 0x4D0000, hence indexes 19
    // and 16 and the text "TQ==".
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (i + 1 < count) v |= uint32_t(bytes[i + 1]) << 8;
    text[at++] = kAlphabet[v >> 18];
    text[at++] = kAlphabet[(v >> 12) & 63];
    text[at++] = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
    text[at++] = '=';
  }
  *out = std::move(text);
  return length;
}

}  // namespace velkhttpsink
