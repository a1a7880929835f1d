// The Windows C runtime's string calls on UTF-16 text (WCHAR = char16_t),
// their secure "_s" forms, the narrow calls glibc lacks, the Win32 lstr*
// and Char* calls, and the printf family with the Windows rules.
//
// The char16_t functions are C++ overloads beside glibc's wchar_t ones
// (C sees the C-linkage calls only).
// Case-insensitive CRT calls (_wcsicmp, _stricmp, _wcslwr, towlower on a
// WCHAR) fold ASCII only, as the CRT's "C" locale does; the Win32 calls
// (lstrcmpiW, CharLowerW, CompareStringW) use Unicode simple case mapping.
// The "_s" calls return 0, EINVAL, ERANGE or STRUNCATE, set errno to the
// same value and leave an empty string in the destination on error.
#pragma once

#ifdef __cplusplus
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <type_traits>
#else
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>
#endif

#include "minwindef.h"

#ifndef _ERRNO_T_DEFINED
#define _ERRNO_T_DEFINED
typedef int errno_t;
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif

// ---- Wide strings ---------------------------------------------------------

#ifdef __cplusplus

size_t wcslen(const char16_t* s);
size_t wcsnlen(const char16_t* s, size_t max);
char16_t* wcscpy(char16_t* dst, const char16_t* src);
char16_t* wcsncpy(char16_t* dst, const char16_t* src, size_t count);
char16_t* wcscat(char16_t* dst, const char16_t* src);
char16_t* wcsncat(char16_t* dst, const char16_t* src, size_t count);
// -1, 0 or 1, comparing code units as unsigned values.
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, size_t count);
const char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcschr(char16_t* s, char16_t c);
const char16_t* wcsrchr(const char16_t* s, char16_t c);
char16_t* wcsrchr(char16_t* s, char16_t c);
const char16_t* wcsstr(const char16_t* s, const char16_t* find);
char16_t* wcsstr(char16_t* s, const char16_t* find);
const char16_t* wcspbrk(const char16_t* s, const char16_t* set);
char16_t* wcspbrk(char16_t* s, const char16_t* set);
size_t wcsspn(const char16_t* s, const char16_t* set);
size_t wcscspn(const char16_t* s, const char16_t* set);
char16_t* wcstok(char16_t* s, const char16_t* delim, char16_t** context);
// The two-argument form keeps its position per thread.
char16_t* wcstok(char16_t* s, const char16_t* delim);
char16_t* wcstok_s(char16_t* s, const char16_t* delim, char16_t** context);
// malloc'ed copy; free() it.
char16_t* _wcsdup(const char16_t* s);
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count);
int wcsicmp(const char16_t* a, const char16_t* b);
int wcsnicmp(const char16_t* a, const char16_t* b, size_t count);
char16_t* _wcslwr(char16_t* s);
char16_t* _wcsupr(char16_t* s);
errno_t _wcslwr_s(char16_t* s, size_t size);
errno_t _wcsupr_s(char16_t* s, size_t size);
errno_t wcscpy_s(char16_t* dst, size_t size, const char16_t* src);
errno_t wcsncpy_s(char16_t* dst, size_t size, const char16_t* src, size_t count);
errno_t wcscat_s(char16_t* dst, size_t size, const char16_t* src);
errno_t wcsncat_s(char16_t* dst, size_t size, const char16_t* src, size_t count);

inline char16_t* wmemcpy(char16_t* d, const char16_t* s, size_t n) {
  return n ? (char16_t*)memcpy(d, s, n * sizeof(char16_t)) : d;
}
inline char16_t* wmemmove(char16_t* d, const char16_t* s, size_t n) {
  return n ? (char16_t*)memmove(d, s, n * sizeof(char16_t)) : d;
}
inline char16_t* wmemset(char16_t* d, char16_t c, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = c;
  return d;
}
inline int wmemcmp(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
inline const char16_t* wmemchr(const char16_t* s, char16_t c, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] == c) return s + i;
  return nullptr;
}
inline char16_t* wmemchr(char16_t* s, char16_t c, size_t n) {
  return const_cast<char16_t*>(wmemchr(static_cast<const char16_t*>(s), c, n));
}

// Numbers. "long" results keep the 32-bit range of the original platform
// (clamped with ERANGE); the 64-bit forms use the full range.
long wcstol(const char16_t* s, char16_t** end, int radix);
unsigned long wcstoul(const char16_t* s, char16_t** end, int radix);
long long wcstoll(const char16_t* s, char16_t** end, int radix);
unsigned long long wcstoull(const char16_t* s, char16_t** end, int radix);
long long _wcstoi64(const char16_t* s, char16_t** end, int radix);
unsigned long long _wcstoui64(const char16_t* s, char16_t** end, int radix);
double wcstod(const char16_t* s, char16_t** end);
float wcstof(const char16_t* s, char16_t** end);
int _wtoi(const char16_t* s);
long _wtol(const char16_t* s);
long long _wtoi64(const char16_t* s);
double _wtof(const char16_t* s);
char16_t* _itow(int value, char16_t* buf, int radix);
char16_t* _ltow(LONG value, char16_t* buf, int radix);
char16_t* _ultow(ULONG value, char16_t* buf, int radix);
char16_t* _i64tow(long long value, char16_t* buf, int radix);
char16_t* _ui64tow(unsigned long long value, char16_t* buf, int radix);
errno_t _itow_s(int value, char16_t* buf, size_t size, int radix);
errno_t _ltow_s(LONG value, char16_t* buf, size_t size, int radix);
errno_t _ultow_s(ULONG value, char16_t* buf, size_t size, int radix);
errno_t _i64tow_s(long long value, char16_t* buf, size_t size, int radix);
errno_t _ui64tow_s(unsigned long long value, char16_t* buf, size_t size, int radix);

// Character classes and case for a WCHAR. Templates so that only a
// char16_t argument picks them; any other type still reaches glibc's
// wint_t functions. Digits and case change are ASCII only (the CRT's "C"
// locale); the letter, space and punctuation classes are Unicode's.
namespace velk::text {
bool unicode_alpha(char16_t c);
bool unicode_alnum(char16_t c);
bool unicode_space(char16_t c);
bool unicode_upper_case(char16_t c);
bool unicode_lower_case(char16_t c);
bool unicode_punct(char16_t c);
}  // namespace velk::text
#define VELK_WCHAR_ONLY template <class T, std::enable_if_t<std::is_same_v<T, char16_t>, int> = 0>
VELK_WCHAR_ONLY inline char16_t towlower(T c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
VELK_WCHAR_ONLY inline char16_t towupper(T c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
VELK_WCHAR_ONLY inline int iswdigit(T c) { return c >= u'0' && c <= u'9'; }
VELK_WCHAR_ONLY inline int iswxdigit(T c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
VELK_WCHAR_ONLY inline int iswspace(T c) { return velk::text::unicode_space(c); }
VELK_WCHAR_ONLY inline int iswalpha(T c) { return velk::text::unicode_alpha(c); }
VELK_WCHAR_ONLY inline int iswalnum(T c) { return velk::text::unicode_alnum(c); }
VELK_WCHAR_ONLY inline int iswupper(T c) { return velk::text::unicode_upper_case(c); }
VELK_WCHAR_ONLY inline int iswlower(T c) { return velk::text::unicode_lower_case(c); }
VELK_WCHAR_ONLY inline int iswpunct(T c) { return velk::text::unicode_punct(c); }
#undef VELK_WCHAR_ONLY
#endif  // __cplusplus

// ---- Narrow strings -------------------------------------------------------

EXTERN_C int _stricmp(const char* a, const char* b);
EXTERN_C int _strnicmp(const char* a, const char* b, size_t count);
EXTERN_C int stricmp(const char* a, const char* b);
EXTERN_C int strnicmp(const char* a, const char* b, size_t count);
EXTERN_C char* _strdup(const char* s);
EXTERN_C char* _strlwr(char* s);
EXTERN_C char* _strupr(char* s);
EXTERN_C errno_t _strlwr_s(char* s, size_t size);
EXTERN_C errno_t _strupr_s(char* s, size_t size);
EXTERN_C errno_t strcpy_s(char* dst, size_t size, const char* src);
EXTERN_C errno_t strncpy_s(char* dst, size_t size, const char* src, size_t count);
EXTERN_C errno_t strcat_s(char* dst, size_t size, const char* src);
EXTERN_C errno_t strncat_s(char* dst, size_t size, const char* src, size_t count);
EXTERN_C char* _itoa(int value, char* buf, int radix);
EXTERN_C char* _ltoa(LONG value, char* buf, int radix);
EXTERN_C char* _ultoa(ULONG value, char* buf, int radix);
EXTERN_C char* _i64toa(long long value, char* buf, int radix);
EXTERN_C char* _ui64toa(unsigned long long value, char* buf, int radix);
EXTERN_C errno_t _itoa_s(int value, char* buf, size_t size, int radix);
EXTERN_C errno_t _i64toa_s(long long value, char* buf, size_t size, int radix);
EXTERN_C long long _atoi64(const char* s);
EXTERN_C long long _strtoi64(const char* s, char** end, int radix);
EXTERN_C unsigned long long _strtoui64(const char* s, char** end, int radix);

// ---- Win32 string calls ---------------------------------------------------

// lstrcmpW orders as the user locale does for letters: case-insensitively
// first, then lower case before upper case. lstrcmpiW folds Unicode case.
// Both return -1, 0 or 1. A null pointer counts as an empty string.
EXTERN_C int WINAPI lstrlenW(LPCWSTR s);
EXTERN_C LPWSTR WINAPI lstrcpyW(LPWSTR dst, LPCWSTR src);
EXTERN_C LPWSTR WINAPI lstrcpynW(LPWSTR dst, LPCWSTR src, int max);
EXTERN_C LPWSTR WINAPI lstrcatW(LPWSTR dst, LPCWSTR src);
EXTERN_C int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b);
EXTERN_C int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b);
EXTERN_C int WINAPI lstrlenA(LPCSTR s);
EXTERN_C LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src);
EXTERN_C LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int max);
EXTERN_C LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src);
EXTERN_C int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
EXTERN_C int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
// A pointer whose high bits are zero is a single character, returned
// converted in the low word.
EXTERN_C LPWSTR WINAPI CharLowerW(LPWSTR s);
EXTERN_C LPWSTR WINAPI CharUpperW(LPWSTR s);
EXTERN_C DWORD WINAPI CharLowerBuffW(LPWSTR s, DWORD len);
EXTERN_C DWORD WINAPI CharUpperBuffW(LPWSTR s, DWORD len);

#define lstrlen lstrlenW
#define lstrcpy lstrcpyW
#define lstrcpyn lstrcpynW
#define lstrcat lstrcatW
#define lstrcmp lstrcmpW
#define lstrcmpi lstrcmpiW
#define CharLower CharLowerW
#define CharUpper CharUpperW
#define CharLowerBuff CharLowerBuffW
#define CharUpperBuff CharUpperBuffW

// ---- printf with the Windows rules ----------------------------------------
//
// In a wide format %s and %c take WCHAR text and %S / %C narrow text; in a
// narrow format the other way round; h always means narrow and l / w wide.
// Narrow text is UTF-8 (the ANSI code page here). %ld is 32 bits as on the
// original platform; I64, ll, I, z, j and t are 64 bits. %p prints 16
// upper-case hex digits. A null string prints "(null)". Floating point
// follows the current Windows CRT: "inf", "nan", "nan(snan)", "nan(ind)"
// (upper case for E F G A), two-digit exponents, %a with 13 hex digits by
// default. An unknown conversion prints its letter; %n stores nothing.

#ifdef __cplusplus
// ISO form: at most `count` characters including the terminator; -1 when
// the text did not fit (then truncated and terminated).
int swprintf(char16_t* buf, size_t count, const char16_t* fmt, ...);
int vswprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list args);
// Legacy form without a size.
int _swprintf(char16_t* buf, const char16_t* fmt, ...);
int _vswprintf(char16_t* buf, const char16_t* fmt, va_list args);
// -1 (buffer emptied, errno ERANGE) when the text and terminator do not fit.
int swprintf_s(char16_t* buf, size_t size, const char16_t* fmt, ...);
int vswprintf_s(char16_t* buf, size_t size, const char16_t* fmt, va_list args);
// Writes at most `count` characters; terminates only when there is room.
// Returns the length, or -1 when the text was longer than `count`.
int _snwprintf(char16_t* buf, size_t count, const char16_t* fmt, ...);
int _vsnwprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list args);
// At most `count` characters (or as many as fit with _TRUNCATE), always
// terminated; -1 when truncated.
int _snwprintf_s(char16_t* buf, size_t size, size_t count, const char16_t* fmt, ...);
int _vsnwprintf_s(char16_t* buf, size_t size, size_t count, const char16_t* fmt, va_list args);
// Length the text would have, without the terminator.
int _scwprintf(const char16_t* fmt, ...);
int _vscwprintf(const char16_t* fmt, va_list args);
#endif  // __cplusplus

EXTERN_C int sprintf_s(char* buf, size_t size, const char* fmt, ...);
EXTERN_C int vsprintf_s(char* buf, size_t size, const char* fmt, va_list args);
EXTERN_C int _snprintf(char* buf, size_t count, const char* fmt, ...);
EXTERN_C int _vsnprintf(char* buf, size_t count, const char* fmt, va_list args);
EXTERN_C int _snprintf_s(char* buf, size_t size, size_t count, const char* fmt, ...);
EXTERN_C int _vsnprintf_s(char* buf, size_t size, size_t count, const char* fmt, va_list args);
EXTERN_C int _scprintf(const char* fmt, ...);
EXTERN_C int _vscprintf(const char* fmt, va_list args);

// wsprintf: at most 1024 characters with the terminator, no floating point
// (a float conversion prints its letter and takes no argument). Returns the
// characters stored, without the terminator.
EXTERN_C int WINAPIV wsprintfW(LPWSTR buf, LPCWSTR fmt, ...);
EXTERN_C int WINAPI wvsprintfW(LPWSTR buf, LPCWSTR fmt, va_list args);
EXTERN_C int WINAPIV wsprintfA(LPSTR buf, LPCSTR fmt, ...);
EXTERN_C int WINAPI wvsprintfA(LPSTR buf, LPCSTR fmt, va_list args);
#define wsprintf wsprintfW
#define wvsprintf wvsprintfW

// ---- Array forms that take the size from the destination -------------------

#ifdef __cplusplus

template <size_t N>
inline errno_t wcscpy_s(char16_t (&dst)[N], const char16_t* src) {
  return wcscpy_s(dst, N, src);
}
template <size_t N>
inline errno_t wcsncpy_s(char16_t (&dst)[N], const char16_t* src, size_t count) {
  return wcsncpy_s(dst, N, src, count);
}
template <size_t N>
inline errno_t wcscat_s(char16_t (&dst)[N], const char16_t* src) {
  return wcscat_s(dst, N, src);
}
template <size_t N>
inline errno_t wcsncat_s(char16_t (&dst)[N], const char16_t* src, size_t count) {
  return wcsncat_s(dst, N, src, count);
}
template <size_t N>
inline errno_t _wcslwr_s(char16_t (&s)[N]) {
  return _wcslwr_s(s, N);
}
template <size_t N>
inline errno_t _wcsupr_s(char16_t (&s)[N]) {
  return _wcsupr_s(s, N);
}
template <size_t N>
inline errno_t _itow_s(int value, char16_t (&buf)[N], int radix) {
  return _itow_s(value, buf, N, radix);
}
template <size_t N>
inline errno_t _i64tow_s(long long value, char16_t (&buf)[N], int radix) {
  return _i64tow_s(value, buf, N, radix);
}
template <size_t N>
inline errno_t strcpy_s(char (&dst)[N], const char* src) {
  return strcpy_s(dst, N, src);
}
template <size_t N>
inline errno_t strncpy_s(char (&dst)[N], const char* src, size_t count) {
  return strncpy_s(dst, N, src, count);
}
template <size_t N>
inline errno_t strcat_s(char (&dst)[N], const char* src) {
  return strcat_s(dst, N, src);
}
template <size_t N>
inline errno_t _itoa_s(int value, char (&buf)[N], int radix) {
  return _itoa_s(value, buf, N, radix);
}

// The variadic array forms pass their list to the va_list call, with the
// destination size (and a count where the call takes one) in front.
#define VELK_ARRAY_PRINTF(name, vname, C)                            \
  template <size_t N>                                                \
  inline int name(C (&buf)[N], const C* fmt, ...) {                  \
    va_list args;                                                    \
    va_start(args, fmt);                                             \
    const int r = vname(buf, N, fmt, args);                          \
    va_end(args);                                                    \
    return r;                                                        \
  }                                                                  \
  template <size_t N>                                                \
  inline int vname(C (&buf)[N], const C* fmt, va_list args) {        \
    return vname(buf, N, fmt, args);                                 \
  }
#define VELK_ARRAY_PRINTF_N(name, vname, C)                                  \
  template <size_t N>                                                        \
  inline int name(C (&buf)[N], size_t count, const C* fmt, ...) {            \
    va_list args;                                                            \
    va_start(args, fmt);                                                     \
    const int r = vname(buf, N, count, fmt, args);                           \
    va_end(args);                                                            \
    return r;                                                                \
  }                                                                          \
  template <size_t N>                                                        \
  inline int vname(C (&buf)[N], size_t count, const C* fmt, va_list args) {  \
    return vname(buf, N, count, fmt, args);                                  \
  }
VELK_ARRAY_PRINTF(swprintf, vswprintf, char16_t)
VELK_ARRAY_PRINTF(swprintf_s, vswprintf_s, char16_t)
VELK_ARRAY_PRINTF(sprintf_s, vsprintf_s, char)
VELK_ARRAY_PRINTF_N(_snwprintf_s, _vsnwprintf_s, char16_t)
VELK_ARRAY_PRINTF_N(_snprintf_s, _vsnprintf_s, char)
#undef VELK_ARRAY_PRINTF
#undef VELK_ARRAY_PRINTF_N
#endif  // __cplusplus
