// The RTMP chunk layer: the message base class with its chunk header
// writer, the protocol control messages, the chunk header reader and the
// reader base that turns held bytes into whole messages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_status.h"
#include "protocol.h"

namespace velkhttpsink {

using RtmpBytes = std::vector<uint8_t>;

// Message type ids.
constexpr uint32_t RTMP_MSG_SET_CHUNK_SIZE = 1;
constexpr uint32_t RTMP_MSG_USER_CONTROL = 4;
constexpr uint32_t RTMP_MSG_WINDOW_ACK_SIZE = 5;
constexpr uint32_t RTMP_MSG_SET_PEER_BANDWIDTH = 6;
constexpr uint32_t RTMP_MSG_AMF3_COMMAND = 17;
constexpr uint32_t RTMP_MSG_AMF0_DATA = 18;
constexpr uint32_t RTMP_MSG_AMF0_COMMAND = 20;

// User Control events.
constexpr uint32_t RTMP_EVENT_STREAM_BEGIN = 0;
constexpr uint32_t RTMP_EVENT_PING_REQUEST = 6;
constexpr uint32_t RTMP_EVENT_PING_RESPONSE = 7;
constexpr uint32_t RTMP_EVENT_BUFFER_READY = 32;

// The constants this side announces.
constexpr uint32_t RTMP_WINDOW_ACK_SIZE = 2500000;
constexpr uint32_t RTMP_PEER_BANDWIDTH = 2500000;
constexpr uint32_t RTMP_PEER_BANDWIDTH_LIMIT = 2;
constexpr uint32_t RTMP_OUT_CHUNK_SIZE = 4096;
constexpr uint32_t RTMP_DEFAULT_CHUNK_SIZE = 128;

// A message whose header and wire bytes pass this closes the connection.
constexpr uint32_t RTMP_MAX_MESSAGE_BYTES = 65536;

void PutU16(RtmpBytes* out, uint32_t v);
void PutU24(RtmpBytes* out, uint32_t v);
void PutU32(RtmpBytes* out, uint32_t v);
uint32_t GetU16(const uint8_t* p);
uint32_t GetU24(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);

// Bytes a payload of `length` occupies when cut into `chunkSize` pieces with
// one continuation byte between pieces.
uint32_t RtmpWireSize(uint32_t length, uint32_t chunkSize);

class CRtmpMsg {
 public:
  CRtmpMsg(CMediaInfo* mediaInfo, CNetworkInfo* connection) : mediaInfo(mediaInfo), connection(connection) {}
  virtual ~CRtmpMsg() = default;
  CRtmpMsg(const CRtmpMsg&) = delete;
  CRtmpMsg& operator=(const CRtmpMsg&) = delete;

  // Acts on a received message.
  virtual void OnReceived(CNetworkEventNotify*) {}
  // Appends the answer to this received message; false when it cannot be
  // written (the connection is then closed).
  virtual bool WriteReply(RtmpBytes*) { return true; }
  // Appends this message itself; false when it cannot be written.
  virtual bool WriteMessage(RtmpBytes*) { return true; }
  // Basic header and message header for fmt, chunk stream id and the header
  // fields; at most 18 bytes. Returns the byte count.
  uint32_t WriteChunkHeader(uint8_t* buffer) const;
  void AppendChunkHeader(RtmpBytes* out) const;
  virtual bool IsComplete(uint32_t available) const { return available >= payloadLength; }
  virtual uint32_t GetWireSize() const { return payloadLength; }

  // Header, then `body` as one chunk: false when the body passes the chunk
  // size this side announces.
  bool AppendSingleChunk(RtmpBytes* out, const RtmpBytes& body);
  // Header, then `body` cut into `chunkSize` pieces with fmt 3 basic headers
  // between them.
  void AppendChunked(RtmpBytes* out, const RtmpBytes& body, uint32_t chunkSize);

  CMediaInfo* mediaInfo;
  CNetworkInfo* connection;
  uint32_t fmt = 0;
  uint32_t chunkStreamId = 2;
  uint32_t timestamp = 0;
  uint32_t payloadLength = 0;
  uint32_t messageTypeId = 0;
  uint32_t messageStreamId = 0;
  uint32_t timestampDelta = 0;
  std::unique_ptr<CMediaStatus> mediaStatus;
  bool closeRequested = false;
  uint32_t value = 0;
  uint32_t value2 = 0;
};

class CRtmpSetChunkSizeMsg : public CRtmpMsg {
 public:
  CRtmpSetChunkSizeMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t size);
  bool WriteMessage(RtmpBytes* out) override;
};

class CRtmpUserControlMsg : public CRtmpMsg {
 public:
  CRtmpUserControlMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t event, uint32_t eventValue);
  // Ping response form: the value only for event 7 (the millisecond part of
  // the current UTC time).
  bool WriteReply(RtmpBytes* out) override;
  // Event form: the value for events 0 and 32.
  bool WriteMessage(RtmpBytes* out) override;
};

class CRtmpControlMsg : public CRtmpMsg {
 public:
  using CRtmpMsg::CRtmpMsg;
};

class CRtmpWndAckSizeMsg : public CRtmpControlMsg {
 public:
  CRtmpWndAckSizeMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t window);
  bool WriteReply(RtmpBytes* out) override { return WriteMessage(out); }
  bool WriteMessage(RtmpBytes* out) override;
};

class CRtmpSetPeerBandwidthMsg : public CRtmpControlMsg {
 public:
  CRtmpSetPeerBandwidthMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t window, uint32_t limit);
  bool WriteMessage(RtmpBytes* out) override;
};

struct RtmpChunkStreamRecord {
  uint32_t chunkStreamId = 0;
  uint32_t timestamp = 0;
  uint32_t payloadLength = 0;
  uint32_t messageTypeId = 0;
  uint32_t messageStreamId = 0;
};

struct RtmpChunkHeader {
  uint32_t fmt = 0;
  uint32_t chunkStreamId = 0;
  uint32_t timestamp = 0;
  uint32_t payloadLength = 0;
  uint32_t messageTypeId = 0;
  uint32_t messageStreamId = 0;
  uint32_t timestampDelta = 0;
  uint32_t headerBytes = 0;
};

enum class RtmpHeaderResult { kOk, kMore, kBad };

// Reads one chunk header from `n` bytes. kBad: fmt 1 to 3 on a chunk stream
// without a record.
RtmpHeaderResult ReadRtmpChunkHeader(const uint8_t* p, size_t n,
                                     const std::map<uint32_t, RtmpChunkStreamRecord>& records, RtmpChunkHeader* h);

enum class RtmpFeedResult {
  kDone,   // every held byte was used
  kMore,   // a unit is incomplete: its bytes are kept for the next feed
  kClose,  // the input cannot be read on: the connection is to close
};

// Holds received bytes and cuts whole messages out of them, each joined from
// its chunks (the payload of a message spanning chunks is read with one
// continuation byte after every chunk-size bytes).
class RtmpChunkReader {
 public:
  virtual ~RtmpChunkReader() = default;
  uint32_t ChunkSize() const { return chunkSize_; }
  size_t HeldBytes() const { return buf_.size(); }

 protected:
  // Parses every whole message held.
  RtmpFeedResult ParseChunks();
  // A whole message; false closes the connection.
  virtual bool OnMessage(const RtmpChunkHeader& h, const uint8_t* payload, uint32_t length) = 0;

  RtmpBytes buf_;
  std::map<uint32_t, RtmpChunkStreamRecord> records_;
  uint32_t chunkSize_ = RTMP_DEFAULT_CHUNK_SIZE;
};

// A Set Chunk Size value the readers accept: 1 to 0x7FFFFFFF.
inline bool ValidRtmpChunkSize(uint32_t size) { return size != 0 && (size & 0x80000000u) == 0; }

}  // namespace velkhttpsink
