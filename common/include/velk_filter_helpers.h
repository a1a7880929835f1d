// Small pieces every filter module of the system writes the same way.
#pragma once

#include <new>

#include "ocidl.h"
#include "streams.h"

namespace velk {

// Factory-template creation of a filter whose constructor takes
// (LPUNKNOWN, HRESULT*): null with *phr set when it cannot be made.
template <class T>
CUnknown* CreateFilterInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  T* f = new (std::nothrow) T(pUnk, phr);
  if (!f) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (FAILED(*phr)) {
    delete f;
    return nullptr;
  }
  return f;
}

// ISpecifyPropertyPages::GetPages naming one page.
inline HRESULT GetSinglePage(CAUUID* pPages, const GUID& page) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 1;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) {
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = page;
  return S_OK;
}

}  // namespace velk
