// The descriptor table: what WinSock knows of the sockets it made or
// accepted, read without a system call or a shared lock. Two levels of
// fixed slots indexed by descriptor; a block is made the first time one
// of its descriptors is recorded and lives until exit.
#include <atomic>
#include <memory>
#include <new>

#include "net/winsock_internal.h"

namespace velk {
namespace winsock {

namespace {

constexpr int kBlockBits = 10;
constexpr int kBlockSize = 1 << kBlockBits;
constexpr int kBlocks = 4096;  // descriptors below 4M are recorded

struct Slot {
  std::atomic<uint32_t> bits{0};
  std::atomic<bool> busy{false};  // guards `state`
  std::shared_ptr<SocketState> state;
};

struct Block {
  Slot slots[kBlockSize];
};

std::atomic<Block*> g_blocks[kBlocks];

Slot* find(int fd) {
  if (fd < 0 || fd >= kBlocks * kBlockSize) return nullptr;
  Block* b = g_blocks[fd >> kBlockBits].load(std::memory_order_acquire);
  return b ? &b->slots[fd & (kBlockSize - 1)] : nullptr;
}

Slot* make(int fd) {
  if (fd < 0 || fd >= kBlocks * kBlockSize) return nullptr;
  std::atomic<Block*>& top = g_blocks[fd >> kBlockBits];
  Block* b = top.load(std::memory_order_acquire);
  if (!b) {
    Block* fresh = new (std::nothrow) Block;
    if (!fresh) return nullptr;
    if (top.compare_exchange_strong(b, fresh, std::memory_order_acq_rel)) b = fresh;
    else delete fresh;  // another thread made it first
  }
  return &b->slots[fd & (kBlockSize - 1)];
}

// The slot's own lock: held for a pointer copy, so a spin is enough.
class SlotLock {
 public:
  explicit SlotLock(Slot& s) : s_(s) {
    while (s_.busy.exchange(true, std::memory_order_acquire)) {
      while (s_.busy.load(std::memory_order_relaxed)) {
      }
    }
  }
  ~SlotLock() { s_.busy.store(false, std::memory_order_release); }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

 private:
  Slot& s_;
};

}  // namespace

uint32_t socket_bits(int fd) {
  const Slot* s = find(fd);
  return s ? s->bits.load(std::memory_order_acquire) : 0;
}

void record_socket(int fd, uint32_t bits) {
  if (Slot* s = make(fd)) {
    {
      SlotLock g(*s);
      s->state.reset();
    }
    s->bits.store(bits | kOwned, std::memory_order_release);
  }
}

void set_socket_bit(int fd, uint32_t bit, bool on) {
  if (Slot* s = find(fd)) {
    if (!(s->bits.load(std::memory_order_relaxed) & kOwned)) return;
    if (on) s->bits.fetch_or(bit, std::memory_order_acq_rel);
    else s->bits.fetch_and(~bit, std::memory_order_acq_rel);
  }
}

std::shared_ptr<SocketState> drop_socket(int fd) {
  Slot* s = find(fd);
  if (!s) return nullptr;
  s->bits.store(0, std::memory_order_release);
  SlotLock g(*s);
  return std::move(s->state);
}

std::shared_ptr<SocketState> recorded_state(int fd) {
  Slot* s = find(fd);
  if (!s) return nullptr;
  SlotLock g(*s);
  return s->state;
}

bool attach_state(int fd, const std::shared_ptr<SocketState>& state) {
  Slot* s = find(fd);
  if (!s) return false;
  SlotLock g(*s);
  if (s->state || !(s->bits.load(std::memory_order_acquire) & kOwned)) return false;
  s->state = state;
  return true;
}

}  // namespace winsock
}  // namespace velk
