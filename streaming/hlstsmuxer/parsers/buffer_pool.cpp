/*
 * Hands out byte buffers and takes them back, so that released memory can serve a later request. A
 * buffer's address picks its bucket, and its entry moves between the free list and the in-use list
 * of that bucket. Acquire takes the first free buffer that is large enough and allocates only when
 * none fits; Release files it back and at intervals frees those left idle. PooledBlock ties one
 * buffer to an object's lifetime, so it must be destroyed before its pool.
 */
#include "buffer_pool.h"

#include <ctime>
#include <new>

namespace hlstsmuxer {

namespace {

int64_t WallSeconds() { return int64_t(time(nullptr)); }

}  // namespace

BufferPool::BufferPool() : BufferPool(std::function<int64_t()>()) {}

BufferPool::BufferPool(std::function<int64_t()> now) : now_(std::move(now)) {
  lastSweep_ = Now();
}

BufferPool::~BufferPool() {
  for (int i = 0; i < kBuckets; ++i) {
    for (Entry& e : freeLists_[i]) delete[] e.buffer;
    // Buffers still handed out are freed too, so no holder may touch one after the pool is gone.
    for (Entry& e : inUseLists_[i]) delete[] e.buffer;
  }
}

int64_t BufferPool::Now() const { return now_ ? now_() : WallSeconds(); }

// The low two bits are dropped first: address 4096 gives 1024 % 101, bucket 14.
size_t BufferPool::Bucket(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) >> 2) % kBuckets; }

void BufferPool::MarkFree(size_t bucket) {
  const uint64_t bit = uint64_t(1) << (bucket % 64);
  if (freeLists_[bucket].empty())
    freeMask_[bucket / 64] &= ~bit;
  else
    freeMask_[bucket / 64] |= bit;
}

HRESULT BufferPool::Acquire(uint32_t size, uint8_t** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  CAutoLock held(&lock_);
  // The free lists in order, the empty ones skipped by their bits.
  for (int w = 0; w < kMaskWords; ++w) {
    for (uint64_t bits = freeMask_[w]; bits; bits &= bits - 1) {
      const size_t i = size_t(w) * 64 + size_t(__builtin_ctzll(bits));
      std::list<Entry>& bucket = freeLists_[i];
      for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->capacity < size) continue;
        *buffer = it->buffer;
        // splice moves the node without allocating, and the entry stays under index i, where
        // Release will look for this address.
        inUseLists_[i].splice(inUseLists_[i].end(), bucket, it);
        MarkFree(i);
        return S_OK;
      }
    }
  }
  uint8_t* p = new (std::nothrow) uint8_t[size ? size : 1];
  if (!p) return E_OUTOFMEMORY;
  try {
    inUseLists_[Bucket(p)].push_back(Entry{p, size, Now()});
  } catch (const std::bad_alloc&) {
    delete[] p;
    return E_OUTOFMEMORY;
  }
  *buffer = p;
  return S_OK;
}

void BufferPool::Release(uint8_t* buffer) {
  CAutoLock held(&lock_);
  const int64_t now = Now();
  if (buffer) {
    const size_t b = Bucket(buffer);
    std::list<Entry>& used = inUseLists_[b];
    for (auto it = used.begin(); it != used.end(); ++it) {
      if (it->buffer != buffer) continue;
      it->releasedAt = now;
      // Appending keeps the list oldest first while the clock moves forward, which lets the sweep
      // stop at the first young entry.
      freeLists_[b].splice(freeLists_[b].end(), used, it);
      MarkFree(b);
      break;
    }
  }
  const int64_t since = now - lastSweep_;
  // With the last sweep at 100, a release at 110 returns here; one at 111 sweeps and frees buffers
  // released at 100 or earlier. A clock set back also sweeps, which brings lastSweep_ back in
  // line.
  if (since >= 0 && since <= kKeepSeconds - 1) return;
  lastSweep_ = now;
  for (size_t b = 0; b < size_t(kBuckets); ++b) {
    std::list<Entry>& bucket = freeLists_[b];
    while (!bucket.empty()) {
      const int64_t age = now - bucket.front().releasedAt;
      if (age < kKeepSeconds) break;  // also stops at a release in the future
      delete[] bucket.front().buffer;
      bucket.pop_front();
    }
    MarkFree(b);
  }
}

size_t BufferPool::FreeCount() {
  CAutoLock held(&lock_);
  size_t n = 0;
  for (const auto& bucket : freeLists_) n += bucket.size();
  return n;
}

size_t BufferPool::InUseCount() {
  CAutoLock held(&lock_);
  size_t n = 0;
  for (const auto& bucket : inUseLists_) n += bucket.size();
  return n;
}

PooledBlock::PooledBlock(uint8_t k, uint64_t t, int32_t s, BufferPool* p, int32_t cap)
    : kind(k), time(t), size(s), capacity(cap), pool(p) {
  if (pool && size <= capacity && capacity >= 0) {
    if (FAILED(pool->Acquire(uint32_t(capacity), &buffer))) buffer = nullptr;
    return;
  }
  // A null pool tells the destructor to use delete[] instead of Release.
  pool = nullptr;
  buffer = new (std::nothrow) uint8_t[size > 0 ? size_t(size) : 1];
}

PooledBlock::~PooledBlock() {
  if (pool) {
    if (buffer) pool->Release(buffer);
  } else {
    delete[] buffer;
  }
}

}  // namespace hlstsmuxer
