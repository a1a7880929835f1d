// A plain-socket HTTP client for tests of servers: exact bytes on the wire
// (split or pipelined as the test wants), responses parsed from what comes
// back, closes seen, every wait bounded. Built without the platform's
// headers, so it can sit beside them in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rawhttp {

// One parsed response.
struct Response {
  int status = 0;           // 0 when no status line came
  std::string status_line;  // without its line end
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string body;

  // The first value of `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool Has(const std::string& name) const { return Count(name) > 0; }
  int Count(const std::string& name) const;
  // Content-Length, or -1 when absent.
  long long ContentLength() const;
};

// One TCP connection to 127.0.0.1.
class Connection {
 public:
  // rcvbuf > 0 sets SO_RCVBUF before connecting.
  explicit Connection(int port, int rcvbuf = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close();

  // Sends every byte; false on error.
  bool Send(const std::string& bytes);
  // Sends one byte at a time, each in its own segment.
  bool SendByteByByte(const std::string& bytes);

  // Reads one response: its head, then a body of Content-Length bytes
  // (none for `head_only`, none when the length is absent unless
  // `until_close`, which reads the body until the peer closes). False when
  // no whole head came within `timeout_ms` or the body was cut short.
  bool ReadResponse(Response* out, int timeout_ms, bool head_only = false, bool until_close = false);
  // Reads a response head only; body bytes that came with it stay in the
  // buffer for ReadBody/Take.
  bool ReadHead(Response* out, int timeout_ms);
  // Reads until `count` bytes are buffered (after the head); false on close
  // or time-out before.
  bool ReadBody(size_t count, int timeout_ms);
  // Reads whatever comes until the peer closes; true when it closed within
  // the time.
  bool ReadUntilClosed(int timeout_ms);
  // Waits for the peer to close without expecting bytes (bytes that come
  // are kept); true when it closed.
  bool WaitClosed(int timeout_ms) { return ReadUntilClosed(timeout_ms); }
  // One non-blocking read of what is there (waiting up to timeout_ms for
  // the first byte); the count read, 0 on time-out, -1 when closed.
  long ReadSome(int timeout_ms);

  // The bytes received and not yet parsed as a head.
  std::string& buffer() { return buffer_; }
  bool closed() const { return closed_; }
  // The peer closed while bytes were still to come, or reset.
  bool reset() const { return reset_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
  bool reset_ = false;
};

// Milliseconds on a monotonic clock.
int64_t NowMs();

// Reads every connection in `conns` at once until each holds `want[i]`
// bytes in its buffer (or closed, or `timeout_ms` passed); true when all
// did.
bool ReadAllUntil(std::vector<Connection*>& conns, const std::vector<size_t>& want, int timeout_ms);

// A socket listening on 0.0.0.0:port (taking the port); -1 on failure.
int ListenOn(int port);
void CloseSocket(int fd);
// A port free on this machine just now for TCP and UDP (for servers and
// receivers of tests that run side by side), outside the range the kernel
// gives sockets bound to port 0; 0 when none could be had.
int FreePort();
// The first of `span` such ports in a row, a multiple of `align` (an even
// RTP port and its RTCP neighbour: FreePorts(2, 2)).
int FreePorts(int span, int align);

}  // namespace rawhttp
