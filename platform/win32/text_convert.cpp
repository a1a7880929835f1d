// Number <-> text conversions of the C runtime on UTF-16 and narrow text,
// with the value ranges of the original platform (long is 32 bits).
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32/text_unicode.h"
#include "winstring.h"

namespace {

// Parses and prints numbers for both narrow and UTF-16 text through shared templates. Integer
// parsing runs in two stages: scan_integer produces a sign and a 64-bit magnitude, then to_signed
// or to_unsigned fits them to the range the exported call passes in. Floating-point parsing copies
// the ASCII part and leaves the work to strtod_l in the "C" locale. Printing goes the other way,
// from a magnitude to digits, with the bounded calls working in a local buffer first. Errors are
// reported through errno, and by the bounded calls also as the return value.
template <class C>
bool is_space(C c) {
  using U = std::make_unsigned_t<C>;
  return velk::text::unicode_space(char16_t(U(c))) && (sizeof(C) > 1 || U(c) < 0x80);
}

// Declared ahead because digit_of calls it with a char32_t argument, and such a call is looked up
// where the template is defined.
int digit_value(char32_t c);
template <class C>
int digit_of(C c) {
  return digit_value(char32_t(std::make_unsigned_t<C>(c)));
}

int digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'z') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return int(c - 'A' + 10);
  // Larger than the highest radix, 36, so a non-digit, the terminator included, ends the digit
  // loop.
  return 99;
}

// strtol-style scan: white space, sign, optional 0x / 0 prefix, digits.
// `magnitude` saturates at UINT64_MAX with `overflow` set.
template <class C>
struct Scan {
  unsigned long long magnitude = 0;
  bool negative = false;
  bool overflow = false;
  bool ok = false;
  // First character after the digits, or the start of the text when no number was found.
  const C* end = nullptr;
};

template <class C>
Scan<C> scan_integer(const C* s, int radix) {
  Scan<C> r;
  r.end = s;
  if (!s || radix < 0 || radix == 1 || radix > 36) {
    errno = EINVAL;
    return r;
  }
  const C* p = s;
  while (is_space(*p)) ++p;
  if (*p == '-' || *p == '+') r.negative = (*p++ == '-');
  // The prefix counts only when a hex digit follows it. "0xg" therefore reads as 0 with the end at
  // 'x'. The tests run left to right, so none looks past the terminator.
  if ((radix == 0 || radix == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_of(p[2]) < 16) {
    p += 2;
    radix = 16;
  } else if (radix == 0) {
    // The leading 0 stays in place as a digit, so a lone "0" still counts as a number.
    radix = (p[0] == '0') ? 8 : 10;
  }
  const C* digits = p;
  for (int d; (d = digit_of(*p)) < radix; ++p) {
    // Tests for overflow before multiplying. In radix 10 with 1844674407370955161 so far, digit 5
    // still fits and gives exactly UINT64_MAX, while digit 6 lowers the bound to
    // 1844674407370955160 and overflows. Later digits are still consumed, so `end` lands after the
    // whole number.
    if (r.magnitude > (UINT64_MAX - unsigned(d)) / unsigned(radix)) r.overflow = true;
    if (!r.overflow) r.magnitude = r.magnitude * unsigned(radix) + unsigned(d);
  }
  // White space or a sign without digits is no number, so `end` still points at the start of the
  // text and errno is not touched.
  if (p == digits) return r;
  if (r.overflow) r.magnitude = UINT64_MAX;
  r.ok = true;
  r.end = p;
  return r;
}

template <class C>
void set_end(const Scan<C>& r, C** end) {
  if (end) *end = const_cast<C*>(r.end);
}

// Signed result clamped to [min, max].
template <class C>
long long to_signed(const C* s, C** end, int radix, long long min, long long max) {
  const Scan<C> r = scan_integer(s, radix);
  set_end(r, end);
  if (!r.ok) return 0;
  // Negating `min` directly would overflow. For INT32_MIN, -(min + 1) is 2147483647, and adding 1
  // after the cast gives 2147483648.
  const unsigned long long limit = r.negative ? (unsigned long long)(-(min + 1)) + 1 : (unsigned long long)max;
  // A saturated magnitude exceeds either limit, so this test covers 64-bit overflow as well.
  if (r.magnitude > limit) {
    errno = ERANGE;
    return r.negative ? min : max;
  }
  // The subtraction is done unsigned, which lets a magnitude of 2^63 become INT64_MIN without
  // signed overflow.
  return r.negative ? (long long)(0 - r.magnitude) : (long long)r.magnitude;
}

// Unsigned result of `max`'s width; a minus sign negates it there.
template <class C>
unsigned long long to_unsigned(const C* s, C** end, int radix, unsigned long long max) {
  const Scan<C> r = scan_integer(s, radix);
  set_end(r, end);
  if (!r.ok) return 0;
  if (r.magnitude > max) {
    errno = ERANGE;
    return max;
  }
  // "-1" with a 32-bit `max` gives 0xFFFFFFFF: the mask cuts the 64-bit negation to the target
  // width.
  return r.negative ? (0 - r.magnitude) & max : r.magnitude;
}

// Created on first use and kept for the life of the process. It fixes '.' as the decimal point,
// whatever setlocale has chosen.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return loc;
}

template <class C>
double to_double(const C* s, C** end) {
  // Preset to the start of the text, leading space included, which is the answer for every return
  // without a number.
  if (end) *end = const_cast<C*>(s);
  if (!s) {
    errno = EINVAL;
    return 0;
  }
  const C* p = s;
  while (is_space(*p)) ++p;
  std::string ascii;
  // One char is stored per source character, so an offset in the copy is also an offset from `p`.
  // Stopping at the first non-ASCII character keeps that true.
  for (const C* q = p; *q && std::make_unsigned_t<C>(*q) < 0x80; ++q) ascii += char(*q);
  char* stop = nullptr;
  const double v = strtod_l(ascii.c_str(), &stop, c_locale());
  if (stop == ascii.c_str()) return 0;
  // For " 1.5x", `p` is at index 1 and strtod_l consumes three characters, so the end is index 4.
  if (end) *end = const_cast<C*>(p + (stop - ascii.c_str()));
  return v;
}

// The text of `value` in `radix`; `negative` puts a minus sign in front.
template <class C>
size_t integer_text(unsigned long long value, bool negative, int radix, C* out) {
  C tmp[72];
  size_t n = 0;
  // The body runs at least once, so 0 prints as "0". Digits come out lowest first and are reversed
  // below.
  do {
    const int d = int(value % unsigned(radix));
    tmp[n++] = C(d < 10 ? '0' + d : 'a' + d - 10);
    value /= unsigned(radix);
  } while (value);
  size_t k = 0;
  if (negative) out[k++] = C('-');
  while (n) out[k++] = tmp[--n];
  out[k] = 0;
  return k;
}

bool radix_ok(int radix) { return radix >= 2 && radix <= 36; }

// Windows rule: only radix 10 shows a sign; other radixes print the bits.
template <class C, class S>
C* itoa_any(S value, C* buf, int radix) {
  using U = std::make_unsigned_t<S>;
  if (!buf) return buf;
  if (!radix_ok(radix)) {
    buf[0] = 0;
    return buf;
  }
  const bool negative = std::is_signed_v<S> && radix == 10 && value < 0;
  // The negation is unsigned, so the lowest value has a magnitude too. Otherwise the value is
  // taken at its own width first: -1 as an int in radix 16 prints ffffffff, not sixteen digits.
  const unsigned long long magnitude = negative ? 0 - (unsigned long long)(long long)value : (unsigned long long)U(value);
  integer_text(magnitude, negative, radix, buf);
  return buf;
}

template <class C, class S>
errno_t itoa_s_any(S value, C* buf, size_t size, int radix) {
  if (!buf || size == 0) {
    errno = EINVAL;
    return EINVAL;
  }
  if (!radix_ok(radix)) {
    buf[0] = 0;
    errno = EINVAL;
    return EINVAL;
  }
  // Large enough for the longest result, so the length is known before the caller's buffer is
  // touched.
  C tmp[72];
  itoa_any(value, tmp, radix);
  size_t n = 0;
  while (tmp[n]) ++n;
  // The terminator needs a place as well: 100 has three digits and fails with size 3 but fits size
  // 4.
  if (n + 1 > size) {
    buf[0] = 0;
    errno = ERANGE;
    return ERANGE;
  }
  for (size_t i = 0; i <= n; ++i) buf[i] = tmp[i];
  return 0;
}

}  // namespace

// The 32-bit limits apply whatever the width of long is here: "3000000000" gives 2147483647 and
// ERANGE.
long wcstol(const char16_t* s, char16_t** end, int radix) { return long(to_signed(s, end, radix, INT32_MIN, INT32_MAX)); }
unsigned long wcstoul(const char16_t* s, char16_t** end, int radix) {
  return (unsigned long)to_unsigned(s, end, radix, UINT32_MAX);
}
long long wcstoll(const char16_t* s, char16_t** end, int radix) { return to_signed(s, end, radix, INT64_MIN, INT64_MAX); }
unsigned long long wcstoull(const char16_t* s, char16_t** end, int radix) {
  return to_unsigned(s, end, radix, UINT64_MAX);
}
long long _wcstoi64(const char16_t* s, char16_t** end, int radix) { return wcstoll(s, end, radix); }
unsigned long long _wcstoui64(const char16_t* s, char16_t** end, int radix) { return wcstoull(s, end, radix); }
double wcstod(const char16_t* s, char16_t** end) { return to_double(s, end); }
float wcstof(const char16_t* s, char16_t** end) { return float(to_double(s, end)); }
int _wtoi(const char16_t* s) { return int(wcstol(s, nullptr, 10)); }
long _wtol(const char16_t* s) { return wcstol(s, nullptr, 10); }
long long _wtoi64(const char16_t* s) { return wcstoll(s, nullptr, 10); }
double _wtof(const char16_t* s) { return wcstod(s, nullptr); }

// The parameter type of each call in this group fixes the width at which negative values print in
// radixes other than 10.
char16_t* _itow(int value, char16_t* buf, int radix) { return itoa_any(value, buf, radix); }
char16_t* _ltow(LONG value, char16_t* buf, int radix) { return itoa_any(value, buf, radix); }
char16_t* _ultow(ULONG value, char16_t* buf, int radix) { return itoa_any(value, buf, radix); }
char16_t* _i64tow(long long value, char16_t* buf, int radix) { return itoa_any(value, buf, radix); }
char16_t* _ui64tow(unsigned long long value, char16_t* buf, int radix) { return itoa_any(value, buf, radix); }
errno_t _itow_s(int value, char16_t* buf, size_t size, int radix) { return itoa_s_any(value, buf, size, radix); }
errno_t _ltow_s(LONG value, char16_t* buf, size_t size, int radix) { return itoa_s_any(value, buf, size, radix); }
errno_t _ultow_s(ULONG value, char16_t* buf, size_t size, int radix) { return itoa_s_any(value, buf, size, radix); }
errno_t _i64tow_s(long long value, char16_t* buf, size_t size, int radix) {
  return itoa_s_any(value, buf, size, radix);
}
errno_t _ui64tow_s(unsigned long long value, char16_t* buf, size_t size, int radix) {
  return itoa_s_any(value, buf, size, radix);
}

char* _itoa(int value, char* buf, int radix) { return itoa_any(value, buf, radix); }
char* _ltoa(LONG value, char* buf, int radix) { return itoa_any(value, buf, radix); }
char* _ultoa(ULONG value, char* buf, int radix) { return itoa_any(value, buf, radix); }
char* _i64toa(long long value, char* buf, int radix) { return itoa_any(value, buf, radix); }
char* _ui64toa(unsigned long long value, char* buf, int radix) { return itoa_any(value, buf, radix); }
errno_t _itoa_s(int value, char* buf, size_t size, int radix) { return itoa_s_any(value, buf, size, radix); }
errno_t _i64toa_s(long long value, char* buf, size_t size, int radix) { return itoa_s_any(value, buf, size, radix); }
// The cast is needed because a bare nullptr gives the template no C** to deduce from.
long long _atoi64(const char* s) { return to_signed(s, (char**)nullptr, 10, INT64_MIN, INT64_MAX); }
long long _strtoi64(const char* s, char** end, int radix) { return to_signed(s, end, radix, INT64_MIN, INT64_MAX); }
unsigned long long _strtoui64(const char* s, char** end, int radix) { return to_unsigned(s, end, radix, UINT64_MAX); }
