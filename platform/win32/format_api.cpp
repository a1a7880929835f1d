// The printf entry points: each one's buffer, terminator and return rules
// over the one engine.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "win32/format.h"
#include "winstring.h"

namespace {

using velk::fmt::vformat;

// Buffer writes are bounded by the caller's count; this stands for "no
// bound" in the legacy forms.
constexpr size_t kUnbounded = size_t(PTRDIFF_MAX) / 4;
constexpr size_t kWsprintfMax = 1024;

int invalid() {
  errno = EINVAL;
  return -1;
}

int as_int(size_t n) { return n > size_t(INT_MAX) ? -1 : int(n); }

// ISO swprintf: truncates, terminates, -1 when it did not fit.
template <class C>
int iso(C* buf, size_t count, const C* fmt, va_list args) {
  if (!buf || count == 0 || !fmt) return invalid();
  const size_t n = vformat(buf, count, fmt, args);
  if (n >= count || n > size_t(INT_MAX)) {
    buf[count - 1] = 0;
    return -1;
  }
  buf[n] = 0;
  return int(n);
}

template <class C>
int unbounded(C* buf, const C* fmt, va_list args) {
  if (!buf || !fmt) return invalid();
  const size_t n = vformat(buf, kUnbounded, fmt, args);
  buf[n] = 0;
  return as_int(n);
}

// swprintf_s / sprintf_s: all or nothing.
template <class C>
int secure(C* buf, size_t size, const C* fmt, va_list args) {
  if (!buf || size == 0) return invalid();
  if (!fmt) {
    buf[0] = 0;
    return invalid();
  }
  const size_t n = vformat(buf, size, fmt, args);
  if (n >= size || n > size_t(INT_MAX)) {
    buf[0] = 0;
    errno = ERANGE;
    return -1;
  }
  buf[n] = 0;
  return int(n);
}

// _snwprintf / _snprintf: no terminator when the text fills the buffer; a
// null buffer of count 0 asks for the length.
template <class C>
int legacy(C* buf, size_t count, const C* fmt, va_list args) {
  if (!fmt || (!buf && count != 0)) return invalid();
  const size_t n = vformat(buf, count, fmt, args);
  if (!buf) return as_int(n);
  if (n > count || n > size_t(INT_MAX)) return -1;
  if (n < count) buf[n] = 0;
  return int(n);
}

// _snwprintf_s / _snprintf_s: at most `count` characters, or what fits
// with _TRUNCATE; -1 when cut. A `count` that the buffer cannot hold with
// its terminator is an error unless the text is short enough.
template <class C>
int secure_n(C* buf, size_t size, size_t count, const C* fmt, va_list args) {
  if (!buf || size == 0) return invalid();
  if (!fmt) {
    buf[0] = 0;
    return invalid();
  }
  const bool truncate = count == _TRUNCATE || count < size;
  const size_t limit = count == _TRUNCATE ? size - 1 : std::min(count, size - 1);
  const size_t n = vformat(buf, limit, fmt, args);
  if (n <= limit && n <= size_t(INT_MAX)) {
    buf[n] = 0;
    return int(n);
  }
  if (!truncate) {
    buf[0] = 0;
    errno = ERANGE;
    return -1;
  }
  buf[limit] = 0;
  return -1;
}

template <class C>
int count_only(const C* fmt, va_list args) {
  if (!fmt) return invalid();
  return as_int(vformat(static_cast<C*>(nullptr), 0, fmt, args));
}

template <class C>
int win_sprintf(C* buf, const C* fmt, va_list args) {
  if (!buf || !fmt) return 0;
  velk::fmt::Options opt;
  opt.floats = false;
  const size_t n = std::min(vformat(buf, kWsprintfMax - 1, fmt, args, opt), kWsprintfMax - 1);
  buf[n] = 0;
  return int(n);
}

}  // namespace

// Each variadic form hands its list to the va_list form.
#define VELK_VARIADIC(call)  \
  va_list args;              \
  va_start(args, fmt);       \
  const int r = call;        \
  va_end(args);              \
  return r

int vswprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list args) { return iso(buf, count, fmt, args); }
int swprintf(char16_t* buf, size_t count, const char16_t* fmt, ...) { VELK_VARIADIC(iso(buf, count, fmt, args)); }
int _vswprintf(char16_t* buf, const char16_t* fmt, va_list args) { return unbounded(buf, fmt, args); }
int _swprintf(char16_t* buf, const char16_t* fmt, ...) { VELK_VARIADIC(unbounded(buf, fmt, args)); }
int vswprintf_s(char16_t* buf, size_t size, const char16_t* fmt, va_list args) {
  return secure(buf, size, fmt, args);
}
int swprintf_s(char16_t* buf, size_t size, const char16_t* fmt, ...) { VELK_VARIADIC(secure(buf, size, fmt, args)); }
int _vsnwprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list args) {
  return legacy(buf, count, fmt, args);
}
int _snwprintf(char16_t* buf, size_t count, const char16_t* fmt, ...) {
  VELK_VARIADIC(legacy(buf, count, fmt, args));
}
int _vsnwprintf_s(char16_t* buf, size_t size, size_t count, const char16_t* fmt, va_list args) {
  return secure_n(buf, size, count, fmt, args);
}
int _snwprintf_s(char16_t* buf, size_t size, size_t count, const char16_t* fmt, ...) {
  VELK_VARIADIC(secure_n(buf, size, count, fmt, args));
}
int _vscwprintf(const char16_t* fmt, va_list args) { return count_only(fmt, args); }
int _scwprintf(const char16_t* fmt, ...) { VELK_VARIADIC(count_only(fmt, args)); }

int vsprintf_s(char* buf, size_t size, const char* fmt, va_list args) { return secure(buf, size, fmt, args); }
int sprintf_s(char* buf, size_t size, const char* fmt, ...) { VELK_VARIADIC(secure(buf, size, fmt, args)); }
int _vsnprintf(char* buf, size_t count, const char* fmt, va_list args) { return legacy(buf, count, fmt, args); }
int _snprintf(char* buf, size_t count, const char* fmt, ...) { VELK_VARIADIC(legacy(buf, count, fmt, args)); }
int _vsnprintf_s(char* buf, size_t size, size_t count, const char* fmt, va_list args) {
  return secure_n(buf, size, count, fmt, args);
}
int _snprintf_s(char* buf, size_t size, size_t count, const char* fmt, ...) {
  VELK_VARIADIC(secure_n(buf, size, count, fmt, args));
}
int _vscprintf(const char* fmt, va_list args) { return count_only(fmt, args); }
int _scprintf(const char* fmt, ...) { VELK_VARIADIC(count_only(fmt, args)); }

int WINAPI wvsprintfW(LPWSTR buf, LPCWSTR fmt, va_list args) { return win_sprintf(buf, fmt, args); }
int WINAPIV wsprintfW(LPWSTR buf, LPCWSTR fmt, ...) { VELK_VARIADIC(win_sprintf(buf, fmt, args)); }
int WINAPI wvsprintfA(LPSTR buf, LPCSTR fmt, va_list args) { return win_sprintf(buf, fmt, args); }
int WINAPIV wsprintfA(LPSTR buf, LPCSTR fmt, ...) { VELK_VARIADIC(win_sprintf(buf, fmt, args)); }
