// Peers that misbehave against a server started in process: connections
// that stay silent or idle, and RTCP datagrams from strangers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.h"
#include "rtsp_client.h"
#include "rtsp_control.h"

using namespace velkrtsp;
using rtsptest::Client;
using rtsptest::Reply;
using rtsptest::Request;
using rtsptest::ServerPorts;
using rtsptest::SessionOf;

namespace {

using Clock = std::chrono::steady_clock;

// An access unit with its parameter sets: delimiter, SPS, PPS, IDR slice.
const uint8_t kUnit[] = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xaa,
                         0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84};

template <class F>
bool WaitFor(F f, int timeout_ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

// A UDP socket bound to address:port (0: any port); -1 when it cannot be.
int BoundUdp(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

// Datagrams waiting on a socket, read and counted; waits up to `ms` for the first.
int Drain(int fd, int ms) {
  int n = 0;
  char buffer[2048];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, n == 0 ? ms : 0) == 1) {
    if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) < 0) break;
    ++n;
  }
  return n;
}

class RtspPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  void TearDown() override {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
    StopServer(&server_);
  }

  // A server with one video stream "live" whose parameters are known.
  void Start(int max_clients, int idle_ms = kIdleConnectionMs) {
    server_.max_clients = max_clients;
    server_.idle_connection_ms = idle_ms;
    port_ = rawhttp::FreePort();
    ASSERT_NE(0, port_);
    server_.port = static_cast<uint16_t>(port_);
    ASSERT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerStart(&server_));
    streamer_ = VelkRtspStreamerCreate(&server_, "live");
    ASSERT_NE(nullptr, streamer_);
    {
      CAutoLock lock(&server_.streamers_mutex);
      server_.streamers.emplace_back(streamer_);
    }
    int payload = 0;
    VLQ_RTSP_PAYLOAD_INFO info{1000, 0, 0};
    ASSERT_EQ(0, AddTrack(streamer_, VLQ_RTSP_MEDIA_VIDEO, &payload, &info));
    PushUnit(streamer_, 96, kUnit, sizeof kUnit, 40);
    ASSERT_TRUE(WaitFor([&] { return !streamer_->description->Incomplete(); }));
  }
  // A unit every 20 ms on the stream's own clock, until the test ends.
  void Push() {
    pushing_ = true;
    pusher_ = std::thread([this] {
      for (uint32_t ts = 60; pushing_; ts += 20) {
        PushUnit(streamer_, 96, kUnit, sizeof kUnit, ts);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::string Url(const std::string& path = "live") const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  std::string Setup(Client* c, int client_port, Reply* reply = nullptr) {
    const Reply r = c->Ask(Request("SETUP", Url() + "/trackID=96", "1",
                                   "Transport: RTP/AVP;unicast;client_port=" + std::to_string(client_port) + "-" +
                                       std::to_string(client_port + 1) + "\r\n"));
    if (reply) *reply = r;
    return r.status == 200 ? SessionOf(r) : "";
  }

  RtspServer server_;
  RtspStreamer* streamer_ = nullptr;
  int port_ = 0;
  std::atomic<bool> pushing_{false};
  std::thread pusher_;
};

// More silent connections than the server keeps: a client that speaks
// still gets in, is described at once and plays.
TEST_F(RtspPeers, SilentConnectionsLeaveRoomForClients) {
  Start(1);  // room for 16 connections
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 24; ++i) {
    silent.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(silent.back()->ok()) << i;
  }
  Client c(port_);
  ASSERT_TRUE(c.ok());
  const auto t0 = Clock::now();
  const Reply described = c.Ask(Request("DESCRIBE", Url(), "1"));
  const auto took = Clock::now() - t0;
  ASSERT_EQ(200, described.status) << described.text();
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_NE(std::string::npos, described.body.find("m=video"));
  const std::string id = Setup(&c, 5000);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(200, c.Ask(Request("PLAY", Url(), "3", "Session: " + id + "\r\n")).status);
  EXPECT_EQ(1, streamer_->playing.load());
}

// A connection that holds no session and sends no complete request within
// the idle time is closed; one that holds a session is kept.
TEST_F(RtspPeers, IdleConnectionsWithoutSessionTimeOut) {
  Start(16, 300);
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case cases[] = {
      {"silent", ""},
      {"half a request", "OPTIONS " + Url() + " RTSP/1.0\r\nCSeq: 1\r\n"},
      {"a request, then quiet", Request("OPTIONS", Url(), "1")},
  };
  std::vector<std::unique_ptr<Client>> clients;
  for (const Case& k : cases) {
    clients.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(clients.back()->ok()) << k.what;
    if (!k.sent.empty()) {
      ASSERT_TRUE(clients.back()->Send(k.sent)) << k.what;
    }
  }
  Client holder(port_);
  const std::string id = Setup(&holder, 5000);
  ASSERT_FALSE(id.empty());
  for (size_t i = 0; i < clients.size(); ++i) EXPECT_TRUE(clients[i]->WaitClosed(10000)) << cases[i].what;
  // Five idle times later the holder is still served on its connection.
  EXPECT_FALSE(holder.WaitClosed(1500));
  EXPECT_EQ(200, holder.Ask(Request("GET_PARAMETER", Url(), "2", "Session: " + id + "\r\n")).status);
}

// RTCP on a session's server port refreshes it only when it comes from the
// client's own address and RTCP port.
TEST_F(RtspPeers, OnlyTheClientsRtcpKeepsItsSessionAlive) {
  Start(16);
  Push();
  // An even client port pair on 127.0.0.1.
  int rtp = -1, rtcp = -1, port = 0;
  for (int attempt = 0; attempt < 50 && rtcp < 0; ++attempt) {
    if (rtp >= 0) ::close(rtp);
    rtp = BoundUdp("127.0.0.1", 0);
    ASSERT_GE(rtp, 0);
    port = LocalPort(rtp);
    if (port % 2 == 0 && port < 65534) rtcp = BoundUdp("127.0.0.1", port + 1);
  }
  ASSERT_GE(rtcp, 0);
  Client c(port_);
  Reply setup;
  const std::string id = Setup(&c, port, &setup);
  ASSERT_FALSE(id.empty()) << setup.text();
  int server_rtp = 0, server_rtcp = 0;
  ASSERT_TRUE(ServerPorts(setup, &server_rtp, &server_rtcp));
  ASSERT_EQ(200, c.Ask(Request("PLAY", Url(), "2", "Session: " + id + "\r\n")).status);
  ASSERT_GT(Drain(rtp, 10000), 0) << "no RTP";
  const int64_t created = SessionExpiry(&server_, id.c_str());
  ASSERT_GT(created, 0);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(server_rtcp));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const uint8_t report[8] = {0x80, 201, 0, 1, 1, 2, 3, 4};  // an empty receiver report
  auto send_from = [&](int fd) {
    return ::sendto(fd, report, sizeof report, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(sizeof report);
  };
  struct Stranger {
    const char* what;
    const char* address;
    int port;
  };
  const Stranger strangers[] = {
      {"the client's address, another port", "127.0.0.1", 0},
      {"another address, the client's RTCP port", "127.0.0.2", port + 1},
  };
  for (const Stranger& k : strangers) {
    const int fd = BoundUdp(k.address, k.port);
    ASSERT_GE(fd, 0) << k.what;
    Drain(rtp, 0);
    ASSERT_TRUE(send_from(fd)) << k.what;
    // The send loop looks at the RTCP socket before each packet it sends.
    int packets = 0;
    while (packets < 3) {
      const int n = Drain(rtp, 10000);
      if (n == 0) break;
      packets += n;
    }
    ::close(fd);
    ASSERT_GE(packets, 3) << k.what;
    EXPECT_EQ(created, SessionExpiry(&server_, id.c_str())) << k.what;
  }
  ASSERT_TRUE(send_from(rtcp));
  EXPECT_TRUE(WaitFor([&] { return SessionExpiry(&server_, id.c_str()) >= created + 30; }))
      << SessionExpiry(&server_, id.c_str()) - created;
  ::close(rtp);
  ::close(rtcp);
}

}  // namespace
