// Box headers of the scrambled MP4 variant (C++ only).
//
// A stored header word pair (s, t) reads as
//   type = (t - (s & kMask)) ^ kXor
//   size = (s + kAddend) ^ kXor
// modulo 2^32. The constants are chosen so that a plain 'ftyp' header never
// reads as 'ftyp' once unscrambled and a scrambled one never reads as 'ftyp'
// as stored, whatever the box size: both would need (s & kMask) to equal
// kFtypGap, which has bits outside the mask.
#pragma once

#ifdef __cplusplus
#include <cstdint>

namespace velk::mp4scramble {

inline constexpr uint32_t kAddend = 0x3C6EF372u;
inline constexpr uint32_t kMask = 0x0000FFFFu;
inline constexpr uint32_t kXor = 0x9E3779B9u;

inline constexpr uint32_t kFtyp = 0x66747970u;  // 'ftyp'
inline constexpr uint32_t kFtypGap = kFtyp - (kFtyp ^ kXor);
static_assert((kFtypGap & ~kMask) != 0, "a plain ftyp header could read as scrambled");

struct BoxHeader {
  uint32_t size;
  uint32_t type;
};

// Stored words -> the header they stand for.
inline constexpr BoxHeader Unscramble(uint32_t stored_size, uint32_t stored_type) {
  return BoxHeader{(stored_size + kAddend) ^ kXor, (stored_type - (stored_size & kMask)) ^ kXor};
}

// Header -> the words to store.
inline constexpr BoxHeader Scramble(uint32_t size, uint32_t type) {
  const uint32_t s = (size ^ kXor) - kAddend;
  return BoxHeader{s, (type ^ kXor) + (s & kMask)};
}

}  // namespace velk::mp4scramble

#endif  // __cplusplus
