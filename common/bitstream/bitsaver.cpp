/*
 * Holds the out-of-line parts of the bit writer and bit reader: bulk copies, repositioning and
 * Exp-Golomb codes. The writer records lack of room in a flag, while the reader throws
 * CBitOverrun.
 */
#include "bitsaver.h"

#include <cstring>

namespace velkbits {

const char* CBitOverrun::what() const noexcept { return "bit reader overrun"; }

void CBitOverrun::Raise() { throw CBitOverrun(); }

// Pending bits are flushed first, even for an empty copy. Ten bytes with room for four store four
// and set m_overflow; a null m_end means no limit.
void CBitSaver::PutBytes(const BYTE* data, size_t length) {
  AlignBits();
  FlushBits();
  if (!length || !data) return;
  size_t room = length;
  if (m_end) {
    const size_t left = size_t(m_end - m_current);
    if (room > left) {
      room = left;
      m_overflow = true;
    }
  }
  if (room) std::memcpy(m_current, data, room);
  m_current += room;
}

CBitReader& CBitReader::Init(const BYTE* buffer, int32_t length) {
  if (!buffer || length < 0) length = 0;
  m_start = buffer;
  m_end = buffer ? buffer + length : buffer;
  Reload(buffer);
  return *this;
}

void CBitReader::Reload(const BYTE* at) {
  m_current = at;
  m_wordA = m_wordB = 0;
  m_countA = m_countB = 0;
  Load(m_wordB, m_countB);
  m_wordA = m_wordB;
  m_countA = m_countB;
  Load(m_wordB, m_countB);
}

void CBitReader::SkipBytes(uint32_t n) {
  ByteAlign();
  const BYTE* pos = m_start + GetBytePos();
  if (n > size_t(m_end - pos)) CBitOverrun::Raise();
  Reload(pos + n);
}

// Bits 00101 have two leading zeros, giving 3 + 1 = 4.
uint32_t CBitReader::ReadUE() {
  int zeros = 0;
  while (GetBits(1) == 0) {
    if (++zeros > 31) CBitOverrun::Raise();
  }
  if (!zeros) return 0;
  return ((1u << zeros) - 1) + GetBits(zeros);
}

// Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
int32_t CBitReader::ReadSE() {
  const uint64_t k = ReadUE();
  const int64_t mag = int64_t((k + 1) / 2);
  return int32_t((k & 1) ? mag : -mag);
}

}  // namespace velkbits
