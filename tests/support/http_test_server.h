// Small HTTP servers for tests of HTTP clients: one that answers each request with
// a canned response and records what it received, one that accepts
// connections and never answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace curlwebtest {

// Listens on 127.0.0.1; every connection gets one request read (headers and
// a Content-Length body) and `response` written back, then closed.
class CannedServer {
 public:
  explicit CannedServer(std::string response);
  // The answer to each request made by `handler` from the whole request.
  explicit CannedServer(std::function<std::string(const std::string& request)> handler);
  // Each answer is followed by `filler` bytes made as they are sent ('a' to
  // 'z' over and over), for bodies too big to hold.
  CannedServer(std::function<std::string(const std::string& request)> handler, uint64_t filler);
  ~CannedServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The requests received so far, whole (head and body).
  std::vector<std::string> requests();
  // Filler bytes the client has taken, over all requests.
  uint64_t filler_sent() const { return filler_sent_; }

 private:
  void Serve();
  std::function<std::string(const std::string&)> handler_;
  uint64_t filler_ = 0;
  std::atomic<uint64_t> filler_sent_{0};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Listens (the kernel completes connections) but never accepts or answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// A canned response with the given status and body.
std::string Response(int status, const std::string& body = "", const std::string& extra_headers = "");

// True when an established TCP connection to 127.0.0.1:port exists.
bool HasConnectionTo(int port);
// How many established TCP connections to 127.0.0.1:port there are.
int ConnectionsTo(int port);

}  // namespace curlwebtest
