// The control side's own calls: the server's start and end, the listener
// and request threads, the request handler with its framing, sessions and
// the monitor. The handler reaches the network only through RequestIo, so
// it can be driven without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "rtsp_internal.h"

namespace velkrtsp {

// The longest request head (request line and headers with the blank line).
constexpr size_t kMaxRequestHead = 8192;
// The longest request body taken (and ignored).
constexpr size_t kMaxRequestBody = 65536;
// The first server port of the pairs a SETUP binds.
constexpr uint16_t kFirstServerPort = 6970;

// What the request handler asks of the network.
class RequestIo {
 public:
  virtual ~RequestIo() = default;
  // Binds a server port pair (an even RTP port and the RTCP port after it);
  // false when none is free.
  virtual bool BindPortPair(SOCKET* rtp, SOCKET* rtcp, uint16_t* rtp_port) = 0;
};

// UDP sockets on the any-address, from kFirstServerPort upward.
class SocketRequestIo : public RequestIo {
 public:
  explicit SocketRequestIo(RtspServer* server) : server_(server) {}
  bool BindPortPair(SOCKET* rtp, SOCKET* rtcp, uint16_t* rtp_port) override;

 private:
  RtspServer* server_;
};

// The reason phrase of a status code; empty for a code outside the table.
const char* ReasonPhrase(int status);

// Parses and answers one request (its head, as framed below); returns the
// reply text.
std::string HandleRtspRequest(RtspServer* server, RtspConnection* connection, const char* data, size_t length,
                              RequestIo* io);

// Frames the bytes received on a connection into requests by their blank
// line and Content-Length, answers each complete one in order through
// `send`, and keeps the rest in connection->pending. False when the
// connection must close: a head over kMaxRequestHead or a bad body length
// (answered 400 first), or a reply that could not be sent (`send` false).
using ReplySink = std::function<bool(const std::string&)>;
bool ConsumeReceived(RtspServer* server, RtspConnection* connection, const char* data, size_t length,
                     RequestIo* io, const ReplySink& send);

// Writes a reply whole on a connection's socket; false when it could not.
bool RequestResponseSend(RtspConnection* connection, const std::string& reply);

// Server start (listening socket, listener and monitor threads): 0 or 7 to
// 11.
int VelkRtspServerStart(RtspServer* server);
// Stops every thread of the server, frees its streamers, sessions and
// connections; the record itself stays to the caller.
void StopServer(RtspServer* server);

// Threads.
void pListenProc(RtspServer* server);
void pHandleRequestProc(RtspServer* server, RtspConnection* connection);
void pMonitorProc(RtspServer* server);

// Open connections allowed: twice the client limit, at least 16.
size_t ConnectionLimit(const RtspServer* server);

// Sessions. A new session of 20 digits for `peer`, made on the connection
// of that serial, on the server's list; false (no id) when it cannot be
// made.
bool CreateSession(RtspServer* server, uint32_t peer, uint64_t connection, char id[kSessionIdLength + 1]);
// The session's expiry, or -1 when there is none of that id.
int64_t SessionExpiry(RtspServer* server, const char* id);
// Takes every session that expired before `now` off the list and removes
// its clients; returns how many.
int SweepSessions(RtspServer* server, int64_t now);
// Removes the clients of a session from every stream and takes the
// session's playing counts off the streams it played.
void VelkRtspServerRemoveRtpClient(RtspServer* server, const RtspSession& session);
// The same with the streamer list already held; `print` writes the walk's
// lines.
void RemoveSessionLocked(RtspServer* server, const RtspSession& session, bool print);
// Takes a session off the list (the caller owns it then); null when there
// is none of that id and peer.
std::unique_ptr<RtspSession> TakeSession(RtspServer* server, const char* id, uint32_t peer);
// The monitor's rate and state pass over every streamer.
void RefreshStreamers(RtspServer* server, int64_t now_ms1601);

}  // namespace velkrtsp
