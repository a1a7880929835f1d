// An nginx of the test's own: its own prefix folder, `daemon off`,
// `master_process off`, a free 127.0.0.1 port, stopped at the end. The
// caller gives the modules to load and the body of an http server or an
// rtmp server; the listen line, logs, pid and temporary folders are filled
// in here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velktest {

// A TCP port on 127.0.0.1 that nothing listens on (at the time of asking).
int FreeLoopbackPort();
// A loopback port kept for a server that stops and starts again on it: a
// socket bound there with SO_REUSEADDR that never listens. Connections to
// the port are refused while the server is down, and no other socket of the
// machine (an outgoing connection's own end included) takes the port
// meanwhile; nginx, which binds with SO_REUSEADDR too, can listen on it.
class LoopbackPortHold {
 public:
  LoopbackPortHold();
  ~LoopbackPortHold();
  LoopbackPortHold(const LoopbackPortHold&) = delete;
  LoopbackPortHold& operator=(const LoopbackPortHold&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};
// True when something accepts connections on 127.0.0.1:port.
bool AcceptsOnLoopback(int port);

struct NginxConfig {
  // The port to listen on (a server started again where it was); 0: a free
  // one.
  int port = 0;
  std::vector<std::string> modules;  // e.g. "/usr/lib/nginx/modules/ngx_rtmp_module.so"
  // Inside http { }, before the server: log formats, limits.
  std::string http;
  // Inside the http server { }: locations and the like. Empty: no http block.
  std::string http_server;
  // Inside the rtmp server { }. Empty: no rtmp block.
  std::string rtmp_server;
  // The http server listens on [::1] too, on the same port.
  bool ipv6 = false;
  // Added to the http server's listen lines, e.g. " ssl" (then give
  // ssl_certificate and ssl_certificate_key in http_server).
  std::string listen_options;
};

class NginxServer {
 public:
  // Writes <dir>/nginx.conf and starts nginx; ok() tells whether it listens.
  NginxServer(const std::string& dir, const NginxConfig& config);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool ok() const;
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  // "http://127.0.0.1:<port>"
  std::string http_base() const;
  // "https://127.0.0.1:<port>"
  std::string https_base() const;
  std::string error_log() const { return dir_ + "/logs/error.log"; }
  // The http access log, written with the format
  // "$remote_addr $request_method $uri $status $http_authorization".
  std::string access_log() const { return dir_ + "/logs/access.log"; }
  // Waits until `file` (a log) holds `text`; false after `ms`.
  bool WaitForText(const std::string& file, const std::string& text, int ms) const;
  // Waits until `file` holds `text` at least `count` times; false after `ms`.
  // nginx writes a request's log line after the answer has gone, so a
  // client can see the answer before the line.
  bool WaitForCount(const std::string& file, const std::string& text, int count, int ms) const;
  bool WaitForLog(const std::string& text, int ms) const { return WaitForText(error_log(), text, ms); }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace velktest
