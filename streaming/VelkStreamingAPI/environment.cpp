// What a new object's defaults are built from: this machine's address and
// the shell's folders.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <shlobj.h>

#include "streaming_config.h"

namespace VelkStreamingAPI {

namespace {

constexpr size_t kMaxAddress = 63;

// The dotted IPv4 address this machine's name resolves to first, or empty.
std::u16string LocalHostAddress() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::u16string();
  std::u16string address;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) {
    const hostent* host = gethostbyname(name);
    if (host && host->h_addrtype == AF_INET && host->h_length == 4 && host->h_addr_list && host->h_addr_list[0]) {
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, host->h_addr_list[0], text, sizeof text)) {
        for (const char* c = text; *c && address.size() < kMaxAddress; ++c) address += char16_t(*c);
      }
    }
  }
  WSACleanup();
  return address;
}

std::u16string ShellFolder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::u16string();
  return path;
}

}  // namespace

ConfigEnvironment DiscoverEnvironment() {
  ConfigEnvironment env;
  env.localAddress = LocalHostAddress();
  env.documentsFolder = ShellFolder(CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE);
  env.appDataFolder = ShellFolder(CSIDL_LOCAL_APPDATA);
  WCHAR temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n > 0 && n <= MAX_PATH) env.tempFolder = temp;
  return env;
}

}  // namespace VelkStreamingAPI
