// What the publisher lets through to librtmp of a server's messages before
// the publication starts. librtmp decodes AMF0 recursively, so a command
// nested deep enough would overflow the stack: every command is first
// walked here, without recursion, and refused past a small depth.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkrtmpsink {

// Larger messages are refused before their body has come.
constexpr uint32_t kMaxReplyBytes = 64 * 1024;
// Objects and arrays inside one another, counting the outermost.
constexpr int kMaxAmfDepth = 32;

enum class ReplyVerdict {
  kHandle,  // hand it to librtmp
  kIgnore,  // nothing a publisher needs before publishing
  kRefuse,  // too large, malformed or nested too deep
};

// One whole message of `type` (the RTMP message type id).
ReplyVerdict CheckServerReply(uint8_t type, const uint8_t* body, size_t size);

// True when `data` is a sequence of whole, well-formed AMF0 values (as a
// command's body is) whose objects and arrays nest at most `maxDepth` deep.
// A top-level object-end mark ends the sequence, as it does for librtmp.
bool AmfWithinDepth(const uint8_t* data, size_t size, int maxDepth);

}  // namespace velkrtmpsink
