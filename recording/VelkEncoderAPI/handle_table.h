// The table of recording objects behind handles: 256 slots and a cookie
// drawn at load. A handle's low 32 bits are the cookie ORed with the slot.
#pragma once

#include <windows.h>
#include <wxutil.h>

#include <atomic>

#include "VelkEncoderAPI.h"

namespace VelkEncoderAPI {

class CEncoderGraph;

// rand() after srand(seed), shifted left by 8; never 0, since a zero cookie
// would let every handle pass.
DWORD DrawHandleCookie(unsigned seed);

class CHandleTable {
 public:
  static constexpr int kSlots = 256;

  void SetCookie(DWORD cookie) { m_cookie = cookie; }
  DWORD Cookie() const { return m_cookie; }

  // The object of a valid handle, else null.
  CEncoderGraph* Lookup(VLQ_REC_HANDLE handle) const;
  // The first free slot, or -1 when all are taken.
  int FreeSlot() const;
  VLQ_REC_HANDLE Insert(int slot, CEncoderGraph* object);
  // Empties the slot of a valid handle and returns its object.
  CEncoderGraph* Remove(VLQ_REC_HANDLE handle);
  int Count() const { return m_count; }

  // Serialises creation and deletion.
  CCritSec* Lock() { return &m_lock; }

 private:
  std::atomic<CEncoderGraph*> m_slots[kSlots] = {};
  std::atomic<int> m_count{0};
  DWORD m_cookie = 0;
  CCritSec m_lock;
};

}  // namespace VelkEncoderAPI
