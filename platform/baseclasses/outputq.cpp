/*
 * Passes samples and stream events to a connected input pin, either from a worker thread or
 * directly on the caller's thread in batches. In queued mode calls become packets that ThreadProc
 * delivers one by one in order; in direct mode samples collect in m_batch, which is sent before an
 * end of stream or new segment. A result other than S_OK is kept in m_hr and stops further samples
 * until Reset or EndFlush clears it. The mutex guards both containers and is not held during
 * downstream calls.
 */
#include "outputq.h"

#include "vfwmsgs.h"

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG, DWORD dwPriority, bool bFlushingOpt)
    : m_pPin(pInputPin),
      m_pInputPin(NULL),
      m_bBatchExact(bBatchExact && lBatchSize > 1),
      m_lBatchSize(lBatchSize > 0 ? lBatchSize : 1),
      m_bQueue(bQueue),
      m_bFlushingOpt(bFlushingOpt),
      m_bFlushed(true),
      m_hr(S_OK),
      m_hEventPop(NULL) {
  if (m_pPin) m_pPin->AddRef();
  HRESULT hr = m_pPin ? m_pPin->QueryInterface(IID_IMemInputPin, (void**)&m_pInputPin) : E_POINTER;
  if (FAILED(hr)) {
    m_pInputPin = NULL;
    if (phr) *phr = hr;
    return;
  }
  // bAuto overrides bQueue: the thread is used only if the pin says that Receive can block.
  if (bAuto) m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK;
  if (m_bQueue) {
    DWORD tid = 0;
    m_hThread = CreateThread(NULL, 0, InitialThreadProc, this, 0, &tid);
    if (m_hThread == NULL) {
      if (phr) *phr = E_OUTOFMEMORY;
      return;
    }
    SetThreadPriority(m_hThread, (int)dwPriority);
  }
}

COutputQueue::~COutputQueue() {
  if (m_hThread) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Set under the lock so the worker cannot miss it between testing its condition and going to
      // sleep. Packets still queued are handled before the thread exits, so the wait below can
      // take a while.
      m_bTerminate = true;
    }
    m_cv.notify_all();
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  FreeSamples();
  if (m_pInputPin) m_pInputPin->Release();
  if (m_pPin) m_pPin->Release();
}

DWORD WINAPI COutputQueue::InitialThreadProc(LPVOID pv) { return static_cast<COutputQueue*>(pv)->ThreadProc(); }

DWORD COutputQueue::ThreadProc() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_bTerminate || !m_queue.empty(); });
    if (m_queue.empty() && m_bTerminate) return 0;
    Packet p = m_queue.front();
    m_queue.pop_front();
    m_bDelivering = true;
    // State is copied while the lock is held, then the lock is dropped because a downstream
    // Receive may block and would stall Push and BeginFlush. m_bDelivering marks the packet as in
    // progress meanwhile.
    bool flushing = m_bFlushing;
    HRESULT hrNow = m_hr;
    lock.unlock();
    if (m_hEventPop) SetEvent(m_hEventPop);

    switch (p.kind) {
      case PACKET_SAMPLE:
        if (!flushing && hrNow == S_OK) {
          HRESULT hr = m_pInputPin->Receive(p.pSample);
          if (hr != S_OK) m_hr = hr;
        }
        // The queue owns a reference on the sample, so it is released whether or not it was
        // delivered.
        p.pSample->Release();
        break;
      case PACKET_EOS:
        if (!flushing) m_pPin->EndOfStream();
        break;
      case PACKET_NEWSEGMENT:
        if (!flushing) m_pPin->NewSegment(p.tStart, p.tStop, p.dRate);
        break;
      case PACKET_RESET:
        // As a packet, the reset takes effect only after the samples queued ahead of it.
        m_hr = S_OK;
        break;
    }

    lock.lock();
    m_bDelivering = false;
    m_cv.notify_all();
  }
}

void COutputQueue::Push(const Packet& p) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(p);
    m_bFlushed = false;
  }
  m_cv.notify_all();
}

void COutputQueue::FreeSamples() {
  std::deque<Packet> pending;
  std::vector<IMediaSample*> batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapped out under the lock and released outside it, as releasing a sample can run foreign
    // code.
    pending.swap(m_queue);
    batch.swap(m_batch);
  }
  for (const Packet& p : pending)
    if (p.kind == PACKET_SAMPLE) p.pSample->Release();
  for (IMediaSample* s : batch) s->Release();
}

void COutputQueue::DeliverBatch() {
  std::vector<IMediaSample*> batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    batch.swap(m_batch);
  }
  if (batch.empty()) return;
  if (m_hr == S_OK && !m_bFlushing) {
    LONG nProcessed = 0;
    HRESULT hr = m_pInputPin->ReceiveMultiple(batch.data(), (LONG)batch.size(), &nProcessed);
    if (hr != S_OK) m_hr = hr;
  }
  for (IMediaSample* s : batch) s->Release();
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
  LONG nProcessed = 0;
  return ReceiveMultiple(&pSample, 1, &nProcessed);
}

// Takes over the caller's reference on each sample, including samples it drops. The processed
// count then covers dropped ones too; the return value tells of the failure.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
  CheckPointer(ppSamples, E_POINTER);
  if (nSamplesProcessed) *nSamplesProcessed = 0;
  if (!m_pInputPin) {
    for (LONG i = 0; i < nSamples; i++) ppSamples[i]->Release();
    return VFW_E_NOT_CONNECTED;
  }
  if (m_bQueue) {
    for (LONG i = 0; i < nSamples; i++) {
      Packet p{PACKET_SAMPLE, ppSamples[i], 0, 0, 0.0};
      if (m_bFlushing || m_hr != S_OK) {
        ppSamples[i]->Release();
        continue;
      }
      Push(p);
    }
    if (nSamplesProcessed) *nSamplesProcessed = nSamples;
    return m_hr;
  }
  for (LONG i = 0; i < nSamples; i++) {
    bool full;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_batch.push_back(ppSamples[i]);
      // With a batch size of 4, six samples send four and leave two waiting for more samples,
      // SendAnyway, EOS or NewSegment.
      full = (LONG)m_batch.size() >= m_lBatchSize;
    }
    if (full) DeliverBatch();
  }
  if (nSamplesProcessed) *nSamplesProcessed = nSamples;
  return m_hr;
}

void COutputQueue::SendAnyway() {
  if (!m_bQueue) DeliverBatch();
}

void COutputQueue::EOS() {
  if (m_bQueue) {
    Push(Packet{PACKET_EOS, NULL, 0, 0, 0.0});
    return;
  }
  DeliverBatch();
  if (m_pPin) m_pPin->EndOfStream();
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_bQueue) {
    Push(Packet{PACKET_NEWSEGMENT, NULL, tStart, tStop, dRate});
    return;
  }
  DeliverBatch();
  if (m_pPin) m_pPin->NewSegment(tStart, tStop, dRate);
}

void COutputQueue::BeginFlush() {
  bool skipDownstream = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFlushing = true;
    // S_FALSE makes the queue refuse new samples during the flush; an earlier error is kept.
    if (m_hr == S_OK) m_hr = S_FALSE;
    // Only Push clears m_bFlushed, so the flag means something in queued mode alone. If nothing
    // was pushed since the last flush, downstream need not be flushed.
    skipDownstream = m_bFlushingOpt && m_bFlushed && m_bQueue;
  }
  FreeSamples();
  if (!skipDownstream && m_pPin) m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
  bool skipDownstream;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Wait for the delivery in progress to come back.
    m_cv.wait(lock, [this] { return !m_bDelivering; });
    skipDownstream = m_bFlushingOpt && m_bFlushed && m_bQueue;
    m_bFlushing = false;
    m_bFlushed = true;
  }
  // Drops whatever was added after BeginFlush emptied the containers.
  FreeSamples();
  if (!skipDownstream && m_pPin) m_pPin->EndFlush();
  // Cleared last, so samples are accepted again only after downstream has ended its flush.
  m_hr = S_OK;
}

void COutputQueue::Reset() {
  if (m_bQueue)
    Push(Packet{PACKET_RESET, NULL, 0, 0, 0.0});
  else
    m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A packet being delivered has already left the queue, so m_bDelivering must be checked too.
  return m_queue.empty() && !m_bDelivering && m_batch.empty();
}
