/*
 * Makes reference-counted copies of stream bytes and charges their size to a budget. The pool's
 * Take copies and charges the payload, a block then owns it, and the last Release deletes the
 * block, whose destructor gives the charge back. Each block holds a shared pointer to its pool, so
 * the pool must itself be owned by a shared_ptr, which Create ensures.
 */
#include "graph_data.h"

#include <cstring>
#include <new>

#include "windows.h"

namespace velkhttpsink {

int64_t FileTimeNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

CGraphData::CGraphData(std::unique_ptr<uint8_t[]> payload, uint32_t size, int32_t refs,
                       std::shared_ptr<CBlockPool> pool)
    : payload_(std::move(payload)), size_(size), created_(FileTimeNow()), refs_(refs), pool_(std::move(pool)) {}

CGraphData::~CGraphData() {
  if (pool_) pool_->GiveBack(size_);
}

uint32_t CGraphData::CopyOut(uint32_t position, uint8_t* destination, uint32_t count) const {
  if (position >= size_) return 0;
  // Cannot underflow, as position is below size_ here. With size 10, position 8 and count 5, two
  // bytes are copied.
  const uint32_t n = count < size_ - position ? count : size_ - position;
  if (n) std::memcpy(destination, payload_.get() + position, n);
  return n;
}

void CGraphData::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::shared_ptr<CBlockPool> CBlockPool::Create(int64_t budget) {
  return std::shared_ptr<CBlockPool>(new CBlockPool(budget));
}

std::unique_ptr<uint8_t[]> CBlockPool::Take(const uint8_t* bytes, uint32_t length) {
  CAutoLock l(&lock_);
  // A pool one byte under its budget still accepts a block of any length, so alive_ can pass the
  // budget by up to one block.
  if (alive_ >= budget_) return nullptr;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length ? length : 1]);
  if (!copy) return nullptr;
  if (length) std::memcpy(copy.get(), bytes, length);
  alive_ += length;
  return copy;
}

void CBlockPool::GiveBack(uint32_t length) {
  CAutoLock l(&lock_);
  alive_ -= length;
}

CGraphData* CBlockPool::MakeBlock(const uint8_t* bytes, uint32_t length, int32_t refs) {
  auto payload = Take(bytes, length);
  if (!payload) return nullptr;
  CGraphData* block = new (std::nothrow) CGraphData(std::move(payload), length, refs, shared_from_this());
  // With no block there is no destructor to return the charge made by Take.
  if (!block) GiveBack(length);
  return block;
}

CFlashGraphData* CBlockPool::MakeFlashBlock(const uint8_t* bytes, uint32_t length, int32_t refs, int32_t type) {
  auto payload = Take(bytes, length);
  if (!payload) return nullptr;
  CFlashGraphData* block =
      new (std::nothrow) CFlashGraphData(std::move(payload), length, refs, shared_from_this(), type);
  if (!block) GiveBack(length);
  return block;
}

int64_t CBlockPool::BytesAlive() const {
  CAutoLock l(&lock_);
  return alive_;
}

}  // namespace velkhttpsink
