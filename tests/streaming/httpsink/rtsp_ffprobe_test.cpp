// ffprobe against the RTSP handler over the doubles, served on a loopback
// socket the way a connection serves it: the described H.264 stream is
// set up over TCP interleaved, played, and listed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "raw_http.h"
#include "rtsp_doubles.h"
#include "testing.h"

using namespace velkhttpsink;
namespace rt = velkhttpsink::rtsptest;

namespace {

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Serves one RTSP client at a time on a port with a handler over doubles.
class DoubleServer {
 public:
  // The socket is listening before the thread starts, since Run reads listen_ without a lock. If
  // no port or socket is to be had, listen_ stays negative, no thread runs and ok() tells the
  // test.
  DoubleServer() {
    port_ = rawhttp::FreePort();
    if (port_ > 0) listen_ = rawhttp::ListenOn(port_);
    if (listen_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~DoubleServer() {
    // The order matters: the flag ends the loops, join waits for them, and only then is the socket
    // closed that Run polls.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) rawhttp::CloseSocket(listen_);
  }
  bool ok() const { return listen_ >= 0; }
  int port() const { return port_; }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(lock_);
    return calls_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // The short timeout lets the loop look at stop_ about every 20 ms, so the destructor doesn't
      // wait for a client that never comes.
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      Serve(fd);
      close(fd);
    }
  }

  // The doubles live as long as one connection, so each client starts with no sessions and its
  // first one is 12345678. The handler is declared after the objects it points to and is therefore
  // destroyed before them.
  void Serve(int fd) {
    rt::FakeMedia media;
    rt::FakeSessions sessions;
    CNetworkInfo connection;
    connection.localAddress = u"127.0.0.1";
    CRtspHandler handler(&media, &connection);
    handler.SetEventSink(&sessions);
    std::vector<uint8_t> in(8192), out(8192);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t got = recv(fd, in.data(), in.size(), 0);
      if (got <= 0) break;
      bool waiting = false;
      if (!handler.OnReceive(in.data(), uint32_t(got), nullptr, &waiting)) break;
      bool more = !waiting;
      while (more) {
        bool complete = false, closing = false, upgraded = false;
        while (!complete) {
          const uint32_t n = handler.OnSend(out.data(), uint32_t(out.size()), &complete, &closing, &upgraded);
          // A short send counts as a failure and ends the connection. MSG_NOSIGNAL turns a write
          // to a closed peer into an error return instead of a SIGPIPE that would end the test
          // process.
          if (n && send(fd, out.data(), n, MSG_NOSIGNAL) != ssize_t(n)) return;
        }
        if (closing) return;
        // The order of the conditions counts: OnReceive is called without bytes only when input is
        // pending, and a request that is still incomplete sends the loop back to recv.
        more = handler.HasPendingInput() && handler.OnReceive(nullptr, 0, nullptr, &waiting) && !waiting;
      }
      // The test's thread reads calls_ through Calls(), so the copy is made under the lock.
      std::lock_guard<std::mutex> l(lock_);
      calls_ = sessions.calls;
    }
  }

  int port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> calls_;
};

struct Transport {
  const char* name;       // -rtsp_transport
  const char* request;    // what ffprobe asks for (start of the value)
  const char* answered;   // our Transport line (start of the value)
};

class RtspFfprobe : public ::testing::TestWithParam<Transport> {};

TEST_P(RtspFfprobe, SetsUpPlaysAndListsTheDescribedStream) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  const Transport& t = GetParam();
  DoubleServer server;
  ASSERT_TRUE(server.ok());
  // No media follows PLAY: the read times out after a second and ffprobe
  // reports what the description said.
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/test";
  const std::string log = velktest::run_capture("timeout 30 ffprobe -v trace -timeout 1000000 -rtsp_transport " +
                                                std::string(t.name) + " " + url + " 2>&1 | grep -v 'ret=1 c='");
  EXPECT_TRUE(Has(log, "Stream #0:0, 0, 1/90000: Video: h264")) << log;
  // The format parameters were read.
  EXPECT_TRUE(Has(log, "RTP Profile IDC: 42 Profile IOP: c0 Level: 1e")) << log;
  // The control value of the description has been joined to the URL, and t.request is only the
  // start of the header, since the UDP client ports differ from run to run.
  EXPECT_TRUE(Has(log, "SETUP " + url + "/trackID=0 RTSP/1.0\r\nTransport: " + t.request)) << log;
  EXPECT_TRUE(Has(log, "line='Transport: " + std::string(t.answered))) << log;
  EXPECT_TRUE(Has(log, "line='Session: 12345678;timeout=60'")) << log;
  // OPTIONS, DESCRIBE and SETUP took the numbers 1 to 3.
  EXPECT_TRUE(Has(log, "line='CSeq: 4'")) << log;  // PLAY's answer
  EXPECT_TRUE(Has(log, "line='Range: npt=0.0-'")) << log;
  EXPECT_TRUE(Has(log, "line='RTP-Info: url=rtsp://127.0.0.1/test/trackID=0;seq=1000;rtptime=90000'")) << log;
  EXPECT_FALSE(Has(log, "method SETUP failed")) << log;
  EXPECT_FALSE(Has(log, "method PLAY failed")) << log;
  const std::vector<std::string> calls = server.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "play"), calls.end()) << ::testing::PrintToString(calls);
}

// The TCP answer ends in the quote with which ffmpeg closes its log line, so nothing may follow
// "unicast" there. The UDP answer is left open because port numbers follow.
INSTANTIATE_TEST_SUITE_P(Transports, RtspFfprobe,
                         ::testing::Values(Transport{"tcp", "RTP/AVP/TCP;unicast;interleaved=0-1", "RTP/AVP/TCP;unicast'"},
                                           Transport{"udp", "RTP/AVP/UDP;unicast;client_port=",
                                                     "RTP/AVP/UDP;unicast;client_port="}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

}  // namespace
