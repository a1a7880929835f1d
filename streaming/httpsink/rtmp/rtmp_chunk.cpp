/*
 * Writes outgoing RTMP messages as chunks and cuts received bytes back into messages. A writer
 * sets payloadLength before it appends the header, which carries that length, and then the body.
 * On the reading side ParseChunks has ReadRtmpChunkHeader fill a header from the held bytes and
 * the record of its chunk stream, joins the payload and passes it to OnMessage. The records and
 * chunkSize_ persist between feeds, and chunkSize_ must match the sender's or continuation bytes
 * are looked for in the wrong places.
 */
#include "rtmp/rtmp_chunk.h"

#include <chrono>
#include <cstring>

namespace velkhttpsink {

// The writers build on one another, high byte first: PutU32 of 0x01020304 appends 01 02 03 04.
void PutU16(RtmpBytes* out, uint32_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}
void PutU24(RtmpBytes* out, uint32_t v) {
  out->push_back(uint8_t(v >> 16));
  PutU16(out, v);
}
void PutU32(RtmpBytes* out, uint32_t v) {
  out->push_back(uint8_t(v >> 24));
  PutU24(out, v);
}
uint32_t GetU16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t GetU24(const uint8_t* p) { return uint32_t(p[0]) << 16 | GetU16(p + 1); }
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | GetU24(p + 1); }

uint32_t RtmpWireSize(uint32_t length, uint32_t chunkSize) {
  // Zero must leave early, as length - 1 would wrap. Taking 1 off keeps an exactly filled last
  // chunk from counting a continuation byte: with chunks of 128, 256 bytes occupy 256 + 255 / 128
  // = 257 and 300 bytes occupy 302.
  if (length == 0) return 0;
  return length + (length - 1) / chunkSize;
}

uint32_t CRtmpMsg::WriteChunkHeader(uint8_t* buffer) const {
  uint8_t* p = buffer;
  const uint8_t top = uint8_t((fmt & 3) << 6);
  // Ids from 64 on are stored less 64, with 0 or 1 in the low six bits telling the two longer
  // forms apart. Id 320 is written as 256, low byte first: 0 then 1, which the reader turns back
  // into 0 + 256 * 1 + 64.
  if (chunkStreamId < 64) {
    *p++ = uint8_t(top | chunkStreamId);
  } else if (chunkStreamId < 320) {
    *p++ = top;
    *p++ = uint8_t(chunkStreamId - 64);
  } else {
    *p++ = uint8_t(top | 1);
    *p++ = uint8_t((chunkStreamId - 64) & 0xFF);
    *p++ = uint8_t((chunkStreamId - 64) >> 8);
  }
  auto put24 = [&p](uint32_t v) {
    *p++ = uint8_t(v >> 16);
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
  };
  auto put32be = [&p](uint32_t v) {
    *p++ = uint8_t(v >> 24);
    *p++ = uint8_t(v >> 16);
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
  };
  const uint32_t time = fmt == 0 ? timestamp : timestampDelta;
  // A time of 0xFFFFFF or more puts that marker in the 24-bit field and follows the message header
  // as four bytes.
  const bool extended = time >= 0xFFFFFF;
  if (fmt <= 2) put24(extended ? 0xFFFFFF : time);
  if (fmt <= 1) {
    put24(payloadLength);
    *p++ = uint8_t(messageTypeId);
  }
  // The message stream id goes low byte first, unlike the other fields of the message header.
  if (fmt == 0) {
    *p++ = uint8_t(messageStreamId);
    *p++ = uint8_t(messageStreamId >> 8);
    *p++ = uint8_t(messageStreamId >> 16);
    *p++ = uint8_t(messageStreamId >> 24);
  }
  if (fmt <= 2 && extended) put32be(time);
  return uint32_t(p - buffer);
}

void CRtmpMsg::AppendChunkHeader(RtmpBytes* out) const {
  uint8_t header[18];
  const uint32_t n = WriteChunkHeader(header);
  out->insert(out->end(), header, header + n);
}

bool CRtmpMsg::AppendSingleChunk(RtmpBytes* out, const RtmpBytes& body) {
  // Refused before anything is appended, so out is unchanged.
  if (body.size() > RTMP_OUT_CHUNK_SIZE) return false;
  payloadLength = uint32_t(body.size());
  AppendChunkHeader(out);
  out->insert(out->end(), body.begin(), body.end());
  return true;
}

void CRtmpMsg::AppendChunked(RtmpBytes* out, const RtmpBytes& body, uint32_t chunkSize) {
  payloadLength = uint32_t(body.size());
  AppendChunkHeader(out);
  // The continuation chunks' basic header: fmt 3 and this chunk stream.
  CRtmpMsg cont(nullptr, nullptr);
  // With fmt 3 WriteChunkHeader emits the basic header alone, so 3 bytes are enough. A 300-byte
  // body in chunks of 128 goes out as 128, 128 and 44 bytes with this header before the second and
  // third.
  cont.fmt = 3;
  cont.chunkStreamId = chunkStreamId;
  uint8_t basic[3];
  const uint32_t basicBytes = cont.WriteChunkHeader(basic);
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    if (at) out->insert(out->end(), basic, basic + basicBytes);
    const size_t n = body.size() - at < chunkSize ? body.size() - at : chunkSize;
    out->insert(out->end(), body.begin() + long(at), body.begin() + long(at + n));
  }
}

CRtmpSetChunkSizeMsg::CRtmpSetChunkSizeMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t size) : CRtmpMsg(mi, c) {
  messageTypeId = RTMP_MSG_SET_CHUNK_SIZE;
  payloadLength = 4;
  value = size;
}

bool CRtmpSetChunkSizeMsg::WriteMessage(RtmpBytes* out) {
  payloadLength = 4;
  AppendChunkHeader(out);
  PutU32(out, value);
  return true;
}

CRtmpUserControlMsg::CRtmpUserControlMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t event, uint32_t eventValue)
    : CRtmpMsg(mi, c) {
  messageTypeId = RTMP_MSG_USER_CONTROL;
  payloadLength = 6;
  value2 = event;
  value = eventValue;
}

bool CRtmpUserControlMsg::WriteReply(RtmpBytes* out) {
  const bool withValue = value2 == RTMP_EVENT_PING_RESPONSE;
  payloadLength = withValue ? 6 : 2;
  AppendChunkHeader(out);
  PutU16(out, value2);
  if (withValue) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    PutU32(out, uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000));
  }
  return true;
}

bool CRtmpUserControlMsg::WriteMessage(RtmpBytes* out) {
  const bool withValue = value2 == RTMP_EVENT_STREAM_BEGIN || value2 == RTMP_EVENT_BUFFER_READY;
  payloadLength = withValue ? 6 : 2;
  AppendChunkHeader(out);
  PutU16(out, value2);
  if (withValue) PutU32(out, value);
  return true;
}

CRtmpWndAckSizeMsg::CRtmpWndAckSizeMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t window) : CRtmpControlMsg(mi, c) {
  messageTypeId = RTMP_MSG_WINDOW_ACK_SIZE;
  payloadLength = 4;
  value = window;
}

bool CRtmpWndAckSizeMsg::WriteMessage(RtmpBytes* out) {
  payloadLength = 4;
  AppendChunkHeader(out);
  PutU32(out, value);
  return true;
}

CRtmpSetPeerBandwidthMsg::CRtmpSetPeerBandwidthMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t window, uint32_t limit)
    : CRtmpControlMsg(mi, c) {
  messageTypeId = RTMP_MSG_SET_PEER_BANDWIDTH;
  payloadLength = 5;
  value = window;
  value2 = limit;
}

bool CRtmpSetPeerBandwidthMsg::WriteMessage(RtmpBytes* out) {
  payloadLength = 5;
  AppendChunkHeader(out);
  PutU32(out, value);
  out->push_back(uint8_t(value2));
  return true;
}

// Reads without consuming and leaves the records alone. After kMore the header may be half filled,
// and the caller starts again from the same byte once more input is there.
RtmpHeaderResult ReadRtmpChunkHeader(const uint8_t* p, size_t n,
                                     const std::map<uint32_t, RtmpChunkStreamRecord>& records, RtmpChunkHeader* h) {
  size_t at = 0;
  if (n < 1) return RtmpHeaderResult::kMore;
  h->fmt = p[0] >> 6;
  const uint32_t low = p[0] & 0x3F;
  at = 1;
  if (low == 0) {
    if (n < 2) return RtmpHeaderResult::kMore;
    h->chunkStreamId = uint32_t(p[1]) + 64;
    at = 2;
  } else if (low == 1) {
    if (n < 3) return RtmpHeaderResult::kMore;
    h->chunkStreamId = uint32_t(p[1]) + 256u * p[2] + 64;
    at = 3;
  } else {
    h->chunkStreamId = low;
  }
  const auto it = records.find(h->chunkStreamId);
  // fmt 1 to 3 take missing fields from the record, so this test also guards the uses of it below.
  if (h->fmt != 0 && it == records.end()) return RtmpHeaderResult::kBad;
  static const size_t kMessageHeader[4] = {11, 7, 3, 0};
  if (n < at + kMessageHeader[h->fmt]) return RtmpHeaderResult::kMore;
  const uint8_t* m = p + at;
  at += kMessageHeader[h->fmt];
  uint32_t time = 0;
  if (h->fmt <= 2) time = GetU24(m);
  if (h->fmt <= 2 && time == 0xFFFFFF) {
    if (n < at + 4) return RtmpHeaderResult::kMore;
    time = GetU32(p + at);
    at += 4;
  }
  switch (h->fmt) {
    case 0:
      h->timestamp = time;
      h->timestampDelta = 0;
      h->payloadLength = GetU24(m + 3);
      h->messageTypeId = m[6];
      h->messageStreamId = uint32_t(m[7]) | uint32_t(m[8]) << 8 | uint32_t(m[9]) << 16 | uint32_t(m[10]) << 24;
      break;
    case 1:
      h->timestampDelta = time;
      h->timestamp = it->second.timestamp + time;
      h->payloadLength = GetU24(m + 3);
      h->messageTypeId = m[6];
      h->messageStreamId = it->second.messageStreamId;
      break;
    case 2:
      h->timestampDelta = time;
      h->timestamp = it->second.timestamp + time;
      h->payloadLength = it->second.payloadLength;
      h->messageTypeId = it->second.messageTypeId;
      h->messageStreamId = it->second.messageStreamId;
      break;
    default:
      h->timestampDelta = 0;
      h->timestamp = it->second.timestamp;
      h->payloadLength = it->second.payloadLength;
      h->messageTypeId = it->second.messageTypeId;
      h->messageStreamId = it->second.messageStreamId;
      break;
  }
  h->headerBytes = uint32_t(at);
  return RtmpHeaderResult::kOk;
}

RtmpFeedResult RtmpChunkReader::ParseChunks() {
  size_t pos = 0;
  RtmpBytes payload;
  RtmpFeedResult result = RtmpFeedResult::kDone;
  while (pos < buf_.size()) {
    RtmpChunkHeader h;
    const RtmpHeaderResult r = ReadRtmpChunkHeader(buf_.data() + pos, buf_.size() - pos, records_, &h);
    if (r == RtmpHeaderResult::kBad) return RtmpFeedResult::kClose;
    if (r == RtmpHeaderResult::kMore) {
      result = RtmpFeedResult::kMore;
      break;
    }
    const uint32_t wire = RtmpWireSize(h.payloadLength, chunkSize_);
    // Tested before waiting for the rest, so an oversized message ends the connection once its
    // header is read instead of being buffered.
    if (uint64_t(h.headerBytes) + wire > RTMP_MAX_MESSAGE_BYTES) return RtmpFeedResult::kClose;
    if (buf_.size() - pos < size_t(h.headerBytes) + wire) {
      result = RtmpFeedResult::kMore;
      break;
    }
    // The message is whole: the record takes its header.
    RtmpChunkStreamRecord& rec = records_[h.chunkStreamId];
    // Stored any earlier, the delta of an incomplete message would be added again when its header
    // is re-read at the next feed.
    rec.chunkStreamId = h.chunkStreamId;
    rec.timestamp = h.timestamp;
    rec.payloadLength = h.payloadLength;
    rec.messageTypeId = h.messageTypeId;
    rec.messageStreamId = h.messageStreamId;
    // Join the pieces, skipping one continuation byte after each chunk.
    const uint8_t* src = buf_.data() + pos + h.headerBytes;
    payload.clear();
    // With chunks of 128 a 300-byte payload is read at offsets 0, 129 and 258 and ends at 302, the
    // size RtmpWireSize gave.
    for (uint32_t taken = 0, at = 0; taken < h.payloadLength;) {
      const uint32_t n = h.payloadLength - taken < chunkSize_ ? h.payloadLength - taken : chunkSize_;
      payload.insert(payload.end(), src + at, src + at + n);
      taken += n;
      at += n + 1;
    }
    pos += size_t(h.headerBytes) + wire;
    // The payload buffer is reused for the next message, so the pointer holds only during the
    // call. chunkSize_ is read afresh for each message, so a change made in OnMessage applies from
    // the next one.
    if (!OnMessage(h, payload.data(), h.payloadLength)) return RtmpFeedResult::kClose;
  }
  // One erase covers all messages read, and the start of an incomplete one moves to the front. The
  // kClose returns skip this, so messages already handled are still held and the reader must not
  // be fed again.
  buf_.erase(buf_.begin(), buf_.begin() + long(pos));
  return result;
}

}  // namespace velkhttpsink
