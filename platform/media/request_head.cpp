/*
 * Parses an HTTP request head from the bytes received so far. parse_request_head first looks for
 * the blank line; without it the answer is Incomplete, or Bad once 8192 bytes are there. It then
 * walks the lines: the first must be a request line, and later ones may set the framed and play
 * flags. Because head is filled along the way, it is whole only when the result is Complete.
 */
#include <algorithm>
#include <cstring>

#include "wm_writer.h"

namespace velk::wmvcore {

namespace {

bool NoCaseEqual(const std::string& a, const char* b) {
  const size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Holds for printable ASCII without spaces. A byte past 127 fails whether char is signed
// (negative, so below 33) or not.
bool Token(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c <= 32 || c >= 127) return false;
  return true;
}

}  // namespace

HeadState parse_request_head(const char* data, size_t size, RequestHead* head, size_t* used) {
  if (!data || !head || !used) return HeadState::Bad;
  const size_t limit = std::min(size, kMaxRequestHead);
  size_t end = 0;
  // A head of exactly 8192 bytes still passes, its blank line found at i = 8188.
  for (size_t i = 0; i + 3 < limit; ++i)
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      end = i + 4;
      break;
    }
  if (end == 0) return size >= kMaxRequestHead ? HeadState::Bad : HeadState::Incomplete;
  *head = RequestHead{};
  bool first = true;
  // Stops at the blank line: after the last header, at equals end - 2.
  for (size_t at = 0; at + 2 < end;) {
    const char* cr = static_cast<const char*>(memchr(data + at, '\r', end - at));
    if (!cr || cr[1] != '\n') return HeadState::Bad;
    const std::string line(data + at, size_t(cr - (data + at)));
    at = size_t(cr - data) + 2;
    if (line.find('\0') != std::string::npos || line.find('\n') != std::string::npos) return HeadState::Bad;
    if (first) {
      first = false;
      const size_t a = line.find(' ');
      const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      // Exactly two spaces are allowed, so "GET /live HTTP/1.0" splits into method, target and
      // version.
      if (b == std::string::npos || line.find(' ', b + 1) != std::string::npos) return HeadState::Bad;
      head->method = line.substr(0, a);
      head->target = line.substr(a + 1, b - a - 1);
      const std::string version = line.substr(b + 1);
      if (!Token(head->method) || !Token(head->target) || version.size() != 8 ||
          version.compare(0, 7, "HTTP/1.") != 0 || version[7] < '0' || version[7] > '9')
        return HeadState::Bad;
      head->minor = version[7] - '0';
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || !Token(line.substr(0, colon))) return HeadState::Bad;
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    // Headers other than these two are checked for form only. Flags are set and not cleared, so
    // repeated headers add up in any order.
    if (NoCaseEqual(name, "User-Agent")) {
      const size_t v = value.find_first_not_of(' ');
      if (v != std::string::npos && value.compare(v, 8, "NSPlayer") == 0) head->framed = true;
    } else if (NoCaseEqual(name, "Pragma")) {
      if (value.find("xClientGUID") != std::string::npos) head->framed = true;
      if (value.find("xPlayStrm=1") != std::string::npos) head->play = true;
    }
  }
  if (first) return HeadState::Bad;
  *used = end;
  return HeadState::Complete;
}

}  // namespace velk::wmvcore
