// BSTR: UTF-16 text with its byte length in the 4 bytes before the first
// character and a terminator after the last. The block starts 8 bytes before
// the text so the text stays 8-byte aligned.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "oleauto.h"

namespace {

constexpr size_t kHeader = 8;
// The largest byte length that fits the prefix with room for the terminator.
constexpr size_t kMaxBytes = 0xFFFFFFFFu - kHeader - sizeof(OLECHAR);

char* block_of(BSTR b) { return reinterpret_cast<char*>(b) - kHeader; }

// A BSTR of `bytes` bytes copied from `src` (may be null) and terminated.
BSTR make(const void* src, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // Two terminating zero bytes after the text, plus one more so an odd byte
  // length still ends in a whole zero character.
  char* block = static_cast<char*>(std::malloc(kHeader + bytes + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  uint32_t len = static_cast<uint32_t>(bytes);
  std::memcpy(block + kHeader - sizeof(len), &len, sizeof(len));
  char* text = block + kHeader;
  if (src) std::memcpy(text, src, bytes);
  std::memset(text + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

size_t length_of(const OLECHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

EXTERN_C BSTR WINAPI SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return make(psz, length_of(psz) * sizeof(OLECHAR));
}

EXTERN_C BSTR WINAPI SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  return make(pch, size_t(cch) * sizeof(OLECHAR));
}

EXTERN_C BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) { return make(psz, len); }

EXTERN_C INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  // `psz` may point into the old string: copy before freeing.
  BSTR n = make(psz, size_t(len) * sizeof(OLECHAR));
  if (!n) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = n;
  return TRUE;
}

EXTERN_C INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  if (!psz) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(length_of(psz)));
}

EXTERN_C void WINAPI SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(block_of(bstrString));
}

EXTERN_C UINT WINAPI SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t len;
  std::memcpy(&len, reinterpret_cast<char*>(bstr) - sizeof(len), sizeof(len));
  return len;
}

EXTERN_C UINT WINAPI SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }
