/*
 * Turns recording objects into handles and back: FreeSlot picks a number, Insert stores the object
 * there, and Lookup and Remove find the slot again from the handle's low byte.
 */
#include "handle_table.h"

#include <cstdlib>

#include <velk_rand.h>

namespace VelkEncoderAPI {

DWORD DrawHandleCookie(unsigned seed) {
  srand(seed);
  DWORD cookie = 0;
  while (cookie == 0) cookie = DWORD(rand()) << 8;
  return cookie;
}

CEncoderGraph* CHandleTable::Lookup(VLQ_REC_HANDLE handle) const {
  DWORD low = DWORD(uintptr_t(handle));
  if ((low & m_cookie) != m_cookie) return nullptr;
  return m_slots[low & 0xFF].load();
}

int CHandleTable::FreeSlot() const {
  for (int i = 0; i < kSlots; ++i) {
    if (!m_slots[i].load()) return i;
  }
  return -1;
}

// FreeSlot reserves nothing, so finding and filling a slot belong under one hold of Lock().
VLQ_REC_HANDLE CHandleTable::Insert(int slot, CEncoderGraph* object) {
  m_slots[slot] = object;
  ++m_count;
  // A drawn cookie has a zero low byte: 0x123400 with slot 5 gives 0x123405.
  return VLQ_REC_HANDLE(uintptr_t(m_cookie | DWORD(slot)));
}

CEncoderGraph* CHandleTable::Remove(VLQ_REC_HANDLE handle) {
  CEncoderGraph* object = Lookup(handle);
  if (!object) return nullptr;
  m_slots[DWORD(uintptr_t(handle)) & 0xFF] = nullptr;
  --m_count;
  return object;
}

}  // namespace VelkEncoderAPI
