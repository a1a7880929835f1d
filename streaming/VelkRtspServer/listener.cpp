// The listener and the request threads of the connections it accepts.
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "rtsp_control.h"
#include "velk_rand.h"

namespace velkrtsp {
namespace {

// Sleeps until a connection waits on the listening socket or the wake-up
// is signalled (then cleared); without the wake-up's descriptor, 1 ms at
// most, as a stop must be seen.
void WaitForConnection(SOCKET listening, const PollWakeup& wake) {
  pollfd fds[2] = {{int(listening), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  const int n = wake.fd() < 0 ? 1 : 2;
  if (poll(fds, nfds_t(n), n == 1 ? 1 : -1) > 0 && n == 2 && (fds[1].revents & POLLIN)) wake.Clear();
}

// A request thread waits this long in one receive before it looks at its
// state word and idle time again; a stop also shuts the socket down, which
// ends the wait at once.
constexpr DWORD kReceiveWaitMs = 500;
// Once it has a session there is no idle time to watch, and every stop
// shuts the socket down: it wakes far less often.
constexpr DWORD kSessionReceiveWaitMs = 5000;
// A reply that cannot be written for this long is given up.
constexpr DWORD kSendWaitMs = 200;
constexpr int kSendAttempts = 10;

void AddressText(const sockaddr_in& a, char out[16]) {
  if (!inet_ntop(AF_INET, &a.sin_addr, out, 16)) out[0] = 0;
}

// An accept error that passes, and how long to wait before the next try
// (0: as soon as another connection waits).
bool PassingAcceptError(int error, int* sleep_ms) {
  switch (error) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNABORTED:
    case WSAECONNRESET:
      *sleep_ms = 0;
      return true;
    case WSAENOBUFS:
      *sleep_ms = 1;
      return true;
    case WSAEMFILE:  // out of descriptors: give the others time to close
      *sleep_ms = 5;
      return true;
    default:
      return false;
  }
}

// Stops a connection's request thread and closes its socket.
void FreeConnection(std::unique_ptr<RtspConnection> c) {
  c->worker.Stop();
  CloseSocket(&c->socket);
}

// Joins and frees the connections whose request threads have left.
void ReapConnections(RtspServer* server) {
  std::vector<std::unique_ptr<RtspConnection>> done;
  {
    CAutoLock lock(&server->connections_mutex);
    auto& list = server->connections;
    for (auto it = list.begin(); it != list.end();) {
      if ((*it)->finished.load(std::memory_order_acquire)) {
        done.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) FreeConnection(std::move(c));
}

// Makes the record of an accepted socket and starts its thread; the socket
// is closed when that fails.
void AddConnection(RtspServer* server, SOCKET s, const sockaddr_in& peer) {
  std::unique_ptr<RtspConnection> c(new (std::nothrow) RtspConnection);
  if (!c) {
    CloseSocket(&s);
    return;
  }
  c->server = server;
  c->serial = server->next_connection_serial.fetch_add(1, std::memory_order_relaxed);
  c->socket = s;
  c->peer = peer;
  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
    AddressText(local, c->local_address);
    c->local_port = ntohs(local.sin_port);
    Print("Rtsp Server, Addr: %s, Port: %d\n", c->local_address, c->local_port);
  }
  sockaddr_in remote{};
  length = sizeof remote;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&remote), &length) == 0 && remote.sin_family == AF_INET) {
    AddressText(remote, c->peer_address);
    c->peer_port = ntohs(remote.sin_port);
    Print("Rtsp Client, Addr: %s, Port: %d\n", c->peer_address, c->peer_port);
  }
  RtspConnection* raw = c.get();
  CAutoLock lock(&server->connections_mutex);
  try {
    server->connections.push_back(std::move(c));
  } catch (const std::bad_alloc&) {
    CloseSocket(&raw->socket);
    return;
  }
  if (!raw->worker.Start([server, raw] { pHandleRequestProc(server, raw); })) {
    raw->finished.store(true, std::memory_order_release);  // reaped (and closed) next pass
  }
}

// Connections that are open and not being given up.
size_t OpenConnections(RtspServer* server) {
  CAutoLock lock(&server->connections_mutex);
  return static_cast<size_t>(std::count_if(
      server->connections.begin(), server->connections.end(), [](const std::unique_ptr<RtspConnection>& c) {
        return c->standing.load(std::memory_order_acquire) != kConnectionDropped;
      }));
}

// Gives up the oldest connection that has sent no complete request yet:
// its socket is shut down, its thread leaves and it is reaped. False when
// every connection has spoken.
bool DropSilentConnection(RtspServer* server) {
  CAutoLock lock(&server->connections_mutex);
  for (auto& c : server->connections) {
    if (c->finished.load(std::memory_order_acquire)) continue;
    int silent = kConnectionSilent;
    if (c->standing.compare_exchange_strong(silent, kConnectionDropped)) {
      shutdown(c->socket, SD_BOTH);
      return true;
    }
  }
  return false;
}

}  // namespace

size_t ConnectionLimit(const RtspServer* server) {
  return std::max<size_t>(16, 2 * static_cast<size_t>(std::max(server->max_clients, 0)));
}

// Sleeps until a connection waits on the listening socket, a request
// thread leaves or the server stops (StopServer signals the wake-up).
void pListenProc(RtspServer* server) {
  CWorkerThread& self = server->listener;
  while (self.Running()) {
    ReapConnections(server);
    sockaddr_in peer{};
    int length = sizeof peer;
    SOCKET s = accept(server->listen_socket, reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == INVALID_SOCKET) {
      const int error = WSAGetLastError();
      int sleep_ms = 0;
      if (PassingAcceptError(error, &sleep_ms)) {
        if (sleep_ms > 0) self.Sleep(DWORD(sleep_ms));
        else if (error == WSAEWOULDBLOCK) WaitForConnection(server->listen_socket, server->listener_wake);
        continue;
      }
      Print("%s, %d(%s)", "pListenProc", error, ErrorText(error));
      break;
    }
    // A connection that has not spoken yet makes room for a new one; when
    // all have, the new one is refused.
    if (OpenConnections(server) >= ConnectionLimit(server) && !DropSilentConnection(server)) {
      CloseSocket(&s);
      continue;
    }
    AddConnection(server, s, peer);
  }
  CloseSocket(&server->listen_socket);
}

bool RequestResponseSend(RtspConnection* connection, const std::string& reply) {
  size_t sent = 0;
  int attempts = 0;
  while (sent < reply.size()) {
    const int n = send(connection->socket, reply.data() + sent, reply.size() - sent, 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      attempts = 0;
      continue;
    }
    if (n == 0) return false;
    const int error = WSAGetLastError();
    if ((error == WSAETIMEDOUT || error == WSAEWOULDBLOCK || error == WSAEINTR) &&
        ++attempts < kSendAttempts && connection->worker.Running())
      continue;
    Print("%s, Send Error: %d(%s)\n", "RequestResponseSend", error, ErrorText(error));
    return false;
  }
  return true;
}

void pHandleRequestProc(RtspServer* server, RtspConnection* c) {
  srand(static_cast<unsigned>(time(nullptr)));
  // A blocking socket with short waits: an idle connection costs no CPU.
  u_long blocking = 0;
  ioctlsocket(c->socket, FIONBIO, &blocking);
  const DWORD receive_wait = kReceiveWaitMs, send_wait = kSendWaitMs;
  setsockopt(c->socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_wait), sizeof receive_wait);
  setsockopt(c->socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_wait), sizeof send_wait);
  SocketRequestIo io(c->server);
  std::vector<char> buffer(kMaxRequestHead);
  c->last_heard_ms = SteadyMs();
  DWORD waiting = receive_wait;
  while (c->worker.Running() && c->standing.load(std::memory_order_acquire) != kConnectionDropped) {
    // Without a session, a connection lives while it sends requests.
    const bool has_session = c->has_session.load(std::memory_order_relaxed);
    if (!has_session && SteadyMs() - c->last_heard_ms >= server->idle_connection_ms) {
      Trace("%s, idle connection closed\n", "pHandleRequestProc");
      break;
    }
    if (has_session && waiting != kSessionReceiveWaitMs) {
      waiting = kSessionReceiveWaitMs;
      setsockopt(c->socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waiting), sizeof waiting);
    }
    const int n = recv(c->socket, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      Trace("%s, Recv: %.*s, Len: %d\n\n", "pHandleRequestProc", n, buffer.data(), n);
      bool keep;
      {
        CAutoLock lock(&c->request_mutex);
        keep = ConsumeReceived(server, c, buffer.data(), static_cast<size_t>(n), &io,
                               [c](const std::string& reply) { return RequestResponseSend(c, reply); });
      }
      if (!keep) break;
      continue;
    }
    if (n == 0) break;
    const int error = WSAGetLastError();
    if (error == WSAETIMEDOUT || error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
    Trace("%s, %d(%s)\n", "pHandleRequestProc", error, ErrorText(error));
    break;
  }
  // The socket stays open until the server frees the connection.
  shutdown(c->socket, SD_BOTH);
  c->finished.store(true, std::memory_order_release);
  server->listener_wake.Signal();
}

// The search starts after the pair taken last and wraps round once, so a
// server with many clients does not try every taken pair again.
bool SocketRequestIo::BindPortPair(SOCKET* rtp, SOCKET* rtcp, uint16_t* rtp_port) {
  constexpr uint32_t kPairs = (65534 - kFirstServerPort) / 2;
  uint32_t start = server_->next_server_port.load(std::memory_order_relaxed);
  if (start < kFirstServerPort || start >= 65534 || (start - kFirstServerPort) % 2) start = kFirstServerPort;
  for (uint32_t i = 0; i < kPairs; ++i) {
    const uint32_t p = kFirstServerPort + ((start - kFirstServerPort) / 2 + i) % kPairs * 2;
    SOCKET a = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    if (a == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(p));
    if (bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      CloseSocket(&a);
      continue;
    }
    SOCKET b = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    if (b == INVALID_SOCKET) {
      CloseSocket(&a);
      return false;
    }
    address.sin_port = htons(static_cast<uint16_t>(p + 1));
    if (bind(b, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      CloseSocket(&a);
      CloseSocket(&b);
      continue;
    }
    SetNonBlocking(a);
    SetNonBlocking(b);
    *rtp = a;
    *rtcp = b;
    *rtp_port = static_cast<uint16_t>(p);
    server_->next_server_port.store(p + 2, std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace velkrtsp
