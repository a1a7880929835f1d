/*
 * Gives COM objects their reference count, identity and aggregation. The count starts at zero, so
 * whoever creates an object must take the first reference, and the release that returns the count
 * to zero deletes it. Calls through m_Inner reach the NonDelegating methods, while GetOwner()
 * leads to the outer object when there is one.
 */
#include "combase.h"

LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCTSTR) { InterlockedIncrement(&m_cObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&m_cObjects); }

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_cRef(0), m_Inner(), m_pUnknown(pUnk ? pUnk : &m_Inner) {
  m_Inner.m_pOwner = this;
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Returns m_Inner, not the owner, because the outer object of an aggregate controls this one's
  // lifetime through it.
  if (riid == IID_IUnknown) return GetInterface(&m_Inner, ppv);
  *ppv = NULL;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    // Guard against re-entrant releases from the destructor.
    InterlockedIncrement(&m_cRef);
    delete this;
    return 0;
  }
  return lRef > 0 ? (ULONG)lRef : 1;
}

STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = pUnk;
  if (!pUnk) return E_NOINTERFACE;
  pUnk->AddRef();
  return NOERROR;
}

BOOL WINAPI IsEqualObject(IUnknown* pFirst, IUnknown* pSecond) {
  if (pFirst == pSecond) return TRUE;
  if (!pFirst || !pSecond) return FALSE;
  IUnknown* pUnk1 = NULL;
  IUnknown* pUnk2 = NULL;
  BOOL same = FALSE;
  // Both pointers start null, so the cleanup releases only what was obtained.
  if (SUCCEEDED(pFirst->QueryInterface(IID_IUnknown, (void**)&pUnk1)) &&
      SUCCEEDED(pSecond->QueryInterface(IID_IUnknown, (void**)&pUnk2)))
    same = pUnk1 == pUnk2;
  if (pUnk1) pUnk1->Release();
  if (pUnk2) pUnk2->Release();
  return same;
}
