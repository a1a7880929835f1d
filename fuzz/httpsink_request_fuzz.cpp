// The HTTP sink's request lexer and parser over arbitrary bytes. The input
// is the block, then one setting byte (what the fake translator answers and
// the size of the response buffer). The tokens must lie inside the block in
// order, the parse must not depend on how often it runs, and a parsed
// message must take its request and write its response into a buffer of
// exactly that size without passing it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fakes.h"
#include "fuzz_support.h"

using namespace velkhttpsink;
namespace ht = velkhttpsink::testing;

namespace {

void CheckTokens(const RequestTokenList& list) {
  const int32_t size = int32_t(list.block.size());
  int32_t last = 0;
  for (size_t i = 0; i < list.tokens.size(); ++i) {
    const RequestToken& t = list.tokens[i];
    if (t.start < last || t.end < t.start || t.end > size) std::abort();
    if (t.type == TOKEN_BODY && (i + 1 != list.tokens.size() || t.end != size)) std::abort();
    if ((t.valueKind == TOKEN_VALUE_TEXT || t.valueKind == TOKEN_VALUE_BYTES) &&
        t.data.size() != size_t(t.end - t.start))
      std::abort();
    last = t.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  static CRequestLexer* lexer = [] {
    auto* l = new CRequestLexer;
    if (!InitHttpKeywords(l)) std::abort();
    return l;
  }();

  RequestTokenList tokens;
  if (!lexer->Tokenize(in.bytes.data(), in.bytes.size(), &tokens)) std::abort();
  CheckTokens(tokens);

  ht::FakePacker::alive = 0;
  ht::FakeMediaInfo info;
  ht::FakeEventSink sink;
  CNetworkInfo connection;
  if (in.knob & 1) info.EchoPaths();
  if (in.knob & 2)
    info.websocket = [](const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
      *status = ht::NewStatus("", true);
      return 200;
    };
  if (in.knob & 4)
    info.post = [](const std::u16string& p, HttpRequestInfo*, CMediaStatus** status) {
      *status = ht::NewStatus(std::string(p.begin(), p.end()));
      return 200;
    };
  sink.attach = !(in.knob & 8);

  std::unique_ptr<CHttpMsg> msg = ParseHttpRequest(&tokens, &info, &connection);
  {
    tokens.position = tokens.mark = 0;
    std::unique_ptr<CHttpMsg> again = ParseHttpRequest(&tokens, &info, &connection);
    if (!again != !msg) std::abort();
  }
  if (!msg) return 0;
  msg->OnRequest(&sink);
  // The rest of the block as further body or key bytes.
  if (msg->waiting && !in.bytes.empty()) msg->OnData(in.bytes.data(), int32_t(in.bytes.size()), &sink);

  static const uint32_t kCapacities[] = {0, 1, 64, 511, 512, 1500, 8192};
  const uint32_t capacity = kCapacities[(in.knob >> 4) % 7];
  std::vector<uint8_t> buffer(capacity);
  for (int i = 0; i < 64; ++i) {
    bool complete = false, close = false;
    uint32_t n = msg->BuildResponse(buffer.data(), capacity, &complete, &close);
    if (n > capacity) std::abort();
    if (complete) break;
  }
  msg.reset();
  if (ht::FakePacker::alive != 0) std::abort();  // no packer outlives its message
  return 0;
}
