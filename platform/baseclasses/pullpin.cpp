/*
 * Reads a byte range from an asynchronous reader on a worker thread and passes the samples to the
 * derived class. Callers post TM_Start, TM_Pause or TM_Exit through CallWorker while holding
 * m_AccessLock, and ThreadProc answers and runs Process for a start. Byte positions travel as
 * media times, scaled by UNITS, so that a sample's time stamps tell the reader what to fetch.
 * Connect has to succeed before the thread can start, because the worker uses both m_pReader and
 * m_pAlloc.
 */
#include "pullpin.h"

#include "vfwmsgs.h"

CPullPin::CPullPin()
    : m_pReader(NULL), m_tStart(0), m_tStop(0), m_tDuration(0), m_bSync(FALSE), m_State(TM_Exit), m_bStopping(FALSE), m_pAlloc(NULL) {}

CPullPin::~CPullPin() { Disconnect(); }

HRESULT CPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync) {
  CheckPointer(pUnk, E_POINTER);
  CAutoLock lock(&m_AccessLock);
  if (m_pReader) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = pUnk->QueryInterface(IID_IAsyncReader, (void**)&m_pReader);
  if (FAILED(hr)) {
    m_pReader = NULL;
    return hr;
  }
  hr = DecideAllocator(pAlloc, NULL);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  LONGLONG llTotal = 0, llAvail = 0;
  hr = m_pReader->Length(&llTotal, &llAvail);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  m_tDuration = llTotal * UNITS;
  m_tStop = m_tDuration;
  m_tStart = 0;
  m_bSync = bSync;
  return S_OK;
}

HRESULT CPullPin::Disconnect() {
  CAutoLock lock(&m_AccessLock);
  // The worker uses the reader and the allocator without taking m_AccessLock, so it has to be gone
  // before either is released.
  StopThread();
  if (m_pReader) {
    m_pReader->Release();
    m_pReader = NULL;
  }
  if (m_pAlloc) {
    m_pAlloc->Release();
    m_pAlloc = NULL;
  }
  return S_OK;
}

HRESULT CPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  ALLOCATOR_PROPERTIES Request;
  ALLOCATOR_PROPERTIES* pRequest = pProps;
  if (pRequest == NULL) {
    Request.cBuffers = 3;
    Request.cbBuffer = 64 * 1024;
    Request.cbAlign = 0;
    Request.cbPrefix = 0;
    pRequest = &Request;
  }
  if (m_pAlloc) {
    m_pAlloc->Release();
    m_pAlloc = NULL;
  }
  HRESULT hr = m_pReader->RequestAllocator(pAlloc, pRequest, &m_pAlloc);
  if (FAILED(hr)) m_pAlloc = NULL;
  return hr;
}

HRESULT CPullPin::Duration(REFERENCE_TIME* ptDuration) {
  CheckPointer(ptDuration, E_POINTER);
  *ptDuration = m_tDuration;
  return S_OK;
}

HRESULT CPullPin::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
  CAutoLock lock(&m_AccessLock);
  // PauseThread overwrites m_State, so the state is saved to decide on the restart below. When the
  // worker is not running, the new range is just stored and Process reads it at the next start.
  ThreadMsg AtStart = m_State;
  if (AtStart == TM_Start) {
    // Flushing downstream first can free a worker blocked in Receive, which could not otherwise
    // get to the pause command.
    BeginFlush();
    PauseThread();
    EndFlush();
  }
  m_tStart = tStart;
  m_tStop = tStop;
  HRESULT hr = S_OK;
  if (AtStart == TM_Start) hr = StartThread();
  return hr;
}

HRESULT CPullPin::StartThread() {
  CAutoLock lock(&m_AccessLock);
  if (!m_pAlloc || !m_pReader) return E_UNEXPECTED;
  HRESULT hr;
  if (!ThreadExists()) {
    // Buffers must be committed before the worker asks for one; StopThread decommits them. A
    // paused thread is still alive and keeps its committed buffers.
    hr = m_pAlloc->Commit();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
  }
  m_State = TM_Start;
  hr = (HRESULT)CallWorker(m_State);
  return hr;
}

HRESULT CPullPin::PauseThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  // Flush so that a wait for a request returns.
  m_pReader->BeginFlush();
  m_State = TM_Pause;
  HRESULT hr = (HRESULT)CallWorker(TM_Pause);
  m_pReader->EndFlush();
  return hr;
}

HRESULT CPullPin::StopThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return S_FALSE;
  // Flush the reader and decommit so that the worker cannot stay blocked
  // in a read or in GetBuffer.
  m_bStopping = TRUE;
  // m_bStopping is already set here, so the failures that the flush and the decommit provoke in
  // the worker are not passed to OnError.
  m_pReader->BeginFlush();
  if (m_pAlloc) m_pAlloc->Decommit();
  m_State = TM_Exit;
  HRESULT hr = (HRESULT)CallWorker(TM_Exit);
  m_pReader->EndFlush();
  Close();
  m_bStopping = FALSE;
  return hr;
}

DWORD CPullPin::ThreadProc() {
  for (;;) {
    DWORD cmd = GetRequest();
    switch (cmd) {
      case TM_Exit:
        Reply(S_OK);
        return 0;
      case TM_Pause:
        Reply(S_OK);
        break;
      case TM_Start:
        // The reply comes before the work so that StartThread does not wait for the stream; its
        // result says that the command was accepted, not that data flowed.
        Reply(S_OK);
        Process();
        break;
      default:
        Reply((DWORD)E_UNEXPECTED);
        break;
    }
    // Idle again: take back any request still queued at the reader.
    m_pReader->BeginFlush();
    CleanupCancelled();
    m_pReader->EndFlush();
  }
}

HRESULT CPullPin::QueueSample(REFERENCE_TIME& tCurrent, REFERENCE_TIME tAlignStop, BOOL bDiscontinuity) {
  IMediaSample* pSample = NULL;
  HRESULT hr = m_pAlloc->GetBuffer(&pSample, NULL, NULL, 0);
  if (FAILED(hr)) {
    if (!m_bStopping) OnError(hr);
    return hr;
  }
  // The buffer size becomes a time span, cut at the aligned stop: with 65536-byte buffers,
  // position 0 and an aligned stop at byte 2048, the request covers bytes 0 to 2048.
  LONGLONG tStopThis = tCurrent + ((LONGLONG)pSample->GetSize() * UNITS);
  if (tStopThis > tAlignStop) tStopThis = tAlignStop;
  pSample->SetTime(&tCurrent, &tStopThis);
  tCurrent = tStopThis;
  pSample->SetDiscontinuity(bDiscontinuity);
  hr = m_pReader->Request(pSample, 0);
  if (FAILED(hr)) {
    pSample->Release();
    CleanupCancelled();
    if (!m_bStopping) OnError(hr);
  }
  return hr;
}

HRESULT CPullPin::CollectAndDeliver(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
  IMediaSample* pSample = NULL;
  DWORD_PTR dwUnused = 0;
  HRESULT hr = m_pReader->WaitForNext(INFINITE, &pSample, &dwUnused);
  if (FAILED(hr)) {
    if (pSample) pSample->Release();
  } else {
    hr = DeliverSample(pSample, tStart, tStop);
  }
  if (FAILED(hr)) {
    CleanupCancelled();
    if (!m_bStopping) OnError(hr);
  }
  return hr;
}

HRESULT CPullPin::DeliverSample(IMediaSample* pSample, REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
  // Trim the aligned tail and make the times relative to the start.
  REFERENCE_TIME t1 = 0, t2 = 0;
  pSample->GetTime(&t1, &t2);
  if (t2 > tStop) t2 = tStop;
  t1 -= tStart;
  t2 -= tStart;
  pSample->SetTime(&t1, &t2);
  HRESULT hr = Receive(pSample);
  pSample->Release();
  return hr;
}

void CPullPin::Process() {
  if (m_tStop <= m_tStart) {
    EndOfStream();
    return;
  }
  BOOL bDiscontinuity = TRUE;
  ALLOCATOR_PROPERTIES Actual;
  HRESULT hr = m_pAlloc->GetProperties(&Actual);
  if (FAILED(hr)) return;
  // The range is widened to the allocator's alignment. With cbAlign 512 and a range of 1000 to
  // 2000 bytes, reading runs from 512 to 2048. DeliverSample cuts the tail back to 2000, but the
  // extra bytes in front stay, and time 0 is byte 512.
  REFERENCE_TIME tStart = AlignDown(m_tStart / UNITS, Actual.cbAlign) * UNITS;
  REFERENCE_TIME tCurrent = tStart;
  REFERENCE_TIME tStop = m_tStop;
  if (tStop > m_tDuration) tStop = m_tDuration;
  REFERENCE_TIME tAlignStop = AlignUp(tStop / UNITS, Actual.cbAlign) * UNITS;
  DWORD dwRequest;

  if (!m_bSync) {
    while (tCurrent < tAlignStop) {
      // A pending command ends the loop without EndOfStream and stays for GetRequest in ThreadProc
      // to take.
      if (CheckRequest(&dwRequest)) return;
      // Keep one request in flight while the previous one is delivered.
      if (Actual.cBuffers > 1) {
        hr = QueueSample(tCurrent, tAlignStop, TRUE);
        bDiscontinuity = FALSE;
        if (FAILED(hr)) return;
      }
      // Each round queues one request and collects one. With several buffers and data for three
      // requests the order is queue 1, queue 2, deliver 1, queue 3, deliver 2, and after the loop
      // deliver 3.
      while (tCurrent < tAlignStop) {
        hr = QueueSample(tCurrent, tAlignStop, bDiscontinuity);
        bDiscontinuity = FALSE;
        if (FAILED(hr)) return;
        hr = CollectAndDeliver(tStart, tStop);
        if (S_OK != hr) return;
        if (CheckRequest(&dwRequest)) return;
      }
      if (Actual.cBuffers > 1) {
        hr = CollectAndDeliver(tStart, tStop);
        if (FAILED(hr)) return;
      }
    }
  } else {
    while (tCurrent < tAlignStop) {
      if (CheckRequest(&dwRequest)) return;
      IMediaSample* pSample = NULL;
      hr = m_pAlloc->GetBuffer(&pSample, NULL, NULL, 0);
      if (FAILED(hr)) {
        if (!m_bStopping) OnError(hr);
        return;
      }
      LONGLONG tStopThis = tCurrent + ((LONGLONG)pSample->GetSize() * UNITS);
      if (tStopThis > tAlignStop) tStopThis = tAlignStop;
      pSample->SetTime(&tCurrent, &tStopThis);
      tCurrent = tStopThis;
      if (bDiscontinuity) {
        pSample->SetDiscontinuity(TRUE);
        bDiscontinuity = FALSE;
      }
      hr = m_pReader->SyncReadAligned(pSample);
      if (FAILED(hr)) {
        pSample->Release();
        if (!m_bStopping) OnError(hr);
        return;
      }
      hr = DeliverSample(pSample, tStart, tStop);
      if (hr != S_OK) {
        if (FAILED(hr) && !m_bStopping) OnError(hr);
        return;
      }
    }
  }
  EndOfStream();
}

void CPullPin::CleanupCancelled() {
  for (;;) {
    IMediaSample* pSample = NULL;
    DWORD_PTR dwUnused = 0;
    // The zero timeout makes this a poll. The result code is ignored because a cancelled request
    // can come back with an error and still carry a sample to release.
    m_pReader->WaitForNext(0, &pSample, &dwUnused);
    if (!pSample) return;
    pSample->Release();
  }
}
