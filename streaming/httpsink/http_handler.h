// The protocol handler of HTTP connections: buffers request heads, parses
// them into messages, and lets the current message write its response.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "http/http_msg.h"
#include "http/request_lexer.h"
#include "protocol.h"

namespace velkhttpsink {

class CHttpHandler : public CProtocolHandler {
 public:
  // The longest request head (request line, headers, empty line).
  static constexpr size_t kMaxHeadBytes = 8192;
  // Bytes kept for later requests while a response is under way.
  static constexpr size_t kMaxPendingBytes = 64 * 1024;

  CHttpHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection);
  ~CHttpHandler() override;

  // False when the keyword table could not be built (out of memory); such
  // a handler takes no request.
  bool IsReady() const { return lexer_.IsInitialized(); }

  // Appends the bytes to the handler's input and processes what is
  // complete. After a true result either a message is current (*waiting
  // set while it waits for body or key bytes) or *waiting is set and
  // nothing is to be sent until more bytes come. False only when memory
  // runs out. A null `bytes` with count 0 processes what is buffered.
  bool OnReceive(const uint8_t* bytes, uint32_t count, void* context, bool* waiting) override;
  uint32_t OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) override;

  // Buffered bytes wait to be processed and no message is in progress: the
  // connection calls OnReceive(nullptr, 0, ...) after a completed response.
  bool HasPendingInput() const override;
  bool TakeFileBody(void** file, uint32_t* length) override;
  // A partial head is buffered.
  bool HeadInProgress() const;
  // No current message and nothing buffered.
  bool Idle() const;

  CHttpMsg* CurrentMessage() const { return current_.get(); }

 private:
  // Parses the next head in the input, if it is complete.
  void ProcessInput(void* context, bool* waiting);
  // Hands buffered bytes to a waiting message, then, once it is upgraded,
  // to its WebSocket side.
  void FeedCurrent(void* context);
  void Append(const uint8_t* bytes, uint32_t count);
  void Answer(int32_t code);

  CRequestLexer lexer_;
  std::unique_ptr<CHttpMsg> current_;
  std::vector<uint8_t> input_;
  // Bytes of input_ already searched for the end of a head.
  size_t scanned_ = 0;
  // input_ changed since it was last examined.
  bool pending_ = false;
  // Bytes were dropped while a response was under way.
  bool overflow_ = false;
};

}  // namespace velkhttpsink
