// Global and local memory blocks and the process heap.
//
// Every block is known to one process-wide table, so a stale or foreign
// handle or pointer is refused with an error instead of being dereferenced.
// A fixed block's handle is its address; a moveable block's handle is the
// address of its record, which never moves while the data may.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "errhandlingapi.h"
#include "winerror.h"
#include "winglobal.h"

namespace {

// Serves the Global, Local and Heap calls from blocks taken from the C allocator. The Global and
// Local functions forward to the same helpers, which look a handle up in by_handle before touching
// its block, while the Heap functions keep plain pointers and their sizes in a second map. One
// mutex guards both maps and the fields of registered blocks, and a handle is looked up and its
// block changed or unregistered under a single hold of it. Failures go through fail(), which sets
// the last error and passes back the failure value.
struct Block {
  void* data = nullptr;  // null for a zero-size moveable block
  size_t size = 0;
  // Bytes really allocated. It exceeds size after growth with headroom, after a shrink, or for a
  // zero-size fixed block, which still owns one byte.
  size_t cap = 0;
  bool moveable = false;
  // Stays 0 for fixed blocks, since lock_block counts locks on moveable ones only.
  unsigned locks = 0;
};

struct Table {
  std::mutex mu;
  // The key is the data address of a fixed block but the Block address of a moveable one, so only
  // a fixed block needs a new key when its data moves.
  std::unordered_map<void*, Block*> by_handle;
  std::unordered_map<void*, size_t> heap;     // process-heap blocks and their sizes
};

// The table is never destroyed, so calls made from static destructors at process exit still find
// it.
Table& table() {
  static Table* t = new Table;
  return *t;
}

// Fails with `err` set as the last error.
template <class R>
R fail(DWORD err, R r) {
  SetLastError(err);
  return r;
}

// The caller must hold t.mu and keep holding it while using the result, or another thread could
// free the block. A null handle is never a key and gives null.
Block* find(Table& t, HGLOBAL h) {
  auto it = t.by_handle.find(h);
  return it == t.by_handle.end() ? nullptr : it->second;
}

// Room for `n` bytes: exact for a new block, with headroom when growing so a
// block written a little at a time is not copied every time.
bool reserve(Block& b, size_t n, bool may_move, bool grow) {
  if (n <= b.cap && b.data) return true;
  // Without leave to move, growth past cap fails outright, because realloc cannot promise to keep
  // the address.
  if (!may_move && b.data) return false;
  size_t cap = n;
  if (grow && n > b.cap) {
    // Adds half, not a full doubling: with cap 100, asking for 101 allocates 150, while asking for
    // 400 allocates exactly 400.
    size_t doubled = b.cap + b.cap / 2;
    if (doubled > cap) cap = doubled;
  }
  // One byte at least, so a zero-size fixed block has a real address to serve as its handle.
  if (cap == 0) cap = 1;
  void* p = std::realloc(b.data, cap);
  // A failed realloc leaves the old data valid, and b still describes it.
  if (!p) return false;
  b.data = p;
  b.cap = cap;
  return true;
}

HGLOBAL alloc(UINT flags, SIZE_T bytes) {
  auto* b = new (std::nothrow) Block;
  if (!b) return fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL(nullptr));
  b->moveable = (flags & GMEM_MOVEABLE) != 0;
  b->size = bytes;
  // A moveable block of zero bytes gets no data at all; its handle is the record, so it needs
  // none.
  if ((bytes > 0 || !b->moveable) && !reserve(*b, bytes, true, false)) {
    delete b;
    return fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL(nullptr));
  }
  if (b->data && (flags & GMEM_ZEROINIT)) std::memset(b->data, 0, bytes);
  HGLOBAL h = b->moveable ? HGLOBAL(b) : HGLOBAL(b->data);
  Table& t = table();
  try {
    std::lock_guard<std::mutex> lock(t.mu);
    t.by_handle[h] = b;
  } catch (...) {
    std::free(b->data);
    delete b;
    return fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL(nullptr));
  }
  return h;
}

HGLOBAL realloc_block(HGLOBAL h, SIZE_T bytes, UINT flags) {
  Table& t = table();
  // Held across the realloc and the re-keying: once the old address is released, another thread's
  // alloc may receive it and must not register it while the stale key is still there.
  std::lock_guard<std::mutex> lock(t.mu);
  Block* b = find(t, h);
  if (!b) return fail(ERROR_INVALID_HANDLE, HGLOBAL(nullptr));
  if (flags & GMEM_MODIFY) return h;
  // A fixed block that moves gets a new handle; make room for it first so the
  // re-keying below cannot fail.
  try {
    t.by_handle.reserve(t.by_handle.size() + 1);
  } catch (...) {
    return fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL(nullptr));
  }
  // Fixed blocks and locked moveable blocks stay where they are unless the
  // caller allows a move; unlocked moveable blocks keep their handle anyway.
  bool may_move = (flags & GMEM_MOVEABLE) || (b->moveable && b->locks == 0);
  size_t old_size = b->size;
  // Shrinking an unlocked moveable block to nothing drops its data but keeps the handle valid.
  // From then on flags_of reports it as discarded and lock_block refuses it until it is grown
  // again.
  if (bytes == 0 && b->moveable && b->locks == 0) {
    std::free(b->data);
    b->data = nullptr;
    b->cap = 0;
  } else if (!reserve(*b, bytes, may_move, true)) {
    return fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL(nullptr));
  }
  b->size = bytes;
  // Counts from the old size, not from cap, because spare capacity can hold old contents. A block
  // cut from 100 to 40 bytes and then grown to 80 has bytes 40 to 79 cleared.
  if ((flags & GMEM_ZEROINIT) && bytes > old_size) std::memset((char*)b->data + old_size, 0, bytes - old_size);
  if (b->moveable) return h;
  if (b->data != h) {
    // Moving the map node itself needs no allocation, and the room reserved above rules out a
    // rehash.
    auto node = t.by_handle.extract(h);
    node.key() = b->data;
    t.by_handle.insert(std::move(node));
  }
  return HGLOBAL(b->data);
}

LPVOID lock_block(HGLOBAL h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  Block* b = find(t, h);
  if (!b) return fail(ERROR_INVALID_HANDLE, LPVOID(nullptr));
  if (!b->data) return fail(ERROR_DISCARDED, LPVOID(nullptr));
  // Stops at the largest count that flags_of can report through the same mask.
  if (b->moveable && b->locks < GMEM_LOCKCOUNT) ++b->locks;
  return b->data;
}

BOOL unlock_block(HGLOBAL h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  Block* b = find(t, h);
  if (!b) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (!b->moveable) return TRUE;
  if (b->locks == 0) return fail(ERROR_NOT_LOCKED, FALSE);
  if (--b->locks > 0) return TRUE;
  // Dropping the last lock also returns FALSE, so the cleared last error is what tells this apart
  // from a failure.
  SetLastError(NO_ERROR);
  return FALSE;
}

HGLOBAL free_block(HGLOBAL h) {
  if (!h) return nullptr;
  Table& t = table();
  Block* b;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    b = find(t, h);
    if (!b) return fail(ERROR_INVALID_HANDLE, h);
    // Unregistered before the memory is released. In the other order, a new block could get the
    // same address and have its entry erased here.
    t.by_handle.erase(h);
  }
  std::free(b->data);
  delete b;
  return nullptr;
}

SIZE_T size_of(HGLOBAL h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  Block* b = find(t, h);
  if (!b) return fail(ERROR_INVALID_HANDLE, SIZE_T(0));
  // The requested size, without any headroom in cap.
  return b->size;
}

UINT flags_of(HGLOBAL h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  Block* b = find(t, h);
  if (!b) return fail(ERROR_INVALID_HANDLE, UINT(GMEM_INVALID_HANDLE));
  return (b->locks & GMEM_LOCKCOUNT) | (b->moveable && !b->data ? GMEM_DISCARDED : 0);
}

HGLOBAL handle_of(LPCVOID p) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  void* key = const_cast<void*>(p);
  // Matches a fixed block, whose address is its handle, and also a moveable handle passed in
  // directly.
  if (t.by_handle.count(key)) return key;
  // Data addresses of moveable blocks are not indexed, so this walks the whole table. Only the
  // start of a block matches, not a pointer into its middle.
  for (auto& [h, b] : t.by_handle)
    if (b->moveable && b->data == key) return h;
  return fail(ERROR_INVALID_HANDLE, HGLOBAL(nullptr));
}

// The one process heap: a token address, never dereferenced.
char g_process_heap;

bool is_heap(HANDLE h) { return h == &g_process_heap; }

}  // namespace

EXTERN_C HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return alloc(uFlags, dwBytes); }
EXTERN_C HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  return realloc_block(hMem, dwBytes, uFlags);
}
EXTERN_C LPVOID WINAPI GlobalLock(HGLOBAL hMem) { return lock_block(hMem); }
EXTERN_C BOOL WINAPI GlobalUnlock(HGLOBAL hMem) { return unlock_block(hMem); }
EXTERN_C HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) { return free_block(hMem); }
EXTERN_C SIZE_T WINAPI GlobalSize(HGLOBAL hMem) { return size_of(hMem); }
EXTERN_C UINT WINAPI GlobalFlags(HGLOBAL hMem) { return flags_of(hMem); }
EXTERN_C HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) { return handle_of(pMem); }

EXTERN_C HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) { return alloc(uFlags, uBytes); }
EXTERN_C HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  return realloc_block(hMem, uBytes, uFlags);
}
EXTERN_C LPVOID WINAPI LocalLock(HLOCAL hMem) { return lock_block(hMem); }
EXTERN_C BOOL WINAPI LocalUnlock(HLOCAL hMem) { return unlock_block(hMem); }
EXTERN_C HLOCAL WINAPI LocalFree(HLOCAL hMem) { return free_block(hMem); }
EXTERN_C SIZE_T WINAPI LocalSize(HLOCAL hMem) { return size_of(hMem); }
EXTERN_C UINT WINAPI LocalFlags(HLOCAL hMem) { return flags_of(hMem); }
EXTERN_C HLOCAL WINAPI LocalHandle(LPCVOID pMem) { return handle_of(pMem); }

EXTERN_C HANDLE WINAPI GetProcessHeap(void) { return &g_process_heap; }

EXTERN_C LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (!is_heap(hHeap)) return fail(ERROR_INVALID_HANDLE, LPVOID(nullptr));
  // A zero-byte request still allocates one byte, so a null result means failure alone; the
  // recorded size stays 0.
  void* p = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(dwBytes ? dwBytes : 1, 1) : std::malloc(dwBytes ? dwBytes : 1);
  if (!p) return fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  Table& t = table();
  try {
    std::lock_guard<std::mutex> lock(t.mu);
    t.heap[p] = dwBytes;
  } catch (...) {
    std::free(p);
    return fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  }
  return p;
}

EXTERN_C LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  if (!is_heap(hHeap)) return fail(ERROR_INVALID_HANDLE, LPVOID(nullptr));
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.heap.find(lpMem);
  if (it == t.heap.end()) return fail(ERROR_INVALID_PARAMETER, LPVOID(nullptr));
  size_t old = it->second;
  void* p = lpMem;
  if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // Compares with the last recorded size, so a block shrunk in place from 100 to 40 cannot grow
    // back to 100 in place.
    if (dwBytes > old) return fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  } else {
    try {
      t.heap.reserve(t.heap.size() + 1);
    } catch (...) {
      return fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
    }
    p = std::realloc(lpMem, dwBytes ? dwBytes : 1);
    if (!p) return fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  }
  if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > old) std::memset((char*)p + old, 0, dwBytes - old);
  auto node = t.heap.extract(it);
  node.key() = p;
  node.mapped() = dwBytes;
  t.heap.insert(std::move(node));
  return p;
}

EXTERN_C BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  (void)dwFlags;
  if (!is_heap(hHeap)) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpMem) return TRUE;
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    // Erasing doubles as the check that the pointer is a live heap block, so a second free of it
    // fails here instead of reaching std::free. It precedes the free for the same reason as in
    // free_block.
    if (t.heap.erase(lpMem) == 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::free(lpMem);
  return TRUE;
}

EXTERN_C SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  (void)dwFlags;
  if (!is_heap(hHeap)) return fail(ERROR_INVALID_HANDLE, SIZE_T(-1));
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.heap.find(const_cast<void*>(lpMem));
  if (it == t.heap.end()) return fail(ERROR_INVALID_PARAMETER, SIZE_T(-1));
  return it->second;
}
