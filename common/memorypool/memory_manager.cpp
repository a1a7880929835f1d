/*
 * Recycles heap blocks through two parallel tables, one of waiting blocks and one of handed-out
 * blocks, both keyed by block address. A request moves the first large enough waiting block across
 * or allocates a new one; a release moves it back with a fresh time and may then trigger the idle
 * sweep. Sweep takes no lock itself and runs under the one Release holds.
 */
#include "velk_memory_manager.h"

#include <ctime>
#include <new>

MemoryManager::MemoryManager(Clock clock, TraceSink trace) : m_clock(clock), m_trace(trace) { m_lastSweep = Now(); }

// Frees handed-out blocks too, so pointers still held by callers dangle afterwards.
MemoryManager::~MemoryManager() {
  for (int i = 0; i < kBuckets; ++i) {
    for (Block& b : m_free[i]) delete[] b.memory;
    for (Block& b : m_inUse[i]) delete[] b.memory;
  }
}

size_t MemoryManager::BucketOf(const void* p) { return (reinterpret_cast<uintptr_t>(p) / 4) % kBuckets; }

int64_t MemoryManager::Now() const { return m_clock ? m_clock() : int64_t(std::time(nullptr)); }

HRESULT MemoryManager::GetFreeMemory(BYTE** out, size_t size) {
  if (!out) return E_POINTER;
  CAutoLock lock(&m_lock);
  for (int i = 0; i < kBuckets; ++i) {
    std::vector<Block>& bucket = m_free[i];
    for (size_t j = 0; j < bucket.size(); ++j) {
      if (bucket[j].capacity < size) continue;
      const Block b = bucket[j];
      // The address fixes the bucket, so index i holds for both tables and Release finds the block
      // there.
      m_inUse[i].push_back(b);
      bucket.erase(bucket.begin() + std::ptrdiff_t(j));
      *out = b.memory;
      return S_OK;
    }
  }
  BYTE* memory = new (std::nothrow) BYTE[size ? size : 1];
  if (!memory) {
    if (m_trace) m_trace("[MemoryManager][GetFreeMemory] E_OUTOFMEMORY");
    return E_OUTOFMEMORY;
  }
  // A request for 0 bytes allocates one but records capacity 0, so that block later serves only
  // other zero-size requests.
  m_inUse[BucketOf(memory)].push_back({memory, size, Now()});
  *out = memory;
  return S_OK;
}

void MemoryManager::Release(BYTE* block) {
  CAutoLock lock(&m_lock);
  const int64_t now = Now();
  std::vector<Block>& used = m_inUse[BucketOf(block)];
  for (size_t j = 0; j < used.size(); ++j) {
    if (used[j].memory != block) continue;
    Block b = used[j];
    b.time = now;
    m_free[BucketOf(block)].push_back(b);
    used.erase(used.begin() + std::ptrdiff_t(j));
    break;
  }
  Sweep(now);
}

// Frees, from the front of each free bucket, the blocks released more than
// 10 seconds ago; a clock set back sweeps at once.
void MemoryManager::Sweep(int64_t now) {
  if (!(now < m_lastSweep || now - m_lastSweep > kIdleSeconds)) return;
  m_lastSweep = now;
  for (std::vector<Block>& bucket : m_free) {
    size_t n = 0;
    // Releases append, so the oldest come first and the scan stops at the first recent one. With
    // now = 111, a block released at 100 goes and one from 101 stays.
    while (n < bucket.size() && bucket[n].time < now && now - bucket[n].time > kIdleSeconds) {
      delete[] bucket[n].memory;
      ++n;
    }
    bucket.erase(bucket.begin(), bucket.begin() + std::ptrdiff_t(n));
  }
}

size_t MemoryManager::FreeCount() {
  CAutoLock lock(&m_lock);
  size_t n = 0;
  for (const auto& b : m_free) n += b.size();
  return n;
}

size_t MemoryManager::InUseCount() {
  CAutoLock lock(&m_lock);
  size_t n = 0;
  for (const auto& b : m_inUse) n += b.size();
  return n;
}
