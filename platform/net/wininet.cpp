// WinINet's connection state from the interface list (or the setting).
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include "core/settings.h"
#include "wininet.h"

namespace {

bool NonLoopbackUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (ifaddrs* i = list; i && !up; i = i->ifa_next) {
    // An entry without an address is skipped before its family is read; an interface that is up
    // but has neither IPv4 nor IPv6 does not count.
    if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    up = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
  }
  freeifaddrs(list);
  return up;
}

}  // namespace

EXTERN_C BOOL WINAPI InternetGetConnectedState(LPDWORD lpdwFlags, DWORD /*dwReserved*/) {
  const int64_t setting = velk::platform_setting_int("Network", "Internet", -1);
  // A setting of 0 forces offline and a positive one online; a negative one, the default, asks the
  // interfaces.
  const bool connected = setting >= 0 ? setting != 0 : NonLoopbackUp();
  if (lpdwFlags) *lpdwFlags = connected ? INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED : 0;
  return connected ? TRUE : FALSE;
}
