// GUID text, ProgIDs and new GUIDs.
#include <random>
#include <string>

#include "com/comobj.h"
#include "core/text.h"
#include "winreg.h"

namespace {

// Converts GUIDs to and from their braced text, resolves ProgIDs through the registry and makes
// new GUIDs. Formatting all ends in format_guid and parsing in parse_guid, so both directions
// share one fixed layout. The ProgID lookups go through read_class_default, one reading a class's
// GUID text and the other its ProgID. Strings returned through an LPOLESTR pointer are in task
// memory that the caller frees with CoTaskMemFree.
constexpr int kGuidChars = 38;  // {8-4-4-4-12}, without the terminator

// Writes the 38 characters of `g` in upper case.
void format_guid(const GUID& g, OLECHAR* out) {
  static const char kHex[] = "0123456789ABCDEF";
  int n = 0;
  auto put = [&](unsigned long long v, int digits) {
    // Highest digit first, with leading zeros kept: 0x1F in four digits gives 001F.
    for (int i = digits - 1; i >= 0; --i) out[n++] = OLECHAR(kHex[(v >> (4 * i)) & 0xF]);
  };
  out[n++] = u'{';
  put(g.Data1, 8);
  out[n++] = u'-';
  put(g.Data2, 4);
  out[n++] = u'-';
  put(g.Data3, 4);
  out[n++] = u'-';
  // Data4 is a byte array, printed in memory order; its first two bytes form the fourth group and
  // the other six the last.
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  out[n++] = u'-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  out[n++] = u'}';
}

int hex_digit(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case).
bool parse_guid(const OLECHAR* s, GUID* out) {
  static const char kShape[] = "{________-____-____-____-____________}";
  for (int i = 0; i < kGuidChars; ++i) {
    // Stopping at the terminator keeps the scan from reading past the end of a short string.
    if (!s[i]) return false;
    if (kShape[i] == '_') {
      if (hex_digit(s[i]) < 0) return false;
    } else if (s[i] != OLECHAR(kShape[i])) {
      return false;
    }
  }
  // Text after the closing brace is refused as well.
  if (s[kGuidChars]) return false;
  int pos = 1;
  auto take = [&](int digits) {
    unsigned long long v = 0;
    for (int i = 0; i < digits; ++i) {
      // The shape is already verified, so a dash here can only be a group separator. After Data1
      // takes positions 1 to 8, position 9 is skipped and Data2 starts at 10.
      if (s[pos] == u'-') ++pos;
      v = v * 16 + unsigned(hex_digit(s[pos++]));
    }
    return v;
  };
  GUID g{};
  g.Data1 = DWORD(take(8));
  g.Data2 = WORD(take(4));
  g.Data3 = WORD(take(4));
  for (int i = 0; i < 8; ++i) g.Data4[i] = BYTE(take(2));
  *out = g;
  return true;
}

HRESULT guid_to_task_string(REFGUID g, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  StringFromGUID2(g, *out, kGuidChars + 1);
  return S_OK;
}

}  // namespace

namespace velk::com {

// The default value of HKEY_CLASSES_ROOT\<key>, as text.
bool read_class_default(const std::u16string& key, std::u16string& out) {
  HKEY hk = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hk) != ERROR_SUCCESS) return false;
  DWORD type = 0, bytes = 0;
  bool ok = false;
  // The null value name selects the key's default value, and the null buffer asks only for its
  // type and byte count.
  if (RegQueryValueExW(hk, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // Sized from the first query plus one character, so 78 bytes give room for 40. If the value
    // outgrows that before the second query, the query fails and so does the call.
    std::u16string buf(bytes / sizeof(WCHAR) + 1, u'\0');
    DWORD got = DWORD(buf.size() * sizeof(WCHAR));
    if (RegQueryValueExW(hk, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) == ERROR_SUCCESS) {
      // Stored text may or may not include its terminator, so the length comes from the bytes
      // received and trailing zeros are then dropped.
      buf.resize(got / sizeof(WCHAR));
      while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
      out = buf;
      ok = true;
    }
  }
  RegCloseKey(hk);
  return ok;
}


std::u16string guid_text(REFGUID g) {
  OLECHAR buf[kGuidChars + 1];
  StringFromGUID2(g, buf, kGuidChars + 1);
  // Copies 38 characters, leaving out the terminator.
  return std::u16string(buf, kGuidChars);
}

}  // namespace velk::com

EXTERN_C int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // The buffer must hold 39 characters, terminator included; a smaller one is left untouched.
  if (!lpsz || cchMax < kGuidChars + 1) return 0;
  format_guid(rguid, lpsz);
  lpsz[kGuidChars] = 0;
  return kGuidChars + 1;
}

EXTERN_C HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  return guid_to_task_string(rclsid, lplpsz);
}

EXTERN_C HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return guid_to_task_string(rclsid, lplpsz); }

EXTERN_C HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!lpsz) {
    *lpiid = GUID_NULL;
    return S_OK;
  }
  return parse_guid(lpsz, lpiid) ? S_OK : E_INVALIDARG;
}

EXTERN_C HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {
    *pclsid = GUID_NULL;
    return S_OK;
  }
  // An opening brace commits the text to being a GUID; a malformed one is not retried as a ProgID.
  if (lpsz[0] == u'{') return parse_guid(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
  HRESULT hr = CLSIDFromProgID(lpsz, pclsid);
  // Failures other than CO_E_CLASSSTRING, running out of memory included, are also reported as
  // CO_E_CLASSSTRING.
  return hr == CO_E_CLASSSTRING || SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

EXTERN_C HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  try {
    std::u16string text;
    if (!velk::com::read_class_default(std::u16string(lpszProgID) + u"\\CLSID", text)) return CO_E_CLASSSTRING;
    return parse_guid(text.c_str(), lpclsid) ? S_OK : CO_E_CLASSSTRING;
  } catch (...) {
    // Building the key can throw, and the exception must not leave a C interface.
    return E_OUTOFMEMORY;
  }
}

EXTERN_C HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  try {
    std::u16string progid;
    if (!velk::com::read_class_default(u"CLSID\\" + velk::com::guid_text(clsid) + u"\\ProgID", progid))
      return REGDB_E_CLASSNOTREG;
    *lplpszProgID = velk::com::co_strdup(progid);
    return *lplpszProgID ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// A random (version 4) GUID.
EXTERN_C HRESULT WINAPI CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  try {
    std::random_device rd;
    BYTE b[16];
    for (int i = 0; i < 16; i += 4) {
      // Each draw supplies 32 bits, so four of them fill the 16 bytes.
      uint32_t v = rd();
      for (int k = 0; k < 4; ++k) b[i + k] = BYTE(v >> (8 * k));
    }
    pguid->Data1 = DWORD(b[0]) << 24 | DWORD(b[1]) << 16 | DWORD(b[2]) << 8 | b[3];
    pguid->Data2 = WORD(b[4] << 8 | b[5]);
    pguid->Data3 = WORD(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) pguid->Data4[i] = b[8 + i];
    // For example, 0xABCD becomes 0x4BCD.
    pguid->Data3 = WORD((pguid->Data3 & 0x0FFF) | 0x4000);       // version 4
    // For example, 0xFF becomes 0xBF; with the version bits this leaves 122 random bits.
    pguid->Data4[0] = BYTE((pguid->Data4[0] & 0x3F) | 0x80);     // the standard variant
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}
