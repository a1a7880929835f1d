/*
 * Presents media samples at the time the filter clock gives, and reports completion once the
 * stream has ended. The source thread enters through the pin's Receive, which checks, schedules
 * and holds one sample, waits until the clock or a state change wakes it, and then renders.
 * Application calls such as Stop, Pause and Run change the state under m_InterfaceLock, while
 * m_RendererLock guards the held sample and the streaming data; where both are needed,
 * m_InterfaceLock is taken first. EC_COMPLETE goes out directly or from a timer thread that waits
 * for the last sample's end time.
 */
#include "renbase.h"

#include <new>

#include "evcode.h"
#include "mmsystem.h"
#include "vfwmsgs.h"

// How LONG Receive waits between checks, and below which delay end of
// stream is sent at once (ms).
#define RENDER_TIMEOUT 10000
#define TIMEOUT_DELIVERYWAIT 50

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass),
      m_pPosition(NULL),
      m_pPositionUnk(NULL),
      m_RenderEvent(FALSE),
      m_ThreadSignal(TRUE, phr),
      m_evComplete(TRUE, phr),
      m_bAbort(FALSE),
      m_bStreaming(FALSE),
      m_dwAdvise(0),
      m_pMediaSample(NULL),
      m_bEOS(FALSE),
      m_bEOSDelivered(FALSE),
      m_pInputPin(NULL),
      m_pQSink(NULL),
      m_bRepaintStatus(TRUE),
      m_bInReceive(FALSE),
      m_SignalTime(0),
      m_EndOfStreamTimer(0) {
  Ready();
}

CBaseRenderer::~CBaseRenderer() {
  StopStreaming();
  ClearPendingSample();
  // The timer thread holds a pointer to this object, so it has to be joined before the members go.
  ResetEndOfStreamTimer();
  if (m_pPositionUnk) m_pPositionUnk->Release();
  delete m_pInputPin;
}

HRESULT CBaseRenderer::GetMediaPositionInterface(REFIID riid, void** ppv) {
  CAutoLock cObjectCreationLock(&m_ObjectCreationLock);
  if (m_pPosition) return m_pPositionUnk->QueryInterface(riid, ppv);
  CBasePin* pPin = GetPin(0);
  if (!pPin) return E_OUTOFMEMORY;
  HRESULT hr = NOERROR;
  m_pPosition = new (std::nothrow) CRendererPosPassThru(NAME("Renderer CPosPassThru"), GetOwner(), &hr, pPin);
  if (m_pPosition == NULL) return E_OUTOFMEMORY;
  m_pPositionUnk = m_pPosition->NonDelegatingUnknown();
  m_pPositionUnk->AddRef();
  if (FAILED(hr)) {
    m_pPositionUnk->Release();
    m_pPositionUnk = NULL;
    m_pPosition = NULL;
    return E_NOINTERFACE;
  }
  // The object now exists, so the second call takes the early exit above. It locks
  // m_ObjectCreationLock again, as GetPin does, which needs a lock that its owner can re-enter.
  return GetMediaPositionInterface(riid, ppv);
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) return GetMediaPositionInterface(riid, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// While m_ThreadSignal is set the source thread must not block, and WaitForRenderTime returns at
// once. Stop and BeginFlush set it; Pause, Run and EndFlush reset it.
HRESULT CBaseRenderer::SourceThreadCanWait(BOOL bCanWait) {
  if (bCanWait)
    m_ThreadSignal.Reset();
  else
    m_ThreadSignal.Set();
  return NOERROR;
}

HRESULT CBaseRenderer::WaitForRenderTime() {
  // The state signal comes first because WaitForMultipleObjects reports the lowest signalled
  // index, so a stop or flush wins over a render time that comes at the same moment.
  HANDLE WaitObjects[] = {m_ThreadSignal, m_RenderEvent};
  DWORD Result = WAIT_TIMEOUT;
  OnWaitStart();
  while (Result == WAIT_TIMEOUT) Result = WaitForMultipleObjects(2, WaitObjects, FALSE, RENDER_TIMEOUT);
  OnWaitEnd();
  // Woken by a state change rather than the clock.
  if (Result == WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
  // The advise cookie is also cleared by CancelNotification on the
  // application's thread.
  CAutoLock cRendererLock(&m_RendererLock);
  SignalTimerFired();
  return NOERROR;
}

// A pause is complete when there is a frame to show or nothing to wait for: no connection, end of
// stream, or a sample still held from before. Coming from stopped, S_FALSE goes back and Receive
// calls Ready after the first sample.
HRESULT CBaseRenderer::CompleteStateChange(FILTER_STATE OldState) {
  if (m_pInputPin->IsConnected() == FALSE) {
    Ready();
    return S_OK;
  }
  if (IsEndOfStream()) {
    Ready();
    return S_OK;
  }
  if (HaveCurrentSample() && OldState != State_Stopped) {
    Ready();
    return S_OK;
  }
  NotReady();
  return S_FALSE;
}

int CBaseRenderer::GetPinCount() { return 1; }

CBasePin* CBaseRenderer::GetPin(int n) {
  CAutoLock cObjectCreationLock(&m_ObjectCreationLock);
  if (n != 0) return NULL;
  if (m_pInputPin == NULL) {
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, u"In");
    if (m_pInputPin && FAILED(hr)) {
      delete m_pInputPin;
      m_pInputPin = NULL;
    }
  }
  return m_pInputPin;
}

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  const char16_t* in = u"In";
  LPCWSTR a = Id;
  while (*a && *a == *in) ++a, ++in;
  // Both pointers must be at their terminators to match. For "Input" the loop stops at 'p' against
  // the end of "In", and for "I" at the end against 'n', so both are refused.
  if (*a != *in) {
    *ppPin = NULL;
    return VFW_E_NOT_FOUND;
  }
  *ppPin = GetPin(0);
  if (!*ppPin) return E_OUTOFMEMORY;
  (*ppPin)->AddRef();
  return S_OK;
}

void CBaseRenderer::SendRepaint() {
  if (!m_bAbort && m_bRepaintStatus && m_pInputPin->IsConnected() && !m_pInputPin->IsFlushing() && !IsEndOfStream()) {
    // Cleared before the event goes out so that repeated calls do not pile up EC_REPAINT;
    // SetRepaintStatus(TRUE), as in Pause or Stop, arms it again.
    SetRepaintStatus(FALSE);
    NotifyEvent(EC_REPAINT, 0, 0);
  }
}

STDMETHODIMP CBaseRenderer::Stop() {
  if (!m_pInputPin && !GetPin(0)) return E_OUTOFMEMORY;
  CAutoLock cRendererLock(&m_InterfaceLock);
  if (m_State == State_Stopped) return NOERROR;
  if (m_pInputPin->IsConnected() == FALSE) {
    m_State = State_Stopped;
    return NOERROR;
  }
  CBaseFilter::Stop();
  // Decommit so that queued and blocked deliveries are refused.
  if (m_pInputPin->Allocator()) m_pInputPin->Allocator()->Decommit();
  SetRepaintStatus(TRUE);
  StopStreaming();
  // The source thread may be waiting for its render time inside Receive, so it has to be released
  // before WaitForReceiveToComplete; the other way round that wait might not end.
  SourceThreadCanWait(FALSE);
  ResetEndOfStream();
  CancelNotification();
  Ready();
  WaitForReceiveToComplete();
  m_bAbort = FALSE;
  return NOERROR;
}

STDMETHODIMP CBaseRenderer::Pause() {
  if (!m_pInputPin && !GetPin(0)) return E_OUTOFMEMORY;
  CAutoLock cRendererLock(&m_InterfaceLock);
  FILTER_STATE OldState = m_State;
  if (m_State == State_Paused) return CompleteStateChange(State_Paused);
  if (m_pInputPin->IsConnected() == FALSE) {
    m_State = State_Paused;
    return CompleteStateChange(State_Paused);
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  SetRepaintStatus(TRUE);
  StopStreaming();
  SourceThreadCanWait(TRUE);
  CancelNotification();
  // The timer is dropped but m_bEOS stays set, so at the next run StartStreaming has the delay
  // worked out again from the new start time.
  ResetEndOfStreamTimer();
  if (m_pInputPin->Allocator()) m_pInputPin->Allocator()->Commit();
  if (OldState == State_Stopped) {
    m_bAbort = FALSE;
    ClearPendingSample();
  }
  return CompleteStateChange(OldState);
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
  if (!m_pInputPin && !GetPin(0)) return E_OUTOFMEMORY;
  CAutoLock cRendererLock(&m_InterfaceLock);
  FILTER_STATE OldState = m_State;
  if (m_State == State_Running) return NOERROR;
  // Nothing can arrive at an unconnected renderer: it is complete.
  if (m_pInputPin->IsConnected() == FALSE) {
    NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR)(static_cast<IBaseFilter*>(this)));
    m_State = State_Running;
    return NOERROR;
  }
  Ready();
  HRESULT hr = CBaseFilter::Run(StartTime);
  if (FAILED(hr)) return hr;
  SourceThreadCanWait(TRUE);
  SetRepaintStatus(FALSE);
  if (m_pInputPin->Allocator()) m_pInputPin->Allocator()->Commit();
  if (OldState == State_Stopped) {
    m_bAbort = FALSE;
    ClearPendingSample();
  }
  return StartStreaming();
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  if (WaitDispatchingMessages(m_evComplete, dwMSecs) == WAIT_TIMEOUT) {
    *State = m_State;
    return VFW_S_STATE_INTERMEDIATE;
  }
  *State = m_State;
  return NOERROR;
}

// S_OK means draw now, S_FALSE wait for the start time, and a failure drop the sample. This
// default leaves the timing to the clock.
HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) { return S_FALSE; }

HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime) {
  if (SUCCEEDED(pMediaSample->GetTime(pStartTime, pEndTime))) {
    if (*pEndTime < *pStartTime) return VFW_E_START_TIME_AFTER_END;
  } else {
    // No time stamp: present at once.
    return S_OK;
  }
  if (m_pClock == NULL) return S_OK;
  return ShouldDrawSampleNow(pMediaSample, pStartTime, pEndTime);
}

HRESULT CBaseRenderer::ClearPendingSample() {
  CAutoLock cRendererLock(&m_RendererLock);
  if (m_pMediaSample) {
    m_pMediaSample->Release();
    m_pMediaSample = NULL;
  }
  return NOERROR;
}

DWORD WINAPI CBaseRenderer::EndOfStreamTimerProc(LPVOID pv) {
  CBaseRenderer* pRenderer = static_cast<CBaseRenderer*>(pv);
  if (!pRenderer->m_evEosCancel.Wait(pRenderer->m_dwEosDelay)) pRenderer->TimerCallback();
  return 0;
}

// Runs on the timer thread, which takes no lock of the renderer: whoever
// clears the timer first (this, Stop or a flush) decides.
void CBaseRenderer::TimerCallback() {
  // If a stop, a flush or NotifyEndOfStream has already stored 0, the exchange does not find its 1
  // and this returns without sending EC_COMPLETE.
  if (InterlockedCompareExchange(&m_EndOfStreamTimer, 0, 1) != 1) return;
  if (m_pPosition) m_pPosition->EOS();
  m_bEOSDelivered = TRUE;
  NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR)(static_cast<IBaseFilter*>(this)));
}

HRESULT CBaseRenderer::SendEndOfStream() {
  if (m_bEOS == FALSE || m_bEOSDelivered || m_EndOfStreamTimer) return NOERROR;
  if (m_pClock == NULL) return NotifyEndOfStream();
  // Complete when the last sample's end time comes.
  REFERENCE_TIME Signal = m_tStart + m_SignalTime;
  REFERENCE_TIME CurrentTime = 0;
  m_pClock->GetTime(&CurrentTime);
  // Reference time counts units of 100 ns, so 10000 make a millisecond. An end time 30000000 units
  // ahead gives 3000 ms and a timer; 400000 units give 40 ms, which is below the limit, and the
  // stream completes now.
  LONGLONG Delay = (Signal - CurrentTime) / 10000;
  if (Delay < TIMEOUT_DELIVERYWAIT) return NotifyEndOfStream();
  if (m_hEosThread) {
    // A timer thread from before, already cleared: end it.
    m_evEosCancel.Set();
    WaitForSingleObject(m_hEosThread, INFINITE);
    CloseHandle(m_hEosThread);
    m_hEosThread = NULL;
  }
  m_evEosCancel.Reset();
  m_dwEosDelay = Delay > 0x7FFFFFFF ? 0x7FFFFFFF : (DWORD)Delay;
  DWORD tid = 0;
  // Set before the thread exists, because TimerCallback gives up when it finds 0.
  InterlockedExchange(&m_EndOfStreamTimer, 1);
  m_hEosThread = CreateThread(NULL, 0, EndOfStreamTimerProc, this, 0, &tid);
  if (m_hEosThread == NULL) {
    InterlockedExchange(&m_EndOfStreamTimer, 0);
    return NotifyEndOfStream();
  }
  return NOERROR;
}

HRESULT CBaseRenderer::NotifyEndOfStream() {
  CAutoLock cRendererLock(&m_RendererLock);
  // Nothing is sent while not streaming; StartStreaming goes through SendEndOfStream again.
  if (m_bStreaming == FALSE) return NOERROR;
  InterlockedExchange(&m_EndOfStreamTimer, 0);
  if (m_pPosition) m_pPosition->EOS();
  m_bEOSDelivered = TRUE;
  return NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR)(static_cast<IBaseFilter*>(this)));
}

void CBaseRenderer::ResetEndOfStreamTimer() {
  HANDLE hThread;
  {
    CAutoLock cRendererLock(&m_RendererLock);
    // The handle is taken over under the lock so that a single caller waits on it and closes it.
    // The cancel event ends the thread's wait early, so joining it does not take the rest of the
    // delay.
    hThread = m_hEosThread;
    m_hEosThread = NULL;
    m_evEosCancel.Set();
    InterlockedExchange(&m_EndOfStreamTimer, 0);
  }
  if (hThread) {
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
  }
}

HRESULT CBaseRenderer::ResetEndOfStream() {
  ResetEndOfStreamTimer();
  CAutoLock cRendererLock(&m_RendererLock);
  m_bEOS = FALSE;
  m_bEOSDelivered = FALSE;
  m_SignalTime = 0;
  return NOERROR;
}

HRESULT CBaseRenderer::EndOfStream() {
  if (m_State == State_Stopped) return NOERROR;
  m_bEOS = TRUE;
  // The held sample completes the stream once it is rendered.
  if (m_pMediaSample) return NOERROR;
  Ready();
  if (m_bStreaming) SendEndOfStream();
  return NOERROR;
}

HRESULT CBaseRenderer::BeginFlush() {
  // The flush takes away the frame that completed the pause, so the state is intermediate again
  // until a new sample arrives.
  if (m_State == State_Paused) NotReady();
  SourceThreadCanWait(FALSE);
  CancelNotification();
  ClearPendingSample();
  WaitForReceiveToComplete();
  return NOERROR;
}

HRESULT CBaseRenderer::EndFlush() {
  if (m_pPosition) m_pPosition->ResetMediaTime();
  SourceThreadCanWait(TRUE);
  return NOERROR;
}

HRESULT CBaseRenderer::BreakConnect() {
  if (m_pQSink) {
    m_pQSink->Release();
    m_pQSink = NULL;
  }
  if (m_pInputPin->IsConnected() == FALSE) return S_FALSE;
  if (m_State != State_Stopped && !m_pInputPin->CanReconnectWhenActive()) return VFW_E_NOT_STOPPED;
  SetRepaintStatus(FALSE);
  ResetEndOfStream();
  ClearPendingSample();
  m_bAbort = FALSE;
  if (m_State == State_Running) StopStreaming();
  return NOERROR;
}

HRESULT CBaseRenderer::CompleteConnect(IPin*) {
  m_bAbort = FALSE;
  // The pin can be connected while the graph is running; no Run call need follow then, so
  // streaming starts here.
  if (State_Running == GetRealState()) {
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
    SetRepaintStatus(FALSE);
  } else {
    SetRepaintStatus(TRUE);
  }
  return NOERROR;
}

HRESULT CBaseRenderer::Inactive() {
  if (m_pPosition) m_pPosition->ResetMediaTime();
  ClearPendingSample();
  return NOERROR;
}

HRESULT CBaseRenderer::StartStreaming() {
  CAutoLock cRendererLock(&m_RendererLock);
  if (m_bStreaming) return NOERROR;
  m_bStreaming = TRUE;
  // Raises the system timer resolution to 1 ms while streaming. Each call needs one matching
  // timeEndPeriod, which the m_bStreaming tests here and in StopStreaming ensure.
  timeBeginPeriod(1);
  OnStartStreaming();
  // End of stream with nothing held: deliver it now.
  if (m_pMediaSample == NULL) return SendEndOfStream();
  // The sample was held in the paused state. If it cannot be scheduled, for example because it is
  // late, the event is set by hand, since its source thread is waiting in WaitForRenderTime and
  // would otherwise not wake.
  if (!ScheduleSample(m_pMediaSample)) m_RenderEvent.Set();
  return NOERROR;
}

HRESULT CBaseRenderer::StopStreaming() {
  CAutoLock cRendererLock(&m_RendererLock);
  // With the mark cleared, running again after a pause at the end of the stream sends EC_COMPLETE
  // once more.
  m_bEOSDelivered = FALSE;
  if (m_bStreaming) {
    m_bStreaming = FALSE;
    OnStopStreaming();
    timeEndPeriod(1);
  }
  return NOERROR;
}

// Returns TRUE when m_RenderEvent is set or will be: by this method for S_OK, or by the clock for
// S_FALSE through AdviseTime, which takes the start as an offset from m_tStart. After FALSE there
// is no event to wait for.
BOOL CBaseRenderer::ScheduleSample(IMediaSample* pMediaSample) {
  if (pMediaSample == NULL) return FALSE;
  REFERENCE_TIME StartSample, EndSample;
  HRESULT hr = GetSampleTimes(pMediaSample, &StartSample, &EndSample);
  if (FAILED(hr)) return FALSE;
  if (hr == S_OK) {
    m_RenderEvent.Set();
    return TRUE;
  }
  // Let the clock set the event at the start time.
  hr = m_pClock->AdviseTime((REFERENCE_TIME)m_tStart, StartSample, (HEVENT)(HANDLE)m_RenderEvent, &m_dwAdvise);
  if (SUCCEEDED(hr)) return TRUE;
  m_dwAdvise = 0;
  return FALSE;
}

HRESULT CBaseRenderer::CancelNotification() {
  CAutoLock cRendererLock(&m_RendererLock);
  DWORD_PTR dwAdvise = m_dwAdvise;
  if (m_dwAdvise) {
    m_pClock->Unadvise(m_dwAdvise);
    SignalTimerFired();
  }
  m_RenderEvent.Reset();
  return dwAdvise ? S_OK : S_FALSE;
}

HRESULT CBaseRenderer::PrepareReceive(IMediaSample* pMediaSample) {
  CAutoLock cInterfaceLock(&m_InterfaceLock);
  // Set under m_InterfaceLock and left set on success, so that a stop or flush can wait for this
  // delivery. Receive clears it later, and each failure exit here must clear it too.
  m_bInReceive = TRUE;
  HRESULT hr = m_pInputPin->CBaseInputPin::Receive(pMediaSample);
  // S_FALSE, which the base class gives during a flush, is turned into a failure as well, so that
  // Receive does not go on with the sample.
  if (hr != NOERROR) {
    m_bInReceive = FALSE;
    return E_FAIL;
  }
  // Rendering is synchronous, so an in-band format change applies now.
  if (m_pInputPin->SampleProps()->pMediaType) {
    CMediaType cmt(*m_pInputPin->SampleProps()->pMediaType);
    hr = m_pInputPin->SetMediaType(&cmt);
    if (FAILED(hr)) {
      m_bInReceive = FALSE;
      return hr;
    }
  }
  CAutoLock cSampleLock(&m_RendererLock);
  // One sample at a time, and none after end of stream.
  if (m_pMediaSample || m_bEOS || m_bAbort) {
    Ready();
    m_bInReceive = FALSE;
    return E_UNEXPECTED;
  }
  if (m_pPosition) m_pPosition->RegisterMediaTime(pMediaSample);
  if (m_bStreaming && !ScheduleSample(pMediaSample)) {
    m_bInReceive = FALSE;
    return VFW_E_SAMPLE_REJECTED;
  }
  m_SignalTime = m_pInputPin->SampleProps()->tStop;
  m_pMediaSample = pMediaSample;
  m_pMediaSample->AddRef();
  if (!m_bStreaming) SetRepaintStatus(TRUE);
  return NOERROR;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
  HRESULT hr = PrepareReceive(pSample);
  if (FAILED(hr)) {
    // A rejected sample was just dropped, for example for being late, so upstream is told of
    // success and goes on sending.
    if (hr == VFW_E_SAMPLE_REJECTED) return NOERROR;
    return hr;
  }
  // Paused: the first sample completes the transition to paused.
  if (m_State == State_Paused) {
    PrepareRender();
    // Cleared before asking for m_InterfaceLock, because Stop holds that lock while it waits for
    // m_bInReceive; with the flag still set both threads would block. The state can change in
    // between, so it is tested again under the lock.
    m_bInReceive = FALSE;
    {
      CAutoLock cRendererLock(&m_InterfaceLock);
      if (m_State == State_Stopped) return NOERROR;
      m_bInReceive = TRUE;
      CAutoLock cSampleLock(&m_RendererLock);
      OnReceiveFirstSample(pSample);
    }
    Ready();
  }
  // Wait for the clock (or a state change).
  hr = WaitForRenderTime();
  if (FAILED(hr)) {
    m_bInReceive = FALSE;
    return NOERROR;
  }
  PrepareRender();
  m_bInReceive = FALSE;
  CAutoLock cRendererLock(&m_InterfaceLock);
  if (m_State == State_Stopped) return NOERROR;
  CAutoLock cSampleLock(&m_RendererLock);
  // The held member is used instead of pSample: a flush may have cleared it while no lock was
  // held, and Render then returns S_FALSE for NULL.
  Render(m_pMediaSample);
  ClearPendingSample();
  SendEndOfStream();
  CancelNotification();
  return NOERROR;
}

BOOL CBaseRenderer::HaveCurrentSample() {
  CAutoLock cRendererLock(&m_RendererLock);
  return m_pMediaSample != NULL;
}

IMediaSample* CBaseRenderer::GetCurrentSample() {
  CAutoLock cRendererLock(&m_RendererLock);
  if (m_pMediaSample) m_pMediaSample->AddRef();
  return m_pMediaSample;
}

HRESULT CBaseRenderer::Render(IMediaSample* pMediaSample) {
  if (pMediaSample == NULL) return S_FALSE;
  if (m_bStreaming == FALSE) return S_FALSE;
  OnRenderStart(pMediaSample);
  DoRenderSample(pMediaSample);
  OnRenderEnd(pMediaSample);
  return NOERROR;
}

void CBaseRenderer::WaitForReceiveToComplete() {
  while (m_bInReceive) Sleep(1);
}

// ---------------------------------------------------------------------------
// CRendererInputPin

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName)
    : CBaseInputPin(NAME("Renderer pin"), pRenderer, &pRenderer->m_InterfaceLock, phr, pPinName),
      m_pRenderer(pRenderer) {}

STDMETHODIMP CRendererInputPin::EndOfStream() {
  CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
  CAutoLock cSampleLock(&m_pRenderer->m_RendererLock);
  HRESULT hr = CheckStreaming();
  if (hr != NOERROR) return hr;
  hr = m_pRenderer->EndOfStream();
  if (SUCCEEDED(hr)) hr = CBaseInputPin::EndOfStream();
  return hr;
}

STDMETHODIMP CRendererInputPin::BeginFlush() {
  CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
  {
    CAutoLock cSampleLock(&m_pRenderer->m_RendererLock);
    CBaseInputPin::BeginFlush();
    m_pRenderer->BeginFlush();
  }
  return m_pRenderer->ResetEndOfStream();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
  CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
  CAutoLock cSampleLock(&m_pRenderer->m_RendererLock);
  HRESULT hr = m_pRenderer->EndFlush();
  if (SUCCEEDED(hr)) hr = CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = m_pRenderer->Receive(pSample);
  if (FAILED(hr)) {
    CAutoLock cRendererLock(&m_pRenderer->m_InterfaceLock);
    // Receive also fails when the filter is stopped or flushing, which is no stream error.
    // m_bRunTimeError keeps later failures from being reported again until Inactive clears it.
    if (!IsStopped() && !IsFlushing() && !m_pRenderer->m_bAbort && !m_bRunTimeError) {
      // A failure while streaming aborts the stream.
      m_pRenderer->NotifyEvent(EC_ERRORABORT, hr, 0);
      {
        CAutoLock alRendererLock(&m_pRenderer->m_RendererLock);
        // After an abort no end of stream need come from upstream, so completion is sent here to
        // keep the graph from waiting for it.
        if (m_pRenderer->IsStreaming() && !m_pRenderer->IsEndOfStreamDelivered()) m_pRenderer->NotifyEndOfStream();
      }
      m_bRunTimeError = TRUE;
    }
  }
  return hr;
}

HRESULT CRendererInputPin::BreakConnect() {
  HRESULT hr = m_pRenderer->BreakConnect();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::Active() { return m_pRenderer->Active(); }

HRESULT CRendererInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  return m_pRenderer->Inactive();
}

// ---------------------------------------------------------------------------
// CBaseVideoRenderer

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(RenderClass, pName, pUnk, phr), m_cFramesDrawn(0), m_cFramesDropped(0) {}

HRESULT CBaseVideoRenderer::OnStartStreaming() { return NOERROR; }

void CBaseVideoRenderer::OnRenderStart(IMediaSample*) {}

void CBaseVideoRenderer::OnRenderEnd(IMediaSample*) { m_cFramesDrawn++; }

HRESULT CBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) {
  // A frame whose end has already passed is dropped.
  if (m_pClock == NULL) return S_OK;
  REFERENCE_TIME now = 0;
  m_pClock->GetTime(&now);
  // Sample times count from the start of the run, so the clock time is converted first. At stream
  // time 500000 a frame ending at 400000 is dropped, while one spanning 300000 to 600000 is kept
  // although its start has passed.
  REFERENCE_TIME streamNow = now - m_tStart;
  (void)ptrStart;
  if (*ptrEnd < streamNow) {
    m_cFramesDropped++;
    // The failure travels through GetSampleTimes to ScheduleSample, which returns FALSE, and
    // PrepareReceive then answers VFW_E_SAMPLE_REJECTED.
    return E_FAIL;
  }
  return S_FALSE;
}
