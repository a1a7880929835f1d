// An nginx RTMP server of the test's own (nginx_server.h): application
// "live" records what it receives into <dir>/rec. Also a program started
// in the background and waited for at the end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "nginx_server.h"
#include "testing.h"

extern char** environ;

namespace velktest {

constexpr const char* kNginxRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// True when nginx and its RTMP module are installed.
inline bool HaveNginxRtmp() { return have_tool("nginx") && std::filesystem::exists(kNginxRtmpModule); }

inline NginxConfig RtmpRecordingConfig(const std::string& dir) {
  std::filesystem::create_directories(dir + "/rec");
  NginxConfig c;
  c.modules = {kNginxRtmpModule};
  c.rtmp_server = "chunk_size 4096;\napplication live { live on; record all; record_path " + dir +
                  "/rec; record_unique off; }";
  return c;
}

class NginxRtmp : public NginxServer {
 public:
  explicit NginxRtmp(const std::string& dir) : NginxServer(dir, RtmpRecordingConfig(dir)) {}
  std::string Recording(const std::string& stream) const { return dir() + "/rec/" + stream + ".flv"; }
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
