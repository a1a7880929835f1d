// Infinite Pin Tee: one input and outputs "Output1", "Output2", ...; there
// is always exactly one free output: connecting the last free one adds the
// next, and disconnecting an output removes it while another is free.
// Every connected output delivers the input's own sample; they all use the
// input's allocator, read-only.
#include <new>
#include <string>

#include "tee_pins.h"
#include "writer_filters.h"

namespace velkwriter {

namespace {

class CInfTee : public CTeeFilter {
 public:

  // S_OK when some output took the sample; else the first failure, or
  // S_FALSE when every output asked to stop.
  HRESULT DeliverSample(IMediaSample* pSample) override {
    HRESULT failure = S_OK;
    bool any = false, delivered = false;
    for (CTeeOutputPin* p : ConnectedOutputs()) {
      any = true;
      HRESULT hr = p->Deliver(pSample);
      if (hr == S_OK)
        delivered = true;
      else if (FAILED(hr) && SUCCEEDED(failure))
        failure = hr;
    }
    if (!any || delivered) return S_OK;
    return FAILED(failure) ? failure : S_FALSE;
  }

  void OnOutputConnected(CTeeOutputPin* pPin) override {
    if (FreeOutputsBesides(pPin) == 0) AddNumberedOutput();
  }

  // The pin is on its way out of its connection.
  void OnOutputDisconnected(CTeeOutputPin* pPin) override {
    if (FreeOutputsBesides(pPin) > 0) RetireOutput(pPin);
  }

  CInfTee(LPUNKNOWN pUnk, HRESULT* phr) : CTeeFilter(NAME("Infinite Pin Tee"), pUnk, CLSID_InfTee, phr) {
    if (!AddNumberedOutput() && phr) *phr = E_OUTOFMEMORY;
  }

 private:
  int FreeOutputsBesides(CTeeOutputPin* pPin) {
    CAutoLock lock(&m_pinsLock);
    int n = 0;
    for (CTeeOutputPin* p : m_outputs)
      if (p != pPin && !p->IsConnected()) n++;
    return n;
  }

  CTeeOutputPin* AddNumberedOutput() {
    try {
      std::u16string name = u"Output";
      for (char c : std::to_string(++m_serial)) name += char16_t(c);
      HRESULT hr = S_OK;
      return AddOutput(new (std::nothrow) CTeeOutputPin(this, &hr, name.c_str(), true));
    } catch (...) {
      return nullptr;
    }
  }

  int m_serial = 0;
};

}  // namespace

CUnknown* CALLBACK CreateInfTee(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CInfTee>(pUnk, phr);
}

}  // namespace velkwriter
