/*
 * Queue copies a captured frame into a recycled or new buffer, numbers it and appends it to a
 * pending list that up to one thread per processor drains. Workers call back in parallel, then
 * line up by sequence number, so frames leave in arrival order however long each callback takes.
 * The pool lock is the outer lock; the pending, free and order locks are taken briefly and never
 * inside one another. Stop holds the pool lock while it joins the workers, so a consumer must not
 * call Queue, SetFrameSize or Stop from a worker.
 */
#include "worker_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vlqmuticallback {

namespace {

constexpr DWORDLONG kLowMemory = 524288000;  // 500 MiB of available physical memory
constexpr int kBusyPercent = 80;
constexpr DWORD kBaselineMs = 30;

class Lock {
 public:
  explicit Lock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(cs); }
  ~Lock() { LeaveCriticalSection(m_cs); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

}  // namespace

CallbackWorkerPool::CallbackWorkerPool(IFrameConsumer* consumer) : m_consumer(consumer) {
  InitializeCriticalSection(&m_poolLock);
  InitializeCriticalSection(&m_pendingLock);
  InitializeCriticalSection(&m_freeLock);
  InitializeCriticalSection(&m_orderLock);
  InitializeConditionVariable(&m_orderChanged);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  m_workerCount = std::max<int>(1, int(si.dwNumberOfProcessors));
  m_slots.resize(size_t(m_workerCount));
  RefreshCpuBaseline(true);
}

CallbackWorkerPool::~CallbackWorkerPool() {
  // The workers use these critical sections until they end, so they are joined first.
  Stop();
  DeleteCriticalSection(&m_orderLock);
  DeleteCriticalSection(&m_freeLock);
  DeleteCriticalSection(&m_pendingLock);
  DeleteCriticalSection(&m_poolLock);
}

void CallbackWorkerPool::SetFrameSize(LONG width, LONG rows) {
  Lock pool(&m_poolLock);
  m_frameWidth = width;
  m_frameHeight = rows;
}

void CallbackWorkerPool::RefreshCpuBaseline(bool force) {
  const DWORD now = GetTickCount();
  // The unsigned tick difference stays right when GetTickCount wraps.
  if (!force && now - m_baselineTick <= kBaselineMs) return;
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return;
  m_idle = idle.dwLowDateTime;
  m_kernel = kernel.dwLowDateTime;
  m_user = user.dwLowDateTime;
  m_baselineTick = now;
}

// Percent of the processors' time spent busy since the baseline. With no
// time elapsed there is no new reading: the last one holds.
int CallbackWorkerPool::CpuUsage() {
  FILETIME idle{}, kernel{}, user{};
  // A failed reading counts as fully busy, so no further worker is started on it.
  if (!GetSystemTimes(&idle, &kernel, &user)) return 100;
  const uint64_t dk = uint32_t(kernel.dwLowDateTime - m_kernel);
  const uint64_t du = uint32_t(user.dwLowDateTime - m_user);
  const uint64_t di = uint32_t(idle.dwLowDateTime - m_idle);
  // Windows counts idle time as kernel time, so kernel plus user is the whole and idle is taken
  // off. With dk 900, du 100 and di 700 the result is 300 of 1000, or 30 percent.
  const uint64_t total = dk + du;
  if (total == 0) return m_lastUsage;
  m_lastUsage = int(100 * (total - std::min(di, total)) / total);
  return m_lastUsage;
}

HRESULT CallbackWorkerPool::Queue(const BYTE* data, long length, QueuedFrame frame) {
  Lock pool(&m_poolLock);
  // Queue after Stop brings the pool back; the slots are empty then, so worker 0 is started anew.
  if (m_state == 2) m_state = 0;
  {
    Lock order(&m_orderLock);
    m_stopping = false;
  }
  const size_t bytes = size_t(m_frameWidth) * size_t(m_frameHeight) * 2;
  if (bytes == 0) return E_FAIL;
  std::unique_ptr<BYTE[]> buffer;
  size_t recycled = 0;
  {
    Lock free(&m_freeLock);
    if (!m_free.empty()) {
      // One buffer is taken per call. After a size change an old one fails the comparison and is
      // freed here, so outdated buffers leave the list one by one.
      FreeBuffer b = std::move(m_free.front());
      m_free.pop_front();
      if (b.width == m_frameWidth && b.height == m_frameHeight) buffer = std::move(b.buffer);
    }
    recycled = m_free.size();
  }
  if (!buffer) {
    size_t pending;
    {
      Lock lock(&m_pendingLock);
      pending = m_pending.size();
    }
    const size_t q = recycled + pending, n = size_t(m_workerCount);
    // The limits apply only when a new buffer is needed. With 4 workers, q up to 4 allocates
    // freely, 5 to 12 only while memory is not low, and 13 drops the frame.
    if (q > 3 * n) return E_FAIL;
    if (q > n) {
      MEMORYSTATUSEX ms{};
      ms.dwLength = sizeof ms;
      if (GlobalMemoryStatusEx(&ms) && ms.ullAvailPhys < kLowMemory) return E_FAIL;
    }
    buffer.reset(new (std::nothrow) BYTE[bytes]);
    if (!buffer) return E_FAIL;
  }
  const size_t copied = std::min(bytes, size_t(std::max<long>(length, 0)));
  if (copied) std::memcpy(buffer.get(), data, copied);
  // A recycled buffer still holds an earlier picture, so the part a short sample does not reach is
  // cleared.
  if (copied < bytes) std::memset(buffer.get() + copied, 0, bytes - copied);
  frame.buffer = std::move(buffer);
  frame.width = m_frameWidth;
  frame.height = m_frameHeight;
  frame.length = long(copied);
  {
    Lock order(&m_orderLock);
    // The number is listed before a worker can take the frame. Otherwise Done could run first,
    // find nothing, and leave an entry that blocks every later frame.
    frame.sequence = m_nextSequence++;
    m_undelivered.push_back(frame.sequence);
  }
  {
    Lock lock(&m_pendingLock);
    m_pending.push_back(std::move(frame));
  }
  WakeOrStartWorker();
  return S_OK;
}

// Under the pool lock.
void CallbackWorkerPool::WakeOrStartWorker() {
  // Worker 0 starts whatever the processor load, since without it nothing would drain the list.
  if (!m_slots[0]) {
    RefreshCpuBaseline(false);
    StartWorker(0);
    return;
  }
  for (int i = 0; i < m_workerCount; ++i) {
    Worker* w = m_slots[size_t(i)].get();
    if (w) {
      bool waiting;
      {
        Lock lock(&m_pendingLock);
        waiting = w->waiting;
      }
      if (!waiting) continue;  // busy: it drains the list before it waits
      RefreshCpuBaseline(false);
      SetEvent(w->event);
      return;
    }
    {
      Lock lock(&m_pendingLock);
      // A running worker has already taken the frame, so another thread would find nothing to do.
      if (m_pending.empty()) return;
    }
    if (CpuUsage() >= kBusyPercent) return;
    RefreshCpuBaseline(false);
    StartWorker(i);
    return;
  }
}

bool CallbackWorkerPool::StartWorker(int slot) {
  auto w = std::make_unique<Worker>();
  w->pool = this;
  // Auto-reset and initially set: a new worker that finds the list empty passes its first wait and
  // looks once more.
  w->event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  if (!w->event) return false;
  w->thread = CreateThread(nullptr, 0, &CallbackWorkerPool::WorkerProc, w.get(), 0, nullptr);
  if (!w->thread) {
    CloseHandle(w->event);
    return false;
  }
  m_slots[size_t(slot)] = std::move(w);
  return true;
}

DWORD WINAPI CallbackWorkerPool::WorkerProc(LPVOID param) {
  Worker* w = static_cast<Worker*>(param);
  w->pool->Run(w);
  return 0;
}

void CallbackWorkerPool::Run(Worker* w) {
  while (!w->exit.load()) {
    {
      // The empty check and the waiting flag go together under the pending
      // lock, so a frame queued after the check sees the flag and signals.
      Lock lock(&m_pendingLock);
      if (m_pending.empty()) w->waiting = true;
    }
    // Read without the lock because only this thread writes the flag. A signal sent before the
    // wait begins is kept by the event.
    if (w->waiting) {
      WaitForSingleObject(w->event, INFINITE);
      Lock lock(&m_pendingLock);
      w->waiting = false;
    }
    for (;;) {
      // Checked before a frame is taken, so a frame in hand always reaches Done and cannot hold up
      // the others.
      if (w->exit.load()) return;
      QueuedFrame frame;
      {
        Lock lock(&m_pendingLock);
        if (m_pending.empty()) break;
        frame = std::move(m_pending.front());
        m_pending.pop_front();
      }
      m_consumer->CallBack(frame);
      // If frame 6 finishes its callback before frame 5, its worker sleeps here until frame 5 is
      // done.
      WaitTurn(frame.sequence);
      m_consumer->Deliver(frame);
      Done(frame.sequence);
      if (frame.buffer) Recycle(std::move(frame.buffer), frame.width, frame.height);
    }
  }
}

void CallbackWorkerPool::Recycle(std::unique_ptr<BYTE[]> buffer, LONG width, LONG height) {
  Lock free(&m_freeLock);
  m_free.push_back(FreeBuffer{std::move(buffer), width, height});
}

void CallbackWorkerPool::WaitTurn(uint64_t sequence) {
  Lock order(&m_orderLock);
  while (!m_undelivered.empty() && m_undelivered.front() != sequence)
    SleepConditionVariableCS(&m_orderChanged, &m_orderLock, INFINITE);
}

void CallbackWorkerPool::Done(uint64_t sequence) {
  Lock order(&m_orderLock);
  // Searched rather than popped, because DiscardPending also removes numbers behind those the
  // workers still hold.
  auto it = std::find(m_undelivered.begin(), m_undelivered.end(), sequence);
  if (it != m_undelivered.end()) m_undelivered.erase(it);
  WakeAllConditionVariable(&m_orderChanged);
}

void CallbackWorkerPool::WaitDelivered() {
  Lock order(&m_orderLock);
  while (!m_undelivered.empty() && !m_stopping) SleepConditionVariableCS(&m_orderChanged, &m_orderLock, INFINITE);
}

void CallbackWorkerPool::SetStopping() {
  Lock order(&m_orderLock);
  m_stopping = true;
  WakeAllConditionVariable(&m_orderChanged);
}

void CallbackWorkerPool::DiscardPending() {
  std::deque<QueuedFrame> dropped;
  {
    Lock lock(&m_pendingLock);
    dropped.swap(m_pending);
  }
  for (QueuedFrame& f : dropped) {
    // A dropped number must leave the order list too, or later frames would wait for it forever.
    Done(f.sequence);
    Lock free(&m_freeLock);
    m_free.push_back(FreeBuffer{std::move(f.buffer), f.width, f.height});
  }
}

void CallbackWorkerPool::StopWorkers() {
  // Every worker finishes the frame it holds; frames not taken are dropped.
  for (auto& w : m_slots)
    if (w) w->exit.store(true);
  DiscardPending();
  for (auto& w : m_slots) {
    if (!w) continue;
    SetEvent(w->event);
    // Returns only after the worker's current callback and delivery have. Frames in hand are older
    // than the dropped ones, so their turns still come.
    WaitForSingleObject(w->thread, INFINITE);
    CloseHandle(w->thread);
    CloseHandle(w->event);
    w.reset();
  }
}

void CallbackWorkerPool::Stop() {
  Lock pool(&m_poolLock);
  if (m_state == 2) return;
  StopWorkers();
  {
    Lock free(&m_freeLock);
    m_free.clear();
  }
  {
    Lock order(&m_orderLock);
    m_undelivered.clear();
    WakeAllConditionVariable(&m_orderChanged);
  }
  m_state = 2;
}

}  // namespace vlqmuticallback
