// UTF-8 / UTF-16 code-point steps and character classes shared by the
// string, code-page and formatting functions.
#pragma once

#include <cstddef>
#include <string_view>

#include "winstring.h"

namespace velk::text {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from UTF-8 at `s` with `n` bytes available. Returns the
// bytes used (at least 1). An ill-formed sequence yields U+FFFD, consumes
// its longest well-formed prefix and clears `valid`. A NUL byte never
// continues a sequence, so NUL-terminated text can pass n = SIZE_MAX.
size_t utf8_decode(const char* s, size_t n, char32_t& cp, bool& valid);
// Writes `cp` as UTF-8 (1 to 4 bytes) and returns the count.
size_t utf8_encode(char32_t cp, char* out);
size_t utf8_length(char32_t cp);
// One code point from UTF-16; a lone surrogate yields U+FFFD and clears
// `valid`.
size_t utf16_decode(const char16_t* s, size_t n, char32_t& cp, bool& valid);
// Writes `cp` as UTF-16 (1 or 2 units) and returns the count.
size_t utf16_encode(char32_t cp, char16_t* out);
// The same steps chosen by the text's type (UTF-8 for char).
inline size_t decode(const char* s, size_t n, char32_t& cp, bool& valid) { return utf8_decode(s, n, cp, valid); }
inline size_t decode(const char16_t* s, size_t n, char32_t& cp, bool& valid) { return utf16_decode(s, n, cp, valid); }
inline size_t encode(char32_t cp, char* out) { return utf8_encode(cp, out); }
inline size_t encode(char32_t cp, char16_t* out) { return utf16_encode(cp, out); }

// Characters before the first NUL, at most `max`.
template <class C>
size_t length_within(const C* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// The C runtime's "C" locale: only ASCII letters change case.
inline char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
inline char16_t ascii_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// The user-locale mapping of the Win32 calls (CharLowerW, lstrcmpiW,
// CompareStringW): Unicode simple case mapping over the BMP.
char16_t unicode_lower(char16_t c);
char16_t unicode_upper(char16_t c);
// unicode_alpha, unicode_space and the other classes are declared in
// winstring.h, whose WCHAR overloads use them.

// The user locale's order (lstrcmpW, CompareStringW): letters compare
// without case first, then lower case sorts before upper case at the first
// place they differ. Narrow text is UTF-8, so only its ASCII letters fold.
// Returns -1, 0 or 1.
int compare_user(std::u16string_view a, std::u16string_view b, bool ignore_case);
int compare_user(std::string_view a, std::string_view b, bool ignore_case);

}  // namespace velk::text
