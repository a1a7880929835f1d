/*
 * Turns a parsed HTTP request into a response for a media stream. CreateHttpMsg picks a class by
 * method, OnRequest asks CMediaInfo for a status and media and offers these to the sink, OnData
 * feeds late body or key bytes, and BuildResponse writes the head and then the body. The flags
 * waiting, headSent and webSocket carry the state between those calls, so OnRequest has to come
 * first. The packer is owned by the message, while the media status keeps a plain pointer to it
 * that is cleared before the packer is destroyed.
 */
#include "http/http_msg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "digest/md5.h"

namespace velkhttpsink {

namespace {

struct Reason {
  int32_t code;
  const char* phrase;
};

// A code that is not listed, such as 306, gets an empty phrase, and the status line then ends in a
// blank after the number.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Request Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

// Folds A to Z without the locale; bytes from 0x80 up stay as they are, so header matching does
// not change with the environment.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  // Written as a sum so that nothing is subtracted from an unsigned size. The last start tried
  // leaves exactly word.size() characters.
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (StartsWithNoCase(text.substr(i), word)) return true;
  return false;
}

// A value that would break its header line.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// On false the output may already hold the converted text, so callers use it only after a true
// result. A line break inside a value would let it start a header line of its own.
bool HeaderValue(const std::u16string& wide, std::string* out) {
  return WideToAnsi(wide, out) && !HasLineBreak(*out);
}

// Bytes of a URL part as written into a header line: controls, blanks,
// DEL and "%" escaped, so that a decoded path never breaks the line.
void AppendUrlText(std::string* out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  // The bytes are read as unsigned so that those from 0x80 up neither pass the "<= 0x20" test nor
  // index the table below zero; they are copied unchanged. A blank becomes "%20" and "%" becomes
  // "%25".
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '%') {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(char(c));
    }
  }
}

// Destroys what a translation handed over.
void DiscardStatus(CMediaStatus* status) {
  if (!status) return;
  delete status->packer;
  status->packer = nullptr;
  delete status;
}

// Compares exactly, without folding case.
bool Same(const std::u16string& a, const char16_t* b) { return a == b; }

}  // namespace

const char* HttpReasonPhrase(int32_t status, bool upgraded) {
  // Tested before the table, which holds the plain phrase for 101 too.
  if (status == 101 && upgraded) return "WebSocket Protocol Handshake";
  for (const Reason& r : kReasons)
    if (r.code == status) return r.phrase;
  return "";
}

bool WebSocketKeyNumber(const std::string& raw, uint32_t* number) {
  // One leading blank is passed over and not counted. For " 1a2 3 4" the digits give 1234, the
  // letter is ignored, two blanks are counted, and the result is 1234 / 2 = 617.
  size_t at = !raw.empty() && raw[0] == ' ' ? 1 : 0;
  uint64_t value = 0;
  uint32_t blanks = 0;
  for (; at < raw.size(); ++at) {
    char c = raw[at];
    if (c >= '0' && c <= '9') {
      value = value * 10 + uint64_t(c - '0');
      // Checked after each digit, so the 64-bit value stays far from its own limit however long
      // the key is.
      if (value > 0xffffffffull) return false;
    } else if (c == ' ') {
      ++blanks;
    }
  }
  // Also keeps the division below from dividing by zero.
  if (blanks == 0) return false;
  *number = uint32_t(value / blanks);
  return true;
}

void WebSocketKeyAnswer(uint32_t key1, uint32_t key2, const uint8_t keyBytes[8], uint8_t answer[16]) {
  // Bytes 0 to 3 hold key1, 4 to 7 hold key2 and 8 to 15 the raw key bytes. The shifts put the
  // high byte first on any host: key1 0x01020304 is stored as 01 02 03 04.
  uint8_t challenge[16];
  for (int i = 0; i < 4; ++i) {
    challenge[i] = uint8_t(key1 >> (24 - 8 * i));
    challenge[4 + i] = uint8_t(key2 >> (24 - 8 * i));
  }
  std::memcpy(challenge + 8, keyBytes, 8);
  Md5Digest(challenge, sizeof challenge, answer);
}

// ---------------------------------------------------------------------------
// Head writer

void HttpHeadWriter::Append(const uint8_t* bytes, size_t count) {
  // Overflow is sticky: after one text did not fit, a shorter later one is not written either, so
  // a head never has a gap in the middle.
  if (overflow_) return;
  // length_ never exceeds capacity_, so the subtraction cannot wrap, whereas adding count to
  // length_ could. A null buffer has capacity 0, and any non-empty text then overflows.
  if (count > capacity_ - length_) {
    overflow_ = true;
    return;
  }
  if (count) std::memcpy(buffer_ + length_, bytes, count);
  length_ += uint32_t(count);
}

void HttpHeadWriter::Format(const char* format, ...) {
  // One call yields at most 255 characters, because vsnprintf needs room for the terminator. A
  // longer result is not cut but marks the whole head as overflowed, so text of open length
  // belongs in Append.
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0 || size_t(n) >= sizeof line) {
    overflow_ = true;
    return;
  }
  Append(std::string_view(line, size_t(n)));
}

// ---------------------------------------------------------------------------
// Base message

CHttpMsg::CHttpMsg(CMediaInfo* mediaInfo, CNetworkInfo* connection) : mediaInfo_(mediaInfo), connection_(connection) {}

CHttpMsg::~CHttpMsg() {
  // The packer may be fed by a stream until it is destroyed; the media
  // status only points at it.
  if (mediaStatus) mediaStatus->packer = nullptr;
  packer.reset();
  mediaStatus.reset();
}

uint32_t CHttpMsg::OnData(const uint8_t*, int32_t, CNetworkEventNotify*) { return 0; }

void CHttpMsg::OnWebSocketData(const uint8_t*, uint32_t, void*) {}

const CHttpHeader* CHttpMsg::FindHeader(int32_t id) const {
  for (const auto& h : headers)
    if (h->id == id) return h.get();
  return nullptr;
}

bool CHttpMsg::HasBody() const {
  const CHttpHeader* length = FindHeader(32);
  // Any number other than 0 counts, a negative one included.
  if (length && length->valueKind == HTTP_HEADER_NUMBER && length->value != 0) return true;
  return FindHeader(52) != nullptr;
}

// Clearing waiting lets BuildResponse answer at once and stops OnData from taking more bytes.
// Clearing webSocket makes WriteBaseHead write the "Content-Length: 0" of a body-less answer. The
// media goes first, so no body can follow the refusal.
void CHttpMsg::Refuse(int32_t code) {
  DropMedia();
  status = code;
  waiting = false;
  webSocket = false;
  closeAfterResponse = true;
  announceClose_ = true;
}

// The status's pointer is cleared before the packer is destroyed, so it never dangles. Calling
// this without media, or twice, does nothing.
void CHttpMsg::DropMedia() {
  if (mediaStatus) mediaStatus->packer = nullptr;
  packer.reset();
  mediaStatus.reset();
}

// Reads the member status, so callers assign the translation's result to it before they call this.
// A 200 with a null result leaves both members empty, which later gives a head without a body.
void CHttpMsg::TakeTranslation(CMediaStatus* returned) {
  DropMedia();
  if (!returned) return;
  if (status != 200) {
    DiscardStatus(returned);
    return;
  }
  mediaStatus.reset(returned);
  // From here the unique_ptr owns the packer and the media status merely points at it.
  packer.reset(returned->packer);
}

void CHttpMsg::BuildHeaderSet() {
  // info holds plain pointers into headers and parameters, so those objects must live as long as
  // info is used, and the set has to be rebuilt when parameters are added.
  info.Clear();
  for (const auto& h : headers) {
    switch (h->id) {
      case 13:
        // The id alone does not prove the class of the header object; one of another class is
        // passed over.
        if (auto* a = dynamic_cast<CHttpAcceptTypeHeader*>(h.get()))
          for (const auto& item : a->items) info.languages.push_back(item.get());
        break;
      case 25:
        if (auto* r = dynamic_cast<CHttpRangeHeader*>(h.get()))
          for (const auto& range : r->ranges) info.ranges.push_back(range.get());
        break;
      case 28:
        // With several such headers the last one wins, while the list headers of the other cases
        // add up.
        info.userAgent = &h->text;
        break;
      case 46:
        if (auto* p = dynamic_cast<CHttpPragmaHeader*>(h.get()))
          for (const auto& d : p->directives) info.pragmas.push_back(d.get());
        break;
      case 55:
        if (auto* v = dynamic_cast<CHttpViaHeader*>(h.get()))
          for (const auto& e : v->entries) info.via.push_back(e.get());
        break;
      case 58:
        if (auto* c = dynamic_cast<CHttpCookieHeader*>(h.get()))
          for (const auto& cookie : c->cookies) info.cookies.push_back(cookie.get());
        break;
      case 60:
        if (auto* s = dynamic_cast<CHttpSupportedHeader*>(h.get()))
          for (const auto& tag : s->tags) info.supported.push_back(tag.get());
        break;
      default:
        break;
    }
  }
  for (const auto& p : parameters) info.parameters.push_back(p.get());
}

void CHttpMsg::WriteBaseHead(HttpHeadWriter& w, const CMediaDataContent* fields, bool* complete) const {
  // A version other than 1 is answered as HTTP/1.0, which matches ClosesConnection.
  w.Format("HTTP/%s %3d %s\r\n", version == 1 ? "1.1" : "1.0", status, HttpReasonPhrase(status, webSocket));
  bool ownOrigin = false;
  std::string text;
  if (mediaStatus) {
    if (!mediaStatus->serverName.empty() && HeaderValue(mediaStatus->serverName, &text)) {
      w.Append("Server: ");
      w.Append(text);
      w.Append("\r\n");
    }
    for (const std::string& line : mediaStatus->extraHeaders) {
      // An empty line would end the head early, and a line break inside one would split it, so
      // both kinds are left out.
      if (line.empty() || HasLineBreak(line)) continue;
      // Remembered so that the default "*" line at the end is not written next to the stream's own
      // one.
      if (StartsWithNoCase(line, "Access-Control-Allow-Origin:")) ownOrigin = true;
      w.Append(line);
      w.Append("\r\n");
    }
    bool first = true;
    for (const MediaCookie& cookie : mediaStatus->cookies) {
      if (HasLineBreak(cookie.name) || HasLineBreak(cookie.value)) continue;
      // All cookies share one line: a=1 and b=2 give "Set-Cookie: a=1,b=2". If every cookie is
      // skipped, first stays true and no line is begun or ended.
      w.Append(first ? "Set-Cookie: " : ",");
      w.Append(cookie.name);
      w.Append("=");
      w.Append(cookie.value);
      first = false;
    }
    if (!first) w.Append("\r\n");
  }
  if (fields) {
    if (status == 206) {
      // The last position is inclusive and computed in 64 bits, so start plus length cannot
      // overflow. Start 100, length 50 and total 200 give "bytes 100-149/200".
      long long last = (long long)fields->rangeStart + fields->contentLength - 1;
      w.Format("Content-Range: bytes %d-%lld/%d\r\n", fields->rangeStart, last, fields->expectedTotal);
    }
    std::string type, subtype;
    if (!fields->contentType.empty() && HeaderValue(fields->contentType, &type) &&
        HeaderValue(fields->contentSubtype, &subtype)) {
      w.Append("Content-Type: ");
      w.Append(type);
      w.Append("/");
      w.Append(subtype);
      w.Append("\r\n");
    }
    // A negative length means the size is not known: the line is left out and FillBody ends the
    // body by closing the connection.
    if (fields->contentLength >= 0) w.Format("Content-Length: %d\r\n", fields->contentLength);
  } else if (!webSocket) {
    w.Append("Content-Length: 0\r\n");
    *complete = true;
  }
  // An HTTP/1.0 connection closes after the answer anyway, so the line is written for 1.1 alone.
  if (announceClose_ && version == 1) w.Append("Connection: close\r\n");
  if (!ownOrigin) w.Append("Access-Control-Allow-Origin: *\r\n");
}

void CHttpMsg::WriteNoCacheLines(HttpHeadWriter& w) const {
  if (mediaStatus && !mediaStatus->cache) w.Append("Cache-Control: no-cache\r\nPragma: no-cache\r\n");
}

uint32_t CHttpMsg::FinishHead(HttpHeadWriter& w, uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) {
  // Set even when the head overflowed, so a later call goes on to the body or to an empty result
  // and never writes a second head.
  headSent = true;
  if (!w.Overflow()) return w.Length();
  // The head does not fit: nothing of it goes out, the answer becomes a
  // body-less 500 and the connection closes.
  DropMedia();
  status = 500;
  waiting = false;
  webSocket = false;
  closeAfterResponse = true;
  *complete = true;
  *close = true;
  if (!buffer || capacity < kMinResponseBuffer) return 0;
  // Starts again at the front of the same buffer and so overwrites the partial head.
  HttpHeadWriter error(buffer, capacity);
  error.Format("HTTP/%s 500 Internal Server Error\r\nContent-Length: 0\r\n%s\r\n", version == 1 ? "1.1" : "1.0",
               version == 1 ? "Connection: close\r\n" : "");
  return error.Overflow() ? 0 : error.Length();
}

uint32_t CHttpMsg::FillBody(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) {
  *close = ClosesConnection();
  if (!packer) {
    *complete = true;
    return 0;
  }
  bool done = false;
  // Without room the packer is not asked; done stays false and the caller has to come back with a
  // buffer.
  uint32_t n = buffer && capacity ? packer->Fill(buffer, capacity, &done) : 0;
  // Keeps the reported count within the buffer even if the packer returns more.
  if (n > capacity) n = capacity;
  *complete = done;
  // An open-ended body ends only with the connection.
  if (!webSocket && done && packer->contentLength < 0) *close = true;
  return n;
}

uint32_t CHttpMsg::BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) {
  bool done = true;
  *close = ClosesConnection();
  // A second call has nothing left to send, since this writer never has a body.
  if (headSent) {
    *complete = true;
    return 0;
  }
  HttpHeadWriter w(buffer, capacity);
  WriteBaseHead(w, nullptr, &done);
  w.Append("\r\n");
  *complete = true;
  return FinishHead(w, buffer, capacity, complete, close);
}

// ---------------------------------------------------------------------------
// GET

void CHttpGetMsg::OnRequest(CNetworkEventNotify* sink) {
  BuildHeaderSet();
  // Cleared first because the loop takes the first header of each id and leaves a pointer that is
  // already set alone.
  key1 = key2 = nullptr;
  for (const auto& h : headers) {
    if (h->id == 62 && !key1) key1 = dynamic_cast<CHttpSecWebSocketHeader*>(h.get());
    if (h->id == 63 && !key2) key2 = dynamic_cast<CHttpSecWebSocketHeader*>(h.get());
  }
  // The conditional yields a temporary string, and binding it to the reference keeps it alive to
  // the end of the method. A request without a path is translated with an empty one.
  const std::u16string& where = path ? *path : std::u16string();
  // A GET body is not read, so the start of a following request could not be found.
  if (HasBody()) closeAfterResponse = true;

  if (key1 && key2) {
    // hixie-76 upgrade.
    if (!WebSocketKeyNumber(key1->key, &keyNumber1_) || !WebSocketKeyNumber(key2->key, &keyNumber2_)) {
      Refuse(400);
      return;
    }
    CMediaStatus* returned = nullptr;
    status = mediaInfo_ ? mediaInfo_->TranslateWebSocket(connection_, where, &info, &returned) : 404;
    TakeTranslation(returned);
    if (status != 200 || !packer) {
      // Refused: the key bytes that follow the head are no request.
      Refuse(status == 200 ? 404 : status);
      return;
    }
    // Set before the attach, because AttachWebSocket tells by a remaining 101 whether the sink
    // chose another status.
    status = 101;
    webSocket = true;
    // The key bytes may arrive after the head. Until all 8 are there the answer cannot be
    // computed, so the attach is put off to OnData.
    if (body.size() < kWebSocketKeyBytes) {
      waiting = true;
      return;
    }
    AttachWebSocket(sink);
    return;
  }

  if (upgrade && ContainsNoCase(*upgrade, "websocket")) {
    // An RFC 6455 upgrade: this server serves none.
    CMediaStatus* returned = nullptr;
    status = mediaInfo_ ? mediaInfo_->TranslateWebSocket(connection_, where, &info, &returned) : 404;
    DiscardStatus(returned);
    // The translation is still asked, so that its own refusal reaches the client: a 403 stays 403,
    // while a 200 turns into 501.
    if (status < 300) status = 501;
    return;
  }

  CMediaStatus* returned = nullptr;
  status = mediaInfo_ ? mediaInfo_->TranslateGet(connection_, where, &info, &returned) : 404;
  TakeTranslation(returned);
  // A redirect or an error has no packer and is answered by the head alone.
  if (!packer) return;
  bool kept = sink && sink->AttachHttpClient(&status, connection_, &info, mediaStatus.get(), packer.get());
  // The sink did not take the client, so the media is released and the answer goes out without a
  // body, with whatever status now holds.
  if (!kept) DropMedia();
}

void CHttpGetMsg::AttachWebSocket(CNetworkEventNotify* sink) {
  waiting = false;
  bool kept = sink && sink->AttachWebSocketClient(&status, connection_, &info, mediaStatus.get(), packer.get());
  if (!kept) {
    // No stream behind the upgrade: answer without it.
    DropMedia();
    webSocket = false;
    // A code that the sink put into status is kept; an untouched 101 must not go out without an
    // upgrade.
    if (status == 101) status = 404;
    closeAfterResponse = true;
    return;
  }
  // Needs at least 8 bytes in body, which both callers check before they come here.
  WebSocketKeyAnswer(keyNumber1_, keyNumber2_, body.data(), answer_);
  answerReady_ = true;
  // Frames that came right behind the key bytes.
  if (body.size() > kWebSocketKeyBytes && packer)
    packer->Receive(body.data() + kWebSocketKeyBytes, uint32_t(body.size() - kWebSocketKeyBytes));
}

uint32_t CHttpGetMsg::OnData(const uint8_t* bytes, int32_t count, CNetworkEventNotify* sink) {
  if (!webSocket || !waiting || !bytes || count <= 0) return 0;
  // waiting is set only while fewer than 8 key bytes are held, so the difference is above 0. With
  // 3 bytes held and 10 received, 5 are taken and 5 are left to the caller.
  size_t take = std::min<size_t>(size_t(count), kWebSocketKeyBytes - body.size());
  body.insert(body.end(), bytes, bytes + take);
  if (body.size() == kWebSocketKeyBytes) AttachWebSocket(sink);
  return uint32_t(take);
}

void CHttpGetMsg::OnWebSocketData(const uint8_t* bytes, uint32_t count, void*) {
  if (packer && bytes && count) packer->Receive(bytes, count);
}

void CHttpGetMsg::WriteWebSocketLines(HttpHeadWriter& w) const {
  w.Append("Upgrade: WebSocket\r\nConnection: Upgrade\r\n");
  if (origin && !HasLineBreak(*origin)) {
    w.Append("Sec-WebSocket-Origin: ");
    w.Append(*origin);
    w.Append("\r\n");
  }
  std::string hostText;
  if (host && HeaderValue(*host, &hostText)) {
    // The line is put together in full before it is appended. Port 8080, path "/a b" and parameter
    // x=1 give ":8080/a%20b?x=1" after the host; port 0 is left out.
    std::string line = "Sec-WebSocket-Location: ws://";
    line += hostText;
    if (port != 0) line += ":" + std::to_string(port);
    std::string text;
    if (path && WideToAnsi(*path, &text)) AppendUrlText(&line, text);
    bool first = true;
    for (const auto& p : parameters) {
      std::string name, value;
      // A name that cannot be converted drops its parameter before the separator is written, so
      // the next one still begins with "?". A value that cannot be converted leaves the bare name.
      if (!WideToAnsi(p->name, &name)) continue;
      line += first ? "?" : "&";
      first = false;
      AppendUrlText(&line, name);
      if (p->value && WideToAnsi(*p->value, &value)) {
        line += "=";
        AppendUrlText(&line, value);
      }
    }
    line += "\r\n";
    w.Append(line);
  }
}

uint32_t CHttpGetMsg::BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) {
  // Nothing is written and headSent stays false, so a call after the key bytes have arrived still
  // produces the head.
  if (waiting) {
    *complete = true;
    *close = false;
    return 0;
  }
  if (headSent) return FillBody(buffer, capacity, complete, close);
  bool done = false;
  HttpHeadWriter w(buffer, capacity);
  WriteBaseHead(w, packer.get(), &done);
  if (!webSocket) WriteNoCacheLines(w);
  if (webSocket) WriteWebSocketLines(w);
  w.Append("\r\n");
  if (webSocket && answerReady_) {
    // The 16 raw bytes follow the empty line but count toward the same overflow check, so head and
    // answer go out together or not at all.
    w.Append(answer_, sizeof answer_);
    done = true;
  }
  *complete = done;
  *close = webSocket ? false : ClosesConnection();
  return FinishHead(w, buffer, capacity, complete, close);
}

// ---------------------------------------------------------------------------
// HEAD

void CHttpHeadMsg::OnRequest(CNetworkEventNotify*) {
  BuildHeaderSet();
  if (HasBody()) closeAfterResponse = true;
  CMediaStatus* returned = nullptr;
  const std::u16string& where = path ? *path : std::u16string();
  status = mediaInfo_ ? mediaInfo_->TranslateGet(connection_, where, &info, &returned) : 404;
  TakeTranslation(returned);
  // fields_ stays null, and the head then reports a length of 0.
  if (!packer) return;
  // Only what the head tells of the body is kept; the packer goes at once.
  auto fields = std::make_unique<CMediaDataPacker>();
  fields->kind = packer->kind;
  fields->contentType = packer->contentType;
  fields->contentSubtype = packer->contentSubtype;
  fields->contentLength = packer->contentLength;
  fields->expectedTotal = packer->expectedTotal;
  fields->rangeStart = packer->rangeStart;
  // mediaStatus exists whenever packer does, as TakeTranslation sets both. It is kept because the
  // head still needs its server name, extra lines and cookies.
  mediaStatus->packer = nullptr;
  packer.reset();
  fields_ = std::move(fields);
}

uint32_t CHttpHeadMsg::BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) {
  *close = ClosesConnection();
  *complete = true;
  if (headSent) return 0;
  // Takes the writer's result but is not used: a HEAD answer is complete after its head even when
  // that announces a length.
  bool done = false;
  HttpHeadWriter w(buffer, capacity);
  WriteBaseHead(w, fields_.get(), &done);
  WriteNoCacheLines(w);
  w.Append("\r\n");
  return FinishHead(w, buffer, capacity, complete, close);
}

// ---------------------------------------------------------------------------
// POST

void CHttpPostMsg::OnRequest(CNetworkEventNotify* sink) {
  BuildHeaderSet();
  contentType = nullptr;
  contentLength = nullptr;
  for (const auto& h : headers) {
    if (h->id == 32 && !contentLength && h->valueKind == HTTP_HEADER_NUMBER) contentLength = h.get();
    if (h->id == 36 && !contentType) contentType = dynamic_cast<const CHttpContentTypeHeader*>(h.get());
  }
  // Past this check the length lies between 0 and kMaxPostBody, so the casts and the reserve below
  // cannot go wrong on a negative or huge value.
  if (contentLength && (contentLength->value < 0 || contentLength->value > kMaxPostBody)) {
    Refuse(413);
    return;
  }
  if (!contentLength && FindHeader(52)) {
    // A body of unknown length (chunked) is not read.
    Refuse(411);
    return;
  }
  const int32_t length = contentLength ? contentLength->value : 0;
  // Clipped to the announced length, as body may also hold bytes beyond it. Length 1000 with 300
  // bytes received gives 300, and 700 are still to come.
  const int32_t arrived = int32_t(std::min<size_t>(body.size(), size_t(length)));

  if (!contentType) {
    Dispatch(sink);
    // The request is already dispatched, but the answer waits until the rest of the body has been
    // skipped; otherwise those bytes would be read as the next request.
    skipRemaining_ = length - arrived;
    waiting = skipRemaining_ > 0;
    return;
  }
  if (!contentLength) {
    Refuse(411);
    return;
  }
  waiting = true;
  if (Same(contentType->type, u"application") && Same(contentType->subtype, u"x-www-form-urlencoded")) {
    form = true;
    if (arrived < length) {
      // A provisional value; Dispatch replaces it once the form is whole.
      status = 200;
      try {
        // Reserves the full length now, so the inserts in OnData need no new memory and a shortage
        // is answered here with 500.
        formBuffer.reserve(size_t(length));
        formBuffer.assign(body.begin(), body.begin() + arrived);
        formReceived = arrived;
      } catch (const std::bad_alloc&) {
        Refuse(500);
      }
      return;
    }
    // The fields have to be in parameters before Dispatch, which passes them to the translation.
    ParseForm(body.data(), size_t(length));
    waiting = false;
    Dispatch(sink);
    return;
  }

  form = false;
  // Unlike a form, the body goes to the packer, so the translation has to supply one before any
  // byte is handed over.
  Dispatch(sink);
  if (!packer) {
    // Nothing takes the body: it is skipped.
    skipRemaining_ = length - arrived;
    waiting = skipRemaining_ > 0;
    return;
  }
  auto* plain = dynamic_cast<CMediaDataPacker*>(packer.get());
  if (plain && Same(contentType->type, u"multipart") && Same(contentType->subtype, u"form-data") &&
      contentType->parameter && Same(contentType->parameter->name, u"boundary") && contentType->parameter->value)
    plain->SetBoundary(*contentType->parameter->value);
  // OnData reads this value back to know where the body ends.
  packer->expectedTotal = length;
  if (arrived > 0) packer->Receive(body.data(), uint32_t(arrived));
  bodyReceived_ = arrived;
  if (plain) plain->received = arrived;
  // A length of 0 completes at once. Clearing waiting keeps OnData from completing the body a
  // second time.
  if (arrived >= length) {
    waiting = false;
    packer->BodyComplete();
  }
}

void CHttpPostMsg::Dispatch(CNetworkEventNotify* sink) {
  // Rebuilt from scratch because ParseForm may have added fields since BuildHeaderSet; appending
  // alone would list the query parameters twice.
  info.parameters.clear();
  for (const auto& p : parameters) info.parameters.push_back(p.get());
  CMediaStatus* returned = nullptr;
  const std::u16string& where = path ? *path : std::u16string();
  status = mediaInfo_ ? mediaInfo_->TranslatePost(connection_, where, &info, &returned) : 404;
  TakeTranslation(returned);
  if (!packer) return;
  bool kept = sink && sink->AttachPostClient(&status, connection_, &info, mediaStatus.get(), packer.get());
  if (!kept) DropMedia();
}

void CHttpPostMsg::ParseForm(const uint8_t* bytes, size_t count) {
  const char* text = reinterpret_cast<const char*>(bytes);
  size_t at = 0;
  // Splits at "&" and then at the first "=". "a=1&&b&c=" gives a with value 1, then b and c
  // without a value; the empty piece is skipped. A name that does not decode drops the pair, a bad
  // value leaves the name alone.
  while (at < count) {
    size_t end = at;
    while (end < count && text[end] != '&') ++end;
    if (end > at) {
      size_t eq = at;
      while (eq < end && text[eq] != '=') ++eq;
      auto param = std::make_unique<HttpParam>();
      if (DecodeUriText(text + at, eq - at, &param->name)) {
        if (eq + 1 < end) {
          std::u16string value;
          if (DecodeUriText(text + eq + 1, end - eq - 1, &value)) param->value = std::move(value);
        }
        parameters.push_back(std::move(param));
      }
    }
    at = end + 1;
  }
}

uint32_t CHttpPostMsg::OnData(const uint8_t* bytes, int32_t count, CNetworkEventNotify* sink) {
  if (!waiting || !bytes || count <= 0) return 0;
  const int32_t length = contentLength ? contentLength->value : 0;
  if (form) {
    // Stops at the announced length; the returned count tells the caller where the next request
    // begins.
    int32_t take = std::min(count, length - formReceived);
    formBuffer.insert(formBuffer.end(), bytes, bytes + take);
    formReceived += take;
    if (formReceived >= length) {
      ParseForm(formBuffer.data(), formBuffer.size());
      waiting = false;
      Dispatch(sink);
    }
    return uint32_t(take);
  }
  // Tested before the packer, so a body that is to be skipped does not reach a packer that was
  // attached without a Content-Type.
  if (skipRemaining_ > 0) {
    int32_t take = std::min(count, skipRemaining_);
    skipRemaining_ -= take;
    if (skipRemaining_ == 0) waiting = false;
    return uint32_t(take);
  }
  if (packer) {
    int32_t expected = packer->expectedTotal;
    int32_t take = count;
    // A negative total takes every byte and has no end here; otherwise the count is held at what
    // is still due, never below 0.
    if (expected >= 0) take = std::min(count, std::max(0, expected - bodyReceived_));
    if (take > 0) packer->Receive(bytes, uint32_t(take));
    bodyReceived_ += take;
    if (auto* plain = dynamic_cast<CMediaDataPacker*>(packer.get())) plain->received = bodyReceived_;
    if (expected >= 0 && bodyReceived_ >= expected) {
      waiting = false;
      packer->BodyComplete();
    }
    return uint32_t(take);
  }
  // No form, no skip and no packer: nothing can use the bytes, so the answer is released.
  waiting = false;
  return 0;
}

uint32_t CHttpPostMsg::BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) {
  if (waiting) {
    *complete = true;
    *close = false;
    return 0;
  }
  if (headSent) return FillBody(buffer, capacity, complete, close);
  bool done = false;
  HttpHeadWriter w(buffer, capacity);
  WriteBaseHead(w, packer.get(), &done);
  WriteNoCacheLines(w);
  w.Append("\r\n");
  *complete = done;
  *close = ClosesConnection();
  uint32_t n = FinishHead(w, buffer, capacity, complete, close);
  // After an overflow the buffer holds the 500 head and FinishHead has set both results, so
  // nothing may follow. Without a packer the head is the whole answer.
  if (w.Overflow() || !packer) return n;
  bool bodyDone = false, bodyClose = false;
  // The body starts in the space behind the head: with a capacity of 1000 and a head of 200 bytes,
  // up to 800 go out in the same call.
  uint32_t more = FillBody(buffer + n, capacity - n, &bodyDone, &bodyClose);
  *complete = bodyDone;
  *close = bodyClose;
  return n + more;
}

// ---------------------------------------------------------------------------
// The refused methods and the handler's own refusals

void CHttpNotAllowedMsg::OnRequest(CNetworkEventNotify*) {
  BuildHeaderSet();
  status = 405;
  // A body is not read, so the next request could not be found after it.
  if (HasBody() || !body.empty()) closeAfterResponse = true;
}

uint32_t CHttpNotAllowedMsg::BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close) {
  *complete = true;
  *close = ClosesConnection();
  if (headSent) return 0;
  bool done = false;
  HttpHeadWriter w(buffer, capacity);
  WriteBaseHead(w, nullptr, &done);
  // Carries the empty line that ends the head as well, so nothing is appended after it.
  w.Append("Allow: GET, HEAD\r\n\r\n");
  return FinishHead(w, buffer, capacity, complete, close);
}

CHttpErrorMsg::CHttpErrorMsg(CMediaInfo* mediaInfo, CNetworkInfo* connection, int32_t code)
    : CHttpMsg(mediaInfo, connection) {
  // No request line has set a version here; 1 gives an HTTP/1.1 status line and lets the
  // "Connection: close" line be written.
  version = 1;
  status = code;
  closeAfterResponse = true;
  announceClose_ = true;
}

std::unique_ptr<CHttpMsg> CreateHttpMsg(int32_t method, CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  std::unique_ptr<CHttpMsg> msg;
  switch (method) {
    case 2:
      msg = std::make_unique<CHttpOptionsMsg>(mediaInfo, connection);
      break;
    case 3:
      msg = std::make_unique<CHttpGetMsg>(mediaInfo, connection);
      break;
    case 4:
      msg = std::make_unique<CHttpHeadMsg>(mediaInfo, connection);
      break;
    case 5:
      msg = std::make_unique<CHttpPostMsg>(mediaInfo, connection);
      break;
    case 6:
      msg = std::make_unique<CHttpPutMsg>(mediaInfo, connection);
      break;
    case 7:
      msg = std::make_unique<CHttpDeleteMsg>(mediaInfo, connection);
      break;
    case 8:
      msg = std::make_unique<CHttpTraceMsg>(mediaInfo, connection);
      break;
    case 9:
      msg = std::make_unique<CHttpConnectMsg>(mediaInfo, connection);
      break;
    default:
      // Returns before method is set, so an unknown id never touches a null message.
      return nullptr;
  }
  msg->method = method;
  return msg;
}

// ---------------------------------------------------------------------------
// Media packer

void CMediaDataPacker::SetBoundary(const std::u16string& value) {
  std::string text;
  // A value that cannot be converted leaves an empty boundary instead of a partial one.
  if (!WideToAnsi(value, &text)) text.clear();
  boundary = std::move(text);
  received = 0;
}

}  // namespace velkhttpsink
