// The recognised request headers, their items, and the header set that a
// request hands to the translations and attach operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkhttpsink {

struct HttpParam {
  std::u16string name;
  std::optional<std::u16string> value;
};

constexpr int32_t HTTP_RANGE_SPAN = 0;
constexpr int32_t HTTP_RANGE_SUFFIX = 1;

struct HttpRange {
  int32_t kind = HTTP_RANGE_SPAN;
  // For a suffix: its length.
  int32_t first = 0;
  // -1 for a suffix.
  int32_t last = 0;
};

struct HttpAcceptItem {
  std::u16string text;
  float quality = 1.0f;
};

struct HttpMediaRange {
  std::u16string type;
  std::u16string subtype;
  float quality = 1.0f;
  std::vector<std::unique_ptr<HttpParam>> parameters;
  std::vector<std::unique_ptr<HttpParam>> extensions;
};

struct HttpViaItem {
  std::optional<std::u16string> protocolName;
  std::u16string protocolVersion;
  std::u16string receivedBy;
  int32_t port = 0;
  // The raw comment, parentheses included.
  std::optional<std::u16string> comment;
};

struct HttpCookie {
  std::u16string name;
  std::u16string value;
  // "$Path" and "$Domain" entries.
  std::vector<std::unique_ptr<HttpParam>> attributes;
};

constexpr int32_t HTTP_HEADER_NUMBER = 1;
constexpr int32_t HTTP_HEADER_TEXT = 2;

// A recognised header. Plain objects carry User-Agent (text) and
// Content-Length (number).
class CHttpHeader {
 public:
  explicit CHttpHeader(int32_t keywordId) : id(keywordId) {}
  virtual ~CHttpHeader() = default;
  CHttpHeader(const CHttpHeader&) = delete;
  CHttpHeader& operator=(const CHttpHeader&) = delete;

  int32_t id;
  int32_t valueKind = 0;
  // The number, or the text's length.
  int32_t value = 0;
  std::u16string text;
};

class CHttpAcceptHeader : public CHttpHeader {
 public:
  CHttpAcceptHeader() : CHttpHeader(10) {}
  std::vector<std::unique_ptr<HttpMediaRange>> ranges;
};

// Accept-Charset, Accept-Encoding, Accept-Language.
class CHttpAcceptTypeHeader : public CHttpHeader {
 public:
  explicit CHttpAcceptTypeHeader(int32_t keywordId) : CHttpHeader(keywordId) {}
  std::vector<std::unique_ptr<HttpAcceptItem>> items;
};

class CHttpRangeHeader : public CHttpHeader {
 public:
  CHttpRangeHeader() : CHttpHeader(25) {}
  std::vector<std::unique_ptr<HttpRange>> ranges;
};

class CHttpContentTypeHeader : public CHttpHeader {
 public:
  CHttpContentTypeHeader() : CHttpHeader(36) {}
  std::u16string type;
  std::u16string subtype;
  std::unique_ptr<HttpParam> parameter;
};

class CHttpPragmaHeader : public CHttpHeader {
 public:
  CHttpPragmaHeader() : CHttpHeader(46) {}
  std::vector<std::unique_ptr<HttpParam>> directives;
};

class CHttpViaHeader : public CHttpHeader {
 public:
  CHttpViaHeader() : CHttpHeader(55) {}
  std::vector<std::unique_ptr<HttpViaItem>> entries;
};

class CHttpCookieHeader : public CHttpHeader {
 public:
  CHttpCookieHeader() : CHttpHeader(58) {}
  std::vector<std::unique_ptr<HttpCookie>> cookies;
};

class CHttpSupportedHeader : public CHttpHeader {
 public:
  CHttpSupportedHeader() : CHttpHeader(60) {}
  std::vector<std::unique_ptr<std::u16string>> tags;
};

// Sec-WebSocket-Key1 and -Key2: the raw value after the colon.
class CHttpSecWebSocketHeader : public CHttpHeader {
 public:
  explicit CHttpSecWebSocketHeader(int32_t keywordId) : CHttpHeader(keywordId) {}
  std::string key;
};

// The request's header set. Every pointer refers to an item that the
// message's header objects (or its parameter list) own.
struct HttpRequestInfo {
  const std::u16string* userAgent = nullptr;
  std::vector<HttpParam*> parameters;
  std::vector<HttpAcceptItem*> languages;
  std::vector<HttpRange*> ranges;
  std::vector<HttpParam*> pragmas;
  std::vector<HttpViaItem*> via;
  std::vector<HttpCookie*> cookies;
  std::vector<const std::u16string*> supported;

  void Clear() {
    userAgent = nullptr;
    parameters.clear();
    languages.clear();
    ranges.clear();
    pragmas.clear();
    via.clear();
    cookies.clear();
    supported.clear();
  }
};

}  // namespace velkhttpsink

namespace velkhttpsink {

// Text conversions of the message model.
//
// A request path, query or form item: "%" and two hexadecimal digits of
// either case become one byte ("+" stays); the bytes are then read as
// strict UTF-8, else in the ANSI code page. False for a "%" without two hex
// digits after it, or for bytes that read in neither.
bool DecodeUriText(const char* raw, size_t length, std::u16string* out);
// Header words and parameters, in the ANSI code page.
std::u16string AnsiToWide(const char* text, size_t length);
// Raw header values (User-Agent, quoted strings, cookie values), as UTF-8.
std::u16string Utf8ToWide(const char* text, size_t length);
// A wide text in the ANSI code page; false when it cannot be converted.
bool WideToAnsi(const std::u16string& text, std::string* out);

}  // namespace velkhttpsink
