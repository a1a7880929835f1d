// The printf engine with the Windows rules, for narrow and wide formats.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace velk::fmt {

struct Options {
  // wsprintf has no floating point: its float conversions print their
  // letter and take no argument.
  bool floats = true;
};

// Formats into out[0, cap) without a terminator and returns the full length
// of the text, which may exceed cap (SIZE_MAX when it failed). `out` may
// be null when cap is 0.
size_t vformat(char16_t* out, size_t cap, const char16_t* fmt, va_list args, Options opt = {});
size_t vformat(char* out, size_t cap, const char* fmt, va_list args, Options opt = {});

}  // namespace velk::fmt
