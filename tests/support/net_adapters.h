// The local network adapters as the HTTP client's output-interface option
// names them, and test adapters made inside a network namespace.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "iphlpapi.h"
#include "probe.h"
#include "ws2tcpip.h"

namespace velktest {

// The first local adapter that has a physical address and an address of
// `family`, as the option text (16 upper-case hexadecimal digits of the
// eight-byte physical-address field) and the text of that first address;
// empty when there is none.
inline std::pair<std::string, std::string> AdapterWith(int family) {
  ULONG size = 0;
  GetAdaptersAddresses(ULONG(family), GAA_FLAG_SKIP_ANYCAST, nullptr, nullptr, &size);
  std::vector<unsigned char> buffer(size + 16);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  if (size == 0 || GetAdaptersAddresses(ULONG(family), GAA_FLAG_SKIP_ANYCAST, nullptr, list, &size) != ERROR_SUCCESS)
    return {};
  for (auto* a = list; a; a = a->Next) {
    if (a->PhysicalAddressLength == 0 || !a->FirstUnicastAddress) continue;
    char mac[17], address[64];
    const BYTE* b = a->PhysicalAddress;
    std::snprintf(mac, sizeof(mac), "%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    DWORD n = sizeof(address);
    const SOCKET_ADDRESS& s = a->FirstUnicastAddress->Address;
    if (WSAAddressToStringA(s.lpSockaddr, DWORD(s.iSockaddrLength), nullptr, address, &n) == 0) return {mac, address};
  }
  return {};
}

// In a network namespace of the test's own (net_namespace.h): a dummy
// adapter `name` with the physical address `mac` ("02:..."), up, with the
// IPv4 address `cidr` ("10.1.2.3/24") and the alias (its description) when
// given. Where the kernel has no dummy driver it is one end of a veth pair
// whose other end, `name` + "p", is up with no address. False when ip
// refused.
inline bool AddTestAdapter(const std::string& name, const std::string& mac, const std::string& cidr = "",
                           const std::string& alias = "") {
  const std::string quiet = " >/dev/null 2>&1";
  const std::string n = Quote(name), peer = Quote(name + "p");
  if (std::system(("ip link add " + n + " type dummy" + quiet).c_str()) != 0 &&
      std::system(("ip link add " + n + " type veth peer name " + peer + quiet + " && ip link set " + peer + " up" +
                   quiet).c_str()) != 0)
    return false;
  std::string script = "ip link set " + n + " address " + Quote(mac);
  if (!alias.empty()) script += " && ip link set " + n + " alias " + Quote(alias);
  if (!cidr.empty()) script += " && ip addr add " + Quote(cidr) + " dev " + n;
  script += " && ip link set " + n + " up";
  return std::system((script + quiet).c_str()) == 0;
}

}  // namespace velktest
