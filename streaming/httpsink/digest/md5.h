// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkhttpsink {

struct Md5Context {
  // Chaining words A, B, C, D.
  uint32_t state[4];
  // Message length in bits, low word first.
  uint32_t count[2];
  uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
// Adds `count` bytes to the message.
void Md5Update(Md5Context* context, const uint8_t* bytes, size_t count);
// The compression function over one 64-byte block.
void Md5Transform(uint32_t state[4], const uint8_t block[64]);
// Pads the message and writes the 16-byte digest; the context is then spent.
void Md5Final(uint8_t digest[16], Md5Context* context);
// One-shot digest of a byte run.
void Md5Digest(const uint8_t* bytes, size_t count, uint8_t digest[16]);

}  // namespace velkhttpsink
