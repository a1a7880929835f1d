// Helpers of the publisher tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_test_server.h"

namespace pubtest {

// Polls `done` until it holds; false after a generous bound (the way out).
inline bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// "METHOD /path" of every request the server got.
inline std::vector<std::string> RequestLines(curlwebtest::CannedServer& server) {
  std::vector<std::string> out;
  for (const std::string& r : server.requests()) {
    std::string line = r.substr(0, r.find("\r\n"));
    out.push_back(line.substr(0, line.rfind(' ')));
  }
  return out;
}

// A server whose answers a test scripts: the first request can be held
// until Release, and a path can be failed a number of times (500).
class ScriptedServer {
 public:
  ScriptedServer() : server_([this](const std::string& request) { return Answer(request); }) {}
  ~ScriptedServer() { Release(); }

  void HoldFirst() { hold_ = true; }
  // Every PUT waits until Release (MKCOL and the rest are answered).
  void HoldPuts() { holdPuts_ = true; }
  void Release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void Fail(const std::string& path, int times) {
    std::lock_guard<std::mutex> g(mu_);
    failures_[path] = times;
  }
  std::string base() { return server_.url(""); }
  curlwebtest::CannedServer& server() { return server_; }
  std::vector<std::string> Lines() { return RequestLines(server_); }
  bool WaitRequests(size_t n) {
    return WaitFor([&] { return server_.requests().size() >= n; });
  }

 private:
  std::string Answer(const std::string& request) {
    std::unique_lock<std::mutex> g(mu_);
    if (hold_ && !held_) {
      held_ = true;
      // Well inside MKCOL's 5 s time-out; the test releases at once.
      cv_.wait_for(g, std::chrono::seconds(4), [&] { return released_; });
    }
    if (holdPuts_ && request.rfind("PUT ", 0) == 0)
      cv_.wait_for(g, std::chrono::seconds(20), [&] { return released_; });
    std::string line = request.substr(0, request.find("\r\n"));
    size_t from = line.find(' ') + 1;
    std::string path = line.substr(from, line.rfind(' ') - from);
    auto f = failures_.find(path);
    if (f != failures_.end() && f->second > 0) {
      --f->second;
      return curlwebtest::Response(500);
    }
    return curlwebtest::Response(201);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false, held_ = false, released_ = false, holdPuts_ = false;
  std::map<std::string, int> failures_;
  curlwebtest::CannedServer server_;
};

}  // namespace pubtest
