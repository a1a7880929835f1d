/*
 * Maps handles to objects through a fixed slot array. Creation fills the lowest free slot and
 * builds the handle from cookie and index; lookup checks the cookie bits, then loads the slot
 * without taking the lock that creation and deletion share.
 */
#include "object_table.h"

#include <cstdlib>
#include <new>

#include <velk_rand.h>

#include "main_control.h"

namespace Velk3DAPI {

// The shift leaves the low byte clear for the slot index: a draw of 0x1234 gives 0x123400, so slot
// 5 gets handle 0x123405.
DWORD DrawCookie(unsigned seed) {
  srand(seed);
  DWORD cookie = 0;
  while (cookie == 0) cookie = DWORD(rand()) << 8;
  return cookie;
}

CMainControl* CObjectTable::Lookup(VLQ_3D_HANDLE handle) const {
  const DWORD low = DWORD(uintptr_t(handle));
  if ((low & m_cookie) != m_cookie) return nullptr;
  return m_slots[low & 0xFF].load();
}

LONG CObjectTable::Create(HWND hWnd, VLQ_3D_HANDLE* phObject) {
  CAutoLock lock(&m_lock);
  if (m_count.load() >= DWORD(kSlots)) {
    *phObject = nullptr;
    return VLQ_3D_EC_OUT_OF_RESOURCE;
  }
  int slot = 0;
  while (slot < kSlots && m_slots[slot].load()) ++slot;
  if (slot == kSlots) {  // not reached while the count is right
    *phObject = nullptr;
    return VLQ_3D_EC_OUT_OF_RESOURCE;
  }
  CMainControl* object = new (std::nothrow) CMainControl(hWnd);
  if (!object) return VLQ_3D_EC_UNKNOWN_ERROR;
  m_slots[slot] = object;
  ++m_count;
  *phObject = VLQ_3D_HANDLE(uintptr_t(m_cookie | DWORD(slot)));
  return VLQ_3D_EC_SUCCESS;
}

LONG CObjectTable::Delete(VLQ_3D_HANDLE handle) {
  CMainControl* object;
  {
    CAutoLock lock(&m_lock);
    object = Lookup(handle);
    if (!object) return VLQ_3D_EC_INVALID_PARAM;
    // A repeated Delete now finds null and returns -2, until Create reuses the slot.
    m_slots[DWORD(uintptr_t(handle)) & 0xFF] = nullptr;
    --m_count;
  }
  // Destroyed after the lock is released, so teardown doesn't hold up other Create and Delete
  // calls.
  delete object;
  return VLQ_3D_EC_SUCCESS;
}

}  // namespace Velk3DAPI
