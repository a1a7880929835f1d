// The RTMP connection handlers: CRtmpHandler answers a player (handshake,
// connect, createStream, play); CRtmpPubHandler plays the client role of a
// publisher towards a server.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol.h"
#include "rtmp/rtmp_handshake.h"
#include "rtmp/rtmp_reader.h"

namespace velkhttpsink {

// Bytes rendered for sending and not yet handed to the connection: OnSend
// gives out what fits and keeps the rest for the next call.
class RtmpOutQueue {
 public:
  RtmpBytes& Bytes() { return bytes_; }
  bool Empty() const { return pos_ >= bytes_.size(); }
  // Copies what fits; returns the count.
  uint32_t Drain(uint8_t* buffer, uint32_t capacity);

 private:
  RtmpBytes bytes_;
  size_t pos_ = 0;
};

class CRtmpHandler : public CProtocolHandler {
 public:
  CRtmpHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection) : CProtocolHandler(mediaInfo, connection) {}
  ~CRtmpHandler() override;

  // True unless the input cannot be read on: incomplete units are kept.
  bool OnReceive(const uint8_t* bytes, uint32_t count, void* context, bool* waiting) override;
  uint32_t OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) override;

  const RtmpServerReader& Reader() const { return reader_; }
  size_t QueuedMessages() const { return received_.size(); }
  bool StreamAttached() const { return attached_; }

 private:
  RtmpServerReader reader_;
  RtmpMsgQueue received_;
  bool attached_ = false;
  CMediaDataContent* packer_ = nullptr;
  std::unique_ptr<CRtmpMsg> playMsg_;
  RtmpOutQueue out_;
  bool closing_ = false;
};

// Publish handshake states.
using RtmpPublishHandshakeState = int32_t;
constexpr RtmpPublishHandshakeState RTMP_PUB_SEND_C0C1 = 0;
constexpr RtmpPublishHandshakeState RTMP_PUB_RECEIVE_S012 = 1;
constexpr RtmpPublishHandshakeState RTMP_PUB_SEND_C2 = 2;
constexpr RtmpPublishHandshakeState RTMP_PUB_ESTABLISHED = 3;

class CRtmpPubHandler : public CProtocolHandler {
 public:
  CRtmpPubHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection);
  ~CRtmpPubHandler() override;

  bool OnReceive(const uint8_t* bytes, uint32_t count, void* context, bool* waiting) override;
  uint32_t OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) override;

  // The owner fills the target, credentials and steps and enables the
  // commands.
  RtmpClientState& Client() { return client_; }
  void EnableCommands(bool on) { commandsEnabled_ = on; }
  RtmpPublishHandshakeState HandshakeState() const { return handshakeState_; }
  const uint8_t* C0C1() const { return c0c1_; }
  const uint8_t* C2() const { return c2_; }

 private:
  RtmpClientState client_;
  RtmpMsgQueue answers_;
  RtmpMsgQueue outgoing_;
  RtmpPublishHandshakeState handshakeState_ = RTMP_PUB_SEND_C0C1;
  uint8_t s012_[1 + 2 * RTMP_HANDSHAKE_BLOCK] = {};
  uint8_t c2_[RTMP_HANDSHAKE_BLOCK] = {};
  uint8_t c0c1_[1 + RTMP_HANDSHAKE_BLOCK] = {};
  uint64_t received_ = 0;
  bool commandsEnabled_ = false;
  RtmpOutQueue out_;
  bool closing_ = false;
};

}  // namespace velkhttpsink
