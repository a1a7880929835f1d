// The unit ring: one writer (the pushing thread), one reader (the reader
// thread). Each side owns one index and publishes it with release order;
// the other side reads it with acquire order, so the bytes written before
// an index moves are visible once the move is seen.
#include <cstring>
#include <new>

#include "rtsp_internal.h"

namespace velkrtsp {

bool UnitRing::Allocate() {
  buffer_.reset(new (std::nothrow) uint8_t[kSize]);
  read_.store(0, std::memory_order_relaxed);
  write_.store(0, std::memory_order_relaxed);
  return buffer_ != nullptr;
}

uint32_t UnitRing::Used() const {
  const uint32_t w = write_.load(std::memory_order_acquire);
  const uint32_t r = read_.load(std::memory_order_acquire);
  return (w - r + kSize) % kSize;
}

uint32_t UnitRing::Free() const {
  const uint32_t w = write_.load(std::memory_order_acquire);
  const uint32_t r = read_.load(std::memory_order_acquire);
  const uint32_t free = (r - w + kSize) % kSize;
  return free == 0 ? kSize : free;
}

bool UnitRing::Push(int payload, const uint8_t* data, uint32_t length, uint32_t timestamp_ms) {
  if (!buffer_ || (length != 0 && data == nullptr)) return false;
  // One byte always stays free, so a full ring differs from an empty one.
  const uint64_t need = uint64_t(length) + kHeader;
  if (need > uint64_t(Free()) - 1) return false;
  uint8_t header[kHeader];
  header[0] = 'U';
  header[1] = uint8_t(payload >> 8);
  header[2] = uint8_t(payload);
  header[3] = uint8_t(timestamp_ms >> 24);
  header[4] = uint8_t(timestamp_ms >> 16);
  header[5] = uint8_t(timestamp_ms >> 8);
  header[6] = uint8_t(timestamp_ms);
  header[7] = 0;
  header[8] = uint8_t(length >> 24);
  header[9] = uint8_t(length >> 16);
  header[10] = uint8_t(length >> 8);
  header[11] = uint8_t(length);
  uint32_t w = write_.load(std::memory_order_relaxed);
  auto put = [&](const uint8_t* p, uint32_t n) {
    const uint32_t first = std::min(n, kSize - w);
    memcpy(&buffer_[w], p, first);
    if (n > first) memcpy(&buffer_[0], p + first, n - first);
    w = (w + n) % kSize;
  };
  put(header, kHeader);
  if (length) put(data, length);
  write_.store(w, std::memory_order_release);
  return true;
}

void UnitRing::Peek(uint8_t* out, uint32_t count) const {
  const uint32_t r = read_.load(std::memory_order_relaxed);
  const uint32_t first = std::min(count, kSize - r);
  memcpy(out, &buffer_[r], first);
  if (count > first) memcpy(out + first, &buffer_[0], count - first);
}

void UnitRing::Skip(uint32_t count) {
  const uint32_t r = read_.load(std::memory_order_relaxed);
  read_.store((r + count) % kSize, std::memory_order_release);
}

}  // namespace velkrtsp
