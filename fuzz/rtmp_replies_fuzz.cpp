// The RTMP sink's check of a server's messages before librtmp decodes them:
// the first byte is the message type, the rest its body. Whatever the check
// hands on is then decoded by librtmp as the publisher would; that must
// stay within the body.
#include <librtmp/amf.h>

#include <cstdint>
#include <cstdlib>

#include "server_replies.h"

using velkrtmpsink::ReplyVerdict;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t type = data[0];
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  const ReplyVerdict verdict = velkrtmpsink::CheckServerReply(type, body, n);
  if (n > velkrtmpsink::kMaxReplyBytes && verdict != ReplyVerdict::kRefuse) abort();
  if (verdict != ReplyVerdict::kHandle || (type != 0x14 && type != 0x11)) return 0;
  const size_t skip = type == 0x11 ? 1 : 0;
  AMFObject obj;
  // librtmp reads through non-const pointers but does not write.
  AMF_Decode(&obj, reinterpret_cast<const char*>(body + skip), int(n - skip), FALSE);
  AMF_Reset(&obj);
  return 0;
}
