#include "rtsp/rtsp_handler.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "rtsp/rtsp_parser.h"

namespace velkhttpsink {

namespace {

// The end of a head (just past its empty line) within the first `limit`
// bytes; 0 when there is none yet. A head whose lines end in LF alone ends
// too (and then fails to parse).
size_t FindHeadEnd(const std::vector<uint8_t>& in, size_t limit) {
  const size_t n = std::min(in.size(), limit);
  for (size_t i = 1; i < n; ++i) {
    if (in[i] != '\n') continue;
    if (in[i - 1] == '\n') return i + 1;
    if (i >= 2 && in[i - 1] == '\r' && in[i - 2] == '\n') return i + 1;
  }
  return 0;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// When `line` is a header line named `name` (in any letter case with
// `anyCase`): true, with its decimal value in *value (-1 when it is not a
// number or too large).
bool LineNumber(std::string_view line, std::string_view name, bool anyCase, int64_t* value) {
  if (line.size() < name.size()) return false;
  for (size_t k = 0; k < name.size(); ++k)
    if (anyCase ? Lower(line[k]) != Lower(name[k]) : line[k] != name[k]) return false;
  size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != ':') return false;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  int64_t v = 0;
  size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 10) {
    v = v * 10 + (line[i++] - '0');
    ++digits;
  }
  *value = digits == 0 || v > INT32_MAX ? -1 : v;
  return true;
}

// Calls `f` with each line after the first until it returns false.
template <typename F>
void ForEachHeaderLine(std::string_view head, F f) {
  size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    std::string_view line = head.substr(at + 1);
    const size_t eol = line.find('\n');
    if (eol != std::string_view::npos) line = line.substr(0, eol);
    at = eol == std::string_view::npos ? eol : at + 1 + eol;
    if (!f(line)) return;
  }
}

// The decimal value of the first header line named `name` ("Name: 123"),
// or -1 when there is none or it is not a number.
int64_t HeaderNumber(std::string_view head, std::string_view name) {
  int64_t found = -1;
  ForEachHeaderLine(head, [&](std::string_view line) { return !LineNumber(line, name, false, &found); });
  return found;
}

// Content-Length lines (in any letter case) with different numbers: where
// the request ends depends on which one a reader takes.
bool LengthsDiffer(std::string_view head) {
  int64_t first = -1;
  bool differ = false;
  ForEachHeaderLine(head, [&](std::string_view line) {
    int64_t v = -1;
    if (!LineNumber(line, "Content-Length", true, &v) || v < 0) return true;
    if (first >= 0 && v != first) differ = true;
    if (first < 0) first = v;
    return !differ;
  });
  return differ;
}

}  // namespace

CRtspHandler::CRtspHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection) : CProtocolHandler(mediaInfo, connection) {
  InitRtspKeywords(&lexer_);
}

CRtspHandler::~CRtspHandler() {
  current_.reset();
  lexer_.Clear();
}

void CRtspHandler::Answer(int32_t code, int32_t cseq, bool close) {
  if (close) input_.clear();
  current_ = std::make_unique<CRtspErrorMsg>(mediaInfo_, connection_, code, close);
  current_->cseq = cseq < 0 ? 0 : cseq;
}

void CRtspHandler::ProcessInput(bool* waiting) {
  pending_ = false;
  for (;;) {
    // Empty lines between requests are ignored; interleaved RTP and RTCP
    // packets ("$", channel, 16-bit length) from the client are dropped.
    size_t skip = 0;
    while (skip < input_.size() && (input_[skip] == '\r' || input_[skip] == '\n')) ++skip;
    if (skip < input_.size() && input_[skip] == '$') {
      if (input_.size() - skip < 4) {
        input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(skip));
        *waiting = true;
        return;
      }
      const size_t length = size_t(input_[skip + 2]) << 8 | input_[skip + 3];
      if (input_.size() - skip < 4 + length) {
        input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(skip));
        *waiting = true;
        return;
      }
      skip += 4 + length;
      input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(skip));
      continue;
    }
    input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(skip));
    break;
  }
  if (input_.empty()) {
    *waiting = true;
    return;
  }
  const size_t end = FindHeadEnd(input_, kMaxHeadBytes);
  const std::string_view head(reinterpret_cast<const char*>(input_.data()), end ? end : input_.size());
  if (end == 0) {
    if (input_.size() >= kMaxHeadBytes) {
      // No end of the head within bounds: the request boundaries are lost.
      Answer(400, int32_t(HeaderNumber(head, "CSeq")), true);
      return;
    }
    *waiting = true;
    return;
  }
  if (LengthsDiffer(head)) {
    // Where this request ends is unknown, so is where the next begins.
    Answer(400, int32_t(HeaderNumber(head, "CSeq")), true);
    return;
  }
  const int64_t length = HeaderNumber(head, "Content-Length");
  if (length > int64_t(kMaxBodyBytes)) {
    Answer(413, int32_t(HeaderNumber(head, "CSeq")), true);
    return;
  }
  const size_t total = end + size_t(std::max<int64_t>(length, 0));
  if (input_.size() < total) {
    *waiting = true;
    return;
  }
  RequestTokenList tokens;
  if (!lexer_.Tokenize(input_.data(), total, &tokens)) throw std::bad_alloc();
  std::unique_ptr<CRtspMsg> msg = ParseRtspRequest(&tokens, mediaInfo_, connection_);
  if (msg) {
    current_ = std::move(msg);
    current_->Process(eventSink_);
  } else {
    // A whole head that does not parse: a clear answer, then the next one.
    Answer(400, int32_t(HeaderNumber(head, "CSeq")), false);
  }
  input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(total));
}

bool CRtspHandler::OnReceive(const uint8_t* bytes, uint32_t count, void*, bool* waiting) {
  bool wait = false;
  bool* out = waiting ? waiting : &wait;
  *out = false;
  if (!IsReady()) return false;
  try {
    current_.reset();
    if (bytes && count) {
      if (input_.size() + count > kMaxHeadBytes + kMaxBodyBytes) {
        Answer(400, -1, true);
        return true;
      }
      input_.insert(input_.end(), bytes, bytes + count);
    }
    ProcessInput(out);
    return true;
  } catch (const std::bad_alloc&) {
    current_.reset();
    input_.clear();
    pending_ = false;
    *out = false;
    return false;
  }
}

uint32_t CRtspHandler::OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) {
  if (close) *close = false;
  if (upgraded) *upgraded = false;
  if (!current_) {
    if (complete) *complete = true;
    return 0;
  }
  bool done = false;
  uint32_t n = 0;
  try {
    n = current_->BuildResponse(buffer, capacity, &done);
  } catch (const std::bad_alloc&) {
    current_.reset();
    input_.clear();
    if (complete) *complete = true;
    if (close) *close = true;
    return 0;
  }
  n = std::min(n, capacity);
  if (complete) *complete = done;
  if (done) {
    if (close) *close = current_->ClosesConnection();
    current_.reset();
    pending_ = !input_.empty();
  }
  return n;
}

}  // namespace velkhttpsink
