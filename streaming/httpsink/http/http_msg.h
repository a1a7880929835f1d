// The request messages: what was parsed, the translation and attach of
// what it serves, and the writers of the response head and body.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_headers.h"
#include "media_status.h"
#include "protocol.h"

namespace velkhttpsink {

// The largest request body this server reads (a POST form or a body it
// skips); a larger one is answered 413.
constexpr int32_t kMaxPostBody = 64 * 1024;
// A head that does not fit its buffer becomes a 500 head, written only into
// a buffer of at least this size.
constexpr uint32_t kMinResponseBuffer = 512;
// Key bytes that follow a hixie-76 upgrade head.
constexpr uint32_t kWebSocketKeyBytes = 8;

// The reason phrase of a status; empty for a code outside the table.
const char* HttpReasonPhrase(int32_t status, bool upgraded);

// The key number of a hixie-76 key value (one leading blank skipped, the
// digits read as one number, divided by the count of blanks). False without
// any blank or for digits beyond 32 bits.
bool WebSocketKeyNumber(const std::string& raw, uint32_t* number);
// MD5 of both key numbers big-endian and the 8 key bytes.
void WebSocketKeyAnswer(uint32_t key1, uint32_t key2, const uint8_t keyBytes[8], uint8_t answer[16]);

// Writes a head into a bounded buffer; nothing is written past the
// capacity, and a text that does not fit marks the head as overflowed.
class HttpHeadWriter {
 public:
  HttpHeadWriter(uint8_t* buffer, uint32_t capacity) : buffer_(buffer), capacity_(buffer ? capacity : 0) {}
  void Append(std::string_view text) { Append(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  void Append(const uint8_t* bytes, size_t count);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Overflow() const { return overflow_; }
  uint32_t Length() const { return length_; }

 private:
  uint8_t* buffer_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  bool overflow_ = false;
};

class CHttpMsg {
 public:
  CHttpMsg(CMediaInfo* mediaInfo, CNetworkInfo* connection);
  virtual ~CHttpMsg();
  CHttpMsg(const CHttpMsg&) = delete;
  CHttpMsg& operator=(const CHttpMsg&) = delete;

  // Called once right after the parse.
  virtual void OnRequest(CNetworkEventNotify* sink) = 0;
  // Bytes received while waiting; returns how many were taken (the rest
  // belongs to the next request).
  virtual uint32_t OnData(const uint8_t* bytes, int32_t count, CNetworkEventNotify* sink);
  // Writes at most `capacity` bytes of the response; *complete when it is
  // finished, *close when the connection closes after it. The base writer
  // writes the common head lines and an empty line, and no body.
  virtual uint32_t BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close);
  // Bytes received after an upgrade.
  virtual void OnWebSocketData(const uint8_t* bytes, uint32_t count, void* context);

  // HTTP/1.0, "Connection: close" or a refusal close the connection.
  bool ClosesConnection() const { return closeAfterResponse || version != 1; }
  CMediaInfo* MediaInfo() const { return mediaInfo_; }
  CNetworkInfo* Connection() const { return connection_; }

  // The method's keyword id (GET 3, HEAD 4, POST 5, ...).
  int32_t method = 0;
  // 0 for HTTP/1.0, 1 for HTTP/1.1.
  int32_t version = 0;
  std::optional<std::u16string> host;
  int32_t port = 0;
  std::optional<std::string> origin;
  // None for the target "*".
  std::optional<std::u16string> path;
  int32_t status = 0;
  bool closeAfterResponse = false;
  // Query parameters, then form fields.
  std::vector<std::unique_ptr<HttpParam>> parameters;
  std::vector<std::unique_ptr<CHttpHeader>> headers;
  // Still consumes received bytes (body or handshake key).
  bool waiting = false;
  bool headSent = false;
  // What arrived after the empty line.
  std::vector<uint8_t> body;
  // Upgraded (WebSocket).
  bool webSocket = false;
  // The first Upgrade header's value.
  std::optional<std::string> upgrade;
  HttpRequestInfo info;
  std::unique_ptr<CMediaStatus> mediaStatus;
  // Owned once attached.
  std::unique_ptr<CMediaDataContent> packer;

 protected:
  // The header set from the header objects, then the parameters.
  void BuildHeaderSet();
  // Takes over what a translation returned: with status 200 the media
  // status (and its packer into `packer`), else nothing (both destroyed).
  void TakeTranslation(CMediaStatus* returned);
  void DropMedia();
  // A body with a Content-Length above 0, or a Transfer-Encoding.
  bool HasBody() const;
  const CHttpHeader* FindHeader(int32_t id) const;
  // Refuses the request with `code`, closing the connection after it.
  void Refuse(int32_t code);

  // Status line, media status lines, packer lines (from `fields`), the
  // Content-Length 0 of a body-less answer (setting *complete) and the
  // Access-Control line.
  void WriteBaseHead(HttpHeadWriter& w, const CMediaDataContent* fields, bool* complete) const;
  void WriteNoCacheLines(HttpHeadWriter& w) const;
  // Ends a head: its length, or, when it overflowed, the 500 head (or
  // nothing in a buffer under kMinResponseBuffer) with complete and close.
  uint32_t FinishHead(HttpHeadWriter& w, uint8_t* buffer, uint32_t capacity, bool* complete, bool* close);
  // Later calls: the packer's bytes, with the close rule of open-ended
  // bodies.
  uint32_t FillBody(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close);

  CMediaInfo* mediaInfo_;
  CNetworkInfo* connection_;
  // Writes "Connection: close" (the refusals of malformed or oversized
  // requests).
  bool announceClose_ = false;
};

class CHttpGetMsg : public CHttpMsg {
 public:
  using CHttpMsg::CHttpMsg;
  void OnRequest(CNetworkEventNotify* sink) override;
  uint32_t OnData(const uint8_t* bytes, int32_t count, CNetworkEventNotify* sink) override;
  uint32_t BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) override;
  void OnWebSocketData(const uint8_t* bytes, uint32_t count, void* context) override;

  CHttpSecWebSocketHeader* key1 = nullptr;
  CHttpSecWebSocketHeader* key2 = nullptr;

 private:
  void AttachWebSocket(CNetworkEventNotify* sink);
  void WriteWebSocketLines(HttpHeadWriter& w) const;

  uint32_t keyNumber1_ = 0;
  uint32_t keyNumber2_ = 0;
  bool answerReady_ = false;
  uint8_t answer_[16] = {};
};

// The head a GET of the same path gets, without body and without attach.
class CHttpHeadMsg : public CHttpMsg {
 public:
  using CHttpMsg::CHttpMsg;
  void OnRequest(CNetworkEventNotify* sink) override;
  uint32_t BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) override;

 private:
  // Type and length of the body a GET would get.
  std::unique_ptr<CMediaDataPacker> fields_;
};

class CHttpPostMsg : public CHttpMsg {
 public:
  using CHttpMsg::CHttpMsg;
  void OnRequest(CNetworkEventNotify* sink) override;
  uint32_t OnData(const uint8_t* bytes, int32_t count, CNetworkEventNotify* sink) override;
  uint32_t BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) override;

  const CHttpContentTypeHeader* contentType = nullptr;
  const CHttpHeader* contentLength = nullptr;
  bool form = false;
  std::vector<uint8_t> formBuffer;
  int32_t formReceived = 0;

 private:
  void Dispatch(CNetworkEventNotify* sink);
  void ParseForm(const uint8_t* bytes, size_t count);

  // Body bytes still to skip when nothing consumes them.
  int32_t skipRemaining_ = 0;
  // Body bytes handed to the packer.
  int32_t bodyReceived_ = 0;
};

// OPTIONS, PUT, DELETE, TRACE and CONNECT: 405 with "Allow: GET, HEAD".
class CHttpNotAllowedMsg : public CHttpMsg {
 public:
  using CHttpMsg::CHttpMsg;
  void OnRequest(CNetworkEventNotify* sink) override;
  uint32_t BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) override;
};

class CHttpOptionsMsg : public CHttpNotAllowedMsg {
 public:
  using CHttpNotAllowedMsg::CHttpNotAllowedMsg;
};
class CHttpPutMsg : public CHttpNotAllowedMsg {
 public:
  using CHttpNotAllowedMsg::CHttpNotAllowedMsg;
};
class CHttpDeleteMsg : public CHttpNotAllowedMsg {
 public:
  using CHttpNotAllowedMsg::CHttpNotAllowedMsg;
};
class CHttpTraceMsg : public CHttpNotAllowedMsg {
 public:
  using CHttpNotAllowedMsg::CHttpNotAllowedMsg;
};
class CHttpConnectMsg : public CHttpNotAllowedMsg {
 public:
  using CHttpNotAllowedMsg::CHttpNotAllowedMsg;
};

// A refusal that the handler answers by itself (a head that does not parse
// or does not end): the status, "Content-Length: 0", and close.
class CHttpErrorMsg : public CHttpMsg {
 public:
  CHttpErrorMsg(CMediaInfo* mediaInfo, CNetworkInfo* connection, int32_t code);
  void OnRequest(CNetworkEventNotify*) override {}
};

// A new message of the class for a method keyword id, or null for another
// id. Throws std::bad_alloc.
std::unique_ptr<CHttpMsg> CreateHttpMsg(int32_t method, CMediaInfo* mediaInfo, CNetworkInfo* connection);

struct RequestTokenList;
// A message for the request in the tokens, or null when they do not hold a
// whole, well-formed request head. The tokens stay the caller's.
std::unique_ptr<CHttpMsg> ParseHttpRequest(RequestTokenList* tokens, CMediaInfo* mediaInfo, CNetworkInfo* connection);

}  // namespace velkhttpsink
