// CPullPin: pulls a stream from an IAsyncReader on a thread of its own and
// hands each sample to Receive.
#pragma once

#include "amfilter.h"

class CPullPin : public CAMThread {
  IAsyncReader* m_pReader;
  REFERENCE_TIME m_tStart;
  REFERENCE_TIME m_tStop;
  REFERENCE_TIME m_tDuration;
  BOOL m_bSync;

  enum ThreadMsg { TM_Pause, TM_Start, TM_Exit };
  ThreadMsg m_State;
  CSharedValue<BOOL> m_bStopping;

  DWORD ThreadProc();
  void Process();
  void CleanupCancelled();
  HRESULT PauseThread();
  HRESULT StartThread();
  HRESULT StopThread();
  HRESULT QueueSample(REFERENCE_TIME& tCurrent, REFERENCE_TIME tAlignStop, BOOL bDiscontinuity);
  HRESULT CollectAndDeliver(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
  HRESULT DeliverSample(IMediaSample* pSample, REFERENCE_TIME tStart, REFERENCE_TIME tStop);

 protected:
  IMemAllocator* m_pAlloc;

 public:
  CPullPin();
  virtual ~CPullPin();

  // Takes the reader from the peer pin and agrees an allocator; bSync reads
  // with SyncReadAligned instead of queued requests.
  HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync);
  HRESULT Disconnect();
  // Asks the reader for an allocator (default 3 buffers of 64 KiB).
  virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);
  // Positions are byte offsets times UNITS.
  HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
  HRESULT Duration(REFERENCE_TIME* ptDuration);
  // Starts and stops the pulling thread.
  HRESULT Active() { return StartThread(); }
  HRESULT Inactive() { return StopThread(); }

  LONGLONG AlignDown(LONGLONG ll, LONG lAlign) { return lAlign > 1 ? ll & ~((LONGLONG)lAlign - 1) : ll; }
  LONGLONG AlignUp(LONGLONG ll, LONG lAlign) {
    return lAlign > 1 ? (ll + (lAlign - 1)) & ~((LONGLONG)lAlign - 1) : ll;
  }
  // The reader, with a reference.
  IAsyncReader* GetReader() {
    if (m_pReader) m_pReader->AddRef();
    return m_pReader;
  }

  virtual HRESULT Receive(IMediaSample*) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual void OnError(HRESULT hr) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
};
