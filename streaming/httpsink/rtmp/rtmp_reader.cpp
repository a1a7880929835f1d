/*
 * Turns received RTMP bytes into queued message objects for both roles and chooses the publishing
 * client's next command. Each Feed appends to buf_, so incomplete units survive until more bytes
 * come, and stores the queue and context pointers that OnMessage needs. The server's Feed walks
 * through its handshake states first, while the client's expects chunk data only, its handshake
 * being done by the handler. For publishing, NextStep sends the front entry of steps once, and
 * HandleResult removes an entry that waits for an answer, which lets the next one go out.
 */
#include "rtmp/rtmp_reader.h"

#include "rtmp/rtmp_handshake.h"

namespace velkhttpsink {

namespace {

// Copies the chunk header into the command and parses the body. A type 17 message must have at
// least one byte, or length - 1 would wrap to 4294967295; both OnMessage methods return early for
// an empty one.
std::unique_ptr<CRtmpAmfCommandMsg> ParseCommand(const RtmpChunkHeader& h, const uint8_t* payload, uint32_t length,
                                                 CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  auto cmd = std::make_unique<CRtmpAmfCommandMsg>(mediaInfo, connection);
  cmd->fmt = h.fmt;
  cmd->chunkStreamId = h.chunkStreamId;
  cmd->timestamp = h.timestamp;
  cmd->payloadLength = h.payloadLength;
  cmd->messageTypeId = h.messageTypeId;
  cmd->messageStreamId = h.messageStreamId;
  cmd->timestampDelta = h.timestampDelta;
  // A type 17 body starts with its AMF3 format byte.
  if (h.messageTypeId == RTMP_MSG_AMF3_COMMAND)
    cmd->Parse(payload + 1, length - 1);
  else
    cmd->Parse(payload, length);
  return cmd;
}

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

}  // namespace

RtmpFeedResult RtmpServerReader::Feed(const uint8_t* bytes, size_t count, RtmpMsgQueue* messages, CMediaInfo* mediaInfo,
                                      CNetworkInfo* connection) {
  if (count) buf_.insert(buf_.end(), bytes, bytes + count);
  out_ = messages;
  mediaInfo_ = mediaInfo;
  connection_ = connection;
  // One call may carry the end of the handshake and the first chunks together, so the loop goes on
  // through the states until the buffered bytes no longer suffice.
  for (;;) {
    switch (handshakeState_) {
      case RTMP_SERVER_EXPECT_C0: {
        if (buf_.empty()) return RtmpFeedResult::kDone;
        if (buf_[0] != RTMP_VERSION) return RtmpFeedResult::kClose;
        // A peer that sends C0 alone may wait for S0 and S1 before it goes on, so these are
        // answered at once and C1 later gets only S2. If part of C1 is already there, the reader
        // waits for all 1537 bytes and queues a single combined reply.
        if (buf_.size() == 1) {
          messages->push_back(std::make_unique<CRtmpHandshakeMsg>(mediaInfo, connection, RTMP_HS_S0S1));
          buf_.clear();
          handshakeState_ = RTMP_SERVER_EXPECT_C1;
          return RtmpFeedResult::kDone;
        }
        if (buf_.size() < 1 + RTMP_HANDSHAKE_BLOCK) return RtmpFeedResult::kMore;
        // Index 5 is byte 4 of C1, as C0 is still at the front of the buffer. This is only the
        // peer's request; CopyC1 finds out whether a valid digest is present.
        const RtmpHandshakeKind kind = buf_[5] != 0 ? RTMP_HS_DIGEST : RTMP_HS_PLAIN;
        auto msg = std::make_unique<CRtmpHandshakeMsg>(mediaInfo, connection, kind);
        msg->CopyC1(buf_.data() + 1);
        messages->push_back(std::move(msg));
        buf_.erase(buf_.begin(), buf_.begin() + 1 + RTMP_HANDSHAKE_BLOCK);
        handshakeState_ = RTMP_SERVER_EXPECT_C2;
        break;
      }
      case RTMP_SERVER_EXPECT_C1: {
        if (buf_.size() < RTMP_HANDSHAKE_BLOCK) return buf_.empty() ? RtmpFeedResult::kDone : RtmpFeedResult::kMore;
        auto msg = std::make_unique<CRtmpHandshakeMsg>(mediaInfo, connection, RTMP_HS_S2);
        msg->CopyC1(buf_.data());
        messages->push_back(std::move(msg));
        buf_.erase(buf_.begin(), buf_.begin() + RTMP_HANDSHAKE_BLOCK);
        handshakeState_ = RTMP_SERVER_EXPECT_C2;
        break;
      }
      case RTMP_SERVER_EXPECT_C2: {
        // C2 is counted, not checked.
        const size_t take =
            buf_.size() < RTMP_HANDSHAKE_BLOCK - c2Count_ ? buf_.size() : RTMP_HANDSHAKE_BLOCK - c2Count_;
        // The count carries over between calls. If C2 arrives as 1000 and then 600 bytes, the
        // second call takes 536 and leaves 64 for the chunk parser.
        c2Count_ += uint32_t(take);
        buf_.erase(buf_.begin(), buf_.begin() + long(take));
        if (c2Count_ < RTMP_HANDSHAKE_BLOCK) return take ? RtmpFeedResult::kMore : RtmpFeedResult::kDone;
        handshakeState_ = RTMP_SERVER_CHUNKS;
        break;
      }
      default:
        return ParseChunks();
    }
  }
}

bool RtmpServerReader::OnMessage(const RtmpChunkHeader& h, const uint8_t* payload, uint32_t length) {
  switch (h.messageTypeId) {
    case RTMP_MSG_SET_CHUNK_SIZE:
      // Read with 128-byte chunks whatever the player announces, but an
      // invalid size ends the connection.
      if (length < 4 || !ValidRtmpChunkSize(GetU32(payload))) return false;
      return true;
    case RTMP_MSG_AMF0_COMMAND:
    case RTMP_MSG_AMF3_COMMAND: {
      if (h.messageTypeId == RTMP_MSG_AMF3_COMMAND && length == 0) return true;
      auto cmd = ParseCommand(h, payload, length, mediaInfo_, connection_);
      // A play does not name its application, so the name from the preceding connect is remembered
      // and copied in. This happens before the handler calls OnReceived, where the stream is
      // looked up.
      if (cmd->kind == RTMP_CMD_CONNECT) appName_ = cmd->appName;
      if (cmd->kind == RTMP_CMD_PLAY) cmd->appName = appName_;
      out_->push_back(std::move(cmd));
      return true;
    }
    default:
      return true;
  }
}

RtmpFeedResult RtmpClientState::Feed(const uint8_t* bytes, size_t count, RtmpMsgQueue* answers, CMediaInfo* mediaInfo,
                                     CNetworkInfo* connection) {
  if (count) buf_.insert(buf_.end(), bytes, bytes + count);
  out_ = answers;
  mediaInfo_ = mediaInfo;
  connection_ = connection;
  return ParseChunks();
}

bool RtmpClientState::OnMessage(const RtmpChunkHeader& h, const uint8_t* payload, uint32_t length) {
  switch (h.messageTypeId) {
    case RTMP_MSG_SET_CHUNK_SIZE:
      // The length is tested first so that GetU32 never reads past a short payload.
      if (length < 4 || !ValidRtmpChunkSize(GetU32(payload))) return false;
      // The announced size is adopted here, whereas the server reader only validates it.
      chunkSize_ = GetU32(payload);
      return true;
    case RTMP_MSG_USER_CONTROL:
      // Reading the event type needs two bytes; shorter messages and other events are ignored.
      if (length >= 2 && GetU16(payload) == RTMP_EVENT_PING_REQUEST) {
        // Always a full header: this side may not have used chunk stream 2
        // yet, so a short form taken from the request could not be read.
        auto pong = std::make_unique<CRtmpUserControlMsg>(mediaInfo_, connection_, RTMP_EVENT_PING_RESPONSE, 0);
        pong->timestamp = h.timestamp;
        pong->timestampDelta = h.timestampDelta;
        out_->push_back(std::move(pong));
      }
      return true;
    case RTMP_MSG_SET_PEER_BANDWIDTH: {
      // The bandwidth message is answered with this side's own window size, whatever values it
      // carries.
      auto ack = std::make_unique<CRtmpWndAckSizeMsg>(mediaInfo_, connection_, RTMP_WINDOW_ACK_SIZE);
      ack->timestamp = h.timestamp;
      ack->timestampDelta = h.timestampDelta;
      out_->push_back(std::move(ack));
      return true;
    }
    case RTMP_MSG_AMF3_COMMAND:
    case RTMP_MSG_AMF0_COMMAND: {
      if (h.messageTypeId == RTMP_MSG_AMF3_COMMAND && length == 0) return true;
      auto cmd = ParseCommand(h, payload, length, mediaInfo_, connection_);
      // This has to run before the command is moved into the queue. Only type 20 commands can
      // advance the steps; type 17 commands are just queued.
      if (h.messageTypeId == RTMP_MSG_AMF0_COMMAND) HandleResult(*cmd);
      out_->push_back(std::move(cmd));
      return true;
    }
    default:
      return true;
  }
}

// Queues the command for the front step at most once. A connect stays at the front, marked as
// sent, until HandleResult removes it, so later steps wait; releaseStream and FCPublish are
// removed at once, so the next call can send the following step without an answer.
void RtmpClientState::NextStep(RtmpMsgQueue* outgoing, CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  if (steps.empty() || steps.front().sent) return;
  RtmpPublishStep& step = steps.front();
  auto cmd = std::make_unique<CRtmpAmfCommandMsg>(mediaInfo, connection);
  cmd->serverHost = serverHost;
  cmd->serverPort = serverPort;
  cmd->appName = appName;
  cmd->streamName = streamName;
  cmd->transactionId = step.transactionId;
  step.sent = true;
  bool removeNow = false;
  switch (step.kind) {
    case RTMP_STEP_CONNECT:
      cmd->kind = RTMP_CMD_CONNECT;
      cmd->prefixMode = prefixMode;
      if (prefixMode) cmd->streamNamePrefix = streamNamePrefix;
      // Only what the mode needs is copied: the user name for the first login request, and the
      // full set with password, salt and challenge for the response.
      cmd->authMode = authMode;
      if (authMode == RTMP_AUTH_USER) cmd->login.user = login.user;
      if (authMode == RTMP_AUTH_RESPONSE) cmd->login = login;
      break;
    case RTMP_STEP_RELEASE_STREAM:
      cmd->kind = RTMP_CMD_RELEASE_STREAM;
      removeNow = true;
      break;
    case RTMP_STEP_FC_PUBLISH:
      cmd->kind = RTMP_CMD_FC_PUBLISH;
      removeNow = true;
      break;
    case RTMP_STEP_CREATE_STREAM:
      cmd->kind = RTMP_CMD_CREATE_STREAM;
      break;
    case RTMP_STEP_PUBLISH:
      cmd->kind = RTMP_CMD_PUBLISH;
      break;
    case RTMP_STEP_START_PUBLISH:
      cmd->kind = RTMP_CMD_START_PUBLISH;
      break;
    default:
      // A step of no known kind is dropped.
      steps.pop_front();
      return;
  }
  // step refers to the front element, so its kind must be read before pop_front destroys it.
  const bool publish = step.kind == RTMP_STEP_PUBLISH;
  if (removeNow) steps.pop_front();
  outgoing->push_back(std::move(cmd));
  // The publish command itself is cut into 128-byte chunks, so the new chunk size may be announced
  // only after it.
  if (publish) outgoing->push_back(std::make_unique<CRtmpSetChunkSizeMsg>(mediaInfo, connection, announcedChunkSize));
}

// Matches a server command against the front step. The value texts are read by position: 0 is the
// command name and 3 the information object, which exists only when there are at least four
// values. With no steps left nothing is evaluated, so a late onStatus no longer changes
// publishStatus.
void RtmpClientState::HandleResult(const CRtmpAmfCommandMsg& command) {
  if (steps.empty() || command.valueTexts.empty()) return;
  const std::string& name = command.valueTexts[0];
  const bool hasInfo = command.valueTexts.size() >= 4;
  const std::string info = hasInfo ? command.valueTexts[3] : std::string();
  RtmpPublishStep& first = steps.front();
  if (name == "_result") {
    if (command.valueTexts.size() >= 2 && command.transactionId == first.transactionId) {
      // A matching _result does not finish a publish step; that one waits for an onStatus with
      // NetStream.Publish.Start.
      if (first.kind != RTMP_STEP_PUBLISH) steps.pop_front();
    } else if (Contains(info, "NetConnection.Connect.Success") && first.kind == RTMP_STEP_CONNECT) {
      // A connect is also accepted under a different transaction number when the information text
      // reports success.
      steps.pop_front();
    }
  } else if (name == "onFCPublish") {
    if (first.kind == RTMP_STEP_FC_PUBLISH) steps.pop_front();
  } else if (name == "onStatus") {
    if (!hasInfo) return;
    if (Contains(info, "NetStream.Publish.Start")) {
      publishStatus = RTMP_PUBLISH_STARTED;
      steps.pop_front();
    } else {
      // The step stays at the front and keeps its sent mark, so NextStep sends nothing further on
      // its own.
      publishStatus = RTMP_PUBLISH_OTHER_STATUS;
    }
  } else if (name == "_error") {
    // A recognised login text sets publishStatus to a value from 3 to 6 and may refresh the login
    // fields. The steps are left as they are, so a new connect goes out only after a fresh step
    // has been put at the front.
    if (hasInfo) ReadRtmpLoginError(info, &login, &publishStatus);
  }
}

}  // namespace velkhttpsink
