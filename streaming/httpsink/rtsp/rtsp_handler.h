// The protocol handler of RTSP connections: cuts the received bytes into
// requests, lets each request's message carry out its method and write its
// response.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "http/request_lexer.h"
#include "protocol.h"
#include "rtsp/rtsp_msg.h"

namespace velkhttpsink {

class CRtspHandler : public CProtocolHandler {
 public:
  // The longest request head (request line, headers, empty line).
  static constexpr size_t kMaxHeadBytes = 8192;
  // The longest request body.
  static constexpr size_t kMaxBodyBytes = 64 * 1024;

  CRtspHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection);
  ~CRtspHandler() override;

  // False when the keyword table could not be built (out of memory).
  bool IsReady() const { return lexer_.IsInitialized(); }

  // Appends the bytes to the input and takes the next whole request from
  // it. True with *waiting set while the request is incomplete; true with
  // a current message to answer otherwise (a head that does not parse is
  // answered 400). False only when memory runs out. A null `bytes` with
  // count 0 processes what is buffered.
  bool OnReceive(const uint8_t* bytes, uint32_t count, void* context, bool* waiting) override;
  uint32_t OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) override;
  // Bytes of a later request are buffered and no response is under way.
  bool HasPendingInput() const override { return !current_ && pending_ && !input_.empty(); }

  CRtspMsg* CurrentMessage() const { return current_.get(); }

 private:
  void ProcessInput(bool* waiting);
  void Answer(int32_t code, int32_t cseq, bool close);

  CRequestLexer lexer_;
  std::unique_ptr<CRtspMsg> current_;
  std::vector<uint8_t> input_;
  bool pending_ = false;
};

}  // namespace velkhttpsink
