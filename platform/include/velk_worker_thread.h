// The system's worker thread: a body run on a thread of its own, a
// manual-reset stop event, a cooperative stop and a join. Its state word
// goes 1 starting, 2 running, 3 stop requested, 4 stopped; a body that
// returns on its own leaves 4, and its owner still joins it (Stop, Join or
// the destructor). No thread is detached or killed.
#pragma once

#include <atomic>
#include <functional>

#include "velk_locks.h"

class CWorkerThread {
 public:
  enum State : LONG { kStarting = 1, kRunning = 2, kStopRequested = 3, kStopped = 4 };

  CWorkerThread();
  ~CWorkerThread();  // Stop
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Runs `body` on a new thread. False when a thread of this worker has
  // not been joined yet, or none can be made (the state is then 4).
  bool Start(std::function<void()> body);
  // Asks the thread to stop: 3 when running, and the stop event is set.
  void RequestStop();
  // RequestStop, then waits for the thread to leave. From the worker's own
  // thread it only asks. Safe more than once and without a thread.
  void Stop();
  // Waits for the thread to leave, without asking it to.
  void Join();

  LONG state() const { return m_state.load(std::memory_order_acquire); }
  bool Running() const { return state() == kRunning; }
  bool StopRequested() const { return state() == kStopRequested; }
  // A thread was started and not joined yet.
  bool Joinable() const { return m_hThread.load(std::memory_order_acquire) != NULL; }
  // Called on the worker's own thread.
  bool IsCurrent() const;
  HANDLE ThreadHandle() const { return m_hThread.load(std::memory_order_acquire); }
  DWORD ThreadId() const { return m_dwThreadId.load(std::memory_order_acquire); }
  // Set by RequestStop, cleared by Start: wait on it beside other handles.
  HANDLE StopEvent() const { return m_stop; }

  // The worker's own waits: `ms` pass (INFINITE: none) or a stop comes;
  // the second also ends when `work` is signalled (and takes the signal of
  // an auto-reset event). True while the worker is still running.
  bool Sleep(DWORD ms) const { return WaitOn(NULL, ms); }
  bool WaitOn(HANDLE work, DWORD ms) const;

 private:
  static DWORD WINAPI Trampoline(LPVOID self);

  std::function<void()> m_body;
  std::atomic<LONG> m_state{kStopped};
  CAMEvent m_stop{TRUE};
  std::atomic<HANDLE> m_hThread{NULL};
  std::atomic<DWORD> m_dwThreadId{0};
  CCritSec m_lock;  // Start, Join
};
