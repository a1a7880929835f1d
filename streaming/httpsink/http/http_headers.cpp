/*
 * Converts request text between byte strings and UTF-16. The Windows conversions are called twice,
 * first to learn the length and then to fill a string of that size. Lengths are passed explicitly,
 * so the input needs no terminator.
 */
#include "http/http_headers.h"

#include <windows.h>

namespace velkhttpsink {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool MultiToWide(UINT codePage, DWORD flags, const char* text, size_t length, std::u16string* out) {
  out->clear();
  // MultiByteToWideChar reports failure for a length of 0, so empty text is settled here as a
  // success.
  if (length == 0) return true;
  if (length > size_t(INT32_MAX)) return false;
  int n = MultiByteToWideChar(codePage, flags, text, int(length), nullptr, 0);
  if (n <= 0) return false;
  std::u16string wide(size_t(n), u'\0');
  if (MultiByteToWideChar(codePage, flags, text, int(length), reinterpret_cast<LPWSTR>(wide.data()), n) != n)
    return false;
  *out = std::move(wide);
  return true;
}

}  // namespace

bool DecodeUriText(const char* raw, size_t length, std::u16string* out) {
  std::string bytes;
  bytes.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (raw[i] != '%') {
      bytes.push_back(raw[i]);
      continue;
    }
    // Both digits must lie inside the text: for "a%2" the sign is at index 1, two characters
    // remain, and decoding fails.
    if (length - i < 3) return false;
    int high = HexValue(raw[i + 1]), low = HexValue(raw[i + 2]);
    if (high < 0 || low < 0) return false;
    // "%2F" gives 2 << 4 | 15, which is 47, the byte for "/".
    bytes.push_back(char(high << 4 | low));
    i += 2;
  }
  // "%C3%A9" is valid UTF-8 and becomes U+00E9, while a lone "%E9" is not and falls through to the
  // ANSI code page.
  if (MultiToWide(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), bytes.size(), out)) return true;
  return MultiToWide(CP_ACP, 0, bytes.data(), bytes.size(), out);
}

std::u16string AnsiToWide(const char* text, size_t length) {
  std::u16string out;
  if (!MultiToWide(CP_ACP, 0, text, length, &out)) out.clear();
  return out;
}

// Without MB_ERR_INVALID_CHARS, malformed bytes do not make the conversion fail as they do in
// DecodeUriText. An empty result can mean either empty input or a failure.
std::u16string Utf8ToWide(const char* text, size_t length) {
  std::u16string out;
  if (!MultiToWide(CP_UTF8, 0, text, length, &out)) out.clear();
  return out;
}

bool WideToAnsi(const std::u16string& text, std::string* out) {
  // Emptied first and filled only at the end, so a false return leaves *out empty.
  out->clear();
  if (text.empty()) return true;
  if (text.size() > size_t(INT32_MAX)) return false;
  const auto* src = reinterpret_cast<LPCWSTR>(text.data());
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, src, int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::string bytes(size_t(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, src, int(text.size()), bytes.data(), n, nullptr, nullptr) !=
      n)
    return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace velkhttpsink
