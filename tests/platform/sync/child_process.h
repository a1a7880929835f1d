// Runs sync_child as a second process and talks to it line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing.h"

extern char** environ;

class ChildProcess {
 public:
  ChildProcess() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string path = velktest::bin_dir() + "/sync_child";
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~ChildProcess() {
    if (to_ >= 0) close(to_);  // end of input: the child cleans up and exits
    if (pid_ > 0) wait_exit();
    if (from_ >= 0) close(from_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }

  // Sends one command and returns its answer ("<no answer>" when the child
  // says nothing within 2 minutes: a watchdog, far beyond any answer's time
  // on a loaded machine).
  std::string call(const std::string& command) {
    std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != ssize_t(line.size())) return "<write failed>";
    std::string reply;
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 120000) <= 0) return "<no answer>";
      char c;
      if (read(from_, &c, 1) != 1) return "<closed>";
      if (c == '\n') return reply;
      reply += c;
    }
  }

  // Kills the child at once (as a crash would) and reaps it.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    wait_exit();
  }

 private:
  void wait_exit() {
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};
