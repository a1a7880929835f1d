// Watching the video processors a playback object creates: a class object
// registered in the test process in front of the processor's own keeps
// every processor made, so that a test can read its call log and see what
// its pins are connected to.
#pragma once

#include <dshow.h>

#include <string>
#include <vector>

#include "velk_comptr.h"
#include "velk_videoproc.h"

namespace velkpbtest {

class ProcessorSpy final : public IClassFactory {
 public:
  ProcessorSpy() = default;
  ~ProcessorSpy() {
    if (m_cookie) CoRevokeClassObject(m_cookie);
    Forget();
  }
  ProcessorSpy(const ProcessorSpy&) = delete;
  ProcessorSpy& operator=(const ProcessorSpy&) = delete;

  bool Install() {
    if (FAILED(CoGetClassObject(CLSID_VelkVideoProcessor, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                (void**)&m_real)) ||
        !m_real)
      return false;
    return SUCCEEDED(CoRegisterClassObject(CLSID_VelkVideoProcessor, static_cast<IClassFactory*>(this),
                                           CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie));
  }
  size_t Count() const { return m_made.size(); }
  IBaseFilter* Made(size_t i) const { return i < m_made.size() ? m_made[i].p : nullptr; }
  // Lets the processors go (before their graph is deleted, or after).
  void Forget() { m_made.clear(); }

  // IUnknown: the spy lives on the test's stack.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    const HRESULT hr = m_real->CreateInstance(outer, riid, ppv);
    if (SUCCEEDED(hr) && *ppv) {
      CComPtr<IBaseFilter> filter;
      static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IBaseFilter, (void**)&filter);
      if (filter) m_made.push_back(filter);
    }
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override { return m_real->LockServer(lock); }

 private:
  CComPtr<IClassFactory> m_real;
  DWORD m_cookie = 0;
  std::vector<CComPtr<IBaseFilter>> m_made;
};

// Every call the processor logged, one line each.
inline std::string ProcessorLog(IBaseFilter* processor) {
  CComPtr<IVelkVideoProcTestLog> log;
  if (!processor || FAILED(processor->QueryInterface(IID_IVelkVideoProcTestLog, (void**)&log)) || !log) return {};
  DWORD cb = 0;
  log->GetCallLog(nullptr, &cb);
  std::string text(cb, '\0');
  if (FAILED(log->GetCallLog(text.data(), &cb))) return {};
  text.resize(cb ? cb - 1 : 0);
  return text;
}

// The filter whose output feeds a filter's first input pin.
inline CComPtr<IBaseFilter> UpstreamOf(IBaseFilter* filter) {
  CComPtr<IBaseFilter> up;
  CComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(&pins))) return up;
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      PIN_INFO info = {};
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        up = info.pFilter;
        info.pFilter->Release();
      }
      return up;
    }
    pin = nullptr;
  }
  return up;
}

inline bool ClassIs(IBaseFilter* filter, REFCLSID clsid) {
  CLSID id = {};
  return filter && SUCCEEDED(filter->GetClassID(&id)) && IsEqualGUID(id, clsid);
}

// The name the filter was added to its graph under.
inline std::u16string FilterName(IBaseFilter* filter) {
  FILTER_INFO info = {};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return {};
  if (info.pGraph) info.pGraph->Release();
  return std::u16string(reinterpret_cast<const char16_t*>(info.achName));
}

}  // namespace velkpbtest
