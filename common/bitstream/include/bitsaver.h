// Big-endian bit writer (CBitSaver) and bit reader (CBitReader) over memory
// the caller owns. Neither class allocates or copies the buffer.
//
// Writer: bits are appended most significant first; whole 32-bit words are
// stored as they complete. AlignBits pads with 1 bits.
//
// Reader: bits are read most significant first through two 32-bit
// look-ahead words. A read, peek or skip past the end of the buffer throws
// CBitOverrun; parsers catch it around their parsing loop and keep what
// they had found. The reader never touches memory outside the buffer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace velkbits {

// Thrown when a read needs more bits than the buffer holds. Parsers may
// throw it themselves for a value that makes further parsing pointless.
class CBitOverrun : public std::exception {
 public:
  const char* what() const noexcept override;
  // The structured-exception code this overrun stands for.
  DWORD code() const noexcept { return EXCEPTION_ACCESS_VIOLATION; }
  [[noreturn]] static void Raise();
};

class CBitSaver {
 public:
  CBitSaver() = default;
  explicit CBitSaver(BYTE* buffer) { Init(buffer); }
  CBitSaver(BYTE* buffer, size_t capacity) { Init(buffer, capacity); }
  virtual ~CBitSaver() = default;

  // Starts writing at buffer. The caller provides room for all it writes.
  void Init(BYTE* buffer) { Init(buffer, 0); }
  // Starts writing at buffer with capacity bytes of room (0: unchecked).
  // Bytes that would land past the room are dropped and Overflowed() turns
  // true.
  void Init(BYTE* buffer, size_t capacity) {
    m_cache = 0;
    m_count = 0;
    m_start = buffer;
    m_current = buffer;
    m_end = capacity ? buffer + capacity : nullptr;
    m_overflow = false;
  }

  // Appends the n (1..32) low bits of value, most significant first.
  void PutBits(uint32_t value, int n) {
    if (n <= 0) return;
    if (n < 32) value &= (1u << n) - 1;
    const int total = m_count + n;
    if (total < 32) {
      m_cache = (m_cache << n) + value;
      m_count = total;
      return;
    }
    const int rest = total - 32;
    const uint32_t word = (m_count ? (m_cache << (32 - m_count)) : 0) + (value >> rest);
    StoreByte(BYTE(word >> 24));
    StoreByte(BYTE(word >> 16));
    StoreByte(BYTE(word >> 8));
    StoreByte(BYTE(word));
    m_count = rest;
    m_cache = rest ? (value & ((1u << rest) - 1)) : 0;
  }
  // Pads with 1 bits up to the next byte boundary.
  void AlignBits() {
    const int k = m_count & 7;
    if (k) PutBits((1u << (8 - k)) - 1, 8 - k);
  }
  // Stores the whole bytes held and empties the cache (bits of an
  // unfinished byte are dropped).
  void FlushBits() {
    for (int i = m_count / 8; i > 0; --i) StoreByte(BYTE(m_cache >> ((i - 1) * 8 + (m_count & 7))));
    m_cache = 0;
    m_count = 0;
  }
  // Aligns, flushes, then copies length raw bytes.
  void PutBytes(const BYTE* data, size_t length);

  BYTE* GetStart() const { return m_start; }
  BYTE* GetCurrent() const { return m_current; }
  // Bytes stored so far (whole bytes still in the cache not counted).
  size_t GetLength() const { return size_t(m_current - m_start); }
  // Bits appended that are not yet stored.
  int GetCachedBits() const { return m_count; }
  bool Overflowed() const { return m_overflow; }

 private:
  void StoreByte(BYTE b) {
    if (m_end && m_current >= m_end) {
      m_overflow = true;
      return;
    }
    *m_current++ = b;
  }

  uint32_t m_cache = 0;
  int32_t m_count = 0;
  BYTE* m_start = nullptr;
  BYTE* m_current = nullptr;
  BYTE* m_end = nullptr;
  bool m_overflow = false;
};

class CBitReader {
 public:
  CBitReader() = default;
  CBitReader(const BYTE* buffer, int32_t length) { Init(buffer, length); }

  // Points the reader at buffer (a length below 0 counts as 0) and loads
  // both look-ahead words.
  CBitReader& Init(const BYTE* buffer, int32_t length);
  void SetBuffer(const BYTE* buffer, int32_t length) { Init(buffer, length); }

  // Next n (1..32) bits without consuming them.
  uint32_t PeekBits(int n) const {
    if (n <= 0) return 0;
    if (m_countA >= n) return m_wordA >> (32 - n);
    const int missing = n - m_countA;
    if (m_countB < missing) CBitOverrun::Raise();
    return (m_wordA >> (32 - n)) | (m_wordB >> (32 - missing));
  }
  // Next n (1..32) bits, consumed.
  uint32_t GetBits(int n) {
    const uint32_t v = PeekBits(n);
    Consume(n);
    return v;
  }
  uint32_t GetBit() { return GetBits(1); }
  // Consumes n bits (any count; one call of up to 64 bits is the usual use).
  void SkipBits(uint32_t n) {
    while (n > 32) {
      SkipBits32(32);
      n -= 32;
    }
    SkipBits32(int(n));
  }
  // Consumes the bits left in the current byte.
  void ByteAlign() { Consume(m_countA & 7); }
  // Aligns, then moves n bytes forward and reloads there. Reaching the end
  // exactly is allowed.
  void SkipBytes(uint32_t n);

  // Whole bytes consumed.
  uint32_t GetBytePos() const { return uint32_t(GetBitPos() / 8); }
  // Bits consumed.
  uint64_t GetBitPos() const { return uint64_t(m_current - m_start) * 8 - uint64_t(m_countA) - uint64_t(m_countB); }
  const BYTE* GetCurPtr() const { return m_start + GetBytePos(); }
  const BYTE* GetBytePtr() const { return GetCurPtr(); }
  const BYTE* GetStart() const { return m_start; }
  const BYTE* GetEnd() const { return m_end; }
  // Bits left before the end.
  uint64_t BitsLeft() const { return uint64_t(m_end - m_current) * 8 + uint64_t(m_countA) + uint64_t(m_countB); }

  // Unsigned and signed Exp-Golomb codes. A code longer than 32 bits of
  // prefix cannot be represented and counts as an overrun.
  uint32_t ReadUE();
  int32_t ReadSE();

 private:
  void SkipBits32(int n) {
    if (n > m_countA && m_countB < n - m_countA) CBitOverrun::Raise();
    Consume(n);
  }
  // Consumes n bits known to be available.
  void Consume(int n) {
    if (n <= 0) return;
    if (n < m_countA) {
      m_wordA <<= n;
      m_countA -= n;
      return;
    }
    const int s = n - m_countA;
    m_wordA = s < 32 ? (m_wordB << s) : 0;
    m_countA = m_countA + m_countB - n;
    Load(m_wordB, m_countB);
  }
  void Load(uint32_t& word, int32_t& count) {
    const ptrdiff_t left = m_end - m_current;
    if (left >= 4) {
      word = (uint32_t(m_current[0]) << 24) | (uint32_t(m_current[1]) << 16) | (uint32_t(m_current[2]) << 8) |
             uint32_t(m_current[3]);
      count = 32;
      m_current += 4;
      return;
    }
    word = 0;
    count = 0;
    for (int i = 0; i < left; ++i) {
      word |= uint32_t(m_current[i]) << (24 - 8 * i);
      count += 8;
    }
    m_current = m_end;
  }
  void Reload(const BYTE* at);

  const BYTE* m_current = nullptr;
  const BYTE* m_end = nullptr;
  const BYTE* m_start = nullptr;
  int32_t m_countA = 0;
  int32_t m_countB = 0;
  uint32_t m_wordA = 0;
  uint32_t m_wordB = 0;
};

}  // namespace velkbits
