/*
 * Takes a mutex at construction and gives it back at destruction.
 */
#include "velk_base_graph.h"

namespace velk {

CMutexLock::CMutexLock(HANDLE hMutex, DWORD milliseconds) : m_hMutex(hMutex) {
  // A timeout does not throw; it only leaves IsLocked() FALSE.
  m_bLocked = WaitForSingleObject(hMutex, milliseconds) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

CMutexLock::~CMutexLock() { ReleaseMutex(m_hMutex); }

}  // namespace velk
