// This machine's own name can resolve to an address the runtime root
// chooses ([Network] HostAddress in platform.ini), so that what a program
// finds as "this host" stays where tests want it (loopback). The two
// resolver calls are defined here in front of the C library's: the
// platform library comes before it in the lookup order of every process
// that links it. Every other name, and every name while the setting is
// absent, goes to the next definition unchanged.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>

#include "core/settings.h"

namespace {

using GetHostByName = hostent* (*)(const char*);
using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetHostByName NextGetHostByName() {
  static const auto fn = reinterpret_cast<GetHostByName>(dlsym(RTLD_NEXT, "gethostbyname"));
  return fn;
}

GetAddrInfo NextGetAddrInfo() {
  static const auto fn = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return fn;
}

// The machine's name as the kernel has it, or its first label alone.
bool IsOwnName(const char* name) {
  if (!name || !name[0]) return false;
  utsname u;
  if (uname(&u) != 0 || !u.nodename[0]) return false;
  if (strcasecmp(name, u.nodename) == 0) return true;
  const char* dot = std::strchr(u.nodename, '.');
  return dot && std::strlen(name) == size_t(dot - u.nodename) &&
         strncasecmp(name, u.nodename, size_t(dot - u.nodename)) == 0;
}

// The address the setting gives for this machine's name: 1 with the text
// of a numeric address, 0 without the setting, -1 for a setting that is no
// address.
int OwnAddress(const char* name, std::string& address) {
  if (!IsOwnName(name)) return 0;
  address = velk::platform_setting("Network", "HostAddress", "");
  if (address.empty()) return 0;
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, address.c_str(), buf) == 1 || inet_pton(AF_INET6, address.c_str(), buf) == 1) return 1;
  return -1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) hostent* gethostbyname(const char* name) {
  GetHostByName next = NextGetHostByName();
  std::string address;
  const int own = OwnAddress(name, address);
  if (own < 0 || !next) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  return next(own > 0 ? address.c_str() : name);
}

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                const addrinfo* hints, addrinfo** res) {
  GetAddrInfo next = NextGetAddrInfo();
  if (!next) return EAI_FAIL;
  std::string address;
  const int own = OwnAddress(node, address);
  if (own == 0) return next(node, service, hints, res);
  if (own < 0) return EAI_NONAME;
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return next(address.c_str(), service, &numeric, res);
}
