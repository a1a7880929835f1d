// strsafe.h: copies, appends and formatting that always terminate.
#include "strsafe.h"

#include <algorithm>

#include "win32/format.h"
#include "win32/text_unicode.h"

namespace {

using velk::text::length_within;

// A destination of 0 or too many characters is refused; an empty string is
// left where there is room.
template <class C>
bool valid_dest(C* dst, size_t cch) {
  if (dst && cch > 0 && cch <= STRSAFE_MAX_CCH) return true;
  // An oversized cch still leaves an empty string, because one character of room is enough for
  // that; a null or zero-sized destination is not touched.
  if (dst && cch > 0) dst[0] = 0;
  return false;
}

// Copies at most `max` characters of `src` into dst[0, room), truncating to
// room - 1 with a terminator.
template <class C>
HRESULT put(C* dst, size_t room, const C* src, size_t max) {
  // Scanning stops at room, so a long source is not read past what could fit. A null source counts
  // as empty and leaves just the terminator.
  const size_t n = src ? length_within(src, std::min(max, room)) : 0;
  // n equal to room means there is no place for the terminator: with room 4, abc fits, while abcd
  // is cut to abc and reported. A max below room can never get here, so a copy limited by max
  // succeeds.
  if (n >= room) {
    std::copy(src, src + room - 1, dst);
    dst[room - 1] = 0;
    return STRSAFE_E_INSUFFICIENT_BUFFER;
  }
  std::copy(src, src + n, dst);
  dst[n] = 0;
  return S_OK;
}

template <class C>
HRESULT copy_n(C* dst, size_t cch, const C* src, size_t max) {
  if (!valid_dest(dst, cch)) return STRSAFE_E_INVALID_PARAMETER;
  if (max > STRSAFE_MAX_CCH) {
    dst[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return put(dst, cch, src, max);
}

template <class C>
HRESULT cat_n(C* dst, size_t cch, const C* src, size_t max) {
  // Unlike copy_n, a refusal here writes nothing, so text already in dst survives a bad argument.
  if (!dst || cch == 0 || cch > STRSAFE_MAX_CCH || max > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  const size_t at = length_within(dst, cch);
  // No terminator within cch means there is no end to append to. Otherwise at is below cch, and
  // put gets at least the one character the old terminator occupies, which it overwrites.
  if (at == cch) return STRSAFE_E_INVALID_PARAMETER;
  return put(dst + at, cch - at, src, max);
}

template <class C>
HRESULT length(const C* s, size_t cch_max, size_t* out) {
  // cch_max counts the terminator, so a string of 3 needs at least 4. Bad arguments set n to
  // cch_max without reading s, and every failure reports a length of 0.
  const size_t n = (s && cch_max <= STRSAFE_MAX_CCH) ? length_within(s, cch_max) : cch_max;
  const bool ok = s && cch_max <= STRSAFE_MAX_CCH && n < cch_max;
  if (out) *out = ok ? n : 0;
  return ok ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}

template <class C>
HRESULT format_into(C* dst, size_t cch, const C* fmt, va_list args) {
  if (!valid_dest(dst, cch)) return STRSAFE_E_INVALID_PARAMETER;
  if (!fmt) {
    dst[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  // One character is held back for the terminator. With cch 4, a text of 3 succeeds; a text of 4
  // returns n = 4, is cut to 3 and gives the error.
  const size_t n = velk::fmt::vformat(dst, cch - 1, fmt, args);
  dst[std::min(n, cch - 1)] = 0;
  return n > cch - 1 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

// Byte counts become character counts; an odd byte is not usable.
template <class C>
size_t chars(size_t cb) {
  // Too large a count becomes one past the limit, which the checks in the callers refuse. A single
  // byte for wide text becomes 0 characters and is refused too.
  return cb / sizeof(C) <= STRSAFE_MAX_CCH ? cb / sizeof(C) : size_t(STRSAFE_MAX_CCH) + 1;
}

}  // namespace

// Has to be the whole body of a function whose last named parameter is fmt, since it declares args
// and hr and returns. The result is held in hr so that va_end runs before the return.
#define VELK_VPRINTF(dst, n)            \
  va_list args;                         \
  va_start(args, fmt);                  \
  const HRESULT hr = format_into(dst, n, fmt, args);   \
  va_end(args);                         \
  return hr

HRESULT WINAPI StringCchPrintfW(LPWSTR dst, size_t cch, LPCWSTR fmt, ...) { VELK_VPRINTF(dst, cch); }
HRESULT WINAPI StringCchVPrintfW(LPWSTR dst, size_t cch, LPCWSTR fmt, va_list args) {
  return format_into(dst, cch, fmt, args);
}
// The limit as max stands for the whole source; the room in dst is what cuts it.
HRESULT WINAPI StringCchCopyW(LPWSTR dst, size_t cch, LPCWSTR src) { return copy_n(dst, cch, src, STRSAFE_MAX_CCH); }
HRESULT WINAPI StringCchCopyNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t n) { return copy_n(dst, cch, src, n); }
HRESULT WINAPI StringCchCatW(LPWSTR dst, size_t cch, LPCWSTR src) { return cat_n(dst, cch, src, STRSAFE_MAX_CCH); }
HRESULT WINAPI StringCchCatNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t n) { return cat_n(dst, cch, src, n); }
HRESULT WINAPI StringCchLengthW(LPCWSTR s, size_t cch_max, size_t* out) { return length(s, cch_max, out); }
HRESULT WINAPI StringCbPrintfW(LPWSTR dst, size_t cb, LPCWSTR fmt, ...) { VELK_VPRINTF(dst, chars<WCHAR>(cb)); }
HRESULT WINAPI StringCbVPrintfW(LPWSTR dst, size_t cb, LPCWSTR fmt, va_list args) {
  return format_into(dst, chars<WCHAR>(cb), fmt, args);
}
HRESULT WINAPI StringCbCopyW(LPWSTR dst, size_t cb, LPCWSTR src) {
  return copy_n(dst, chars<WCHAR>(cb), src, STRSAFE_MAX_CCH);
}
HRESULT WINAPI StringCbCatW(LPWSTR dst, size_t cb, LPCWSTR src) {
  return cat_n(dst, chars<WCHAR>(cb), src, STRSAFE_MAX_CCH);
}
HRESULT WINAPI StringCbLengthW(LPCWSTR s, size_t cb_max, size_t* out) {
  const HRESULT hr = length(s, chars<WCHAR>(cb_max), out);
  // The length comes back in characters and is scaled to bytes; on failure it is 0 and stays 0.
  if (out) *out *= sizeof(WCHAR);
  return hr;
}

HRESULT WINAPI StringCchPrintfA(LPSTR dst, size_t cch, LPCSTR fmt, ...) { VELK_VPRINTF(dst, cch); }
HRESULT WINAPI StringCchVPrintfA(LPSTR dst, size_t cch, LPCSTR fmt, va_list args) {
  return format_into(dst, cch, fmt, args);
}
HRESULT WINAPI StringCchCopyA(LPSTR dst, size_t cch, LPCSTR src) { return copy_n(dst, cch, src, STRSAFE_MAX_CCH); }
HRESULT WINAPI StringCchCopyNA(LPSTR dst, size_t cch, LPCSTR src, size_t n) { return copy_n(dst, cch, src, n); }
HRESULT WINAPI StringCchCatA(LPSTR dst, size_t cch, LPCSTR src) { return cat_n(dst, cch, src, STRSAFE_MAX_CCH); }
HRESULT WINAPI StringCchLengthA(LPCSTR s, size_t cch_max, size_t* out) { return length(s, cch_max, out); }
// A char is one byte, so the byte count serves directly as the character count.
HRESULT WINAPI StringCbPrintfA(LPSTR dst, size_t cb, LPCSTR fmt, ...) { VELK_VPRINTF(dst, cb); }
HRESULT WINAPI StringCbCopyA(LPSTR dst, size_t cb, LPCSTR src) { return copy_n(dst, cb, src, STRSAFE_MAX_CCH); }
HRESULT WINAPI StringCbCatA(LPSTR dst, size_t cb, LPCSTR src) { return cat_n(dst, cb, src, STRSAFE_MAX_CCH); }
