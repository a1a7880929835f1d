// IUnknown and IClassFactory.
#pragma once

#include "basetyps.h"

// Declares the two base COM interfaces and ties each to its IID, which the typed QueryInterface
// looks up from the pointer's type.
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// The interfaces are C++ declarations; C sees their IIDs and pointers to
// incomplete structs.
#ifdef __cplusplus
struct IUnknown {
  // These three slots open every COM vtable in this order, so no virtual may be added before or
  // between them.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;
  STDMETHOD_(ULONG, AddRef)() = 0;
  STDMETHOD_(ULONG, Release)() = 0;

  // A template cannot be virtual, so this overload adds no vtable slot.
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
};
#else
typedef struct IUnknown IUnknown;
#endif
typedef IUnknown* LPUNKNOWN;
VELK_DECLARE_IID(IUnknown, IID_IUnknown);

#ifdef __cplusplus
struct IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  STDMETHOD(LockServer)(BOOL fLock) = 0;
};
#else
typedef struct IClassFactory IClassFactory;
#endif
typedef IClassFactory* LPCLASSFACTORY;
VELK_DECLARE_IID(IClassFactory, IID_IClassFactory);
