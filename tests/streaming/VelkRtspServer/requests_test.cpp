// The server end to end over real TCP: the exports' results, the replies
// to well-formed and malformed requests, framing, sessions, limits and
// stopping with clients attached.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "fixture.h"
#include "raw_http.h"
#include "rtsp_client.h"

using namespace rtsptest;

namespace {

// Runs the server inside the test process and checks it through its exported functions and over
// loopback TCP, often comparing a whole reply text. Tests use the fixture's Start, which leaves
// the server in server_ and its port in port_, add a stream, then let Client objects send requests
// and read replies. The id that SETUP returns goes into the later PLAY, GET_PARAMETER and
// TEARDOWN, so those tests depend on the order of their requests. Since both sides share one
// process, some tests also measure descriptors, thread wake-ups and resource limits, and those
// figures include the test's own use.
const char kTransport[] = "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n";

// Waits for a condition with a generous deadline.
template <class F>
bool WaitFor(F f, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Checked once more after the deadline, so a condition that came true during the last sleep
  // still counts, and a timeout of 0 still evaluates it once.
  return f();
}

// Voluntary context switches of every thread of this process so far.
long ThreadSleeps() {
  // The sum covers the threads alive at the moment of reading. A thread that ends takes its count
  // with it, so two readings compare well only while no thread ends between them.
  long sum = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* t = readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + t->d_name + "/status");
    // rfind with position 0 is a prefix test, so the "nonvoluntary_ctxt_switches:" line does not
    // match. The prefix is 24 characters long, and atol skips the blank before the number.
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::atol(line.c_str() + 24);
  }
  closedir(tasks);
  return sum;
}

// An id is exactly 20 decimal digits. An empty string fails, so a reply that carries no session
// fails this check too.
bool IsSessionId(const std::string& id) {
  if (id.size() != 20) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exports.

TEST_F(RtspServerApi, InitResults) {
  StartWinsock();
  // A marker value rather than null, so the later checks can tell that a failed Init left the
  // caller's handle as it was.
  void* s = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerInit(nullptr, "", 8554, 1));
  const int port = rawhttp::FreePort();
  // Only the missing handle pointer gives INVALID_PARAM. A null address and a limit of 1025 both
  // give CREATE_FAILED. The 1025 marks the upper edge, since the Start at the end succeeds with
  // 1024.
  EXPECT_EQ(VLQ_RTSP_EC_CREATE_FAILED, VelkRtspServerInit(&s, nullptr, port, 1));
  EXPECT_EQ(VLQ_RTSP_EC_CREATE_FAILED, VelkRtspServerInit(&s, "", port, 1025));
  EXPECT_EQ(reinterpret_cast<void*>(0x1), s);
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerUninit(nullptr));

  // A port another socket holds without address reuse.
  const int holder = rawhttp::ListenOn(0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // The holder was opened on port 0, so the system chose its port. It has to be read back before
  // Init can be pointed at it.
  ASSERT_EQ(0, getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len));
  EXPECT_EQ(VLQ_RTSP_EC_BIND_FAILED, VelkRtspServerInit(&s, "", ntohs(a.sin_port), 1));
  EXPECT_EQ(reinterpret_cast<void*>(0x1), s);
  rawhttp::CloseSocket(holder);
  // An address text that is not one of this machine's.
  EXPECT_EQ(VLQ_RTSP_EC_BIND_FAILED, VelkRtspServerInit(&s, "not.an.address", port, 1));

  Start(VLQ_RTSP_MAX_CLIENTS);  // 1024 is taken
}

// Goes through the stream exports in the order of a stream's life: add, query, push, remove, add
// again. The steps build on each other, for instance the second "live" is refused only because the
// first is still registered.
TEST_F(RtspServerApi, UriAndStatusResults) {
  Start();
  EXPECT_EQ(nullptr, VelkRtspServerAddUri(nullptr, "a"));
  EXPECT_EQ(nullptr, VelkRtspServerAddUri(server_, nullptr));
  EXPECT_EQ(nullptr, VelkRtspServerAddUri(server_, std::string(1025, 'n').c_str()));
  void* live = VelkRtspServerAddUri(server_, "live");
  ASSERT_NE(nullptr, live);
  EXPECT_EQ(nullptr, VelkRtspServerAddUri(server_, "live"));

  // A fresh stream: not ready, nobody playing, nothing sent.
  EXPECT_EQ(VLQ_RTSP_STATE_NOT_READY, Status(live, VLQ_RTSP_STATUS_STATE));
  EXPECT_EQ(0, Status(live, VLQ_RTSP_STATUS_CLIENTS));
  // Filled with 77 beforehand, so reading 0 afterwards shows that the call wrote the value and did
  // not just leave it alone.
  VLQ_RTSP_STATUS rate{VLQ_RTSP_STATUS_BITRATE, 77};
  EXPECT_EQ(0, VelkRtspServerGetStatus(live, &rate));
  EXPECT_EQ(0u, rate.ullValue);
  // Status kind 4 is not accepted, and the value field must come back unchanged, which is why it
  // starts as something recognisable.
  VLQ_RTSP_STATUS odd{4, 0x1234};
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerGetStatus(live, &odd));
  EXPECT_EQ(0x1234u, odd.ullValue);
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerGetStatus(nullptr, &odd));
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerGetStatus(live, nullptr));

  const unsigned char unit[4] = {0, 0, 0, 1};
  // A null stream, null data and a negative size each give -1. Payload type 98 gives 0 although no
  // track has been added to this stream, so a result of 0 does not prove that a unit reached a
  // track.
  EXPECT_EQ(-1, VelkRtspServerPushData(nullptr, 96, unit, 4, 0));
  EXPECT_EQ(-1, VelkRtspServerPushData(live, 96, nullptr, 4, 0));
  EXPECT_EQ(-1, VelkRtspServerPushData(live, 96, unit, -1, 0));
  EXPECT_EQ(0, VelkRtspServerPushData(live, 98, unit, 4, 0));

  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerRemoveUri(server_, nullptr));
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerRemoveUri(nullptr, "live"));
  // Stream names are compared with their case, so "LIVE" does not remove "live".
  EXPECT_EQ(VLQ_RTSP_EC_FAILED, VelkRtspServerRemoveUri(server_, "LIVE"));
  EXPECT_EQ(VLQ_RTSP_EC_FAILED, VelkRtspServerRemoveUri(server_, "other"));
  EXPECT_EQ(0, VelkRtspServerRemoveUri(server_, "live"));
  EXPECT_EQ(VLQ_RTSP_EC_FAILED, VelkRtspServerRemoveUri(server_, "live"));
  EXPECT_NE(nullptr, VelkRtspServerAddUri(server_, "live"));  // the name is free again

  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerRemovePayloadType(nullptr, 96));
  int payload = 0;
  VLQ_RTSP_PAYLOAD_INFO info{};
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerAddPayloadType(nullptr, 2, &payload, &info));
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerAddPayloadType(live, 2, nullptr, &info));
  EXPECT_EQ(VLQ_RTSP_EC_INVALID_PARAM, VelkRtspServerAddPayloadType(live, 2, &payload, nullptr));
}

// ---------------------------------------------------------------------------
// Replies.

TEST_F(RtspServerApi, OptionsReplyIsExact) {
  Start();
  AddStream("live", false);
  Client c(port_);
  ASSERT_TRUE(c.ok());
  // The whole text is compared, so another header, a changed order or a different method list
  // fails the test.
  const Reply r = c.Ask(Request("OPTIONS", Url("live"), "2"));
  EXPECT_EQ("RTSP/1.0 200 OK\r\nCSeq: 2\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,GET_PARAMETER\r\n\r\n", r.text());
}

// Requests answered with the bare error reply (or echoed), one connection
// for all: an error reply leaves the connection open.
TEST_F(RtspServerApi, RefusedRequests) {
  Start();
  AddStream("live", true);
  struct Case {
    const char* what;
    std::string request;
    std::string reply;
  };
  // Refusals carry the request's CSeq when it has a readable one.
  auto refused = [](const char* status, const char* cseq = nullptr) {
    return std::string("RTSP/1.0 ") + status + "\r\n" + (cseq ? std::string("CSeq: ") + cseq + "\r\n" : "") + "\r\n";
  };
  const std::string bad = refused("400 Bad Request");
  const std::string setup_url = Url("live") + "/trackID=96";
  const Case cases[] = {
      {"no CSeq", "OPTIONS " + Url("live") + " RTSP/1.0\r\nUser-Agent: t\r\n\r\n", bad},
      {"unknown stream", Request("OPTIONS", Url("other"), "3"), refused("404 Not Found", "3")},
      {"empty path", Request("OPTIONS", "rtsp://127.0.0.1:" + std::to_string(port_), "3"),
       refused("404 Not Found", "3")},
      {"interleaved", Request("SETUP", setup_url, "4", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
       refused("461 Unsupported transport", "4")},
      {"SETUP without ports", Request("SETUP", setup_url, "4", "Transport: RTP/AVP;unicast\r\n"),
       refused("400 Bad Request", "4")},
      {"client port of 6 digits", Request("SETUP", setup_url, "4", "Transport: RTP/AVP;client_port=123456-7\r\n"),
       refused("400 Bad Request", "4")},
      {"CSeq of 8", Request("OPTIONS", Url("live"), "12345678"), bad},
      {"CSeq of 7", Request("OPTIONS", Url("live"), "1234567"),
       "RTSP/1.0 200 OK\r\nCSeq: 1234567\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,GET_PARAMETER\r\n\r\n"},
      {"unknown session", Request("SETUP", setup_url, "5", std::string(kTransport) + "Session: 12345678901234567890\r\n"),
       refused("454 Session Not Found", "5")},
      {"long session", Request("PLAY", Url("live"), "5", "Session: " + std::string(300, '7') + "\r\n"),
       refused("454 Session Not Found", "5")},
      {"unknown method", Request("RECORD", Url("live"), "6"), refused("400 Bad Request", "6")},
      {"no blank early", std::string(40, 'A') + " " + Url("live") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n",
       refused("400 Bad Request", "1")},
      {"no URL", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", refused("400 Bad Request", "1")},
      {"long path", Request("OPTIONS", Url(std::string(1100, 'p')), "1"), refused("404 Not Found", "1")},
      {"CSeq with a line break inside", "OPTIONS * RTSP/1.0\r\nCSeq: 1\rX: y\r\n\r\n", refused("400 Bad Request", "1")},
  };
  Client c(port_);
  ASSERT_TRUE(c.ok());
  for (const Case& k : cases) EXPECT_EQ(k.reply, c.Ask(k.request).text()) << k.what;
}

// Neither SETUP carries a Session header, so each one makes a session of its own with its own pair
// of server ports, although both name the same client ports and come from one connection.
TEST_F(RtspServerApi, SetupBindsRisingPortPairs) {
  Start();
  AddStream("live", true);
  Client c(port_);
  const std::string url = Url("live") + "/trackID=96";
  const Reply first = c.Ask(Request("SETUP", url, "3", kTransport));
  const Reply second = c.Ask(Request("SETUP", url, "4", kTransport));
  ASSERT_EQ(200, first.status) << first.text();
  ASSERT_EQ(200, second.status) << second.text();
  int a = 0, b = 0, x = 0, y = 0;
  ASSERT_TRUE(ServerPorts(first, &a, &b));
  ASSERT_TRUE(ServerPorts(second, &x, &y));
  // Other tests take and free pairs meanwhile, so only this holds: each
  // pair is even and odd from 6970 up, and the two differ.
  EXPECT_GE(a, 6970);
  EXPECT_EQ(0, a % 2);
  EXPECT_EQ(a + 1, b);
  EXPECT_GE(x, 6970);
  EXPECT_EQ(0, x % 2);
  EXPECT_EQ(x + 1, y);
  EXPECT_NE(x, a);
  // The server holds all four ports on the any-address.
  for (int port : {a, b, x, y}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed address is INADDR_ANY, so this bind collides with whatever holds the port. It
    // must fail for each of the four ports while the sessions exist.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_NE(0, ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any)) << port;
    ::close(fd);
  }
  // The request said RTP/AVP and the reply names RTP/AVP/UDP, with the client's ports repeated
  // ahead of what the server adds.
  EXPECT_NE(std::string::npos, first.Header("Transport").find("RTP/AVP/UDP;unicast;client_port=5000-5001;"));
  EXPECT_NE(std::string::npos, first.Header("Transport").find(";ssrc="));
  EXPECT_EQ("Stravona/1.0.0.1", first.Header("Server"));
  EXPECT_TRUE(IsSessionId(SessionOf(first)));
  EXPECT_NE(SessionOf(first), SessionOf(second));
  EXPECT_NE(std::string::npos, first.head.find(";timeout=60\r\n"));
}

// A five-digit track number is answered with 200 and a Transport header of zeros, server_port=0-0
// and ssrc=0, but no socket is opened for it. A 200 to SETUP therefore does not mean that media
// can flow.
TEST_F(RtspServerApi, FiveDigitTrackMakesNoClient) {
  Start();
  AddStream("live", true);
  Client c(port_);
  // The first session may open the random source for good.
  ASSERT_EQ(200, c.Ask(Request("SETUP", Url("live") + "/trackID=12345", "2", kTransport)).status);
  // Taken after the first such SETUP, so descriptors that are opened once and kept do not count
  // against the second one.
  const int before = OpenDescriptors();
  const Reply r = c.Ask(Request("SETUP", Url("live") + "/trackID=12345", "3", kTransport));
  ASSERT_EQ(200, r.status) << r.text();
  EXPECT_NE(std::string::npos,
            r.Header("Transport").find("client_port=5000-5001;server_port=0-0;ssrc=0"))
      << r.Header("Transport");
  EXPECT_EQ(before, OpenDescriptors());
}

// A client_port header on anything but a SETUP that makes a client binds
// nothing.
TEST_F(RtspServerApi, ClientPortOutsideSetupOpensNoSocket) {
  Start();
  AddStream("live", true);
  Client c(port_);
  // One full exchange before the baseline makes sure the connection has been accepted and its
  // descriptor is already in the count.
  ASSERT_EQ(200, c.Ask(Request("OPTIONS", Url("live"), "1")).status);
  const int before = OpenDescriptors();
  std::string batch;
  // All 500 requests go out in one batch, and each carries its index as CSeq so the reading loop
  // can check that no reply is lost or out of order.
  for (int i = 0; i < 500; ++i) batch += Request("OPTIONS", Url("live"), std::to_string(i), kTransport);
  ASSERT_TRUE(c.Send(batch));
  for (int i = 0; i < 500; ++i) {
    Reply r;
    ASSERT_TRUE(c.Read(&r)) << i;
    ASSERT_EQ(std::to_string(i), r.Header("CSeq"));
  }
  // A port pair kept for each request would add 1000 descriptors, so the slack of 2 hides nothing
  // of that kind.
  EXPECT_LE(OpenDescriptors(), before + 2);
  // Nor does a SETUP that is refused.
  EXPECT_EQ(454, c.Ask(Request("SETUP", Url("live") + "/trackID=96", "9",
                               std::string(kTransport) + "Session: 11111111111111111111\r\n"))
                     .status);
  EXPECT_LE(OpenDescriptors(), before + 2);
}

TEST_F(RtspServerApi, GetParameterKeepsTheSession) {
  Start();
  AddStream("live", true);
  Client c(port_);
  const Reply setup = c.Ask(Request("SETUP", Url("live") + "/trackID=96", "1", kTransport));
  ASSERT_EQ(200, setup.status);
  const std::string id = SessionOf(setup);
  const Reply r = c.Ask(Request("GET_PARAMETER", Url("live"), "2", "Session: " + id + "\r\n"));
  // The reply repeats the session id with its timeout, and the whole text is compared. With no
  // Session header the same method still gets 200.
  EXPECT_EQ("RTSP/1.0 200 OK\r\nCSeq: 2\r\nCache-Control: no-cache\r\nSession: " + id + ";timeout=60\r\n\r\n",
            r.text());
  // A missing session is ignored.
  EXPECT_EQ(200, c.Ask(Request("GET_PARAMETER", Url("live"), "3")).status);
}

// Counting playing sessions: once per session however many PLAYs, the
// limit, and TEARDOWN taking the count back.
TEST_F(RtspServerApi, ClientLimitAndPlayCount) {
  Start(1);
  void* live = AddStream("live", true);
  Client a(port_), b(port_);
  const std::string url = Url("live") + "/trackID=96";
  const Reply setup = a.Ask(Request("SETUP", url, "1", kTransport));
  ASSERT_EQ(200, setup.status);
  const std::string id = SessionOf(setup);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(200, a.Ask(Request("PLAY", Url("live"), std::to_string(2 + i), "Session: " + id + "\r\n")).status);
  EXPECT_EQ(1, Status(live, VLQ_RTSP_STATUS_CLIENTS));
  EXPECT_EQ("RTSP/1.0 403 Forbidden\r\nCSeq: 1\r\n\r\n", b.Ask(Request("SETUP", url, "1", kTransport)).text());
  const Reply down = a.Ask(Request("TEARDOWN", Url("live"), "9", "Session: " + id + "\r\n"));
  EXPECT_EQ("RTSP/1.0 200 OK\r\nCSeq: 9\r\nCache-Control: no-cache\r\n\r\n", down.text());
  EXPECT_EQ(0, Status(live, VLQ_RTSP_STATUS_CLIENTS));
  EXPECT_EQ(454, a.Ask(Request("PLAY", Url("live"), "10", "Session: " + id + "\r\n")).status);
  EXPECT_EQ(200, b.Ask(Request("SETUP", url, "2", kTransport)).status);
}

// SETUPs on one connection that make no client hold no session, and one
// connection holds few sessions: neither keeps other clients out.
TEST_F(RtspServerApi, OneConnectionCannotFillTheSessionTable) {
  Start();  // room for 32 sessions
  AddStream("live", true);
  struct Case {
    const char* what;
    const char* track;
  };
  const Case cases[] = {{"a track the stream lacks", "98"}, {"the stream's track", "96"}};
  for (const Case& k : cases) {
    Client greedy(port_);
    int sessions = 0;
    // Each SETUP lacks a Session header and so asks for a new session. 40 attempts are more than
    // the 32 places, so without a limit for each connection this loop would fill the table.
    for (int i = 0; i < 40; ++i) {
      const Reply r =
          greedy.Ask(Request("SETUP", Url("live") + "/trackID=" + k.track, std::to_string(i), kTransport));
      ASSERT_NE(-1, r.status) << k.what << " " << i;
      if (!SessionOf(r).empty()) ++sessions;
    }
    EXPECT_LE(sessions, 2) << k.what;
    // The greedy connection is still open here, so whatever sessions it holds still take up room
    // when the other client asks.
    Client other(port_);
    const Reply r = other.Ask(Request("SETUP", Url("live") + "/trackID=96", "1", kTransport));
    EXPECT_EQ(200, r.status) << k.what;
    EXPECT_TRUE(IsSessionId(SessionOf(r))) << k.what << "\n" << r.text();
    // Gives the session back, so the second case does not start with one left over from the first.
    other.Ask(Request("TEARDOWN", Url("live"), "2", "Session: " + SessionOf(r) + "\r\n"));
  }
}

TEST_F(RtspServerApi, PlayWithoutSessionIsRefused) {
  Start();
  AddStream("live", true);
  Client c(port_);
  EXPECT_EQ("RTSP/1.0 454 Session Not Found\r\nCSeq: 1\r\n\r\n", c.Ask(Request("PLAY", Url("live"), "1")).text());
  // The connection goes on.
  EXPECT_EQ(200, c.Ask(Request("OPTIONS", Url("live"), "2")).status);
}

// A limit of 0 is taken literally as no clients, not as no limit.
TEST_F(RtspServerApi, ZeroLimitRefusesEverySetup) {
  Start(0);
  AddStream("live", true);
  Client c(port_);
  EXPECT_EQ(403, c.Ask(Request("SETUP", Url("live") + "/trackID=96", "1", kTransport)).status);
}

// The second SETUP sends the id from the first, which puts both tracks into one session. One PLAY
// then has to cover both, with track 96 first in RTP-Info.
TEST_F(RtspServerApi, PlayListsBothTracksInOrder) {
  Start();
  AddStream("live", true, true);
  Client c(port_);
  const Reply v = c.Ask(Request("SETUP", Url("live") + "/trackID=96", "1", kTransport));
  ASSERT_EQ(200, v.status);
  const std::string id = SessionOf(v);
  const Reply a = c.Ask(Request("SETUP", Url("live") + "/trackID=97", "2",
                                "Transport: RTP/AVP;unicast;client_port=5002-5003\r\nSession: " + id + "\r\n"));
  ASSERT_EQ(200, a.status) << a.text();
  EXPECT_EQ(id, SessionOf(a));
  const Reply play = c.Ask(Request("PLAY", Url("live"), "3", "Session: " + id + "\r\n"));
  ASSERT_EQ(200, play.status);
  const std::string info = play.Header("RTP-Info");
  const std::string prefix = "rtsp://127.0.0.1:" + std::to_string(port_) + "/live/trackID=";
  const size_t first = info.find("url=" + prefix + "96;seq=");
  const size_t second = info.find(", url=" + prefix + "97;seq=");
  // The entry for track 96 must open the header value, and the one for track 97 is searched for
  // with its leading comma, which fixes the order and the separator.
  EXPECT_EQ(0u, first) << info;
  EXPECT_NE(std::string::npos, second) << info;
  EXPECT_EQ(0u, play.head.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\nCache-Control: no-cache\r\nRTP-Info: ", 0));
  EXPECT_NE(std::string::npos, play.head.find("\r\nSession: " + id + ";timeout=60\r\n\r\n"));
}

// The description's address and control URL are those of the connection
// that asks, not of the last OPTIONS.
TEST_F(RtspServerApi, DescribeUsesTheAskingConnection) {
  Start();
  // The parameters are pushed before anyone asks, because a DESCRIBE would otherwise wait for
  // them.
  ASSERT_TRUE(PushParameters(AddStream("live", true), 96));
  Client first(port_, "127.0.0.1");
  ASSERT_EQ(200, first.Ask(Request("OPTIONS", Url("live"), "1")).status);
  Client other(port_, "127.0.0.2");
  ASSERT_TRUE(other.ok());
  const Reply r = other.Ask(Request("DESCRIBE", Url("live", "127.0.0.2"), "2"));
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("application/sdp", r.Header("Content-Type"));
  EXPECT_EQ(std::to_string(r.body.size()), r.Header("Content-Length"));
  EXPECT_NE(std::string::npos, r.body.find(" IN IP4 127.0.0.2\r\n")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("a=control:rtsp://127.0.0.2:" + std::to_string(port_) + "/live/\r\n"))
      << r.body;
}

// A DESCRIBE waits while a track's parameters are unknown, then describes
// them; one still waiting when its stream is removed is answered 404.
TEST_F(RtspServerApi, DescribeWaitsForTheParameters) {
  Start();
  void* live = AddStream("live", true, true);
  Client c(port_);
  // Both requests go out together. The OPTIONS reply shows that the connection is being served
  // before the parameters are pushed, and the DESCRIBE behind it gets its reply in turn.
  ASSERT_TRUE(c.Send(Request("OPTIONS", Url("live"), "1") + Request("DESCRIBE", Url("live"), "2")));
  Reply options;
  ASSERT_TRUE(c.Read(&options));
  EXPECT_EQ(200, options.status);
  ASSERT_TRUE(PushParameters(live, 96, 97));
  Reply r;
  ASSERT_TRUE(c.Read(&r));
  ASSERT_EQ(200, r.status);
  // These values come from the units pushed above, so the reply cannot have been put together
  // before the parameters were known.
  EXPECT_NE(std::string::npos, r.body.find("profile-level-id=42C01E;sprop-parameter-sets=Z0LAHqo=,aM44gA==;"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("config=1190;")) << r.body;

  // Nothing is pushed to this stream, so its description stays incomplete and only the removal can
  // end the wait.
  AddStream("idle", true);
  Client waiting(port_);
  ASSERT_TRUE(waiting.Send(Request("DESCRIBE", Url("idle"), "1")));
  // Removed while the request waits (whichever comes first, the answer
  // is 404).
  EXPECT_EQ(0, VelkRtspServerRemoveUri(server_, "idle"));
  Reply gone;
  ASSERT_TRUE(waiting.Read(&gone));
  EXPECT_EQ(404, gone.status);
}

// ---------------------------------------------------------------------------
// Framing.

TEST_F(RtspServerApi, SplitRequestIsAnsweredOnce) {
  Start();
  AddStream("live", false);
  Client c(port_);
  const std::string request = Request("OPTIONS", Url("live"), "7");
  // The first 20 characters end inside the URL, so the server holds an unfinished request line and
  // must stay quiet until the rest arrives.
  ASSERT_TRUE(c.Send(request.substr(0, 20)));
  EXPECT_TRUE(c.Quiet(150));
  ASSERT_TRUE(c.Send(request.substr(20)));
  Reply r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("7", r.Header("CSeq"));
  // Silence after the reply shows that the two pieces were not taken for two requests.
  EXPECT_TRUE(c.Quiet(200));
}

// Five requests in one send must give five replies in the order sent. The body "CSeq: 99" with its
// CRLF is exactly the 10 bytes announced. If it were not skipped, it would run into the head of
// the fifth request and spoil that reply.
TEST_F(RtspServerApi, PipelinedRequestsAnsweredInOrder) {
  Start();
  AddStream("live", false);
  Client c(port_);
  // Two with CRLF, one with bare line feeds, one with a body.
  ASSERT_TRUE(c.Send(Request("OPTIONS", Url("live"), "1") + Request("OPTIONS", Url("other"), "2") +
                     "OPTIONS " + Url("live") + " RTSP/1.0\nCSeq: 3\n\n" +
                     Request("GET_PARAMETER", Url("live"), "4", "Content-Length: 10\r\n") + "CSeq: 99\r\n" +
                     Request("OPTIONS", Url("live"), "5")));
  Reply r1, r2, r3, r4, r5;
  ASSERT_TRUE(c.Read(&r1));
  ASSERT_TRUE(c.Read(&r2));
  ASSERT_TRUE(c.Read(&r3));
  ASSERT_TRUE(c.Read(&r4));
  ASSERT_TRUE(c.Read(&r5));
  EXPECT_EQ("1", r1.Header("CSeq"));
  // The 404 has no CSeq, so only its place and status show that it belongs to the second request.
  EXPECT_EQ(404, r2.status);
  EXPECT_EQ(200, r3.status);
  EXPECT_EQ("3", r3.Header("CSeq"));
  EXPECT_EQ("4", r4.Header("CSeq"));
  EXPECT_EQ("5", r5.Header("CSeq"));
  // A sixth reply would mean that the body had been read as a request.
  EXPECT_TRUE(c.Quiet(100));
}

TEST_F(RtspServerApi, OversizedHeadGets400AndClose) {
  Start();
  AddStream("live", false);
  Client c(port_);
  ASSERT_TRUE(c.Send("OPTIONS " + Url("live") + " RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " + std::string(9 * 1024, 'x')));
  Reply r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ("RTSP/1.0 400 Bad Request\r\nCSeq: 1\r\n\r\n", r.text());
  EXPECT_TRUE(c.WaitClosed());
  // A body length that is no number, or two lengths that differ (a request
  // could hide in the second), end the connection the same way; the same
  // length twice is served.
  const struct {
    const char* lengths;
    int status;
  } cases[] = {
      {"Content-Length: many\r\n", 400},
      {"Content-Length: 0\r\nContent-Length: 35\r\n", 400},
      {"content-length: 4\r\nContent-Length: 0\r\n", 400},
      {"Content-Length: 0\r\nContent-Length: 0\r\n", 200},
  };
  for (const auto& c : cases) {
    Client d(port_);
    const Reply reply = d.Ask(Request("OPTIONS", Url("live"), "1", c.lengths));
    EXPECT_EQ(c.status, reply.status) << c.lengths;
    if (c.status == 400) {
      EXPECT_TRUE(d.WaitClosed()) << c.lengths;
    }
  }
}

// ---------------------------------------------------------------------------
// Sessions.

TEST_F(RtspServerApi, SessionBelongsToItsAddress) {
  Start();
  void* live = AddStream("live", true);
  Client a(port_, "127.0.0.1");
  const Reply setup = a.Ask(Request("SETUP", Url("live") + "/trackID=96", "1", kTransport));
  ASSERT_EQ(200, setup.status);
  const std::string id = SessionOf(setup);
  ASSERT_EQ(200, a.Ask(Request("PLAY", Url("live"), "2", "Session: " + id + "\r\n")).status);
  ASSERT_EQ(1, Status(live, VLQ_RTSP_STATUS_CLIENTS));

  Client b(port_, "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(b.ok());
  for (const char* method : {"TEARDOWN", "PLAY", "GET_PARAMETER"})
    EXPECT_EQ("RTSP/1.0 454 Session Not Found\r\nCSeq: 3\r\n\r\n",
              b.Ask(Request(method, Url("live"), "3", "Session: " + id + "\r\n")).text())
        << method;
  EXPECT_EQ(454, b.Ask(Request("SETUP", Url("live") + "/trackID=96", "4",
                               std::string(kTransport) + "Session: " + id + "\r\n"))
                     .status);
  // The owner plays on.
  EXPECT_EQ(1, Status(live, VLQ_RTSP_STATUS_CLIENTS));
  EXPECT_EQ(200, a.Ask(Request("GET_PARAMETER", Url("live"), "5", "Session: " + id + "\r\n")).status);
  EXPECT_EQ(200, a.Ask(Request("TEARDOWN", Url("live"), "6", "Session: " + id + "\r\n")).status);
  EXPECT_EQ(0, Status(live, VLQ_RTSP_STATUS_CLIENTS));
}

// Both ids belong to the first session of a fresh server, where ids taken from a simple counter
// would be equal.
TEST_F(RtspServerApi, ServersStartedTogetherIssueDifferentIds) {
  Start();
  AddStream("live", true);
  void* second = nullptr;
  int port2 = 0;
  // Another process can take the port between FreePort and Init, so a failed start is tried again
  // with a new port, up to 20 times.
  for (int i = 0; i < 20 && !second; ++i) {
    port2 = rawhttp::FreePort();
    if (VelkRtspServerInit(&second, "", port2, 4) != 0) second = nullptr;
  }
  ASSERT_NE(nullptr, second);
  void* s2 = VelkRtspServerAddUri(second, "live");
  int payload = 0;
  VLQ_RTSP_PAYLOAD_INFO info{1000, 0, 0};
  ASSERT_EQ(0, VelkRtspServerAddPayloadType(s2, VLQ_RTSP_MEDIA_VIDEO, &payload, &info));
  Client a(port_), b(port2);
  const Reply ra = a.Ask(Request("SETUP", Url("live") + "/trackID=96", "1", kTransport));
  const Reply rb = b.Ask(Request("SETUP", "rtsp://127.0.0.1:" + std::to_string(port2) + "/live/trackID=96", "1",
                                 kTransport));
  EXPECT_TRUE(IsSessionId(SessionOf(ra)));
  EXPECT_TRUE(IsSessionId(SessionOf(rb)));
  EXPECT_NE(SessionOf(ra), SessionOf(rb));
  // This server is known only to the test, so the test has to stop it itself.
  EXPECT_EQ(0, VelkRtspServerUninit(second));
}

// ---------------------------------------------------------------------------
// Connections and stopping.

TEST_F(RtspServerApi, ConnectionsBeyondTheCapAreClosed) {
  Start(1);  // a cap of 16
  AddStream("live", false);
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 16; ++i) {
    open.push_back(std::make_unique<Client>(port_));
    // A connect can succeed before the server has accepted the connection. Waiting for a reply
    // makes sure each of the 16 really holds a place, whereas the silent connections in
    // peers_test.cpp have to make way.
    ASSERT_EQ(200, open.back()->Ask(Request("OPTIONS", Url("live"), "1")).status) << i;
  }
  Client extra(port_);
  EXPECT_TRUE(extra.WaitClosed());
  // A closed connection frees its place.
  open.pop_back();
  // The server notices the closed connection some time later, so new clients are tried until one
  // is served. Each failed attempt closes its own connection when the lambda returns.
  bool served = WaitFor([&] {
    Client again(port_);
    return again.Ask(Request("OPTIONS", Url("live"), "2")).status == 200;
  });
  EXPECT_TRUE(served);
}

// Running out of descriptors holds a connection back until some are free;
// it does not end the listener.
TEST_F(RtspServerApi, DescriptorLimitDoesNotEndTheListener) {
  Start();
  AddStream("live", false);
  // Fill every free descriptor below the top, then allow none above it.
  std::vector<int> fillers;
  // The limit bounds descriptor numbers, not how many are open, so a hole below it would still let
  // the server accept. open() returns the lowest free number, which makes the fillers plug the
  // holes first.
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if (fd >= OpenDescriptors() - 4) break;  // no hole left below it
  }
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  // The client's socket has to exist before the limit drops, because the test and the server draw
  // on the same descriptors.
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // the highest descriptor
  ASSERT_GE(sock, 0);
  rlimit low = saved;
  // The limit is one above the highest number allowed. If sock is 40, the limit becomes 41 and a
  // new descriptor would need number 41, which is refused.
  low.rlim_cur = static_cast<rlim_t>(sock + 1);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the handshake from the listen queue, so connect and send work although
  // the server cannot accept yet. The results are kept and checked later, once the limit is back,
  // so that a failed check does not leave the process short of descriptors.
  const bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const std::string request = Request("OPTIONS", Url("live"), "1");
  const bool sent = connected && ::send(sock, request.data(), request.size(), MSG_NOSIGNAL) > 0;
  pollfd p{sock, POLLIN, 0};
  const int early = ::poll(&p, 1, 300);  // the server cannot accept it yet
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  for (int fd : fillers) close(fd);
  ASSERT_TRUE(sent);
  EXPECT_EQ(0, early);
  p.revents = 0;
  // Nothing is sent again. The request has waited in the socket since before the limit was lifted,
  // so a reply shows that the held-back connection was picked up and not dropped.
  ASSERT_EQ(1, ::poll(&p, 1, 10000));
  char reply[256] = {};
  EXPECT_GT(::recv(sock, reply, sizeof reply - 1, 0), 0);
  EXPECT_EQ(0, strncmp(reply, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 26)) << reply;
  close(sock);
  Client later(port_);
  EXPECT_EQ(200, later.Ask(Request("OPTIONS", Url("live"), "2")).status);
}

// Uninit returns with idle clients and with clients that read nothing.
// Wake-ups of this process's threads over `ms`.
long WakeupsOver(int ms) {
  // A reading that fails before the sleep is passed on as -1, which callers must check before they
  // use the difference.
  const long before = ThreadSleeps();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return before < 0 ? -1 : ThreadSleeps() - before;
}

// With nothing to do (no unit pushed) the listener, the monitor, the
// readers and the send groups sleep, and so do the request threads of
// connections that hold a session: a thread that looked for work every
// millisecond, or every half second for each connection, would wake
// hundreds of times meanwhile.
TEST_F(RtspServerApi, IdleServerSleeps) {
  Start(VLQ_RTSP_MAX_CLIENTS);
  AddStream("live", true, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The monitor's passes, this thread's sleep and a sanitizer's own thread.
  const long alone = WakeupsOver(1500);
  ASSERT_GE(alone, 0);
  // A single thread that woke every millisecond would add about 1500 in this time, so 40 leaves
  // room for the monitor and still catches one.
  EXPECT_LT(alone, 40) << "wake-ups in 1.5 s";
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 100; ++i) {
    held.push_back(std::make_unique<Client>(port_));
    ASSERT_EQ(200, held.back()->Ask(Request("SETUP", Url("live") + "/trackID=96", "1", kTransport)).status) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past their first waits
  // 100 request threads waking every half second would add about 300 in 1.5 s. The bound stays
  // below 80, because the idle figure was itself under 40.
  EXPECT_LT(WakeupsOver(1500), 40 + alone) << "wake-ups in 1.5 s with 100 connections holding sessions";
}

TEST_F(RtspServerApi, UninitReturnsWithClientsAttached) {
  Start(VLQ_RTSP_MAX_CLIENTS);
  AddStream("live", false);
  std::vector<std::unique_ptr<Client>> idle;
  // These never send anything, so the server must end their connections without waiting for a
  // request.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Client>(port_));
  Client stuck(port_);
  // A served request proves that this connection was accepted before the flood starts.
  ASSERT_EQ(200, stuck.Ask(Request("OPTIONS", Url("live"), "0")).status);
  // Requests whose replies are never read, until the socket buffers are full.
  std::string batch;
  // 2000 requests a batch and up to 200 batches make 400000 replies that nobody reads, enough to
  // leave the server unable to write to this socket.
  for (int i = 0; i < 2000; ++i) batch += Request("OPTIONS", Url("live"), std::to_string(i));
  std::thread writer([&] {
    for (int i = 0; i < 200 && stuck.ok(); ++i)
      if (!stuck.Send(batch)) break;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Uninit runs on a thread of its own so that the test can put a limit of 60 seconds on it, with
  // the flood still going on.
  auto done = std::async(std::launch::async, [this] { return VelkRtspServerUninit(server_); });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(0, done.get());
  // The handle is dead after Uninit, so it is cleared before anything else can use it.
  server_ = nullptr;
  writer.join();  // its send fails once the server has closed the socket
}
