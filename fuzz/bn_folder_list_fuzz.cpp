// The disc-burning library's folder-list walk: a length (4 bytes, little
// endian) and the list's UTF-16 units. Every entry handed out lies within
// the length and ends at a zero; nothing past the length is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "disc_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t length;
  memcpy(&length, data, 4);
  // The list holds exactly `length` units (no more than the input has), so
  // that a read past it is an AddressSanitizer report.
  size_t units = (size - 4) / 2;
  if (length >= 0 && size_t(length) < units) units = size_t(length);
  if (length > int32_t(units)) length = int32_t(units);
  std::unique_ptr<WCHAR[]> list(new WCHAR[units ? units : 1]);
  memcpy(list.get(), data + 4, units * 2);
  const WCHAR* end = list.get() + (length > 0 ? length : 0);
  VelkDiscBurningAPI::ForEachListEntry(list.get(), length, [&](const WCHAR* p, size_t n) {
    if (n == 0 || p < list.get() || p + n >= end || p[n] != 0) abort();
    for (size_t i = 0; i < n; ++i)
      if (p[i] == 0) abort();
    return true;
  });
  return 0;
}
