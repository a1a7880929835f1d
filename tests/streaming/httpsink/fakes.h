// Fakes of the server side that the HTTP messages and handler talk to: a
// translator whose answers a test sets, an event sink that records the
// attach calls, and a packer that serves a fixed body.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_msg.h"
#include "http/request_lexer.h"
#include "http_handler.h"
#include "media_status.h"
#include "protocol.h"

namespace velkhttpsink::testing {

// Serves `content` in pieces of at most `piece` bytes; a negative content
// length makes it open-ended (it completes when `content` is used up only
// if `endless` is false).
class FakePacker : public CMediaDataPacker {
 public:
  explicit FakePacker(std::string content = std::string(), bool openEnded = false)
      : content_(std::move(content)), openEnded_(openEnded) {
    contentType = u"video";
    contentSubtype = u"MP2T";
    contentLength = openEnded ? -1 : int32_t(content_.size());
    ++alive;
  }
  ~FakePacker() override { --alive; }
  int Receive(const uint8_t* bytes, uint32_t count) override {
    received_bytes.append(reinterpret_cast<const char*>(bytes), count);
    return 0;
  }
  uint32_t Fill(uint8_t* buffer, uint32_t capacity, bool* complete) override {
    uint32_t n = uint32_t(std::min<size_t>({content_.size() - at_, capacity, piece}));
    std::memcpy(buffer, content_.data() + at_, n);
    at_ += n;
    *complete = at_ == content_.size() && !endless;
    ++fills;
    return n;
  }
  void BodyComplete() override { body_complete = true; }

  static inline int alive = 0;
  size_t piece = 1400;
  bool endless = false;
  int fills = 0;
  bool body_complete = false;
  std::string received_bytes;

 private:
  std::string content_;
  bool openEnded_;
  size_t at_ = 0;
};

// Translations answer what the test sets; every call is recorded.
class FakeMediaInfo : public CMediaInfo {
 public:
  struct Call {
    std::string op;
    std::u16string path;
  };
  using Translate = std::function<int(const std::u16string& path, HttpRequestInfo* info, CMediaStatus** status)>;

  // A GET of `path` answered 200 with a packer over `content`.
  void ServeFile(std::u16string path, std::string content, bool noCache = true) {
    get = [path, content, noCache](const std::u16string& p, HttpRequestInfo*, CMediaStatus** status) {
      if (p != path) return 404;
      auto* s = new CMediaStatus;
      s->cache = !noCache;
      s->packer = new FakePacker(content);
      *status = s;
      return 200;
    };
  }

  bool HasStream(const std::u16string&) override { return true; }
  bool TranslateOptions(const std::u16string&, RtspRequestInfo*, RtspResponseInfo*) override { return true; }
  int TranslateGet(CNetworkInfo*, const std::u16string& path, HttpRequestInfo* info, CMediaStatus** status) override {
    calls.push_back({"get", path});
    if (info) last_info = *info;
    return get ? get(path, info, status) : 404;
  }
  bool TranslateDescribe(CNetworkInfo*, const std::u16string&, RtspRequestInfo*, RtspResponseInfo*,
                         SdpSessionDescription*) override {
    return true;
  }
  bool TranslateGetParameter(CNetworkInfo*, const std::u16string&, RtspRequestInfo*, RtspResponseInfo*) override {
    return true;
  }
  bool TranslateSetParameter(CNetworkInfo*, const std::u16string&, RtspRequestInfo*, RtspResponseInfo*) override {
    return false;
  }
  int TranslatePost(CNetworkInfo*, const std::u16string& path, HttpRequestInfo* info, CMediaStatus** status) override {
    calls.push_back({"post", path});
    if (info) last_info = *info;
    return post ? post(path, info, status) : 404;
  }
  int TranslateWebSocket(CNetworkInfo*, const std::u16string& path, HttpRequestInfo* info,
                         CMediaStatus** status) override {
    calls.push_back({"websocket", path});
    return websocket ? websocket(path, info, status) : 404;
  }
  int TranslateReserved(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus**) override { return 404; }
  bool TranslateRtmpPlay(CNetworkInfo*, const std::u16string&, CMediaStatus**) override { return true; }

  Translate get, post, websocket;
  std::vector<Call> calls;
  HttpRequestInfo last_info;
};

// Attach operations answer `attach`; each call is recorded by name.
class FakeEventSink : public CNetworkEventNotify {
 public:
  bool HasSession(const std::string&) override { return false; }
  bool AttachRtmpClient(CNetworkInfo*, const std::u16string&, CMediaStatus*, CMediaDataContent*) override {
    return false;
  }
  bool AttachHttpClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    attaches.push_back("http");
    return attach;
  }
  bool SetupSession(const std::u16string&, std::string*, CNetworkInfo*, RtspRequestInfo*, RtspResponseInfo*,
                    RtspTransportSpec*, int, int*) override {
    return false;
  }
  bool GetSessionState(const std::string&, int32_t*) override { return false; }
  bool PlaySession(RtspRequestInfo*, RtspResponseInfo*, std::string*, RtpInfoEntry*, const std::u16string&) override {
    return false;
  }
  bool PauseSession(const std::string&, const std::string*) override { return false; }
  bool TeardownSession(const std::u16string&, RtspRequestInfo*) override { return false; }
  bool AttachPostClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    attaches.push_back("post");
    return attach;
  }
  bool AttachWebSocketClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    attaches.push_back("websocket");
    return attach;
  }

  bool attach = true;
  std::vector<std::string> attaches;
};

// Lexer, tokens and parse of one block.
inline std::unique_ptr<CHttpMsg> Parse(const std::string& block, CMediaInfo* info = nullptr,
                                       CNetworkInfo* connection = nullptr) {
  CRequestLexer lexer;
  if (!InitHttpKeywords(&lexer)) return nullptr;
  RequestTokenList tokens;
  if (!lexer.Tokenize(reinterpret_cast<const uint8_t*>(block.data()), block.size(), &tokens)) return nullptr;
  return ParseHttpRequest(&tokens, info, connection);
}

// Every BuildResponse call until complete (at most `calls`), concatenated.
struct Response {
  std::string bytes;
  bool complete = false;
  bool close = false;
  int calls = 0;
};

inline Response Drain(CHttpMsg* msg, uint32_t capacity = 8192, int calls = 100) {
  Response r;
  std::vector<uint8_t> buffer(capacity);
  while (r.calls < calls) {
    bool complete = false, close = false;
    uint32_t n = msg->BuildResponse(buffer.data(), capacity, &complete, &close);
    ++r.calls;
    r.bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
    r.complete = complete;
    r.close = close;
    if (complete) break;
  }
  return r;
}

inline std::string Head(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(0, end + 4);
}

}  // namespace velkhttpsink::testing
