// The module entry points every filter module gets from the base classes:
// class objects from the module's g_Templates, unload check, load hook.
#include <new>

#include "combase.h"

// The module defines the table; a program linking the base classes
// without one sees no classes.
#pragma weak g_Templates
#pragma weak g_cTemplates

HINSTANCE g_hInst = NULL;

namespace {

// An undefined weak symbol has a null address, so the address is tested before the value is read.
// A count of 0 also keeps the loops below from touching g_Templates, which may be missing too.
int template_count() { return &g_cTemplates ? g_cTemplates : 0; }

// One class factory per CreateInstance template.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  // The count starts at 0, so whoever creates a factory must AddRef it before handing it out, as
  // DllGetClassObject does.
  explicit CClassFactory(const CFactoryTemplate* pTemplate)
      : CBaseObject(NAME("Class Factory")), m_cRef(0), m_pTemplate(pTemplate) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    *ppv = NULL;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return NOERROR;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }
  STDMETHODIMP_(ULONG) Release() {
    // The new count is kept in a local because the member is gone once the object deletes itself.
    LONG lRef = InterlockedDecrement(&m_cRef);
    if (lRef == 0) delete this;
    return (ULONG)lRef;
  }

  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) {
    CheckPointer(pv, E_POINTER);
    *pv = NULL;
    // An aggregated object hands out its non-delegating unknown only.
    if (pUnkOuter != NULL && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = NOERROR;
    CUnknown* pObj = NULL;
    // An exception must not cross a COM interface, so anything thrown during construction turns
    // into an error code.
    try {
      pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    } catch (...) {
      pObj = NULL;
      hr = E_OUTOFMEMORY;
    }
    if (pObj == NULL) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The object exists but its constructor reported failure. Nobody holds a reference yet, so it
    // is deleted directly.
    if (FAILED(hr)) {
      delete pObj;
      return hr;
    }
    // A new object has a count of 0. The temporary reference makes it 1, a successful query 2, and
    // the release leaves the caller's 1; after a failed query the release destroys the object.
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, pv);
    pObj->NonDelegatingRelease();
    return hr;
  }

  // The counter is static, so locks taken through different factories add up. Balance each TRUE
  // with a FALSE, or the module stays loaded.
  STDMETHODIMP LockServer(BOOL fLock) {
    if (fLock)
      InterlockedIncrement(&m_cLocked);
    else
      InterlockedDecrement(&m_cLocked);
    return NOERROR;
  }

  static BOOL IsLocked() { return m_cLocked > 0; }

 private:
  LONG m_cRef;
  const CFactoryTemplate* const m_pTemplate;
  static LONG m_cLocked;
};

LONG CClassFactory::m_cLocked = 0;

}  // namespace

// Weak linkage lets a module supply its own version of this entry point.
EXTERN_C __attribute__((weak)) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  CheckPointer(pv, E_POINTER);
  *pv = NULL;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  int count = template_count();
  for (int i = 0; i < count; i++) {
    const CFactoryTemplate* pT = &g_Templates[i];
    // An entry without a creation function is passed over even if its CLSID matches, and the
    // search goes on.
    if (!pT->IsClassID(rClsID) || pT->m_lpfnNew == NULL) continue;
    CClassFactory* pFactory = new (std::nothrow) CClassFactory(pT);
    if (!pFactory) return E_OUTOFMEMORY;
    pFactory->AddRef();
    *pv = static_cast<IClassFactory*>(pFactory);
    return NOERROR;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

EXTERN_C __attribute__((weak)) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // Server locks and live objects are counted separately, and either one is enough to keep the
  // module in memory.
  if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive()) return S_FALSE;
  return S_OK;
}

EXTERN_C BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  int count = template_count();
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      // Set before the init routines run, so they can already use the instance handle.
      g_hInst = hInstance;
      for (int i = 0; i < count; i++)
        if (g_Templates[i].m_lpfnInit) (*g_Templates[i].m_lpfnInit)(TRUE, g_Templates[i].m_ClsID);
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < count; i++)
        if (g_Templates[i].m_lpfnInit) (*g_Templates[i].m_lpfnInit)(FALSE, g_Templates[i].m_ClsID);
      break;
    default:
      break;
  }
  return TRUE;
}

// A module without a DllMain of its own gets the base classes' one.
EXTERN_C __attribute__((weak)) BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  return DllEntryPoint(hinstDLL, fdwReason, lpvReserved);
}

EXTERN_C __attribute__((weak)) HRESULT STDAPICALLTYPE DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

EXTERN_C __attribute__((weak)) HRESULT STDAPICALLTYPE DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
