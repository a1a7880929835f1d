// C runtime string calls on UTF-16 text, their secure forms, the narrow
// calls glibc lacks and the Win32 lstr* / Char* calls.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/text_unicode.h"
#include "winstring.h"

namespace {

using velk::text::ascii_lower;
using velk::text::ascii_upper;

// Implements string copying, searching, splitting, comparing and case mapping for char and
// char16_t with one set of templates, which the exported functions wrap. The bounded copies and
// appends meet in append_n, except the plain copy, which has its own check; on failure they leave
// an empty string where they have a buffer to write to. Tokenizing keeps its position in a
// caller's pointer or, for the two-argument wcstok, in a per-thread one. CRT-style case handling
// covers ASCII, while the lstr and Char calls use the wider Unicode helpers and are more tolerant
// of null.
template <class C>
size_t len(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Callers in these templates take a result equal to `max` to mean that no terminator lies within
// the first `max` characters.
template <class C>
size_t nlen(const C* s, size_t max) {
  return velk::text::length_within(s, max);
}

// Compares as unsigned, so a narrow byte of 0x80 or more sorts after ASCII even where char is
// signed. Passing SIZE_MAX as `count` makes the terminator the only end.
template <class C>
int cmp_n(const C* a, const C* b, size_t count) {
  using U = std::make_unsigned_t<C>;
  for (size_t i = 0; i < count; ++i) {
    const U x = U(a[i]), y = U(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) break;
  }
  return 0;
}

// Folds to lower case before comparing, as the CRT does, and returns the
// difference of the folded characters.
template <class C>
int icmp_n(const C* a, const C* b, size_t count) {
  using U = std::make_unsigned_t<C>;
  for (size_t i = 0; i < count; ++i) {
    // 'A' against '_' gives 0x61 - 0x5F = 2, so the letter sorts after, though cmp_n puts it
    // before.
    const int x = U(ascii_lower(a[i])), y = U(ascii_lower(b[i]));
    if (x != y) return x - y;
    if (!x) break;
  }
  return 0;
}

// Cuts the text in place and stores where to resume. For "a,,b" with "," the first call returns
// "a" and stores the second comma; the next skips it and returns "b". Runs of delimiters therefore
// yield no empty tokens.
template <class C>
C* tok(C* s, const C* delim, C** context) {
  if (!delim || !context) return nullptr;
  C* p = s ? s : *context;
  if (!p) return nullptr;
  auto is_delim = [delim](C c) {
    for (const C* d = delim; *d; ++d)
      if (*d == c) return true;
    return false;
  };
  while (*p && is_delim(*p)) ++p;
  // The stored position is the terminator, so further calls with a null `s` keep returning null.
  if (!*p) {
    *context = p;
    return nullptr;
  }
  C* start = p;
  while (*p && !is_delim(*p)) ++p;
  // Steps past the delimiter it overwrites. At the end of the text it stays put, so the next call
  // does not read beyond the terminator.
  if (*p) *p++ = 0;
  *context = p;
  return start;
}

// The copy comes from malloc, so the caller owns it and releases it with free.
template <class C>
C* dup(const C* s) {
  if (!s) return nullptr;
  const size_t n = len(s) + 1;
  C* r = static_cast<C*>(malloc(n * sizeof(C)));
  if (r) memcpy(r, s, n * sizeof(C));
  return r;
}

template <class C, class F>
C* map_case(C* s, F f) {
  if (s)
    for (C* p = s; *p; ++p) *p = f(*p);
  return s;
}

errno_t fail(errno_t e) {
  errno = e;
  return e;
}

template <class C, class F>
errno_t map_case_s(C* s, size_t size, F f) {
  if (!s) return fail(EINVAL);
  // Without a terminator inside `size`, map_case would run off the end of the buffer, so the text
  // is emptied instead.
  if (size == 0 || nlen(s, size) == size) {
    if (size) s[0] = 0;
    return fail(EINVAL);
  }
  map_case(s, f);
  return 0;
}

template <class C>
errno_t copy_s(C* dst, size_t size, const C* src) {
  if (!dst || size == 0) return fail(EINVAL);
  if (!src) {
    dst[0] = 0;
    return fail(EINVAL);
  }
  // Looks at no more than `size` characters of the source. With size 4, "abc" gives 3 and fits,
  // while "abcd" gives 4 and leaves no room for the terminator.
  const size_t n = nlen(src, size);
  if (n == size) {
    dst[0] = 0;
    return fail(ERANGE);
  }
  // memmove keeps the copy correct when source and destination overlap.
  memmove(dst, src, n * sizeof(C));
  dst[n] = 0;
  return 0;
}

// Appends at most `count` characters of `src` after the first `at`
// characters of `dst`; _TRUNCATE cuts what does not fit.
template <class C>
errno_t append_n(C* dst, size_t size, size_t at, const C* src, size_t count) {
  // Comes before the null check, so a null `src` is accepted when nothing is to be copied.
  if (count == 0) {
    dst[at] = 0;
    return 0;
  }
  if (!src) {
    dst[0] = 0;
    return fail(EINVAL);
  }
  // Callers must pass `at` below `size`, otherwise this wraps around. Size 8 with 3 characters in
  // place leaves room for 4 plus the terminator.
  const size_t room = size - at - 1;
  // For _TRUNCATE, looking one character past the room is enough to learn that the source does not
  // fit. Otherwise the limit is `count`, so a long source is fine as long as the part asked for
  // fits.
  const size_t want = nlen(src, count == _TRUNCATE ? room + 1 : count);
  if (want > room) {
    if (count != _TRUNCATE) {
      dst[0] = 0;
      return fail(ERANGE);
    }
    // Size 4, at 0 and source "abcdef" keeps "abc". Truncation is reported through the return
    // value and does not set errno.
    memmove(dst + at, src, room * sizeof(C));
    dst[at + room] = 0;
    return STRUNCATE;
  }
  memmove(dst + at, src, want * sizeof(C));
  dst[at + want] = 0;
  return 0;
}

template <class C>
errno_t ncopy_s(C* dst, size_t size, const C* src, size_t count) {
  if (!dst || size == 0) return fail(EINVAL);
  return append_n(dst, size, 0, src, count);
}

template <class C>
errno_t ncat_s(C* dst, size_t size, const C* src, size_t count) {
  if (!dst || size == 0) return fail(EINVAL);
  const size_t at = nlen(dst, size);
  // The destination has no terminator within `size`, so there is no valid place to append.
  if (at == size) {
    dst[0] = 0;
    return fail(EINVAL);
  }
  return append_n(dst, size, at, src, count);
}

template <class C>
errno_t cat_s(C* dst, size_t size, const C* src) {
  // Handled here because a null source would reach append_n with count 0 and pass as success.
  if (dst && size && !src) {
    dst[0] = 0;
    return fail(EINVAL);
  }
  const errno_t e = ncat_s(dst, size, src, src ? len(src) : 0);
  return e;
}

}  // namespace

// ---- Wide strings ---------------------------------------------------------

size_t wcslen(const char16_t* s) { return len(s); }
size_t wcsnlen(const char16_t* s, size_t max) { return nlen(s, max); }

char16_t* wcscpy(char16_t* dst, const char16_t* src) {
  memmove(dst, src, (len(src) + 1) * sizeof(char16_t));
  return dst;
}

// Fills the rest of `count` with zeros, but a source of `count` or more characters leaves the
// result without a terminator.
char16_t* wcsncpy(char16_t* dst, const char16_t* src, size_t count) {
  size_t i = 0;
  for (; i < count && src[i]; ++i) dst[i] = src[i];
  for (; i < count; ++i) dst[i] = 0;
  return dst;
}

char16_t* wcscat(char16_t* dst, const char16_t* src) {
  wcscpy(dst + len(dst), src);
  return dst;
}

// Writes a terminator after the copied part, so the destination needs room for up to count + 1
// more characters.
char16_t* wcsncat(char16_t* dst, const char16_t* src, size_t count) {
  char16_t* d = dst + len(dst);
  const size_t n = nlen(src, count);
  memmove(d, src, n * sizeof(char16_t));
  d[n] = 0;
  return dst;
}

int wcscmp(const char16_t* a, const char16_t* b) { return cmp_n(a, b, SIZE_MAX); }
int wcsncmp(const char16_t* a, const char16_t* b, size_t count) { return cmp_n(a, b, count); }

const char16_t* wcschr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    // Tested before the end check, so searching for 0 finds the terminator; wcsrchr keeps the same
    // order.
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}
// The cast to const selects the other overload; without it this function would call itself.
char16_t* wcschr(char16_t* s, char16_t c) { return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c)); }

const char16_t* wcsrchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) return found;
  }
}
char16_t* wcsrchr(char16_t* s, char16_t c) { return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c)); }

const char16_t* wcsstr(const char16_t* s, const char16_t* find) {
  const size_t n = len(find);
  if (!n) return s;
  // cmp_n stops at the first difference, and the terminator of `s` is one, so a match attempt near
  // the end does not read past it.
  for (; *s; ++s)
    if (*s == *find && cmp_n(s, find, n) == 0) return s;
  return nullptr;
}
char16_t* wcsstr(char16_t* s, const char16_t* find) {
  return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(s), find));
}

const char16_t* wcspbrk(const char16_t* s, const char16_t* set) {
  s += wcscspn(s, set);
  return *s ? s : nullptr;
}
char16_t* wcspbrk(char16_t* s, const char16_t* set) {
  return const_cast<char16_t*>(wcspbrk(static_cast<const char16_t*>(s), set));
}

// The check of s[n] must come first, because wcschr finds the terminator of `set` when asked for 0
// and the loop would run on.
size_t wcsspn(const char16_t* s, const char16_t* set) {
  size_t n = 0;
  while (s[n] && wcschr(set, s[n])) ++n;
  return n;
}

size_t wcscspn(const char16_t* s, const char16_t* set) {
  size_t n = 0;
  while (s[n] && !wcschr(set, s[n])) ++n;
  return n;
}

char16_t* wcstok(char16_t* s, const char16_t* delim, char16_t** context) { return tok(s, delim, context); }
// Adds errno to the plain form: a missing delimiter set, or nothing to continue from, reports
// EINVAL.
char16_t* wcstok_s(char16_t* s, const char16_t* delim, char16_t** context) {
  if (!delim || !context || (!s && !*context)) {
    errno = EINVAL;
    return nullptr;
  }
  return tok(s, delim, context);
}
char16_t* wcstok(char16_t* s, const char16_t* delim) {
  // Each thread has its own position, so threads do not disturb one another, but two scans
  // interleaved on one thread would.
  static thread_local char16_t* position = nullptr;
  return tok(s, delim, &position);
}

char16_t* _wcsdup(const char16_t* s) { return dup(s); }

int _wcsicmp(const char16_t* a, const char16_t* b) { return icmp_n(a, b, SIZE_MAX); }
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count) { return icmp_n(a, b, count); }
int wcsicmp(const char16_t* a, const char16_t* b) { return icmp_n(a, b, SIZE_MAX); }
int wcsnicmp(const char16_t* a, const char16_t* b, size_t count) { return icmp_n(a, b, count); }

// Maps ASCII letters alone and leaves other characters unchanged, unlike CharLowerW.
char16_t* _wcslwr(char16_t* s) { return map_case(s, [](char16_t c) { return ascii_lower(c); }); }
char16_t* _wcsupr(char16_t* s) { return map_case(s, [](char16_t c) { return ascii_upper(c); }); }
errno_t _wcslwr_s(char16_t* s, size_t size) {
  return map_case_s(s, size, [](char16_t c) { return ascii_lower(c); });
}
errno_t _wcsupr_s(char16_t* s, size_t size) {
  return map_case_s(s, size, [](char16_t c) { return ascii_upper(c); });
}

errno_t wcscpy_s(char16_t* dst, size_t size, const char16_t* src) { return copy_s(dst, size, src); }
errno_t wcsncpy_s(char16_t* dst, size_t size, const char16_t* src, size_t count) {
  return ncopy_s(dst, size, src, count);
}
errno_t wcscat_s(char16_t* dst, size_t size, const char16_t* src) { return cat_s(dst, size, src); }
errno_t wcsncat_s(char16_t* dst, size_t size, const char16_t* src, size_t count) {
  return ncat_s(dst, size, src, count);
}

// ---- Narrow strings -------------------------------------------------------

int _stricmp(const char* a, const char* b) { return icmp_n(a, b, SIZE_MAX); }
int _strnicmp(const char* a, const char* b, size_t count) { return icmp_n(a, b, count); }
int stricmp(const char* a, const char* b) { return icmp_n(a, b, SIZE_MAX); }
int strnicmp(const char* a, const char* b, size_t count) { return icmp_n(a, b, count); }
char* _strdup(const char* s) { return dup(s); }
char* _strlwr(char* s) { return map_case(s, [](char c) { return ascii_lower(c); }); }
char* _strupr(char* s) { return map_case(s, [](char c) { return ascii_upper(c); }); }
errno_t _strlwr_s(char* s, size_t size) {
  return map_case_s(s, size, [](char c) { return ascii_lower(c); });
}
errno_t _strupr_s(char* s, size_t size) {
  return map_case_s(s, size, [](char c) { return ascii_upper(c); });
}
errno_t strcpy_s(char* dst, size_t size, const char* src) { return copy_s(dst, size, src); }
errno_t strncpy_s(char* dst, size_t size, const char* src, size_t count) { return ncopy_s(dst, size, src, count); }
errno_t strcat_s(char* dst, size_t size, const char* src) { return cat_s(dst, size, src); }
errno_t strncat_s(char* dst, size_t size, const char* src, size_t count) { return ncat_s(dst, size, src, count); }

// ---- Win32 ----------------------------------------------------------------

namespace {

// A null string counts as empty, so two nulls compare equal and null against "" does too.
template <class C>
int user_compare(const C* a, const C* b, bool ignore_case) {
  using View = std::basic_string_view<C>;
  return velk::text::compare_user(a ? View(a) : View(), b ? View(b) : View(), ignore_case);
}

// `max` includes the terminator: max 4 copies at most three characters. A null source produces an
// empty string, and max 0 or less writes nothing.
template <class C>
C* copy_n_terminated(C* dst, const C* src, int max) {
  if (!dst || max <= 0) return dst;
  int i = 0;
  if (src)
    for (; i < max - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

// The capacity of `dst` is not known here; the caller must have room for both texts and one
// terminator.
template <class C>
C* append(C* dst, const C* src) {
  if (!dst) return nullptr;
  if (!src) return dst;
  const size_t at = len(dst), n = len(src);
  memmove(dst + at, src, (n + 1) * sizeof(C));
  return dst;
}

// The Char calls accept a character in place of a pointer: when the bits above the low 16 are
// zero, the value is the character itself.
bool is_single_char(const void* p) { return (uintptr_t(p) >> 16) == 0; }

template <char16_t (*F)(char16_t)>
LPWSTR map_chars(LPWSTR s) {
  // The mapped character goes back in the same form, so passing 'a' to CharUpperW returns 'A' as a
  // pointer value. Null also takes this path and is not dereferenced.
  if (is_single_char(s)) return reinterpret_cast<LPWSTR>(uintptr_t(F(char16_t(uintptr_t(s)))));
  for (LPWSTR p = s; *p; ++p) *p = F(*p);
  return s;
}

// Works by count alone: zeros inside the buffer do not end it, and no terminator is needed or
// added.
template <char16_t (*F)(char16_t)>
DWORD map_buffer(LPWSTR s, DWORD n) {
  if (!s) return 0;
  for (DWORD i = 0; i < n; ++i) s[i] = F(s[i]);
  return n;
}

}  // namespace

int WINAPI lstrlenW(LPCWSTR s) { return s ? int(len(s)) : 0; }
// INT32_MAX serves as no limit, so the destination must be large enough for the whole source.
LPWSTR WINAPI lstrcpyW(LPWSTR dst, LPCWSTR src) { return copy_n_terminated(dst, src, INT32_MAX); }
LPWSTR WINAPI lstrcpynW(LPWSTR dst, LPCWSTR src, int max) { return copy_n_terminated(dst, src, max); }
LPWSTR WINAPI lstrcatW(LPWSTR dst, LPCWSTR src) { return append(dst, src); }
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) { return user_compare(a, b, false); }
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) { return user_compare(a, b, true); }
int WINAPI lstrlenA(LPCSTR s) { return s ? int(len(s)) : 0; }
LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) { return copy_n_terminated(dst, src, INT32_MAX); }
LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int max) { return copy_n_terminated(dst, src, max); }
LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src) { return append(dst, src); }
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) { return user_compare(a, b, false); }
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return user_compare(a, b, true); }

LPWSTR WINAPI CharLowerW(LPWSTR s) { return map_chars<velk::text::unicode_lower>(s); }
LPWSTR WINAPI CharUpperW(LPWSTR s) { return map_chars<velk::text::unicode_upper>(s); }
DWORD WINAPI CharLowerBuffW(LPWSTR s, DWORD n) { return map_buffer<velk::text::unicode_lower>(s, n); }
DWORD WINAPI CharUpperBuffW(LPWSTR s, DWORD n) { return map_buffer<velk::text::unicode_upper>(s, n); }
