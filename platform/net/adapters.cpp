// The IP Helper's adapter list, built from getifaddrs: the packet entry of
// an interface gives its physical address, its inet and inet6 entries its
// unicast addresses. The whole list lives in the caller's one buffer.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "iphlpapi.h"

namespace {

// Lists the machine's network interfaces in the Windows record format. getifaddrs reports an
// interface several times, once for each address, so the entries are first merged by name into
// Adapter values, where addresses and lengths run in parallel. A sizing pass then adds up the
// space needed, and a writing pass lays records, names and addresses into the caller's buffer.
// Both passes must count the same pieces with the same rounding, or the writing would run past the
// size that was checked.
struct Adapter {
  std::string name;
  unsigned index = 0;
  unsigned flags = 0;
  BYTE mac[MAX_ADAPTER_ADDRESS_LENGTH] = {};
  DWORD mac_length = 0;
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
};

// Adapters keep the order in which they were first seen. The reference returned holds only until
// the next call, since adding an adapter may move the vector's elements.
Adapter& Find(std::vector<Adapter>& list, const char* name) {
  for (auto& a : list)
    if (a.name == name) return a;
  list.emplace_back();
  list.back().name = name;
  list.back().index = if_nametoindex(name);
  return list.back();
}

// Rounds up to the strictest basic alignment, which the mask needs to be a power of two. With 16,
// a size of 20 becomes 35 and is masked down to 32, while 16 stays 16.
size_t Align(size_t n) { return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }

}  // namespace

EXTERN_C ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID /*Reserved*/,
                                           PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
  if (!SizePointer || (Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6))
    return ERROR_INVALID_PARAMETER;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<Adapter> adapters;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    Adapter& a = Find(adapters, i->ifa_name);
    a.flags = i->ifa_flags;
    // Checked after Find, so an interface with no address at all is still listed.
    if (!i->ifa_addr) continue;
    int family = i->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      // A loopback interface keeps a physical address length of zero.
      if (!(i->ifa_flags & IFF_LOOPBACK)) {
        a.mac_length = ll->sll_halen < MAX_ADAPTER_ADDRESS_LENGTH ? ll->sll_halen : MAX_ADAPTER_ADDRESS_LENGTH;
        std::memcpy(a.mac, ll->sll_addr, a.mac_length);
      }
    } else if ((family == AF_INET || family == AF_INET6) && !(Flags & GAA_FLAG_SKIP_UNICAST) &&
               (Family == AF_UNSPEC || ULONG(family) == Family)) {
      sockaddr_storage s{};
      // ifaddrs carries no address length, so it follows from the family.
      socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      std::memcpy(&s, i->ifa_addr, len);
      a.addresses.push_back(s);
      a.lengths.push_back(len);
    }
  }
  freeifaddrs(list);
  if (adapters.empty()) return ERROR_NO_DATA;

  size_t size = 0;
  for (auto& a : adapters) {
    size += Align(sizeof(IP_ADAPTER_ADDRESSES)) + Align(a.name.size() + 1);
    size += a.addresses.size() * (Align(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Align(sizeof(sockaddr_storage)));
  }
  if (size > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // Callers may ask with a null buffer to learn the size. Interfaces can change between two calls,
  // so the second may again report a larger one.
  if (!AdapterAddresses || *SizePointer < size) {
    *SizePointer = ULONG(size);
    return ERROR_BUFFER_OVERFLOW;
  }
  // The zeroes end both linked lists: the last Next pointers, and FirstUnicastAddress of an
  // adapter without addresses, are not written later.
  std::memset(AdapterAddresses, 0, size);
  auto* p = reinterpret_cast<unsigned char*>(AdapterAddresses);
  // Hands out the next aligned piece without a bounds check, relying on the size computed above.
  auto take = [&p](size_t n) {
    unsigned char* at = p;
    p += Align(n);
    return at;
  };
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (auto& a : adapters) {
    auto* rec = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
    rec->Length = sizeof(IP_ADAPTER_ADDRESSES);
    rec->IfIndex = a.index;
    rec->Ipv6IfIndex = a.index;
    rec->AdapterName = reinterpret_cast<PCHAR>(take(a.name.size() + 1));
    std::memcpy(rec->AdapterName, a.name.c_str(), a.name.size() + 1);
    std::memcpy(rec->PhysicalAddress, a.mac, sizeof(a.mac));
    rec->PhysicalAddressLength = a.mac_length;
    rec->IfType = (a.flags & IFF_LOOPBACK) ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_ETHERNET_CSMACD;
    rec->OperStatus = (a.flags & IFF_UP) ? IfOperStatusUp : IfOperStatusDown;
    // While this is null, the next address goes into the adapter's FirstUnicastAddress; afterwards
    // it is chained to the one before.
    IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
    for (size_t k = 0; k < a.addresses.size(); ++k) {
      auto* u = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(take(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
      auto* s = reinterpret_cast<sockaddr_storage*>(take(sizeof(sockaddr_storage)));
      *s = a.addresses[k];
      u->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
      u->Address.lpSockaddr = reinterpret_cast<LPSOCKADDR>(s);
      u->Address.iSockaddrLength = INT(a.lengths[k]);
      (last ? last->Next : rec->FirstUnicastAddress) = u;
      last = u;
    }
    if (previous) previous->Next = rec;
    previous = rec;
  }
  *SizePointer = ULONG(size);
  return ERROR_SUCCESS;
}
