// PROPVARIANT: the tagged value of property stores.
#pragma once

#include <cstring>

#include "combaseapi.h"
#include "oleauto.h"
#include "wtypes.h"

// Holds one value of a property store: `vt` says which union member is valid, and PropVariantInit
// and PropVariantClear manage its lifetime. Initialise before first use, because clearing acts on
// whatever `vt` and pointer it finds.
typedef struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CLSID* puuid;
    BSTR bstrVal;
    LPSTR pszVal;
    LPWSTR pwszVal;
    IUnknown* punkVal;
  };
} PROPVARIANT, *LPPROPVARIANT;
typedef const PROPVARIANT* REFPROPVARIANT_PTR;
#define REFPROPVARIANT const PROPVARIANT&

// All-zero bytes give VT_EMPTY, which is 0. Nothing is freed, so use PropVariantClear on a value
// that is already in use.
inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(PROPVARIANT)); }

// Frees what the value owns and leaves it VT_EMPTY.
inline HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (!pvar) return S_OK;
  switch (pvar->vt) {
    case VT_BSTR:
      SysFreeString(pvar->bstrVal);
      break;
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_CLSID:
      // These three share the union's storage and the task allocator, so one pointer member serves
      // for all.
      CoTaskMemFree(pvar->pwszVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (pvar->punkVal) pvar->punkVal->Release();
      break;
    default:
      break;
  }
  // Resetting the tag makes a second clear harmless.
  PropVariantInit(pvar);
  return S_OK;
}
