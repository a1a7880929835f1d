/*
 * Serves canned HTTP answers on loopback from one background thread, and reads the kernel's socket
 * table to count connections. Serve handles one connection at a time: it reads a request, records
 * it under the lock, asks the handler for the answer, sends it with any filler, and closes. The
 * destructor raises a stop flag that the thread polls, so tests need no explicit shutdown.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace curlwebtest {

namespace {

int Listen(int* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the kernel picks a free one, and getsockname below
  // reads it back. Tests running side by side therefore do not collide.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(s, 16);
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

size_t ContentLength(const std::string& head) {
  std::string lower;
  for (char c : head) lower += char(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("\r\ncontent-length:");
  // Lowering the case keeps the length, so the offset found in the copy is valid in the original.
  // 17 is the length of the searched text, and strtoul skips the space after the colon.
  return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

std::string Response(int status, const std::string& body, const std::string& extra_headers) {
  // Each line in `extra_headers` must end with CRLF, since the blank line that closes the head
  // follows directly. The announced length covers `body` only, not filler sent after it.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

CannedServer::CannedServer(std::string response)
    : CannedServer([response = std::move(response)](const std::string&) { return response; }) {}

CannedServer::CannedServer(std::function<std::string(const std::string&)> handler)
    : CannedServer(std::move(handler), 0) {}

CannedServer::CannedServer(std::function<std::string(const std::string&)> handler, uint64_t filler)
    : handler_(std::move(handler)), filler_(filler) {
  listener_ = Listen(&port_);
  // Started last, because the thread uses the listener at once.
  thread_ = std::thread([this] { Serve(); });
}

CannedServer::~CannedServer() {
  stop_ = true;
  // Joined before the listener is closed, as the thread still polls that descriptor.
  thread_.join();
  close(listener_);
}

std::string CannedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> CannedServer::requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void CannedServer::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout is what lets an idle server notice the stop flag.
    if (poll(&p, 1, 20) <= 0) continue;
    int c = accept(listener_, nullptr, nullptr);
    if (c < 0) continue;
    std::string got;
    bool continued = false;
    char buffer[65536];
    // Reads the head, then the body it announces; gives up when the client
    // goes quiet for 2 s.
    for (;;) {
      size_t end = got.find("\r\n\r\n");
      // The head is cut after its last header's CRLF. With the blank line found at 96 and a length
      // of 5, reading ends at 96 + 4 + 5 = 105 bytes.
      if (end != std::string::npos && got.size() >= end + 4 + ContentLength(got.substr(0, end + 2))) break;
      // A client that sent this header holds its body back until told to go on, so the interim
      // answer goes out once, before more is read.
      if (end != std::string::npos && !continued && got.find("\r\nExpect: 100-continue\r\n") < end) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        send(c, kContinue, sizeof(kContinue) - 1, MSG_NOSIGNAL);
        continued = true;
      }
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t n = recv(c, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Recorded before the answer is sent, so a client holding its response finds its request in
      // the list. A request cut short is recorded too.
      requests_.push_back(got);
    }
    // Called on the server thread with the lock released, so a handler may itself call requests().
    const std::string response = handler_(got);
    send(c, response.data(), response.size(), MSG_NOSIGNAL);
    if (filler_) {
      char block[65536];
      for (size_t i = 0; i < sizeof(block); ++i) block[i] = char('a' + i % 26);
      // The filler continues the pattern across blocks; a client that stops
      // taking bytes for 10 s ends it.
      for (uint64_t left = filler_; left > 0 && !stop_;) {
        pollfd q{c, POLLOUT, 0};
        if (poll(&q, 1, 10000) <= 0) break;
        const uint64_t at = filler_ - left;
        // Starting `skew` bytes into the block resumes the alphabet after a send of whatever
        // length: at offset 30 the skew is 4, so the next byte is 'e'. Holding back 26 bytes keeps
        // skew + n within the block.
        const size_t skew = size_t(at % 26), n = size_t(std::min<uint64_t>(left, sizeof(block) - 26));
        ssize_t sent = send(c, block + skew, n, MSG_NOSIGNAL);
        if (sent <= 0) break;
        left -= uint64_t(sent);
        filler_sent_ += uint64_t(sent);
      }
    }
    shutdown(c, SHUT_WR);
    close(c);
  }
}

SilentListener::SilentListener() { listener_ = Listen(&port_); }

SilentListener::~SilentListener() { close(listener_); }

int ConnectionsTo(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char want[8];
  std::snprintf(want, sizeof(want), ":%04X", unsigned(port));
  std::getline(tcp, line);
  int n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    // State 01 is an established connection. Matching the remote column counts the client's end
    // only, since the server's end has the port in its local column. Port 8080 is looked for as
    // ":1F90".
    if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 5) == want) ++n;
  }
  return n;
}

bool HasConnectionTo(int port) { return ConnectionsTo(port) > 0; }

}  // namespace curlwebtest
