// Datagrams, IPv6 and names over WinSock: sendto / recvfrom and WSASendTo on
// loopback with Windows-style address lengths, GetAddrInfoW over good and
// bad texts, the wide address texts, IPv6-only sockets beside IPv4 ones on
// one port, and the multicast options in their Windows sizes.
#include <net/if.h>
#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

#include "iphlpapi.h"
#include "testing.h"
#include "ws2tcpip.h"

namespace {

constexpr int kDeadlineMs = 10000;  // the way out of every wait below

// False on a timeout or a poll error. On a listening socket true means a connection is waiting to
// be accepted. A hang-up or socket error also ends the poll with 1, so true promises that the next
// read won't block, not that it brings data.
bool Readable(SOCKET s, int ms = kDeadlineMs) {
  pollfd p{int(s), POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Turns each byte into one UTF-16 unit, which is right for ASCII only. The text must not be null.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// Gives each test a started WinSock and a list of the sockets it opened. Whatever is on that list
// gets closed at the end, also when an ASSERT leaves the test early.
class NetAddr : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  }
  void TearDown() override {
    // Sockets are closed while WinSock is still up, so this comes before WSACleanup. Failed
    // creations are on the list too, hence the check for INVALID_SOCKET.
    for (SOCKET s : sockets_)
      if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
  }

  // The caller gets the handle but the fixture keeps ownership, so a test must not close it
  // itself. A failure is reported with EXPECT, since ASSERT can't be used in a function that
  // returns a value, and the test goes on with INVALID_SOCKET.
  SOCKET Socket(int family, int type) {
    const int protocol = type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
    SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    EXPECT_NE(INVALID_SOCKET, s) << WSAGetLastError();
    sockets_.push_back(s);
    return s;
  }

  // The loopback address of the family with the port, in a whole storage
  // record as Windows code keeps addresses.
  static SOCKADDR_STORAGE Loopback(int family, u_short port) {
    SOCKADDR_STORAGE a{};
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      in->sin_family = AF_INET;
      // INADDR_LOOPBACK is a host-order number and needs htonl, while in6addr_loopback below is
      // already in network byte order.
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in->sin_port = htons(port);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      in6->sin6_port = htons(port);
    }
    return a;
  }
  // Asks the system for the port it chose. An unbound datagram socket gets its port with its first
  // send, so ask about a sender only after that.
  static u_short PortOf(SOCKET s) {
    SOCKADDR_STORAGE a{};
    int len = int(sizeof a);
    EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&a), &len));
    return a.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  }
  // A datagram socket bound to loopback on a free port.
  SOCKET Receiver(int family) {
    // Port 0 in the bind below makes the system pick a free port, so tests running side by side
    // don't collide. Senders learn it through PortOf.
    SOCKET s = Socket(family, SOCK_DGRAM);
    SOCKADDR_STORAGE a = Loopback(family, 0);
    EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), int(sizeof a)));
    return s;
  }
  static int GetInt(SOCKET s, int level, int name) {
    // An unlikely start value: if the call wrote nothing, or only one of the four bytes, the
    // result would not equal the small numbers that the tests expect.
    int v = -12345;
    int len = int(sizeof v);
    EXPECT_EQ(0, getsockopt(s, level, name, reinterpret_cast<char*>(&v), &len)) << WSAGetLastError();
    return v;
  }

  // Each socket to close in TearDown. Accepted sockets don't come from Socket(), so tests add
  // those by hand.
  std::vector<SOCKET> sockets_;
};

// ---- datagrams ----

TEST_F(NetAddr, SendToAndRecvFromCarryDatagramsOverBothFamilies) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    SOCKET rx = Receiver(family);
    SOCKET tx = Socket(family, SOCK_DGRAM);
    // The destination's length is the storage record's, as the sink passes it.
    SOCKADDR_STORAGE to = Loopback(family, PortOf(rx));
    std::vector<char> out(1316);
    // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so shifted or
    // swapped data shows in the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = char(i * 7);
    ASSERT_EQ(1316, sendto(tx, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to))
        << WSAGetLastError();
    // Queued behind the first datagram before anything is read. The 1500-byte read below must then
    // return 1316 and not 1321, as datagrams are never joined.
    ASSERT_EQ(5, sendto(tx, "tail!", 5, 0, reinterpret_cast<sockaddr*>(&to), int(sizeof to)));

    ASSERT_TRUE(Readable(rx));
    std::vector<char> in(1500);
    SOCKADDR_STORAGE from{};
    // Goes in as the room available and comes back as the size of the family's own record, not of
    // the storage.
    int fromlen = int(sizeof from);
    ASSERT_EQ(1316, recvfrom(rx, in.data(), int(in.size()), 0, reinterpret_cast<sockaddr*>(&from), &fromlen));
    EXPECT_EQ(0, std::memcmp(in.data(), out.data(), out.size()));
    EXPECT_EQ(family == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6)), fromlen);
    EXPECT_EQ(family, from.ss_family);
    EXPECT_EQ(PortOf(tx), family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port)
                                            : ntohs(reinterpret_cast<sockaddr_in6*>(&from)->sin6_port));

    // A datagram longer than the buffer: its start, and WSAEMSGSIZE.
    ASSERT_TRUE(Readable(rx));
    // Room for "tai" only; the "l!" left over is dropped with the datagram.
    char small[3] = {};
    EXPECT_EQ(SOCKET_ERROR, recvfrom(rx, small, 3, 0, nullptr, nullptr));
    EXPECT_EQ(WSAEMSGSIZE, WSAGetLastError());
    EXPECT_EQ(0, std::memcmp(small, "tai", 3));
  }
}

TEST_F(NetAddr, DatagramCallsRefuseShortAddressesAndEmptyQueues) {
  SOCKET rx = Receiver(AF_INET6);
  SOCKET tx = Socket(AF_INET6, SOCK_DGRAM);
  SOCKADDR_STORAGE to = Loopback(AF_INET6, PortOf(rx));
  // An IPv6 address in an IPv4 record's length.
  EXPECT_EQ(SOCKET_ERROR, sendto(tx, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), int(sizeof(sockaddr_in))));
  // An IPv4 record has 16 bytes and an IPv6 one needs 28, so the call must refuse rather than read
  // past the stated length.
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  // A sender's record too small for the socket's family.
  char buf[8];
  sockaddr_in from4{};
  int len4 = int(sizeof from4);
  // The socket still blocks here and nothing has been sent to it, so the length has to be refused
  // before any waiting starts.
  EXPECT_EQ(SOCKET_ERROR, recvfrom(rx, buf, 8, 0, reinterpret_cast<sockaddr*>(&from4), &len4));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  // Nothing waiting on a non-blocking socket.
  u_long on = 1;
  // Must come before the next read, which would otherwise wait for a datagram that never comes.
  ASSERT_EQ(0, ioctlsocket(rx, FIONBIO, &on));
  EXPECT_EQ(SOCKET_ERROR, recvfrom(rx, buf, 8, 0, nullptr, nullptr));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  // No destination on an unconnected datagram socket.
  EXPECT_EQ(SOCKET_ERROR, sendto(tx, "x", 1, 0, nullptr, 0));
  EXPECT_EQ(WSAEDESTADDRREQ, WSAGetLastError());
}

TEST_F(NetAddr, OverlappedSendToCompletesWithItsEventAndOutcome) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    SOCKET rx = Receiver(family);
    SOCKET tx = Socket(family, SOCK_DGRAM);
    u_long on = 1;
    // Non-blocking mode must not turn the overlapped send into a WSAEWOULDBLOCK failure: the check
    // below accepts only success or WSA_IO_PENDING.
    ASSERT_EQ(0, ioctlsocket(tx, FIONBIO, &on));
    SOCKADDR_STORAGE to = Loopback(family, PortOf(rx));
    WSAEVENT event = WSACreateEvent();
    ASSERT_NE(WSA_INVALID_EVENT, event);
    // Two buffers gathered into one datagram.
    char head[12] = "RTP-header!", body[100];
    std::memset(body, 0x47, sizeof body);
    // The array's order is the order of the bytes in the datagram, which the two comparisons after
    // the read confirm.
    WSABUF bufs[2] = {{ULONG(sizeof head), head}, {ULONG(sizeof body), body}};
    // The record and both buffers have to stay alive and unmoved until the send is complete, as
    // the system may still use them after WSASendTo returns.
    WSAOVERLAPPED ov{};
    ov.hEvent = event;
    DWORD sent = 0;
    const int rc = WSASendTo(tx, bufs, 2, &sent, 0, reinterpret_cast<sockaddr*>(&to), int(sizeof to), &ov, nullptr);
    // An overlapped send may finish at once or report itself pending. Only the pending case has
    // something to wait for.
    if (rc == SOCKET_ERROR) {
      ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
      ASSERT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(1, &event, FALSE, kDeadlineMs, FALSE));
    }
    // The event must be set on both paths, so a zero timeout is enough to look at it.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    DWORD moved = 0, flags = 0;
    // Asked without waiting, because the operation is known to be finished by now.
    ASSERT_TRUE(WSAGetOverlappedResult(tx, &ov, &moved, FALSE, &flags));
    EXPECT_EQ(DWORD(sizeof head + sizeof body), moved);

    ASSERT_TRUE(Readable(rx));
    char in[200];
    // One read has to bring all 112 bytes; two datagrams would give 12 first.
    ASSERT_EQ(int(sizeof head + sizeof body), recvfrom(rx, in, int(sizeof in), 0, nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(in, head, sizeof head));
    EXPECT_EQ(0, std::memcmp(in + sizeof head, body, sizeof body));

    // Without a record it sends at once; a short length is refused.
    ASSERT_EQ(0, WSASendTo(tx, bufs, 1, &sent, 0, reinterpret_cast<sockaddr*>(&to), int(sizeof to), nullptr, nullptr));
    EXPECT_EQ(DWORD(sizeof head), sent);
    // A length of 2 covers no more than the family field, so there is no usable address in it.
    EXPECT_EQ(SOCKET_ERROR, WSASendTo(tx, bufs, 1, &sent, 0, reinterpret_cast<sockaddr*>(&to), 2, nullptr, nullptr));
    EXPECT_EQ(WSAEFAULT, WSAGetLastError());
    ASSERT_TRUE(Readable(rx));
    // Takes the one datagram that the plain send produced; the refused call adds none.
    EXPECT_EQ(int(sizeof head), recvfrom(rx, in, int(sizeof in), 0, nullptr, nullptr));
    WSACloseEvent(event);
  }
}

// ---- IPv6 ----

TEST_F(NetAddr, Ipv6ListenerSharesAPortWithAnIpv4OneAndCarriesAStream) {
  SOCKET v4 = Socket(AF_INET, SOCK_STREAM);
  // Zeroed, the record means any address and port 0, so the system picks the port that the IPv6
  // listener then has to share.
  SOCKADDR_STORAGE any4{};
  reinterpret_cast<sockaddr_in*>(&any4)->sin_family = AF_INET;
  ASSERT_EQ(0, bind(v4, reinterpret_cast<sockaddr*>(&any4), int(sizeof any4)));
  ASSERT_EQ(0, listen(v4, 5));
  const u_short port = PortOf(v4);

  SOCKET v6 = Socket(AF_INET6, SOCK_STREAM);
  // The shared port depends on this: a wildcard IPv6 socket that also took IPv4 would clash with
  // the IPv4 listener when it binds.
  EXPECT_EQ(1, GetInt(v6, IPPROTO_IPV6, IPV6_V6ONLY));  // as Windows makes them
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  any6.sin6_port = htons(port);
  ASSERT_EQ(0, bind(v6, reinterpret_cast<sockaddr*>(&any6), int(sizeof any6))) << WSAGetLastError();
  ASSERT_EQ(0, listen(v6, SOMAXCONN));

  SOCKET client = Socket(AF_INET6, SOCK_STREAM);
  SOCKADDR_STORAGE to = Loopback(AF_INET6, port);
  // One thread plays both sides. This works because a connection completes in the listener's
  // backlog before accept is called.
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&to), int(sizeof to))) << WSAGetLastError();
  ASSERT_TRUE(Readable(v6));
  sockaddr_in6 peer{};
  int peerlen = int(sizeof peer);
  SOCKET served = accept(v6, reinterpret_cast<sockaddr*>(&peer), &peerlen);
  ASSERT_NE(INVALID_SOCKET, served);
  sockets_.push_back(served);
  EXPECT_EQ(AF_INET6, peer.sin6_family);
  EXPECT_EQ(0, std::memcmp(&peer.sin6_addr, &in6addr_loopback, sizeof(in6_addr)));

  const std::string text(5000, 'v');
  // Sent whole before the client reads anything, so the text must fit in the socket buffers or
  // this call would block.
  ASSERT_EQ(int(text.size()), send(served, text.data(), text.size(), 0));
  std::string got;
  char buf[2048];
  // A stream keeps no message boundaries, so pieces are collected until the length is reached.
  // With 2048 bytes a read, 5000 need at least three: 2048 + 2048 + 904. A stall ends the loop at
  // the deadline, and the comparison then fails.
  while (got.size() < text.size() && Readable(client)) {
    const int n = recv(client, buf, int(sizeof buf), 0);
    // Zero would mean that the peer has closed. Such a socket stays readable, so without this
    // check the loop would never end.
    ASSERT_GT(n, 0);
    got.append(buf, size_t(n));
  }
  EXPECT_EQ(text, got);

  // The IPv4 listener still takes IPv4 clients on the same port.
  SOCKET client4 = Socket(AF_INET, SOCK_STREAM);
  SOCKADDR_STORAGE to4 = Loopback(AF_INET, port);
  ASSERT_EQ(0, connect(client4, reinterpret_cast<sockaddr*>(&to4), int(sizeof to4)));
  // The connection must turn up on the IPv4 listener, which shows that the IPv6 one didn't take
  // over the port.
  ASSERT_TRUE(Readable(v4));
  SOCKET served4 = accept(v4, nullptr, nullptr);
  EXPECT_NE(INVALID_SOCKET, served4);
  sockets_.push_back(served4);
}

// ---- options in their Windows sizes ----

TEST_F(NetAddr, MulticastAndReuseOptionsTakeTheirWindowsSizes) {
  SOCKET s4 = Socket(AF_INET, SOCK_DGRAM);
  const DWORD ttl = 1;
  EXPECT_EQ(0, setsockopt(s4, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl), int(sizeof ttl)));
  EXPECT_EQ(1, GetInt(s4, IPPROTO_IP, IP_MULTICAST_TTL));
  // Loopback of multicast is on by default, so reading 0 back proves that the option was taken.
  const DWORD loop = 0;
  EXPECT_EQ(0, setsockopt(s4, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop), int(sizeof loop)));
  EXPECT_EQ(0, GetInt(s4, IPPROTO_IP, IP_MULTICAST_LOOP));
  // A BOOL handed over in one byte.
  const char yes = 1;
  EXPECT_EQ(0, setsockopt(s4, SOL_SOCKET, SO_REUSEADDR, &yes, 1)) << WSAGetLastError();
  EXPECT_EQ(1, GetInt(s4, SOL_SOCKET, SO_REUSEADDR));
  const int sndbuf = 65536;
  EXPECT_EQ(0, setsockopt(s4, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sndbuf), int(sizeof sndbuf)));

  // The multicast interface by address, and by index as 0.0.0.index.
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, setsockopt(s4, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&lo), int(sizeof lo)))
      << WSAGetLastError();
  const unsigned index = if_nametoindex("lo");
  ASSERT_NE(0u, index);
  in_addr by_index{};
  // htonl places the index in the last octets, so index 1 is handed over as 0.0.0.1.
  by_index.s_addr = htonl(index);
  EXPECT_EQ(0, setsockopt(s4, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&by_index),
                          int(sizeof by_index)))
      << WSAGetLastError();

  SOCKET s6 = Socket(AF_INET6, SOCK_DGRAM);
  const DWORD hops = 1;
  EXPECT_EQ(0, setsockopt(s6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, reinterpret_cast<const char*>(&hops), int(sizeof hops)));
  EXPECT_EQ(1, GetInt(s6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS));
  // The one-byte form of the same option. It differs from the 1 set before, so a call without
  // effect would show.
  const char hop_byte = 3;
  EXPECT_EQ(0, setsockopt(s6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hop_byte, 1));
  EXPECT_EQ(3, GetInt(s6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS));
  // For IPv6 the option takes the plain index in host order, unlike the address form used for IPv4
  // above.
  const DWORD if6 = index;
  EXPECT_EQ(0, setsockopt(s6, IPPROTO_IPV6, IPV6_MULTICAST_IF, reinterpret_cast<const char*>(&if6), int(sizeof if6)))
      << WSAGetLastError();
  // New IPv6 sockets start with this on, so 0 is the value that shows a change. The socket is not
  // yet bound, as the option requires.
  const DWORD v6only = 0;
  EXPECT_EQ(0, setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), int(sizeof v6only)));
  EXPECT_EQ(0, GetInt(s6, IPPROTO_IPV6, IPV6_V6ONLY));
}

// ---- names ----

TEST_F(NetAddr, GetAddrInfoWResolvesNumericTextsAndRefusesBadOnes) {
  // The error is expected twice, as the return value and as the last error. The last two fields
  // matter only for rows that resolve.
  struct Case {
    const char* node;     // null: none
    const char* service;  // null: none
    int family;           // hint
    int error;            // 0: resolves
    int result_family;
    u_short port;
  };
  // The bad rows separate three failures: a node that is no address or known name, a service that
  // is no port or known name (65536 is one past the last port), and a valid address of another
  // family than the hint asks for, as with ::1 under AF_INET.
  const Case cases[] = {
      {"127.0.0.1", "5000", AF_UNSPEC, 0, AF_INET, 5000},
      {"::1", "65535", AF_UNSPEC, 0, AF_INET6, 65535},
      {"239.255.1.2", "1234", AF_UNSPEC, 0, AF_INET, 1234},
      {"ff15::1", "1", AF_INET6, 0, AF_INET6, 1},
      {"127.0.0.1", "0", AF_UNSPEC, 0, AF_INET, 0},
      {"localhost", "80", AF_INET, 0, AF_INET, 80},
      {"999.0.0.1", "1234", AF_UNSPEC, WSAHOST_NOT_FOUND, 0, 0},
      {"", "1234", AF_UNSPEC, WSAHOST_NOT_FOUND, 0, 0},
      {"::g", "1234", AF_UNSPEC, WSAHOST_NOT_FOUND, 0, 0},
      {"1.2.3.4.5", "1234", AF_UNSPEC, WSAHOST_NOT_FOUND, 0, 0},
      {"127.0.0.1", "65536", AF_UNSPEC, WSATYPE_NOT_FOUND, 0, 0},
      {"127.0.0.1", "no-such-service-name", AF_UNSPEC, WSATYPE_NOT_FOUND, 0, 0},
      {"::1", "1234", AF_INET, WSANO_DATA, 0, 0},
      {nullptr, nullptr, AF_UNSPEC, WSAHOST_NOT_FOUND, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node ? c.node : "(null)") + " / " + (c.service ? c.service : "(null)"));
    // A null and an empty text both become an empty string here. The call below goes back to the
    // table to pass a real null, as the two are separate cases.
    const std::u16string node = c.node ? Wide(c.node) : u"", service = c.service ? Wide(c.service) : u"";
    ADDRINFOW hints{};
    hints.ai_family = c.family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    PADDRINFOW result = reinterpret_cast<PADDRINFOW>(&hints);  // must be cleared on failure
    // Reset for each row, so a row that resolves must leave 0 and can't inherit the error of the
    // row before.
    WSASetLastError(0);
    const int rc = GetAddrInfoW(c.node ? node.c_str() : nullptr, c.service ? service.c_str() : nullptr, &hints,
                                &result);
    EXPECT_EQ(c.error, rc);
    EXPECT_EQ(c.error, WSAGetLastError());
    if (c.error) {
      EXPECT_EQ(nullptr, result);
      continue;
    }
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(c.result_family, result->ai_family);
    EXPECT_EQ(SOCK_DGRAM, result->ai_socktype);
    ASSERT_NE(nullptr, result->ai_addr);
    if (c.result_family == AF_INET) {
      // The length is that of the family's own record, so callers can hand it straight to sendto.
      ASSERT_EQ(sizeof(sockaddr_in), result->ai_addrlen);
      EXPECT_EQ(c.port, ntohs(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_port));
    } else {
      ASSERT_EQ(sizeof(sockaddr_in6), result->ai_addrlen);
      EXPECT_EQ(c.port, ntohs(reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_port));
    }
    FreeAddrInfoW(result);
  }
  // With nowhere to put the result, the call is refused even though both texts are good.
  EXPECT_EQ(WSAEINVAL, GetAddrInfoW(u"127.0.0.1", u"1", nullptr, nullptr));
  // Half of a surrogate pair is no text.
  const char16_t broken[] = {u'a', char16_t(0xD800), 0};
  PADDRINFOW result = nullptr;
  EXPECT_EQ(WSAEINVAL, GetAddrInfoW(broken, u"1", nullptr, &result));
  // Freeing null must be harmless, so callers can do it after a failed lookup.
  FreeAddrInfoW(nullptr);
}

TEST_F(NetAddr, GetAddrInfoWGivesTheCanonicalNameAndAResultThatSends) {
  ADDRINFOW hints{};
  // Asks for the name as well. For a numeric node that is the address text itself.
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_DGRAM;
  PADDRINFOW result = nullptr;
  ASSERT_EQ(0, GetAddrInfoW(u"::1", u"9", &hints, &result));
  ASSERT_NE(nullptr, result);
  ASSERT_NE(nullptr, result->ai_canonname);
  EXPECT_EQ(u"::1", std::u16string(result->ai_canonname));

  // The resolved address is usable as it is.
  SOCKET rx = Receiver(AF_INET6);
  // The port asked for was only a placeholder; the receiver's real one is written into the result
  // in place.
  reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_port = htons(PortOf(rx));
  SOCKET tx = Socket(result->ai_family, result->ai_socktype);
  EXPECT_EQ(3, sendto(tx, "abc", 3, 0, result->ai_addr, result->ai_addrlen));
  EXPECT_TRUE(Readable(rx));
  // Comes last because ai_addr and ai_canonname belong to the result and go away with it.
  FreeAddrInfoW(result);
}

TEST_F(NetAddr, WideAddressTextsBothWays) {
  in6_addr a6{};
  EXPECT_EQ(1, InetPtonW(AF_INET6, u"fe80::1:2", &a6));
  WCHAR text[INET6_ADDRSTRLEN];
  ASSERT_NE(nullptr, InetNtopW(AF_INET6, &a6, text, INET6_ADDRSTRLEN));
  EXPECT_EQ(u"fe80::1:2", std::u16string(text));
  in_addr a4{};
  EXPECT_EQ(1, InetPtonW(AF_INET, u"192.168.0.17", &a4));
  EXPECT_EQ(htonl(0xC0A80011u), a4.s_addr);
  // The size counts characters, not bytes: twelve for the text and one for the terminator. The
  // same call with 12 is refused below.
  ASSERT_NE(nullptr, InetNtopW(AF_INET, &a4, text, 13));  // exactly fits with its terminator
  EXPECT_EQ(u"192.168.0.17", std::u16string(text));

  EXPECT_EQ(nullptr, InetNtopW(AF_INET, &a4, text, 12));
  EXPECT_EQ(WSA_INVALID_PARAMETER, WSAGetLastError());
  // A malformed text gives 0 and leaves no error to look up, whereas an unknown family gives -1
  // and sets the last error.
  EXPECT_EQ(0, InetPtonW(AF_INET, u"999.0.0.1", &a4));
  EXPECT_EQ(0, InetPtonW(AF_INET6, u"::g", &a6));
  EXPECT_EQ(0, InetPtonW(AF_INET, u"", &a4));
  EXPECT_EQ(-1, InetPtonW(AF_UNIX, u"1.2.3.4", &a4));
  EXPECT_EQ(WSAEAFNOSUPPORT, WSAGetLastError());
  EXPECT_EQ(nullptr, InetNtopW(AF_UNIX, &a4, text, INET6_ADDRSTRLEN));
}

TEST_F(NetAddr, AdapterRecordsCarryTheirIpv6InterfaceIndex) {
  ULONG size = 0;
  // The first call only reports the size. The flags must be the same in both calls, since they
  // decide what the list contains and so how much room it takes.
  ASSERT_EQ(ULONG(ERROR_BUFFER_OVERFLOW),
            GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_ANYCAST, nullptr, nullptr, &size));
  std::vector<unsigned char> buffer(size);
  // Only a view into buffer, which owns the records and must outlive the walk.
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  ASSERT_EQ(ULONG(ERROR_SUCCESS),
            GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_ANYCAST, nullptr, list, &size));
  bool found_lo = false;
  for (auto* a = list; a; a = a->Next) {
    // Both families use the same interface number here, so the two fields must agree.
    EXPECT_EQ(a->IfIndex, a->Ipv6IfIndex);
    if (std::string(a->AdapterName) == "lo") {
      found_lo = true;
      EXPECT_EQ(if_nametoindex("lo"), a->Ipv6IfIndex);
    }
  }
  // Without this an empty list, or one lacking "lo", would pass with its index never compared.
  EXPECT_TRUE(found_lo);
}

}  // namespace
