// The IP Helper's adapter lists, built from getifaddrs: the packet entry of
// an interface gives its physical address, its inet and inet6 entries its
// unicast addresses. The aliases come from a netlink link dump, which (as
// getifaddrs, and unlike /sys) is of the caller's network namespace. Each
// whole list lives in the caller's one buffer.
// <net/if.h> before the kernel's headers, which then leave its names.
#include <net/if.h>
// Then the rest.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "iphlpapi.h"

namespace {

// What getifaddrs tells of one interface, gathered from several entries. addresses and lengths run
// in parallel, with one length for each address.
struct Adapter {
  std::string name;
  unsigned index = 0;
  unsigned flags = 0;
  BYTE mac[MAX_ADAPTER_ADDRESS_LENGTH] = {};
  DWORD mac_length = 0;
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
};

// The record of interface `name` in either list, added when new.
template <class Record>
Record& Find(std::vector<Record>& list, const char* name) {
  // Matching by name joins the packet, inet and inet6 entries of an interface into one record,
  // kept in the order first seen. The reference returned lasts until the next call that adds a
  // record, since the vector may move.
  for (auto& a : list)
    if (a.name == name) return a;
  list.emplace_back();
  list.back().name = name;
  // if_nametoindex gives 0 when the name is no longer known, so an interface that vanishes
  // meanwhile is listed with index 0.
  list.back().index = if_nametoindex(name);
  return list.back();
}

// Rounds up to the strictest standard alignment: where that is 16, 41 becomes 48 and 48 stays 48.
// The size sums and Carver must both use it, or the pieces would not match the room counted.
size_t Align(size_t n) { return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }

// ERROR_SUCCESS when `size` bytes fit the caller's buffer; else the answer,
// with the size needed written for a buffer too small.
ULONG CheckRoom(const void* buffer, size_t size, PULONG SizePointer) {
  // The size is reported through a ULONG, so a larger one could not be told to the caller.
  if (size > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // A null buffer is a query for the size, whatever *SizePointer holds.
  if (!buffer || *SizePointer < size) {
    *SizePointer = ULONG(size);
    return ERROR_BUFFER_OVERFLOW;
  }
  return ERROR_SUCCESS;
}

// Aligned pieces cut one after the other from the caller's zeroed buffer.
class Carver {
 public:
  // Zeroing up front leaves each Next pointer and unset field null, so the lists end properly
  // without further work.
  Carver(void* buffer, size_t size) : p_(static_cast<unsigned char*>(buffer)) { std::memset(buffer, 0, size); }
  template <class T>
  T* Take(size_t n = sizeof(T)) {
    // There is no bounds check here: the pieces taken must add up to no more than the size the
    // caller summed beforehand. Alignment is relative to the start of the buffer.
    unsigned char* at = p_;
    p_ += Align(n);
    return reinterpret_cast<T*>(at);
  }

 private:
  unsigned char* p_;
};

// The IPv4 counterpart of Adapter, which also keeps the hardware type for the record's Type.
struct V4Adapter {
  std::string name;
  unsigned index = 0;
  unsigned short hatype = 0;
  BYTE mac[MAX_ADAPTER_ADDRESS_LENGTH] = {};
  UINT mac_length = 0;
  std::vector<std::pair<in_addr, in_addr>> addresses;  // address, mask
};

// The interfaces' aliases by index; empty when netlink does not answer.
std::vector<std::pair<unsigned, std::string>> LinkAliases() {
  // Each failure returns what has been gathered so far, and GetAdaptersInfo then falls back to
  // interface names.
  std::vector<std::pair<unsigned, std::string>> out;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return out;
  // The kernel answers a dump at once; the timeout is the way out.
  timeval wait{2, 0};
  // Without the two-second limit, recv would block for good if the end of the dump did not arrive.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  // The header and the ifinfomsg go out as one message, so the length covers both. The dump flag
  // asks for every link instead of one.
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  // A zero port id, left by the initialiser, addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    close(fd);
    return out;
  }
  std::vector<char> buffer(32768);
  // A dump can arrive in several datagrams, each with several messages, so reading goes on until a
  // done or error message, or until recv fails or times out.
  for (bool done = false; !done;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    unsigned left = unsigned(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      // The length is checked before the ifinfomsg is read, so a short message is passed over.
      if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
      auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
      int rest = int(IFLA_PAYLOAD(h));
      for (auto* a = IFLA_RTA(info); RTA_OK(a, rest); a = RTA_NEXT(a, rest)) {
        if (a->rta_type != IFLA_IFALIAS || RTA_PAYLOAD(a) == 0) continue;
        const char* text = static_cast<const char*>(RTA_DATA(a));
        // The payload may or may not include a terminator; strnlen stops at the first one and does
        // not pass the payload's end.
        out.emplace_back(unsigned(info->ifi_index), std::string(text, strnlen(text, RTA_PAYLOAD(a))));
      }
    }
  }
  close(fd);
  return out;
}

// Copies `text` into a field of `size` bytes, cut and terminated.
void CopyText(char* field, size_t size, const std::string& text) {
  // size must be at least 1, as size - 1 would wrap for 0. A text of 10 characters in a field of 8
  // keeps 7 and the terminator.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

void ShowV4(IP_ADDR_STRING* entry, in_addr address, in_addr mask) {
  inet_ntop(AF_INET, &address, entry->IpAddress.String, sizeof(entry->IpAddress.String));
  inet_ntop(AF_INET, &mask, entry->IpMask.String, sizeof(entry->IpMask.String));
}

}  // namespace

// Works in three steps: gather the interfaces, sum the bytes their records need, then lay out the
// linked records in the caller's buffer. A call with too small a buffer gets the size to use for
// the next one, though interfaces may change in between.
EXTERN_C ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID /*Reserved*/,
                                           PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
  if (!SizePointer || (Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6))
    return ERROR_INVALID_PARAMETER;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<Adapter> adapters;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    // The record is made before the address is looked at, so an interface without any address is
    // still listed.
    Adapter& a = Find(adapters, i->ifa_name);
    a.flags = i->ifa_flags;
    if (!i->ifa_addr) continue;
    int family = i->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      // Loopback keeps a physical address length of 0.
      if (!(i->ifa_flags & IFF_LOOPBACK)) {
        a.mac_length = ll->sll_halen < MAX_ADAPTER_ADDRESS_LENGTH ? ll->sll_halen : MAX_ADAPTER_ADDRESS_LENGTH;
        std::memcpy(a.mac, ll->sll_addr, a.mac_length);
      }
    } else if ((family == AF_INET || family == AF_INET6) && !(Flags & GAA_FLAG_SKIP_UNICAST) &&
               (Family == AF_UNSPEC || ULONG(family) == Family)) {
      // Copied out in full because the list from getifaddrs is freed before the records are
      // written. Family filters the addresses and not the interfaces.
      sockaddr_storage s{};
      socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      std::memcpy(&s, i->ifa_addr, len);
      a.addresses.push_back(s);
      a.lengths.push_back(len);
    }
  }
  freeifaddrs(list);
  if (adapters.empty()) return ERROR_NO_DATA;

  size_t size = 0;
  // This sum must mirror the Take calls below: a record and its name for each interface, then an
  // entry and a socket address for each unicast address. A piece added below must be counted here
  // as well.
  for (auto& a : adapters) {
    size += Align(sizeof(IP_ADAPTER_ADDRESSES)) + Align(a.name.size() + 1);
    size += a.addresses.size() * (Align(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Align(sizeof(sockaddr_storage)));
  }
  if (ULONG room = CheckRoom(AdapterAddresses, size, SizePointer); room != ERROR_SUCCESS) return room;
  Carver carve(AdapterAddresses, size);
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (auto& a : adapters) {
    auto* rec = carve.Take<IP_ADAPTER_ADDRESSES>();
    rec->Length = sizeof(IP_ADAPTER_ADDRESSES);
    rec->IfIndex = a.index;
    rec->Ipv6IfIndex = a.index;
    rec->AdapterName = carve.Take<char>(a.name.size() + 1);
    std::memcpy(rec->AdapterName, a.name.c_str(), a.name.size() + 1);
    // The whole array is copied; bytes past the stated length are zero from the initialiser.
    std::memcpy(rec->PhysicalAddress, a.mac, sizeof(a.mac));
    rec->PhysicalAddressLength = a.mac_length;
    rec->IfType = (a.flags & IFF_LOOPBACK) ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_ETHERNET_CSMACD;
    rec->OperStatus = (a.flags & IFF_UP) ? IfOperStatusUp : IfOperStatusDown;
    IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
    // Entries are linked in the order getifaddrs gave them, the first from the record and each
    // later one from its predecessor.
    for (size_t k = 0; k < a.addresses.size(); ++k) {
      auto* u = carve.Take<IP_ADAPTER_UNICAST_ADDRESS>();
      auto* s = carve.Take<sockaddr_storage>();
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

// The same gather, sum and lay out as GetAdaptersAddresses, for IPv4 alone. Loopback is left out,
// while an interface without an IPv4 address still gets a record.
EXTERN_C ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) {
  if (!SizePointer) return ERROR_INVALID_PARAMETER;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<V4Adapter> adapters;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name || (i->ifa_flags & IFF_LOOPBACK)) continue;
    V4Adapter& a = Find(adapters, i->ifa_name);
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      a.hatype = ll->sll_hatype;
      a.mac_length = ll->sll_halen < MAX_ADAPTER_ADDRESS_LENGTH ? ll->sll_halen : MAX_ADAPTER_ADDRESS_LENGTH;
      std::memcpy(a.mac, ll->sll_addr, a.mac_length);
    } else if (i->ifa_addr->sa_family == AF_INET) {
      in_addr mask{};
      if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
        mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
      a.addresses.emplace_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, mask);
    }
  }
  freeifaddrs(list);
  if (adapters.empty()) return ERROR_NO_DATA;

  // One record each, and one more address entry for each address past the
  // first.
  size_t size = 0;
  for (auto& a : adapters) {
    size += Align(sizeof(IP_ADAPTER_INFO));
    // The first address lives inside the record, so three addresses need two extra entries.
    if (a.addresses.size() > 1) size += (a.addresses.size() - 1) * Align(sizeof(IP_ADDR_STRING));
  }
  // Checked before the aliases are fetched, so a size query does not wait on netlink. Aliases do
  // not change the size, as descriptions go into a fixed field.
  if (ULONG room = CheckRoom(AdapterInfo, size, SizePointer); room != ERROR_SUCCESS) return room;
  const std::vector<std::pair<unsigned, std::string>> aliases = LinkAliases();
  Carver carve(AdapterInfo, size);
  const in_addr zero{};
  IP_ADAPTER_INFO* previous = nullptr;
  for (auto& a : adapters) {
    auto* rec = carve.Take<IP_ADAPTER_INFO>();
    rec->ComboIndex = rec->Index = a.index;
    CopyText(rec->AdapterName, sizeof(rec->AdapterName), a.name);
    std::string description = a.name;
    // The interface name serves as the description unless an alias with the same index is found.
    for (const auto& alias : aliases)
      if (alias.first == a.index) description = alias.second;
    CopyText(rec->Description, sizeof(rec->Description), description);
    rec->AddressLength = a.mac_length;
    std::memcpy(rec->Address, a.mac, sizeof(a.mac));
    rec->Type = a.hatype == ARPHRD_ETHER ? MIB_IF_TYPE_ETHERNET : MIB_IF_TYPE_OTHER;
    IP_ADDR_STRING* last = &rec->IpAddressList;
    // Without an address, the entry inside the record still gets readable text for address and
    // mask.
    if (a.addresses.empty()) ShowV4(last, zero, zero);
    for (size_t k = 0; k < a.addresses.size(); ++k) {
      // Entry 0 is already part of the record; later ones are carved from the buffer and chained
      // behind it, matching the count above.
      IP_ADDR_STRING* entry = k == 0 ? last : carve.Take<IP_ADDR_STRING>();
      ShowV4(entry, a.addresses[k].first, a.addresses[k].second);
      if (k) last->Next = entry;
      last = entry;
    }
    for (IP_ADDR_STRING* unused : {&rec->GatewayList, &rec->DhcpServer, &rec->PrimaryWinsServer,
                                   &rec->SecondaryWinsServer})
      ShowV4(unused, zero, zero);
    if (previous) previous->Next = rec;
    previous = rec;
  }
  *SizePointer = ULONG(size);
  return ERROR_SUCCESS;
}
