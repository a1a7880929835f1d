// Where a demultiplexer's parser reads its file: the upstream IAsyncReader
// in a filter, memory in the tests and the fuzzers (C++ only).
#pragma once

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velk {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The total length; below 0 when it cannot be had.
  virtual int64_t Length() = 0;
  // Exactly `size` bytes at `offset`, or false.
  virtual bool Read(int64_t offset, uint32_t size, uint8_t* out) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  int64_t Length() override { return int64_t(m_size); }
  bool Read(int64_t offset, uint32_t size, uint8_t* out) override {
    if (offset < 0 || uint64_t(offset) > m_size || size > m_size - uint64_t(offset)) return false;
    if (size) memcpy(out, m_data + offset, size);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace velk
#endif  // __cplusplus
