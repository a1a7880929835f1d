/*
 * Turns length-prefixed H.264 into Annex B, where each unit follows a 00 00 00 01 start code.
 * ParseAvc1FormatBlock supplies the length size and the parameter sets, already in Annex B form;
 * AppendAvc1AsAnnexB takes both for each sample and inserts the sets where the chosen placement
 * asks for them.
 */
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

size_t ReadLength(const uint8_t* p, int32_t size) {
  size_t v = 0;
  for (int32_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// True when a unit of `type` comes before the lengths stop adding up.
bool HoldsUnitType(const uint8_t* p, size_t size, int32_t lengthSize, int type) {
  size_t pos = 0;
  while (size - pos >= size_t(lengthSize)) {
    const size_t n = ReadLength(p + pos, lengthSize);
    pos += size_t(lengthSize);
    if (n > size - pos) return false;
    if (n && (p[pos] & 0x1F) == type) return true;
    pos += n;
  }
  return false;
}

}  // namespace

// Both outputs are written only on success, and either may be null. Each set has a 16-bit
// big-endian length: 00 02 68 EE becomes 00 00 00 01 68 EE. Empty sets are skipped and a single
// leftover byte is ignored.
bool ParseAvc1FormatBlock(const uint8_t* format, size_t size, int32_t* lengthSize, std::vector<uint8_t>* sets) {
  constexpr size_t kHeader = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  if (!format || size < kHeader) return false;
  MPEG2VIDEOINFO info;
  const size_t fixed = size < sizeof info ? size : sizeof info;
  // The copy avoids an unaligned read and stops at the end of a short block; the fields used below
  // lie before kHeader, so they are filled.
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

// Appends to *out as it goes, so a false answer can leave the units before the bad one in place.
bool AppendAvc1AsAnnexB(const uint8_t* data, size_t size, const Avc1Conversion& how,
                        const std::vector<uint8_t>& sets, std::vector<uint8_t>* out) {
  const int32_t lengthSize = how.lengthSize;
  if (lengthSize < 1 || lengthSize > 4) return false;
  if (!data) return size == 0;
  // The sets are still to come ahead of a unit that calls for them.
  bool setsDue = how.sets == Avc1SetPlacement::kBeforeBareIdr ||
                 (how.sets == Avc1SetPlacement::kKeySampleWithoutSps && how.keySample &&
                  !HoldsUnitType(data, size, lengthSize, 7));
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < size_t(lengthSize)) return false;
    const size_t n = ReadLength(data + pos, lengthSize);
    pos += size_t(lengthSize);
    // Tested before the length is checked, so a length field that ends the sample is dropped
    // whatever its value.
    if (pos == size && how.passTrailingLength) break;
    if (n > size - pos) return false;
    if (n == 0) {
      if (how.empty == Avc1EmptyUnit::kRefuse) return false;
      if (how.empty == Avc1EmptyUnit::kBareStartCode) AppendUnit(out, data + pos, 0);
      continue;
    }
    if (setsDue) {
      const int type = data[pos] & 0x1F;
      // With kBeforeBareIdr the sets go before the first IDR slice (5), unless an SPS (7) came
      // earlier and cancels them. Otherwise they go before the first unit that is not an access
      // unit delimiter (9), which keeps the delimiter in front.
      const bool here = how.sets == Avc1SetPlacement::kBeforeBareIdr ? type == 5 : type != 9;
      if (here) out->insert(out->end(), sets.begin(), sets.end());
      if (here || (how.sets == Avc1SetPlacement::kBeforeBareIdr && type == 7)) setsDue = false;
    }
    AppendUnit(out, data + pos, n);
    pos += n;
  }
  return true;
}

}  // namespace velkbits
