// The TS sender as a TCP server: IPv4 and IPv6 clients, clients that quit
// or stop reading, the client limit, Stop with many clients, and a port
// already taken.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "raw_http.h"
#include "testing.h"
#include "ts_sender.h"
#include "velk_stream_status.h"

using vlqnetsink::CTsUdpMulticaster;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes MakeTs(int n, int first = 0) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    const int k = first + i;
    uint8_t p[188];
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = static_cast<uint8_t>(k >> 8 & 0x1F);
    p[3] = static_cast<uint8_t>(0x10 | (k & 0x0F));
    for (int j = 4; j < 188; ++j) {
      const uint8_t b = static_cast<uint8_t>((k * 13 + j) & 0xFF);
      p[j] = b == 0x47 ? 0x48 : b;
    }
    out.insert(out.end(), p, p + 188);
  }
  return out;
}

bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

int ClientCount(CTsUdpMulticaster& s) {
  int n = -1;
  s.GetClientCount(&n);
  return n;
}

// One test-side connection and what it received.
struct Peer {
  int fd = -1;
  Bytes got;
  bool eof = false;
  size_t chunk = 0;  // the most one read takes (0: 64 KiB)
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Connects to the sender's port on ::1 or 127.0.0.1; a small receive
// buffer makes a peer that never reads block its sender quickly.
std::unique_ptr<Peer> Connect(int family, UINT port, int rcvbuf = 0) {
  auto p = std::make_unique<Peer>();
  p->fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf) ::setsockopt(p->fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  int r;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    r = ::connect(p->fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = ::connect(p->fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  EXPECT_EQ(0, r) << "connect";
  return p;
}

// Reads what arrives on the peers until cond holds or the time-out passes.
bool PumpUntil(const std::vector<Peer*>& peers, const std::function<bool()>& cond, int timeout_ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<uint8_t> buf(1 << 16);
  while (!cond()) {
    if (Clock::now() >= end) return false;
    std::vector<pollfd> fds;
    std::vector<Peer*> who;
    for (Peer* p : peers) {
      if (p->fd < 0 || p->eof) continue;
      fds.push_back({p->fd, POLLIN, 0});
      who.push_back(p);
    }
    if (fds.empty()) return cond();
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const size_t want = who[i]->chunk ? std::min(who[i]->chunk, buf.size()) : buf.size();
      const ssize_t n = ::recv(fds[i].fd, buf.data(), want, MSG_DONTWAIT);
      if (n > 0) {
        who[i]->got.insert(who[i]->got.end(), buf.begin(), buf.begin() + n);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        who[i]->eof = true;
      }
    }
  }
  return true;
}

bool AllHave(const std::vector<Peer*>& peers, size_t n) {
  for (Peer* p : peers)
    if (p->got.size() < n) return false;
  return true;
}

// Feeds bytes in samples of `packets` TS packets.
void Feed(CTsUdpMulticaster& s, const Bytes& ts, int packets = 70) {
  const size_t step = static_cast<size_t>(packets) * 188;
  for (size_t at = 0; at < ts.size(); at += step) {
    const size_t n = std::min(step, ts.size() - at);
    ASSERT_HR(S_OK, s.QueueData(ts.data() + at, static_cast<long>(n)));
  }
}

int CountDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// While `count` clients are listed, one more datagram of the stream (added
// to `sent`) pumped through to `readers` before the count is read again.
void FeedWhileClients(CTsUdpMulticaster& s, const std::vector<Peer*>& readers, Bytes* sent, int count) {
  for (int i = 0; i < 2000 && ClientCount(s) == count; ++i) {
    const Bytes more = MakeTs(7, static_cast<int>(sent->size() / 188));
    Feed(s, more);
    sent->insert(sent->end(), more.begin(), more.end());
    ASSERT_TRUE(PumpUntil(readers, [&] { return AllHave(readers, sent->size()); }));
  }
}

// Connects n peers in groups that the listener's backlog of 5 takes without
// a retry, each group counted before the next.
void ConnectAll(CTsUdpMulticaster& s, UINT port, std::vector<std::unique_ptr<Peer>>* peers, int n, int family,
                int rcvbuf = 0) {
  for (int i = 0; i < n; i += 4) {
    const int before = ClientCount(s);
    const int group = std::min(4, n - i);
    for (int j = 0; j < group; ++j) peers->push_back(Connect(family, port, rcvbuf));
    ASSERT_TRUE(WaitFor([&] { return ClientCount(s) == before + group; })) << "client " << i;
  }
}

class TcpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = static_cast<UINT>(rawhttp::FreePort());
    ASSERT_NE(0u, port_);
    sender_ = std::make_unique<CTsUdpMulticaster>(nullptr);
    sender_->SetTransportMode(vlqnetsink::kTransportTcpServer);
    sender_->SetPayloadType(vlqnetsink::kPayloadRawTs);
    ASSERT_HR(S_OK, sender_->SetTarget(nullptr, port_, 0));
  }
  void TearDown() override {
    if (sender_) {
      EXPECT_HR(S_OK, sender_->Stop());
    }
  }
  void ConnectPeers(std::vector<std::unique_ptr<Peer>>* peers, int n, int family = AF_INET, int rcvbuf = 0) {
    ConnectAll(*sender_, port_, peers, n, family, rcvbuf);
  }

  UINT port_ = 0;
  std::unique_ptr<CTsUdpMulticaster> sender_;
};

std::vector<Peer*> Raw(const std::vector<std::unique_ptr<Peer>>& v) {
  std::vector<Peer*> out;
  for (const auto& p : v) out.push_back(p.get());
  return out;
}

}  // namespace

TEST_F(TcpServer, Ipv4AndIpv6ClientsReceiveTheSameBytes) {
  ASSERT_HR(S_OK, sender_->Start());
  EXPECT_EQ(VLQ_STREAM_STATE_WAITING, sender_->GetState());
  EXPECT_EQ(port_, sender_->GetListeningPort());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, 2, AF_INET);
  ConnectPeers(&peers, 1, AF_INET6);
  EXPECT_EQ(VLQ_STREAM_STATE_SENDING, sender_->GetState());
  const Bytes ts = MakeTs(700);
  Feed(*sender_, ts);
  const std::vector<Peer*> all = Raw(peers);
  ASSERT_TRUE(PumpUntil(all, [&] { return AllHave(all, ts.size()); }));
  for (Peer* p : all) EXPECT_EQ(ts, p->got);
  EXPECT_EQ(5, sender_->GetThreadCount());  // send, accept and three clients
}

// A client that quits is removed at a following datagram; the other keeps
// receiving every byte; the last one gone gives state 4.
TEST_F(TcpServer, ClientThatQuitsIsDroppedAndTheOthersGoOn) {
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, 2);
  Bytes sent = MakeTs(70);
  Feed(*sender_, sent);
  std::vector<Peer*> both = Raw(peers);
  ASSERT_TRUE(PumpUntil(both, [&] { return AllHave(both, sent.size()); }));
  peers[0]->Close();
  std::vector<Peer*> rest = {peers[1].get()};
  // The closed connection fails a send or two later.
  FeedWhileClients(*sender_, rest, &sent, 2);
  if (HasFatalFailure()) return;
  EXPECT_EQ(1, ClientCount(*sender_));
  EXPECT_EQ(sent, peers[1]->got);
  EXPECT_EQ(VLQ_STREAM_STATE_SENDING, sender_->GetState());

  peers[1]->Close();
  for (int i = 0; i < 2000 && ClientCount(*sender_) == 1; ++i) {
    const Bytes more = MakeTs(7);
    Feed(*sender_, more);
    WaitFor([&] { return sender_->GetQueuedSampleCount() == 0; });
  }
  EXPECT_TRUE(WaitFor([&] { return ClientCount(*sender_) == 0; }));
  EXPECT_EQ(VLQ_STREAM_STATE_WAITING, sender_->GetState());
}

// A client that never reads does not hold back the others, which receive
// every byte; Stop still returns with its send pending.
TEST_F(TcpServer, StalledClientDoesNotSlowTheOthers) {
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, 1, AF_INET, 4096);  // never read
  ConnectPeers(&peers, 2, AF_INET);
  ConnectPeers(&peers, 1, AF_INET6);
  const std::vector<Peer*> readers = {peers[1].get(), peers[2].get(), peers[3].get()};
  // Far more than the stalled client's socket buffers and its 1500-packet
  // queue hold, fed as a live source would: the readers keep up with each
  // step while the stalled client falls behind and then misses packets.
  const Bytes ts = MakeTs(28000);
  const size_t step = 280 * 188;
  for (size_t at = 0; at < ts.size(); at += step) {
    ASSERT_HR(S_OK, sender_->QueueData(ts.data() + at, static_cast<long>(step)));
    ASSERT_TRUE(PumpUntil(readers, [&] { return AllHave(readers, at + step); })) << at;
  }
  for (Peer* p : readers) EXPECT_TRUE(ts == p->got);
  EXPECT_EQ(4, ClientCount(*sender_));
  auto stopped = std::async(std::launch::async, [&] { return sender_->Stop(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(10)));
  EXPECT_HR(S_OK, stopped.get());
  EXPECT_EQ(0, sender_->GetThreadCount());
  EXPECT_EQ(0, ClientCount(*sender_));
}

// 128 clients stream; the 129th connection is closed at once.
TEST_F(TcpServer, ConnectionBeyondTheLimitIsClosed) {
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, static_cast<int>(CTsUdpMulticaster::kMaxTcpClients));
  if (HasFatalFailure()) return;
  auto extra = Connect(AF_INET, port_);
  ASSERT_TRUE(PumpUntil({extra.get()}, [&] { return extra->eof; }, 5000));
  EXPECT_TRUE(extra->got.empty());
  EXPECT_EQ(128, ClientCount(*sender_));
  const Bytes ts = MakeTs(70);
  Feed(*sender_, ts);
  const std::vector<Peer*> all = Raw(peers);
  ASSERT_TRUE(PumpUntil(all, [&] { return AllHave(all, ts.size()); }));
  for (Peer* p : all) EXPECT_EQ(ts, p->got);
}

namespace {

// Streams the stream in steps, as a live source, until `cond` holds or 30 s
// passed; every other step `reader` (if any) takes what came.
void StreamUntil(CTsUdpMulticaster& s, Peer* reader, const std::function<bool()>& cond) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (int step = 0; !cond() && Clock::now() < end; ++step) {
    Feed(s, MakeTs(280, step * 280), 280);
    WaitFor([&] { return s.GetQueuedSampleCount() == 0; });
    if (reader && step % 2 == 0)
      PumpUntil({reader}, [] { return false; }, 100);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// Clients that never read, holding every place, are dropped once a send of
// theirs has waited out the send time-out, so their places free: a new
// client is then taken and gets its first bytes at once.
TEST_F(TcpServer, NeverReadingClientsAtTheLimitTimeOutAndFreeTheirPlaces) {
  sender_->SetSendTimeout(1000);
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, static_cast<int>(CTsUdpMulticaster::kMaxTcpClients), AF_INET, 4096);  // never read
  if (HasFatalFailure()) return;
  StreamUntil(*sender_, nullptr, [&] { return ClientCount(*sender_) == 0; });
  ASSERT_EQ(0, ClientCount(*sender_));

  const auto start = Clock::now();
  auto fresh = Connect(AF_INET, port_);
  ASSERT_TRUE(WaitFor([&] { return ClientCount(*sender_) == 1; }, 1000));
  Feed(*sender_, MakeTs(7));
  ASSERT_TRUE(PumpUntil({fresh.get()}, [&] { return !fresh->got.empty() || fresh->eof; }, 5000));
  EXPECT_FALSE(fresh->eof);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

// A client that reads only now and then, with pauses far shorter than the
// send time-out, stays; one that never reads beside it is dropped.
TEST_F(TcpServer, ClientThatReadsNowAndThenOutlastsTheSendTimeout) {
  sender_->SetSendTimeout(1000);
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, 1);
  ConnectPeers(&peers, 1, AF_INET, 4096);  // never reads
  Peer* reader = peers[0].get();
  StreamUntil(*sender_, reader, [&] { return ClientCount(*sender_) == 1; });
  ASSERT_EQ(1, ClientCount(*sender_));
  const size_t got = reader->got.size();
  EXPECT_GT(got, 0u);
  Feed(*sender_, MakeTs(7));
  EXPECT_TRUE(PumpUntil({reader}, [&] { return reader->got.size() > got; }));
  EXPECT_FALSE(reader->eof);
}

// Stop with 100 clients, one of them stalled in a send: every thread is
// joined and every descriptor closed.
TEST(TcpServerShutdown, StopWithHundredClientsLeavesNoThreadOrDescriptor) {
  const UINT port = static_cast<UINT>(rawhttp::FreePort());
  ASSERT_NE(0u, port);
  const int before = CountDescriptors();
  auto s = std::make_unique<CTsUdpMulticaster>(nullptr);
  s->SetTransportMode(vlqnetsink::kTransportTcpServer);
  s->SetPayloadType(vlqnetsink::kPayloadRawTs);
  ASSERT_HR(S_OK, s->SetTarget(nullptr, port, 0));
  ASSERT_HR(S_OK, s->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectAll(*s, port, &peers, 1, AF_INET, 4096);  // never reads
  ConnectAll(*s, port, &peers, 89, AF_INET);
  ConnectAll(*s, port, &peers, 10, AF_INET6);
  ASSERT_EQ(100, ClientCount(*s));
  std::vector<Peer*> readers = Raw(peers);
  readers.erase(readers.begin());
  // Several times what the stalled connection's buffers hold.
  const Bytes ts = MakeTs(1400);
  Feed(*s, ts, 280);
  const bool all = PumpUntil(readers, [&] { return AllHave(readers, ts.size()); }, 20000);
  size_t least = ts.size();
  for (Peer* p : readers) least = std::min(least, p->got.size());
  ASSERT_TRUE(all) << "least received " << least << " of " << ts.size();
  EXPECT_EQ(102, s->GetThreadCount());
  auto stopped = std::async(std::launch::async, [&] { return s->Stop(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(10)));
  EXPECT_HR(S_OK, stopped.get());
  EXPECT_EQ(0, s->GetThreadCount());
  EXPECT_EQ(0, ClientCount(*s));
  peers.clear();
  s.reset();
  EXPECT_EQ(before, CountDescriptors());
}

namespace {

// Reads `peer` on a thread of its own, at most `chunk` bytes every
// `pause`, as a slow but steady client: until it has `want` bytes, the
// peer closes, or `Stop`.
class PacedReader {
 public:
  PacedReader(Peer* peer, size_t want, size_t chunk, std::chrono::milliseconds pause)
      : peer_(peer), thread_([=, this] {
          std::vector<uint8_t> buf(chunk);
          while (!stop_ && got_ < want) {
            pollfd p{peer_->fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(peer_->fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            if (n < 0) continue;
            peer_->got.insert(peer_->got.end(), buf.begin(), buf.begin() + n);
            got_ = peer_->got.size();
            std::this_thread::sleep_for(pause);
          }
          ended_ = true;
        }) {}
  ~PacedReader() { Join(); }
  size_t got() const { return got_; }
  bool ended() const { return ended_; }
  // Ends the thread; the peer's bytes may be read after this.
  void Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  Peer* peer_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> got_{0};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace

// A burst far larger than one gathered send, to a client that reads all
// it can and to clients that read in small bites from small buffers (so
// sends break off inside datagrams): each gets every byte, in order.
TEST_F(TcpServer, GatheredSendsKeepEveryClientsStreamWholeAndInOrder) {
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, 1, AF_INET);
  ConnectPeers(&peers, 1, AF_INET, 4096);
  ConnectPeers(&peers, 1, AF_INET6, 4096);
  peers[1]->chunk = 1000;
  peers[2]->chunk = 333;
  // 1000 datagrams: every client's queue holds them all.
  const Bytes ts = MakeTs(7000);
  Feed(*sender_, ts);
  const std::vector<Peer*> all = Raw(peers);
  ASSERT_TRUE(PumpUntil(all, [&] { return AllHave(all, ts.size()); }, 30000))
      << peers[0]->got.size() << " " << peers[1]->got.size() << " " << peers[2]->got.size();
  for (Peer* p : all) EXPECT_TRUE(ts == p->got) << p->got.size();
  EXPECT_EQ(3, ClientCount(*sender_));
}

// With a short send time-out: a client that stops reading is dropped once
// its buffers are full, while a slow one (taking a datagram's worth in far
// less than the time-out, but a whole gathered send's worth in more) and a
// fast one stay and get the burst and what follows whole.
TEST_F(TcpServer, StoppedReaderIsDroppedWhileSlowAndFastReadersStay) {
  sender_->SetSendTimeout(500);
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, 1, AF_INET);
  ConnectPeers(&peers, 1, AF_INET, 4096);  // slow
  ConnectPeers(&peers, 1, AF_INET, 4096);  // stops reading
  Peer* fast = peers[0].get();
  Peer* slow = peers[1].get();
  Peer* quitter = peers[2].get();
  // The quitter takes the first datagrams and then reads no more.
  Bytes sent = MakeTs(70);
  Feed(*sender_, sent);
  ASSERT_TRUE(PumpUntil({fast, slow, quitter}, [&] { return AllHave({fast, slow, quitter}, sent.size()); }));
  // 200 datagrams, far beyond the quitter's buffers; about 100 KB/s to the
  // slow one.
  const Bytes burst = MakeTs(1400, 70);
  sent.insert(sent.end(), burst.begin(), burst.end());
  {
    PacedReader reader(slow, sent.size(), 2048, std::chrono::milliseconds(20));
    Feed(*sender_, burst);
    ASSERT_TRUE(PumpUntil({fast}, [&] { return fast->got.size() >= sent.size(); }));
    ASSERT_TRUE(WaitFor([&] { return reader.ended(); }, 30000));
    ASSERT_EQ(sent.size(), reader.got()) << "the slow reader was dropped";
  }
  // The quitter is taken off the list at a following datagram.
  FeedWhileClients(*sender_, {fast, slow}, &sent, 3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(2, ClientCount(*sender_));
  EXPECT_TRUE(sent == fast->got);
  EXPECT_TRUE(sent == slow->got);
  EXPECT_FALSE(slow->eof);
  EXPECT_EQ(4, sender_->GetThreadCount());  // send, accept and two clients
}

// Connections that come all at once, more than a hundred at the IPv6
// listener from several threads and a backlog's worth at the IPv4 one,
// are all taken, and all stream.
TEST_F(TcpServer, ManyConnectionsAtOnceAreAllTaken) {
  ASSERT_HR(S_OK, sender_->Start());
  constexpr int kThreads = 4, kEach = 30, kIpv4 = 4;
  std::vector<std::unique_ptr<Peer>> peers(kThreads * kEach + kIpv4);
  std::vector<std::thread> connectors;
  for (int t = 0; t < kThreads; ++t)
    connectors.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) peers[size_t(t * kEach + i)] = Connect(AF_INET6, port_);
    });
  for (int i = 0; i < kIpv4; ++i) peers[size_t(kThreads * kEach + i)] = Connect(AF_INET, port_);
  for (std::thread& t : connectors) t.join();
  const int n = static_cast<int>(peers.size());
  ASSERT_TRUE(WaitFor([&] { return ClientCount(*sender_) == n; })) << ClientCount(*sender_);
  EXPECT_EQ(n + 2, sender_->GetThreadCount());
  const Bytes ts = MakeTs(140);
  Feed(*sender_, ts);
  const std::vector<Peer*> all = Raw(peers);
  ASSERT_TRUE(PumpUntil(all, [&] { return AllHave(all, ts.size()); }));
  for (Peer* p : all) EXPECT_TRUE(ts == p->got);
}

// RTP to a TCP client: the packets that end of stream sends shorter come
// with nothing queued after them.
TEST_F(TcpServer, RtpEndOfStreamReachesTheClient) {
  sender_->SetPayloadType(vlqnetsink::kPayloadRtpMp2t);
  ASSERT_HR(S_OK, sender_->Start());
  std::vector<std::unique_ptr<Peer>> peers;
  ConnectPeers(&peers, 1);
  const Bytes ts = MakeTs(73);  // 10 full payloads and 3 packets
  ASSERT_HR(S_OK, sender_->QueueData(ts.data(), static_cast<long>(ts.size())));
  ASSERT_HR(S_OK, sender_->QueueEndOfStream());
  Peer* p = peers[0].get();
  const size_t whole = ts.size() + 11 * 12;
  ASSERT_TRUE(PumpUntil({p}, [&] { return p->got.size() >= whole; })) << p->got.size();
  ASSERT_EQ(whole, p->got.size());
  Bytes payload;
  for (size_t at = 0; at < p->got.size(); at += 1328) {
    const size_t end = std::min(at + 1328, p->got.size());
    EXPECT_EQ(33, p->got[at + 1]) << at;
    payload.insert(payload.end(), p->got.begin() + static_cast<long>(at) + 12, p->got.begin() + static_cast<long>(end));
  }
  EXPECT_TRUE(ts == payload);
}

// A port that another listener holds fails Start with nothing left
// running; once it is free, Start works, and again after a Stop.
TEST_F(TcpServer, TakenPortFailsStart) {
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, ::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, ::listen(blocker, 1));
  EXPECT_TRUE(FAILED(sender_->Start()));
  EXPECT_EQ(VLQ_STREAM_STATE_NONE, sender_->GetState());
  EXPECT_EQ(0, sender_->GetThreadCount());
  ::close(blocker);

  for (int run = 0; run < 2; ++run) {
    ASSERT_HR(S_OK, sender_->Start()) << run;
    std::vector<std::unique_ptr<Peer>> peers;
    ConnectPeers(&peers, 1, run ? AF_INET6 : AF_INET);
    const Bytes ts = MakeTs(14);
    Feed(*sender_, ts);
    const std::vector<Peer*> all = Raw(peers);
    ASSERT_TRUE(PumpUntil(all, [&] { return AllHave(all, ts.size()); }));
    EXPECT_EQ(ts, peers[0]->got);
    ASSERT_HR(S_OK, sender_->Stop());
    EXPECT_EQ(0, sender_->GetThreadCount());
  }
}
