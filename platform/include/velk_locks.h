// The locks and events every part of the system uses: a re-entrant
// critical section, its scoped holder and a kernel event. The filter base
// classes take them from here, so libraries without filters share them.
#pragma once

#include "handleapi.h"
#include "synchapi.h"
#include "winerror.h"

// A re-entrant critical section.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

 private:
  CRITICAL_SECTION m_CritSec;
};

// Holds a CCritSec for its scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 protected:
  CCritSec* m_pLock;
};

// Lets go of a held CCritSec for its scope and takes it again after (a
// wait inside a locked region).
class CAutoUnlock {
 public:
  explicit CAutoUnlock(CCritSec* plock) : m_pLock(plock) { m_pLock->Unlock(); }
  ~CAutoUnlock() { m_pLock->Lock(); }
  CAutoUnlock(const CAutoUnlock&) = delete;
  CAutoUnlock& operator=(const CAutoUnlock&) = delete;

 private:
  CCritSec* m_pLock;
};

// A kernel event (auto-reset unless asked otherwise).
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = NULL) {
    m_hEvent = CreateEventW(NULL, fManualReset, FALSE, NULL);
    if (m_hEvent == NULL && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
  }
  explicit CAMEvent(HRESULT* phr) : CAMEvent(FALSE, phr) {}
  ~CAMEvent() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};
