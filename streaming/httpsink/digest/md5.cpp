/*
 * Computes the digest in steps: Md5Init loads the start state, Md5Update takes bytes in pieces of
 * any size, and Md5Final pads the message and writes the result. Md5Transform sees only whole
 * 64-byte blocks, so a remainder waits in the context's buffer until later bytes fill it. The bit
 * count also tells how full that buffer is, so count and buffer must change together.
 */
#include "digest/md5.h"

#include <cstring>

namespace velkhttpsink {

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Needs n from 1 to 31, since a shift by 32 is undefined; the amounts in kShift run from 4 to 23.
inline uint32_t Rotate(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  // Words are assembled low byte first, which makes the result independent of the machine's byte
  // order and of the block's alignment.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round visits all 16 words in its own order: here step 16 reads word 1 and step 17
        // reads word 6.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    uint32_t next = b + Rotate(a + f + kSine[i] + x[k], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Update(Md5Context* context, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  // The low word counts bits, so dividing by 8 and keeping six bits gives the bytes waiting in the
  // buffer.
  size_t used = (context->count[0] >> 3) & 63;
  uint64_t bits = uint64_t(count) << 3;
  uint32_t low = context->count[0] + uint32_t(bits);
  // An unsigned sum smaller than its operand has wrapped, so one is carried into the high word.
  if (low < context->count[0]) ++context->count[1];
  context->count[0] = low;
  context->count[1] += uint32_t(bits >> 32);

  size_t at = 0;
  if (used) {
    size_t take = 64 - used;
    if (take > count) take = count;
    std::memcpy(context->buffer + used, bytes, take);
    at = take;
    if (used + take < 64) return;
    Md5Transform(context->state, context->buffer);
  }
  for (; count - at >= 64; at += 64) Md5Transform(context->state, bytes + at);
  // The buffer is empty here, either from the start or because it was just transformed, so the
  // tail goes to its beginning.
  if (at < count) std::memcpy(context->buffer, bytes + at, count - at);
}

void Md5Final(uint8_t digest[16], Md5Context* context) {
  // The length is saved before padding, because the Md5Update calls below also advance the count.
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = uint8_t(context->count[0] >> (8 * i));
    length[4 + i] = uint8_t(context->count[1] >> (8 * i));
  }
  size_t used = (context->count[0] >> 3) & 63;
  static const uint8_t kPadding[64] = {0x80};
  // Padding ends 8 bytes short of a block boundary, leaving room for the length. With 3 bytes
  // waiting it adds 53; with 60 waiting it adds 60 and runs into a further block.
  Md5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  Md5Update(context, length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = uint8_t(context->state[i] >> (8 * j));
  std::memset(context, 0, sizeof *context);
}

void Md5Digest(const uint8_t* bytes, size_t count, uint8_t digest[16]) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, bytes, count);
  Md5Final(digest, &context);
}

}  // namespace velkhttpsink
