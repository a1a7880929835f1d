/*
 * Reads are served from A; when A runs out, Consume moves the rest of B into A and reloads B, so a
 * read of up to 32 bits never needs more than these two words. Both stay left-aligned, with zeros
 * below their valid bits.
 */
#include "bit_reader.h"

namespace vlqadec {

namespace {

// The top k bits of a left-aligned word (k 0..32).
inline uint32_t Top(uint32_t word, int k) { return k == 0 ? 0 : word >> (32 - k); }

}  // namespace

void BitReader::LoadB() {
  const size_t left = size_t(m_end - m_next);
  if (left >= 4) {
    m_b = uint32_t(m_next[0]) << 24 | uint32_t(m_next[1]) << 16 | uint32_t(m_next[2]) << 8 | m_next[3];
    m_b_bits = 32;
    m_next += 4;
    return;
  }
  // A short tail stays left-aligned: bytes AA BB CC become AABBCC00 with 24 valid bits.
  m_b = 0;
  for (size_t i = 0; i < left; ++i) m_b |= uint32_t(m_next[i]) << (24 - 8 * i);
  m_b_bits = int(left) * 8;
  m_next = m_end;
}

void BitReader::LoadAt(const uint8_t* p) {
  m_next = p;
  m_a = m_b = 0;
  m_a_bits = m_b_bits = 0;
  LoadB();
  m_a = m_b;
  m_a_bits = m_b_bits;
  LoadB();
}

void BitReader::Start(const uint8_t* bytes, size_t length) {
  m_start = bytes;
  m_end = bytes + length;
  LoadAt(bytes);
}

uint32_t BitReader::PeekAcross(int n) const {
  const int rest = n - m_a_bits;
  if (rest > m_b_bits) throw BitReaderError{};
  // For n = 12 with 4 bits in A, those 4 move up by 8 and the top 8 of B fill in below.
  return (m_a_bits == 0 ? 0 : Top(m_a, m_a_bits) << rest) | Top(m_b, rest);
}

void BitReader::Consume(int n) {
  if (n < m_a_bits) {
    m_a <<= n;
    m_a_bits -= n;
    return;
  }
  const int rest = n - m_a_bits;
  if (rest > m_b_bits) throw BitReaderError{};
  // A 32-bit shift of a 32-bit word is undefined, hence the separate case.
  m_a = rest == 32 ? 0 : m_b << rest;
  m_a_bits = m_a_bits + m_b_bits - n;
  LoadB();
}

int32_t BitReader::ReadSigned(int n) {
  const uint32_t v = Read(n);
  if (n == 32) return int32_t(v);
  const uint32_t sign = 1u << (n - 1);
  // Four bits 1101: 13 ^ 8 = 5, minus 8 gives -3.
  return int32_t((v ^ sign) - sign);
}

void BitReader::Skip(int n) { Consume(n); }

void BitReader::Align() {
  // Words are loaded in whole bytes, so the loaded bits modulo 8 are what is left of the current
  // byte.
  const int odd = (m_a_bits + m_b_bits) & 7;
  if (odd) Consume(odd);
}

size_t BitReader::Position() {
  Align();
  return size_t(m_next - m_start) - size_t(m_a_bits + m_b_bits) / 8;
}

void BitReader::Seek(size_t n) {
  const size_t here = Position();
  const size_t length = size_t(m_end - m_start);
  if (n > length - here) throw BitReaderError{};
  LoadAt(m_start + here + n);
}

}  // namespace vlqadec
