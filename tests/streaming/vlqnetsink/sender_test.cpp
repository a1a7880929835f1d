// The TS sender driven directly: UDP datagrams received on loopback sockets,
// RTP framing, the dump file, the queue bounds and argument checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing.h"
#include "ts_sender.h"
#include "velk_stream_status.h"

using vlqnetsink::CTsUdpMulticaster;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// n TS packets whose payload bytes number them, never 0x47 past the sync.
Bytes MakeTs(int n, int first = 0) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    const int k = first + i;
    uint8_t p[188];
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = static_cast<uint8_t>(0x10 | (k & 0x0F));
    for (int j = 4; j < 188; ++j) {
      uint8_t b = static_cast<uint8_t>((k * 7 + j) & 0xFF);
      p[j] = b == 0x47 ? 0x48 : b;
    }
    out.insert(out.end(), p, p + 188);
  }
  return out;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A UDP socket on 127.0.0.1 with a port of its own.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }
  UINT port() const { return port_; }

  // Next datagram, or false after the time-out.
  bool Receive(Bytes* out, int timeout_ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    uint8_t buf[2048];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n < 0) return false;
    out->assign(buf, buf + n);
    return true;
  }
  // Datagrams until `total` payload bytes (after `skip` header bytes each)
  // arrived or the time-out passed.
  std::vector<Bytes> ReceiveBytes(size_t total, int timeout_ms = 5000) {
    std::vector<Bytes> grams;
    size_t got = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < total && Clock::now() < end) {
      Bytes d;
      if (!Receive(&d, 200)) continue;
      got += d.size();
      grams.push_back(std::move(d));
    }
    return grams;
  }

 private:
  int fd_ = -1;
  UINT port_ = 0;
};

Bytes Concat(const std::vector<Bytes>& grams, size_t skip = 0) {
  Bytes all;
  for (const Bytes& g : grams)
    if (g.size() > skip) all.insert(all.end(), g.begin() + skip, g.end());
  return all;
}

HRESULT Queue(CTsUdpMulticaster& s, const Bytes& b, size_t from, size_t n) {
  return s.QueueData(b.data() + from, static_cast<long>(n));
}

bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return cond();
}

std::unique_ptr<CTsUdpMulticaster> UdpSender(int payload, UINT port, int mode = vlqnetsink::kTransportUdpUnicast) {
  auto s = std::make_unique<CTsUdpMulticaster>(nullptr);
  s->SetTransportMode(mode);
  s->SetPayloadType(payload);
  EXPECT_HR(S_OK, s->SetTarget(u"127.0.0.1", port, 1));
  return s;
}

}  // namespace

// Plain TS: datagrams of whole packets, at most 7, carrying exactly the
// input in order, also across samples cut in the middle of a packet.
TEST(TsSender, UnicastDatagramsAreWholePacketRunsOfTheInput) {
  UdpReceiver rx;
  auto s = UdpSender(vlqnetsink::kPayloadRawTs, rx.port());
  ASSERT_HR(S_OK, s->Start());
  const Bytes ts = MakeTs(40);
  // 10 packets and 100 bytes, then the other 88 and 19 packets, then 10.
  ASSERT_HR(S_OK, Queue(*s, ts, 0, 10 * 188 + 100));
  ASSERT_HR(S_OK, Queue(*s, ts, 10 * 188 + 100, 88 + 19 * 188));
  ASSERT_HR(S_OK, Queue(*s, ts, 30 * 188, 10 * 188));
  const std::vector<Bytes> grams = rx.ReceiveBytes(ts.size());
  for (const Bytes& g : grams) {
    EXPECT_LE(g.size(), 1316u);
    EXPECT_EQ(0u, g.size() % 188);
    for (size_t i = 0; i < g.size(); i += 188) EXPECT_EQ(0x47, g[i]);
  }
  EXPECT_EQ(ts, Concat(grams));
  int count = 0;
  EXPECT_HR(S_OK, s->GetClientCount(&count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(VLQ_STREAM_STATE_SENDING, s->GetState());
  // The rate is measured over intervals of more than half a second.
  int kbps = 0;
  const auto end = Clock::now() + std::chrono::seconds(5);
  for (int k = 0; kbps == 0 && Clock::now() < end; ++k) {
    const Bytes more = MakeTs(7, k);
    ASSERT_HR(S_OK, Queue(*s, more, 0, more.size()));
    Bytes g;
    ASSERT_TRUE(rx.Receive(&g));
    ASSERT_HR(S_OK, s->GetBitrate(&kbps));
  }
  EXPECT_GT(kbps, 0);
  EXPECT_HR(S_OK, s->Stop());
  EXPECT_EQ(0, s->GetThreadCount());
}

// RTP: 1328-byte packets of payload type 33 with one SSRC and consecutive
// sequence numbers; the end of stream sends the waiting packets shorter.
TEST(TsSender, RtpPacketsAndTheShorterLastOneAtEndOfStream) {
  UdpReceiver rx;
  auto s = UdpSender(vlqnetsink::kPayloadRtpMp2t, rx.port());
  ASSERT_HR(S_OK, s->Start());
  const Bytes ts = MakeTs(73);  // 10 full payloads and 3 packets
  ASSERT_HR(S_OK, Queue(*s, ts, 0, ts.size()));
  ASSERT_HR(S_OK, s->QueueEndOfStream());
  const std::vector<Bytes> grams = rx.ReceiveBytes(ts.size() + 11 * 12);
  ASSERT_EQ(11u, grams.size());
  for (size_t i = 0; i < grams.size(); ++i) {
    const Bytes& g = grams[i];
    ASSERT_EQ(i < 10 ? 1328u : 12u + 3 * 188, g.size()) << i;
    EXPECT_EQ(0x80, g[0]);
    EXPECT_EQ(33, g[1]);
    const uint16_t seq0 = static_cast<uint16_t>(grams[0][2] << 8 | grams[0][3]);
    EXPECT_EQ(static_cast<uint16_t>(seq0 + i), static_cast<uint16_t>(g[2] << 8 | g[3]));
    EXPECT_TRUE(std::equal(g.begin() + 8, g.begin() + 12, grams[0].begin() + 8));  // SSRC
  }
  EXPECT_EQ(ts, Concat(grams, 12));
  EXPECT_HR(S_OK, s->Stop());
}

// A second Start of the same sender keeps one entry for the target: each
// datagram arrives once. The dump file holds exactly the bytes sent.
TEST(TsSender, RestartSendsOnceAndDumpEqualsTheBytesSent) {
  velktest::TempRoot root;
  UdpReceiver rx;
  auto s = UdpSender(vlqnetsink::kPayloadRawTs, rx.port());
  const std::string dump = root.path() + "/dump.ts";
  ASSERT_HR(S_OK, s->SetDumpFile(true, Wide(dump).c_str()));
  Bytes sent;
  for (int run = 0; run < 3; ++run) {
    ASSERT_HR(S_OK, s->Start());
    const Bytes a = MakeTs(7, run * 14);
    const Bytes b = MakeTs(7, run * 14 + 7);
    ASSERT_HR(S_OK, Queue(*s, a, 0, a.size()));
    ASSERT_HR(S_OK, Queue(*s, b, 0, b.size()));
    // A duplicate of a would arrive before b.
    Bytes g;
    ASSERT_TRUE(rx.Receive(&g));
    EXPECT_EQ(a, g) << "run " << run;
    ASSERT_TRUE(rx.Receive(&g));
    EXPECT_EQ(b, g) << "run " << run;
    sent.insert(sent.end(), a.begin(), a.end());
    sent.insert(sent.end(), b.begin(), b.end());
    int count = 0;
    EXPECT_HR(S_OK, s->GetClientCount(&count));
    EXPECT_EQ(1, count);
    ASSERT_HR(S_OK, s->Stop());
  }
  s.reset();
  const std::string file = velktest::read_file(dump);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), file);
}

// Over 600 samples or 32 MiB the new sample is dropped; the memory held
// never passes the byte bound.
TEST(TsSender, QueueIsBoundedInCountAndBytes) {
  CTsUdpMulticaster s(nullptr);
  s.SetTransportMode(vlqnetsink::kTransportUdpUnicast);
  const Bytes mib(1 << 20, 0x47);
  int taken = 0;
  for (int i = 0; i < 40; ++i) {
    const HRESULT hr = Queue(s, mib, 0, mib.size());
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    if (hr == S_OK) ++taken;
    EXPECT_LE(s.GetQueuedByteCount(), CTsUdpMulticaster::kMaxQueuedBytes);
  }
  EXPECT_EQ(32, taken);
  EXPECT_EQ(CTsUdpMulticaster::kMaxQueuedBytes, s.GetQueuedByteCount());
  // A small one still fits the count but not the bytes.
  EXPECT_HR(S_FALSE, Queue(s, mib, 0, 188));
  ASSERT_HR(S_OK, s.Stop());
  EXPECT_EQ(0u, s.GetQueuedByteCount());

  for (size_t i = 0; i < CTsUdpMulticaster::kMaxQueuedSamples; ++i) ASSERT_HR(S_OK, Queue(s, mib, 0, 188));
  EXPECT_HR(S_FALSE, Queue(s, mib, 0, 188));
  EXPECT_EQ(CTsUdpMulticaster::kMaxQueuedSamples, s.GetQueuedSampleCount());
  ASSERT_HR(S_OK, s.Stop());

  // A running sender with nowhere to send takes a burst within the bound.
  s.SetPayloadType(vlqnetsink::kPayloadRawTs);
  ASSERT_HR(S_OK, s.Start());
  for (int i = 0; i < 64; ++i) {
    Queue(s, mib, 0, mib.size());
    EXPECT_LE(s.GetQueuedByteCount(), CTsUdpMulticaster::kMaxQueuedBytes);
  }
  ASSERT_HR(S_OK, s.Stop());
}

// Bad addresses, ports, modes and over-long texts are refused; nothing is
// cut or written through null pointers.
TEST(TsSender, ArgumentErrors) {
  CTsUdpMulticaster s(nullptr);
  s.SetTransportMode(vlqnetsink::kTransportUdpUnicast);
  struct Case {
    const char16_t* address;
    UINT port;
  };
  const Case bad[] = {{u"999.0.0.1", 5000}, {u"", 5000},      {u"::g", 5000},
                      {nullptr, 5000},      {u"127.0.0.1", 0}, {u"127.0.0.1", 65536}};
  for (const Case& c : bad) {
    EXPECT_HR(E_INVALIDARG, s.SetTarget(c.address, c.port, 1)) << c.port;
    EXPECT_HR(E_INVALIDARG, s.AddDestination(c.address, c.port)) << c.port;
    EXPECT_HR(E_INVALIDARG, s.RemoveDestination(c.address, c.port)) << c.port;
  }
  EXPECT_HR(S_OK, s.SetTarget(u"::1", 5000, 1));
  s.SetTransportMode(vlqnetsink::kTransportTcpServer);
  EXPECT_HR(E_INVALIDARG, s.SetTarget(nullptr, 0, 1));
  EXPECT_HR(E_INVALIDARG, s.SetTarget(nullptr, 65536, 1));
  EXPECT_HR(E_FAIL, s.AddDestination(u"127.0.0.1", 5000));
  s.SetTransportMode(5);
  EXPECT_HR(E_FAIL, s.SetTarget(u"127.0.0.1", 5000, 1));
  int v = 0;
  EXPECT_HR(E_NOTIMPL, s.GetClientCount(&v));
  EXPECT_HR(E_NOTIMPL, s.GetBitrate(&v));
  EXPECT_HR(E_POINTER, s.GetClientCount(nullptr));
  EXPECT_HR(E_POINTER, s.GetBitrate(nullptr));

  const Bytes ts = MakeTs(1);
  EXPECT_HR(E_INVALIDARG, Queue(s, ts, 0, 0));
  EXPECT_HR(E_POINTER, s.QueueData(nullptr, 188));
  EXPECT_HR(E_POINTER, s.QueueSample(nullptr));

  const std::u16string longest(CTsUdpMulticaster::kDumpPathChars - 1, u'a');
  EXPECT_HR(S_OK, s.SetDumpFile(false, longest.c_str()));
  EXPECT_HR(E_INVALIDARG, s.SetDumpFile(false, (longest + u"a").c_str()));
  const std::u16string text(CTsUdpMulticaster::kLocalInterfaceChars - 1, u'1');
  EXPECT_HR(S_OK, s.SetLocalInterface(text.c_str()));
  EXPECT_HR(E_INVALIDARG, s.SetLocalInterface((text + u"1").c_str()));
  EXPECT_HR(S_OK, s.SetLocalInterface(nullptr));
}

// Destinations: a local-interface text that matches nothing leaves the
// destination without a socket (state 7); an address text of a local
// address binds; removing the last destination gives state 4.
TEST(TsSender, LocalInterfaceAndDestinationList) {
  UdpReceiver rx;
  {
    auto s = UdpSender(vlqnetsink::kPayloadRawTs, rx.port());
    ASSERT_HR(S_OK, s->SetLocalInterface(u"0123456789ABCDEF"));
    ASSERT_HR(S_OK, s->Start());
    EXPECT_EQ(VLQ_STREAM_STATE_WAITING, s->GetState());
    const Bytes ts = MakeTs(7);
    ASSERT_HR(S_OK, Queue(*s, ts, 0, ts.size()));
    EXPECT_TRUE(WaitFor([&] { return s->GetState() == VLQ_STREAM_STATE_ERROR; }));
    ASSERT_HR(S_OK, s->Stop());
  }
  auto s = UdpSender(vlqnetsink::kPayloadRawTs, rx.port());
  ASSERT_HR(S_OK, s->SetLocalInterface(u"127.0.0.1"));
  ASSERT_HR(S_OK, s->Start());
  ASSERT_HR(S_OK, s->AddDestination(u"127.0.0.1", rx.port()));
  EXPECT_EQ(VLQ_STREAM_STATE_SENDING, s->GetState());
  int count = 0;
  ASSERT_HR(S_OK, s->GetClientCount(&count));
  EXPECT_EQ(2, count);
  const Bytes ts = MakeTs(7);
  ASSERT_HR(S_OK, Queue(*s, ts, 0, ts.size()));
  Bytes g;
  ASSERT_TRUE(rx.Receive(&g));  // once per destination
  EXPECT_EQ(ts, g);
  ASSERT_TRUE(rx.Receive(&g));
  EXPECT_EQ(ts, g);
  EXPECT_HR(S_OK, s->RemoveDestination(u"127.0.0.2", rx.port()));  // never added
  ASSERT_HR(S_OK, s->GetClientCount(&count));
  EXPECT_EQ(2, count);
  EXPECT_HR(S_OK, s->RemoveDestination(u"127.0.0.1", rx.port()));
  EXPECT_HR(S_OK, s->RemoveDestination(u"127.0.0.1", rx.port()));
  EXPECT_EQ(VLQ_STREAM_STATE_WAITING, s->GetState());
  ASSERT_HR(S_OK, s->Stop());

  // IPv6 destinations that share their first 64 bits are told apart.
  ASSERT_HR(S_OK, s->AddDestination(u"2001:db8::1", 5004));
  ASSERT_HR(S_OK, s->AddDestination(u"2001:db8::2", 5004));
  ASSERT_HR(S_OK, s->RemoveDestination(u"2001:db8::2", 5004));
  ASSERT_HR(S_OK, s->RemoveDestination(u"2001:db8::1", 5005));  // other port
  ASSERT_HR(S_OK, s->GetClientCount(&count));
  EXPECT_EQ(1, count);
  ASSERT_HR(S_OK, s->RemoveDestination(u"2001:db8::1", 5004));
  ASSERT_HR(S_OK, s->GetClientCount(&count));
  EXPECT_EQ(0, count);
}
