// Property stores: values addressed by PROPERTYKEY.
#pragma once

#include "propidl.h"
#include "unknwn.h"

// Names a property by a format GUID plus a number within it, and gives stores an interface to
// list, read and write values under such keys. Changes made with SetValue are made lasting by
// Commit.
typedef struct _tagpropertykey {
  GUID fmtid;
  DWORD pid;
} PROPERTYKEY;
#define REFPROPERTYKEY const PROPERTYKEY&

// Compares the number first, so the GUID is examined only when the numbers match.
inline bool IsEqualPropertyKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

#define DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, pid) \
  inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, pid}

DEFINE_GUID(IID_IPropertyStore, 0x886d8eeb, 0x8cf2, 0x4446, 0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99);
struct IPropertyStore : public IUnknown {
  STDMETHOD(GetCount)(DWORD* cProps) = 0;
  STDMETHOD(GetAt)(DWORD iProp, PROPERTYKEY* pkey) = 0;
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
  // The caller keeps ownership of `propvar` and still clears it.
  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
  STDMETHOD(Commit)() = 0;
};
VELK_DECLARE_IID(IPropertyStore, IID_IPropertyStore);
