// Programs run in the background by end-to-end tests (a shell command
// `exec`ed, its stdout and stderr to a file, killed at destruction if it
// still runs), UDP port checks from /proc/net, and a UDP receiver keeping
// every datagram. Header-only; every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing.h"

extern char** environ;

namespace velktest {

// Polls `done` every 5 ms until it holds; false after `timeout_ms`.
inline bool PollUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The non-empty lines of a program's output.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

class Background {
 public:
  Background(const std::string& command, const std::string& output_path) : output_(output_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string line = "exec " + command;
    char sh[] = "/bin/sh", dash_c[] = "-c";
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    // The program starts with no signal blocked and every signal at its
    // default, whatever this process's threads hold.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, "/bin/sh", &actions, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool ok() const { return pid_ > 0; }
  // Waits for the exit; its status (128 + n when killed by signal n), or -1
  // at the deadline.
  int Wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    PollUntil([&] { return Exited(); }, timeout_ms);
    return status_;
  }
  // True once it has ended (reaped here).
  bool Exited() {
    if (status_ >= 0) return true;
    int st = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  void Signal(int sig) {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, sig);
  }
  std::string Output() const { return read_file(output_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string output_;
};

// A UDP socket of any local address is bound to `port` (from /proc/net).
inline bool UdpPortBound(int port) {
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      if (local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
  }
  return false;
}

inline bool WaitUdpPortBound(int port, int timeout_ms) {
  return PollUntil([&] { return UdpPortBound(port); }, timeout_ms);
}

// A UDP socket bound to 127.0.0.1:port keeping every byte that comes, on a
// thread of its own.
class UdpCollector {
 public:
  explicit UdpCollector(int port) {
    if (::pipe(wake_) != 0) return;
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return;
    int rcvbuf = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~UdpCollector() {
    if (thread_.joinable()) {
      const char b = 1;
      if (::write(wake_[1], &b, 1) < 0) {
      }
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  UdpCollector(const UdpCollector&) = delete;
  UdpCollector& operator=(const UdpCollector&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string Bytes() {
    std::lock_guard<std::mutex> l(lock_);
    return bytes_;
  }
  size_t Size() {
    std::lock_guard<std::mutex> l(lock_);
    return bytes_.size();
  }

 private:
  void Loop() {
    std::vector<char> buffer(65536);
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> l(lock_);
      bytes_.append(buffer.data(), size_t(n));
    }
  }
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  std::string bytes_;
};

}  // namespace velktest
