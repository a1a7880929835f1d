// MemoryManager: a pool of heap blocks for frames of steady sizes. Blocks
// are handed out first fit, taken back on release, and freed once idle for
// more than 10 seconds (checked at most every 10 seconds, on a release).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk_locks.h"
#include "windows.h"

class MemoryManager {
 public:
  // Seconds of calendar time; tests steer it.
  using Clock = int64_t (*)();
  // Where the pool's trace lines go (none: nowhere).
  using TraceSink = void (*)(const char* line);

  explicit MemoryManager(Clock clock = nullptr, TraceSink trace = nullptr);
  ~MemoryManager();
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // S_OK with *out a block of at least `size` bytes; E_OUTOFMEMORY (nothing
  // stored) when a new block cannot be had.
  HRESULT GetFreeMemory(BYTE** out, size_t size);
  // Gives a block back; a pointer the pool did not hand out changes nothing.
  void Release(BYTE* block);

  // Blocks waiting in the pool and blocks handed out.
  size_t FreeCount();
  size_t InUseCount();

  static constexpr int kBuckets = 101;
  static constexpr int64_t kIdleSeconds = 10;

 private:
  struct Block {
    BYTE* memory;
    size_t capacity;
    int64_t time;  // last release, or allocation
  };
  static size_t BucketOf(const void* p);
  int64_t Now() const;
  void Sweep(int64_t now);

  CCritSec m_lock;
  std::vector<Block> m_free[kBuckets];
  std::vector<Block> m_inUse[kBuckets];
  int64_t m_lastSweep;
  Clock m_clock;
  TraceSink m_trace;
};
