/*
 * Copies fields through one fixed block, where Get must repeat the sizes and order of Put so that
 * both skip the same tails.
 */
#include "velk_push_ts_ring.h"

#include <cstring>
#include <new>

namespace velk::pushsrc {

bool CTsRing::Allocate() {
  try {
    m_data.resize(kSize);
    return true;
  } catch (const std::bad_alloc&) {
    m_data.clear();
    return false;
  }
}

void CTsRing::Reset() {
  m_free = kSize;
  m_read = m_write = 0;
  queued = 0;
}

void CTsRing::Put(const void* data, size_t n) {
  // With 2 bytes left before the end and n = 4, those 2 are charged as used and the field starts
  // at 0.
  if (kSize - m_write < n) {
    m_free -= kSize - m_write;
    m_write = 0;
  }
  std::memcpy(m_data.data() + m_write, data, n);
  m_write += n;
  m_free -= n;
}

void CTsRing::Get(void* data, size_t n) {
  if (kSize - m_read < n) {
    m_free += kSize - m_read;
    m_read = 0;
  }
  std::memcpy(data, m_data.data() + m_read, n);
  m_read += n;
  m_free += n;
}

}  // namespace velk::pushsrc
