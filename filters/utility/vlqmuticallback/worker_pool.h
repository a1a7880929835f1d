// CallbackWorkerPool: frames queued by the capture thread, handed to up to
// one worker thread per logical processor. A slow consumer makes the pool
// drop frames (queue limit, memory pressure) instead of blocking capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "streams.h"
#include "velk_worker_thread.h"

namespace vlqmuticallback {

struct QueuedFrame {
  std::unique_ptr<BYTE[]> buffer;
  LONG width = 0;
  LONG height = 0;  // rows (absolute height)
  long length = 0;  // bytes of the sample copied into the buffer
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool hasStart = false;
  bool hasStop = false;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  uint32_t frameCounter = 0;
  uint64_t sequence = 0;  // arrival order
};

// What the workers do with a frame: call back, then deliver. Deliver runs
// for one frame at a time, in arrival order; it may take the buffer, which
// then comes back through Recycle.
class IFrameConsumer {
 public:
  virtual void CallBack(const QueuedFrame& frame) = 0;
  virtual void Deliver(QueuedFrame& frame) = 0;

 protected:
  ~IFrameConsumer() = default;
};

class CallbackWorkerPool {
 public:
  explicit CallbackWorkerPool(IFrameConsumer* consumer);
  ~CallbackWorkerPool();
  CallbackWorkerPool(const CallbackWorkerPool&) = delete;
  CallbackWorkerPool& operator=(const CallbackWorkerPool&) = delete;

  // Size of the frames queued from now on (rows = absolute height).
  void SetFrameSize(LONG width, LONG rows);
  // Copies the frame (at most width x rows x 2 bytes; a shorter sample
  // leaves the rest zero) and queues it; E_FAIL when it was dropped.
  HRESULT Queue(const BYTE* data, long length, QueuedFrame times);
  // Waits until every queued frame has been delivered or the pool is told
  // to stop.
  void WaitDelivered();
  // Frames queued and not taken by a worker are dropped.
  void DiscardPending();
  // Ends the WaitDelivered calls; the next Queue clears it.
  void SetStopping();
  // Joins every worker and frees the buffers.
  void Stop();
  // A frame buffer back at the end of the free list.
  void Recycle(std::unique_ptr<BYTE[]> buffer, LONG width, LONG height);

  int WorkerCount() const { return m_workerCount; }

 private:
  struct Worker {
    bool waiting = false;  // under the pending lock
    std::atomic<bool> exit{false};
    CAMEvent event;  // frames queued, or the exit
    CAMEvent turn;  // the delivery order changed
    CWorkerThread thread;
  };
  struct FreeBuffer {
    std::unique_ptr<BYTE[]> buffer;
    LONG width, height;
  };

  void Run(Worker* w);
  void WakeOrStartWorker();
  bool StartWorker(int slot);
  void StopWorkers();
  void RefreshCpuBaseline(bool force);
  int CpuUsage();
  // Delivery order: the oldest undelivered sequence goes first.
  void WaitTurn(Worker* w, uint64_t sequence);
  void Done(uint64_t sequence);
  // Waits on `wake` until `reached` holds under the order lock.
  template <class Reached>
  void WaitOrder(CAMEvent* wake, Reached reached);
  // Under the order lock: every thread in WaitOrder checks again.
  void OrderChanged();

  IFrameConsumer* m_consumer;
  CCritSec m_poolLock;
  CCritSec m_pendingLock;
  CCritSec m_freeLock;
  CCritSec m_orderLock;
  // The events of the threads in WaitOrder, under the order lock.
  std::vector<CAMEvent*> m_orderWaiters;
  int m_state = 0;  // 0 running, 2 stopped
  int m_workerCount = 1;
  LONG m_frameWidth = 640;
  LONG m_frameHeight = 480;
  std::vector<std::unique_ptr<Worker>> m_slots;
  std::deque<QueuedFrame> m_pending;
  std::deque<FreeBuffer> m_free;
  // Sequences queued and not yet delivered or dropped, oldest first.
  std::deque<uint64_t> m_undelivered;
  uint64_t m_nextSequence = 0;
  bool m_stopping = false;  // under the order lock
  // CPU baseline.
  uint32_t m_idle = 0, m_kernel = 0, m_user = 0;
  DWORD m_baselineTick = 0;
  int m_lastUsage = 0;
};

}  // namespace vlqmuticallback
