/*
 * Provides the base classes for filters that pass media samples to each other through connected
 * pins. An output pin's Connect finds a media type that both sides accept, then settles on an
 * allocator; after that, samples go through Deliver to the peer's Receive. The filter's Pause, Run
 * and Stop drive its connected pins, which commit or decommit their allocators on the way. Filter
 * and pins share one lock and one reference count, so a pin can't outlive its filter. Enumerators
 * compare version numbers to notice that the pins or types they list have changed.
 */
#include "amfilter.h"

#include <cstring>
#include <new>

#include "evcode.h"
#include "uuids.h"
#include "vfwmsgs.h"

namespace {

size_t wide_length(LPCWSTR s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

// Null comes back both for a null source and when memory runs out, so a caller that cares must
// test the source first. Free the copy with delete[].
WCHAR* wide_dup(LPCWSTR s) {
  if (!s) return nullptr;
  size_t n = wide_length(s);
  WCHAR* p = new (std::nothrow) WCHAR[n + 1];
  if (p) memcpy(p, s, (n + 1) * sizeof(WCHAR));
  return p;
}

// Two null strings are equal, but null and an empty string are not. The loop stops at the first
// difference or at the end of a, so the last comparison succeeds only if both strings ended
// together.
bool wide_equal(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Copies at most cch - 1 characters and terminates.
void wide_copy(WCHAR* dst, size_t cch, LPCWSTR src) {
  size_t n = 0;
  // A null source leaves the target as an empty string.
  if (src)
    for (; n + 1 < cch && src[n]; ++n) dst[n] = src[n];
  dst[n] = 0;
}

// Checks the arguments of an enumerator's Next and clears the count.
HRESULT next_args(const void* pp, ULONG count, ULONG* pcFetched) {
  if (!pp) return E_POINTER;
  // Only a caller asking for at most one item may leave out the count, since the return code alone
  // then tells whether it arrived.
  if (pcFetched)
    *pcFetched = 0;
  else if (count > 1)
    return E_INVALIDARG;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_pClock(NULL),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(NULL),
      m_pGraph(NULL),
      m_pSink(NULL),
      m_PinVersion(1) {}

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// Only the name and the clock are owned; the graph and its sink were never referenced and must not
// be released here.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) {
    m_pClock->Release();
    m_pClock = NULL;
  }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = m_clsid;
  return NOERROR;
}

// Stop, Pause and Run finish their work before they return, so there is no transition to wait for
// and the timeout is ignored.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock cObjectLock(m_pLock);
  // The new clock is referenced before the old one is released, in case both are the same object.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return NOERROR;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  CheckPointer(pClock, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  if (m_pClock) m_pClock->AddRef();
  *pClock = m_pClock;
  return NOERROR;
}

// Goes on after a pin fails so that every connected pin is told to stop. The first error is
// returned, but the filter counts as stopped either way.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock cObjectLock(m_pLock);
  HRESULT hr = NOERROR;
  if (m_State != State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (!pPin) break;
      if (pPin->IsConnected()) {
        HRESULT hrTmp = pPin->Inactive();
        if (FAILED(hrTmp) && SUCCEEDED(hr)) hr = hrTmp;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Activates the pins only when coming from the stopped state; from running, just the state
// changes. If a pin refuses, the state stays stopped.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock cObjectLock(m_pLock);
  if (m_State == State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (!pPin) break;
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

// A stopped filter goes through Pause first, so the pins' allocators are committed before any pin
// runs. On a filter that already runs, only the start time changes.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock cObjectLock(m_pLock);
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (!pPin) break;
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  const bool wasRunning = m_State == State_Running;
  m_State = State_Running;
  // A pin that gets its end of stream after its own Run, but before m_State says running, only
  // records it. This second pass comes after the state change and reports such late ends; the
  // pin's m_bCompleteNotified flag prevents a second report.
  if (!wasRunning) {
    for (int c = 0, cPins = GetPinCount(); c < cPins; c++)
      if (CRenderedInputPin* pin = dynamic_cast<CRenderedInputPin*>(GetPin(c))) pin->FilterRunning();
  }
  return S_OK;
}

// Stream time is the clock's time less the start time given to Run: clock 5000 and start 3000 give
// 2000. Without a clock there is no stream time.
HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  if (m_pClock == NULL) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  rtStream = now - m_tStart.m_time;
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = new (std::nothrow) CEnumPins(this, NULL);
  return *ppEnum ? NOERROR : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = NULL;
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(m_pLock);
  int cPins = GetPinCount();
  for (int i = 0; i < cPins; i++) {
    CBasePin* pPin = GetPin(i);
    if (!pPin) break;
    LPWSTR pinId = NULL;
    // The id is a copy allocated for the caller and has to be freed for each pin looked at,
    // whether it matches or not.
    if (SUCCEEDED(pPin->QueryId(&pinId))) {
      bool match = wide_equal(pinId, Id);
      CoTaskMemFree(pinId);
      if (match) {
        *ppPin = pPin;
        pPin->AddRef();
        return S_OK;
      }
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  wide_copy(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  // The caller receives a reference to the graph and has to release it.
  if (m_pGraph) m_pGraph->AddRef();
  return NOERROR;
}

// A null graph means that the filter is leaving. The name is replaced in both cases, and a null
// name just clears it.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock cObjectLock(m_pLock);
  // Neither the graph nor its sink is held: the graph owns the filter.
  m_pGraph = pGraph;
  m_pSink = NULL;
  if (m_pGraph) {
    IMediaEventSink* pSink = NULL;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, (void**)&pSink))) {
      m_pSink = pSink;
      // Released at once so that only a plain pointer is kept. A counted reference to the graph's
      // sink would form a cycle with the graph that holds this filter.
      pSink->Release();
    }
  }
  delete[] m_pName;
  m_pName = NULL;
  if (pName) {
    m_pName = wide_dup(pName);
    if (!m_pName) return E_OUTOFMEMORY;
  }
  return NOERROR;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* pSink = m_pSink;
  if (!pSink) return E_NOTIMPL;
  // The second parameter of a completion is this filter, whatever the caller passed in.
  if (EventCode == EC_COMPLETE) EventParam2 = (LONG_PTR)(static_cast<IBaseFilter*>(this));
  return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pPin, E_POINTER);
  if (!m_pGraph) return E_NOINTERFACE;
  IFilterGraph2* pGraph2 = NULL;
  HRESULT hr;
  // IFilterGraph2 is preferred because it can take the wanted media type. The older Reconnect has
  // no parameter for it, so pmt is lost on that path.
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, (void**)&pGraph2))) {
    hr = pGraph2->ReconnectEx(pPin, pmt);
    pGraph2->Release();
    return hr;
  }
  return m_pGraph->Reconnect(pPin);
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

// To be called when the set of pins changes: it puts existing pin enumerators out of sync until
// they are reset.
void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

STDMETHODIMP CBaseFilter::Register() {
  LPAMOVIESETUP_FILTER psetupdata = GetSetupData();
  // A filter without setup data has nothing to register, which counts as success but not as S_OK.
  if (!psetupdata) return S_FALSE;
  IFilterMapper2* pMapper = NULL;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, (void**)&pMapper);
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(psetupdata, pMapper, TRUE);
  pMapper->Release();
  return hr;
}

STDMETHODIMP CBaseFilter::Unregister() {
  LPAMOVIESETUP_FILTER psetupdata = GetSetupData();
  if (!psetupdata) return S_FALSE;
  IFilterMapper2* pMapper = NULL;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, (void**)&pMapper);
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(psetupdata, pMapper, FALSE);
  pMapper->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// CEnumPins

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_Position(0), m_PinCount(0), m_pFilter(pFilter), m_Version(0) {
  // The enumerator asks the filter for its pins on each call, so it keeps the filter alive.
  m_pFilter->AddRef();
  // A clone takes over the position, count and version, so it goes on where the source stands and
  // goes out of sync at the same pin change.
  if (pEnumPins) {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

// Hands out up to cPins pins, each with a reference for the caller. Asking for 3 with 2 left
// yields 2 pins and S_FALSE. A changed pin version stops the enumeration before anything is
// returned.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  HRESULT hr = next_args(ppPins, cPins, pcFetched);
  if (FAILED(hr)) return hr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG cFetched = 0;
  while (cFetched < cPins && m_Position < m_PinCount) {
    CBasePin* pPin = m_pFilter->GetPin(m_Position++);
    if (!pPin) break;
    ppPins[cFetched] = pPin;
    pPin->AddRef();
    cFetched++;
  }
  if (pcFetched) *pcFetched = cFetched;
  return cFetched == cPins ? NOERROR : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Next never moves the position past the count, so the difference can't be negative. Skipping
  // too far fails without moving.
  ULONG left = (ULONG)(m_PinCount - m_Position);
  if (cPins > left) return S_FALSE;
  m_Position += (int)cPins;
  return NOERROR;
}

// Reads the version and the count again, which also brings an enumerator that is out of sync back
// into use.
STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Refresh() { return Reset(); }

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (AreWeOutOfSync()) {
    *ppEnum = NULL;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *ppEnum ? NOERROR : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_Position(0), m_pPin(pPin), m_Version(0) {
  m_pPin->AddRef();
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

// The pin is asked for its types by index until it answers something other than S_OK, so no count
// is needed. The returned types are separate copies that the caller must free with
// DeleteMediaType.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  HRESULT hr = next_args(ppMediaTypes, cMediaTypes, pcFetched);
  if (FAILED(hr)) return hr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG cFetched = 0;
  while (cFetched < cMediaTypes) {
    CMediaType cmt;
    if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) break;
    m_Position++;
    AM_MEDIA_TYPE* pmt = CreateMediaType(&cmt);
    if (!pmt) break;
    ppMediaTypes[cFetched++] = pmt;
  }
  if (pcFetched) *pcFetched = cFetched;
  return cFetched == cMediaTypes ? NOERROR : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (cMediaTypes == 0) return S_OK;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  m_Position += (int)cMediaTypes;
  CMediaType cmt;
  // The number of types isn't known, so the last one skipped is probed: from position 1, skipping
  // 2 leads to position 3 and tests index 2. Unlike the pin enumerator, this one stays at the new
  // position when the answer is S_FALSE.
  return m_pPin->GetMediaType(m_Position - 1, &cmt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return NOERROR;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (AreWeOutOfSync()) {
    *ppEnum = NULL;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum ? NOERROR : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, NULL),
      m_pName(wide_dup(pName)),
      m_Connected(NULL),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(NULL),
      m_TypeVersion(1),
      m_tStart(),
      m_tStop(MAX_TIME_VALUE),
      m_dRate(1.0) {}

CBasePin::~CBasePin() {
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = NULL;
  }
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Pins have no count of their own: a reference to a pin is a reference to its filter. The filter
// therefore owns its pins and has to delete them itself.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// Starts a connection from this side. The type may be complete, partial or null, where null leaves
// the choice to the two pins. A connected pin refuses, and so does an active one unless
// m_bCanReconnectWhenActive is set.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pReceivePin, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  if (pmt) {
    CMediaType cmt(*pmt);
    return AgreeMediaType(pReceivePin, &cmt);
  }
  return AgreeMediaType(pReceivePin, NULL);
}

// Maps "no" answers to the documented error for an unacceptable type.
static HRESULT type_refusal(HRESULT hr) {
  // CheckMediaType accepts only with S_OK, so other success codes such as S_FALSE are refusals
  // too. More specific errors pass through unchanged.
  if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}

// Tries one concrete type from start to end: direction, own check, own SetMediaType, the peer's
// ReceiveConnection, then CompleteConnect, where an output pin picks its allocator. Each failure
// undoes what was set up, so the caller can go on with another type.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // CheckConnect may have acquired something before it failed, so BreakConnect runs here too.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == NOERROR) {
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // The peer already considers itself connected at this point, so it must be told, or it
        // would refuse the next attempt.
        pReceivePin->Disconnect();
      }
    }
  } else {
    hr = type_refusal(hr);
  }
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = NULL;
  }
  BreakConnect();
  return hr;
}

// Offers each listed type that fits the partial type pmt, or simply each type if pmt is null, and
// stops at the first that connects.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT hrFailure = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* pMediaType = NULL;
    ULONG ulMediaCount = 0;
    hr = pEnum->Next(1, &pMediaType, &ulMediaCount);
    if (hr != S_OK || ulMediaCount != 1) {
      // The list is used up. If no attempt left a specific reason, the answer is that no type was
      // acceptable.
      if (hrFailure == S_OK) hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
      return hrFailure;
    }
    CMediaType cmt(*pMediaType);
    DeleteMediaType(pMediaType);
    if (pmt == NULL || cmt.MatchesPartial(pmt)) {
      hr = AttemptConnection(pReceivePin, &cmt);
      if (SUCCEEDED(hr)) return hr;
      // Keep the first specific reason.
      if (FAILED(hr) && hrFailure == S_OK && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
        hrFailure = hr;
    }
  }
}

// A fully specified type gets a single attempt and no search. Otherwise the type lists of both
// pins are tried in turn, and if both fail, the last specific reason is returned.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; i++) {
    IEnumMediaTypes* pEnumMediaTypes = NULL;
    HRESULT hr;
    // Chooses whose list this pass uses. With m_bTryMyTypesFirst false, pass 0 takes the
    // receiver's list and pass 1 this pin's own; with true, pass 0 takes its own and pass 1 the
    // receiver's.
    if (i == (m_bTryMyTypesFirst ? 1 : 0))
      hr = pReceivePin->EnumMediaTypes(&pEnumMediaTypes);
    else
      hr = EnumMediaTypes(&pEnumMediaTypes);
    if (SUCCEEDED(hr) && pEnumMediaTypes) {
      hr = TryMediaTypes(pReceivePin, pmt, pEnumMediaTypes);
      pEnumMediaTypes->Release();
      if (SUCCEEDED(hr)) return NOERROR;
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_NO_ACCEPTABLE_TYPES) hrFailure = hr;
    }
  }
  return hrFailure;
}

// The receiving half of AttemptConnection. It does the same steps on this side and never calls
// ReceiveConnection itself, so the exchange ends here. On failure the pin is unconnected again,
// and the connecting pin cleans up its own half.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType cmt(*pmt);
  hr = CheckMediaType(&cmt);
  if (hr != NOERROR) {
    BreakConnect();
    return type_refusal(hr);
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&cmt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return NOERROR;
  }
  m_Connected->Release();
  m_Connected = NULL;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock cObjectLock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// BreakConnect runs while the peer is still held. If it refuses, the pin stays connected. S_FALSE
// means that there was no connection.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = NULL;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  CheckPointer(pPin, E_POINTER);
  // The output is written in both cases, so it is null when there is no peer. Otherwise the caller
  // owns a reference.
  IPin* pConnected = m_Connected;
  *pPin = pConnected;
  if (!pConnected) return VFW_E_NOT_CONNECTED;
  pConnected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  if (IsConnected()) return CopyMediaType(pmt, &m_mt);
  // Leaves the caller an empty type instead of undefined fields, so freeing it later does no harm.
  static_cast<CMediaType*>(pmt)->InitMediaType();
  return VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  pInfo->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  wide_copy(pInfo->achName, MAX_PIN_NAME, m_pName);
  pInfo->dir = m_dir;
  return NOERROR;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  CheckPointer(pPinDir, E_POINTER);
  *pPinDir = m_dir;
  return NOERROR;
}

// The name serves as the id, so FindPin finds pins by name, and two pins of the same name can't be
// told apart.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) { return AMGetWideString(m_pName, Id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CMediaType cmt(*pmt);
  HRESULT hr = CheckMediaType(&cmt);
  // A refusal is an answer and not an error here, so failures turn into S_FALSE.
  if (FAILED(hr)) hr = S_FALSE;
  return hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, NULL);
  return *ppEnum ? NOERROR : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock cObjectLock(m_pLock);
  // The sink is not referenced, so whoever sets it must clear it before it goes away. PassNotify
  // prefers it to the connected pin.
  m_pQSink = piqc;
  return NOERROR;
}

HRESULT CBasePin::Run(REFERENCE_TIME) { return NOERROR; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = m_mt.Set(*pmt);
  return FAILED(hr) ? hr : NOERROR;
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION pd;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  if (pd == m_dir) return VFW_E_INVALID_DIRECTION;
  return NOERROR;
}

// Without an override the type list is empty, because the enumerator stops at the first answer
// that isn't S_OK.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(NULL), m_pInputPin(NULL) {}

// m_pInputPin was set by CheckConnect earlier in the same attempt.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// Asks for the receiver's allocator first and makes its own only if that one is missing or fails
// at either step. For each, the buffer size is settled before the receiver is notified, so the
// receiver sees final properties. On success the reference stays in ppAlloc.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  *ppAlloc = NULL;
  ALLOCATOR_PROPERTIES prop;
  memset(&prop, 0, sizeof(prop));
  // The result is ignored because a receiver need not have requirements; CBaseInputPin answers
  // E_NOTIMPL and the record stays zero.
  pPin->GetAllocatorRequirements(&prop);
  // An alignment of zero would be refused by CMemAllocator::SetProperties.
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return NOERROR;
    }
  }
  // Lets go of the rejected allocator before the slot is used for this pin's own.
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = NULL;
  }
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return NOERROR;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = NULL;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppSample, E_POINTER);
  if (m_pAllocator) return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
  *ppSample = NULL;
  return E_NOINTERFACE;
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  // No reference changes hands: the caller still has to release its sample. The result may be
  // S_FALSE, for example while the receiver flushes, which is a success code but no S_OK.
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* pPeer = m_Connected;
  if (!pPeer) return VFW_E_NOT_CONNECTED;
  return pPeer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* pPeer = m_Connected;
  if (!pPeer) return VFW_E_NOT_CONNECTED;
  return pPeer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* pPeer = m_Connected;
  if (!pPeer) return VFW_E_NOT_CONNECTED;
  return pPeer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  IPin* pPeer = m_Connected;
  if (!pPeer) return VFW_E_NOT_CONNECTED;
  return pPeer->NewSegment(tStart, tStop, dRate);
}

// Besides the direction, the peer must offer IMemInputPin, as samples travel through it. The
// pointer is kept for the whole connection and released by BreakConnect.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  hr = pPin->QueryInterface(IID_IMemInputPin, (void**)&m_pInputPin);
  if (FAILED(hr)) {
    m_pInputPin = NULL;
    return VFW_E_NO_TRANSPORT;
  }
  return NOERROR;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    // Decommitting before the release wakes threads that wait for a buffer in GetBuffer.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = NULL;
  }
  return NOERROR;
}

// The filter's Pause gets here. Until this commit, GetDeliveryBuffer fails because the allocator
// is not committed.
HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

// Decommitting makes a blocked GetDeliveryBuffer return with an error, which lets a streaming
// thread end when the filter stops.
HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// End of stream and flushes travel downstream and arrive at input pins. An output pin sends them
// with the Deliver methods, so receiving one is an error.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(NULL),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {
  memset(&m_SampleProps, 0, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  DeleteMediaType(m_pOwnedSampleType);
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  // The allocator is made on first demand and then kept, so repeated calls offer the same one
  // until NotifyAllocator replaces it or the connection breaks.
  if (!m_pAllocator) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return NOERROR;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  IMemAllocator* pOldAllocator = m_pAllocator;
  // The new allocator is often the one GetAllocator handed out, so it is referenced before the old
  // pointer is released.
  pAllocator->AddRef();
  m_pAllocator = pAllocator;
  if (pOldAllocator) pOldAllocator->Release();
  m_bReadOnly = (BYTE)(bReadOnly ? TRUE : FALSE);
  return NOERROR;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  return S_OK;
}

HRESULT CBaseInputPin::CheckConnect(IPin* pPin) { return CBasePin::CheckConnect(pPin); }

// S_FALSE, meaning that a flush is going on, passes SUCCEEDED, so callers must compare with S_OK.
// A stopped pin is reported first, then a flush, then an earlier run-time error.
HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Checks that the pin may take data and collects the sample's properties in m_SampleProps for
// derived classes, which should call this first and go on only after S_OK. The values hold until
// the next Receive; the sample itself isn't kept.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;

  // Only a type copied in the branch for older samples is owned. Types from GetProperties belong
  // to the sample and must not be freed here.
  DeleteMediaType(m_pOwnedSampleType);
  m_pOwnedSampleType = nullptr;
  IMediaSample2* pSample2 = NULL;
  if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, (void**)&pSample2))) {
    hr = pSample2->GetProperties(sizeof(m_SampleProps), (PBYTE)&m_SampleProps);
    pSample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // Read the properties one by one.
    memset(&m_SampleProps, 0, sizeof(m_SampleProps));
    m_SampleProps.cbData = sizeof(m_SampleProps);
    hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      // A sample without a stop time returns VFW_S_NO_STOP_TIME, which is a success but leaves the
      // stop flag unset.
      if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    if (pSample->GetMediaType(&m_SampleProps.pMediaType) == S_OK) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      m_pOwnedSampleType = m_SampleProps.pMediaType;
    }
    pSample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.lActual = pSample->GetActualDataLength();
    m_SampleProps.cbBuffer = pSample->GetSize();
    if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
  }

  // A sample carrying a type changes the format in band: it must be one
  // this pin accepts.
  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    if (m_SampleProps.pMediaType == NULL) return VFW_E_INVALIDMEDIATYPE;
    CMediaType cmt(*m_SampleProps.pMediaType);
    if (CheckMediaType(&cmt) != S_OK) {
      // End of stream must come before m_bRunTimeError is set, because
      // CRenderedInputPin::EndOfStream calls CheckStreaming and would refuse it afterwards. Once
      // set, the flag turns away further samples until a flush ends or the pin goes inactive.
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      m_bRunTimeError = TRUE;
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  CheckPointer(pSamples, E_POINTER);
  CheckPointer(nSamplesProcessed, E_POINTER);
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    // The count of processed samples is also the index of the next one. A sample that is not taken
    // ends the loop and isn't counted.
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    (*nSamplesProcessed)++;
  }
  return hr;
}

// Answers S_FALSE, meaning never blocks, only if the filter has output pins and the peer of each
// one says so. An unconnected output, a peer without IMemInputPin or no outputs at all give the
// cautious S_OK.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  int cPins = m_pFilter->GetPinCount();
  int cOutputPins = 0;
  for (int c = 0; c < cPins; c++) {
    CBasePin* pPin = m_pFilter->GetPin(c);
    if (!pPin) break;
    if (pPin->Direction() != PINDIR_OUTPUT) continue;
    cOutputPins++;
    IPin* pConnected = pPin->GetConnected();
    if (!pConnected) return S_OK;
    IMemInputPin* pInputPin = NULL;
    if (FAILED(pConnected->QueryInterface(IID_IMemInputPin, (void**)&pInputPin))) return S_OK;
    HRESULT hr = pInputPin->ReceiveCanBlock();
    pInputPin->Release();
    if (hr != S_FALSE) return S_OK;
  }
  return cOutputPins == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lck(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

// Ending a flush also clears an earlier run-time error, so samples are accepted again.
STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lck(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = FALSE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

// Passes a quality message to the sink if one is set, or else to the connected upstream pin.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (!m_Connected) return VFW_E_NOT_FOUND;
  IQualityControl* pIQC = NULL;
  HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, (void**)&pIQC);
  if (FAILED(hr) || !pIQC) return VFW_E_NOT_FOUND;
  hr = pIQC->Notify(m_pFilter, q);
  pIQC->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// CRenderedInputPin

CRenderedInputPin::CRenderedInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                     LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName), m_bAtEndOfStream(FALSE), m_bCompleteNotified(FALSE) {}

// The end is always recorded but only reported at once if the filter runs. When paused, it waits
// for Run. m_csComplete is separate from the filter lock and keeps this call from colliding with
// Run on another thread.
STDMETHODIMP CRenderedInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) {
    CAutoLock complete(&m_csComplete);
    m_bAtEndOfStream = TRUE;
    if (IsRunning()) DoCompleteHandling();
  }
  return hr;
}

// Data may follow a flush, so an end seen before it no longer counts. The base method takes the
// same lock again.
STDMETHODIMP CRenderedInputPin::EndFlush() {
  CAutoLock lck(m_pLock);
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME) {
  CAutoLock complete(&m_csComplete);
  // Each start reports again: a filter paused at its end and then run sends another EC_COMPLETE.
  m_bCompleteNotified = FALSE;
  if (m_bAtEndOfStream) DoCompleteHandling();
  return S_OK;
}

void CRenderedInputPin::FilterRunning() {
  CAutoLock complete(&m_csComplete);
  if (m_bAtEndOfStream) DoCompleteHandling();
}

// Call with m_csComplete held. EndOfStream, Run and FilterRunning can all get here for the same
// end, and the flag lets only the first send the event.
void CRenderedInputPin::DoCompleteHandling() {
  if (!m_bCompleteNotified) {
    m_bCompleteNotified = TRUE;
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, (LONG_PTR)(static_cast<IBaseFilter*>(m_pFilter)));
  }
}
