// A library's objects behind handles: a fixed number of slots and a cookie
// drawn when the library loads. A handle's low 32 bits are the cookie ORed
// with the slot index; a value is a handle when it carries every bit of the
// cookie and its slot holds an object. Creation and deletion change the
// table under its lock; a lookup reads one slot and takes no lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <velk_locks.h>
#include <velk_rand.h>

namespace velk {

// rand() after srand(seed), shifted left by 8. Drawn again while it is 0:
// a zero cookie would let every value pass as a handle.
inline DWORD DrawHandleCookie(unsigned seed) {
  srand(seed);
  DWORD cookie = 0;
  while (cookie == 0) cookie = DWORD(rand()) << 8;
  return cookie;
}

template <class T, int kSlots = 256>
class CHandleTable {
  static_assert(kSlots <= 256, "the slot index is the handle's low byte");

 public:
  enum AddResult { kAdded, kFull, kNotMade };

  CHandleTable() = default;
  CHandleTable(const CHandleTable&) = delete;
  CHandleTable& operator=(const CHandleTable&) = delete;

  void SetCookie(DWORD cookie) { m_cookie = cookie; }
  DWORD Cookie() const { return m_cookie; }
  DWORD Count() const { return m_count.load(); }

  // The object of a valid handle, else null.
  T* Lookup(const void* handle) const {
    const DWORD low = DWORD(uintptr_t(handle));
    if ((low & m_cookie) != m_cookie) return nullptr;
    // A table of fewer slots than the byte can name.
    if ((low & 0xFF) >= DWORD(kSlots)) return nullptr;
    return m_slots[low & 0xFF].load();
  }

  // Puts the object that make() builds into the first empty slot and writes
  // its handle. kFull when every slot is taken (make is not called),
  // kNotMade when make() gives null (the slot stays empty).
  template <class Make>
  AddResult Add(Make&& make, uintptr_t* handle) {
    CAutoLock lock(&m_lock);
    if (m_count.load() >= DWORD(kSlots)) return kFull;
    int slot = 0;
    while (slot < kSlots && m_slots[slot].load()) ++slot;
    if (slot == kSlots) return kFull;
    T* object = make();
    if (!object) return kNotMade;
    m_slots[slot] = object;
    ++m_count;
    *handle = uintptr_t(m_cookie | DWORD(slot));
    return kAdded;
  }

  // Empties the slot of a valid handle and gives its object to the caller,
  // who destroys it; null for anything else.
  T* Remove(const void* handle) {
    CAutoLock lock(&m_lock);
    T* object = Lookup(handle);
    if (!object) return nullptr;
    m_slots[DWORD(uintptr_t(handle)) & 0xFF] = nullptr;
    --m_count;
    return object;
  }

 private:
  std::atomic<T*> m_slots[kSlots] = {};
  std::atomic<DWORD> m_count{0};
  DWORD m_cookie = 0;
  CCritSec m_lock;
};

}  // namespace velk
