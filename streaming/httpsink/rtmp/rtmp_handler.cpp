/*
 * Moves bytes between a connection and the RTMP message objects, once for the server side that
 * answers a player and once for the client side that publishes. The server's OnReceive feeds a
 * reader that appends parsed messages to received_; its OnSend renders their replies into out_ and
 * drains that into the caller's buffer, and after a successful play the packer supplies media too.
 * On the client side OnReceive and OnSend advance one handshake state in turn, after which
 * commands and answers take the same route through out_. Both sides render new messages only once
 * out_ is empty, which keeps the replies in order.
 */
#include "rtmp/rtmp_handler.h"

#include <cstring>
#include <new>

namespace velkhttpsink {

// pos_ marks how far earlier calls have read. With 5000 bytes queued and a capacity of 4096, the
// first call returns 4096 and the second 904, after which the buffer is reset for reuse.
uint32_t RtmpOutQueue::Drain(uint8_t* buffer, uint32_t capacity) {
  const size_t left = bytes_.size() - pos_;
  const uint32_t n = left < capacity ? uint32_t(left) : capacity;
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  if (pos_ >= bytes_.size()) {
    bytes_.clear();
    pos_ = 0;
  }
  return n;
}

CRtmpHandler::~CRtmpHandler() {
  received_.clear();
  // packer_ points into the command that playMsg_ owns, so it must not be used after this reset.
  playMsg_.reset();
}

bool CRtmpHandler::OnReceive(const uint8_t* bytes, uint32_t count, void*, bool* waiting) {
  if (waiting) *waiting = false;
  try {
    // Messages from earlier calls may still be waiting for their reply and have already had
    // OnReceived, so only those added by this Feed are notified.
    const size_t before = received_.size();
    if (reader_.Feed(bytes, count, &received_, mediaInfo_, connection_) == RtmpFeedResult::kClose) return false;
    for (size_t i = before; i < received_.size(); ++i) received_[i]->OnReceived(eventSink_);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint32_t CRtmpHandler::OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) {
  *complete = true;
  *close = false;
  if (upgraded) *upgraded = true;
  uint32_t total = 0;
  try {
    total += out_.Drain(buffer, capacity);
    // Media may follow only when the reply bytes are fully out; otherwise packer output would land
    // in the middle of a half-sent reply.
    if (out_.Empty() && attached_ && packer_) {
      bool done = false;
      total += packer_->Fill(buffer + total, capacity - total, &done);
    }
    // The loop stops as soon as a reply does not fit completely, since its rest must leave before
    // the next message is rendered.
    while (!closing_ && out_.Empty() && !received_.empty()) {
      std::unique_ptr<CRtmpMsg>& msg = received_.front();
      if (!msg->WriteReply(&out_.Bytes())) {
        closing_ = true;
        break;
      }
      total += out_.Drain(buffer + total, capacity - total);
      auto* cmd = dynamic_cast<CRtmpAmfCommandMsg*>(msg.get());
      if (cmd && cmd->streamFound && cmd->mediaStatus && cmd->Packer()) {
        attached_ = true;
        // packer_ is switched before the old playMsg_ is replaced, so a second play never leaves
        // it pointing at a destroyed command.
        packer_ = cmd->Packer();
        // The command owns the packer and has to outlive its queue slot; pop_front then removes
        // only an empty pointer.
        playMsg_ = std::move(msg);
        received_.pop_front();
        break;  // queued messages are answered by the next call
      }
      received_.pop_front();
    }
  } catch (const std::bad_alloc&) {
    closing_ = true;
  }
  if (closing_) {
    *close = true;
    return total;
  }
  // More to give: the connection calls again.
  if (!out_.Empty() || !received_.empty() || attached_) *complete = false;
  return total;
}

CRtmpPubHandler::CRtmpPubHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection)
    : CProtocolHandler(mediaInfo, connection) {
  c0c1_[0] = RTMP_VERSION;
  // One version byte and eight zero bytes come first, so 9 + 1528 random bytes fill the 1537-byte
  // array exactly.
  RtmpRandomBytes(c0c1_ + 9, RTMP_HANDSHAKE_BLOCK - 8);  // time and version field stay zero
}

CRtmpPubHandler::~CRtmpPubHandler() {
  answers_.clear();
  outgoing_.clear();
}

bool CRtmpPubHandler::OnReceive(const uint8_t* bytes, uint32_t count, void*, bool* waiting) {
  if (waiting) *waiting = false;
  try {
    switch (handshakeState_) {
      case RTMP_PUB_RECEIVE_S012: {
        // S0, S1 and S2 together are 3073 bytes and may arrive in pieces. After 3000 bytes, a
        // further 100 are split into 73 that finish the block and 27 that go to the chunk parser.
        const uint64_t need = sizeof s012_ - received_;
        const uint32_t take = count < need ? count : uint32_t(need);
        if (take) std::memcpy(s012_ + received_, bytes, take);
        received_ += take;
        if (received_ < sizeof s012_) return true;
        if (s012_[0] != RTMP_VERSION) return false;
        RtmpBuildC2(s012_ + 1, c2_);
        handshakeState_ = RTMP_PUB_SEND_C2;
        // Bytes behind S2 are the first chunks.
        if (count > take)
          return client_.Feed(bytes + take, count - take, &answers_, mediaInfo_, connection_) != RtmpFeedResult::kClose;
        return true;
      }
      // The server may send chunks before C2 has left, so they are parsed in both states.
      case RTMP_PUB_SEND_C2:
      case RTMP_PUB_ESTABLISHED:
        return client_.Feed(bytes, count, &answers_, mediaInfo_, connection_) != RtmpFeedResult::kClose;
      default:
        return true;  // nothing is expected before C0+C1 went out
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint32_t CRtmpPubHandler::OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool*) {
  try {
    switch (handshakeState_) {
      case RTMP_PUB_SEND_C0C1:
        // A handshake block goes out whole or not at all: with too little room the state stays put
        // and a later call tries again.
        if (capacity < sizeof c0c1_) return 0;
        std::memcpy(buffer, c0c1_, sizeof c0c1_);
        handshakeState_ = RTMP_PUB_RECEIVE_S012;
        return sizeof c0c1_;
      case RTMP_PUB_RECEIVE_S012:
        return 0;
      case RTMP_PUB_SEND_C2:
        if (capacity < sizeof c2_) return 0;
        std::memcpy(buffer, c2_, sizeof c2_);
        handshakeState_ = RTMP_PUB_ESTABLISHED;
        return sizeof c2_;
      default:
        break;
    }
    uint32_t total = out_.Drain(buffer, capacity);
    if (!out_.Empty()) {
      if (complete) *complete = false;
      return total;
    }
    // Calling this on each pass is harmless, because NextStep marks a step as sent and does
    // nothing until another one reaches the front.
    if (commandsEnabled_) client_.NextStep(&outgoing_, mediaInfo_, connection_);
    while (!closing_ && !outgoing_.empty()) {
      if (!outgoing_.front()->WriteMessage(&out_.Bytes())) closing_ = true;
      outgoing_.pop_front();
    }
    while (!closing_ && !answers_.empty()) {
      if (!answers_.front()->WriteReply(&out_.Bytes())) closing_ = true;
      answers_.pop_front();
    }
    total += out_.Drain(buffer + total, capacity - total);
    if (closing_) {
      if (close) *close = true;
      if (complete) *complete = true;
    } else if (!out_.Empty() && complete) {
      *complete = false;
    }
    return total;
  } catch (const std::bad_alloc&) {
    if (close) *close = true;
    if (complete) *complete = true;
    return 0;
  }
}

}  // namespace velkhttpsink
