// WinSock's address text and the IP Helper's adapter list over getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iphlpapi.h"
#include "testing.h"
#include "ws2tcpip.h"

namespace {

// The port is given in host order and stored in network order. The text must be a well-formed
// dotted address, since the parse result isn't looked at.
sockaddr_in V4(const char* text, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

// The scope is an interface index and stays in host order, unlike the port. Scope 0 means none.
sockaddr_in6 V6(const char* text, uint16_t port, uint32_t scope) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_scope_id = scope;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

TEST(AddressText, FormsOfBothFamilies) {
  struct Case {
    sockaddr_storage address;
    socklen_t length;
    const char* text;
  };
  // Copies either family's record into a common storage so that one table can hold both. The
  // length stays that of the real record, which is what the call under test receives.
  auto make = [](const auto& a, const char* text) {
    Case c{};
    std::memcpy(&c.address, &a, sizeof(a));
    c.length = sizeof(a);
    c.text = text;
    return c;
  };
  // Port 0 and scope 0 are left out of the text. An IPv6 address gets brackets only when a port
  // follows, as its own colons would otherwise run into the port's.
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
  // The marker text shows that a refused call leaves the caller's buffer alone.
  char out[8] = "kept";
  DWORD n = 4;
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&a), sizeof(a), nullptr, out, &n));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  EXPECT_EQ(10u, n);  // "192.0.2.2" and its terminator
  EXPECT_STREQ("kept", out);
  // The refused call left 10 here, more than the 8 bytes that out has.
  n = sizeof(out);
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&a), 4, nullptr, out, &n));
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(&other, sizeof(other), nullptr, out, &n));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(nullptr, 0, nullptr, out, &n));
}

// Returns the filled buffer after walking the size protocol: no buffer reports the size needed,
// one byte less is refused, the exact size succeeds. The records are reached through pointers into
// this buffer, so it must outlive any walk over them. Checks are EXPECT because ASSERT can't be
// used in a function that returns a value.
std::vector<unsigned char> List(ULONG family, ULONG* size) {
  *size = 0;
  EXPECT_EQ(ULONG(ERROR_BUFFER_OVERFLOW), GetAdaptersAddresses(family, 0, nullptr, nullptr, size));
  std::vector<unsigned char> buffer(*size);
  // A separate variable, so the refused call can't overwrite the size that the last call needs.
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
  // True if the n bytes at p lie wholly in the buffer. A record ending exactly at end still counts
  // as inside.
  auto inside = [&](const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    return b >= begin && b + n <= end;
  };
  int adapters = 0, loopbacks = 0;
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); a; a = a->Next) {
    ++adapters;
    // Checked before the record's fields are read, so a stray Next pointer stops the test here.
    ASSERT_TRUE(inside(a, sizeof(*a)));
    ASSERT_TRUE(inside(a->AdapterName, std::strlen(a->AdapterName) + 1));
    EXPECT_EQ(if_nametoindex(a->AdapterName), a->IfIndex);
    ASSERT_LE(a->PhysicalAddressLength, 8u);
    // Bytes past the stated length must be zero: a six-byte hardware address leaves bytes 6 and 7
    // to check.
    for (DWORD k = a->PhysicalAddressLength; k < 8; ++k) EXPECT_EQ(0, a->PhysicalAddress[k]);
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      ++loopbacks;
      EXPECT_EQ(0u, a->PhysicalAddressLength);
    }
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      ASSERT_TRUE(inside(u, sizeof(*u)));
      // The socket address is a separate block behind the record, so it needs its own bounds
      // check.
      ASSERT_TRUE(inside(u->Address.lpSockaddr, size_t(u->Address.iSockaddrLength)));
      int f = u->Address.lpSockaddr->sa_family;
      EXPECT_TRUE(f == AF_INET || f == AF_INET6);
    }
  }
  // As many adapters as interfaces with a name.
  ifaddrs* all = nullptr;
  ASSERT_EQ(0, getifaddrs(&all));
  // getifaddrs gives an entry for each address, so one interface can appear several times and only
  // distinct names are counted. They are copied as strings, which lets the list be freed before
  // the comparison.
  std::vector<std::string> names;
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
        // With a single family asked for, an address of the other one must not slip in.
        EXPECT_EQ(int(family), u->Address.lpSockaddr->sa_family);
        char text[64];
        DWORD n = sizeof(text);
        ASSERT_EQ(0, WSAAddressToStringA(u->Address.lpSockaddr, DWORD(u->Address.iSockaddrLength), nullptr, text, &n));
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK && (!std::strcmp(text, "127.0.0.1") || !std::strcmp(text, "::1")))
          loopback_seen = true;
      }
    }
    // Only the IPv4 round insists on finding the loopback address.
    EXPECT_TRUE(loopback_seen || family == AF_INET6) << family;  // a host may lack IPv6
  }
  ULONG size = 0;
  // Both calls must fail on their arguments: a family that isn't an IP one, and no place to report
  // the size.
  EXPECT_EQ(ULONG(ERROR_INVALID_PARAMETER), GetAdaptersAddresses(AF_UNIX, 0, nullptr, nullptr, &size));
  EXPECT_EQ(ULONG(ERROR_INVALID_PARAMETER), GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, nullptr));
}

}  // namespace
