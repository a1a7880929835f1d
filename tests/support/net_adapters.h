// The local network adapters as the HTTP client's output-interface option
// names them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "iphlpapi.h"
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

}  // namespace velktest
