// Smart Tee: one input, a "Capture" output that passes on every sample as
// received (the input's own buffers, read-only) and a "Preview" output that
// gets copies without time stamps, delivered from a queue of its own so the
// capture branch never waits for the preview. A copy that finds no free
// preview buffer (the preview's downstream is busy) is dropped, as are
// preroll samples. Both outputs carry their pin category through
// IKsPropertySet (AMPROPSETID_Pin).
#include <cstring>
#include <memory>
#include <new>

#include "tee_pins.h"
#include "writer_filters.h"

namespace velkwriter {

namespace {

class CSmartTeeOutputPin : public CTeeOutputPin, public IKsPropertySet {
 public:
  CSmartTeeOutputPin(CTeeFilter* pFilter, HRESULT* phr, LPCWSTR pName, const GUID& category)
      : CTeeOutputPin(pFilter, phr, pName, IsEqualGUID(category, PIN_CATEGORY_CAPTURE) != FALSE),
        m_category(category) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CTeeOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  // IKsPropertySet: the pin category, read-only.
  STDMETHODIMP Set(REFGUID guidPropSet, DWORD, LPVOID, DWORD, LPVOID, DWORD) override {
    return guidPropSet == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
  }
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData, DWORD cbPropData,
                   DWORD* pcbReturned) override {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (pcbReturned) *pcbReturned = sizeof(GUID);
    if (!pPropData) return pcbReturned ? S_OK : E_POINTER;
    if (cbPropData < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(pPropData, &m_category, sizeof(GUID));
    return S_OK;
  }
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (pTypeSupport) *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

  // The preview's queue lives while the pin is active.
  HRESULT Active() override {
    HRESULT hr = CTeeOutputPin::Active();
    if (FAILED(hr) || m_share) return hr;
    hr = S_OK;
    m_queue.reset(new (std::nothrow) COutputQueue(GetConnected(), &hr, FALSE, TRUE));
    if (!m_queue) return E_OUTOFMEMORY;
    if (FAILED(hr)) m_queue.reset();
    return hr;
  }
  HRESULT Inactive() override {
    HRESULT hr = CTeeOutputPin::Inactive();
    m_queue.reset();
    return hr;
  }

  // Preview: a copy of the sample, without times, or nothing when busy.
  HRESULT DeliverCopy(IMediaSample* pIn, const AM_SAMPLE2_PROPERTIES& props) {
    if (!m_queue || (props.dwSampleFlags & AM_SAMPLE_PREROLL)) return S_OK;
    IMediaSample* pOut = nullptr;
    if (FAILED(GetDeliveryBuffer(&pOut, nullptr, nullptr, AM_GBF_NOWAIT))) return S_OK;
    BYTE* dst = nullptr;
    pOut->GetPointer(&dst);
    LONG n = props.lActual < pOut->GetSize() ? props.lActual : pOut->GetSize();
    if (n > 0 && dst && props.pbBuffer) std::memcpy(dst, props.pbBuffer, size_t(n));
    pOut->SetActualDataLength(n > 0 ? n : 0);
    pOut->SetTime(nullptr, nullptr);
    pOut->SetMediaTime(nullptr, nullptr);
    pOut->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
    pOut->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);
    if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) pOut->SetMediaType(props.pMediaType);
    m_queue->Receive(pOut);  // the queue takes the reference
    return S_OK;
  }

  HRESULT DeliverEndOfStream() override {
    if (!m_queue) return CTeeOutputPin::DeliverEndOfStream();
    m_queue->EOS();
    return S_OK;
  }
  HRESULT DeliverBeginFlush() override {
    if (!m_queue) return CTeeOutputPin::DeliverBeginFlush();
    m_queue->BeginFlush();
    return S_OK;
  }
  HRESULT DeliverEndFlush() override {
    if (!m_queue) return CTeeOutputPin::DeliverEndFlush();
    m_queue->EndFlush();
    return S_OK;
  }
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    if (!m_queue) return CTeeOutputPin::DeliverNewSegment(tStart, tStop, dRate);
    m_queue->NewSegment(tStart, tStop, dRate);
    return S_OK;
  }

 private:
  const GUID m_category;
  std::unique_ptr<COutputQueue> m_queue;
};

class CSmartTee : public CTeeFilter {
 public:

  HRESULT DeliverSample(IMediaSample* pSample) override {
    const AM_SAMPLE2_PROPERTIES props = *m_pInput->SampleProps();
    HRESULT hr = S_OK;
    if (m_pCapture && m_pCapture->IsConnected()) hr = m_pCapture->Deliver(pSample);
    if (m_pPreview && m_pPreview->IsConnected()) m_pPreview->DeliverCopy(pSample, props);
    return hr;
  }

  CSmartTee(LPUNKNOWN pUnk, HRESULT* phr) : CTeeFilter(NAME("Smart Tee"), pUnk, CLSID_SmartTee, phr) {
    m_pCapture = static_cast<CSmartTeeOutputPin*>(
        AddOutput(new (std::nothrow) CSmartTeeOutputPin(this, phr, u"Capture", PIN_CATEGORY_CAPTURE)));
    m_pPreview = static_cast<CSmartTeeOutputPin*>(
        AddOutput(new (std::nothrow) CSmartTeeOutputPin(this, phr, u"Preview", PIN_CATEGORY_PREVIEW)));
    if ((!m_pCapture || !m_pPreview) && phr) *phr = E_OUTOFMEMORY;
  }

 private:
  CSmartTeeOutputPin* m_pCapture = nullptr;
  CSmartTeeOutputPin* m_pPreview = nullptr;
};

}  // namespace

CUnknown* CALLBACK CreateSmartTee(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CSmartTee>(pUnk, phr);
}

}  // namespace velkwriter
