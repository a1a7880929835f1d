// An Xvfb server of the test binary's own: started on first use with
// -displayfd (the display number comes back on a pipe once the server takes
// connections) and stopped when the binary exits. Header-only.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace velktest {

class XvfbServer {
 public:
  explicit XvfbServer(const char* screen = "640x480x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    close(fds[1]);
    char buf[32];
    ssize_t n = pid_ ? read(fds[0], buf, sizeof buf - 1) : 0;  // blocks until ready (or Xvfb exits)
    close(fds[0]);
    if (n > 0) {
      buf[n] = 0;
      display_ = ":" + std::to_string(atoi(buf));
    }
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // Empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// The one server of this test binary.
inline XvfbServer& SharedXvfb() {
  static XvfbServer server;
  return server;
}

}  // namespace velktest
