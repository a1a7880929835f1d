// WinSock's address text and the IP Helper's adapter list over getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iphlpapi.h"
#include "net_adapters.h"
#include "net_namespace.h"
#include "testing.h"
#include "ws2tcpip.h"

namespace {

// The port is converted to network order as the structure requires. The remaining bytes are zero,
// and text must be a valid dotted address.
sockaddr_in V4(const char* text, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

sockaddr_in6 V6(const char* text, uint16_t port, uint32_t scope) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  // The scope is an interface index in host order, so unlike the port it is not converted.
  a.sin6_scope_id = scope;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

TEST(AddressText, FormsOfBothFamilies) {
  // sockaddr_storage has room for either family, and length keeps the size of the real record,
  // which the function under test is given.
  struct Case {
    sockaddr_storage address;
    socklen_t length;
    const char* text;
  };
  auto make = [](const auto& a, const char* text) {
    Case c{};
    std::memcpy(&c.address, &a, sizeof(a));
    c.length = sizeof(a);
    c.text = text;
    return c;
  };
  // A port appears only if it is not 0, and a scope follows a percent sign. IPv6 needs brackets
  // only together with a port, whose colon could otherwise be taken for part of the address.
  const Case cases[] = {
      make(V4("192.0.2.2", 0), "192.0.2.2"),
      make(V4("10.1.2.3", 8080), "10.1.2.3:8080"),
      make(V6("fd00::2", 0, 0), "fd00::2"),
      make(V6("fe80::1", 0, 3), "fe80::1%3"),
      make(V6("fe80::1", 443, 3), "[fe80::1%3]:443"),
      make(V6("::1", 80, 0), "[::1]:80"),
  };
  for (const Case& c : cases) {
    char out[64] = {};
    DWORD n = sizeof(out);
    ASSERT_EQ(0, WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(const_cast<sockaddr_storage*>(&c.address)),
                                     DWORD(c.length), nullptr, out, &n))
        << c.text;
    EXPECT_STREQ(c.text, out);
    EXPECT_EQ(std::strlen(c.text) + 1, n);
  }
}

TEST(AddressText, RefusesShortBuffersShortRecordsAndOtherFamilies) {
  sockaddr_in a = V4("192.0.2.2", 0);
  char out[8] = "kept";
  // The call is told of 4 bytes although the array has 8. It must report the 10 it needs and leave
  // the text alone.
  DWORD n = 4;
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&a), sizeof(a), nullptr, out, &n));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  EXPECT_EQ(10u, n);  // "192.0.2.2" and its terminator
  EXPECT_STREQ("kept", out);
  // The failed call has overwritten n, so it is set again; otherwise the next refusal could be due
  // to the buffer and not to the record.
  n = sizeof(out);
  // Four bytes are less than a sockaddr_in, so the address cannot be read from them.
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&a), 4, nullptr, out, &n));
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(&other, sizeof(other), nullptr, out, &n));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(nullptr, 0, nullptr, out, &n));
}

// Asks for the size with no buffer, then tries one byte too few, then the exact size. The records
// point into the buffer itself, so callers must keep the returned vector; returning it hands over
// the same storage, while a copy would have pointers into the old one.
std::vector<unsigned char> List(ULONG family, ULONG* size) {
  *size = 0;
  EXPECT_EQ(ULONG(ERROR_BUFFER_OVERFLOW), GetAdaptersAddresses(family, 0, nullptr, nullptr, size));
  std::vector<unsigned char> buffer(*size);
  // A variable of its own, because the call may write to it and size is still needed for the last
  // call.
  ULONG small = *size - 1;
  EXPECT_EQ(ULONG(ERROR_BUFFER_OVERFLOW),
            GetAdaptersAddresses(family, 0, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &small));
  EXPECT_EQ(ULONG(ERROR_SUCCESS),
            GetAdaptersAddresses(family, 0, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), size));
  return buffer;
}

TEST(AdapterList, MatchesTheSystemsInterfacesWithinTheCallersBuffer) {
  ULONG size = 0;
  std::vector<unsigned char> buffer = List(AF_UNSPEC, &size);
  const unsigned char* begin = buffer.data();
  const unsigned char* end = begin + buffer.size();
  // Checks that a range lies wholly in the buffer, both its start and its end. Records, names and
  // addresses must pass it, since a caller frees just the one block.
  auto inside = [&](const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    return b >= begin && b + n <= end;
  };
  int adapters = 0, loopbacks = 0;
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); a; a = a->Next) {
    ++adapters;
    ASSERT_TRUE(inside(a, sizeof(*a)));
    ASSERT_TRUE(inside(a->AdapterName, std::strlen(a->AdapterName) + 1));
    EXPECT_EQ(if_nametoindex(a->AdapterName), a->IfIndex);
    ASSERT_LE(a->PhysicalAddressLength, 8u);
    // The bytes behind the used part of the physical address must be zero and not left-over
    // memory.
    for (DWORD k = a->PhysicalAddressLength; k < 8; ++k) EXPECT_EQ(0, a->PhysicalAddress[k]);
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      ++loopbacks;
      EXPECT_EQ(0u, a->PhysicalAddressLength);
    }
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      ASSERT_TRUE(inside(u, sizeof(*u)));
      ASSERT_TRUE(inside(u->Address.lpSockaddr, size_t(u->Address.iSockaddrLength)));
      int f = u->Address.lpSockaddr->sa_family;
      EXPECT_TRUE(f == AF_INET || f == AF_INET6);
    }
  }
  // As many adapters as interfaces with a name.
  ifaddrs* all = nullptr;
  ASSERT_EQ(0, getifaddrs(&all));
  std::vector<std::string> names;
  // getifaddrs gives an entry for each address, so an interface with several appears several
  // times. Names are collected once to make the count comparable with the adapter list.
  for (ifaddrs* i = all; i; i = i->ifa_next)
    if (std::find(names.begin(), names.end(), i->ifa_name) == names.end()) names.push_back(i->ifa_name);
  freeifaddrs(all);
  EXPECT_EQ(int(names.size()), adapters);
  EXPECT_GE(loopbacks, 1);
}

TEST(AdapterList, FamilyChoosesTheUnicastAddresses) {
  for (ULONG family : {ULONG(AF_INET), ULONG(AF_INET6)}) {
    ULONG size = 0;
    std::vector<unsigned char> buffer = List(family, &size);
    bool loopback_seen = false;
    for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); a; a = a->Next) {
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        EXPECT_EQ(int(family), u->Address.lpSockaddr->sa_family);
        char text[64];
        DWORD n = sizeof(text);
        // The text matches the plain loopback addresses only while the port in the record is 0;
        // any other port would be appended.
        ASSERT_EQ(0, WSAAddressToStringA(u->Address.lpSockaddr, DWORD(u->Address.iSockaddrLength), nullptr, text, &n));
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK && (!std::strcmp(text, "127.0.0.1") || !std::strcmp(text, "::1")))
          loopback_seen = true;
      }
    }
    // For IPv4 the loopback address must be there. For IPv6 only the family of the addresses found
    // is checked.
    EXPECT_TRUE(loopback_seen || family == AF_INET6) << family;  // a host may lack IPv6
  }
  ULONG size = 0;
  // An unsupported family is refused even in a call that only asks for the size, and so is a
  // missing size pointer.
  EXPECT_EQ(ULONG(ERROR_INVALID_PARAMETER), GetAdaptersAddresses(AF_UNIX, 0, nullptr, nullptr, &size));
  EXPECT_EQ(ULONG(ERROR_INVALID_PARAMETER), GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, nullptr));
}

// The older list in a network namespace of its own: nothing but loopback
// at first, then two test adapters (one with an alias and two addresses,
// one with none), each record within the caller's buffer.
TEST(AdapterInfoList, ListsTheNamespacesAdaptersWithTheirAddressesAndMasks) {
  const char kMarker[] = "ADAPTERS_INFO_IN_NAMESPACE";
  // Without the marker the test hands itself over to a run in a new namespace and returns. With
  // it, execution goes on below, where the adapters added do not touch the host.
  if (!std::getenv(kMarker)) {
    velktest::TempRoot root;
    velktest::HandCurrentTestToNetNamespace(kMarker, root.path() + "/child.txt");
    return;
  }
  ULONG size = 0;
  EXPECT_EQ(ULONG(ERROR_NO_DATA), GetAdaptersInfo(nullptr, &size)) << "only loopback";
  EXPECT_EQ(ULONG(ERROR_INVALID_PARAMETER), GetAdaptersInfo(nullptr, nullptr));
  ASSERT_TRUE(velktest::AddTestAdapter("vk0", "02:00:5e:10:20:30", "10.9.8.7/24", "Microsoft TV/Video Connection"));
  // The second address has a 16-bit prefix where the first has 24, so a mask taken from the wrong
  // address would show.
  ASSERT_EQ(0, std::system("ip addr add 10.9.9.1/16 dev vk0"));
  // This adapter has neither alias nor address, for the fallbacks checked at the end.
  ASSERT_TRUE(velktest::AddTestAdapter("vk1", "02:00:5e:10:20:31"));

  size = 0;
  ASSERT_EQ(ULONG(ERROR_BUFFER_OVERFLOW), GetAdaptersInfo(nullptr, &size));
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  ULONG small = size - 1;
  EXPECT_EQ(ULONG(ERROR_BUFFER_OVERFLOW), GetAdaptersInfo(list, &small));
  // A call that fails for lack of space must still report the full size needed.
  EXPECT_EQ(size, small);
  ASSERT_EQ(ULONG(ERROR_SUCCESS), GetAdaptersInfo(list, &size));
  auto inside = [&](const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    return b >= buffer.data() && b + n <= buffer.data() + buffer.size();
  };
  std::vector<std::string> names;
  const IP_ADAPTER_INFO* vk0 = nullptr;
  const IP_ADAPTER_INFO* vk1 = nullptr;
  for (const IP_ADAPTER_INFO* a = list; a; a = a->Next) {
    ASSERT_TRUE(inside(a, sizeof(*a)));
    names.push_back(a->AdapterName);
    EXPECT_EQ(if_nametoindex(a->AdapterName), a->Index);
    if (names.back() == "vk0") vk0 = a;
    if (names.back() == "vk1") vk1 = a;
    // The first address entry is part of the adapter's record and only later ones are reached
    // through Next. Starting at the member's address covers both.
    for (const IP_ADDR_STRING* s = &a->IpAddressList; s; s = s->Next) ASSERT_TRUE(inside(s, sizeof(*s)));
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "lo"), names.end()) << "loopback is not listed";
  ASSERT_NE(vk0, nullptr);
  ASSERT_NE(vk1, nullptr);
  EXPECT_STREQ(vk0->Description, "Microsoft TV/Video Connection");
  // Without an alias the description falls back to the interface name.
  EXPECT_STREQ(vk1->Description, "vk1");
  EXPECT_EQ(vk0->Type, UINT(MIB_IF_TYPE_ETHERNET));
  ASSERT_EQ(vk0->AddressLength, 6u);
  const BYTE mac[8] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30, 0, 0};
  // Compares eight bytes, the six of the address and two that must be zero.
  EXPECT_EQ(0, std::memcmp(vk0->Address, mac, 8));
  EXPECT_STREQ(vk0->IpAddressList.IpAddress.String, "10.9.8.7");
  EXPECT_STREQ(vk0->IpAddressList.IpMask.String, "255.255.255.0");
  ASSERT_NE(vk0->IpAddressList.Next, nullptr);
  EXPECT_STREQ(vk0->IpAddressList.Next->IpAddress.String, "10.9.9.1");
  EXPECT_STREQ(vk0->IpAddressList.Next->IpMask.String, "255.255.0.0");
  EXPECT_EQ(vk0->IpAddressList.Next->Next, nullptr);
  // No route was set up, so the gateway is the zero address as text and not an empty string.
  EXPECT_STREQ(vk0->GatewayList.IpAddress.String, "0.0.0.0");
  // No IPv4 address: one entry of zeros.
  EXPECT_STREQ(vk1->IpAddressList.IpAddress.String, "0.0.0.0");
  EXPECT_STREQ(vk1->IpAddressList.IpMask.String, "0.0.0.0");
  // The entry of zeros stands alone, so a caller can read the first entry without asking whether
  // the adapter has an address.
  EXPECT_EQ(vk1->IpAddressList.Next, nullptr);
}

}  // namespace
