// COM object base: CUnknown with aggregation, the factory-template table a
// module defines, and the setup records its filters register with.
#pragma once

#include <new>

#include "objbase.h"
#include "strmif.h"
#include "wxutil.h"

// The non-delegating IUnknown of an object that may be aggregated.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, LPVOID* ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// A pointer to a non-delegating unknown. Converting it to LPUNKNOWN gives
// an IUnknown whose calls reach the non-delegating methods, so the usual
// `(LPUNKNOWN)(PNDUNKNOWN)this` is safe.
class PNDUNKNOWN {
 public:
  PNDUNKNOWN(INonDelegatingUnknown* p = nullptr) : m_p(p) {}
  INonDelegatingUnknown* operator->() const { return m_p; }
  INonDelegatingUnknown& operator*() const { return *m_p; }
  operator INonDelegatingUnknown*() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  operator IUnknown*() const;
  operator void*() const { return static_cast<IUnknown*>(*this); }

 private:
  INonDelegatingUnknown* m_p;
};

// Counts live objects per module (DllCanUnloadNow).
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive() { return m_cObjects; }

 private:
  static LONG m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  virtual ~CUnknown();

  // The controlling unknown: the outer object when aggregated, else this
  // object's non-delegating unknown.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The IUnknown that reaches the non-delegating methods.
  LPUNKNOWN NonDelegatingUnknown() { return &m_Inner; }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);
  STDMETHODIMP_(ULONG) NonDelegatingAddRef();
  STDMETHODIMP_(ULONG) NonDelegatingRelease();

 protected:
  volatile LONG m_cRef;

 private:
  struct Inner : public IUnknown {
    CUnknown* m_pOwner;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) { return m_pOwner->NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() { return m_pOwner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() { return m_pOwner->NonDelegatingRelease(); }
  };
  Inner m_Inner;
  const LPUNKNOWN m_pUnknown;
};

inline PNDUNKNOWN::operator IUnknown*() const {
  if (!m_p) return nullptr;
  CUnknown* p = dynamic_cast<CUnknown*>(m_p);
  return p ? p->NonDelegatingUnknown() : nullptr;
}

// The IUnknown of an interface implementation forwards to the owner.
#define DECLARE_IUNKNOWN                                                                                      \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) { return GetOwner()->QueryInterface(riid, ppv); } \
  STDMETHODIMP_(ULONG) AddRef() { return GetOwner()->AddRef(); }                                         \
  STDMETHODIMP_(ULONG) Release() { return GetOwner()->Release(); }

// Hands out an interface pointer with a reference.
STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv);
inline HRESULT GetInterface(const PNDUNKNOWN& p, void** ppv) { return GetInterface(static_cast<LPUNKNOWN>(p), ppv); }

// TRUE when both pointers belong to one COM object.
BOOL WINAPI IsEqualObject(IUnknown* pFirst, IUnknown* pSecond);

// ---------------------------------------------------------------------------
// Setup records (registration through the filter mapper)

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
  // The category to register in; null means the DirectShow filters
  // category (CLSID_LegacyAmFilterCategory).
  const CLSID* clsCategory;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

// ---------------------------------------------------------------------------
// Class factories of a module

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return m_ClsID && IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

namespace velk {

// Hands a class factory the object just made by new (std::nothrow): null,
// with *phr set, when it was not made or its constructor reported a failure.
inline CUnknown* CheckNewInstance(CUnknown* p, HRESULT* phr) {
  if (!p) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (FAILED(*phr)) {
    delete p;
    return nullptr;
  }
  return p;
}

// The CreateInstance of a factory template for a class whose constructor
// takes (LPUNKNOWN, HRESULT*) or (LPUNKNOWN): null with *phr set when it
// cannot be made.
template <class T>
CUnknown* CreateFilterInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  if (!phr) phr = &hr;
  if constexpr (requires { T(pUnk, phr); })
    return CheckNewInstance(new (std::nothrow) T(pUnk, phr), phr);
  else
    return CheckNewInstance(new (std::nothrow) T(pUnk), phr);
}

}  // namespace velk

// Each module defines these.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's handle, set as it loads.
extern HINSTANCE g_hInst;

EXTERN_C BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// Registers (or removes) every class of g_Templates as an in-process server
// of this module and every template with setup data as a filter.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
STDAPI AMovieDllRegisterServer();
STDAPI AMovieDllUnregisterServer();
// Registers one filter through an IFilterMapper2.
STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* const psetupdata, IFilterMapper2* pIFM2, BOOL bRegister);
// HKCR\CLSID\{clsid} with its name and InprocServer32 (path, threading model).
STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel = u"Both", LPCWSTR szServerType = u"InprocServer32");
STDAPI AMovieSetupUnregisterServer(CLSID clsServer);
