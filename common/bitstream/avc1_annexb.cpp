#include "avc1_annexb.h"

#include <cstddef>
#include <cstring>

#include "dvdmedia.h"

namespace velkbits {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

void AppendUnit(std::vector<uint8_t>* out, const uint8_t* p, size_t n) {
  out->insert(out->end(), kStartCode, kStartCode + 4);
  out->insert(out->end(), p, p + n);
}

uint32_t ReadLength(const uint8_t* p, int32_t size) {
  uint32_t v = 0;
  for (int32_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool ParseAvc1FormatBlock(const uint8_t* format, size_t size, int32_t* lengthSize, std::vector<uint8_t>* sets) {
  constexpr size_t kHeader = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  if (!format || size < kHeader) return false;
  MPEG2VIDEOINFO info;
  const size_t fixed = size < sizeof info ? size : sizeof info;
  std::memcpy(&info, format, fixed);
  const uint32_t flags = info.dwFlags;
  if (flags != 1 && flags != 2 && flags != 4) return false;
  const size_t headerBytes = info.cbSequenceHeader;
  if (headerBytes > size - kHeader) return false;
  std::vector<uint8_t> found;
  const uint8_t* p = format + kHeader;
  size_t left = headerBytes;
  while (left >= 2) {
    const size_t n = (size_t(p[0]) << 8) | p[1];
    p += 2;
    left -= 2;
    if (n == 0) continue;
    if (n > left) return false;
    AppendUnit(&found, p, n);
    p += n;
    left -= n;
  }
  if (found.empty()) return false;
  if (lengthSize) *lengthSize = int32_t(flags);
  if (sets) *sets = std::move(found);
  return true;
}

bool Avc1ToAnnexB(const uint8_t* data, size_t length, int32_t lengthSize, const std::vector<uint8_t>& sets,
                  std::vector<uint8_t>* out) {
  out->clear();
  if (!data || (lengthSize != 1 && lengthSize != 2 && lengthSize != 4)) return false;
  out->reserve(sets.size() + length + length / 8 + 16);
  bool haveSets = false;
  size_t pos = 0;
  while (pos < length) {
    if (length - pos < size_t(lengthSize)) break;
    const size_t n = ReadLength(data + pos, lengthSize);
    pos += size_t(lengthSize);
    if (n == 0 || n > length - pos) break;
    const uint8_t type = data[pos] & 0x1F;
    if (type == 7) haveSets = true;
    // A key frame carries its parameter sets ahead of its first slice.
    if (type == 5 && !haveSets) {
      out->insert(out->end(), sets.begin(), sets.end());
      haveSets = true;
    }
    AppendUnit(out, data + pos, n);
    pos += n;
  }
  if (pos != length) {
    out->clear();
    return false;
  }
  return !out->empty();
}

}  // namespace velkbits
