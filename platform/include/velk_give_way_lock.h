// A lock for a loop that takes it over and over. The loop (a send loop, a
// thread pushing samples) lets go of the lock and, when it is behind, takes
// it again at once, before a thread waiting for it has woken up, so that
// thread (a request, a stop) would rarely win it. The loop takes the lock
// with LockAfterWaiters, which first lets every thread already waiting in
// lock() have it. Recursive like a critical section; a thread that holds
// the lock must not call LockAfterWaiters. CGiveWayAutoLock holds it for a
// scope.
#pragma once

#include <atomic>

#include "processthreadsapi.h"
#include "synchapi.h"

class CGiveWayLock {
 public:
  CGiveWayLock() { InitializeCriticalSection(&m_cs); }
  ~CGiveWayLock() { DeleteCriticalSection(&m_cs); }
  CGiveWayLock(const CGiveWayLock&) = delete;
  CGiveWayLock& operator=(const CGiveWayLock&) = delete;

  void lock() {
    m_waiting.fetch_add(1, std::memory_order_acq_rel);
    EnterCriticalSection(&m_cs);
    m_waiting.fetch_sub(1, std::memory_order_acq_rel);
  }
  void unlock() { LeaveCriticalSection(&m_cs); }
  void LockAfterWaiters() {
    while (m_waiting.load(std::memory_order_acquire) > 0) SwitchToThread();
    EnterCriticalSection(&m_cs);
  }
  // Threads waiting in lock().
  int Waiters() const { return m_waiting.load(std::memory_order_acquire); }

 private:
  CRITICAL_SECTION m_cs;
  std::atomic<int> m_waiting{0};
};

// Holds a CGiveWayLock for its scope: taken as any waiter would, or, for
// the loop's own turns, after the threads already waiting.
class CGiveWayAutoLock {
 public:
  enum Turn { kAsWaiter, kAfterWaiters };
  explicit CGiveWayAutoLock(CGiveWayLock* plock, Turn turn = kAsWaiter) : m_pLock(plock) {
    if (turn == kAfterWaiters)
      m_pLock->LockAfterWaiters();
    else
      m_pLock->lock();
  }
  ~CGiveWayAutoLock() { m_pLock->unlock(); }
  CGiveWayAutoLock(const CGiveWayAutoLock&) = delete;
  CGiveWayAutoLock& operator=(const CGiveWayAutoLock&) = delete;

 private:
  CGiveWayLock* m_pLock;
};
