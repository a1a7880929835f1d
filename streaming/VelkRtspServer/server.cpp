// The server's start (listening socket, listener and monitor) and its end.
#include "rtsp_control.h"

namespace velkrtsp {

int VelkRtspServerStart(RtspServer* server) {
  const char* kName = "VelkRtspServerStart";
  server->listen_socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  if (server->listen_socket == INVALID_SOCKET) return VLQ_RTSP_EC_SOCKET_FAILED;

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(server->port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool address_ok = server->address[0] == 0 || inet_pton(AF_INET, server->address, &local.sin_addr) == 1;

  const BOOL reuse = TRUE;
  if (setsockopt(server->listen_socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                 sizeof reuse) != 0) {
    const int error = WSAGetLastError();
    Trace("%s, setsockopt (REUSEADDR) fail, error: %d(%s)\n", kName, error, ErrorText(error));
    return VLQ_RTSP_EC_REUSEADDR_FAILED;
  }
  if (!address_ok || bind(server->listen_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int error = address_ok ? WSAGetLastError() : WSAEADDRNOTAVAIL;
    Trace("%s, bind fail, error: %d(%s)\n", kName, error, ErrorText(error));
    return VLQ_RTSP_EC_BIND_FAILED;
  }
  if (listen(server->listen_socket, 128) != 0) {
    const int error = WSAGetLastError();
    Trace("%s, listen fail, error: %d(%s)\n", kName, error, ErrorText(error));
    return VLQ_RTSP_EC_LISTEN_FAILED;
  }
  SetNonBlocking(server->listen_socket);

  server->listener_wake.Open();
  if (!server->listener.Start([server] { pListenProc(server); })) return VLQ_RTSP_EC_THREAD_FAILED;
  if (!server->monitor.Start([server] { pMonitorProc(server); })) return VLQ_RTSP_EC_THREAD_FAILED;
  return VLQ_RTSP_EC_SUCCESS;
}

void StopServer(RtspServer* server) {
  server->listener.RequestStop();
  server->listener_wake.Signal();
  server->listener.Stop();
  server->monitor.Stop();
  CloseSocket(&server->listen_socket);

  std::vector<std::unique_ptr<RtspStreamer>> streamers;
  {
    CAutoLock lock(&server->streamers_mutex);
    streamers.swap(server->streamers);
  }
  for (auto& s : streamers) DestroyStreamer(std::move(s));

  {
    CAutoLock lock(&server->sessions_mutex);
    server->sessions.clear();
  }

  std::vector<std::unique_ptr<RtspConnection>> connections;
  {
    CAutoLock lock(&server->connections_mutex);
    connections.swap(server->connections);
  }
  // Ask every request thread to stop and wake it from its receive or send
  // first, so that the joins that follow do not wait one after another.
  for (auto& c : connections) {
    c->worker.RequestStop();
    if (c->socket != INVALID_SOCKET) shutdown(c->socket, SD_BOTH);
  }
  for (auto& c : connections) {
    c->worker.Stop();
    CloseSocket(&c->socket);
  }
  // Sessions a request made while the connections were stopping.
  CAutoLock lock(&server->sessions_mutex);
  server->sessions.clear();
}

}  // namespace velkrtsp
