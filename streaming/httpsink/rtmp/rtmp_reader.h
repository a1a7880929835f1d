// The two chunk stream readers: the server's (handshake, then commands read
// with 128-byte chunks) and the publish client's state (the server's
// control messages and answers, the publish step queue).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "rtmp/rtmp_chunk.h"
#include "rtmp/rtmp_command.h"
#include "rtmp/rtmp_login.h"

namespace velkhttpsink {

using RtmpMsgQueue = std::deque<std::unique_ptr<CRtmpMsg>>;

// Server handshake states.
constexpr int32_t RTMP_SERVER_EXPECT_C0 = 0;
constexpr int32_t RTMP_SERVER_EXPECT_C1 = 1;
constexpr int32_t RTMP_SERVER_EXPECT_C2 = 2;
constexpr int32_t RTMP_SERVER_CHUNKS = 3;

class RtmpServerReader : public RtmpChunkReader {
 public:
  // Takes the bytes: handshake messages and parsed commands are appended to
  // `messages`. kMore keeps an incomplete unit for the next feed; kClose
  // when the input cannot be read on (a version other than 3, fmt 1 to 3
  // on an unknown chunk stream, an invalid Set Chunk Size, a message past
  // the bound).
  RtmpFeedResult Feed(const uint8_t* bytes, size_t count, RtmpMsgQueue* messages, CMediaInfo* mediaInfo,
                      CNetworkInfo* connection);
  int32_t HandshakeState() const { return handshakeState_; }
  const std::string& AppName() const { return appName_; }

 private:
  bool OnMessage(const RtmpChunkHeader& h, const uint8_t* payload, uint32_t length) override;

  int32_t handshakeState_ = RTMP_SERVER_EXPECT_C0;
  uint32_t c2Count_ = 0;
  std::string appName_;
  RtmpMsgQueue* out_ = nullptr;
  CMediaInfo* mediaInfo_ = nullptr;
  CNetworkInfo* connection_ = nullptr;
};

using RtmpPublishStatus = int32_t;
constexpr RtmpPublishStatus RTMP_PUBLISH_NONE = 0;
constexpr RtmpPublishStatus RTMP_PUBLISH_STARTED = 1;
constexpr RtmpPublishStatus RTMP_PUBLISH_OTHER_STATUS = 2;

// Publish step kinds.
constexpr int32_t RTMP_STEP_CONNECT = 0;
constexpr int32_t RTMP_STEP_RELEASE_STREAM = 1;
constexpr int32_t RTMP_STEP_FC_PUBLISH = 2;
constexpr int32_t RTMP_STEP_CREATE_STREAM = 3;
constexpr int32_t RTMP_STEP_PUBLISH = 4;
constexpr int32_t RTMP_STEP_START_PUBLISH = 5;

struct RtmpPublishStep {
  bool sent = false;
  int32_t kind = RTMP_STEP_CONNECT;
  int32_t transactionId = 0;
};

class RtmpClientState : public RtmpChunkReader {
 public:
  // Takes the bytes: answers to the server's control messages and the
  // parsed commands are appended to `answers`; every type 20 command runs
  // the result handling first.
  RtmpFeedResult Feed(const uint8_t* bytes, size_t count, RtmpMsgQueue* answers, CMediaInfo* mediaInfo,
                      CNetworkInfo* connection);
  // Queues the first step's messages unless it was sent already.
  void NextStep(RtmpMsgQueue* outgoing, CMediaInfo* mediaInfo, CNetworkInfo* connection);
  // The result handling of a received type 20 command.
  void HandleResult(const CRtmpAmfCommandMsg& command);

  RtmpPublishStatus publishStatus = RTMP_PUBLISH_NONE;
  std::deque<RtmpPublishStep> steps;
  std::string serverHost;
  int32_t serverPort = 0;
  std::string appName;
  std::string streamName;
  uint32_t announcedChunkSize = RTMP_OUT_CHUNK_SIZE;
  bool prefixMode = false;
  std::string streamNamePrefix;
  int32_t authMode = RTMP_AUTH_NONE;
  RtmpLoginFields login;

 private:
  bool OnMessage(const RtmpChunkHeader& h, const uint8_t* payload, uint32_t length) override;

  RtmpMsgQueue* out_ = nullptr;
  CMediaInfo* mediaInfo_ = nullptr;
  CNetworkInfo* connection_ = nullptr;
};

}  // namespace velkhttpsink
