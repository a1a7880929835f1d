// Request framing, parsing and the replies.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "rtsp_control.h"
#include "rtsp_status.h"

namespace velkrtsp {
namespace {

enum Method { kNone = 0, kOptions, kDescribe, kSetup, kPlay, kGetParameter, kTeardown };

constexpr const char* kMethodNames[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "GET_PARAMETER", "TEARDOWN"};

constexpr size_t kMaxStreamName = 1024;
constexpr size_t kMaxCSeq = 7;
constexpr size_t kReplyLimit = 8192;
// How long a DESCRIBE waits for the stream's parameters, and how often it
// looks.
constexpr std::chrono::milliseconds kDescribeWait{10000};
// Without an event to wait on, the wait looks again this often.
constexpr int kDescribePollMs = 5;

struct RtspRequest {
  int method = kNone;
  std::string stream;
  char cseq[kMaxCSeq + 1] = {};
  int track = 0;
  std::vector<RtpInfoEntry> rtp_info;
  uint16_t client_rtp_port = 0, client_rtcp_port = 0;
  uint16_t server_rtp_port = 0, server_rtcp_port = 0;
  SOCKET rtp_socket = INVALID_SOCKET, rtcp_socket = INVALID_SOCKET;
  char session[kSessionIdLength + 1] = {};
  uint32_t ssrc = 0;
  int status = 200;
};

// printf into a string, cut at the reply limit.
void AppendF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string* out, const char* format, ...) {
  if (out->size() >= kReplyLimit) return;
  char buffer[kReplyLimit];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n <= 0) return;
  const size_t room = kReplyLimit - out->size();
  out->append(buffer, std::min({static_cast<size_t>(n), sizeof buffer - 1, room}));
}

// An error reply, with the request's CSeq when it has one, so that the
// client can match it to its request.
std::string ErrorReply(int status, const char* cseq = "") {
  std::string reply;
  if (cseq[0])
    AppendF(&reply, "RTSP/1.0 %d %s\r\nCSeq: %s\r\n\r\n", status, ReasonPhrase(status), cseq);
  else
    AppendF(&reply, "RTSP/1.0 %d %s\r\n\r\n", status, ReasonPhrase(status));
  return reply;
}

// Finds `what` in s[from, end); npos when absent.
size_t Find(std::string_view s, std::string_view what, size_t from = 0) {
  if (from > s.size()) return std::string_view::npos;
  return s.find(what, from);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

RtspStreamer* FindStreamer(RtspServer* server, std::string_view name) {
  for (auto& s : server->streamers)
    if (s->name == name) return s.get();
  return nullptr;
}

bool HasSender(RtspStreamer* streamer, int payload) {
  CAutoLock lock(&streamer->senders_mutex);
  for (auto& s : streamer->senders)
    if (s->payload == payload) return true;
  return false;
}

// Whether the session already has a client on the track.
bool HasClient(RtspStreamer* streamer, int payload, const char* session) {
  CAutoLock lock(&streamer->senders_mutex);
  for (auto& sender : streamer->senders) {
    if (sender->payload != payload) continue;
    CAutoLock groups(&sender->groups_mutex);
    for (auto& group : sender->groups) {
      CGiveWayAutoLock clients(&group->clients_mutex);
      for (auto& c : group->clients)
        if (strcmp(c->session, session) == 0) return true;
    }
  }
  return false;
}

// Sessions on the server's list, and those of them a connection made.
size_t SessionCount(RtspServer* server, uint64_t connection, size_t* of_connection) {
  CAutoLock lock(&server->sessions_mutex);
  *of_connection = static_cast<size_t>(
      std::count_if(server->sessions.begin(), server->sessions.end(),
                    [connection](const std::unique_ptr<RtspSession>& s) { return s->connection == connection; }));
  return server->sessions.size();
}

// The Session header's value: the first line that starts with "Session",
// then a colon; the id ends at the line end, a ';' or a blank. False when
// there is no such header.
bool FindSessionValue(std::string_view s, std::string_view* value) {
  size_t at = 0;
  while ((at = Find(s, "Session", at)) != std::string_view::npos) {
    const bool line_start = at == 0 || s[at - 1] == '\n' || s[at - 1] == '\r';
    size_t p = at + 7;
    at = p;
    if (!line_start) continue;
    while (p < s.size() && IsBlank(s[p])) ++p;
    if (p >= s.size() || s[p] != ':') continue;
    ++p;
    while (p < s.size() && IsBlank(s[p])) ++p;
    size_t e = p;
    while (e < s.size() && s[e] != '\r' && s[e] != '\n' && s[e] != ';' && !IsBlank(s[e])) ++e;
    *value = s.substr(p, e - p);
    return true;
  }
  return false;
}

// Sums the playing sessions of every stream (the streamer list held).
int64_t PlayingTotal(RtspServer* server) {
  int64_t total = 0;
  for (auto& s : server->streamers) total += s->playing.load(std::memory_order_relaxed);
  return total;
}

// Counts the session as playing the stream, once.
void CountPlaying(RtspServer* server, RtspStreamer* streamer, const RtspRequest& r, uint32_t peer) {
  bool counted = false;
  {
    CAutoLock lock(&server->sessions_mutex);
    for (auto& s : server->sessions) {
      if (strcmp(s->id, r.session) != 0 || s->peer != peer) continue;
      auto& list = s->playing_streams;
      if (std::find(list.begin(), list.end(), streamer->serial) == list.end()) {
        list.push_back(streamer->serial);
        counted = true;
      }
      break;
    }
  }
  if (counted) streamer->playing.fetch_add(1, std::memory_order_relaxed);
}

// A DESCRIBE of a stream with a track whose parameter sets (or AAC
// configuration) are not known yet waits for them: a description without
// them leaves a client unable to decode. The wait ends when they are
// known, the stream is removed, the connection stops or the bound passes;
// the streamer list is released meanwhile. Null when the stream went away.
RtspStreamer* WaitUntilDescribed(RtspServer* server, RtspConnection* connection, const std::string& name) {
  RtspStreamer* streamer = FindStreamer(server, name);
  const auto deadline = std::chrono::steady_clock::now() + kDescribeWait;
  for (;;) {
    if (!streamer || !streamer->description->Incomplete() || !connection->worker.Running()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The event outlives the stream's removal, which sets it.
    HANDLE settled = streamer->description->SettledEvent();
    {
      CAutoUnlock unlocked(&server->streamers_mutex);
      if (settled) {
        connection->worker.WaitOn(settled, DWORD(left.count()));
        CloseHandle(settled);
      } else {
        SleepMs(kDescribePollMs);
      }
    }
    streamer = FindStreamer(server, name);
  }
  return streamer;
}

// What a method's handler works with: the request's connection and
// network, the asking peer and the stream the parse found (the streamer
// list held).
struct RequestContext {
  RtspServer* server = nullptr;
  RtspConnection* connection = nullptr;
  RequestIo* io = nullptr;
  uint32_t peer = 0;  // IPv4 address, network order
  RtspStreamer* streamer = nullptr;
};

// ---------------------------------------------------------------------------
// Parsing. Each step answers 0 or the status of the error reply, having
// written its line.

// The method: the first name of the table found in the token before the
// first blank.
int ParseMethod(std::string_view s, size_t* blank, int* method) {
  size_t b = 0;
  while (b < s.size() && b < 32 && !IsBlank(s[b])) ++b;
  if (b >= s.size() || b >= 32) {
    Print("Parse Request fail\n");
    return 400;
  }
  const std::string_view token = s.substr(0, b);
  *method = kNone;
  for (int i = 0; i < 6 && *method == kNone; ++i)
    if (token.find(kMethodNames[i]) != std::string_view::npos) *method = i + 1;
  if (*method == kNone) {
    Print("Not Support Request Command\n");
    return 400;
  }
  *blank = b;
  return 0;
}

// "rtsp:/" (the letters in any case) before the last 7 bytes, from `from`
// on; npos when absent.
size_t FindScheme(std::string_view s, size_t from) {
  for (size_t q = from; q + 7 < s.size(); ++q) {
    if (tolower(static_cast<unsigned char>(s[q])) == 'r' && tolower(static_cast<unsigned char>(s[q + 1])) == 't' &&
        tolower(static_cast<unsigned char>(s[q + 2])) == 's' &&
        tolower(static_cast<unsigned char>(s[q + 3])) == 'p' && s[q + 4] == ':' && s[q + 5] == '/')
      return q;
  }
  return std::string_view::npos;
}

// A SETUP's URL ends in ".../trackID=N": the track number (up to 4
// digits) into r->track, and the URL's end moved back to its last slash.
void ParseTrack(std::string_view s, size_t path_start, bool slash_before_path, size_t* url_end, RtspRequest* r) {
  const size_t low = slash_before_path ? path_start - 1 : path_start;
  size_t slash = std::string_view::npos;
  for (size_t k = *url_end; k > low;) {
    --k;
    if (s[k] == '/') {
      slash = k;
      break;
    }
  }
  if (slash == std::string_view::npos) {
    Print("Not find track id !!!\n");
    return;
  }
  const size_t digits = slash + 9;
  if (digits < *url_end && *url_end - digits <= 4) {
    int track = 0;
    for (size_t k = digits; k < *url_end && isdigit(static_cast<unsigned char>(s[k])); ++k)
      track = track * 10 + (s[k] - '0');
    r->track = track;
  } else {
    Print("Not find track id !!!\n");
  }
  *url_end = std::max(slash, path_start);
}

// The URL after the method: the stream's name (and a SETUP's track), and
// where the version ("RTSP/") starts (npos when there is none).
int ParseUrl(std::string_view s, size_t blank, RtspRequest* r, size_t* version, bool* name_taken) {
  size_t p = blank;
  while (p < s.size() && IsBlank(s[p])) ++p;
  const size_t scheme = FindScheme(s, p);
  if (scheme == std::string_view::npos) {
    Print("Parse HostPort fail\n");
    return 400;
  }
  size_t host_end = scheme + 6, path_start = scheme + 6;
  bool slash_before_path = true;  // the slash before the path (host or scheme)
  if (host_end < s.size() && s[host_end] == '/') {
    size_t h = host_end + 1;
    while (h < s.size() && s[h] != '/' && s[h] != ' ') ++h;
    host_end = h;
    slash_before_path = h < s.size() && s[h] == '/';
    path_start = slash_before_path ? h + 1 : h;
  }

  *version = Find(s, "RTSP/", host_end);
  *name_taken = false;
  if (*version == std::string_view::npos) return 0;
  size_t url_end = *version;
  while (url_end > path_start && IsBlank(s[url_end - 1])) --url_end;
  if (url_end < path_start) url_end = path_start;
  if (r->method == kSetup) ParseTrack(s, path_start, slash_before_path, &url_end, r);
  const size_t name_length = url_end - path_start;
  if (name_length > kMaxStreamName) {
    Print("Can't find Uri !!!\n");
    return 404;
  }
  if (name_length > 0) {
    r->stream.assign(s.substr(path_start, name_length));
    *name_taken = true;
  }
  return 0;
}

// The stream the request names (the description's aggregate control URL
// ends in a slash), and a SETUP's SSRC.
int FindRequestStream(RequestContext* cx, RtspRequest* r, bool name_taken) {
  RtspStreamer* streamer = FindStreamer(cx->server, r->stream);
  if (!streamer && !r->stream.empty() && r->stream.back() == '/') {
    r->stream.pop_back();
    streamer = FindStreamer(cx->server, r->stream);
  }
  if (!streamer) {
    Print(name_taken ? "Can't find Uri !!!\n" : "Parse Track Id or Uri fail\n");
    return 404;
  }
  if (r->method == kSetup && !StreamerSsrc(streamer, r->track, &r->ssrc)) {
    Print("Get SSRC fail !!!\n");
    r->ssrc = 0;
  }
  cx->streamer = streamer;
  return 0;
}

// CSeq: up to 7 characters before the line end, after the version.
int ParseCSeq(std::string_view s, size_t version, RtspRequest* r) {
  const size_t at = version == std::string_view::npos ? version : Find(s, "CSeq:", version);
  bool ok = at != std::string_view::npos;
  if (ok) {
    size_t q = at + 5;
    while (q < s.size() && IsBlank(s[q])) ++q;
    size_t n = 0;
    while (q + n < s.size() && s[q + n] != '\r' && s[q + n] != '\n' && n <= kMaxCSeq) ++n;
    ok = q + n < s.size() && n <= kMaxCSeq;
    if (ok) memcpy(r->cseq, s.data() + q, n);
  }
  if (!ok) {
    Print("Parse CSeq fail\n");
    return 400;
  }
  return 0;
}

// The CSeq of a head that may not parse, for its error reply: a "CSeq:"
// line of up to 7 visible characters; empty when there is none.
void FindCSeq(std::string_view s, char (&cseq)[kMaxCSeq + 1]) {
  cseq[0] = 0;
  size_t at = 0;
  while ((at = Find(s, "CSeq:", at)) != std::string_view::npos) {
    const bool line_start = at > 0 && s[at - 1] == '\n';
    size_t q = at += 5;
    if (!line_start) continue;
    while (q < s.size() && IsBlank(s[q])) ++q;
    size_t n = 0;
    while (q + n < s.size() && isgraph(static_cast<unsigned char>(s[q + n])) && n <= kMaxCSeq) ++n;
    const bool ends = q + n == s.size() || s[q + n] == '\r' || s[q + n] == '\n' || IsBlank(s[q + n]);
    if (n == 0 || n > kMaxCSeq || !ends) return;
    memcpy(cseq, s.data() + q, n);
    cseq[n] = 0;
    return;
  }
}

// Session: it must exist and belong to this peer.
int ParseSession(RequestContext* cx, std::string_view s, RtspRequest* r) {
  std::string_view value;
  if (!FindSessionValue(s, &value)) return 0;
  Print("Session Id: %.*s\n", static_cast<int>(std::min<size_t>(value.size(), 64)), value.data());
  bool known = false;
  if (value.size() == kSessionIdLength) {
    CAutoLock lock(&cx->server->sessions_mutex);
    for (auto& ss : cx->server->sessions) {
      if (value == ss->id) {
        known = ss->peer == cx->peer;
        break;
      }
    }
  }
  if (!known) return 454;
  memcpy(r->session, value.data(), kSessionIdLength);
  cx->connection->has_session.store(true, std::memory_order_relaxed);
  return 0;
}

// Transport: client_port=rtp-rtcp (the RTCP port is taken as rtp + 1); a
// SETUP must have it.
int ParseClientPort(std::string_view s, RtspRequest* r) {
  bool has_client_port = false;
  const size_t at = Find(s, "client_port");
  const size_t eq = at == std::string_view::npos ? at : Find(s, "=", at);
  const size_t dash = eq == std::string_view::npos ? eq : Find(s, "-", eq);
  if (dash != std::string_view::npos) {
    const std::string_view digits = s.substr(eq + 1, dash - eq - 1);
    unsigned port = 0;
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (!isdigit(static_cast<unsigned char>(c))) ok = false;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || port == 0 || port > 65534) {
      Print("Parse Client Port fail\n");
      return 400;
    }
    has_client_port = true;
    r->client_rtp_port = static_cast<uint16_t>(port);
    r->client_rtcp_port = static_cast<uint16_t>(port + 1);
  }
  if (r->method == kSetup && !has_client_port) {
    if (Find(s, "interleaved") != std::string_view::npos) {
      Print("Not support TCP interleaved\n");
      return 461;
    }
    Print("Parse Client Port fail\n");
    return 400;
  }
  return 0;
}

// The whole head, step by step in the order of the replies' precedence.
int ParseRequest(RequestContext* cx, std::string_view s, RtspRequest* r) {
  size_t blank = 0, version = std::string_view::npos;
  bool name_taken = false;
  int status = ParseMethod(s, &blank, &r->method);
  if (!status) status = ParseUrl(s, blank, r, &version, &name_taken);
  if (!status) status = FindRequestStream(cx, r, name_taken);
  if (!status) status = ParseCSeq(s, version, r);
  if (!status) status = ParseSession(cx, s, r);
  if (!status) status = ParseClientPort(s, r);
  return status;
}

// ---------------------------------------------------------------------------
// The methods: each does its work and writes its reply.

std::string OnOptions(RequestContext* cx, RtspRequest* r) {
  RtspConnection* c = cx->connection;
  cx->streamer->description->StoreAddresses(c->local_address, c->local_port, c->peer_address);
  std::string reply;
  AppendF(&reply, "RTSP/1.0 %d %s\r\nCSeq: %s\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,GET_PARAMETER\r\n\r\n",
          r->status, ReasonPhrase(r->status), r->cseq);
  return reply;
}

std::string OnDescribe(RequestContext* cx, RtspRequest* r) {
  RtspConnection* c = cx->connection;
  RtspStreamer* streamer = WaitUntilDescribed(cx->server, c, r->stream);
  if (!streamer) {
    Print("Can't find Uri !!!\n");
    return ErrorReply(404, r->cseq);
  }
  const std::string sdp = streamer->description->BuildSdp(c->local_address, c->local_port);
  std::string reply;
  AppendF(&reply,
          "RTSP/1.0 %d %s\r\nCSeq: %s\r\nServer: Stravona/1.0.0.1\r\nCache-Control: no-cache\r\nContent-Type: "
          "application/sdp\r\n",
          r->status, ReasonPhrase(r->status), r->cseq);
  // The base the tracks' "trackID=N" controls resolve against (RFC 2326
  // C.1.1): without it a client resolves them beside the stream's name.
  AppendF(&reply, "Content-Base: rtsp://%s:%d/%s/\r\n", c->local_address, c->local_port, r->stream.c_str());
  AppendF(&reply, "Content-Length: %d\r\n\r\n", static_cast<int>(sdp.size()));
  reply += sdp;  // whole, however long
  return reply;
}

std::string SetupReply(const RtspRequest& r) {
  std::string reply;
  AppendF(&reply,
          "RTSP/1.0 %d %s\r\nCSeq: %s\r\nServer: Stravona/1.0.0.1\r\nCache-Control: no-cache\r\nTransport: "
          "RTP/AVP/UDP;unicast;client_port=%d-%d;server_port=%d-%d;ssrc=%u\r\n",
          r.status, ReasonPhrase(r.status), r.cseq, r.client_rtp_port, r.client_rtcp_port, r.server_rtp_port,
          r.server_rtcp_port, r.ssrc);
  // A SETUP that made no client holds no session.
  if (r.session[0]) AppendF(&reply, "Session: %s;timeout=%d\r\n", r.session, kSessionTimeout);
  reply += "\r\n";
  return reply;
}

// The SETUP's client on its track with a server port pair; without one
// the ports are 0 and a session made for it goes again.
void MakeSetupClient(RequestContext* cx, RtspRequest* r, bool new_session) {
  uint16_t port = 0;
  if (cx->io->BindPortPair(&r->rtp_socket, &r->rtcp_socket, &port)) {
    r->server_rtp_port = port;
    r->server_rtcp_port = static_cast<uint16_t>(port + 1);
  }
  Print("Client: %d-%d, Server: %d-%d, Client Socket: %d-%d\n", r->client_rtp_port, r->client_rtcp_port,
        r->server_rtp_port, r->server_rtcp_port, r->rtp_socket == INVALID_SOCKET ? -1 : static_cast<int>(r->rtp_socket),
        r->rtcp_socket == INVALID_SOCKET ? -1 : static_cast<int>(r->rtcp_socket));
  const bool made = r->rtp_socket != INVALID_SOCKET &&
                    AddRtpClient(cx->streamer, r->track, r->session, r->rtp_socket, r->rtcp_socket,
                                 r->client_rtp_port, r->client_rtcp_port, cx->connection->peer);
  if (made) {
    cx->connection->has_session.store(true, std::memory_order_relaxed);
    return;
  }
  CloseSocket(&r->rtp_socket);
  CloseSocket(&r->rtcp_socket);
  r->server_rtp_port = r->server_rtcp_port = 0;
  if (new_session) {
    TakeSession(cx->server, r->session, cx->peer);
    r->session[0] = 0;
  }
}

std::string OnSetup(RequestContext* cx, RtspRequest* r) {
  RtspServer* server = cx->server;
  if (PlayingTotal(server) >= server->max_clients) return ErrorReply(403, r->cseq);
  const bool new_session = !r->session[0];
  if (new_session) {
    // Sessions that are set up and not playing hold ports too: as many as
    // connections may be open, one client per track each; and one
    // connection holds no more than the tracks of a stream.
    size_t own = 0;
    if (SessionCount(server, cx->connection->serial, &own) >= ConnectionLimit(server) ||
        own >= kSessionsPerConnection)
      return ErrorReply(403, r->cseq);
  } else if (HasClient(cx->streamer, r->track, r->session)) {
    return ErrorReply(403, r->cseq);
  }
  // No sender for the track: answered with server ports 0, no session.
  if (HasSender(cx->streamer, r->track)) {
    if (new_session && !CreateSession(server, cx->peer, cx->connection->serial, r->session)) r->session[0] = 0;
    if (r->session[0]) MakeSetupClient(cx, r, new_session);
  }
  return SetupReply(*r);
}

std::string OnPlay(RequestContext* cx, RtspRequest* r) {
  if (!r->session[0]) return ErrorReply(454, r->cseq);
  CountPlaying(cx->server, cx->streamer, *r, cx->peer);
  MarkPlaying(cx->streamer, r->session);
  CollectRtpInfo(cx->streamer, r->session, &r->rtp_info);
  RtspConnection* c = cx->connection;
  std::string reply;
  AppendF(&reply, "RTSP/1.0 %d %s\r\nCSeq: %s\r\nCache-Control: no-cache\r\n", r->status, ReasonPhrase(r->status),
          r->cseq);
  char tail[64];
  snprintf(tail, sizeof tail, "Session: %s;timeout=%d\r\n\r\n", r->session, kSessionTimeout);
  if (!r->rtp_info.empty()) {
    std::string line = "RTP-Info: ";
    bool first = true;
    for (const RtpInfoEntry& e : r->rtp_info) {
      char entry[kMaxStreamName + 128];
      snprintf(entry, sizeof entry, "%surl=rtsp://%s:%d/%s/trackID=%d;seq=%d;rtptime=%u", first ? "" : ", ",
               c->local_address, c->local_port, r->stream.c_str(), e.track, static_cast<int>(e.sequence),
               e.rtp_timestamp);
      // Entries that would not fit the reply are left out.
      if (reply.size() + line.size() + strlen(entry) + 2 + strlen(tail) > kReplyLimit) break;
      line += entry;
      first = false;
    }
    if (!first) reply += line + "\r\n";
  }
  reply += tail;
  return reply;
}

std::string OnGetParameter(RequestContext* cx, RtspRequest* r) {
  if (r->session[0]) {
    RefreshSession(cx->server, r->session);
    Trace("%s, UpdateSession: %s\n", "HandleRtspRequest", r->session);
  }
  std::string reply;
  AppendF(&reply, "RTSP/1.0 %d %s\r\nCSeq: %s\r\nCache-Control: no-cache\r\nSession: %s;timeout=%d\r\n\r\n",
          r->status, ReasonPhrase(r->status), r->cseq, r->session, kSessionTimeout);
  return reply;
}

std::string OnTeardown(RequestContext* cx, RtspRequest* r) {
  if (r->session[0]) {
    std::unique_ptr<RtspSession> session = TakeSession(cx->server, r->session, cx->peer);
    if (session) RemoveSessionLocked(cx->server, *session, false);
  }
  std::string reply;
  AppendF(&reply, "RTSP/1.0 %d %s\r\nCSeq: %s\r\nCache-Control: no-cache\r\n\r\n", r->status,
          ReasonPhrase(r->status), r->cseq);
  return reply;
}

// The handlers in the order of kMethodNames.
using MethodHandler = std::string (*)(RequestContext*, RtspRequest*);
constexpr MethodHandler kMethodHandlers[] = {OnOptions, OnDescribe, OnSetup, OnPlay, OnGetParameter, OnTeardown};

// The request's head, the streamer list held: parsed, then answered by
// its method's handler.
std::string Handle(RtspServer* server, RtspConnection* connection, std::string_view s, RequestIo* io) {
  RequestContext cx;
  cx.server = server;
  cx.connection = connection;
  cx.io = io;
  cx.peer = connection->peer.sin_addr.s_addr;
  RtspRequest r;
  const int status = ParseRequest(&cx, s, &r);
  if (status) {
    if (!r.cseq[0]) FindCSeq(s, r.cseq);
    return ErrorReply(status, r.cseq);
  }
  return kMethodHandlers[r.method - 1](&cx, &r);
}

// Where a request head ends (after its blank line), or npos.
size_t HeadEnd(std::string_view s) {
  const size_t crlf = s.find("\r\n\r\n");
  const size_t lf = s.find("\n\n");
  size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  if (lf != std::string_view::npos) end = std::min(end, lf + 2);
  return end;
}

// The Content-Length of a head: 0 when absent, -1 when it is not a number
// or too large.
long long BodyLength(std::string_view head) {
  constexpr std::string_view kName = "content-length";
  // Every Content-Length line is read: two that differ leave the body's
  // end in doubt (a second request could hide in it), so they are refused.
  long long found = -1;
  size_t line = 0;
  while (line < head.size()) {
    size_t end = head.find('\n', line);
    if (end == std::string_view::npos) end = head.size();
    std::string_view l = head.substr(line, end - line);
    line = end + 1;
    if (l.size() <= kName.size()) continue;
    bool match = true;
    for (size_t i = 0; i < kName.size() && match; ++i)
      match = tolower(static_cast<unsigned char>(l[i])) == kName[i];
    if (!match) continue;
    size_t p = kName.size();
    while (p < l.size() && IsBlank(l[p])) ++p;
    if (p >= l.size() || l[p] != ':') continue;
    ++p;
    while (p < l.size() && IsBlank(l[p])) ++p;
    long long value = 0;
    size_t digits = 0;
    for (; p < l.size() && isdigit(static_cast<unsigned char>(l[p])); ++p, ++digits) {
      value = value * 10 + (l[p] - '0');
      if (value > static_cast<long long>(kMaxRequestBody)) return -1;
    }
    while (p < l.size() && (IsBlank(l[p]) || l[p] == '\r')) ++p;
    if (digits == 0 || p != l.size()) return -1;
    if (found >= 0 && value != found) return -1;
    found = value;
  }
  return found < 0 ? 0 : found;
}

}  // namespace

const char* ReasonPhrase(int status) {
  const char* phrase = velkbits::RtspStatusPhrase(status);
  return phrase ? phrase : "";
}

std::string HandleRtspRequest(RtspServer* server, RtspConnection* connection, const char* data, size_t length,
                              RequestIo* io) {
  // The request as a string of at most 8192 bytes, ending at its first zero.
  std::string_view s(data, std::min(length, kMaxRequestHead));
  s = s.substr(0, s.find('\0'));
  CAutoLock lock(&server->streamers_mutex);
  return Handle(server, connection, s, io);
}

bool ConsumeReceived(RtspServer* server, RtspConnection* connection, const char* data, size_t length,
                     RequestIo* io, const ReplySink& send) {
  std::string& pending = connection->pending;
  pending.append(data, length);
  for (;;) {
    // Line ends between requests are not requests.
    size_t skip = 0;
    while (skip < pending.size() && (pending[skip] == '\r' || pending[skip] == '\n')) ++skip;
    pending.erase(0, skip);
    if (pending.empty()) return true;
    const std::string_view view(pending);
    const size_t head = HeadEnd(view.substr(0, std::min(view.size(), kMaxRequestHead + 1)));
    if (head == std::string_view::npos || head > kMaxRequestHead) {
      if (pending.size() <= kMaxRequestHead) return true;  // more to come
      char cseq[kMaxCSeq + 1];
      FindCSeq(view.substr(0, kMaxRequestHead), cseq);
      send(ErrorReply(400, cseq));
      pending.clear();
      return false;
    }
    const long long body = BodyLength(view.substr(0, head));
    if (body < 0) {
      char cseq[kMaxCSeq + 1];
      FindCSeq(view.substr(0, head), cseq);
      send(ErrorReply(400, cseq));
      pending.clear();
      return false;
    }
    const size_t total = head + static_cast<size_t>(body);
    if (pending.size() < total) return true;
    int silent = kConnectionSilent;
    if (!connection->standing.compare_exchange_strong(silent, kConnectionHeard) && silent == kConnectionDropped) {
      pending.clear();  // given up for a newer connection
      return false;
    }
    connection->last_heard_ms = SteadyMs();
    const bool sent = send(HandleRtspRequest(server, connection, pending.data(), head, io));
    connection->last_heard_ms = SteadyMs();
    pending.erase(0, total);
    if (!sent) return false;
  }
}

}  // namespace velkrtsp
