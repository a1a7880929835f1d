// Creation functions of the module's filters, for the factory table.
#pragma once

#include <new>

#include "streams.h"

namespace velkwriter {

// Builds a filter of class T, whose constructor takes (outer, result).
template <class T>
CUnknown* NewFilter(LPUNKNOWN pUnk, HRESULT* phr) {
  T* p = new (std::nothrow) T(pUnk, phr);
  if (!p) *phr = E_OUTOFMEMORY;
  return p;
}

CUnknown* CALLBACK CreateFileWriter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateSmartTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateInfTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateNullRenderer(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace velkwriter
