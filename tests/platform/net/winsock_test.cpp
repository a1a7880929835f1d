// WinSock over real loopback sockets: overlapped sends that finish only
// once every byte is written, overlapped receives and their events, event
// waits, closesocket aborting what is pending, peers that go away, and the
// error numbers of the calls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing.h"
#include "mswsock.h"
#include "winsock2.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kDeadlineMs = 10000;  // the way out of every wait below

bool Signalled(HANDLE event, DWORD ms = 0) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }

bool Readable(SOCKET s, int ms) {
  pollfd p{int(s), POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

bool NonBlocking(SOCKET s) { return (::fcntl(int(s), F_GETFL) & O_NONBLOCK) != 0; }

// Waits until `n` bytes are queued on `s`.
bool Queued(SOCKET s, u_long n) {
  const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  u_long have = 0;
  while (ioctlsocket(s, FIONREAD, &have) == 0 && have < n && Clock::now() < until) Readable(s, 10);
  return have == n;
}

// Bytes that repeat with no short period, so a lost, doubled or reordered
// piece shows.
std::vector<char> Pattern(size_t size, uint32_t seed) {
  std::vector<char> out(size);
  uint32_t x = seed | 1u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = char(x);
  }
  return out;
}

// SIGPIPE at its default (fatal) for the scope, so a send that raised it
// would end the test program.
class DefaultSigpipe {
 public:
  DefaultSigpipe() { sigaction(SIGPIPE, nullptr, &saved_); signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

class WinSock : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  }
  void TearDown() override {
    for (SOCKET& s : sockets_) Close(s);
    for (WSAEVENT e : events_) WSACloseEvent(e);
    WSACleanup();
  }

  SOCKET& Socket() {
    sockets_.push_back(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED));
    EXPECT_NE(INVALID_SOCKET, sockets_.back());
    return sockets_.back();
  }
  static void Close(SOCKET& s) {
    if (s != INVALID_SOCKET) {
      EXPECT_EQ(0, closesocket(s));
    }
    s = INVALID_SOCKET;
  }
  WSAEVENT Event() {
    events_.push_back(WSACreateEvent());
    EXPECT_NE(WSA_INVALID_EVENT, events_.back());
    return events_.back();
  }

  // A listener on 127.0.0.1 (`port` 0: any free one).
  SOCKET& Listener(u_short port = 0) {
    SOCKET& s = Socket();
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), int(sizeof a)));
    EXPECT_EQ(0, listen(s, 8));
    return s;
  }
  static u_short PortOf(SOCKET s) {
    sockaddr_in a{};
    int len = int(sizeof a);
    EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&a), &len));
    return ntohs(a.sin_port);
  }
  static sockaddr_in Loopback(u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  // A connected pair over loopback, both blocking.
  void Pair(SOCKET*& client, SOCKET*& server) {
    SOCKET& l = Listener();
    client = &Socket();
    sockaddr_in a = Loopback(PortOf(l));
    ASSERT_EQ(0, connect(*client, reinterpret_cast<sockaddr*>(&a), int(sizeof a)));
    sockets_.push_back(accept(l, nullptr, nullptr));
    server = &sockets_.back();
    ASSERT_NE(INVALID_SOCKET, *server);
    Close(l);
  }
  static void SetInt(SOCKET s, int level, int name, int value) {
    EXPECT_EQ(0, setsockopt(s, level, name, reinterpret_cast<const char*>(&value), int(sizeof value)));
  }
  static void SetNonBlocking(SOCKET s, bool on) {
    u_long v = on ? 1 : 0;
    EXPECT_EQ(0, ioctlsocket(s, FIONBIO, &v));
  }
  // A blocking socket's receives give up after the deadline.
  static void BoundReceives(SOCKET s) {
    const DWORD ms = kDeadlineMs;
    EXPECT_EQ(0, setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), int(sizeof ms)));
  }
  // Fills `s`'s way to its peer until a send would block.
  static size_t Fill(SOCKET s) {
    SetNonBlocking(s, true);
    std::vector<char> chunk(65536, 'f');
    size_t total = 0;
    for (;;) {
      const int n = send(s, chunk.data(), chunk.size(), 0);
      if (n == SOCKET_ERROR) break;
      total += size_t(n);
    }
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    SetNonBlocking(s, false);
    return total;
  }

  std::deque<SOCKET> sockets_;  // references stay valid as sockets are added
  std::vector<WSAEVENT> events_;
};

// ---- overlapped sends ----

// The sender's buffers are laid out as in the case; the peer reads in small
// pieces. The send is pending while most bytes are still the caller's,
// completes with the whole count, and the peer gets every byte once, in
// order.
TEST_F(WinSock, OverlappedSendOfALargeBufferCompletesOnlyOnceEveryByteIsWritten) {
  constexpr size_t kSize = 8u << 20;
  struct Case {
    const char* name;
    std::vector<size_t> lengths;  // the rest of kSize goes in the last buffer
  };
  const Case cases[] = {
      {"one buffer", {}},
      {"scattered", {1, (3u << 20) + 7, 0, 4093}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SOCKET *client, *server;
    ASSERT_NO_FATAL_FAILURE(Pair(client, server));
    SetInt(*client, SOL_SOCKET, SO_SNDBUF, 65536);
    SetInt(*server, SOL_SOCKET, SO_RCVBUF, 65536);
    BoundReceives(*server);
    const std::vector<char> data = Pattern(kSize, 0x9e3779b9u + uint32_t(c.lengths.size()));
    std::vector<char> sending = data;
    std::vector<WSABUF> bufs;
    size_t at = 0;
    for (size_t len : c.lengths) {
      bufs.push_back({ULONG(len), sending.data() + at});
      at += len;
    }
    bufs.push_back({ULONG(kSize - at), sending.data() + at});

    WSAOVERLAPPED ov{};
    ov.hEvent = Event();
    ASSERT_TRUE(WSASetEvent(ov.hEvent));  // reset as the send starts
    DWORD sent = 12345;
    ASSERT_EQ(SOCKET_ERROR, WSASend(*client, bufs.data(), DWORD(bufs.size()), &sent, 0, &ov, nullptr));
    ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    EXPECT_FALSE(Signalled(ov.hEvent));
    DWORD flags = 0;
    EXPECT_FALSE(WSAGetOverlappedResult(*client, &ov, &sent, FALSE, &flags));
    EXPECT_EQ(WSA_IO_INCOMPLETE, WSAGetLastError());

    std::vector<char> got(kSize);
    size_t have = 0;
    bool earlyCompletion = false;
    for (size_t piece = 1; have < kSize;) {
      const int n = recv(*server, got.data() + have, std::min(piece, kSize - have), 0);
      ASSERT_GT(n, 0) << "after " << have << " bytes, error " << WSAGetLastError();
      // Half the bytes cannot be in the kernel's small buffers yet.
      if (have < kSize / 2) earlyCompletion |= Signalled(ov.hEvent);
      have += size_t(n);
      piece = piece % 4096 + 509;
    }
    EXPECT_FALSE(earlyCompletion) << "the send was reported done with half its bytes unwritten";
    ASSERT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, kDeadlineMs, FALSE));
    ASSERT_TRUE(WSAGetOverlappedResult(*client, &ov, &sent, FALSE, &flags));
    EXPECT_EQ(kSize, sent);
    EXPECT_EQ(0u, ov.Internal);
    EXPECT_EQ(kSize, ov.InternalHigh);
    EXPECT_TRUE(got == data) << "the peer received other bytes than were sent";
    // Nothing more follows.
    SetNonBlocking(*server, true);
    char extra;
    EXPECT_EQ(SOCKET_ERROR, recv(*server, &extra, 1, 0));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    Close(*client);
    Close(*server);
  }
}

TEST_F(WinSock, OverlappedSendThatFitsCompletesAtOnce) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  char text[] = "at once";
  WSABUF buf{ULONG(sizeof text - 1), text};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  DWORD sent = 0;
  ASSERT_EQ(0, WSASend(*client, &buf, 1, &sent, 0, &ov, nullptr));
  EXPECT_EQ(sizeof text - 1, sent);
  EXPECT_TRUE(Signalled(ov.hEvent));
  DWORD flags = 1;
  sent = 0;
  EXPECT_TRUE(WSAGetOverlappedResult(*client, &ov, &sent, FALSE, &flags));
  EXPECT_EQ(sizeof text - 1, sent);
  ASSERT_TRUE(Queued(*server, sizeof text - 1));
}

// ---- overlapped receives ----

TEST_F(WinSock, OverlappedReceivePendsUntilBytesComeThenSignalsItsEvent) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  char in[64] = {};
  WSABUF buf{ULONG(sizeof in), in};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  DWORD got = 0, flags = 0;
  ASSERT_EQ(SOCKET_ERROR, WSARecv(*server, &buf, 1, &got, &flags, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
  EXPECT_FALSE(Signalled(ov.hEvent));
  EXPECT_FALSE(WSAGetOverlappedResult(*server, &ov, &got, FALSE, &flags));
  EXPECT_EQ(WSA_IO_INCOMPLETE, WSAGetLastError());
  // One receive at a time.
  char other[8];
  WSABUF buf2{ULONG(sizeof other), other};
  WSAOVERLAPPED ov2{};
  EXPECT_EQ(SOCKET_ERROR, WSARecv(*server, &buf2, 1, &got, &flags, &ov2, nullptr));
  EXPECT_EQ(WSAEINPROGRESS, WSAGetLastError());

  // A second thread waits for the outcome.
  BOOL waited = FALSE;
  DWORD waitedCount = 0;
  std::thread waiter([&] {
    DWORD f = 0;
    waited = WSAGetOverlappedResult(*server, &ov, &waitedCount, TRUE, &f);
  });
  ASSERT_EQ(11, send(*client, "hello world", 11, 0));
  const DWORD w = WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, kDeadlineMs, TRUE);
  waiter.join();
  ASSERT_EQ(WSA_WAIT_EVENT_0, w);
  EXPECT_TRUE(waited);
  EXPECT_EQ(11u, waitedCount);
  ASSERT_TRUE(WSAGetOverlappedResult(*server, &ov, &got, FALSE, &flags));
  EXPECT_EQ(11u, got);
  EXPECT_EQ(std::string("hello world"), std::string(in, got));
}

// Bytes already there: the receive completes at once, scattered over its
// buffers; a short buffer leaves the rest for the next receive.
TEST_F(WinSock, OverlappedReceiveTakesWaitingBytesAtOnce) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  ASSERT_EQ(10, send(*client, "abcdefghij", 10, 0));
  ASSERT_TRUE(Queued(*server, 10));
  char a[2], b[5];
  WSABUF bufs[] = {{ULONG(sizeof a), a}, {ULONG(sizeof b), b}};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  DWORD got = 0, flags = 0;
  ASSERT_EQ(0, WSARecv(*server, bufs, 2, &got, &flags, &ov, nullptr));
  EXPECT_EQ(7u, got);
  EXPECT_TRUE(Signalled(ov.hEvent));
  EXPECT_EQ("ab", std::string(a, 2));
  EXPECT_EQ("cdefg", std::string(b, 5));
  ASSERT_EQ(0, WSARecv(*server, bufs + 1, 1, &got, &flags, &ov, nullptr));
  EXPECT_EQ(3u, got);
  EXPECT_EQ("hij", std::string(b, 3));
  DWORD byResult = 0;
  EXPECT_TRUE(WSAGetOverlappedResult(*server, &ov, &byResult, FALSE, &flags));
  EXPECT_EQ(3u, byResult);
}

// ---- event waits ----

TEST_F(WinSock, WaitForMultipleEventsGivesTheSignalledIndexAndHonoursItsTimeout) {
  WSAEVENT events[2] = {Event(), Event()};
  const auto start = Clock::now();
  EXPECT_EQ(WSA_WAIT_TIMEOUT, WSAWaitForMultipleEvents(2, events, FALSE, 60, FALSE));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(55));

  ASSERT_TRUE(WSASetEvent(events[1]));
  EXPECT_EQ(WSA_WAIT_EVENT_0 + 1, WSAWaitForMultipleEvents(2, events, FALSE, 0, FALSE));
  EXPECT_EQ(WSA_WAIT_EVENT_0 + 1, WSAWaitForMultipleEvents(2, events, FALSE, 0, TRUE));  // manual reset
  EXPECT_EQ(WSA_WAIT_TIMEOUT, WSAWaitForMultipleEvents(2, events, TRUE, 0, FALSE));
  ASSERT_TRUE(WSASetEvent(events[0]));
  EXPECT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(2, events, FALSE, 0, FALSE));  // the lowest index
  EXPECT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(2, events, TRUE, 0, FALSE));
  ASSERT_TRUE(WSAResetEvent(events[0]));
  ASSERT_TRUE(WSAResetEvent(events[1]));
  EXPECT_EQ(WSA_WAIT_TIMEOUT, WSAWaitForMultipleEvents(2, events, FALSE, 0, FALSE));

  // Set by another thread while this one waits.
  std::thread setter([&] { WSASetEvent(events[1]); });
  EXPECT_EQ(WSA_WAIT_EVENT_0 + 1, WSAWaitForMultipleEvents(2, events, FALSE, kDeadlineMs, TRUE));
  setter.join();

  EXPECT_EQ(WSA_WAIT_FAILED, WSAWaitForMultipleEvents(0, events, FALSE, 0, FALSE));
  EXPECT_EQ(WSA_INVALID_PARAMETER, WSAGetLastError());
  EXPECT_EQ(WSA_WAIT_FAILED, WSAWaitForMultipleEvents(WSA_MAXIMUM_WAIT_EVENTS + 1, events, FALSE, 0, FALSE));
}

// The server's pattern: a pending receive's event beside a stop event.
TEST_F(WinSock, PendingReceiveAndStopEventWaitedTogether) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  char in[16];
  WSABUF buf{ULONG(sizeof in), in};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  WSAEVENT events[2] = {ov.hEvent, Event()};
  DWORD got = 0, flags = 0;
  ASSERT_EQ(SOCKET_ERROR, WSARecv(*server, &buf, 1, &got, &flags, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  EXPECT_EQ(WSA_WAIT_TIMEOUT, WSAWaitForMultipleEvents(2, events, FALSE, 20, TRUE));
  ASSERT_EQ(3, send(*client, "GET", 3, 0));
  ASSERT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(2, events, FALSE, kDeadlineMs, TRUE));
  ASSERT_TRUE(WSAGetOverlappedResult(*server, &ov, &got, FALSE, &flags));
  EXPECT_EQ(3u, got);

  // Pending again; the stop event wins, and closesocket ends the receive.
  ASSERT_EQ(SOCKET_ERROR, WSARecv(*server, &buf, 1, &got, &flags, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  std::thread stopper([&] { WSASetEvent(events[1]); });
  EXPECT_EQ(WSA_WAIT_EVENT_0 + 1, WSAWaitForMultipleEvents(2, events, FALSE, kDeadlineMs, TRUE));
  stopper.join();
  Close(*server);
  EXPECT_TRUE(Signalled(ov.hEvent));
  EXPECT_EQ(ULONG_PTR(WSA_OPERATION_ABORTED), ov.Internal);
}

// ---- closesocket with operations pending ----

TEST_F(WinSock, CloseSocketAbortsAPendingReceiveAndWakesItsWaiters) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  const SOCKET s = *server;
  std::vector<char> in(4096);
  WSABUF buf{ULONG(in.size()), in.data()};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  DWORD got = 0, flags = 0;
  ASSERT_EQ(SOCKET_ERROR, WSARecv(s, &buf, 1, &got, &flags, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());

  // A thread waits on the event, as a connection's worker does (only the
  // event: a call on the socket itself would race with its closing).
  DWORD eventWait = 0;
  std::thread eventWaiter([&] { eventWait = WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, kDeadlineMs, FALSE); });
  Close(*server);
  // Done by the time closesocket returns.
  EXPECT_TRUE(Signalled(ov.hEvent));
  EXPECT_EQ(ULONG_PTR(WSA_OPERATION_ABORTED), ov.Internal);
  eventWaiter.join();
  EXPECT_EQ(WSA_WAIT_EVENT_0, eventWait);
  EXPECT_FALSE(WSAGetOverlappedResult(s, &ov, &got, FALSE, &flags));
  EXPECT_EQ(WSA_OPERATION_ABORTED, WSAGetLastError());
  in.assign(in.size(), 'x');  // the buffer is the caller's again
  // The peer sees the end of the stream.
  BoundReceives(*client);
  char c;
  EXPECT_EQ(0, recv(*client, &c, 1, 0));
}

// A send held by a peer that does not read is aborted too; its buffer is
// not touched after closesocket (it is freed at once here).
TEST_F(WinSock, CloseSocketAbortsAPendingSend) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  SetInt(*client, SOL_SOCKET, SO_SNDBUF, 65536);
  auto data = std::make_unique<std::vector<char>>(Pattern(4u << 20, 7));
  WSABUF buf{ULONG(data->size()), data->data()};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  DWORD sent = 0;
  ASSERT_EQ(SOCKET_ERROR, WSASend(*client, &buf, 1, &sent, 0, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  Close(*client);
  data.reset();
  EXPECT_TRUE(Signalled(ov.hEvent));
  EXPECT_EQ(ULONG_PTR(WSA_OPERATION_ABORTED), ov.Internal);
  EXPECT_LT(ov.InternalHigh, ULONG_PTR(4u << 20));
  // The peer can read what was written before, then the end of the stream.
  BoundReceives(*server);
  std::vector<char> sink(65536);
  int n;
  while ((n = recv(*server, sink.data(), sink.size(), 0)) > 0) {
  }
  EXPECT_EQ(0, n);
}

TEST_F(WinSock, CloseSocketWakesAThreadBlockedInAccept) {
  SOCKET& l = Listener();
  BoundReceives(l);  // accept gives up after the deadline (would block) if the close leaves it asleep
  const SOCKET s = l;
  SOCKET accepted = 0;
  int error = 0;
  std::atomic<bool> entered{false};
  std::thread acceptor([&] {
    entered = true;
    accepted = accept(s, nullptr, nullptr);
    error = WSAGetLastError();
  });
  const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (!entered && Clock::now() < until) std::this_thread::yield();
  Close(l);
  acceptor.join();
  EXPECT_EQ(INVALID_SOCKET, accepted);
  EXPECT_NE(WSAEWOULDBLOCK, error) << "accept slept through the close";
}

// ---- network events ----

// A listener's event: set at once for a connection already waiting, set
// again by accept while others wait, and set by a connection that comes
// later; the events are recorded until enumerated.
TEST_F(WinSock, EventSelectReportsConnectionsAndKeepsReportingWhileSomeWait) {
  SOCKET& l = Listener();
  const sockaddr_in a = Loopback(PortOf(l));
  SOCKET& c1 = Socket();
  SOCKET& c2 = Socket();
  ASSERT_EQ(0, connect(c1, reinterpret_cast<const sockaddr*>(&a), int(sizeof a)));
  ASSERT_EQ(0, connect(c2, reinterpret_cast<const sockaddr*>(&a), int(sizeof a)));
  ASSERT_TRUE(Readable(l, int(kDeadlineMs)));
  WSAEVENT e = Event();
  ASSERT_EQ(0, WSAEventSelect(l, e, FD_ACCEPT | FD_CLOSE));
  EXPECT_TRUE(NonBlocking(l));
  ASSERT_TRUE(Signalled(e)) << "a waiting connection sets the event at once";
  WSANETWORKEVENTS ne;
  ASSERT_EQ(0, WSAEnumNetworkEvents(l, e, &ne));
  EXPECT_EQ(FD_ACCEPT, ne.lNetworkEvents);
  EXPECT_FALSE(Signalled(e)) << "enumerating resets the event";

  sockets_.push_back(accept(l, nullptr, nullptr));
  ASSERT_NE(INVALID_SOCKET, sockets_.back());
  EXPECT_TRUE(Signalled(e, kDeadlineMs)) << "one connection still waits";
  ASSERT_EQ(0, WSAEnumNetworkEvents(l, e, &ne));
  sockets_.push_back(accept(l, nullptr, nullptr));
  ASSERT_NE(INVALID_SOCKET, sockets_.back());
  EXPECT_EQ(INVALID_SOCKET, accept(l, nullptr, nullptr));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  // (An edge of the connections already taken may still come late.)
  ASSERT_EQ(0, WSAEnumNetworkEvents(l, e, &ne));

  SOCKET& c3 = Socket();
  ASSERT_EQ(0, connect(c3, reinterpret_cast<const sockaddr*>(&a), int(sizeof a)));
  EXPECT_TRUE(Signalled(e, kDeadlineMs)) << "a later connection sets the event";
  ASSERT_EQ(0, WSAEnumNetworkEvents(l, nullptr, &ne));
  EXPECT_EQ(FD_ACCEPT, ne.lNetworkEvents);

  // Cancelled: nothing more is reported.
  ASSERT_EQ(0, WSAEventSelect(l, nullptr, 0));
  WSAResetEvent(e);
  SOCKET& c4 = Socket();
  ASSERT_EQ(0, connect(c4, reinterpret_cast<const sockaddr*>(&a), int(sizeof a)));
  sockets_.push_back(accept(l, nullptr, nullptr));
  EXPECT_FALSE(Signalled(e));
  EXPECT_EQ(SOCKET_ERROR, WSAEventSelect(l, e, 0x4000));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

// A connected socket's event reports bytes, and the peer's close.
TEST_F(WinSock, EventSelectReportsBytesAndThePeersClose) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  WSAEVENT e = Event();
  ASSERT_EQ(0, WSAEventSelect(*server, e, FD_READ | FD_CLOSE));
  EXPECT_FALSE(Signalled(e));
  ASSERT_EQ(3, send(*client, "abc", 3, 0));
  ASSERT_TRUE(Signalled(e, kDeadlineMs));
  WSANETWORKEVENTS ne;
  ASSERT_EQ(0, WSAEnumNetworkEvents(*server, e, &ne));
  EXPECT_EQ(FD_READ, ne.lNetworkEvents);
  char in[2];
  ASSERT_EQ(2, recv(*server, in, 2, 0));
  EXPECT_TRUE(Signalled(e)) << "a byte is left";
  ASSERT_EQ(1, recv(*server, in, 2, 0));
  ASSERT_EQ(0, WSAEnumNetworkEvents(*server, e, &ne));
  Close(*client);
  ASSERT_TRUE(Signalled(e, kDeadlineMs));
  ASSERT_EQ(0, WSAEnumNetworkEvents(*server, e, &ne));
  EXPECT_TRUE(ne.lNetworkEvents & FD_CLOSE);
}

// ---- completion ports ----

// Every overlapped operation on a tied socket queues one packet, whether it
// finished at once or later, and one aborted by closesocket queues its
// failure; posted packets and a time-out come out as the calls say.
TEST_F(WinSock, CompletionPortQueuesEveryOperationOnce) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(nullptr, port);
  ASSERT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(*server), port, 77, 0));
  EXPECT_EQ(nullptr, CreateIoCompletionPort(reinterpret_cast<HANDLE>(*server), port, 78, 0)) << "tied once only";

  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED got = nullptr;
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
  EXPECT_EQ(DWORD(WAIT_TIMEOUT), GetLastError());
  EXPECT_EQ(nullptr, got);

  // A receive that waits for bytes.
  char in[8];
  WSABUF rbuf{ULONG(sizeof in), in};
  WSAOVERLAPPED rov{};
  DWORD n = 0, flags = 0;
  ASSERT_EQ(SOCKET_ERROR, WSARecv(*server, &rbuf, 1, &n, &flags, &rov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  ASSERT_EQ(5, send(*client, "hello", 5, 0));
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, kDeadlineMs));
  EXPECT_EQ(&rov, got);
  EXPECT_EQ(5u, bytes);
  EXPECT_EQ(77u, key);
  EXPECT_EQ(0, std::memcmp(in, "hello", 5));

  // A send that finishes at once queues a packet as well.
  char out[] = "abc";
  WSABUF sbuf{3, out};
  WSAOVERLAPPED sov{};
  ASSERT_EQ(0, WSASend(*server, &sbuf, 1, &n, 0, &sov, nullptr));
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, kDeadlineMs));
  EXPECT_EQ(&sov, got);
  EXPECT_EQ(3u, bytes);

  ASSERT_TRUE(PostQueuedCompletionStatus(port, 9, 5, nullptr));
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
  EXPECT_EQ(9u, bytes);
  EXPECT_EQ(5u, key);
  EXPECT_EQ(nullptr, got);

  // A receive aborted by closesocket.
  ASSERT_EQ(SOCKET_ERROR, WSARecv(*server, &rbuf, 1, &n, &flags, &rov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  Close(*server);
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, kDeadlineMs));
  EXPECT_EQ(&rov, got);
  EXPECT_EQ(DWORD(WSA_OPERATION_ABORTED), GetLastError());
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0)) << "one packet each";
  EXPECT_EQ(nullptr, got);
  EXPECT_TRUE(CloseHandle(port));
}

// A file sent by TransmitFile from its pointer on, between a head and a
// tail, reaches the peer whole, in order, as one completion; one that goes
// to a peer that left fails without SIGPIPE.
TEST_F(WinSock, TransmitFileSendsHeadFileAndTailAsOneSend) {
  DefaultSigpipe sigpipe;
  const std::string path = ::testing::TempDir() + "velk_transmit" + std::to_string(getpid()) + ".bin";
  const std::vector<char> data = Pattern(700000, 11);
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(data.size(), std::fwrite(data.data(), 1, data.size(), f));
    std::fclose(f);
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ASSERT_EQ(1000u, SetFilePointer(file, 1000, nullptr, FILE_BEGIN));

  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(*server), port, 1, 0));
  char head[] = "HEAD", tail[] = "TAIL";
  TRANSMIT_FILE_BUFFERS tb{head, 4, tail, 4};
  WSAOVERLAPPED ov{};
  std::string got;
  std::thread reader([&] {
    BoundReceives(*client);
    char buf[4096];
    for (;;) {
      const int n = recv(*client, buf, int(sizeof buf), 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      if (got.size() >= 8 + data.size() - 1000) break;
    }
  });
  if (!TransmitFile(*server, file, 0, 0, &ov, &tb, 0)) {
    ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  }
  EXPECT_TRUE(CloseHandle(file)) << "the send keeps a file of its own";
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED done = nullptr;
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, kDeadlineMs));
  EXPECT_EQ(&ov, done);
  EXPECT_EQ(8 + data.size() - 1000, bytes);
  reader.join();
  ASSERT_EQ(8 + data.size() - 1000, got.size());
  EXPECT_EQ("HEAD", got.substr(0, 4));
  EXPECT_TRUE(std::equal(data.begin() + 1000, data.end(), got.begin() + 4));
  EXPECT_EQ("TAIL", got.substr(got.size() - 4));

  // To a peer that has gone.
  file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  linger hard{1, 0};
  ASSERT_EQ(0, setsockopt(*client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), int(sizeof hard)));
  Close(*client);
  ASSERT_TRUE(Readable(*server, int(kDeadlineMs)));
  const BOOL sent = TransmitFile(*server, file, 0, 0, &ov, nullptr, 0);
  if (sent || WSAGetLastError() == WSA_IO_PENDING) {
    // Finished into the buffer, or pending: the outcome comes as a packet.
    GetQueuedCompletionStatus(port, &bytes, &key, &done, kDeadlineMs);
    EXPECT_EQ(&ov, done);
  }
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(CloseHandle(port));
  std::remove(path.c_str());
}

// ---- peers that go away ----

TEST_F(WinSock, PeerThatClosesEndsAPendingReceiveWithNoBytes) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  char in[16];
  WSABUF buf{ULONG(sizeof in), in};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  DWORD got = 99, flags = 0;
  ASSERT_EQ(SOCKET_ERROR, WSARecv(*server, &buf, 1, &got, &flags, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  Close(*client);
  ASSERT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, kDeadlineMs, FALSE));
  ASSERT_TRUE(WSAGetOverlappedResult(*server, &ov, &got, FALSE, &flags));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(0, recv(*server, in, int(sizeof in), 0));
}

// Sends to a peer that has gone fail with a reset, by every path, and never
// raise SIGPIPE.
TEST_F(WinSock, SendsToAPeerThatClosedFailWithoutSigpipe) {
  DefaultSigpipe sigpipe;
  enum Path { kSend, kWSASend, kOverlapped };
  for (Path path : {kSend, kWSASend, kOverlapped}) {
    SCOPED_TRACE(path);
    SOCKET *client, *server;
    ASSERT_NO_FATAL_FAILURE(Pair(client, server));
    Close(*server);
    WSAEVENT event = Event();
    char chunk[1024] = {};
    int error = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    // The first bytes may still be taken; the peer's reset fails a later send.
    while (error == 0 && Clock::now() < until) {
      WSABUF buf{ULONG(sizeof chunk), chunk};
      WSAOVERLAPPED ov{};
      ov.hEvent = event;
      DWORD sent = 0;
      int r = 0;
      switch (path) {
        case kSend: r = send(*client, chunk, sizeof chunk, 0) == SOCKET_ERROR ? SOCKET_ERROR : 0; break;
        case kWSASend: r = WSASend(*client, &buf, 1, &sent, 0, nullptr, nullptr); break;
        case kOverlapped: r = WSASend(*client, &buf, 1, &sent, 0, &ov, nullptr); break;
      }
      if (r == SOCKET_ERROR) error = WSAGetLastError();
      else std::this_thread::yield();
    }
    EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << "error " << error;
    Close(*client);
  }
}

// A client that stops reading, then leaves: the send held for it ends with
// an error instead of hanging.
TEST_F(WinSock, PendingSendEndsWithAnErrorWhenThePeerLeaves) {
  DefaultSigpipe sigpipe;
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  SetInt(*client, SOL_SOCKET, SO_SNDBUF, 65536);
  std::vector<char> data = Pattern(4u << 20, 11);
  WSABUF buf{ULONG(data.size()), data.data()};
  WSAOVERLAPPED ov{};
  ov.hEvent = Event();
  DWORD sent = 0;
  ASSERT_EQ(SOCKET_ERROR, WSASend(*client, &buf, 1, &sent, 0, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  Close(*server);  // with unread bytes: a reset
  ASSERT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, kDeadlineMs, FALSE));
  DWORD flags = 0;
  EXPECT_FALSE(WSAGetOverlappedResult(*client, &ov, &sent, FALSE, &flags));
  const int error = WSAGetLastError();
  EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << "error " << error;
  EXPECT_LT(sent, DWORD(data.size()));
}

// ---- error numbers and modes ----

TEST_F(WinSock, NonBlockingCallsWithNothingToDoWouldBlock) {
  SOCKET *client, *server;
  ASSERT_NO_FATAL_FAILURE(Pair(client, server));
  SetNonBlocking(*server, true);
  EXPECT_TRUE(NonBlocking(*server));
  char in[8];
  EXPECT_EQ(SOCKET_ERROR, recv(*server, in, int(sizeof in), 0));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  WSABUF buf{ULONG(sizeof in), in};
  DWORD got = 0, flags = 0;
  EXPECT_EQ(SOCKET_ERROR, WSARecv(*server, &buf, 1, &got, &flags, nullptr, nullptr));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  // A full way out: the next non-blocking send would block (Fill checks it).
  SetInt(*client, SOL_SOCKET, SO_SNDBUF, 65536);
  EXPECT_GT(Fill(*client), 0u);
  // FIONREAD counts what waits, FIONBIO 0 makes it blocking again.
  u_long waiting = 0;
  ASSERT_TRUE(Readable(*server, int(kDeadlineMs)));
  EXPECT_EQ(0, ioctlsocket(*server, FIONREAD, &waiting));
  EXPECT_GT(waiting, 0u);
  SetNonBlocking(*server, false);
  EXPECT_FALSE(NonBlocking(*server));
}

TEST_F(WinSock, AcceptedSocketTakesTheListenersBlockingMode) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking listener" : "blocking listener");
    SOCKET& l = Listener();
    SetNonBlocking(l, nonBlocking);
    if (nonBlocking) {
      EXPECT_EQ(INVALID_SOCKET, accept(l, nullptr, nullptr));
      EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    }
    SOCKET& client = Socket();
    sockaddr_in a = Loopback(PortOf(l));
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&a), int(sizeof a)));
    ASSERT_TRUE(Readable(l, int(kDeadlineMs)));
    sockaddr_in peer{};
    int len = int(sizeof peer);
    sockets_.push_back(accept(l, reinterpret_cast<sockaddr*>(&peer), &len));
    const SOCKET accepted = sockets_.back();
    ASSERT_NE(INVALID_SOCKET, accepted);
    EXPECT_EQ(int(sizeof peer), len);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
    EXPECT_EQ(nonBlocking, NonBlocking(accepted));
    EXPECT_NE(0, ::fcntl(int(accepted), F_GETFD) & FD_CLOEXEC);
    if (nonBlocking) {
      char c;
      EXPECT_EQ(SOCKET_ERROR, recv(accepted, &c, 1, 0));
      EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    }
  }
}

TEST_F(WinSock, CallsOnWhatIsNoSocketFailWithNotSock) {
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  SOCKET& closed = Socket();
  const SOCKET gone = closed;
  Close(closed);
  char c = 0;
  WSABUF buf{1, &c};
  WSAOVERLAPPED ov{};
  DWORD n = 0, flags = 0;
  u_long arg = 1;
  for (SOCKET s : {INVALID_SOCKET, SOCKET(pipeFds[0]), gone}) {
    SCOPED_TRACE(::testing::Message() << "socket " << s);
    EXPECT_EQ(SOCKET_ERROR, recv(s, &c, 1, 0));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, send(s, &c, 1, 0));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, WSARecv(s, &buf, 1, &n, &flags, &ov, nullptr));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, WSASend(s, &buf, 1, &n, 0, &ov, nullptr));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, ioctlsocket(s, FIONREAD, &arg));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, closesocket(s));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  }
  // The pipe is left open by the refused closesocket.
  EXPECT_EQ(1, ::write(pipeFds[1], "x", 1));
  EXPECT_EQ(1, ::read(pipeFds[0], &c, 1));
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// What a socket WinSock made keeps in its record (family, type, blocking
// mode) must answer as the system would for one made by socket(): the
// room a sender's address needs, the error of a receive with nothing to
// take after each FIONBIO, and a datagram to itself.
TEST_F(WinSock, SocketsOfEveryOriginAnswerAlike) {
  struct Case {
    const char* what;
    int af;
    bool system;
  } cases[] = {{"WinSock IPv4", AF_INET, false}, {"system IPv4", AF_INET, true}, {"WinSock IPv6", AF_INET6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SOCKET s = c.system ? SOCKET(::socket(c.af, SOCK_DGRAM, IPPROTO_UDP))
                        : WSASocketW(c.af, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    sockaddr_storage at{};
    int at_len;
    if (c.af == AF_INET) {
      sockaddr_in a = Loopback(0);
      std::memcpy(&at, &a, sizeof a);
      at_len = int(sizeof a);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      std::memcpy(&at, &a, sizeof a);
      at_len = int(sizeof a);
    }
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&at), at_len));
    ASSERT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&at), &at_len));
    const DWORD ms = 20;
    ASSERT_EQ(0, setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), int(sizeof ms)));
    char in[16];
    sockaddr_storage from{};
    int small = int(sizeof(sockaddr_in)) - 1;
    EXPECT_EQ(SOCKET_ERROR, recvfrom(s, in, int(sizeof in), 0, reinterpret_cast<sockaddr*>(&from), &small));
    EXPECT_EQ(WSAEFAULT, WSAGetLastError());
    for (int mode : {-1, 1, 0}) {
      if (mode >= 0) SetNonBlocking(s, mode == 1);
      int len = int(sizeof from);
      EXPECT_EQ(SOCKET_ERROR, recvfrom(s, in, int(sizeof in), 0, reinterpret_cast<sockaddr*>(&from), &len));
      EXPECT_EQ(mode == 1 ? WSAEWOULDBLOCK : WSAETIMEDOUT, WSAGetLastError()) << "FIONBIO " << mode;
    }
    ASSERT_EQ(4, sendto(s, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&at), at_len));
    int len = int(sizeof from);
    ASSERT_EQ(4, recvfrom(s, in, int(sizeof in), 0, reinterpret_cast<sockaddr*>(&from), &len));
    EXPECT_EQ(at_len, len);
    EXPECT_EQ(0, std::memcmp(&at, &from, size_t(len)));
    EXPECT_EQ(0, closesocket(s));
  }
}

// A socket closed with close() rather than closesocket leaves its number
// to whatever is opened next: a pipe there is still refused and left open.
TEST_F(WinSock, ClosesocketRefusesAPipeOnTheNumberOfASocketClosedBehindItsBack) {
  const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  ASSERT_NE(INVALID_SOCKET, s);
  ASSERT_EQ(0, ::close(int(s)));
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  ASSERT_EQ(int(s), pipeFds[0]);
  EXPECT_EQ(SOCKET_ERROR, closesocket(s));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  char c = 0;
  EXPECT_EQ(1, ::write(pipeFds[1], "x", 1));
  EXPECT_EQ(1, ::read(pipeFds[0], &c, 1));
  // Its number now names no WinSock socket.
  u_long arg = 1;
  EXPECT_EQ(SOCKET_ERROR, ioctlsocket(SOCKET(pipeFds[0]), FIONBIO, &arg));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST_F(WinSock, BindingATakenPortFailsWithAddressInUse) {
  SOCKET& l = Listener();
  SOCKET& second = Socket();
  sockaddr_in a = Loopback(PortOf(l));
  EXPECT_EQ(SOCKET_ERROR, bind(second, reinterpret_cast<sockaddr*>(&a), int(sizeof a)));
  EXPECT_EQ(WSAEADDRINUSE, WSAGetLastError());
}

// ---- start-up and clean-up ----

TEST(WinSockStartup, SocketsNeedStartupAndTheLastCleanupAbortsPendingOperations) {
  EXPECT_EQ(INVALID_SOCKET, WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED));
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, WSACleanup());
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());

  WSADATA data;
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
  const SOCKET l = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  const SOCKET client = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  ASSERT_NE(INVALID_SOCKET, l);
  ASSERT_NE(INVALID_SOCKET, client);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = int(sizeof a);
  ASSERT_EQ(0, bind(l, reinterpret_cast<sockaddr*>(&a), len));
  ASSERT_EQ(0, listen(l, 1));
  ASSERT_EQ(0, getsockname(l, reinterpret_cast<sockaddr*>(&a), &len));
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&a), len));
  const SOCKET server = accept(l, nullptr, nullptr);
  ASSERT_NE(INVALID_SOCKET, server);

  char in[8];
  WSABUF buf{ULONG(sizeof in), in};
  WSAOVERLAPPED ov{};
  ov.hEvent = WSACreateEvent();
  DWORD got = 0, flags = 0;
  ASSERT_EQ(SOCKET_ERROR, WSARecv(server, &buf, 1, &got, &flags, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  ASSERT_EQ(0, WSACleanup());  // not the last one
  EXPECT_FALSE(Signalled(ov.hEvent));
  ASSERT_EQ(0, WSACleanup());
  EXPECT_TRUE(Signalled(ov.hEvent));
  EXPECT_EQ(ULONG_PTR(WSA_OPERATION_ABORTED), ov.Internal);
  EXPECT_EQ(SOCKET_ERROR, WSARecv(server, &buf, 1, &got, &flags, &ov, nullptr));
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());

  // Started again, the same sockets carry overlapped operations again.
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  ASSERT_EQ(SOCKET_ERROR, WSARecv(server, &buf, 1, &got, &flags, &ov, nullptr));
  ASSERT_EQ(WSA_IO_PENDING, WSAGetLastError());
  ASSERT_EQ(2, send(client, "ok", 2, 0));
  ASSERT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, kDeadlineMs, FALSE));
  ASSERT_TRUE(WSAGetOverlappedResult(server, &ov, &got, FALSE, &flags));
  EXPECT_EQ("ok", std::string(in, got));

  EXPECT_EQ(0, closesocket(server));
  EXPECT_EQ(0, closesocket(client));
  EXPECT_EQ(0, closesocket(l));
  WSACloseEvent(ov.hEvent);
  EXPECT_EQ(0, WSACleanup());
}

}  // namespace
