/*
 * Runs a frame queue that Queue fills and a growing set of worker threads empties. Queue copies a
 * frame into a recycled or new buffer, numbers it, and wakes an idle worker or starts another. A
 * worker takes the oldest frame, runs CallBack alongside other workers, then waits until its
 * number is the oldest undelivered one before Deliver. The pending, free and order locks nest
 * inside the pool lock but never in each other. Stop joins the workers under the pool lock, so the
 * consumer must not call Queue, SetFrameSize or Stop from a worker.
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

}  // namespace

CallbackWorkerPool::CallbackWorkerPool(IFrameConsumer* consumer) : m_consumer(consumer) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  m_workerCount = std::max<int>(1, int(si.dwNumberOfProcessors));
  m_slots.resize(size_t(m_workerCount));
  RefreshCpuBaseline(true);
}

CallbackWorkerPool::~CallbackWorkerPool() { Stop(); }

void CallbackWorkerPool::SetFrameSize(LONG width, LONG rows) {
  CAutoLock pool(&m_poolLock);
  m_frameWidth = width;
  m_frameHeight = rows;
}

void CallbackWorkerPool::RefreshCpuBaseline(bool force) {
  const DWORD now = GetTickCount();
  // Unsigned subtraction gives the right age even after GetTickCount wraps. A baseline of 30 ms or
  // less stays, so the next usage reading spans a longer time.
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
  if (!GetSystemTimes(&idle, &kernel, &user)) return 100;
  // Only the low halves of the times are kept; 32-bit unsigned subtraction still gives the
  // difference across one wrap. Kernel time from GetSystemTimes includes idle time, so kernel plus
  // user is the total: 800 kernel, 200 user and 300 idle give 100 * 700 / 1000 = 70.
  const uint64_t dk = uint32_t(kernel.dwLowDateTime - m_kernel);
  const uint64_t du = uint32_t(user.dwLowDateTime - m_user);
  const uint64_t di = uint32_t(idle.dwLowDateTime - m_idle);
  const uint64_t total = dk + du;
  if (total == 0) return m_lastUsage;
  m_lastUsage = int(100 * (total - std::min(di, total)) / total);
  return m_lastUsage;
}

HRESULT CallbackWorkerPool::Queue(const BYTE* data, long length, QueuedFrame frame) {
  CAutoLock pool(&m_poolLock);
  if (m_state == 2) m_state = 0;
  {
    CAutoLock order(&m_orderLock);
    m_stopping = false;
  }
  const size_t bytes = size_t(m_frameWidth) * size_t(m_frameHeight) * 2;
  if (bytes == 0) return E_FAIL;
  std::unique_ptr<BYTE[]> buffer;
  size_t recycled = 0;
  {
    CAutoLock free(&m_freeLock);
    if (!m_free.empty()) {
      FreeBuffer b = std::move(m_free.front());
      m_free.pop_front();
      // A buffer of an earlier frame size is freed here, one per queued frame, until the list
      // holds the current size again.
      if (b.width == m_frameWidth && b.height == m_frameHeight) buffer = std::move(b.buffer);
    }
    recycled = m_free.size();
  }
  if (!buffer) {
    size_t pending;
    {
      CAutoLock lock(&m_pendingLock);
      pending = m_pending.size();
    }
    // Free and queued buffers count together; those held by workers do not. With 4 workers, 13 or
    // more refuse a new buffer, 5 to 12 do so when available memory is low, and up to 4 go
    // straight to the allocation.
    const size_t q = recycled + pending, n = size_t(m_workerCount);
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
  if (copied < bytes) std::memset(buffer.get() + copied, 0, bytes - copied);
  frame.buffer = std::move(buffer);
  frame.width = m_frameWidth;
  frame.height = m_frameHeight;
  frame.length = long(copied);
  {
    // The number is listed before the workers can see the frame; otherwise Done could run first,
    // find nothing to erase and leave the number behind to block later frames.
    CAutoLock order(&m_orderLock);
    frame.sequence = m_nextSequence++;
    m_undelivered.push_back(frame.sequence);
  }
  {
    CAutoLock lock(&m_pendingLock);
    m_pending.push_back(std::move(frame));
  }
  WakeOrStartWorker();
  return S_OK;
}

// Under the pool lock.
void CallbackWorkerPool::WakeOrStartWorker() {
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
        CAutoLock lock(&m_pendingLock);
        waiting = w->waiting;
      }
      if (!waiting) continue;  // busy: it drains the list before it waits
      RefreshCpuBaseline(false);
      SetEvent(w->event);
      return;
    }
    {
      CAutoLock lock(&m_pendingLock);
      if (m_pending.empty()) return;
    }
    // The first worker starts whatever the load; further ones need CPU use below 80 percent.
    // Otherwise the frame waits for a busy worker.
    if (CpuUsage() >= kBusyPercent) return;
    RefreshCpuBaseline(false);
    StartWorker(i);
    return;
  }
}

bool CallbackWorkerPool::StartWorker(int slot) {
  auto w = std::make_unique<Worker>();
  if (!HANDLE(w->event) || !HANDLE(w->turn)) return false;
  w->event.Set();
  Worker* worker = w.get();
  if (!w->thread.Start([this, worker] { Run(worker); })) return false;
  m_slots[size_t(slot)] = std::move(w);
  return true;
}

void CallbackWorkerPool::Run(Worker* w) {
  while (!w->exit.load()) {
    {
      // The empty check and the waiting flag go together under the pending
      // lock, so a frame queued after the check sees the flag and signals.
      CAutoLock lock(&m_pendingLock);
      if (m_pending.empty()) w->waiting = true;
    }
    if (w->waiting) {
      w->event.Wait();
      CAutoLock lock(&m_pendingLock);
      w->waiting = false;
    }
    for (;;) {
      if (w->exit.load()) return;
      QueuedFrame frame;
      {
        CAutoLock lock(&m_pendingLock);
        if (m_pending.empty()) break;
        frame = std::move(m_pending.front());
        m_pending.pop_front();
      }
      // Callbacks overlap and may end out of order: if frame 6 is ready before frame 5, its worker
      // sleeps in WaitTurn until Done(5).
      m_consumer->CallBack(frame);
      WaitTurn(w, frame.sequence);
      m_consumer->Deliver(frame);
      Done(frame.sequence);
      if (frame.buffer) Recycle(std::move(frame.buffer), frame.width, frame.height);
    }
  }
}

void CallbackWorkerPool::Recycle(std::unique_ptr<BYTE[]> buffer, LONG width, LONG height) {
  CAutoLock free(&m_freeLock);
  m_free.push_back(FreeBuffer{std::move(buffer), width, height});
}

// Each waiter has an auto-reset event of its own, set for every change
// while it is listed, so no waiter can take another's wake-up.
template <class Reached>
void CallbackWorkerPool::WaitOrder(CAMEvent* wake, Reached reached) {
  bool listed = false;
  for (;;) {
    {
      CAutoLock order(&m_orderLock);
      // The test and the listing share one hold of the order lock, so a change after the test sets
      // this event. It is unlisted before returning, since WaitDelivered's event lives on its
      // stack.
      if (reached()) {
        if (listed) m_orderWaiters.erase(std::find(m_orderWaiters.begin(), m_orderWaiters.end(), wake));
        return;
      }
      if (!listed) m_orderWaiters.push_back(wake);
      listed = true;
    }
    wake->Wait();
  }
}

void CallbackWorkerPool::OrderChanged() {
  for (CAMEvent* e : m_orderWaiters) e->Set();
}

void CallbackWorkerPool::WaitTurn(Worker* w, uint64_t sequence) {
  WaitOrder(&w->turn, [&] { return m_undelivered.empty() || m_undelivered.front() == sequence; });
}

void CallbackWorkerPool::Done(uint64_t sequence) {
  CAutoLock order(&m_orderLock);
  auto it = std::find(m_undelivered.begin(), m_undelivered.end(), sequence);
  if (it != m_undelivered.end()) m_undelivered.erase(it);
  OrderChanged();
}

void CallbackWorkerPool::WaitDelivered() {
  CAMEvent wake;
  WaitOrder(&wake, [&] { return m_undelivered.empty() || m_stopping; });
}

void CallbackWorkerPool::SetStopping() {
  CAutoLock order(&m_orderLock);
  m_stopping = true;
  OrderChanged();
}

void CallbackWorkerPool::DiscardPending() {
  std::deque<QueuedFrame> dropped;
  {
    CAutoLock lock(&m_pendingLock);
    dropped.swap(m_pending);
  }
  for (QueuedFrame& f : dropped) {
    // A dropped number has to leave the order list too, or later frames and WaitDelivered would
    // wait for it.
    Done(f.sequence);
    CAutoLock free(&m_freeLock);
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
    w->event.Set();
    w->thread.Stop();
    w.reset();
  }
}

void CallbackWorkerPool::Stop() {
  CAutoLock pool(&m_poolLock);
  // A second Stop, such as the destructor's, does nothing; Queue sets the state back to 0 and slot
  // 0 starts anew.
  if (m_state == 2) return;
  StopWorkers();
  {
    CAutoLock free(&m_freeLock);
    m_free.clear();
  }
  {
    CAutoLock order(&m_orderLock);
    m_undelivered.clear();
    OrderChanged();
  }
  m_state = 2;
}

}  // namespace vlqmuticallback
