// The RTSP request parser over one hostile block: tokenized with the RTSP
// keywords and parsed; a message that results is carried out against the
// handler's doubles and its response written out into a send buffer.
#include <cstdint>
#include <vector>

#include "rtsp_doubles.h"

using namespace velkhttpsink;
namespace rt = velkhttpsink::rtsptest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static CRequestLexer lexer;
  static const bool ready = InitRtspKeywords(&lexer);
  if (!ready) return 0;
  RequestTokenList tokens;
  if (!lexer.Tokenize(data, size, &tokens)) return 0;
  rt::FakeMedia media;
  rt::FakeSessions sessions;
  sessions.sessions = {"1", "12345678"};
  sessions.playing = {"1"};
  CNetworkInfo connection;
  std::unique_ptr<CRtspMsg> msg = ParseRtspRequest(&tokens, &media, &connection);
  if (!msg) return 0;
  msg->Process(&sessions);
  std::vector<uint8_t> buffer(8192);
  bool complete = false;
  for (int i = 0; i < 1000 && !complete; ++i) {
    const uint32_t n = msg->BuildResponse(buffer.data(), uint32_t(buffer.size()), &complete);
    if (n > buffer.size()) __builtin_trap();
  }
  if (!complete) __builtin_trap();
  return 0;
}
