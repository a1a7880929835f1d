/*
 * Steps through UTF-8 and UTF-16 text one code point at a time, and maps, classifies and compares
 * single UTF-16 units. The decoders turn ill-formed input into U+FFFD and still consume at least
 * one unit, so a loop over them moves forward. Case mapping and the letter and punctuation tests
 * settle ASCII themselves, then ask glibc's C.UTF-8 locale, with small Latin-1 rules when it
 * cannot be loaded. The comparison folds both texts through the same case mapping.
 */
#include "win32/text_unicode.h"

#include <clocale>
#include <cwctype>
#include <type_traits>

namespace velk::text {

size_t utf8_decode(const char* s, size_t n, char32_t& cp, bool& valid) {
  // Read before `n` is looked at, so the caller must have at least one byte available.
  const unsigned char b0 = (unsigned char)s[0];
  valid = true;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // Lead byte: number of continuation bytes and the range allowed for the
  // first of them (excludes overlong forms, surrogates and > U+10FFFF).
  int extra;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    cp = kReplacement;
    return 1;
  }
  // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC. A
  // byte that fails the range test is not consumed, so it can start the next sequence; E0 80
  // returns 1 and leaves the 80.
  size_t used = 1;
  for (int k = 0; k < extra; ++k) {
    if (used >= n) break;
    const unsigned char b = (unsigned char)s[used];
    if (b < lo || b > hi) break;
    cp = (cp << 6) | (b & 0x3F);
    ++used;
    // Only the first continuation byte has a narrowed range; later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  if (used != size_t(extra) + 1) {
    valid = false;
    cp = kReplacement;
  }
  return used;
}

size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// `out` needs room for utf8_length(cp) bytes. No terminator is written, and the value itself is
// not checked.
size_t utf8_encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

size_t utf16_decode(const char16_t* s, size_t n, char32_t& cp, bool& valid) {
  const char16_t c = s[0];
  valid = true;
  if (c < 0xD800 || c > 0xDFFF) {
    cp = c;
    return 1;
  }
  if (c <= 0xDBFF && n > 1 && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
    // Ten bits come from each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (s[1] - 0xDC00);
    return 2;
  }
  valid = false;
  cp = kReplacement;
  return 1;
}

size_t utf16_encode(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = char16_t(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = char16_t(0xD800 + (cp >> 10));
  out[1] = char16_t(0xDC00 + (cp & 0x3FF));
  return 2;
}

namespace {

// glibc's C.UTF-8 tables give the Unicode classes whatever locale the
// process runs in; null when the locale is missing.
locale_t utf8_locale() {
  // Created once, on first use. A failed lookup is kept too, so the fallbacks then apply for the
  // life of the process.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  return loc;
}

// Without the locale: ASCII and Latin-1.
bool latin1_upper(char16_t c) { return (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
bool latin1_lower(char16_t c) { return (c >= 0xDF && c <= 0xFF && c != 0xF7); }

}  // namespace

namespace {

// A BMP character through one of glibc's mappings; `fallback` without the
// locale. Surrogates and results outside the BMP keep the character.
char16_t map_bmp(char16_t c, wint_t (*map)(wint_t, locale_t), char16_t fallback) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t loc = utf8_locale();
  if (!loc) return fallback;
  const wint_t r = map(c, loc);
  return r <= 0xFFFF ? char16_t(r) : c;
}

}  // namespace

char16_t unicode_lower(char16_t c) {
  if (c < 0x80) return ascii_lower(c);
  return map_bmp(c, towlower_l, latin1_upper(c) ? char16_t(c + 32) : c);
}

char16_t unicode_upper(char16_t c) {
  if (c < 0x80) return ascii_upper(c);
  // U+00DF and U+00FF are left alone because 32 below them lie unrelated characters: U+00FF would
  // turn into U+00DF.
  return map_bmp(c, towupper_l, (latin1_lower(c) && c != 0xDF && c != 0xFF) ? char16_t(c - 32) : c);
}

bool unicode_alpha(char16_t c) {
  if (c < 0x80) return (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (locale_t loc = utf8_locale()) return iswalpha_l(c, loc) != 0;
  return latin1_upper(c) || latin1_lower(c) || c == 0xAA || c == 0xB5 || c == 0xBA;
}

bool unicode_alnum(char16_t c) { return (c >= u'0' && c <= u'9') || unicode_alpha(c); }

bool unicode_space(char16_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool unicode_upper_case(char16_t c) { return unicode_lower(c) != c; }
// U+00DF has no single-character upper case, so the mapping test alone would miss it.
bool unicode_lower_case(char16_t c) { return unicode_upper(c) != c || (c == 0xDF); }

bool unicode_punct(char16_t c) {
  if (c < 0x80) return c > 0x20 && c < 0x7F && !unicode_alnum(c);
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (locale_t loc = utf8_locale()) return iswpunct_l(c, loc) != 0;
  return c >= 0xA1 && c <= 0xBF && c != 0xAA && c != 0xB5 && c != 0xBA;
}

namespace {

char16_t user_fold(char c) { return char16_t((unsigned char)ascii_lower(c)); }
char16_t user_fold(char16_t c) { return unicode_lower(c); }

// The first folded difference decides, then length, and only then case. "A" against "ab" is
// therefore -1 although the lower case "a" comes second.
template <class C>
int compare_any(std::basic_string_view<C> a, std::basic_string_view<C> b, bool ignore_case) {
  using U = std::make_unsigned_t<C>;
  int tie = 0;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t fx = user_fold(a[i]), fy = user_fold(b[i]);
    if (fx != fy) return fx < fy ? -1 : 1;
    // Remembers only the first place where case differs. The unit already equal to its folded form
    // is the lower case one and sorts first: "aB" against "Ab" gives -1. The cast through U stops
    // a negative char from sign-extending.
    if (!tie && a[i] != b[i]) tie = (char16_t(U(a[i])) == fx) ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return ignore_case ? 0 : tie;
}

}  // namespace

int compare_user(std::u16string_view a, std::u16string_view b, bool ignore_case) {
  return compare_any(a, b, ignore_case);
}
int compare_user(std::string_view a, std::string_view b, bool ignore_case) { return compare_any(a, b, ignore_case); }

}  // namespace velk::text
