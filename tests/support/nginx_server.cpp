/*
 * Runs a real nginx on a loopback port for the length of a test. The constructor writes the
 * configuration, spawns the process and polls the port until it accepts, the process exits or the
 * tries run out. A failed spawn or early exit leaves pid_ at -1, which ok() and the destructor
 * check before using it. The log waits poll files, since nginx writes them in its own time.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "testing.h"

extern char** environ;

namespace velktest {

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning, so the number is not reserved.
int FreeLoopbackPort() {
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

LoopbackPortHold::LoopbackPortHold() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
  int on = 1;
  // The socket is bound but never listens, so connections to the port are refused. On Linux
  // another socket that also sets SO_REUSEADDR can still bind it meanwhile.
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

LoopbackPortHold::~LoopbackPortHold() {
  if (socket_ >= 0) close(socket_);
}

// Each probe is a real connection, closed at once without sending anything, so the server sees it
// too.
bool AcceptsOnLoopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(s);
  return ok;
}

NginxServer::NginxServer(const std::string& dir, const NginxConfig& config)
    : dir_(dir), port_(config.port ? config.port : FreeLoopbackPort()) {
  std::filesystem::create_directories(dir_ + "/logs");
  std::filesystem::create_directories(dir_ + "/temp");
  std::ostringstream conf;
  // nginx accepts load_module only ahead of the events and http blocks, so these lines come first.
  for (const auto& m : config.modules) conf << "load_module " << m << ";\n";
  // With no daemon and no master process, the spawned pid is the server itself, so waitpid and
  // SIGTERM act on it directly.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "error_log " << error_log() << " info;\npid " << dir_ << "/nginx.pid;\n"
       << "events { worker_connections 64; }\n";
  if (!config.http_server.empty()) {
    // The temp paths keep nginx out of its built-in directories, which a test user may not be able
    // to write. `listen_options` is joined straight to the port, so it must begin with its own
    // space.
    conf << "http {\n"
         << "  log_format velk '$remote_addr $request_method $uri $status $http_authorization';\n"
         << "  access_log " << access_log() << " velk;\n"
         << "  client_body_temp_path " << dir_ << "/temp/body;\n"
         << "  proxy_temp_path " << dir_ << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/temp/scgi;\n"
         << config.http << "\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << config.listen_options << ";\n"
         << (config.ipv6 ? "    listen [::1]:" + std::to_string(port_) + config.listen_options + ";\n"
                         : std::string())
         << config.http_server << "\n  }\n}\n";
  }
  if (!config.rtmp_server.empty())
    conf << "rtmp { server { listen 127.0.0.1:" << port_ << ";\n" << config.rtmp_server << "\n} }\n";
  write_file(dir_ + "/nginx.conf", conf.str());
  std::string conf_path = dir_ + "/nginx.conf", err = error_log();
  // -e sends errors raised before the configuration is read to the same log.
  std::vector<std::string> args = {"nginx", "-p", dir_, "-e", err, "-c", conf_path};
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its own output goes to a file, so that no pipe of the test stays open
  // in it.
  std::string out = dir_ + "/logs/stdout.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open, so that stderr joins the file and not the test's own stdout.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  if (posix_spawnp(&pid_, "nginx", &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&files);
  // Up to 500 tries with 10 ms sleeps, about 5 seconds. If they run out, pid_ is kept and the
  // destructor still stops the process.
  for (int i = 0; pid_ > 0 && i < 500 && !AcceptsOnLoopback(port_); ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // refused its configuration
      // The child is already reaped here, so its pid must not be signalled or waited for again.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the exit, so that nginx no longer uses the port or directory afterwards.
    waitpid(pid_, &status, 0);
  }
}

bool NginxServer::ok() const { return pid_ > 0 && AcceptsOnLoopback(port_); }

std::string NginxServer::http_base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string NginxServer::https_base() const { return "https://127.0.0.1:" + std::to_string(port_); }

bool NginxServer::WaitForText(const std::string& file, const std::string& text, int ms) const {
  // The extra try means the file is read at least once, even with ms at 0.
  for (int i = 0; i < ms / 10 + 1; ++i) {
    if (read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool NginxServer::WaitForCount(const std::string& file, const std::string& text, int count, int ms) const {
  for (int i = 0; i < ms / 10 + 1; ++i) {
    const std::string body = read_file(file);
    int n = 0;
    // Searching on from at + 1 counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++n;
    if (n >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace velktest
