// Fakes of the server side that the HTTP messages and handler talk to: a
// translator whose answers a test sets, an event sink that records the
// attach calls, a packer that serves a fixed body, and a driver that runs a
// handler the way a connection does. Header-only: the fuzz harnesses use
// them too.
#pragma once

#include <algorithm>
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

// Serves `content` in pieces of at most `piece` bytes. An open-ended packer
// has no content length; with `endless` set it never completes.
class FakePacker : public CMediaDataPacker {
 public:
  explicit FakePacker(std::string content = std::string(), bool openEnded = false) : content_(std::move(content)) {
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
    if (n) std::memcpy(buffer, content_.data() + at_, n);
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
  size_t at_ = 0;
};

// A media status with a FakePacker over `content`.
inline CMediaStatus* NewStatus(std::string content, bool openEnded = false, bool cache = false) {
  auto* s = new CMediaStatus;
  s->cache = cache;
  s->packer = new FakePacker(std::move(content), openEnded);
  return s;
}

// Translations answer what the test sets (404 when unset); every call is
// recorded.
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
      *status = NewStatus(content, false, !noCache);
      return 200;
    };
  }
  // Every GET answered 200 with a packer over "<path>" (so that responses
  // tell which request they answer).
  void EchoPaths() {
    get = [](const std::u16string& p, HttpRequestInfo*, CMediaStatus** status) {
      std::string body(p.begin(), p.end());
      *status = NewStatus(body);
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
    if (info) {
      last_info = *info;
      post_params.clear();
      for (const HttpParam* p : info->parameters) post_params.push_back(*p);
    }
    return post ? post(path, info, status) : 404;
  }
  int TranslateWebSocket(CNetworkInfo*, const std::u16string& path, HttpRequestInfo* info,
                         CMediaStatus** status) override {
    calls.push_back({"websocket", path});
    return websocket ? websocket(path, info, status) : 404;
  }
  int TranslateReserved(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus**) override { return 404; }
  bool TranslateRtmpPlay(CNetworkInfo*, const std::u16string&, CMediaStatus**) override { return true; }

  // The operations called, in order ("get", "post", "websocket").
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Call& c : calls) ops.push_back(c.op);
    return ops;
  }

  Translate get, post, websocket;
  std::vector<Call> calls;
  HttpRequestInfo last_info;
  // Copies of the parameters of the last POST translation.
  std::vector<HttpParam> post_params;
};

// Attach operations answer `attach`; each call is recorded by name.
class FakeEventSink : public CNetworkEventNotify {
 public:
  bool HasSession(const std::string&) override { return false; }
  bool AttachRtmpClient(CNetworkInfo*, const std::u16string&, CMediaStatus*, CMediaDataContent*) override {
    return false;
  }
  bool AttachHttpClient(int* status, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    attaches.push_back("http");
    if (new_status && status) *status = new_status;
    return attach;
  }
  bool SetupSession(const std::u16string&, std::string*, CNetworkInfo*, RtspRequestInfo*, RtspResponseInfo*,
                    RtspTransportSpec*, int, int*) override {
    return false;
  }
  bool GetSessionState(const std::string&, int32_t*) override { return false; }
  bool PlaySession(RtspRequestInfo*, RtspResponseInfo*, RtspRangeValue*, std::vector<RtpInfoEntry>*,
                   const std::u16string&) override {
    return false;
  }
  bool PauseSession(const std::string&, const RtspRangeValue*) override { return false; }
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
  // When set, an HTTP attach changes the response status to it.
  int new_status = 0;
  std::vector<std::string> attaches;
};

inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Lexer, tokens and parse of one block.
inline std::unique_ptr<CHttpMsg> Parse(const std::string& block, CMediaInfo* info = nullptr,
                                       CNetworkInfo* connection = nullptr) {
  CRequestLexer lexer;
  if (!InitHttpKeywords(&lexer)) return nullptr;
  RequestTokenList tokens;
  if (!lexer.Tokenize(U8(block), block.size(), &tokens)) return nullptr;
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

// Runs a handler as a connection does: each segment goes to OnReceive;
// unless the handler waits for more, responses are drained with OnSend
// (bounded) and requests already buffered are taken with
// OnReceive(nullptr, 0). Everything sent is collected in `sent`.
class Driver {
 public:
  Driver(CMediaInfo* info, CNetworkEventNotify* sink, uint32_t capacity = 8192)
      : handler(info, &connection), buffer_(capacity) {
    handler.SetEventSink(sink);
  }

  // False when the handler refused the bytes or the connection closed.
  bool Receive(const std::string& segment) { return Receive(U8(segment), uint32_t(segment.size())); }
  bool Receive(const uint8_t* bytes, uint32_t count) {
    if (closed) return false;
    bool waiting = false;
    ++receives;
    if (!handler.OnReceive(bytes, count, nullptr, &waiting)) {
      closed = true;
      return false;
    }
    last_waiting = waiting;
    if (waiting) return true;
    for (int guard = 0; guard < 64; ++guard) {
      if (!SendLoop()) return false;
      if (!handler.HasPendingInput()) break;
      ++receives;
      if (!handler.OnReceive(nullptr, 0, nullptr, &waiting)) {
        closed = true;
        return false;
      }
      last_waiting = waiting;
      if (waiting) break;
    }
    return true;
  }

  // One response: OnSend until it is complete (or `maxCalls` calls give
  // nothing more). False when the connection is to close.
  bool SendLoop(int maxCalls = 1000) {
    int idle = 0;
    for (int i = 0; i < maxCalls; ++i) {
      bool complete = false, close = false, upgraded = false;
      uint32_t n = handler.OnSend(buffer_.data(), uint32_t(buffer_.size()), &complete, &close, &upgraded);
      last_upgraded = upgraded;
      if (n > buffer_.size()) overrun = true;
      sent.append(reinterpret_cast<const char*>(buffer_.data()), std::min<size_t>(n, buffer_.size()));
      if (complete) {
        ++responses;
        if (close) closed = true;
        return !close;
      }
      if (n == 0 && upgraded) return true;
      if (n == 0 && ++idle > 4) return true;
    }
    return true;
  }

  CNetworkInfo connection;
  CHttpHandler handler;
  std::string sent;
  bool closed = false;
  bool last_waiting = false;
  bool last_upgraded = false;
  bool overrun = false;
  int responses = 0;
  int receives = 0;

 private:
  std::vector<uint8_t> buffer_;
};

// The status lines in a run of responses, in order.
inline std::vector<std::string> StatusLines(const std::string& sent) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = sent.find("HTTP/1.", at)) != std::string::npos) {
    size_t end = sent.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(sent.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace velkhttpsink::testing
