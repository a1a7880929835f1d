// The request handler without sockets: session expiry and the sweep that
// ends sessions, and the framing of received bytes into requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtsp_control.h"

using namespace velkrtsp;

namespace {

// Port pairs that are sockets of no port; counts the binds.
class FakeIo : public RequestIo {
 public:
  // Hands out real datagram sockets that are never bound, so the handler has valid handles to keep
  // and close without taking a port of the machine. The reported port is a fixed 7000.
  bool BindPortPair(SOCKET* rtp, SOCKET* rtcp, uint16_t* port) override {
    // Counted before the sockets are made, so a failed attempt counts too. The tests compare this
    // number with the clients made.
    ++binds;
    *rtp = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    *rtcp = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    *port = 7000;
    return *rtp != INVALID_SOCKET && *rtcp != INVALID_SOCKET;
  }
  int binds = 0;
};

class RtspRequestHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    // FakeIo creates Winsock sockets, so this has to run before the first SETUP.
    WSAStartup(MAKEWORD(2, 2), &data);
    server_.max_clients = 4;
    streamer_ = VelkRtspStreamerCreate(&server_, "live");
    ASSERT_NE(nullptr, streamer_);
    // The server's list owns the streamer from here on. streamer_ is only a borrowed pointer, good
    // until TearDown stops the server.
    server_.streamers.emplace_back(streamer_);
    int payload = 0;
    VLQ_RTSP_PAYLOAD_INFO info{1000, 0, 0};
    // The first track of a streamer gets payload number 96, which is why the requests below
    // address trackID=96.
    ASSERT_EQ(0, AddTrack(streamer_, VLQ_RTSP_MEDIA_VIDEO, &payload, &info));
    connection_.server = &server_;
    strcpy(connection_.local_address, "10.0.0.1");
    connection_.local_port = 554;
    connection_.peer.sin_family = AF_INET;
    connection_.peer.sin_addr.s_addr = htonl(0x7F000001);
    strcpy(connection_.peer_address, "127.0.0.1");
  }
  void TearDown() override { StopServer(&server_); }

  std::string Ask(const std::string& request) {
    return HandleRtspRequest(&server_, &connection_, request.data(), request.size(), &io_);
  }
  // Counts clients over every track and group, whether they play or not. The sender list stays
  // locked while each group's own client lock is taken inside it.
  size_t Clients() {
    size_t n = 0;
    CAutoLock lock(&streamer_->senders_mutex);
    for (auto& sender : streamer_->senders)
      for (auto& group : sender->groups) {
        CGiveWayAutoLock clients(&group->clients_mutex);
        n += group->clients.size();
      }
    return n;
  }
  // Sets up track 96 in a new session and returns the session id, or an empty string if the reply
  // carries none. The 9 skips "Session: ", and the fixed length leaves out whatever follows the id
  // in that header.
  std::string SetupTrack() {
    const std::string reply = Ask(
        "SETUP rtsp://h/live/trackID=96 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");
    const size_t at = reply.find("Session: ");
    return at == std::string::npos ? "" : reply.substr(at + 9, kSessionIdLength);
  }

  RtspServer server_;
  RtspStreamer* streamer_ = nullptr;
  RtspConnection connection_;
  FakeIo io_;
};

TEST_F(RtspRequestHandler, SessionsExpireSixtySecondsAfterSetupAndNinetyAfterRefresh) {
  // The clock is read on both sides of the request, so a second that ticks over in between cannot
  // fail the test.
  const int64_t before = NowSeconds();
  const std::string id = SetupTrack();
  const int64_t after = NowSeconds();
  ASSERT_EQ(kSessionIdLength, id.size());
  EXPECT_EQ(1, io_.binds);
  EXPECT_EQ(1u, Clients());
  const int64_t expiry = SessionExpiry(&server_, id.c_str());
  EXPECT_GE(expiry, before + 60);
  EXPECT_LE(expiry, after + 60);

  const int64_t t0 = NowSeconds();
  // A request that names the session moves its expiry to 90 seconds from now, in place of the 60
  // that SETUP gave.
  Ask("GET_PARAMETER rtsp://h/live RTSP/1.0\r\nCSeq: 2\r\nSession: " + id + "\r\n\r\n");
  const int64_t refreshed = SessionExpiry(&server_, id.c_str());
  EXPECT_GE(refreshed, t0 + 90);
  EXPECT_LE(refreshed, NowSeconds() + 90);

  // PLAY is sent twice on purpose: the second must not count the same client as playing again.
  Ask("PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\nSession: " + id + "\r\n\r\n");
  Ask("PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 4\r\nSession: " + id + "\r\n\r\n");
  EXPECT_EQ(1, streamer_->playing.load());

  // Due at its expiry, gone a second after, with its client and its count.
  EXPECT_EQ(0, SweepSessions(&server_, refreshed));
  EXPECT_EQ(1u, Clients());
  EXPECT_EQ(1, SweepSessions(&server_, refreshed + 1));
  // -1 is the answer for an id that no session has.
  EXPECT_EQ(-1, SessionExpiry(&server_, id.c_str()));
  EXPECT_EQ(0u, Clients());
  EXPECT_EQ(0, streamer_->playing.load());
  EXPECT_EQ("RTSP/1.0 454 Session Not Found\r\nCSeq: 5\r\n\r\n",
            Ask("PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n"));
}

TEST_F(RtspRequestHandler, SetupBindsOnlyWhenItMakesAClient) {
  const std::string transport = "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n";
  // No sender for the track, a session of another peer, the limit.
  Ask("SETUP rtsp://h/live/trackID=97 RTSP/1.0\r\nCSeq: 1\r\n" + transport + "\r\n");
  // A Transport header on a method other than SETUP must not bind anything either.
  Ask("OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 1\r\n" + transport + "\r\n");
  EXPECT_EQ(0, io_.binds);
  const std::string id = SetupTrack();
  ASSERT_EQ(1, io_.binds);
  connection_.peer.sin_addr.s_addr = htonl(0x7F000002);
  EXPECT_EQ("RTSP/1.0 454 Session Not Found\r\nCSeq: 2\r\n\r\n",
            Ask("SETUP rtsp://h/live/trackID=96 RTSP/1.0\r\nCSeq: 2\r\n" + transport + "Session: " + id + "\r\n\r\n"));
  // With a limit of 0 the new SETUP is over it, and it must be refused before a port pair is
  // bound: binds stays at 1.
  server_.max_clients = 0;
  EXPECT_EQ("RTSP/1.0 403 Forbidden\r\nCSeq: 3\r\n\r\n", Ask("SETUP rtsp://h/live/trackID=96 RTSP/1.0\r\nCSeq: 3\r\n" +
                                                  transport + "\r\n"));
  EXPECT_EQ(1, io_.binds);
  EXPECT_EQ(1u, Clients());
}

// Sessions that never play are bounded by the connection limit, and a
// session sets a track up once.
TEST_F(RtspRequestHandler, SetupsAreBounded) {
  const std::string transport = "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n";
  const std::string id = SetupTrack();
  ASSERT_FALSE(id.empty());
  // The session already has track 96, so a second SETUP of it is refused and the session keeps its
  // one client.
  EXPECT_EQ("RTSP/1.0 403 Forbidden\r\nCSeq: 2\r\n\r\n",
            Ask("SETUP rtsp://h/live/trackID=96 RTSP/1.0\r\nCSeq: 2\r\n" + transport + "Session: " + id + "\r\n\r\n"));
  // Each from a connection of its own: one connection holds few sessions.
  for (size_t i = 1; i < ConnectionLimit(&server_); ++i) {
    // A new serial makes the one connection object count as another connection. The loop starts at
    // 1 because the session made above already takes one place.
    connection_.serial = i;
    ASSERT_FALSE(SetupTrack().empty()) << i;
  }
  // This serial is new as well, so the refusal comes from the total and not from what one
  // connection may hold.
  connection_.serial = ConnectionLimit(&server_);
  EXPECT_EQ("", SetupTrack());
  // Clients and binds both equal the limit, so neither refused SETUP left a client or a bound pair
  // behind.
  EXPECT_EQ(ConnectionLimit(&server_), Clients());
  EXPECT_EQ(static_cast<int>(ConnectionLimit(&server_)), io_.binds);
}

TEST_F(RtspRequestHandler, FramingAcrossPieces) {
  std::vector<std::string> replies;
  auto send = [&](const std::string& r) {
    replies.push_back(r);
    return true;
  };
  const std::string request = "OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  // One byte at a time: no reply may come before the blank line completes the head, and nothing
  // may stay in pending afterwards.
  for (char c : request) ASSERT_TRUE(ConsumeReceived(&server_, &connection_, &c, 1, &io_, send));
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(0u, replies[0].find("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"));
  EXPECT_TRUE(connection_.pending.empty());

  // Stray line ends, a body cut in two, and the request after it.
  replies.clear();
  // The body is announced as 6 bytes but only "ab" is here, so the request has to wait without a
  // reply.
  const std::string two = "\r\nGET_PARAMETER rtsp://h/live RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 6\r\n\r\nab";
  ASSERT_TRUE(ConsumeReceived(&server_, &connection_, two.data(), two.size(), &io_, send));
  EXPECT_TRUE(replies.empty());
  // "cd" and its line end are the 4 missing body bytes. The next request starts right after them
  // and uses bare line feeds, which are accepted too.
  const std::string rest = "cd\r\nOPTIONS rtsp://h/live RTSP/1.0\nCSeq: 3\n\n";
  ASSERT_TRUE(ConsumeReceived(&server_, &connection_, rest.data(), rest.size(), &io_, send));
  ASSERT_EQ(2u, replies.size());
  EXPECT_NE(std::string::npos, replies[0].find("CSeq: 2\r\n"));
  EXPECT_NE(std::string::npos, replies[1].find("CSeq: 3\r\n"));

  // A head of exactly the limit is taken, one byte more is not.
  for (size_t size : {kMaxRequestHead, kMaxRequestHead + 1}) {
    replies.clear();
    connection_.pending.clear();
    const std::string start = "OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 4\r\nX: ";
    // The 4 taken off is the closing blank line, so the head comes out at exactly the wanted size.
    const std::string head = start + std::string(size - start.size() - 4, 'x') + "\r\n\r\n";
    ASSERT_EQ(size, head.size());
    // An oversized head still gets one reply, but the false result tells the caller not to keep
    // the connection.
    const bool kept = ConsumeReceived(&server_, &connection_, head.data(), head.size(), &io_, send);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(size == kMaxRequestHead, kept);
    EXPECT_EQ(size == kMaxRequestHead ? 0u : std::string::npos, replies[0].find("RTSP/1.0 200 OK")) << replies[0];
  }
}

TEST(RtspReasonPhrase, Table) {
  EXPECT_STREQ("OK", ReasonPhrase(200));
  EXPECT_STREQ("Request Time-out", ReasonPhrase(408));
  EXPECT_STREQ("Aggregate operation not allowed", ReasonPhrase(459));
  EXPECT_STREQ("Option not supported", ReasonPhrase(551));
  // A code without a phrase gives an empty string and not null, which EXPECT_STREQ would tell
  // apart.
  EXPECT_STREQ("", ReasonPhrase(306));
  EXPECT_STREQ("", ReasonPhrase(0));
}

}  // namespace
