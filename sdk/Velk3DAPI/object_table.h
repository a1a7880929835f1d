// The objects behind the handles: 256 slots and a cookie drawn at load. A
// handle's low 32 bits are the cookie ORed with the slot index.
#pragma once

#include <windows.h>
#include <wxutil.h>

#include <atomic>

#include "Velk3DAPI.h"

namespace Velk3DAPI {

class CMainControl;

// rand() after srand(seed), shifted left by 8; drawn again while it is 0,
// since a zero cookie would let every value pass as a handle.
DWORD DrawCookie(unsigned seed);

class CObjectTable {
 public:
  static constexpr int kSlots = VLQ_3D_MAX_OBJECTS;

  void SetCookie(DWORD cookie) { m_cookie = cookie; }
  DWORD Cookie() const { return m_cookie; }

  // The object of a valid handle, else null.
  CMainControl* Lookup(VLQ_3D_HANDLE handle) const;

  // Creation and deletion change the table under its lock. Create gives
  // -4 when every slot is taken (the out handle set to 0) and -5 when the
  // object cannot be allocated (the out handle left alone).
  LONG Create(HWND hWnd, VLQ_3D_HANDLE* phObject);
  // Takes a valid handle's object out of the table and destroys it.
  LONG Delete(VLQ_3D_HANDLE handle);

  DWORD Count() const { return m_count.load(); }

 private:
  std::atomic<CMainControl*> m_slots[kSlots] = {};
  std::atomic<DWORD> m_count{0};
  DWORD m_cookie = 0;
  CCritSec m_lock;
};

}  // namespace Velk3DAPI
