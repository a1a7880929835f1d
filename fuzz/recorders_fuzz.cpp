// The recorder list and a medium's sessions: any bytes parse to a list or
// an error, and every recorder's medium is checked without fault.
//
// Input: the list text, a zero byte, then the medium: its size in blocks
// (4 bytes, little-endian, at most 2^20), then records of a block number
// (4 bytes) and that block's 2048 bytes. Blocks not given read as zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "velk_recorders.h"

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t text_size = nul ? size_t(nul - data) : size;
  velk::recorders::RecorderList list;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), text_size);
  if (!velk::recorders::parse_recorder_list(text, &list, &error)) return 0;

  uint32_t blocks = 0;
  std::map<uint32_t, const uint8_t*> given;
  if (nul && size - text_size > 4) {
    const uint8_t* p = nul + 1;
    const uint8_t* end = data + size;
    blocks = le32(p) % (1u << 20);
    p += 4;
    while (end - p >= 4 + 2048) {
      given[le32(p)] = p + 4;
      p += 4 + 2048;
    }
  }
  auto read = [&](uint32_t lba, uint8_t* out) {
    if (lba >= blocks) return false;
    auto it = given.find(lba);
    if (it == given.end())
      std::memset(out, 0, 2048);
    else
      std::memcpy(out, it->second, 2048);
    return true;
  };
  for (const velk::recorders::Recorder& r : list.recorders) {
    velk::recorders::MediumLayout layout;
    if (velk::recorders::read_layout(r, uint64_t(blocks) * 2048, read, &layout, &error) &&
        layout.used_blocks > r.capacity)
      __builtin_trap();
    (void)list.find(std::u16string(r.id.begin(), r.id.end()));
    HRESULT hr = 0;
    (void)velk::recorders::should_fail(r, "Write", &hr);
  }
  return 0;
}
