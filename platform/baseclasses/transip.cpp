/*
 * Lets a transform run in the very buffer that arrives, with upstream and downstream sharing one
 * allocator where they can. While connecting, each pin passes questions about types and allocators
 * through to the pin connected on the filter's other side, so both connections settle on what the
 * outer filters support. With the output connected, NotifyAllocator on the input pin records the
 * outcome in the m_pAllocator of both pins. For each media sample, Receive compares those two
 * pointers, calls Copy when they differ, then runs Transform and delivers the result.
 */
#include "transip.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "evcode.h"
#include "vfwmsgs.h"

// ---------------------------------------------------------------------------
// CTransInPlaceFilter

CTransInPlaceFilter::CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT*,
                                         bool bModifiesData)
    : CTransformFilter(pName, pUnk, clsid), m_bModifiesData(bModifiesData) {}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
  return PinOf<CTransInPlaceInputPin, CTransInPlaceOutputPin>(this, n, u"Input", u"Output");
}

// Runs from either pin's CompleteConnect, and the side that connected last decides the type. If
// the input holds type A and the output then connects with B, the input is reconnected with B;
// while the other side is unconnected there is nothing to compare.
HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) {
  CAutoLock cObjectLock(&m_csFilter);
  // Once both sides are connected they must carry the same type:
  // reconnect the other side when they differ.
  if (dir == PINDIR_OUTPUT) {
    if (m_pInput && m_pInput->IsConnected()) {
      if (m_pOutput->CurrentMediaType() != m_pInput->CurrentMediaType())
        return ReconnectPin(m_pInput, &m_pOutput->CurrentMediaType());
    }
    return NOERROR;
  }
  if (m_pOutput && m_pOutput->IsConnected()) {
    if (m_pInput->CurrentMediaType() != m_pOutput->CurrentMediaType())
      return ReconnectPin(m_pOutput, &m_pInput->CurrentMediaType());
  }
  (void)pReceivePin;
  return NOERROR;
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  ALLOCATOR_PROPERTIES Request, Actual;
  memset(&Request, 0, sizeof(Request));
  // Take the upstream allocator's size and count when there is one.
  if (m_pInput->IsConnected() && InputPin()->PeekAllocator()) {
    HRESULT hr = InputPin()->PeekAllocator()->GetProperties(&Request);
    if (FAILED(hr)) return hr;
  }
  // Each field takes the larger of the two requests: upstream's 4 buffers of 1000 bytes against a
  // caller's 2 of 4096 give 4 of 4096.
  if (pProperties->cBuffers > Request.cBuffers) Request.cBuffers = pProperties->cBuffers;
  if (pProperties->cbBuffer > Request.cbBuffer) Request.cbBuffer = pProperties->cbBuffer;
  if (pProperties->cbAlign > Request.cbAlign) Request.cbAlign = pProperties->cbAlign;
  if (Request.cBuffers <= 0) Request.cBuffers = 1;
  if (Request.cbBuffer <= 0) Request.cbBuffer = 1;
  if (Request.cbAlign <= 0) Request.cbAlign = 1;
  HRESULT hr = pAlloc->SetProperties(&Request, &Actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed yet grant less than was asked, so the count and size are checked
  // against what it really gave.
  if (Request.cBuffers > Actual.cBuffers || Request.cbBuffer > Actual.cbBuffer) return E_FAIL;
  return NOERROR;
}

// Returns a sample whose reference belongs to the caller, or NULL on failure. The properties come
// from the input pin's record of the current sample, the bytes from pSource.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource) {
  AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
  DWORD dwFlags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) dwFlags |= AM_GBF_NOTASYNCPOINT;
  IMediaSample* pDest = NULL;
  HRESULT hr = OutputPin()->GetDeliveryBuffer(&pDest, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &pProps->tStart : NULL,
                                              (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : NULL,
                                              dwFlags);
  if (FAILED(hr) || !pDest) return NULL;

  IMediaSample2* pSample2 = NULL;
  if (SUCCEEDED(pDest->QueryInterface(IID_IMediaSample2, (void**)&pSample2))) {
    // The size stops short of pbBuffer, so times, flags, stream id and type are copied while the
    // destination keeps its own buffer pointer and capacity.
    hr = pSample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), (PBYTE)pProps);
    pSample2->Release();
    if (FAILED(hr)) {
      pDest->Release();
      return NULL;
    }
  } else {
    // Without IMediaSample2 the properties must be set one by one, each only when its flag says it
    // is present.
    if (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) pDest->SetTime(&pProps->tStart, &pProps->tStop);
    if (pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) pDest->SetSyncPoint(TRUE);
    if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) pDest->SetDiscontinuity(TRUE);
    if (pProps->dwSampleFlags & AM_SAMPLE_PREROLL) pDest->SetPreroll(TRUE);
    if (pProps->dwSampleFlags & AM_SAMPLE_TYPECHANGED) pDest->SetMediaType(pProps->pMediaType);
  }
  // Media times are not part of AM_SAMPLE2_PROPERTIES, so they are carried over separately.
  LONGLONG MediaStart, MediaEnd;
  if (pSource->GetMediaTime(&MediaStart, &MediaEnd) == NOERROR) pDest->SetMediaTime(&MediaStart, &MediaEnd);

  LONG lSourceSize = pSource->GetActualDataLength();
  LONG lDestSize = pDest->GetSize();
  // The two allocators may have different buffer sizes; without this test a 5000-byte sample would
  // overrun a 4096-byte buffer in the memcpy.
  if (lDestSize < lSourceSize) {
    pDest->Release();
    return NULL;
  }
  BYTE* pSourceBuffer = NULL;
  BYTE* pDestBuffer = NULL;
  pSource->GetPointer(&pSourceBuffer);
  pDest->GetPointer(&pDestBuffer);
  if (lSourceSize > 0 && pSourceBuffer && pDestBuffer) memcpy(pDestBuffer, pSourceBuffer, lSourceSize);
  pDest->SetActualDataLength(lSourceSize);
  return pDest;
}

// The caller keeps its reference to pSample; only a copy made here is released here, on each way
// out after Transform.
HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
  if (pProps->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

  const BOOL bCopy = UsingDifferentAllocators();
  if (bCopy) {
    pSample = Copy(pSample);
    if (pSample == NULL) return E_UNEXPECTED;
  }
  HRESULT hr = Transform(pSample);
  if (FAILED(hr)) {
    if (bCopy) pSample->Release();
    return hr;
  }
  // S_FALSE is a success code, so FAILED lets it through and a drop has to be told apart from
  // NOERROR here.
  if (hr == NOERROR) {
    hr = m_pOutput->Deliver(pSample);
  } else if (hr == S_FALSE) {
    // Dropped: the output is told on the next sample.
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // S_FALSE returned from Receive would tell upstream to stop sending, so a dropped sample is
    // reported as success.
    hr = NOERROR;
  }
  if (bCopy) pSample->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// CTransInPlaceInputPin

CTransInPlaceInputPin::CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                             LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter), m_bReadOnly(FALSE) {}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  if (m_pTIPFilter->m_pOutput->IsConnected()) {
    HRESULT hr = m_pTIPFilter->OutputPin()->ConnectedIMemInputPin()->GetAllocator(ppAllocator);
    if (SUCCEEDED(hr)) m_pTIPFilter->OutputPin()->SetAllocator(*ppAllocator);
    return hr;
  }
  // Unconnected output: a temporary allocator; this pin reconnects when
  // the output connects.
  return CTransformInputPin::GetAllocator(ppAllocator);
}

// With the output connected there are two outcomes. A read-only allocator on a filter that
// modifies data leaves the pins with different allocators, which makes Receive copy. Otherwise the
// same allocator is offered downstream and both pins end up with it, so samples are transformed in
// place.
STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock cObjectLock(m_pLock);
  m_bReadOnly = bReadOnly;
  if (!m_pTIPFilter->OutputPin()->IsConnected()) return CTransformInputPin::NotifyAllocator(pAllocator, bReadOnly);

  HRESULT hr = S_OK;
  if (bReadOnly && m_pTIPFilter->m_bModifiesData) {
    // The data must be copied into a writable buffer of the output.
    IMemAllocator* pOutputAllocator = m_pTIPFilter->OutputPin()->PeekAllocator();
    if (pOutputAllocator == NULL) {
      hr = m_pTIPFilter->OutputPin()->ConnectedIMemInputPin()->GetAllocator(&pOutputAllocator);
      if (FAILED(hr)) hr = CreateMemoryAllocator(&pOutputAllocator);
      if (SUCCEEDED(hr)) {
        m_pTIPFilter->OutputPin()->SetAllocator(pOutputAllocator);
        pOutputAllocator->Release();
      }
    }
    // With one shared allocator UsingDifferentAllocators would be false, no copy would be made,
    // and Transform would write into read-only buffers.
    if (pAllocator == pOutputAllocator) {
      hr = E_FAIL;
    } else if (SUCCEEDED(hr)) {
      ALLOCATOR_PROPERTIES Props, Actual;
      hr = pAllocator->GetProperties(&Props);
      if (SUCCEEDED(hr)) hr = pOutputAllocator->SetProperties(&Props, &Actual);
      if (SUCCEEDED(hr) &&
          (Props.cBuffers > Actual.cBuffers || Props.cbBuffer > Actual.cbBuffer || Props.cbAlign > Actual.cbAlign))
        hr = E_FAIL;
      // Downstream is told FALSE because the copies it will get lie in writable buffers, whatever
      // upstream said of its own.
      if (SUCCEEDED(hr)) hr = m_pTIPFilter->OutputPin()->ConnectedIMemInputPin()->NotifyAllocator(pOutputAllocator, FALSE);
    }
  } else {
    hr = m_pTIPFilter->OutputPin()->ConnectedIMemInputPin()->NotifyAllocator(pAllocator, bReadOnly);
    // Recorded only once downstream accepts, so a refusal leaves the output pin's allocator as it
    // was.
    if (SUCCEEDED(hr)) m_pTIPFilter->OutputPin()->SetAllocator(pAllocator);
  }
  if (SUCCEEDED(hr)) {
    // AddRef comes before Release because pAllocator may be the allocator already held, whose last
    // reference could otherwise go.
    pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
  }
  return hr;
}

STDMETHODIMP CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (!m_pTIPFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return m_pTIPFilter->m_pOutput->GetConnected()->EnumMediaTypes(ppEnum);
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
  HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
  if (hr != S_OK) return hr;
  // QueryAccept can answer S_FALSE, a success code, so anything but S_OK is turned into a failure.
  if (m_pTIPFilter->m_pOutput->IsConnected())
    return m_pTIPFilter->m_pOutput->GetConnected()->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

STDMETHODIMP CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  if (m_pTIPFilter->m_pOutput->IsConnected())
    return m_pTIPFilter->OutputPin()->ConnectedIMemInputPin()->GetAllocatorRequirements(pProps);
  return E_NOTIMPL;
}

HRESULT CTransInPlaceInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
}

// ---------------------------------------------------------------------------
// CTransInPlaceOutputPin

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                               LPCWSTR pPinName)
    : CTransformOutputPin(pObjectName, pFilter, phr, pPinName), m_pTIPFilter(pFilter) {}

STDMETHODIMP CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (!m_pTIPFilter->m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return m_pTIPFilter->m_pInput->GetConnected()->EnumMediaTypes(ppEnum);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
  // While running with a copy in between, the type cannot change.
  if (m_pTIPFilter->UsingDifferentAllocators() && !m_pFilter->IsStopped())
    return *pmt == m_mt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  // CheckInputType serves for the output too, because the sample leaves with the type it came in
  // with.
  HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
  if (hr != S_OK) return hr;
  if (m_pTIPFilter->m_pInput->IsConnected())
    return m_pTIPFilter->m_pInput->GetConnected()->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CTransInPlaceOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

void CTransInPlaceOutputPin::SetAllocator(IMemAllocator* pAllocator) {
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
}
