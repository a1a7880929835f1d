// Bit reader over a byte range: two left-aligned 32-bit words, A with the
// next bits and B with the following ones. A read that needs more bits than
// remain, and a seek past the end, throw BitReaderError; the scans that use
// the reader catch it where they end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlqadec {

struct BitReaderError {};

class BitReader {
 public:
  // Starts over `length` bytes at `bytes`.
  void Start(const uint8_t* bytes, size_t length);
  // The next n bits (1..32), unsigned, without consuming them.
  uint32_t Peek(int n) const {
    if (n <= m_a_bits) return m_a >> (32 - n);
    return PeekAcross(n);
  }
  // The next n bits (1..32), unsigned.
  uint32_t Read(int n) {
    if (n < m_a_bits) {
      const uint32_t v = m_a >> (32 - n);
      m_a <<= n;
      m_a_bits -= n;
      return v;
    }
    const uint32_t v = Peek(n);
    Consume(n);
    return v;
  }
  // The next n bits (1..32), sign-extended.
  int32_t ReadSigned(int n);
  void Skip(int n);
  // Skips to the next byte boundary.
  void Align();
  // Byte offset of the next unread byte from the start, after aligning.
  size_t Position();
  // Aligns, then continues n bytes after the current byte position.
  void Seek(size_t n);
  // Starts again over the whole range and seeks to byte p.
  void Restart(size_t p) {
    Start(m_start, size_t(m_end - m_start));
    Seek(p);
  }
  // Bits left to read.
  size_t BitsLeft() const { return size_t(m_end - m_next) * 8 + m_a_bits + m_b_bits; }

 private:
  uint32_t PeekAcross(int n) const;
  void LoadB();
  // Both words loaded afresh from byte p.
  void LoadAt(const uint8_t* p);
  void Consume(int n);

  const uint8_t* m_next = nullptr;
  const uint8_t* m_end = nullptr;
  const uint8_t* m_start = nullptr;
  uint32_t m_a = 0;
  uint32_t m_b = 0;
  int m_a_bits = 0;
  int m_b_bits = 0;
};

}  // namespace vlqadec
