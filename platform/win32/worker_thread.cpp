// The system's worker thread over the platform's threads and events.
#include "velk_worker_thread.h"

#include "processthreadsapi.h"

// Runs a caller's function on a Win32 thread whose end is requested through a state word and an
// event. Start creates the thread, the body can pause in WaitOn, RequestStop wakes it, and Join
// waits for the end and closes the handle.
CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() { Stop(); }

DWORD WINAPI CWorkerThread::Trampoline(LPVOID self) {
  CWorkerThread* worker = static_cast<CWorkerThread*>(self);
  worker->m_body();
  worker->m_state.store(kStopped, std::memory_order_release);
  return 0;
}

bool CWorkerThread::Start(std::function<void()> body) {
  CAutoLock lock(&m_lock);
  // A body that has returned still leaves its handle here, so Start keeps answering false until
  // Join clears it.
  if (m_hThread.load() != NULL) return false;
  m_body = std::move(body);
  ResetEvent(m_stop);
  m_state.store(kStarting, std::memory_order_release);
  m_state.store(kRunning, std::memory_order_release);
  // Suspended until the handle is stored, so the body sees its own worker.
  DWORD id = 0;
  HANDLE thread = CreateThread(NULL, 0, Trampoline, this, CREATE_SUSPENDED, &id);
  if (thread == NULL) {
    m_state.store(kStopped, std::memory_order_release);
    m_body = nullptr;
    return false;
  }
  m_dwThreadId.store(id, std::memory_order_release);
  m_hThread.store(thread, std::memory_order_release);
  ResumeThread(thread);
  return true;
}

void CWorkerThread::RequestStop() {
  LONG running = kRunning;
  // Only a running worker changes state here. The change comes before SetEvent, so a wait woken by
  // the event already sees the request.
  m_state.compare_exchange_strong(running, kStopRequested, std::memory_order_acq_rel);
  SetEvent(m_stop);
}

bool CWorkerThread::IsCurrent() const {
  const DWORD id = m_dwThreadId.load(std::memory_order_acquire);
  return id != 0 && id == GetCurrentThreadId();
}

void CWorkerThread::Stop() {
  RequestStop();
  if (!IsCurrent()) Join();
}

void CWorkerThread::Join() {
  if (IsCurrent()) return;
  CAutoLock lock(&m_lock);
  const HANDLE thread = m_hThread.load();
  if (thread == NULL) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  m_hThread.store(NULL, std::memory_order_release);
  m_dwThreadId.store(0, std::memory_order_release);
  m_body = nullptr;
  m_state.store(kStopped, std::memory_order_release);
}

// The result tells only whether to go on, not whether `work` was signalled or the time ran out.
// WaitOn(NULL, 50) is a 50 ms sleep that a stop request cuts short.
bool CWorkerThread::WaitOn(HANDLE work, DWORD ms) const {
  if (!Running()) return false;
  const HANDLE events[2] = {m_stop, work};
  WaitForMultipleObjects(work != NULL ? 2 : 1, events, FALSE, ms);
  return Running();
}
