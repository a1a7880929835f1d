// The headless property frame: each page is created, bound to the objects
// and activated once, then taken down without applying.
#include "olectl.h"
#include "velk_comptr.h"

namespace {

class CFrameSite : public IPropertyPageSite {
 public:
  explicit CFrameSite(LCID lcid) : m_lcid(lcid) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the frame's stack for the frame's whole run.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
  STDMETHODIMP GetLocaleID(LCID* pLocaleID) override {
    if (!pLocaleID) return E_POINTER;
    *pLocaleID = m_lcid;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  LCID m_lcid;
};

}  // namespace

EXTERN_C HRESULT WINAPI OleCreatePropertyFrame(HWND hwndOwner, UINT, UINT, LPCOLESTR, ULONG cObjects, LPUNKNOWN* lpUnk,
                                              ULONG cPages, LPCLSID lpPageClsID, LCID lcid, DWORD, LPVOID) {
  if ((cObjects && !lpUnk) || (cPages && !lpPageClsID)) return E_POINTER;
  CFrameSite site(lcid);
  for (ULONG i = 0; i < cPages; ++i) {
    CComPtr<IPropertyPage> page;
    HRESULT hr = CoCreateInstance(lpPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, (void**)&page);
    if (FAILED(hr)) continue;  // a page that cannot be made is left out of the frame
    page->SetPageSite(&site);
    if (SUCCEEDED(page->SetObjects(cObjects, lpUnk))) {
      RECT rect = {0, 0, 0, 0};
      if (SUCCEEDED(page->Activate(hwndOwner, &rect, TRUE))) page->Deactivate();
      page->SetObjects(0, nullptr);
    }
    page->SetPageSite(nullptr);
  }
  return S_OK;
}
