// An nginx with its RTMP module, started in a folder of its own on a free
// loopback port and stopped when the object goes; application "live"
// records what it receives into <dir>/rec.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing.h"

extern char** environ;

namespace velktest {

// A loopback port nothing listens on at the moment of the call.
inline int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(s);
  return ok;
}

// True when nginx and its RTMP module are installed.
inline bool HaveNginxRtmp() {
  return have_tool("nginx") && std::filesystem::exists("/usr/lib/nginx/modules/ngx_rtmp_module.so");
}

class NginxRtmp {
 public:
  explicit NginxRtmp(const std::string& dir) : dir_(dir), port_(FreePort()) {
    std::filesystem::create_directories(dir_ + "/rec");
    std::filesystem::create_directories(dir_ + "/logs");
    std::ostringstream conf;
    conf << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
         << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << dir_ << "/logs/error.log info;\npid " << dir_ << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen 127.0.0.1:" << port_ << "; chunk_size 4096;\n"
         << "  application live { live on; record all; record_path " << dir_ << "/rec; record_unique off; }\n"
         << "} }\n";
    write_file(dir_ + "/nginx.conf", conf.str());
    std::string conf_path = dir_ + "/nginx.conf", err = dir_ + "/logs/error.log";
    std::vector<std::string> args = {"nginx", "-p", dir_, "-e", err, "-c", conf_path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; pid_ > 0 && i < 300 && !Accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~NginxRtmp() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  NginxRtmp(const NginxRtmp&) = delete;
  NginxRtmp& operator=(const NginxRtmp&) = delete;

  bool ok() const { return pid_ > 0 && Accepts(port_); }
  int port() const { return port_; }
  std::string Recording(const std::string& stream) const { return dir_ + "/rec/" + stream + ".flv"; }
  // Waits until the server's log holds `text`.
  bool WaitForLog(const std::string& text, int ms) const {
    for (int i = 0; i < ms / 10; ++i) {
      if (read_file(dir_ + "/logs/error.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

// A program started in the background, waited for (or killed) at the end.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() { Wait(0); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Exit status, or -1 when it had to be killed after `ms`.
  int Wait(int ms) {
    if (pid_ <= 0) return -1;
    int status = 0;
    for (int i = 0; i < ms / 10; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace velktest
