/*
 * Implements a filter with one input and one output, in which each media sample is transformed
 * into a fresh output buffer and delivered downstream. The pins hold little logic of their own:
 * they forward connection, type, flush and data calls to the filter, adding their base class's
 * work before or after. Streaming calls run under the receive lock, while state changes and
 * flushes take the filter lock, and code that needs both takes the filter lock first. The input
 * must be connected before the output, because output types are checked against the input's
 * current type.
 */
#include "transfrm.h"

#include <cstddef>
#include <new>

#include "ctlutil.h"
#include "evcode.h"
#include "vfwmsgs.h"

// ---------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_bEOSDelivered(FALSE),
      m_bSampleSkipped(FALSE),
      m_bQualityChanged(FALSE),
      m_pInput(NULL),
      m_pOutput(NULL) {}

// Either pin may still be NULL here, since they are made on the first GetPin call; deleting NULL
// does nothing.
CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// The count is fixed, so asking for it does not create the pins.
int CTransformFilter::GetPinCount() { return 2; }

CBasePin* CTransformFilter::GetPin(int n) {
  // Both pins are created together or not at all: if the output cannot be allocated, the input is
  // deleted again. Pin methods rely on this when they use the opposite pin without a null test.
  return PinOf<CTransformInputPin, CTransformOutputPin>(this, n, u"XForm In", u"XForm Out");
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  // Compares the ids exactly, including case. For "Int" against "In", the loop stops with 't'
  // facing the terminator, so the result is false and neither string is read past its end.
  auto eq = [](LPCWSTR a, LPCWSTR b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
  };
  if (eq(Id, u"In"))
    *ppPin = GetPin(0);
  else if (eq(Id, u"Out"))
    *ppPin = GetPin(1);
  else {
    *ppPin = NULL;
    return VFW_E_NOT_FOUND;
  }
  // The index is 0 or 1 at this point, so NULL can only mean that the pins could not be allocated.
  // On success the caller owns the reference added below.
  if (*ppPin == NULL) return E_OUTOFMEMORY;
  (*ppPin)->AddRef();
  return S_OK;
}

// A derived class must override either this or Receive; otherwise the first media sample fails
// with E_UNEXPECTED.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }
HRESULT CTransformFilter::StartStreaming() { return NOERROR; }
HRESULT CTransformFilter::StopStreaming() { return NOERROR; }
HRESULT CTransformFilter::AlterQuality(Quality) { return S_FALSE; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return NOERROR; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return NOERROR; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return NOERROR; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return NOERROR; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  *ppOutSample = NULL;
  // These properties belong to the sample that the input pin has just received, so this method is
  // valid only inside a Receive call.
  AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
  DWORD dwFlags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) dwFlags |= AM_GBF_NOTASYNCPOINT;

  IMemAllocator* pAlloc = m_pOutput->PeekAllocator();
  if (!pAlloc) return VFW_E_NO_ALLOCATOR;
  IMediaSample* pOutSample = NULL;
  // GetBuffer may block until a buffer is free. The times are passed only when their flags mark
  // them valid; otherwise NULL tells the allocator that there is none.
  HRESULT hr = pAlloc->GetBuffer(&pOutSample, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &pProps->tStart : NULL,
                                 (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : NULL, dwFlags);
  if (FAILED(hr)) return hr;
  *ppOutSample = pOutSample;

  // The output sample carries the input's times, flags and stream id.
  IMediaSample2* pOutSample2 = NULL;
  if (SUCCEEDED(pOutSample->QueryInterface(IID_IMediaSample2, (void**)&pOutSample2))) {
    AM_SAMPLE2_PROPERTIES OutProps;
    // Reads just the fields that come before tStart, which include the output's own flags and data
    // length. The times and stream id in OutProps are not set until the assignments below.
    hr = pOutSample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStart), (PBYTE)&OutProps);
    if (SUCCEEDED(hr)) {
      OutProps.dwTypeSpecificFlags = pProps->dwTypeSpecificFlags;
      // A type change belongs to the buffer it is attached to, so that bit is kept from the output
      // and the rest come from the input. An input with SPLICEPOINT and TYPECHANGED and an output
      // with neither gives SPLICEPOINT alone.
      OutProps.dwSampleFlags =
          (OutProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (pProps->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
      OutProps.tStart = pProps->tStart;
      OutProps.tStop = pProps->tStop;
      OutProps.dwStreamId = pProps->dwStreamId;
      // The size stops short of pMediaType, so SetProperties leaves the output's media type and
      // buffer fields untouched.
      OutProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
      hr = pOutSample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), (PBYTE)&OutProps);
    }
    pOutSample2->Release();
    if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_bSampleSkipped = FALSE;
  } else {
    // Without IMediaSample2, the same information is copied through the separate IMediaSample
    // setters, each called only when the input flag is present.
    if (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID)
      pOutSample->SetTime(&pProps->tStart, (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : NULL);
    if (pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) pOutSample->SetSyncPoint(TRUE);
    if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
      pOutSample->SetDiscontinuity(TRUE);
      m_bSampleSkipped = FALSE;
    }
    if (pProps->dwSampleFlags & AM_SAMPLE_PREROLL) pOutSample->SetPreroll(TRUE);
    hr = S_OK;
  }
  // Media times pass through too.
  LONGLONG MediaStart, MediaEnd;
  if (pSample->GetMediaTime(&MediaStart, &MediaEnd) == NOERROR) pOutSample->SetMediaTime(&MediaStart, &MediaEnd);
  // On an error after GetBuffer, *ppOutSample still holds the buffer, and the caller must release
  // it.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
  // Samples of other streams bypass Transform, so the output gets the very sample that came in and
  // no buffer is taken.
  if (pProps->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

  IMediaSample* pOutSample = NULL;
  HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
  if (FAILED(hr)) {
    if (pOutSample) pOutSample->Release();
    return hr;
  }
  hr = Transform(pSample, pOutSample);
  if (FAILED(hr)) {
    pOutSample->Release();
    return hr;
  }
  if (hr == NOERROR) {
    // The result of Deliver goes back upstream, so a downstream refusal reaches whoever is sending
    // the samples.
    hr = m_pOutput->Deliver(pOutSample);
    m_bSampleSkipped = FALSE;
  } else {
    // S_FALSE: the sample is skipped.
    m_bSampleSkipped = TRUE;
    // The event is sent for the first skipped sample only; Pause clears the flag so that it can be
    // sent again.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // A skip is reported upstream as success; passing S_FALSE back would tell the sender to stop.
    hr = NOERROR;
  }
  pOutSample->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  HRESULT hr = NOERROR;
  if (m_pOutput) hr = m_pOutput->DeliverEndOfStream();
  return hr;
}

HRESULT CTransformFilter::BeginFlush() {
  HRESULT hr = NOERROR;
  if (m_pOutput) hr = m_pOutput->DeliverBeginFlush();
  return hr;
}

HRESULT CTransformFilter::EndFlush() { return m_pOutput ? m_pOutput->DeliverEndFlush() : NOERROR; }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_pOutput) return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
  return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
  // Receive holds m_csReceive for its whole run, even while blocked. Taking that lock before the
  // input is made inactive could therefore wait forever.
  CAutoLock lck1(&m_csFilter);
  if (m_State == State_Stopped) return NOERROR;
  // Without both connections there is nothing streaming.
  if (m_pInput == NULL || !m_pInput->IsConnected() || m_pOutput == NULL || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    // Clearing this lets the next Pause with an unconnected input send end of stream again.
    m_bEOSDelivered = FALSE;
    return NOERROR;
  }
  // Decommit the input first so that a Receive blocked downstream returns,
  // then wait for it before stopping the output.
  m_pInput->Inactive();
  CAutoLock lck2(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lck(&m_csFilter);
  HRESULT hr = NOERROR;
  if (m_State == State_Paused) {
    // Nothing to do.
  } else if (m_pInput == NULL || !m_pInput->IsConnected()) {
    // An unconnected input has no data to come: end the stream downstream.
    if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (m_pOutput == NULL || !m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    // StartStreaming runs only when leaving the stopped state, so going from running to paused
    // does not start streaming twice. The inner block releases the receive lock before the base
    // class activates the pins.
    if (m_State == State_Stopped) {
      CAutoLock lck2(&m_csReceive);
      hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// ---------------------------------------------------------------------------
// CTransformInputPin

CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  // The filter can veto the peer before the base class makes its own checks.
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
  // The filter's result is ignored, so the base class cleans up the connection whatever the filter
  // returns.
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
  // Only S_OK accepts the type; S_FALSE is handed back as a refusal too. With the output
  // connected, the new input type must also convert to the type already agreed there.
  if (S_OK != hr) return hr;
  if (m_pTransformFilter->m_pOutput != NULL && m_pTransformFilter->m_pOutput->IsConnected())
    return m_pTransformFilter->CheckTransform(pmt, &m_pTransformFilter->m_pOutput->CurrentMediaType());
  return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mtIn) {
  // The base class stores the type first, so CurrentMediaType already gives the new one when the
  // filter is told.
  HRESULT hr = CBasePin::SetMediaType(mtIn);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mtIn);
}

HRESULT CTransformInputPin::CheckStreaming() {
  // An unconnected output leaves nowhere to deliver, so streaming calls fail early here.
  if (!m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  // Taking the receive lock makes end of stream wait for a Receive in progress, so it cannot
  // overtake the last sample.
  CAutoLock lck(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (S_OK == hr) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
  // Only the filter lock is taken. A Receive blocked downstream holds the receive lock, and this
  // flush is what has to free it.
  CAutoLock lck(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // This pin starts refusing samples before the flush goes downstream, so no new data follows
  // behind it.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lck(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The order is the reverse of BeginFlush: downstream leaves its flush first, and only then does
  // this pin accept samples again.
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lck(&m_pTransformFilter->m_csReceive);
  // The base call checks the streaming state and fills the sample properties the filter reads. Any
  // result but S_OK, such as S_FALSE during a flush, goes back without transforming.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (S_OK == hr) hr = m_pTransformFilter->Receive(pSample);
  return hr;
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pPinName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pPinName),
      m_pTransformFilter(pTransformFilter),
      m_pPosition(NULL) {}

CTransformOutputPin::~CTransformOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    // The seeking helper is made on the first request and reused afterwards. It is aggregated with
    // the pin's owner as its outer object and sends seeking requests up through the input pin.
    if (m_pPosition == NULL) {
      HRESULT hr = S_OK;
      CPosPassThru* pPos =
          new (std::nothrow) CPosPassThru(NAME("Transform Pass Through"), GetOwner(), &hr, m_pTransformFilter->m_pInput);
      if (pPos == NULL) return E_OUTOFMEMORY;
      // The inner, non-delegating unknown is kept, because a reference through the outer object
      // would make the pin hold itself alive. AddRef makes this pin the owner, so the Release on
      // failure destroys the helper.
      m_pPosition = pPos->NonDelegatingUnknown();
      m_pPosition->AddRef();
      if (FAILED(hr)) {
        m_pPosition->Release();
        m_pPosition = NULL;
        return hr;
      }
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  // The input must be connected first: its type decides ours.
  if (m_pTransformFilter->m_pInput->IsConnected() == FALSE) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmtOut) {
  if (m_pTransformFilter->m_pInput->IsConnected() == FALSE) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), pmtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmtOut) {
  // As on the input pin, the type is stored before the filter hears of it.
  HRESULT hr = CBasePin::SetMediaType(pmtOut);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmtOut);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  // The output types depend on the input's type, so without an input connection the list is simply
  // empty.
  if (m_pTransformFilter->m_pInput->IsConnected()) return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
  return VFW_S_NO_MORE_ITEMS;
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
  HRESULT hr = m_pTransformFilter->AlterQuality(q);
  // S_FALSE means that the filter did not act on the message, so it moves on upstream through the
  // input pin. With the default AlterQuality every message takes that path; another result, such
  // as S_OK, ends it here.
  if (hr != S_FALSE) return hr;
  return m_pTransformFilter->m_pInput->PassNotify(q);
}
