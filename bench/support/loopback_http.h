// HTTP benchmarks over loopback: a free 127.0.0.1 port, a plain GET to
// check what a server answers, programs started pinned to given CPUs, an
// nginx of the benchmark's own (`daemon off;`, a master and one worker,
// its own prefix folder and configuration, pinned to one CPU) and a wrk
// run on given CPUs with its summary read back.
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

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_cpu.h"

extern char** environ;

namespace velk::bench {

// A TCP port on 127.0.0.1 that nothing listens on (at the time of asking).
inline int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

inline int ConnectLoopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool AcceptsOnLoopback(int port) {
  const int s = ConnectLoopback(port);
  if (s < 0) return false;
  close(s);
  return true;
}

// Waits until something accepts on the port; false after `ms`.
inline bool WaitForListener(int port, int ms) {
  for (int i = 0; i < ms / 10 + 1; ++i) {
    if (AcceptsOnLoopback(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// GET http://127.0.0.1:<port><path> with "Connection: close"; the status
// (0 when no answer came within `ms`) and the body (the bytes after the
// head, up to Content-Length when given).
inline int HttpGet(int port, const std::string& path, std::string* body, int ms = 5000) {
  body->clear();
  const int s = ConnectLoopback(port);
  if (s < 0) return 0;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    close(s);
    return 0;
  }
  std::string in;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t headEnd = std::string::npos, wanted = std::string::npos;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
    char buf[65536];
    const ssize_t n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) break;
    in.append(buf, size_t(n));
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string head = in.substr(0, headEnd);
      for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("\r\ncontent-length:");
      if (at != std::string::npos) wanted = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }
    if (headEnd != std::string::npos && wanted != std::string::npos && in.size() - headEnd - 4 >= wanted) break;
  }
  close(s);
  int status = 0;
  if (in.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos) return 0;
  const size_t space = in.find(' ');
  if (space != std::string::npos) status = std::atoi(in.c_str() + space + 1);
  *body = in.substr(headEnd + 4, wanted);
  return status;
}

// Starts `args` (looked up in PATH) pinned to the CPUs of `cpus` (taskset's
// list form, e.g. "0" or "1,2"), stdout and stderr to `out`; the pid or -1.
// With `pipeOut`, stdout goes to a pipe instead, whose reading end is put
// there (stderr still to `out`).
inline pid_t SpawnPinned(const std::string& cpus, std::vector<std::string> args, const std::string& out,
                         int* pipeOut = nullptr) {
  int p[2] = {-1, -1};
  if (pipeOut && pipe2(p, O_CLOEXEC) != 0) return -1;
  args.insert(args.begin(), {"taskset", "-c", cpus});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  if (pipeOut) {
    posix_spawn_file_actions_adddup2(&files, p[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, "taskset", &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  if (pipeOut) {
    close(p[1]);
    if (pid > 0) *pipeOut = p[0];
    else close(p[0]);
  }
  return pid;
}

// Waits for the child; SIGKILL after `ms`. Its exit status or -1.
inline int WaitChild(pid_t pid, int ms) {
  int status = 0;
  for (int i = 0; i < ms / 10 + 1; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Reads a line from `fd` (without its '\n'); false at the end of the pipe.
inline bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    line->push_back(c);
  }
}

// An nginx serving `root` as static files on 127.0.0.1, its master and one
// worker pinned to `cpu`, with what a file server is deployed with:
// sendfile, no access log, keep-alive without a request cap, descriptors
// and worker connections for `connections` clients. `server` adds lines to
// the server block (a location with a rate limit, say).
class PinnedNginx {
 public:
  PinnedNginx(const std::string& dir, const std::string& root, int cpu, int connections = 1024,
              const std::string& server = "")
      : dir_(dir), port_(FreeLoopbackPort()) {
    std::filesystem::create_directories(dir_ + "/logs");
    std::filesystem::create_directories(dir_ + "/temp");
    std::ostringstream conf;
    conf << "daemon off;\nworker_processes 1;\n"
         // As root the worker would change to an account that cannot read the benchmark's folders.
         << (geteuid() == 0 ? "user root;\n" : "")
         << "worker_rlimit_nofile " << 2 * connections + 64 << ";\n"
         << "error_log " << dir_ << "/logs/error.log warn;\npid " << dir_ << "/nginx.pid;\n"
         << "events { worker_connections " << connections + 64 << "; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << dir_ << "/temp/body;\n"
         << "  proxy_temp_path " << dir_ << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/temp/scgi;\n"
         << "  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
         << "  keepalive_requests 100000000;\n  keepalive_timeout 60s;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << " backlog=4096;\n    root " << root << ";\n"
         << server << "  }\n"
         << "}\n";
    const std::string confPath = dir_ + "/nginx.conf";
    std::ofstream(confPath) << conf.str();
    if (port_ == 0) return;
    pid_ = SpawnPinned(std::to_string(cpu),
                       {"nginx", "-p", dir_, "-e", dir_ + "/logs/error.log", "-c", confPath},
                       dir_ + "/logs/stdout.txt");
    for (int i = 0; pid_ > 0 && i < 500 && !AcceptsOnLoopback(port_); ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // refused its configuration
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PinnedNginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitChild(pid_, 5000);
  }
  PinnedNginx(const PinnedNginx&) = delete;
  PinnedNginx& operator=(const PinnedNginx&) = delete;

  bool ok() const { return pid_ > 0 && AcceptsOnLoopback(port_); }
  int port() const { return port_; }
  std::string error_log() const { return dir_ + "/logs/error.log"; }
  // utime + stime of the master and its worker, in seconds; -1 when gone.
  double Cpu() const { return pid_ > 0 ? ProcessTreeCpu(pid_) : -1; }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

struct WrkResult {
  bool ok = false;          // wrk ran and printed its summary
  double requestsPerSec = 0;  // "Requests/sec"
  double bytesPerSec = 0;     // "Transfer/sec" (wrk's K/M/G are powers of 1024)
  long long requests = 0;     // "<n> requests in <time>, <bytes> read"
  double seconds = 0;
  double bytesRead = 0;
  long long non2xx = 0;       // "Non-2xx or 3xx responses"
  long long socketErrors = 0; // connect + read + write + timeout
  std::string output;
};

namespace detail {

// "12.34MB" -> bytes; wrk's binary units.
inline double WrkBytes(const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return -1;
  switch (*end) {
    case 'K': v *= 1024.0; break;
    case 'M': v *= 1024.0 * 1024; break;
    case 'G': v *= 1024.0 * 1024 * 1024; break;
    case 'T': v *= 1024.0 * 1024 * 1024 * 1024; break;
    default: break;
  }
  return v;
}

// "5.00s", "999.00ms", "1.00m" -> seconds.
inline double WrkSeconds(const char* text) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text) return -1;
  if (std::strncmp(end, "us", 2) == 0) return v / 1e6;
  if (std::strncmp(end, "ms", 2) == 0) return v / 1e3;
  if (*end == 'm') return v * 60;
  if (*end == 'h') return v * 3600;
  return v;
}

}  // namespace detail

// Reads wrk's summary.
inline WrkResult ParseWrk(const std::string& out) {
  WrkResult r;
  r.output = out;
  bool haveRate = false, haveTransfer = false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const char* l = line.c_str();
    while (*l == ' ') ++l;
    long long a = 0, b = 0, c = 0, d = 0;
    char time[32] = {}, read[32] = {};
    if (std::sscanf(l, "Requests/sec: %lf", &r.requestsPerSec) == 1) {
      haveRate = true;
    } else if (std::strncmp(l, "Transfer/sec:", 13) == 0) {
      const char* v = l + 13;
      while (*v == ' ') ++v;
      r.bytesPerSec = detail::WrkBytes(v);
      haveTransfer = r.bytesPerSec >= 0;
    } else if (const int got = std::sscanf(l, "%lld requests in %31[^,], %31s read", &a, time, read); got >= 2) {
      r.requests = a;
      r.seconds = detail::WrkSeconds(time);
      if (got == 3) r.bytesRead = detail::WrkBytes(read);
    } else if (std::sscanf(l, "Non-2xx or 3xx responses: %lld", &a) == 1) {
      r.non2xx = a;
    } else if (std::sscanf(l, "Socket errors: connect %lld, read %lld, write %lld, timeout %lld", &a, &b, &c, &d) ==
               4) {
      r.socketErrors = a + b + c + d;
    }
  }
  r.ok = haveRate && haveTransfer && r.requests > 0 && r.seconds > 0;
  return r;
}

// `wrk -t<threads> -c<connections> -d<seconds>s <url>` pinned to `cpus`;
// its output is kept in `out`.
inline WrkResult RunWrk(const std::string& url, const std::string& cpus, int threads, int connections, int seconds,
                        const std::string& out) {
  const pid_t pid = SpawnPinned(cpus,
                                {"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                                 "-d" + std::to_string(seconds) + "s", url},
                                out);
  if (pid <= 0) return {};
  // wrk ends by itself after its duration; it is killed if it hangs well past it.
  WaitChild(pid, (seconds + 30) * 1000);
  std::ifstream f(out);
  std::stringstream text;
  text << f.rdbuf();
  return ParseWrk(text.str());
}

}  // namespace velk::bench
