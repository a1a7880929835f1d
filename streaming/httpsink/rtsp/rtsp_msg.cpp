/*
 * Carries out parsed RTSP requests and writes their responses. Process takes what it needs from
 * the headers, asks the media info or the event sink to do the work and leaves the outcome in
 * status and the response fields. Compose then turns those fields into the response head, and
 * BuildResponse composes it once and hands it out in pieces, followed by the body source's bytes
 * if there is one. Process therefore has to run before the first BuildResponse. The request fields
 * borrow pointers into the message's own headers and body, so neither may change in between.
 */
#include "rtsp/rtsp_msg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "http/http_headers.h"
#include "rtsp_status.h"

namespace velkhttpsink {

namespace {

// A Session line of an answer.
void WriteSessionLine(std::string* out, const std::string& session) {
  RtspAppendf(out, "Session: %s;timeout=60\r\n", session.c_str());
}

// One time of an SMPTE range: hours, minutes, seconds, then the frames
// and subframes when given.
void WriteSmpteTime(std::string* out, const RtspTimeGroup& t) {
  // Parts that are not given are negative and print as zero: hours -1, minutes 2, seconds 5 gives
  // "00:02:05".
  RtspAppendf(out, "%02d:%02d:%02d", std::max(t.hours, 0), std::max(t.minutes, 0), std::max(t.seconds, 0));
  if (t.fraction >= 0) {
    RtspAppendf(out, ":%02d", t.fraction);
    if (t.subframes >= 0) RtspAppendf(out, ".%02d", t.subframes);
  }
}

// One npt time: seconds, or hours, minutes and seconds when the hours are
// given; the fraction digits when given.
void WriteNptTime(std::string* out, const RtspTimeGroup& t) {
  // Without hours the minutes are not written, so seconds may exceed 59: hours -1, seconds 75
  // gives "75", while hours 1, minutes -1, seconds 5 gives "1:00:05".
  if (t.hours >= 0)
    RtspAppendf(out, "%d:%02d:%02d", t.hours, std::max(t.minutes, 0), std::max(t.seconds, 0));
  else
    RtspAppendf(out, "%d", std::max(t.seconds, 0));
  if (t.fraction >= 0) RtspAppendf(out, ".%d", t.fraction);
}

// Writes a UTC time in the form 19961108T142300Z, where the closing Z marks UTC. Parts that are
// not given print as zeros.
void WriteClockTime(std::string* out, const RtspTimeGroup& t) {
  RtspAppendf(out, "%04d%02d%02dT%02d%02d%02d", std::max(t.year, 0), std::max(t.month, 0), std::max(t.day, 0),
              std::max(t.hours, 0), std::max(t.minutes, 0), std::max(t.seconds, 0));
  if (t.fraction >= 0) RtspAppendf(out, ".%d", t.fraction);
  out->push_back('Z');
}

}  // namespace

// Falls back to "Unknown" so that the status line's %s does not receive a null pointer.
const char* RtspReasonPhrase(int32_t code) {
  const char* phrase = velkbits::RtspStatusPhrase(code);
  return phrase ? phrase : "Unknown";
}

// Appends printf-style text. Results of up to 255 characters go through the stack buffer; longer
// ones are formatted a second time straight into the string. A formatting error appends nothing.
void RtspAppendf(std::string* out, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n > 0) {
    if (size_t(n) < sizeof small) {
      out->append(small, size_t(n));
    } else {
      const size_t at = out->size();
      // vsnprintf also writes a terminating zero, so one extra byte is reserved and then trimmed.
      // With 10 characters present and n = 300, the string grows to 311 and ends at 310.
      out->resize(at + size_t(n) + 1);
      std::vsnprintf(out->data() + at, size_t(n) + 1, format, copy);
      out->resize(at + size_t(n));
    }
  }
  va_end(copy);
}

// A failed conversion gives an empty string, dropping any partial output. The callers here take
// empty as "leave this part out".
std::string RtspNarrow(const std::u16string& text) {
  std::string out;
  if (!WideToAnsi(text, &out)) out.clear();
  return out;
}

// ---- responses ----

std::string WriteTransport(const RtspTransportSpec& spec) {
  // Example: profile 1 over UDP, unicast, client ports 5000 and 5001, server ports 6000 and 6001
  // gives "RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=6000-6001".
  std::string out;
  if (spec.profile == 1)
    out += "RTP/AVP";
  else if (spec.profile == 2)
    out += "RTP/AVPF";
  out += spec.lowerTransport == 1 ? "/TCP" : "/UDP";
  RtspAppendf(&out, ";%s", spec.cast == 1 ? "multicast" : "unicast");
  if (spec.hasDestination) {
    std::string destination = RtspNarrow(spec.destination);
    if (!destination.empty()) RtspAppendf(&out, ";%s=%s", "destination", destination.c_str());
  }
  // A first port of -1 means the pair is absent; a second of -1 means a single port, so {5000, -1}
  // gives "port=5000".
  auto pair = [&](const char* name, const int32_t (&v)[2]) {
    if (v[0] == -1) return;
    if (v[1] != -1)
      RtspAppendf(&out, ";%s=%d-%d", name, v[0], v[1]);
    else
      RtspAppendf(&out, ";%s=%d", name, v[0]);
  };
  pair("port", spec.port);
  pair("client_port", spec.clientPort);
  pair("server_port", spec.serverPort);
  // The cast prints a negative value as its eight hex digits, -2 as fffffffe.
  if (spec.ssrc != -1) RtspAppendf(&out, ";%s=%08x", "ssrc", uint32_t(spec.ssrc));
  return out;
}

// Returns the whole line with its CRLF, or an empty string for a unit not listed, so the result
// can be appended unchecked. Seconds of -1 mark a time as not given.
std::string WriteRangeLine(const RtspRangeValue& range) {
  std::string out;
  switch (range.unit) {
    case RANGE_SMPTE:
    case RANGE_SMPTE_30_DROP:
    case RANGE_SMPTE_25:
      out += range.unit == RANGE_SMPTE ? "Range: smpte=" : range.unit == RANGE_SMPTE_25 ? "Range: smpte-25=" : "Range: smpte-30-drop=";
      WriteSmpteTime(&out, range.start);
      out.push_back('-');
      // An open end leaves the dash last, as in "Range: smpte=00:00:10-".
      if (range.end.seconds != -1) WriteSmpteTime(&out, range.end);
      break;
    case RANGE_NPT:
      out += "Range: npt=";
      // With neither time given the range is "now-"; with only an end of 30 it is "-30", with only
      // a start of 10 it is "10-".
      if (range.start.seconds != -1)
        WriteNptTime(&out, range.start);
      else if (range.end.seconds == -1)
        out += "now";
      out.push_back('-');
      if (range.end.seconds != -1) WriteNptTime(&out, range.end);
      break;
    case RANGE_CLOCK:
      out += "Range: clock=";
      WriteClockTime(&out, range.start);
      out.push_back('-');
      if (range.end.seconds != -1) WriteClockTime(&out, range.end);
      break;
    default:
      return out;
  }
  if (range.time.seconds != -1) {
    out += ";time=";
    WriteClockTime(&out, range.time);
  }
  out += "\r\n";
  return out;
}

// ---- the base message ----

CRtspHeader* CRtspMsg::FindHeader(int32_t id) const {
  // The first header with the id wins. Callers cast the result to the class that belongs to the
  // id, so a header's id and class must agree.
  for (const auto& h : headers)
    if (h->id == id) return h.get();
  return nullptr;
}

// Fills the request fields from the headers. When a header is repeated the last one counts, unlike
// FindHeader, which returns the first. The stored pointers are borrowed from the header objects.
void CRtspMsg::Digest() {
  for (const auto& h : headers) {
    switch (h->id) {
      case RTSP_KW_USER_AGENT:
        request.userAgent = h->hasText ? h->text.c_str() : nullptr;
        break;
      case RTSP_KW_CONTENT_LENGTH:
        request.contentLength = h->value;
        break;
      case RTSP_KW_CONTENT_TYPE: {
        auto* ct = static_cast<CRtspContentTypeHeader*>(h.get());
        request.contentType = &ct->type;
        request.contentSubtype = &ct->subtype;
        break;
      }
      case RTSP_KW_SESSION:
        request.session = h->hasText ? h->text.c_str() : nullptr;
        break;
      case RTSP_KW_SUPPORTED: {
        auto* s = static_cast<CRtspSupportedHeader*>(h.get());
        // Clearing first keeps tags from piling up when the header is repeated or Digest runs
        // again.
        request.supported.clear();
        for (const std::u16string& tag : s->tags) request.supported.push_back(&tag);
        break;
      }
      default:
        break;
    }
  }
  // A body shorter than the announced length is not passed on: 12 bytes with a Content-Length of
  // 20 leaves a null body and length 0, so the two stay consistent.
  if (!body.empty() && body.size() >= size_t(std::max(request.contentLength, 0))) {
    request.body = body.data();
  } else {
    request.body = nullptr;
    request.contentLength = 0;
  }
}

void CRtspMsg::Process(CNetworkEventNotify*) { Digest(); }

// Writes the status line and the shared headers but not the empty line, so that each Compose can
// add its own headers and then end the head.
void CRtspMsg::WriteCommon(std::string* out, const std::string& session) {
  RtspAppendf(out, "RTSP/1.0 %3d %s\r\n", status, RtspReasonPhrase(status));
  RtspAppendf(out, "%s: %d\r\n", "CSeq", cseq);
  if (response.serverName[0]) {
    // The search is bounded by the array size because a name that fills the array has no
    // terminator.
    std::u16string name(response.serverName,
                        std::find(response.serverName, response.serverName + RtspResponseInfo::kServerNameChars, u'\0'));
    std::string server = RtspNarrow(name);
    if (!server.empty()) RtspAppendf(out, "Server: %s\r\n", server.c_str());
  }
  for (const std::string& line : response.extraHeaders) {
    *out += line;
    *out += "\r\n";
  }
  if (!response.noCacheControl) *out += "Cache-Control: no-cache\r\n";
  sessionWritten_ = false;
  // The Session line is written here only for a 200 answer to a request with a body. The flag
  // tells the Compose methods that add the line themselves not to repeat it.
  if (status == 200 && request.body && !session.empty()) {
    WriteSessionLine(out, session);
    sessionWritten_ = true;
  }
}

void CRtspMsg::Compose(std::string* out) {
  WriteCommon(out, RequestSession());
  *out += "\r\n";
}

// Meant to be called until *complete is set; sent_ and bodyDone_ carry the position from one call
// to the next.
uint32_t CRtspMsg::BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete) {
  bool done = false;
  bool* out = complete ? complete : &done;
  *out = false;
  // Composing once keeps the text fixed while it is sent in pieces.
  if (!composed_) {
    pending_.clear();
    Compose(&pending_);
    composed_ = true;
  }
  uint32_t n = 0;
  if (sent_ < pending_.size() && buffer) {
    // With 1000 bytes of head and a capacity of 400, three calls copy 400, 400 and 200 bytes; the
    // third has 200 bytes of room left for the body.
    n = uint32_t(std::min<size_t>(pending_.size() - sent_, capacity));
    std::memcpy(buffer, pending_.data() + sent_, n);
    sent_ += n;
  }
  if (sent_ < pending_.size()) return n;
  CMediaDataContent* source = BodySource();
  // When the head exactly fills the buffer there is no room left, so the body starts with the next
  // call and *complete stays false.
  if (source && !bodyDone_ && n < capacity && buffer) {
    bool filled = false;
    uint32_t m = source->Fill(buffer + n, capacity - n, &filled);
    // The reported count is capped so that n cannot pass the buffer's capacity.
    n += std::min(m, capacity - n);
    bodyDone_ = filled;
  }
  *out = !source || bodyDone_;
  return n;
}

// ---- methods ----

void CRtspOptionMsg::Process(CNetworkEventNotify*) {
  Digest();
  // "*" asks about the server as a whole, so no media is looked up.
  if (path == u"*") {
    status = 200;
    return;
  }
  status = mediaInfo && mediaInfo->TranslateOptions(path, &request, &response) ? 200 : 404;
}

void CRtspDescribeMsg::Process(CNetworkEventNotify*) {
  Digest();
  // Without an Accept header the check is skipped. With one, a single matching range is enough;
  // otherwise 406 is answered before the media info is asked.
  if (auto* accept = static_cast<CRtspAcceptHeader*>(FindHeader(RTSP_KW_ACCEPT))) {
    bool acceptable = false;
    for (const RtspMediaRange& r : accept->ranges)
      if ((r.typeCode == 1 && r.subtypeCode == 1) || r.typeCode == 2 || r.subtypeCode == 3) acceptable = true;
    if (!acceptable) {
      status = 406;
      return;
    }
  }
  status = mediaInfo && mediaInfo->TranslateDescribe(connection, path, &request, &response, &sdp) ? 200 : 404;
}

void CRtspDescribeMsg::Compose(std::string* out) {
  WriteCommon(out, RequestSession());
  if (status != 200) {
    *out += "\r\n";
    return;
  }
  // The description is built before its headers because Content-Length needs its size.
  const std::string text = WriteSessionDescription(sdp, connection);
  *out += "Content-Type: application/sdp\r\n";
  RtspAppendf(out, "Content-Length: %d\r\n\r\n", int(text.size()));
  *out += text;
}

void CRtspSetupMsg::Process(CNetworkEventNotify* sink) {
  Digest();
  auto* transports = static_cast<CRtspTransportHeader*>(FindHeader(RTSP_KW_TRANSPORT));
  if (!transports) {
    status = 456;
    return;
  }
  // A session named by the client must already exist. It is copied to the member, which
  // SetupSession receives by address.
  if (request.session) {
    if (!sink || !sink->HasSession(request.session)) {
      status = 454;
      return;
    }
    session = request.session;
  }
  int chosen = -1;
  const int count = int(std::min<size_t>(transports->specs.size(), INT32_MAX));
  if (!sink || !sink->SetupSession(path, &session, connection, &request, &response, transports->specs.data(), count,
                                   &chosen)) {
    status = 459;
    return;
  }
  // chosen starts at -1, so a sink that reports success without picking a transport ends in 500
  // instead of a bad index.
  if (chosen < 0 || chosen >= count) {
    status = 500;
    return;
  }
  // Points into the Transport header, which must stay in headers until Compose has run.
  transport = &transports->specs[size_t(chosen)];
  status = 200;
}

void CRtspSetupMsg::Compose(std::string* out) {
  // Uses the member, not the request's session, because SetupSession may have been the one to set
  // it.
  WriteCommon(out, session);
  if (status != 200 || !transport) {
    *out += "\r\n";
    return;
  }
  if (!sessionWritten_ && !session.empty()) WriteSessionLine(out, session);
  *out += "Transport: ";
  *out += WriteTransport(*transport);
  *out += "\r\n\r\n";
}

void CRtspPlayMsg::Process(CNetworkEventNotify* sink) {
  Digest();
  if (!request.session) {
    status = 454;
    return;
  }
  range = static_cast<CRtspRangeHeader*>(FindHeader(RTSP_KW_RANGE));
  // An empty range is added when the client sent none, so PlaySession gets a range to work with
  // and Compose has one to write. The raw pointer stays valid after the move because the object
  // itself stays in place.
  if (!range) {
    auto empty = std::make_unique<CRtspRangeHeader>();
    range = empty.get();
    headers.push_back(std::move(empty));
  }
  if (!sink || !sink->HasSession(request.session)) {
    status = 454;
    return;
  }
  const std::u16string local = connection ? connection->localAddress : std::u16string();
  status = sink->PlaySession(&request, &response, &range->range, &rtpInfo, local) ? 200 : 500;
}

void CRtspPlayMsg::Compose(std::string* out) {
  WriteCommon(out, RequestSession());
  if (status != 200) {
    *out += "\r\n";
    return;
  }
  if (range) *out += WriteRangeLine(range->range);
  bool first = true;
  // All entries share one line, separated by commas. Entries whose URL cannot be converted are
  // skipped, and if none is left, first stays true and no line is begun or ended.
  for (const RtpInfoEntry& e : rtpInfo) {
    std::string url = RtspNarrow(e.url);
    if (url.empty()) continue;
    RtspAppendf(out, first ? "RTP-Info: url=%s;seq=%u;rtptime=%u" : ", url=%s;seq=%u;rtptime=%u", url.c_str(),
                e.sequence, e.rtpTime);
    first = false;
  }
  if (!first) *out += "\r\n";
  if (request.session && !sessionWritten_) WriteSessionLine(out, request.session);
  *out += "\r\n";
}

void CRtspPauseMsg::Process(CNetworkEventNotify* sink) {
  // Reads the Session header directly instead of through Digest, so the first such header counts
  // here.
  const CRtspHeader* sessionHeader = FindHeader(RTSP_KW_SESSION);
  if (!sessionHeader || !sessionHeader->hasText || !sink || !sink->HasSession(sessionHeader->text)) {
    status = 454;
    return;
  }
  auto* rangeHeader = static_cast<CRtspRangeHeader*>(FindHeader(RTSP_KW_RANGE));
  int32_t state = 0;
  if (!sink->GetSessionState(sessionHeader->text, &state)) {
    status = 500;
    return;
  }
  // Only a session in state 2 can be paused; any other state is answered 405, as is a pause the
  // sink refuses.
  if (state != 2) {
    status = 405;
    return;
  }
  // A null range tells the sink that the client sent no Range header.
  status = sink->PauseSession(sessionHeader->text, rangeHeader ? &rangeHeader->range : nullptr) ? 200 : 405;
}

void CRtspTearDownMsg::Process(CNetworkEventNotify* sink) {
  Digest();
  if (!request.session || !sink || !sink->HasSession(request.session)) {
    status = 454;
    return;
  }
  status = sink->TeardownSession(path, &request) ? 200 : 500;
}

void CRtspGetParameterMsg::Process(CNetworkEventNotify*) {
  Digest();
  status = mediaInfo && mediaInfo->TranslateGetParameter(connection, path, &request, &response) ? 200 : 405;
}

void CRtspGetParameterMsg::Compose(std::string* out) {
  WriteCommon(out, RequestSession());
  if (CMediaDataContent* source = response.body.get()) {
    // The type line needs both halves, each present and convertible.
    if (!source->contentType.empty() && !source->contentSubtype.empty()) {
      std::string type = RtspNarrow(source->contentType), subtype = RtspNarrow(source->contentSubtype);
      if (!type.empty() && !subtype.empty()) RtspAppendf(out, "Content-Type: %s/%s\r\n", type.c_str(), subtype.c_str());
    }
    // A negative length means it is not known, and the line is left out.
    if (source->contentLength >= 0) RtspAppendf(out, "Content-Length: %d\r\n", source->contentLength);
    if (request.session && !sessionWritten_) WriteSessionLine(out, request.session);
  }
  *out += "\r\n";
  headerWritten = true;
}

void CRtspSetParameterMsg::Process(CNetworkEventNotify*) {
  Digest();
  status = mediaInfo && mediaInfo->TranslateSetParameter(connection, path, &request, &response) ? 200 : 405;
}

void CRtspSetParameterMsg::Compose(std::string* out) {
  WriteCommon(out, RequestSession());
  // Unlike GET_PARAMETER, no Session line is added here; only WriteCommon may write one.
  if (CMediaDataContent* source = response.body.get()) {
    if (!source->contentType.empty() && !source->contentSubtype.empty()) {
      std::string type = RtspNarrow(source->contentType), subtype = RtspNarrow(source->contentSubtype);
      if (!type.empty() && !subtype.empty()) RtspAppendf(out, "Content-Type: %s/%s\r\n", type.c_str(), subtype.c_str());
    }
    if (source->contentLength >= 0) RtspAppendf(out, "Content-Length: %d\r\n", source->contentLength);
  }
  *out += "\r\n";
  headerWritten = true;
}

// Maps a method keyword to its message. Null means the keyword is no method known here, so the
// caller has to check for it.
std::unique_ptr<CRtspMsg> CreateRtspMsg(int32_t method, CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  switch (method) {
    case RTSP_KW_DESCRIBE:
      return std::make_unique<CRtspDescribeMsg>(mediaInfo, connection);
    case RTSP_KW_GET_PARAMETER:
      return std::make_unique<CRtspGetParameterMsg>(mediaInfo, connection);
    case RTSP_KW_OPTIONS:
      return std::make_unique<CRtspOptionMsg>(mediaInfo, connection);
    case RTSP_KW_PAUSE:
      return std::make_unique<CRtspPauseMsg>(mediaInfo, connection);
    case RTSP_KW_PLAY:
      return std::make_unique<CRtspPlayMsg>(mediaInfo, connection);
    case RTSP_KW_SETUP:
      return std::make_unique<CRtspSetupMsg>(mediaInfo, connection);
    case RTSP_KW_SET_PARAMETER:
      return std::make_unique<CRtspSetParameterMsg>(mediaInfo, connection);
    case RTSP_KW_TEARDOWN:
      return std::make_unique<CRtspTearDownMsg>(mediaInfo, connection);
    // These methods are recognised but not carried out: the message answers 501.
    case RTSP_KW_ANNOUNCE:
    case RTSP_KW_RECORD:
    case RTSP_KW_REDIRECT:
      return std::make_unique<CRtspErrorMsg>(mediaInfo, connection, 501);
    default:
      return nullptr;
  }
}

}  // namespace velkhttpsink
