// Recycled equal-sized buffers for TS packets and output blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "velk_locks.h"
#include "windows.h"

namespace hlstsmuxer {

// Keeps released buffers for reuse; a buffer unused for 11 seconds is
// freed by a later release. Every operation holds the pool's lock.
class BufferPool {
 public:
  static constexpr int kBuckets = 101;
  static constexpr int64_t kKeepSeconds = 11;

  BufferPool();
  // Pool on a clock of its own (seconds since 1970), for tests.
  explicit BufferPool(std::function<int64_t()> now);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // S_OK and a buffer of at least size bytes, or E_OUTOFMEMORY.
  HRESULT Acquire(uint32_t size, uint8_t** buffer);
  // Gives a buffer back; one the pool did not hand out is ignored.
  void Release(uint8_t* buffer);

  // Counts, for tests and statistics.
  size_t FreeCount();
  size_t InUseCount();

 private:
  struct Entry {
    uint8_t* buffer;
    uint32_t capacity;
    int64_t releasedAt;
  };
  static size_t Bucket(const uint8_t* p);
  int64_t Now() const;
  // Keeps the bit of a free list in step with whether it holds buffers.
  void MarkFree(size_t bucket);

  static constexpr int kMaskWords = (kBuckets + 63) / 64;

  CCritSec lock_;
  std::list<Entry> freeLists_[kBuckets];
  std::list<Entry> inUseLists_[kBuckets];
  uint64_t freeMask_[kMaskWords] = {};  // a bit per free list that holds buffers
  std::function<int64_t()> now_;
  int64_t lastSweep_ = 0;
};

// An output block: a buffer from a pool, or an own one when the size asked
// for exceeds the pool's capacity. The destructor gives the buffer back.
class PooledBlock {
 public:
  PooledBlock(uint8_t kind, uint64_t time, int32_t size, BufferPool* pool, int32_t capacity);
  ~PooledBlock();
  PooledBlock(const PooledBlock&) = delete;
  PooledBlock& operator=(const PooledBlock&) = delete;

  uint8_t kind;
  uint64_t time;
  uint8_t* buffer = nullptr;  // nullptr when memory ran out
  int32_t size;
  int32_t capacity;
  BufferPool* pool;
};

// Wide text to a new zero-terminated UTF-8 copy (free with delete[]); false,
// *out nullptr, for empty text or text that cannot be converted.
bool ToUtf8(const WCHAR* text, char** out);
// The local wall-clock time as a file time (100 ns since 1601).
bool GetLocalFileTime(uint64_t* out);
// One line of at most 256 wide characters, local time first, to the
// debugger output.
void DebugLog(const WCHAR* format, ...);
// The low bits / 8 bytes of value, most significant first.
void WriteBigEndian(uint8_t* dst, uint64_t value, uint16_t bits);

}  // namespace hlstsmuxer
