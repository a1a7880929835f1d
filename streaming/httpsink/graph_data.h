// Blocks of stream bytes shared by every client that receives them, and the
// per-stream pool that caps how much payload may be alive at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "flv_profile.h"
#include "windows.h"
#include "wxutil.h"

namespace velkhttpsink {

class CBlockPool;

// Now as a FILETIME count (100-ns units).
int64_t FileTimeNow();

class CGraphData {
 public:
  virtual ~CGraphData();
  CGraphData(const CGraphData&) = delete;
  CGraphData& operator=(const CGraphData&) = delete;

  uint32_t CopyFromStart(uint8_t* destination, uint32_t count) const { return CopyOut(0, destination, count); }
  // Copies min(count, size - position) bytes from `position`.
  uint32_t CopyOut(uint32_t position, uint8_t* destination, uint32_t count) const;
  uint32_t Size() const { return size_; }
  int64_t CreationTime() const { return created_; }

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the block with the last reference; any thread may hold it.
  void Release();

 protected:
  friend class CBlockPool;
  CGraphData(std::unique_ptr<uint8_t[]> payload, uint32_t size, int32_t refs, std::shared_ptr<CBlockPool> pool);

 private:
  std::unique_ptr<uint8_t[]> payload_;
  uint32_t size_;
  int64_t created_;
  std::atomic<int32_t> refs_;
  std::shared_ptr<CBlockPool> pool_;
};

class CFlashGraphData : public CGraphData {
 public:
  int32_t Type() const { return type_; }

 private:
  friend class CBlockPool;
  CFlashGraphData(std::unique_ptr<uint8_t[]> payload, uint32_t size, int32_t refs, std::shared_ptr<CBlockPool> pool,
                  int32_t type)
      : CGraphData(std::move(payload), size, refs, std::move(pool)), type_(type) {}
  int32_t type_;
};

// Payload alive at once per stream. Blocks keep their pool alive, so a block
// outliving its stream (a header a client still holds) gives back safely.
class CBlockPool : public std::enable_shared_from_this<CBlockPool> {
 public:
  static constexpr int64_t kBudget = 78643200;  // 75 MiB

  static std::shared_ptr<CBlockPool> Create(int64_t budget = kBudget);

  // A copy of the bytes with `refs` references, or null when the pool is at
  // its budget (checked before the length is added) or memory runs out.
  CGraphData* MakeBlock(const uint8_t* bytes, uint32_t length, int32_t refs);
  CFlashGraphData* MakeFlashBlock(const uint8_t* bytes, uint32_t length, int32_t refs, int32_t type);

  int64_t BytesAlive() const;

 private:
  friend class CGraphData;
  explicit CBlockPool(int64_t budget) : budget_(budget) {}
  std::unique_ptr<uint8_t[]> Take(const uint8_t* bytes, uint32_t length);
  void GiveBack(uint32_t length);

  const int64_t budget_;
  mutable CCritSec lock_;
  int64_t alive_ = 0;
};

}  // namespace velkhttpsink
