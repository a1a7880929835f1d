/*
 * Screens server messages by type and, for commands, by structure. CheckServerReply applies the
 * size limit, then picks a verdict from the message type; both command types pass their body to
 * AmfWithinDepth. That walk keeps its own fixed array of frames in place of recursion, so its
 * stack use does not grow with the input. It checks lengths and nesting only and hands no decoded
 * value on.
 */
#include "server_replies.h"

namespace velkrtmpsink {

namespace {

// AMF0 type markers.
enum : uint8_t {
  kNumber = 0x00,
  kBoolean = 0x01,
  kString = 0x02,
  kObject = 0x03,
  kNull = 0x05,
  kUndefined = 0x06,
  kEcmaArray = 0x08,
  kStrictArray = 0x0A,
  kDate = 0x0B,
  kLongString = 0x0C,
  kUnsupported = 0x0D,
  kXmlDocument = 0x0F,
};

// RTMP message types.
enum : uint8_t {
  kSetChunkSize = 1,
  kAcknowledgement = 3,
  kUserControl = 4,
  kWindowAckSize = 5,
  kSetPeerBandwidth = 6,
  kAmf3Command = 0x11,
  kAmf0Command = 0x14,
};

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// An empty name, two zero length bytes, followed by marker 9 closes an object.
bool IsObjectEnd(const uint8_t* p, size_t left) { return left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 9; }

}  // namespace

bool AmfWithinDepth(const uint8_t* data, size_t size, int maxDepth) {
  // The bound keeps depth a valid index: frames has kMaxAmfDepth + 1 entries, so 32 is the
  // highest.
  if (maxDepth < 0 || maxDepth > kMaxAmfDepth) return false;
  // One frame per open container; frame 0 is the sequence itself.
  struct Frame {
    bool named;      // object members: a name before each value
    bool counted;    // strict array: `left` values, no end mark
    uint32_t left;
  } frames[kMaxAmfDepth + 1];
  int depth = 0;
  frames[0] = {false, false, 0};
  size_t at = 0;
  for (;;) {
    Frame& f = frames[depth];
    const size_t left = size - at;
    // Counted arrays are tested first because a number in one can start 00 00 09, which would read
    // as an end mark.
    if (f.counted) {
      if (f.left == 0) {
        --depth;
        continue;
      }
      // Counted off before the value is read, since that value may open a frame of its own.
      --f.left;
    } else if (IsObjectEnd(data + at, left)) {
      at += 3;
      if (depth == 0) return true;
      --depth;
      continue;
    } else if (left == 0) {
      return depth == 0;  // an object must end with its mark
    }
    if (f.named) {
      if (size - at < 2) return false;
      const size_t name = Be16(data + at);
      at += 2;
      if (size - at < name) return false;
      at += name;
    }
    if (at == size) return false;
    const uint8_t type = data[at++];
    const size_t rest = size - at;
    size_t skip = 0;
    Frame open{};
    bool opens = false;
    switch (type) {
      case kNumber:
        skip = 8;
        break;
      case kBoolean:
        skip = 1;
        break;
      case kString:
        if (rest < 2) return false;
        skip = 2 + Be16(data + at);
        break;
      case kNull:
      case kUndefined:
      case kUnsupported:
        break;
      case kDate:
        skip = 10;
        break;
      case kLongString:
      case kXmlDocument:
        if (rest < 4) return false;
        skip = 4 + size_t(Be32(data + at));
        break;
      case kObject:
        opens = true;
        open = {true, false, 0};
        break;
      case kEcmaArray:
        skip = 4;  // the count, which members do not need
        opens = true;
        open = {true, false, 0};
        break;
      case kStrictArray:
        if (rest < 4) return false;
        skip = 4;
        opens = true;
        // The count is not checked against the data here; one too large fails once the bytes run
        // out.
        open = {false, true, Be32(data + at)};
        break;
      default:  // references, AMF3 and the reserved markers are not taken
        return false;
    }
    // Comparing with rest keeps at no greater than size, so size - at cannot wrap. A string of
    // length 3 needs skip = 5.
    if (rest < skip) return false;
    at += skip;
    if (opens) {
      if (depth == maxDepth) return false;
      frames[++depth] = open;
    }
  }
}

ReplyVerdict CheckServerReply(uint8_t type, const uint8_t* body, size_t size) {
  if (size > kMaxReplyBytes) return ReplyVerdict::kRefuse;
  switch (type) {
    case kSetChunkSize:
    case kAcknowledgement:
    case kUserControl:
    case kWindowAckSize:
    case kSetPeerBandwidth:
      return ReplyVerdict::kHandle;
    case kAmf0Command:
      return AmfWithinDepth(body, size, kMaxAmfDepth) ? ReplyVerdict::kHandle : ReplyVerdict::kRefuse;
    case kAmf3Command:  // one format byte, then AMF0
      // The size test comes first so that size - 1 cannot wrap.
      return size >= 1 && AmfWithinDepth(body + 1, size - 1, kMaxAmfDepth) ? ReplyVerdict::kHandle
                                                                             : ReplyVerdict::kRefuse;
    default:
      return ReplyVerdict::kIgnore;
  }
}

}  // namespace velkrtmpsink
