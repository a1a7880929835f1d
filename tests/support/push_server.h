// Shared by the push tests (HLS TS muxer, DASH publisher): nginx as a push
// target of its own and its access log read back.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nginx_server.h"
#include "testing.h"

namespace pushtest {

using Clock = std::chrono::steady_clock;

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One request as the access log shows it: method, path and status.
struct Logged {
  std::string method, uri;
  int status;
  std::string authorization;
};

inline std::vector<Logged> ReadAccessLog(const std::string& path) {
  std::vector<Logged> out;
  std::istringstream lines(velktest::read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string address;
    Logged l;
    f >> address >> l.method >> l.uri >> l.status;
    std::getline(f, l.authorization);
    out.push_back(l);
  }
  return out;
}

// The requests that got an answer other than the authentication challenge,
// as "METHOD /path status".
inline std::vector<std::string> Answered(const std::string& path) {
  std::vector<std::string> out;
  for (const Logged& l : ReadAccessLog(path))
    if (l.status != 401) out.push_back(l.method + " " + l.uri + " " + std::to_string(l.status));
  return out;
}

inline std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

inline constexpr const char* kUser = "pusher";
inline constexpr const char* kPassword = "Pa55-word!";

// nginx as the push target: WebDAV PUT and DELETE below /live/ with the
// user's password (reading needs none), on one port across restarts that
// no other socket takes while it is down.
class PushServer {
 public:
  explicit PushServer(const std::string& dir) : dir_(dir), port_(hold_.port()) {
    std::filesystem::create_directories(dir_ + "/www/live");
    // The htpasswd line is made by openssl, not by the code under test.
    std::string hash = velktest::run_capture("openssl passwd -apr1 '" + std::string(kPassword) + "'");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    velktest::write_file(dir_ + "/htpasswd", std::string(kUser) + ":" + hash + "\n");
  }
  static bool Available() { return velktest::have_tool("nginx") && velktest::have_tool("openssl"); }

  // Folders are made with MKCOL: a PUT into a missing one is refused (409).
  void RequireFolders() { folders_ = true; }

  // False when nginx does not listen.
  bool Start() {
    velktest::NginxConfig c;
    c.port = port_;
    const std::string dav =
        folders_ ? "dav_methods PUT DELETE MKCOL; " : "dav_methods PUT DELETE; create_full_put_path on; ";
    c.http_server = "location /live/ { root " + dir_ + "/www; " + dav + "client_max_body_size 64m; "
                    "limit_except GET { auth_basic \"push\"; auth_basic_user_file " +
                    dir_ + "/htpasswd; } }\n";
    nginx_ = std::make_unique<velktest::NginxServer>(dir_, c);
    return nginx_->ok();
  }
  void Stop() { nginx_.reset(); }
  bool WaitForLog(const std::string& text, int ms) const {
    return nginx_ && nginx_->WaitForText(accessLog(), text, ms);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string accessLog() const { return dir_ + "/logs/access.log"; }
  std::string errorLog() const { return dir_ + "/logs/error.log"; }
  std::string served(const std::string& name) const { return dir_ + "/www/live/" + name; }

 private:
  std::string dir_;
  velktest::LoopbackPortHold hold_;  // the port stays ours while nginx is down
  int port_;
  bool folders_ = false;
  std::unique_ptr<velktest::NginxServer> nginx_;
};

}  // namespace pushtest
