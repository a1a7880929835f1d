// The AVI Splitter's reader (platform/filters/avisplit): the RIFF walk,
// header list, stream formats, OpenDML super and standard indexes, idx1
// and the movi walk over the input; then every chunk the index names is
// read back (each must lie inside the file) and its times taken.
#include <cstdint>
#include <cstring>

#include "avi_reader.h"

namespace {

class MemorySource : public velkavisplit::AviSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  int64_t Length() override { return int64_t(m_size); }
  bool Read(uint64_t offset, uint32_t size, uint8_t* out) override {
    if (offset > m_size || size > m_size - offset) return false;
    if (size) memcpy(out, m_data + offset, size);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource src(data, size);
  velkavisplit::AviFile file;
  std::string why;
  if (FAILED(velkavisplit::ReadAvi(src, &file, &why))) return 0;
  volatile uint64_t sink = 0;
  for (const auto& s : file.streams) {
    for (const auto& e : s.index) {
      if (e.offset + e.size > size) __builtin_trap();
      if (e.size) sink = sink + data[e.offset + e.size - 1];
      sink = sink + uint64_t(s.Time(e.units));
    }
    sink = sink + uint64_t(s.EndTime());
  }
  return 0;
}
