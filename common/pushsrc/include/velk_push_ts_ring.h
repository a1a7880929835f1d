// The byte ring that holds the pushed transport-stream blocks until their
// delivery thread takes them. A field that would not fit before the end
// starts at 0; the skipped tail counts as used until it is read past.
// Not locked: the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::pushsrc {

class CTsRing {
 public:
  static constexpr size_t kSize = 0x200000;

  // False when the ring's memory cannot be had.
  bool Allocate();
  // Empties the ring.
  void Reset();

  size_t Free() const { return m_free; }
  // Room is checked by the caller (Free()).
  void Put(const void* data, size_t n);
  void Get(void* data, size_t n);

  int64_t queued = 0;  // blocks in the ring

 private:
  std::vector<uint8_t> m_data;
  size_t m_free = kSize;
  size_t m_read = 0;
  size_t m_write = 0;
};

}  // namespace velk::pushsrc
