// Plain sockets, apart from the library's headers.
#include "net_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace streamdemo {

namespace {

// Cause says "2 s" in words; change both together.
constexpr int kConnectMs = 2000;

// Closes the socket on every way out.
struct Socket {
  // Owned by this object. Copying is deleted because two owners would close the same descriptor
  // twice.
  int fd;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

std::string Cause(int error) {
  switch (error) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "no answer in 2 s";
    case EHOSTUNREACH: return "no route to the host";
    case ENETUNREACH: return "network unreachable";
    default: return std::strerror(error);
  }
}

// 0 when connected within the time-out, else the error.
int ConnectWithin(const addrinfo& a) {
  // Non-blocking, so connect returns at once with EINPROGRESS and poll sets the limit on the wait.
  Socket s(socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (s.fd < 0) return errno;
  if (connect(s.fd, a.ai_addr, a.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p = {s.fd, POLLOUT, 0};
  int n;
  // An interrupted poll starts again with the full time-out.
  do n = poll(&p, 1, kConnectMs);
  while (n < 0 && errno == EINTR);
  if (n == 0) return ETIMEDOUT;
  if (n < 0) return errno;
  int error = 0;
  socklen_t length = sizeof error;
  // The socket also becomes writable when the attempt fails; SO_ERROR holds the outcome, 0 for a
  // connection.
  if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

bool PortInUse(int port) {
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return false;
  // As servers bind: a port that only lingers from a closed connection is free.
  const int on = 1;
  setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Other bind errors, such as a port this user may not bind, do not count as in use.
  return bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
}

std::string WhyUnreachable(const std::string& host, int port) {
  addrinfo hints = {};
  // Accepts IPv4 and IPv6 addresses alike.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0)
    return "the host " + host + " is not known (" + gai_strerror(r) + ")";
  // Stands only if the list is empty; otherwise the last address tried leaves its error here.
  int error = EHOSTUNREACH;
  // Addresses are tried in turn, each with its own time-out, so a host with three silent addresses
  // takes about 6 s.
  for (const addrinfo* a = found; a; a = a->ai_next)
    if ((error = ConnectWithin(*a)) == 0) break;
  freeaddrinfo(found);
  return error == 0 ? std::string() : Cause(error);
}

}  // namespace streamdemo
