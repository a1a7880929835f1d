// A raw RTSP client over a plain TCP socket for the server's tests: exact
// bytes out, replies framed by their blank line and Content-Length, every
// wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rtsptest {

struct Reply {
  int status = 0;
  std::string head;  // status line and headers with the blank line
  std::string body;
  std::string text() const { return head + body; }
  // The first value of a header (exact name), empty when absent.
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

class Client {
 public:
  // Connects to address:port, from `local` when given (e.g. "127.0.0.2").
  explicit Client(int port, const char* address = "127.0.0.1", const char* local = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (local) {
      sockaddr_in l{};
      l.sin_family = AF_INET;
      inet_pton(AF_INET, local, &l.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) Close();
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads one reply; false when none came whole within the time.
  bool Read(Reply* out, int timeout_ms = 10000) {
    const auto deadline = Now() + timeout_ms;
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(deadline)) return false;
    Reply r;
    r.head = buffer_.substr(0, head_end + 4);
    r.status = r.head.compare(0, 9, "RTSP/1.0 ") == 0 ? atoi(r.head.c_str() + 9) : 0;
    const std::string length = r.Header("Content-Length");
    const size_t body = length.empty() ? 0 : static_cast<size_t>(atol(length.c_str()));
    while (buffer_.size() < head_end + 4 + body)
      if (!Fill(deadline)) return false;
    r.body = buffer_.substr(head_end + 4, body);
    buffer_.erase(0, head_end + 4 + body);
    *out = r;
    return true;
  }

  // Sends a request and reads its reply.
  Reply Ask(const std::string& request) {
    Reply r;
    if (!Send(request) || !Read(&r)) r.status = -1;
    return r;
  }

  // True when nothing arrives within `ms` (the connection may stay open).
  bool Quiet(int ms) {
    if (!buffer_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) == 0) return true;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;  // a close is not a reply
  }

  // True when the peer closes within the time (bytes before it are kept).
  bool WaitClosed(int timeout_ms = 10000) {
    const auto deadline = Now() + timeout_ms;
    for (;;) {
      if (closed_) return true;
      if (!Fill(deadline)) return closed_;
    }
  }
  const std::string& buffer() const { return buffer_; }

 private:
  static long long Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool Fill(long long deadline) {
    if (fd_ < 0 || closed_) return false;
    const long long left = deadline - Now();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// "METHOD url RTSP/1.0", the CSeq and further header lines, the blank line.
inline std::string Request(const std::string& method, const std::string& url, const std::string& cseq,
                           const std::string& headers = "") {
  return method + " " + url + " RTSP/1.0\r\nCSeq: " + cseq + "\r\n" + headers + "\r\n";
}

// The session id of a SETUP reply ("id;timeout=60").
inline std::string SessionOf(const Reply& r) {
  const std::string v = r.Header("Session");
  return v.substr(0, v.find(';'));
}

// The first port of "server_port=a-b" in a SETUP reply, and the second.
inline bool ServerPorts(const Reply& r, int* rtp, int* rtcp) {
  const std::string t = r.Header("Transport");
  const size_t at = t.find("server_port=");
  if (at == std::string::npos) return false;
  return sscanf(t.c_str() + at, "server_port=%d-%d", rtp, rtcp) == 2;
}

}  // namespace rtsptest
