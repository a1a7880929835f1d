// Shared tee pins: the input forwards, the outputs follow the input.
#include "tee_pins.h"

#include <new>

namespace velkwriter {

// ---------------------------------------------------------------------------
// Input

CTeeInputPin::CTeeInputPin(CTeeFilter* pFilter, HRESULT* phr)
    : CBaseInputPin(NAME("Tee input"), pFilter, pFilter->FilterLock(), phr, u"Input") {}

CTeeFilter* CTeeInputPin::tee() { return static_cast<CTeeFilter*>(m_pFilter); }

// The outputs offer their peers the input's type, so a new input type must suit every peer already
// connected. With no outputs connected the loop is empty and any type passes.
HRESULT CTeeInputPin::CheckMediaType(const CMediaType* pmt) {
  // Any type; once outputs are connected, only one their peers take.
  for (CTeeOutputPin* out : tee()->ConnectedOutputs())
    if (out->GetConnected()->QueryAccept(pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// The receive lock is held through the whole delivery, which lets Stop wait for a sample in
// progress by taking the same lock.
STDMETHODIMP CTeeInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(tee()->ReceiveLock());
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Anything but S_OK, including the S_FALSE of a flush, means the sample must not reach the
  // outputs.
  if (hr != S_OK) return hr;
  return tee()->DeliverSample(pSample);
}

// Taking the receive lock keeps the end of stream behind a sample that is still being delivered.
STDMETHODIMP CTeeInputPin::EndOfStream() {
  CAutoLock lock(tee()->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return tee()->DeliverEndOfStream();
}

// This takes the filter lock and not the receive lock: a Receive blocked downstream holds the
// latter, and the flush is what frees it. The base call comes first so that new samples are
// refused before the outputs flush.
STDMETHODIMP CTeeInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return tee()->DeliverBeginFlush();
}

// The order is the reverse of BeginFlush: the outputs leave the flush before the input accepts
// samples again, or a new sample could meet a branch still flushing.
STDMETHODIMP CTeeInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  HRESULT hr = tee()->DeliverEndFlush();
  HRESULT hrBase = CBaseInputPin::EndFlush();
  return FAILED(hr) ? hr : hrBase;
}

STDMETHODIMP CTeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return tee()->DeliverNewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// Outputs

CTeeOutputPin::CTeeOutputPin(CTeeFilter* pFilter, HRESULT* phr, LPCWSTR pName, bool share)
    : CBaseOutputPin(NAME("Tee output"), pFilter, pFilter->FilterLock(), phr, pName), m_share(share) {}

CTeeFilter* CTeeOutputPin::tee() { return static_cast<CTeeFilter*>(m_pFilter); }

// The input must be connected first, since its type is the only one an output can offer.
HRESULT CTeeOutputPin::CheckConnect(IPin* pPin) {
  if (!tee()->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTeeOutputPin::CheckMediaType(const CMediaType* pmt) {
  CTeeInputPin* in = tee()->Input();
  if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
  return *pmt == in->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The list has one entry, position 0, holding the input's current type.
HRESULT CTeeOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CTeeInputPin* in = tee()->Input();
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *pmt = in->CurrentMediaType();
  return S_OK;
}

// A pin that doesn't share negotiates in the base class, which calls DecideBufferSize. A sharing
// pin skips that and hands over the input's allocator, so the input must already have one.
HRESULT CTeeOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!m_share) return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
  CheckPointer(ppAlloc, E_POINTER);
  IMemAllocator* shared = tee()->Input()->PeekAllocator();
  if (!shared) return VFW_E_NO_ALLOCATOR;
  // The downstream filter sees the input's buffers and must not change them.
  HRESULT hr = pPin->NotifyAllocator(shared, TRUE);
  if (FAILED(hr)) return hr;
  // The pin keeps this pointer in m_pAllocator, so it needs a reference of its own; BreakConnect
  // releases it.
  shared->AddRef();
  *ppAlloc = shared;
  return S_OK;
}

// Takes the larger of the downstream request and the input's properties, so a copied sample fits.
// With 3 input buffers of 4096 bytes and a request for 1 of 0 bytes, it asks for 3 of 4096.
// Without an input allocator the minimum of 1 applies.
HRESULT CTeeOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  ALLOCATOR_PROPERTIES in{};
  IMemAllocator* inAlloc = tee()->Input()->PeekAllocator();
  if (inAlloc) inAlloc->GetProperties(&in);
  ALLOCATOR_PROPERTIES want = *pRequest;
  want.cBuffers = want.cBuffers > in.cBuffers ? want.cBuffers : in.cBuffers;
  if (want.cBuffers < 1) want.cBuffers = 1;
  want.cbBuffer = want.cbBuffer > in.cbBuffer ? want.cbBuffer : in.cbBuffer;
  if (want.cbBuffer < 1) want.cbBuffer = 1;
  if (want.cbAlign < 1) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers than asked are accepted, but a smaller buffer is refused because it would cut
  // samples short.
  return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTeeOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // Set only after the base call succeeded, so that BreakConnect reports a disconnection just for
  // connections the filter was told about.
  m_counted = true;
  tee()->OnOutputConnected(this);
  return S_OK;
}

HRESULT CTeeOutputPin::BreakConnect() {
  if (m_share) {
    // Only a reference: the input pin commits and decommits it.
    if (m_pAllocator) {
      // Clearing the pointer before the base call matters: the base class would otherwise decommit
      // the allocator while the input and other outputs still use it.
      m_pAllocator->Release();
      m_pAllocator = nullptr;
    }
  }
  HRESULT hr = CBaseOutputPin::BreakConnect();
  if (m_counted) {
    // Cleared before the callback, so a repeated BreakConnect doesn't report the same
    // disconnection twice.
    m_counted = false;
    tee()->OnOutputDisconnected(this);
  }
  return hr;
}

// The base version commits the allocator, which for a sharing pin is the input pin's job.
HRESULT CTeeOutputPin::Active() { return m_share ? S_OK : CBaseOutputPin::Active(); }

HRESULT CTeeOutputPin::Inactive() {
  if (!m_share) return CBaseOutputPin::Inactive();
  m_bRunTimeError = FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CTeeFilter::CTeeFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_lock, clsid, phr) {
  m_pInput = new (std::nothrow) CTeeInputPin(this, phr);
  if (!m_pInput && phr) *phr = E_OUTOFMEMORY;
}

// Retired pins are freed only here, since a pointer from ConnectedOutputs or an outside caller may
// outlast their removal from the list.
CTeeFilter::~CTeeFilter() {
  for (CTeeOutputPin* p : m_outputs) delete p;
  for (CTeeOutputPin* p : m_retired) delete p;
  delete m_pInput;
}

int CTeeFilter::GetPinCount() {
  CAutoLock lock(&m_pinsLock);
  return 1 + int(m_outputs.size());
}

// Pin 0 is the input and pin n is m_outputs[n - 1]; null marks a number out of range.
CBasePin* CTeeFilter::GetPin(int n) {
  if (n == 0) return m_pInput;
  CAutoLock lock(&m_pinsLock);
  if (n < 0 || size_t(n) > m_outputs.size()) return nullptr;
  return m_outputs[size_t(n) - 1];
}

STDMETHODIMP CTeeFilter::Stop() {
  // The lock order is m_lock, then m_receiveLock. Code that runs under the receive lock must not
  // wait for m_lock, or it deadlocks with this method.
  CAutoLock lock(&m_lock);
  if (m_State == State_Stopped) return S_OK;
  // Refuse new samples and free an upstream wait for a buffer, then let
  // a sample in progress finish before the outputs stop.
  if (m_pInput->IsConnected()) m_pInput->Inactive();
  CAutoLock receive(&m_receiveLock);
  return CBaseFilter::Stop();
}

// Returns a snapshot, so the callers deliver without holding m_pinsLock and the list may change
// meanwhile.
std::vector<CTeeOutputPin*> CTeeFilter::ConnectedOutputs() {
  std::vector<CTeeOutputPin*> out;
  CAutoLock lock(&m_pinsLock);
  for (CTeeOutputPin* p : m_outputs)
    if (p->IsConnected()) out.push_back(p);
  return out;
}

HRESULT CTeeFilter::DeliverEndOfStream() {
  // Each output's result is dropped, so a failing branch doesn't keep the event from the others;
  // the flush and segment calls work the same way.
  for (CTeeOutputPin* p : ConnectedOutputs()) p->DeliverEndOfStream();
  return S_OK;
}

HRESULT CTeeFilter::DeliverBeginFlush() {
  for (CTeeOutputPin* p : ConnectedOutputs()) p->DeliverBeginFlush();
  return S_OK;
}

HRESULT CTeeFilter::DeliverEndFlush() {
  for (CTeeOutputPin* p : ConnectedOutputs()) p->DeliverEndFlush();
  return S_OK;
}

HRESULT CTeeFilter::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  for (CTeeOutputPin* p : ConnectedOutputs()) p->DeliverNewSegment(tStart, tStop, dRate);
  return S_OK;
}

// Takes ownership even on failure, when it deletes the pin. Null passes through, so callers can
// hand in the result of a nothrow new directly.
CTeeOutputPin* CTeeFilter::AddOutput(CTeeOutputPin* pPin) {
  if (!pPin) return nullptr;
  try {
    CAutoLock lock(&m_pinsLock);
    m_outputs.push_back(pPin);
  } catch (...) {
    delete pPin;
    return nullptr;
  }
  // The new version tells pin enumerators already handed out that their list is stale.
  IncrementPinVersion();
  return pPin;
}

void CTeeFilter::RetireOutput(CTeeOutputPin* pPin) {
  try {
    CAutoLock lock(&m_pinsLock);
    for (auto it = m_outputs.begin(); it != m_outputs.end(); ++it) {
      if (*it == pPin) {
        // Appended before the erase: if push_back throws, the pin is still in m_outputs and
        // remains owned by exactly one list.
        m_retired.push_back(pPin);
        m_outputs.erase(it);
        break;
      }
    }
  } catch (...) {
    return;  // it stays in the list
  }
  IncrementPinVersion();
}

}  // namespace velkwriter
