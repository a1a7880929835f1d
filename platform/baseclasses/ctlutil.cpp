/*
 * Answers position and seeking calls for filters in two ways. The pass-through classes forward
 * each request to whatever is connected to their pin, except that the current position is first
 * asked of GetMediaTime, which the renderer variant answers from the last times registered with
 * it. CSourceSeeking instead ends the chain: it holds start, stop, duration and rate itself,
 * guarded by the lock it was given, and tells the source about changes through ChangeStart,
 * ChangeStop and ChangeRate.
 */
#include "ctlutil.h"

#include "uuids.h"
#include "vfwmsgs.h"

// ---------------------------------------------------------------------------
// CMediaPosition

CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}

CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

// IMediaPosition derives from IDispatch, so one object answers for both. Unknown interfaces fall
// to CUnknown, which handles IUnknown.
STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Reporting zero type descriptions agrees with GetTypeInfo, GetIDsOfNames and Invoke, which all
// return E_NOTIMPL. Callers therefore have to use the interface methods directly rather than late
// binding.
STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
  CheckPointer(pctinfo, E_POINTER);
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CMediaPosition::GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) {
  CheckPointer(pptinfo, E_POINTER);
  *pptinfo = NULL;
  return E_NOTIMPL;
}

STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CMediaPosition::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// CPosPassThru

CPosPassThru::CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CMediaPosition(pName, pUnk), m_pPin(pPin) {
  // A constructor cannot return a failure, so the creator has to check *phr. The object must not
  // be used after this error, because GetPeer and GetPeerSeeking dereference m_pPin without a
  // test.
  if (pPin == NULL && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// Looks up IMediaPosition on the pin connected to m_pPin. An unconnected pin and a peer without
// the interface both give E_NOTIMPL, so callers cannot tell them apart. On success the caller owns
// the reference in *ppMP and must release it.
HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) {
  *ppMP = NULL;
  IPin* pConnected = NULL;
  HRESULT hr = m_pPin->ConnectedTo(&pConnected);
  if (FAILED(hr)) return E_NOTIMPL;
  hr = pConnected->QueryInterface(IID_IMediaPosition, (void**)ppMP);
  pConnected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Works as GetPeer does, but for IMediaSeeking, with the same single error code and the same
// ownership of the returned reference.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = NULL;
  IPin* pConnected = NULL;
  HRESULT hr = m_pPin->ConnectedTo(&pConnected);
  if (FAILED(hr)) return E_NOTIMPL;
  hr = pConnected->QueryInterface(IID_IMediaSeeking, (void**)ppMS);
  // The pin is needed only for the query; the interface obtained from it carries its own
  // reference.
  pConnected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Calls `call` on the upstream IMediaSeeking.
#define VELK_PEER_SEEKING(call)               \
  IMediaSeeking* pMS = NULL;                  \
  HRESULT hr = GetPeerSeeking(&pMS);          \
  if (FAILED(hr)) return hr;                  \
  hr = pMS->call;                             \
  pMS->Release();                             \
  return hr

// Does the same on the upstream IMediaPosition. Both macros declare hr and a peer pointer and end
// in a return, so one has to be the last statement of a method, whose parameters must not reuse
// those names. The peer is looked up anew on every call, so a reconnected pin needs no update
// here.
#define VELK_PEER_POSITION(call)              \
  IMediaPosition* pMP = NULL;                 \
  HRESULT hr = GetPeer(&pMP);                 \
  if (FAILED(hr)) return hr;                  \
  hr = pMP->call;                             \
  pMP->Release();                             \
  return hr

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* pCaps) { VELK_PEER_SEEKING(GetCapabilities(pCaps)); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* pCaps) { VELK_PEER_SEEKING(CheckCapabilities(pCaps)); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* pFormat) { VELK_PEER_SEEKING(IsFormatSupported(pFormat)); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* pFormat) { VELK_PEER_SEEKING(QueryPreferredFormat(pFormat)); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* pFormat) { VELK_PEER_SEEKING(SetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* pFormat) { VELK_PEER_SEEKING(GetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) { VELK_PEER_SEEKING(IsUsingTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  VELK_PEER_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) {
  VELK_PEER_SEEKING(SetPositions(pCurrent, CurrentFlags, pStop, StopFlags));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  VELK_PEER_SEEKING(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* pStop) { VELK_PEER_SEEKING(GetStopPosition(pStop)); }
STDMETHODIMP CPosPassThru::SetRate(double dRate) {
  // A zero rate is refused here, before the peer is looked up, so the error is the same whether or
  // not the pin is connected. Negative rates are passed on for the peer to judge.
  if (dRate == 0.0) return E_INVALIDARG;
  VELK_PEER_SEEKING(SetRate(dRate));
}
STDMETHODIMP CPosPassThru::GetRate(double* pdRate) { VELK_PEER_SEEKING(GetRate(pdRate)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* pDuration) { VELK_PEER_SEEKING(GetDuration(pDuration)); }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  VELK_PEER_SEEKING(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* pllPreroll) { VELK_PEER_SEEKING(GetPreroll(pllPreroll)); }

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  CheckPointer(pCurrent, E_POINTER);
  LONGLONG llStop;
  // A position known locally wins over the upstream one. Any result other than S_OK, such as the
  // E_FAIL of the base GetMediaTime or of a reset renderer, falls through to the peer.
  if (GetMediaTime(pCurrent, &llStop) == S_OK) return S_OK;
  VELK_PEER_SEEKING(GetCurrentPosition(pCurrent));
}

// The plain pass-through knows no position of its own, so failing here sends the current-position
// calls upstream. CRendererPosPassThru has a version that can succeed.
HRESULT CPosPassThru::GetMediaTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* plength) { VELK_PEER_POSITION(get_Duration(plength)); }
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME llTime) { VELK_PEER_POSITION(put_CurrentPosition(llTime)); }
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* pllTime) { VELK_PEER_POSITION(get_StopTime(pllTime)); }
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME llTime) { VELK_PEER_POSITION(put_StopTime(llTime)); }
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* pllTime) { VELK_PEER_POSITION(get_PrerollTime(pllTime)); }
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME llTime) { VELK_PEER_POSITION(put_PrerollTime(llTime)); }
STDMETHODIMP CPosPassThru::get_Rate(double* pdRate) { VELK_PEER_POSITION(get_Rate(pdRate)); }
STDMETHODIMP CPosPassThru::put_Rate(double dRate) {
  if (dRate == 0.0) return E_INVALIDARG;
  VELK_PEER_POSITION(put_Rate(dRate));
}
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
  VELK_PEER_POSITION(CanSeekForward(pCanSeekForward));
}
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
  VELK_PEER_POSITION(CanSeekBackward(pCanSeekBackward));
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
  CheckPointer(pllTime, E_POINTER);
  LONGLONG llStart, llStop;
  // Media time counts units of 100 ns and REFTIME counts seconds, so a start of 25,000,000 becomes
  // 2.5. The cast comes before the division to keep the fraction.
  if (GetMediaTime(&llStart, &llStop) == S_OK) {
    *pllTime = (REFTIME)llStart / UNITS;
    return S_OK;
  }
  VELK_PEER_POSITION(get_CurrentPosition(pllTime));
}

// ---------------------------------------------------------------------------
// CRendererPosPassThru

CRendererPosPassThru::CRendererPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin), m_StartMedia(0), m_EndMedia(0), m_bReset(TRUE) {}

// Remembers the sample's media times or, when it has none, its GetTime stamps. The values go
// through locals, so a sample with neither returns E_FAIL and leaves the earlier position in
// place.
HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
  CAutoLock cAutoLock(&m_PositionLock);
  LONGLONG StartMedia, EndMedia;
  if (FAILED(pMediaSample->GetMediaTime(&StartMedia, &EndMedia))) {
    REFERENCE_TIME tStart, tStop;
    if (FAILED(pMediaSample->GetTime(&tStart, &tStop))) return E_FAIL;
    StartMedia = tStart;
    EndMedia = tStop;
  }
  m_StartMedia = StartMedia;
  m_EndMedia = EndMedia;
  m_bReset = FALSE;
  return NOERROR;
}

// Serves callers that already know the times and have no sample to read them from.
HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
  CAutoLock cAutoLock(&m_PositionLock);
  m_StartMedia = StartTime;
  m_EndMedia = EndTime;
  m_bReset = FALSE;
  return NOERROR;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
  CheckPointer(pStartTime, E_POINTER);
  CAutoLock cAutoLock(&m_PositionLock);
  // The flag separates "nothing registered yet" from a real position of 0, which the stored times
  // alone could not do. Failing here makes GetCurrentPosition ask upstream.
  if (m_bReset) return E_FAIL;
  *pStartTime = m_StartMedia;
  if (pEndTime) *pEndTime = m_EndMedia;
  return S_OK;
}

// Forgets the registered times, so position queries go upstream again until a new time or EOS is
// registered.
HRESULT CRendererPosPassThru::ResetMediaTime() {
  CAutoLock cAutoLock(&m_PositionLock);
  m_StartMedia = 0;
  m_EndMedia = 0;
  m_bReset = TRUE;
  return NOERROR;
}

// Moves the reported position to the upstream stop position, so a finished stream reads as being
// at its end even if the last sample stopped short of it. Without an upstream IMediaSeeking, or if
// it cannot give a stop position, the stored times stay as they were.
HRESULT CRendererPosPassThru::EOS() {
  IMediaSeeking* pMS = NULL;
  HRESULT hr = GetPeerSeeking(&pMS);
  if (FAILED(hr)) return hr;
  LONGLONG llStop = 0;
  hr = pMS->GetStopPosition(&llStop);
  pMS->Release();
  if (SUCCEEDED(hr)) {
    // The lock is taken only to store the result, so the upstream calls above run without
    // m_PositionLock.
    CAutoLock cAutoLock(&m_PositionLock);
    m_StartMedia = m_EndMedia = llStop;
    m_bReset = FALSE;
  }
  return hr;
}

// ---------------------------------------------------------------------------
// CSourceSeeking

CSourceSeeking::CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*, CCritSec* pLock)
    : CUnknown(pName, pUnk),
      m_rtDuration(LONGLONG(0)),
      m_rtStart(LONGLONG(0)),
      m_rtStop(LONGLONG(0)),
      m_dRateSeeking(1.0),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pLock(pLock) {}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Media time is the sole format this class supports. The question methods answer S_FALSE for
// another format, while SetTimeFormat treats it as an error.
STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  CheckPointer(pDuration, E_POINTER);
  CAutoLock lock(m_pLock);
  *pDuration = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  CheckPointer(pStop, E_POINTER);
  CAutoLock lock(m_pLock);
  *pStop = m_rtStop;
  return S_OK;
}

// The renderer knows the current position, not the source.
STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

// The constructor's set leaves out AM_SEEKING_CanGetCurrentPos, in line with GetCurrentPosition
// returning E_NOTIMPL.
STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  // The request is saved because the next step overwrites it with the supported subset. With the
  // constructor's capabilities, asking for CanSeekForwards and CanDoSegments leaves only
  // CanSeekForwards and returns S_FALSE; CanDoSegments alone leaves 0 and returns E_FAIL. An empty
  // request matches itself and returns S_OK.
  DWORD asked = *pCapabilities;
  *pCapabilities &= m_dwSeekingCaps;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                               const GUID* pSourceFormat) {
  CheckPointer(pTarget, E_POINTER);
  // A null format stands for the current one, which is media time here. The value is copied
  // unchanged when both sides are media time, and any other pairing is refused with *pTarget
  // untouched.
  if (pTargetFormat == 0 || *pTargetFormat == TIME_FORMAT_MEDIA_TIME) {
    if (pSourceFormat == 0 || *pSourceFormat == TIME_FORMAT_MEDIA_TIME) {
      *pTarget = Source;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// Checks both flag sets before changing anything, so a rejected call leaves the old range intact.
// Then it updates start and stop together under the lock and notifies the source. From start 100
// and stop 500, a relative current of 50 with an incremental stop of 200 gives start 150 and stop
// 350; a relative stop of 200 would give 700 instead.
STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                                          DWORD StopFlags) {
  DWORD StopPosBits = StopFlags & AM_SEEKING_PositioningBitsMask;
  DWORD StartPosBits = CurrentFlags & AM_SEEKING_PositioningBitsMask;
  // Zero flags mean that this end stays as it is, so its pointer may then be null.
  if (StopFlags) {
    CheckPointer(pStop, E_POINTER);
    // Any stop flag outside the positioning bits is refused. The check for the current position
    // below looks at the masked bits only.
    if (StopPosBits != StopFlags) return E_INVALIDARG;
  }
  if (CurrentFlags) {
    CheckPointer(pCurrent, E_POINTER);
    // Incremental positioning measures from the start position, so it is accepted for the stop but
    // not for the start itself.
    if (StartPosBits != AM_SEEKING_AbsolutePositioning && StartPosBits != AM_SEEKING_RelativePositioning)
      return E_INVALIDARG;
  }
  {
    CAutoLock lock(m_pLock);
    // Start has to be updated before stop, because an incremental stop is added to the new start.
    if (StartPosBits == AM_SEEKING_AbsolutePositioning)
      m_rtStart = *pCurrent;
    else if (StartPosBits == AM_SEEKING_RelativePositioning)
      m_rtStart += *pCurrent;

    if (StopPosBits == AM_SEEKING_AbsolutePositioning)
      m_rtStop = *pStop;
    else if (StopPosBits == AM_SEEKING_IncrementalPositioning)
      m_rtStop = m_rtStart + *pStop;
    else if (StopPosBits == AM_SEEKING_RelativePositioning)
      m_rtStop = m_rtStop + *pStop;
  }
  HRESULT hr = S_OK;
  // The hooks run after the block has released the lock, with both new values already stored.
  // ChangeStop goes first, and its failure skips ChangeStart and becomes the result.
  if (StopPosBits) hr = ChangeStop();
  if (SUCCEEDED(hr) && StartPosBits) hr = ChangeStart();
  return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  CAutoLock lock(m_pLock);
  // Either pointer may be null when the caller wants just one of the two values.
  if (pCurrent) *pCurrent = m_rtStart;
  if (pStop) *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  CAutoLock lock(m_pLock);
  // The whole stream counts as available, from 0 to the duration, wherever start and stop
  // currently lie.
  if (pEarliest) *pEarliest = 0;
  if (pLatest) *pLatest = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
  // Zero is refused before the stored rate changes; ChangeRate then runs outside the lock and its
  // result goes back to the caller.
  if (dRate == 0.0) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pPreroll) {
  CheckPointer(pPreroll, E_POINTER);
  *pPreroll = 0;
  return S_OK;
}
