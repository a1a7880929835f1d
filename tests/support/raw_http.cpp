/*
 * Speaks HTTP over plain loopback sockets, so that a test decides which bytes go out and sees
 * which came back, and finds ports for test servers. Received bytes gather in buffer_, which
 * ReadSome alone fills; ReadHead and ReadResponse take their part from its front and leave the
 * rest, so several responses on one connection can be read in turn. closed_ is set once the peer
 * has ended the connection or a read has failed, and it ends the waiting loops. Each of these
 * turns its timeout into a deadline first, so repeated reads share one allowance.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rawhttp {

namespace {

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Never negative, because poll takes a negative timeout as waiting for ever.
int Remaining(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left > 0 ? int(left) : 0;
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives the first match, ignoring case. A missing header and an empty one both give an empty
// string; Count tells them apart.
std::string Response::Header(const std::string& name) const {
  const std::string want = Lower(name);
  for (const auto& h : headers)
    if (Lower(h.first) == want) return h.second;
  return {};
}

int Response::Count(const std::string& name) const {
  const std::string want = Lower(name);
  int n = 0;
  for (const auto& h : headers)
    if (Lower(h.first) == want) ++n;
  return n;
}

// -1 stands for no such header, which ReadResponse tells apart from a length of 0. A value that
// does not start with a number reads as 0.
long long Response::ContentLength() const {
  if (!Has("Content-Length")) return -1;
  return std::strtoll(Header("Content-Length").c_str(), nullptr, 10);
}

Connection::Connection(int port, int rcvbuf) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  // Set before connect, since the handshake settles the window scaling from the buffer size.
  if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() { Close(); }

// Leaves fd_ at -1, so a second call, such as the destructor's, closes nothing. Bytes already in
// buffer_ stay readable.
void Connection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Connection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
    // connection the peer has closed would raise SIGPIPE and end the test program.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool Connection::SendByteByByte(const std::string& bytes) {
  int one = 1;
  // Otherwise the kernel could hold small writes back and join several bytes into one segment.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (char c : bytes) {
    if (send(fd_, &c, 1, MSG_NOSIGNAL) != 1) return false;
    // Let each byte leave as a segment of its own.
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, 1);
    usleep(200);
  }
  return true;
}

// Returns the number of bytes added, 0 when nothing came in time, and -1 once the connection has
// ended. Callers that need more loop on closed_ and their deadline rather than on this value.
long Connection::ReadSome(int timeout_ms) {
  if (fd_ < 0 || closed_) return -1;
  pollfd p{fd_, POLLIN, 0};
  const int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return 0;
  char chunk[65536];
  // poll can report a socket ready that then has nothing to read; MSG_DONTWAIT keeps recv from
  // blocking past the timeout.
  const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) {
    buffer_.append(chunk, size_t(n));
    return long(n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // reset_ marks an end by error, apart from the peer's orderly close, where recv gives 0.
  if (n < 0) reset_ = true;
  closed_ = true;
  return -1;
}

bool Connection::ReadHead(Response* out, int timeout_ms) {
  *out = Response();
  const int64_t deadline = NowMs() + timeout_ms;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // Looked at only after the search failed, so a head that came in whole before the close is
    // still returned.
    if (closed_) return false;
    const int left = Remaining(deadline);
    if (left == 0) return false;
    ReadSome(left);
  }
  // The cut keeps the line end of the last header, so each line in the loop below has one to find.
  // For "HTTP/1.1 200 OK", "A: b", a blank line and "xy", `end` is 21: the head takes 23 bytes, 25
  // leave the buffer and "xy" stays for the body.
  const std::string head = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  out->status_line = head.substr(0, line_end);
  if (out->status_line.compare(0, 5, "HTTP/") == 0) {
    const size_t sp = out->status_line.find(' ');
    if (sp != std::string::npos) out->status = std::atoi(out->status_line.c_str() + sp + 1);
  }
  size_t at = line_end + 2;
  while (at < head.size()) {
    const size_t e = head.find("\r\n", at);
    const std::string line = head.substr(at, e - at);
    at = e + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return true;
}

// Only waits until buffer_ holds `count` bytes; it removes none, and more may be there.
// ReadResponse takes them out.
bool Connection::ReadBody(size_t count, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  while (buffer_.size() < count) {
    if (closed_) return false;
    const int left = Remaining(deadline);
    if (left == 0) return false;
    ReadSome(left);
  }
  return true;
}

bool Connection::ReadResponse(Response* out, int timeout_ms, bool head_only, bool until_close) {
  const int64_t deadline = NowMs() + timeout_ms;
  if (!ReadHead(out, timeout_ms)) return false;
  // The answer to a HEAD request may give a Content-Length with no body after it, so waiting for
  // one would run into the timeout.
  if (head_only) return true;
  const long long length = out->ContentLength();
  if (length < 0) {
    // With no length given, whatever follows the head stays in buffer_ for the caller, and the
    // body is left empty.
    if (!until_close) return true;
    const bool closed = ReadUntilClosed(Remaining(deadline));
    // The body is handed over even when the time ran out before the close; the return value tells
    // the two apart.
    out->body.swap(buffer_);
    buffer_.clear();
    return closed;
  }
  if (!ReadBody(size_t(length), Remaining(deadline))) return false;
  out->body = buffer_.substr(0, size_t(length));
  buffer_.erase(0, size_t(length));
  return true;
}

bool Connection::ReadUntilClosed(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  while (!closed_) {
    const int left = Remaining(deadline);
    if (left == 0) return false;
    ReadSome(left);
  }
  return true;
}

// want[i] belongs to conns[i], so `want` needs an entry for each connection. All are polled
// together, so that one slow connection does not keep the others from being read.
bool ReadAllUntil(std::vector<Connection*>& conns, const std::vector<size_t>& want, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < conns.size(); ++i) {
      // Connections that are finished or closed leave the poll set. `which` leads from a place in
      // the shorter list back to the connection.
      if (conns[i]->closed() || conns[i]->buffer().size() >= want[i]) continue;
      fds.push_back(pollfd{conns[i]->fd(), POLLIN, 0});
      which.push_back(i);
    }
    if (fds.empty()) break;
    const int left = Remaining(deadline);
    if (left == 0) return false;
    if (poll(fds.data(), fds.size(), left) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k)
      if (fds[k].revents) conns[which[k]]->ReadSome(0);
  }
  // A connection that closed early ends the waiting too, so the byte counts decide here.
  for (size_t i = 0; i < conns.size(); ++i)
    if (conns[i]->buffer().size() < want[i]) return false;
  return true;
}

// The caller owns the returned socket and closes it. Port 0 lets the kernel choose one, which
// FreePorts uses as its last resort.
int ListenOn(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

namespace {

// True when `port` can be bound just now for `type` on every address.
bool Bindable(int type, int port) {
  const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The first port the kernel hands out to sockets bound to port 0.
int EphemeralLow() {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  return low;
}

}  // namespace

// Picked below the kernel's ephemeral range, so that no socket bound to
// port 0 (another test's client, a UDP sender) can take it between the
// pick and its use; free for TCP and UDP alike, and `span` ports from it
// too. Tests running side by side start their search at places of their
// own.
int FreePorts(int span, int align) {
  // Taking `span` off keeps the whole run below the ephemeral range: with 32768 and a span of 2,
  // the highest start is 32765 and the run ends at 32766.
  const int low = 10000, high = std::max(EphemeralLow(), low + 1000) - span;
  // Being static, it moves on with each try, so later calls do not begin again at ports already
  // handed out. The factor spreads neighbouring process ids apart.
  static unsigned next = unsigned(getpid()) * 7919u + unsigned(NowMs());
  for (int tries = 0; tries < 4000; ++tries) {
    int port = low + int(next++ % unsigned(high - low));
    // Rounds down to a multiple of `align`: 10007 with 4 becomes 10004.
    port -= port % align;
    bool free = true;
    for (int i = 0; i < span && free; ++i) free = Bindable(SOCK_STREAM, port + i) && Bindable(SOCK_DGRAM, port + i);
    if (free) return port;
  }
  // Nothing there (sockets cannot be made, say): one the kernel gives.
  const int s = ListenOn(0);
  if (s < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const int port = getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
  close(s);
  // The kernel vouches for one port only, so a longer run gives 0, meaning none was found.
  return span == 1 ? port : 0;
}

int FreePort() { return FreePorts(1, 1); }

// Accepts the -1 that ListenOn returns on failure.
void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace rawhttp
