/*
 * Turns opaque handles into processor records: a handle is the cookie with the slot index in its
 * low byte, which DrawCookie's shift leaves clear.
 */
#include <cstdlib>

#include "mi_entry.h"

namespace VelkMedicalImageAPI {

DWORD CHandleTable::DrawCookie(unsigned seed) {
  srand(seed);
  DWORD cookie = 0;
  while (cookie == 0) cookie = DWORD(rand()) << 8;
  return cookie;
}

MIProcessorEntry* CHandleTable::Lookup(VLQ_MI_HANDLE handle) const {
  const DWORD low = DWORD(uintptr_t(handle));
  if ((low & m_cookie) != m_cookie) return nullptr;
  return m_slots[low & 0xFF];
}

int CHandleTable::FreeSlot() const {
  for (int i = 0; i < kSlots; ++i) {
    if (!m_slots[i]) return i;
  }
  return -1;
}

VLQ_MI_HANDLE CHandleTable::Insert(int slot, MIProcessorEntry* entry) {
  // The slot must be empty and within 0..255, as FreeSlot finds it; its -1 has to be turned away
  // before this call.
  m_slots[slot] = entry;
  ++m_count;
  return VLQ_MI_HANDLE(uintptr_t(m_cookie | DWORD(slot)));
}

MIProcessorEntry* CHandleTable::Remove(VLQ_MI_HANDLE handle) {
  MIProcessorEntry* entry = Lookup(handle);
  if (!entry) return nullptr;
  m_slots[DWORD(uintptr_t(handle)) & 0xFF] = nullptr;
  --m_count;
  return entry;
}

}  // namespace VelkMedicalImageAPI
