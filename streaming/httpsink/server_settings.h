// Limits of the built-in server, read from the runtime root's registry
// (HKEY_CURRENT_USER\Software\Velkora\VelkHttpSink) when a server starts:
//   MaxConnections  DWORD, open client connections at once (1024); the
//                   next are answered 503 and closed.
//   HeadTimeout     DWORD seconds (30): a connection that sends no complete
//                   request head in this time, or stays idle between
//                   keep-alive requests, is closed. Live bodies have none.
//   SendTimeout     DWORD seconds (30): a connection whose pending send has
//                   taken no byte in this time (a client that stopped
//                   reading) is closed.
//   PolicyDomain1,  REG_SZ, the domain patterns of the Flash policy reply
//   PolicyDomain2   ("*"); letters, digits, '.', '-' and '*' only.
#pragma once

#include <cstdint>
#include <string>

namespace velkhttpsink {

struct ServerSettings {
  uint32_t maxConnections = 1024;
  uint32_t headTimeoutMs = 30000;
  uint32_t sendTimeoutMs = 30000;
  std::string policyDomain1 = "*";
  std::string policyDomain2 = "*";

  static ServerSettings Load();
};

// The policy document with its trailing zero byte.
std::string PolicyReply(const ServerSettings& settings);

}  // namespace velkhttpsink
