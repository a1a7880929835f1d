/*
 * Wraps a few Windows calls for text conversion, local time and debugger output, and stores
 * integers in big-endian order. The functions share no state.
 */
#include <cstdarg>
#include <new>

#include "buffer_pool.h"
#include "strsafe.h"

namespace hlstsmuxer {

bool ToUtf8(const WCHAR* text, char** out) {
  if (!out) return false;
  *out = nullptr;
  if (!text || !text[0]) return false;
  // With no output buffer the call only measures. The length of -1 makes it count the terminating
  // zero, so two ASCII letters give 3.
  const int n = WideCharToMultiByte(65001, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  char* s = new (std::nothrow) char[size_t(n)];
  if (!s) return false;
  if (WideCharToMultiByte(65001, 0, text, -1, s, n, nullptr, nullptr) <= 0) {
    delete[] s;
    return false;
  }
  s[n - 1] = 0;
  *out = s;
  return true;
}

bool GetLocalFileTime(uint64_t* out) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *out = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return true;
}

void DebugLog(const WCHAR* format, ...) {
  WCHAR line[256];
  SYSTEMTIME st;
  GetLocalTime(&st);
  StringCchPrintfW(line, 256, u"%04d/%02d/%02d %02d:%02d:%02d.%03d ", st.wYear, st.wMonth, st.wDay, st.wHour,
                   st.wMinute, st.wSecond, st.wMilliseconds);
  // Stops at 255 at the latest, which leaves the message room for at least its terminator.
  size_t used = 0;
  while (used < 255 && line[used]) ++used;
  if (format) {
    va_list args;
    va_start(args, format);
    // A message longer than the line is cut to fit.
    StringCchVPrintfW(line + used, 256 - used, format, args);
    va_end(args);
  }
  line[255] = 0;
  OutputDebugStringW(line);
}

void WriteBigEndian(uint8_t* dst, uint64_t value, uint16_t bits) {
  const int n = bits / 8;
  // For 0x1234 and 16 bits, the shifts are 8 and 0, giving 0x12, 0x34. Bits beyond a whole byte
  // are dropped: 20 writes 2 bytes.
  for (int i = 0; i < n; ++i) dst[i] = uint8_t(value >> (8 * (n - 1 - i)));
}

}  // namespace hlstsmuxer
