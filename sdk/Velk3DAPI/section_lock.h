// Holds a critical section for a scope.
#pragma once

#include <windows.h>

namespace Velk3DAPI {

class CSectionLock {
 public:
  explicit CSectionLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  ~CSectionLock() { LeaveCriticalSection(m_cs); }
  CSectionLock(const CSectionLock&) = delete;
  CSectionLock& operator=(const CSectionLock&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

}  // namespace Velk3DAPI
