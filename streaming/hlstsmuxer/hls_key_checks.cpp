/*
 * Screens text on its way into the key work: the key-server URLs and key URIs callers set, and the
 * answers key servers send. A URL is cut down to its bare host by plain string steps, and that
 * host then decides whether http is acceptable. An answer is checked in full, header first and
 * body second, before either output is touched. Nothing here keeps state or takes a lock, so the
 * caller guards whatever it copies the results into.
 */
#include "hls_key_checks.h"

#include <cstring>
#include <vector>

#include "CurlWebClient.h"

namespace hlstsmuxer {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only s is folded, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(s[i]) != prefix[i]) return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A dotted quad of decimal octets without leading zeros (so no octal or
// hexadecimal spellings a resolver might read differently).
bool ParseIpv4(const std::string& host, uint8_t out[4]) {
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= host.size() || host[at] != '.') return false;
      ++at;
    }
    size_t begin = at;
    unsigned value = 0;
    while (at < host.size() && IsDigit(host[at]) && at - begin < 3) value = value * 10 + unsigned(host[at++] - '0');
    size_t digits = at - begin;
    // Three digits at most keep value within 999, so it cannot overflow. A fourth digit is left
    // unread and fails the next dot check: "1270.0.0.1" stops at 127 and finds '0'.
    if (digits == 0 || value > 255 || (digits > 1 && host[begin] == '0')) return false;
    out[part] = uint8_t(value);
  }
  return at == host.size();
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '-' || c == '_';
}

}  // namespace

bool IsAllowedKeyServerUrl(const char* url) {
  if (!url) return false;
  const std::string s(url);
  if (s.empty() || s.size() > 2048) return false;
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up would compare as negative; the cast makes the range
    // test hold for them.
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b > 0x7E || c == '"' || c == '\\') return false;
  }
  bool secure = StartsWithNoCase(s, "https://");
  if (!secure && !StartsWithNoCase(s, "http://")) return false;
  size_t begin = s.find("://") + 3;
  size_t end = s.find_first_of("/?#", begin);
  std::string authority = s.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  size_t at = authority.find('@');
  if (at != std::string::npos) {
    if (authority.find('@', at + 1) != std::string::npos) return false;
    authority.erase(0, at + 1);
  }
  std::string host, port;
  bool bracketed = !authority.empty() && authority[0] == '[';
  if (bracketed) {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    // With an unbracketed IPv6 address, the later colons land in port and fail the digit check.
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (host.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!IsDigit(c)) return false;
  if (bracketed) {
    for (char c : host)
      if (!(IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f') || c == ':' || c == '.')) return false;
    // Over http this is a comparison of text, so "[0:0:0:0:0:0:0:1]" is refused.
    return secure || host == "::1";
  }
  for (char c : host)
    if (!IsHostChar(c)) return false;
  if (secure) return true;
  std::string lower;
  for (char c : host) lower += Lower(c);
  if (lower == "localhost") return true;
  uint8_t ip[4];
  return ParseIpv4(host, ip) && ip[0] == 127;
}

bool IsKeyLineText(const char* text, size_t length, size_t maxLength) {
  if (!text || length == 0 || length > maxLength) return false;
  for (size_t i = 0; i < length; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b > 0x7E || b == '"') return false;
  }
  return true;
}

KeyAnswer ReadKeyAnswer(CHttpResponse& response, uint8_t key[16], std::string* location) {
  std::string named;
  // Asked without a buffer, the reader tells the value's size with its
  // terminator, or 0 when there is no such header.
  int needed = response.GetHeader("Location", nullptr, 0);
  // The extra one is the terminator: 255 characters give 256, which still passes.
  if (needed < 0 || size_t(needed) > kMaxKeyLocation + 1) return KeyAnswer::kBadLocation;
  if (needed > 1) {
    std::vector<char> value(size_t(needed), '\0');
    if (response.GetHeader("Location", value.data(), needed) != 0) return KeyAnswer::kBadLocation;
    // Zeros inside the value fail here too: the size was the whole value.
    if (!IsKeyLineText(value.data(), size_t(needed) - 1, kMaxKeyLocation)) return KeyAnswer::kBadLocation;
    named.assign(value.data(), size_t(needed) - 1);
  }
  // Both outputs are written only past this point, so a failed fetch leaves the caller's values
  // alone.
  if (response.GetDataLength() != 16 || !response.GetData()) return KeyAnswer::kBadBody;
  std::memcpy(key, response.GetData(), 16);
  if (location) *location = std::move(named);
  return KeyAnswer::kOk;
}

}  // namespace hlstsmuxer
