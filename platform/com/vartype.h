// Facts about variant types shared by VARIANT and SAFEARRAY code.
#pragma once

#include "oleauto.h"

namespace velk::com {

// Size of one value of a scalar type as a VARIANT member or array element;
// 0 when `vt` is not a type a VARIANT may hold by value.
inline size_t vt_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// A type a VARIANT may hold directly (VT_EMPTY and VT_NULL included).
inline bool vt_valid_value(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_NULL || (vt != VT_VARIANT && vt_size(vt)); }

// Deep-copies one array element or referenced value of type `vt` from `src`
// to uninitialised `dst`.
HRESULT copy_element(VARTYPE vt, void* dst, const void* src);
// Releases what one element of type `vt` owns.
void clear_element(VARTYPE vt, void* p);

}  // namespace velk::com
