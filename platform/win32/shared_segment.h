// Named blocks of POSIX shared memory, shared by the processes that use the
// same runtime root.
//
// Each block starts with a header listing the attached processes (pid and
// start time, one entry per attach); entries of dead processes are purged
// whenever the list is touched, and the block is unlinked when the last
// entry goes. A block found with no live entry starts over, as if new. All
// of it happens under one FileLock in the runtime root.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "minwindef.h"

namespace velk {

class SharedSegment {
 public:
  enum Mode { OpenOrCreate, OpenExisting };
  struct Attached {
    std::shared_ptr<SharedSegment> segment;  // null on failure, with `error`
    bool existed = false;                    // attached by another live user before
    DWORD error = 0;
  };

  // Attaches the block of `kind` (one letter: objects of different kinds
  // never share a block) and `name` (UTF-8). A new block gets `size` payload
  // bytes, zeroed, and `init` runs on it before anyone else can see it; an
  // existing one keeps its size (`size` is not checked). Within one process
  // a name is attached once and shared by all callers.
  static Attached attach(char kind, const std::string& name, size_t size, Mode mode,
                         const std::function<void(void*)>& init);

  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  // The shared-memory descriptor and the payload's offset in it (a multiple
  // of the page size), for mapping further views.
  int fd() const { return fd_; }
  size_t data_offset() const { return data_offset_; }

  // Takes this process off the block's list (removing the block when it was
  // the last); the memory stays mapped. Done by the destructor if not before.
  void leave();

  // A 64-bit FNV-1a hash, also used to scope OS-level names by the root.
  static uint64_t hash(const std::string& s);

 private:
  SharedSegment() = default;
  std::string os_name_;
  std::string lock_path_;
  int fd_ = -1;
  void* map_ = nullptr;
  size_t map_len_ = 0;
  void* data_ = nullptr;
  size_t size_ = 0;
  size_t data_offset_ = 0;
  std::atomic<bool> left_{false};
};

}  // namespace velk
