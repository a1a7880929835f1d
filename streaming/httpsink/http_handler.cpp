/*
 * Turns the bytes of one connection into one message at a time and lets that message write its
 * response. OnReceive buffers bytes in input_; with no message current, ProcessInput cuts off one
 * head, parses it into current_, and FeedCurrent passes on the bytes behind it. OnSend pulls the
 * response and drops current_ once it is done, unless the message still waits or is a WebSocket.
 * Bytes that come during a response stay in input_, so later requests are answered in order.
 */
#include "http_handler.h"

#include <algorithm>
#include <new>

namespace velkhttpsink {

namespace {

// The end of a head (just past its empty line) within the first `limit`
// bytes, searching from `from`; 0 when there is none yet. A head whose
// lines end in LF alone ends too (and then fails to parse).
size_t FindHeadEnd(const std::vector<uint8_t>& in, size_t from, size_t limit) {
  size_t n = std::min(in.size(), limit);
  for (size_t i = from; i < n; ++i) {
    if (in[i] != '\n') continue;
    // In "A\n\r\n" the last LF is at index 3, with CR and LF before it, so the result is 4, the
    // length of the head.
    if (i >= 1 && in[i - 1] == '\n') return i + 1;
    if (i >= 2 && in[i - 1] == '\r' && in[i - 2] == '\n') return i + 1;
  }
  return 0;
}

}  // namespace

CHttpHandler::CHttpHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection) : CProtocolHandler(mediaInfo, connection) {
  InitHttpKeywords(&lexer_);
}

CHttpHandler::~CHttpHandler() {
  current_.reset();
  lexer_.Clear();
}

// pending_ keeps a partial head that was already examined from counting as work; without it the
// caller would be told to process the same bytes again.
bool CHttpHandler::HasPendingInput() const { return !current_ && pending_ && !input_.empty(); }

bool CHttpHandler::HeadInProgress() const { return !current_ && !input_.empty(); }

bool CHttpHandler::Idle() const { return !current_ && input_.empty(); }

void CHttpHandler::Append(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return;
  // A block that does not fit is dropped whole: with 65000 bytes held, 1000 more would make 66000,
  // over 65536, so none of them is kept.
  if (input_.size() + count > kMaxPendingBytes) {
    overflow_ = true;
    return;
  }
  input_.insert(input_.end(), bytes, bytes + count);
  pending_ = true;
}

// Drops all buffered input and makes an error message current, so the error goes out through
// OnSend like any other response.
void CHttpHandler::Answer(int32_t code) {
  input_.clear();
  scanned_ = 0;
  pending_ = false;
  overflow_ = false;
  current_ = std::make_unique<CHttpErrorMsg>(mediaInfo_, connection_, code);
}

void CHttpHandler::FeedCurrent(void* context) {
  while (current_ && current_->waiting && !input_.empty()) {
    int32_t count = int32_t(std::min<size_t>(input_.size(), INT32_MAX));
    uint32_t taken = current_->OnData(input_.data(), count, eventSink_);
    // A message that takes nothing ends the loop, which would otherwise spin on the same bytes.
    if (taken == 0) break;
    taken = std::min<uint32_t>(taken, uint32_t(count));
    input_.erase(input_.begin(), input_.begin() + taken);
  }
  // Bytes left over once the message is upgraded already belong to the WebSocket side.
  if (current_ && current_->webSocket && !current_->waiting && !input_.empty()) {
    current_->OnWebSocketData(input_.data(), uint32_t(input_.size()), context);
    input_.clear();
  }
  scanned_ = 0;
}

void CHttpHandler::ProcessInput(void* context, bool* waiting) {
  pending_ = false;
  if (overflow_) {
    // Request boundaries were lost with the dropped bytes.
    Answer(400);
    return;
  }
  // Empty lines before a request line are ignored.
  size_t skip = 0;
  while (skip < input_.size() && (input_[skip] == '\r' || input_[skip] == '\n')) ++skip;
  if (skip) {
    input_.erase(input_.begin(), input_.begin() + skip);
    // scanned_ is an offset into input_, so it restarts whenever bytes are removed from the front.
    scanned_ = 0;
  }
  if (input_.empty()) {
    *waiting = true;
    return;
  }
  size_t end = FindHeadEnd(input_, scanned_, kMaxHeadBytes);
  if (end == 0) {
    if (input_.size() >= kMaxHeadBytes) {
      Answer(400);
      return;
    }
    // The next search resumes near the end, so a head arriving in small pieces is not searched
    // from its start each time: 100 buffered bytes give 97.
    scanned_ = input_.size() >= 3 ? input_.size() - 3 : 0;
    *waiting = true;
    return;
  }

  RequestTokenList tokens;
  // Only the head is tokenized; body bytes behind it stay in input_. The exception is caught in
  // OnReceive, which resets the handler and returns false.
  if (!lexer_.Tokenize(input_.data(), end, &tokens)) throw std::bad_alloc();
  std::unique_ptr<CHttpMsg> msg = ParseHttpRequest(&tokens, mediaInfo_, connection_);
  input_.erase(input_.begin(), input_.begin() + end);
  scanned_ = 0;
  if (!msg) {
    Answer(400);
    return;
  }
  current_ = std::move(msg);
  current_->OnRequest(eventSink_);
  if (current_->ClosesConnection()) {
    // Nothing after this request is answered.
    if (!current_->waiting && !current_->webSocket) input_.clear();
  }
  FeedCurrent(context);
  if (current_->waiting) *waiting = true;
}

bool CHttpHandler::OnReceive(const uint8_t* bytes, uint32_t count, void* context, bool* waiting) {
  bool wait = false;
  bool* out = waiting ? waiting : &wait;
  *out = false;
  if (!IsReady()) return false;
  try {
    if (current_) {
      if (current_->waiting) {
        Append(bytes, count);
        FeedCurrent(context);
        *out = current_->waiting;
        return true;
      }
      if (current_->webSocket) {
        if (bytes && count) current_->OnWebSocketData(bytes, count, context);
        return true;
      }
      // A response is under way: the bytes belong to later requests.
      Append(bytes, count);
      return true;
    }
    Append(bytes, count);
    ProcessInput(context, out);
    return true;
  } catch (const std::bad_alloc&) {
    current_.reset();
    input_.clear();
    scanned_ = 0;
    pending_ = false;
    overflow_ = false;
    *out = false;
    return false;
  }
}

uint32_t CHttpHandler::OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) {
  if (!current_) return 0;
  bool done = false, closing = false;
  if (upgraded) *upgraded = current_->webSocket;
  uint32_t n = 0;
  try {
    n = current_->BuildResponse(buffer, capacity, &done, &closing);
  } catch (const std::bad_alloc&) {
    // The response cannot go on: end it and the connection.
    n = 0;
    done = true;
    closing = true;
    current_.reset();
    input_.clear();
    if (complete) *complete = true;
    if (close) *close = true;
    if (upgraded) *upgraded = false;
    return 0;
  }
  if (n > capacity) n = capacity;
  if (complete) *complete = done;
  if (close) *close = closing;
  // A finished response does not end a message that still waits for request bytes or carries a
  // WebSocket.
  if (done && !current_->waiting && !current_->webSocket) {
    current_.reset();
    if (closing) {
      input_.clear();
      pending_ = false;
      overflow_ = false;
    } else if (!input_.empty() || overflow_) {
      // Marks requests that queued up during the response, so that HasPendingInput reports them.
      pending_ = true;
    }
    scanned_ = 0;
  }
  return n;
}

bool CHttpHandler::TakeFileBody(void** file, uint32_t* length) {
  // The file may be taken only after the head has been sent, or its bytes would go out ahead of
  // the headers.
  if (!current_ || !current_->headSent || current_->webSocket || !current_->packer) return false;
  return current_->packer->TakeFile(file, length);
}

}  // namespace velkhttpsink
