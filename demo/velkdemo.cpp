// A small in-process COM server built on the filter base classes: one class,
// one interface, the base classes' module entry points and self-registration.
#include "velkdemo.h"

#include <new>

#include "streams.h"

namespace velkdemo {

class Demo final : public CUnknown, public IVelkDemo {
 public:
  DECLARE_IUNKNOWN

  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    Demo* d = new (std::nothrow) Demo(outer);
    if (!d) *phr = E_OUTOFMEMORY;
    return d;
  }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IVelkDemo) return GetInterface(static_cast<IVelkDemo*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP GetModulePath(LPWSTR buf, DWORD cch) override {
    if (!buf || !cch) return E_POINTER;
    DWORD n = GetModuleFileNameW(VelkThisModule(), buf, cch);
    return n && n < cch ? S_OK : E_FAIL;
  }
  STDMETHODIMP_(LONG) Ping() override { return InterlockedIncrement(&pings_); }

 private:
  explicit Demo(LPUNKNOWN outer) : CUnknown(NAME("Velkora demo component"), outer) {}
  LONG pings_ = 0;
};

}  // namespace velkdemo

CFactoryTemplate g_Templates[] = {
    {u"Velkora Demo Component", &CLSID_VelkDemo, velkdemo::Demo::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
