// Code-page conversion: UTF-8 (the ANSI and OEM code page here), 1252 and
// ISO 8859-1; and CompareString.
#include <climits>
#include <string_view>

#include "errhandlingapi.h"
#include "win32/text_unicode.h"
#include "winerror.h"
#include "winnls.h"

namespace {

using namespace velk::text;

// Converts text between byte encodings and UTF-16 and compares strings, following the Win32
// calling rules. A code-page number is first resolved to one of the supported encodings, which
// picks the decoder or encoder for the loop. Both conversion directions check their arguments,
// settle the source length, then pass one character at a time to an Output that either writes or
// just counts. Failures set the thread's last error and return 0, so a result of 0 is kept for
// failure. The comparison calls share one template that ends in either a unit-by-unit or a
// user-order comparison.
enum class Page { invalid, utf8, cp1252, latin1 };

constexpr UINT kSystemCodePage = CP_UTF8;

// The symbolic selectors for the ANSI, OEM and thread pages resolve to UTF-8, in step with
// kSystemCodePage, which GetACP and GetOEMCP return.
Page resolve(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case CP_UTF8: return Page::utf8;
    case 1252: return Page::cp1252;
    case 28591: return Page::latin1;
    default: return Page::invalid;
  }
}

// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1
// controls of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80 to 0x9F on page 1252, the byte value is already the code point. Byte 0x80 there
// takes table entry 0 and becomes 0x20AC.
char16_t single_to_unicode(Page page, unsigned char b) {
  if (page == Page::cp1252 && b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
  return b;
}

// -1 when the code page has no byte for `cp`.
int unicode_to_single(Page page, char32_t cp) {
  if (cp < 0x80) return int(cp);
  if (page == Page::latin1) return cp < 0x100 ? int(cp) : -1;
  // The range 0x80 to 0x9F must not pass here, because page 1252 puts other characters on most of
  // those bytes. The reverse table search below settles it: 0x20AC is found at index 0 and gives
  // 0x80, while code point 0x80 is absent and gives -1.
  if (cp >= 0xA0 && cp < 0x100) return int(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp) return 0x80 + i;
  return -1;
}

int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Output of a known capacity (0: count only).
template <class C>
class Output {
 public:
  // The callers have already rejected a negative capacity, which the cast would turn into a huge
  // one.
  Output(C* buf, int cap) : buf_(buf), cap_(size_t(cap)) {}
  // False when a real buffer is full.
  bool put(const C* units, size_t k) {
    // The units of one character go in together or not at all, so a full buffer never ends in half
    // a surrogate pair or a cut UTF-8 sequence. Characters stored earlier stay in the buffer.
    if (cap_ && n_ + k > cap_) return false;
    for (size_t i = 0; i < k; ++i)
      if (cap_) buf_[n_ + i] = units[i];
    n_ += k;
    return true;
  }
  size_t size() const { return n_; }

 private:
  C* buf_;
  size_t cap_;
  size_t n_ = 0;
};

// A source length of -1 means terminated text, while 0 and other negatives are rejected. A null
// destination is accepted with capacity 0 alone, and converting a buffer onto itself is refused
// because output could overwrite unread input.
template <class In, class Out>
bool bad_arguments(const In* src, int n_src, const Out* dst, int n_dst) {
  return !src || n_src == 0 || n_src < -1 || n_dst < 0 || (!dst && n_dst > 0) ||
         (dst && static_cast<const void*>(src) == static_cast<const void*>(dst));
}

template <class C>
size_t source_length(const C* src, int n) {
  if (n != -1) return size_t(n);
  size_t k = 0;
  while (src[k]) ++k;
  // Counts the terminator, so it is converted too and shows in the result: "ab" with length -1
  // gives 3. With an explicit length no terminator is added.
  return k + 1;
}

// The count can outgrow int even though the source length fits, since one UTF-16 unit may need
// three UTF-8 bytes.
int finish(size_t n) { return n > size_t(INT_MAX) ? fail(ERROR_INVALID_PARAMETER) : int(n); }

}  // namespace

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int cb_src, LPWSTR dst, int cch_dst) {
  const Page page = resolve(code_page);
  if (page == Page::invalid || bad_arguments(src, cb_src, dst, cch_dst)) return fail(ERROR_INVALID_PARAMETER);
  // The test is on the number passed in, not on the resolved page, so CP_ACP converts as UTF-8 yet
  // still accepts the older flags.
  const DWORD allowed = code_page == CP_UTF8
                            ? DWORD(MB_ERR_INVALID_CHARS)
                            : DWORD(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  if (flags & ~allowed) return fail(ERROR_INVALID_FLAGS);
  const size_t n = source_length(src, cb_src);
  Output<char16_t> out(dst, cch_dst);
  for (size_t i = 0; i < n;) {
    // A code point above 0xFFFF takes two UTF-16 units.
    char16_t units[2];
    size_t k = 1;
    if (page == Page::utf8) {
      char32_t cp;
      bool valid;
      i += utf8_decode(src + i, n - i, cp, valid);
      // Without the flag, the code point the decoder hands back for a bad sequence is encoded and
      // the conversion goes on.
      if (!valid && (flags & MB_ERR_INVALID_CHARS)) return fail(ERROR_NO_UNICODE_TRANSLATION);
      k = utf16_encode(cp, units);
    } else {
      units[0] = single_to_unicode(page, (unsigned char)src[i++]);
    }
    if (!out.put(units, k)) return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  return finish(out.size());
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int cch_src, LPSTR dst, int cb_dst,
                               LPCSTR default_char, LPBOOL used_default_char) {
  const Page page = resolve(code_page);
  if (page == Page::invalid || bad_arguments(src, cch_src, dst, cb_dst)) return fail(ERROR_INVALID_PARAMETER);
  // Named explicitly, CP_UTF8 refuses the default-character arguments; CP_ACP reaches the same
  // encoder but may carry them.
  if (code_page == CP_UTF8) {
    if (default_char || used_default_char) return fail(ERROR_INVALID_PARAMETER);
    if (flags & ~DWORD(WC_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);
  }
  const char fallback = default_char ? default_char[0] : '?';
  bool used_default = false;
  const size_t n = source_length(src, cch_src);
  Output<char> out(dst, cb_dst);
  for (size_t i = 0; i < n;) {
    char32_t cp;
    bool valid;
    i += utf16_decode(src + i, n - i, cp, valid);
    char bytes[4];
    size_t k = 1;
    if (page == Page::utf8) {
      if (!valid && (flags & WC_ERR_INVALID_CHARS)) return fail(ERROR_NO_UNICODE_TRANSLATION);
      used_default |= !valid;
      k = utf8_encode(cp, bytes);
    } else {
      // An ill-formed surrogate and a character the page lacks end alike: the fallback byte is
      // written and the default is reported as used.
      const int b = valid ? unicode_to_single(page, cp) : -1;
      used_default |= b < 0;
      bytes[0] = b < 0 ? fallback : char(b);
    }
    if (!out.put(bytes, k)) return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // Written on success alone; the early returns above leave the caller's flag untouched.
  if (used_default_char) *used_default_char = used_default ? TRUE : FALSE;
  return finish(out.size());
}

UINT WINAPI GetACP(void) { return kSystemCodePage; }
UINT WINAPI GetOEMCP(void) { return kSystemCodePage; }

// The selectors such as CP_ACP are not page numbers themselves, so this does not go through
// resolve and answers FALSE for them.
BOOL WINAPI IsValidCodePage(UINT code_page) {
  return (code_page == CP_UTF8 || code_page == 1252 || code_page == 28591) ? TRUE : FALSE;
}

BOOL WINAPI GetCPInfo(UINT code_page, LPCPINFO info) {
  const Page page = resolve(code_page);
  if (!info || page == Page::invalid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *info = CPINFO{};
  info->MaxCharSize = page == Page::utf8 ? 4 : 1;
  info->DefaultChar[0] = '?';
  return TRUE;
}

// The supported pages are single-byte or UTF-8, and neither kind has double-byte lead bytes.
BOOL WINAPI IsDBCSLeadByte(BYTE) { return FALSE; }
BOOL WINAPI IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }

namespace {

// Length -1 means terminated text and 0 is a valid empty string. Of the flags, just the two
// ignore-case ones have an effect. The CSTR_ results are nonzero, which leaves 0 for bad
// arguments.
template <class C>
int compare_strings(DWORD flags, const C* a, int cch_a, const C* b, int cch_b, bool ordinal) {
  if (!a || !b || cch_a < -1 || cch_b < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  using View = std::basic_string_view<C>;
  const View va = cch_a == -1 ? View(a) : View(a, size_t(cch_a));
  const View vb = cch_b == -1 ? View(b) : View(b, size_t(cch_b));
  const bool ignore_case = flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE);
  int r;
  if (ordinal) {
    r = 0;
    const size_t n = va.size() < vb.size() ? va.size() : vb.size();
    for (size_t i = 0; i < n && !r; ++i) {
      // Folding to upper case affects order as well as equality: 'a' becomes 0x41 and sorts before
      // '_' (0x5F), though unfolded it sorts after.
      const char16_t x = ignore_case ? unicode_upper(char16_t(va[i])) : char16_t(va[i]);
      const char16_t y = ignore_case ? unicode_upper(char16_t(vb[i])) : char16_t(vb[i]);
      if (x != y) r = x < y ? -1 : 1;
    }
    // With an equal common part the shorter string is less, so "ab" comes before "abc".
    if (!r && va.size() != vb.size()) r = va.size() < vb.size() ? -1 : 1;
  } else {
    r = compare_user(va, vb, ignore_case);
  }
  return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

}  // namespace

int WINAPI CompareStringW(LCID, DWORD flags, LPCWSTR a, int cch_a, LPCWSTR b, int cch_b) {
  return compare_strings(flags, a, cch_a, b, cch_b, false);
}

int WINAPI CompareStringA(LCID, DWORD flags, LPCSTR a, int cch_a, LPCSTR b, int cch_b) {
  return compare_strings(flags, a, cch_a, b, cch_b, false);
}

int WINAPI CompareStringOrdinal(LPCWSTR a, int cch_a, LPCWSTR b, int cch_b, BOOL ignore_case) {
  return compare_strings(ignore_case ? DWORD(NORM_IGNORECASE) : 0, a, cch_a, b, cch_b, true);
}
