// COutputQueue: delivers samples to an input pin, from a thread of its own
// when the pin can block (or when asked), else in the caller's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "amfilter.h"

#define DEFAULTCACHE 10

class COutputQueue : public CCritSec {
 public:
  // bAuto queues when the pin says ReceiveCanBlock; otherwise bQueue
  // decides. Unqueued samples go in batches of lBatchSize.
  COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE, DWORD dwPriority = THREAD_PRIORITY_NORMAL,
               bool bFlushingOpt = false);
  ~COutputQueue();

  // Discards what is queued and passes the flush on; EndFlush waits for
  // the thread to finish what it was delivering.
  void BeginFlush();
  void EndFlush();
  void EOS();
  // Delivers a partial batch now.
  void SendAnyway();
  void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // Takes over the caller's reference; returns the last delivery result.
  HRESULT Receive(IMediaSample* pSample);
  HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed);
  // Clears the stored error (after a flush or a stop).
  void Reset();
  BOOL IsIdle();
  BOOL IsQueued() const { return m_bQueue; }
  // Set each time the thread takes a packet off the queue.
  void SetPopEvent(HANDLE hEvent) { m_hEventPop = hEvent; }

 protected:
  enum PacketKind { PACKET_SAMPLE, PACKET_EOS, PACKET_NEWSEGMENT, PACKET_RESET };
  struct Packet {
    PacketKind kind;
    IMediaSample* pSample;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    double dRate;
  };

  static DWORD WINAPI InitialThreadProc(LPVOID pv);
  DWORD ThreadProc();
  void Push(const Packet& p);
  void FreeSamples();
  void DeliverBatch();

  IPin* const m_pPin;
  IMemInputPin* m_pInputPin;
  BOOL m_bBatchExact;
  LONG m_lBatchSize;
  BOOL m_bQueue;
  bool m_bFlushingOpt;
  bool m_bFlushed;
  CSharedValue<HRESULT> m_hr;
  HANDLE m_hEventPop;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Packet> m_queue;
  std::vector<IMediaSample*> m_batch;
  bool m_bTerminate = false;
  bool m_bDelivering = false;
  bool m_bFlushing = false;
  HANDLE m_hThread = NULL;
};
