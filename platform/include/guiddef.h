// GUIDs, their comparison, and the tie between an interface and its IID.
#pragma once

#ifdef __cplusplus
#include <cstring>
#else
#include <string.h>
#endif

#include "minwindef.h"

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const FMTID& REFFMTID;

// Each GUID constant is one inline definition shared by every translation
// unit; INITGUID is accepted and has no effect.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
// C passes GUIDs by pointer (the same call as a C++ reference), and each
// translation unit holds its own copy of the constants it uses.
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
typedef const FMTID* REFFMTID;

#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  __attribute__((unused)) static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif
#define DEFINE_OLEGUID(name, l, w1, w2) DEFINE_GUID(name, l, w1, w2, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)

DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

#ifdef __cplusplus

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
constexpr bool operator<(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
  return false;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#define InlineIsEqualGUID(a, b) IsEqualGUID(a, b)

namespace velk {

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, at
// compile time.
constexpr int hexval(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr GUID guid_from_string(const char* s) {
  if (*s == '{') ++s;
  auto hex = [&](int digits) {
    unsigned long long v = 0;
    for (int i = 0; i < digits; ++i) {
      if (*s == '-') ++s;
      int h = hexval(*s++);
      if (h < 0) throw "bad GUID text";
      v = v * 16 + h;
    }
    return v;
  };
  GUID g{};
  g.Data1 = (DWORD)hex(8);
  g.Data2 = (WORD)hex(4);
  g.Data3 = (WORD)hex(4);
  for (int i = 0; i < 8; ++i) g.Data4[i] = (BYTE)hex(2);
  return g;
}

// Specialised for each interface through VELK_DECLARE_IID.
template <class T>
struct iid_of;

}  // namespace velk

// Ties interface `itf` to the IID constant `iid` so __uuidof(itf) and
// IID_PPV_ARGS work.
#define VELK_DECLARE_IID(itf, iid)                    \
  template <>                                         \
  struct velk::iid_of<itf> {                          \
    static constexpr const GUID& value() { return iid; } \
  }
#define VELK_DECLARE_UUID(itf, text)                                     \
  template <>                                                            \
  struct velk::iid_of<itf> {                                             \
    static constexpr GUID guid = velk::guid_from_string(text);           \
    static constexpr const GUID& value() { return guid; }                \
  }

#define __uuidof(x) (::velk::iid_of<std::remove_cv_t<std::remove_reference_t<std::remove_pointer_t<x>>>>::value())

#include <type_traits>

template <class T>
void** IID_PPV_ARGS_Helper(T** pp) {
  return reinterpret_cast<void**>(pp);
}
#define IID_PPV_ARGS(ppType) \
  ::velk::iid_of<std::remove_cv_t<std::remove_pointer_t<std::remove_pointer_t<decltype(ppType)>>>>::value(), IID_PPV_ARGS_Helper(ppType)

#else

static inline int IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(a, b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#define InlineIsEqualGUID(a, b) IsEqualGUID(a, b)

// C has no __uuidof: a tie only names the interface's incomplete struct.
#define VELK_DECLARE_IID(itf, iid) typedef struct itf itf
#define VELK_DECLARE_UUID(itf, text) typedef struct itf itf

#endif  // __cplusplus
