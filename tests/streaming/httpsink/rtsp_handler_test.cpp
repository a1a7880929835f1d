// The RTSP handler over doubles of the server that describe an H.264
// stream and accept sessions: a whole UDP and TCP session, every method's
// status paths and response lines (one table), the writers of Transport,
// Range and SDP, long and streamed bodies, and damaged, split, pipelined
// and interleaved input.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>

#include "rtsp_doubles.h"

using namespace velkhttpsink;
namespace rt = velkhttpsink::rtsptest;

namespace {

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Counts occurrences that don't overlap. `what` must not be empty, or the search would never move
// forward.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The value of a header line of a response ("Name: value\r\n"), or "".
std::string Line(const std::string& response, const std::string& name) {
  // The leading line break ties the name to the start of a line, so "Session" can't match inside
  // another header. The 4 added below covers that break and the ": ". The name is matched with its
  // exact case.
  const size_t at = response.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::string();
  const size_t begin = at + name.size() + 4;
  return response.substr(begin, response.find("\r\n", begin) - begin);
}

// Everything behind the first blank line, so with several responses in one string the later ones
// are included.
std::string Body(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// The order of the members matters: the handler is given the addresses of `media` and
// `connection`, and the driver that of the handler, so each is built after and destroyed before
// what it points to.
struct Fixture {
  Fixture() : handler(&media, &connection), driver(&handler) {
    // This address shows up in the o= line of the description.
    connection.localAddress = u"127.0.0.1";
    handler.SetEventSink(&sessions);
  }
  std::string Send(const std::string& request) { return driver.Feed(request); }

  rt::FakeMedia media;
  rt::FakeSessions sessions;
  CNetworkInfo connection;
  CRtspHandler handler;
  rt::Driver driver;
};

// No socket is opened in these tests; the doubles look at the path alone.
const char kUrl[] = "rtsp://127.0.0.1:8554/test";

// Each line in `headers` must bring its own line break, because only the blank line is added
// behind them. Request("PLAY", 12) gives the request line, "CSeq: 12" and the blank line.
std::string Request(const std::string& method, int cseq, const std::string& headers = std::string(),
                    const std::string& url = kUrl) {
  return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers + "\r\n";
}

// Each step builds on the one before: SETUP makes session 12345678, PLAY marks it as playing,
// PAUSE needs that mark and TEARDOWN removes the session. The steps can't be reordered without
// changing the expected statuses.
TEST(RtspSession, UdpSessionFromOptionsToTeardown) {
  Fixture f;
  std::string r = f.Send(Request("OPTIONS", 1, "User-Agent: test client\r\n"));
  // rfind with position 0 can only match at the very start, so this is a test for a prefix.
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << r;

  r = f.Send(Request("DESCRIBE", 2, "Accept: application/sdp\r\nUser-Agent: test client\r\n"));
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << r;
  // Only the double's TranslateDescribe stores the agent, so the value came with the DESCRIBE and
  // not with the OPTIONS before it.
  EXPECT_EQ(f.media.userAgent, "test client");
  EXPECT_EQ(Line(r, "Content-Type"), "application/sdp");
  const std::string sdp = Body(r);
  EXPECT_EQ(Line(r, "Content-Length"), std::to_string(sdp.size()));
  EXPECT_EQ(sdp.rfind("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\n", 0), 0u) << sdp;
  // "t=0 0" comes from the `unbounded` mark that the double sets; without it zero times are
  // written as 2208988800.
  EXPECT_TRUE(Has(sdp, "\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                       "a=fmtp:96 packetization-mode=1;"))
      << sdp;

  r = f.Send(Request("SETUP", 3, "Transport: RTP/AVP;unicast;client_port=8000-8001\r\n",
                     std::string(kUrl) + "/trackID=0"));
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << r;
  EXPECT_EQ(Line(r, "Session"), "12345678;timeout=60");
  EXPECT_EQ(Count(r, "Session:"), 1);
  // The client named no lower transport, and "RTP/AVP" alone is taken as UDP. The server ports are
  // the double's, and the blank line right behind shows that Transport is the last header.
  EXPECT_TRUE(Has(r, "Transport: RTP/AVP/UDP;unicast;client_port=8000-8001;server_port=6970-6971\r\n\r\n")) << r;
  ASSERT_EQ(f.sessions.lastTransports.size(), 1u);
  EXPECT_EQ(f.sessions.lastTransports[0].clientPort[0], 8000);

  r = f.Send(Request("PLAY", 4, "Session: 12345678\r\nRange: npt=0.000-\r\n", std::string(kUrl) + "/"));
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << r;
  // The double fills in a range only when none came, and it saves the range before that, so this
  // unit was read from the request.
  EXPECT_EQ(f.sessions.lastRange.unit, RANGE_NPT);
  EXPECT_TRUE(Has(r, "\r\nRange: npt=0.0-\r\n")) << r;
  EXPECT_EQ(Line(r, "RTP-Info"), "url=rtsp://127.0.0.1/test/trackID=0;seq=1000;rtptime=90000");
  EXPECT_EQ(Line(r, "Session"), "12345678;timeout=60");
  // The response ends with its blank line, so PLAY has no body.
  EXPECT_TRUE(r.size() > 4 && r.compare(r.size() - 4, 4, "\r\n\r\n") == 0);

  r = f.Send(Request("PAUSE", 5, "Session: 12345678\r\n"));
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u) << r;
  r = f.Send(Request("PAUSE", 6, "Session: 12345678\r\n"));  // no longer playing
  // The handler asks for the session's state first, and the double no longer reports it as
  // playing.
  EXPECT_EQ(r.rfind("RTSP/1.0 405 Method Not Allowed\r\nCSeq: 6\r\n", 0), 0u) << r;
  // Two PAUSE requests but a single call: the refused one never reached PauseSession.
  EXPECT_EQ(Count(::testing::PrintToString(f.sessions.calls), "pause"), 1);

  r = f.Send(Request("TEARDOWN", 7, "Session: 12345678\r\n"));
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u) << r;
  // The session id is well formed but was removed by the TEARDOWN.
  r = f.Send(Request("PLAY", 8, "Session: 12345678\r\n"));
  EXPECT_EQ(r.rfind("RTSP/1.0 454 Session Not Found\r\nCSeq: 8\r\n", 0), 0u) << r;
  EXPECT_FALSE(f.driver.closed);
}

TEST(RtspSession, TcpInterleavedSetupAndPlay) {
  Fixture f;
  std::string r = f.Send(Request("SETUP", 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << r;
  // The answer doesn't repeat the interleaved channels that the client asked for.
  EXPECT_EQ(Line(r, "Transport"), "RTP/AVP/TCP;unicast");
  ASSERT_EQ(f.sessions.lastTransports.size(), 1u);
  EXPECT_EQ(f.sessions.lastTransports[0].lowerTransport, 1);
  EXPECT_EQ(f.sessions.lastTransports[0].interleaved[1], 1);
  // The same session for a second track.
  r = f.Send(Request("SETUP", 2, "Session: 12345678\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"));
  EXPECT_EQ(Line(r, "Session"), "12345678;timeout=60");
  // The handler passed the named session on to SetupSession, so no second one was made.
  EXPECT_EQ(f.sessions.sessions.size(), 1u);
  // Interleaved RTCP from the client before the next request is dropped.
  r = f.Send(std::string("$\x01\x00\x04" "abcd", 8) + Request("PLAY", 3, "Session: 12345678\r\n"));
  // The packet in front was eight bytes: a dollar sign, channel 1, the length 4 in two bytes and
  // four bytes of payload. That PLAY is answered shows that exactly these were skipped. Its
  // literal is in two parts because "abcd" would otherwise be read as more hex digits of the
  // escape.
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << r;
}

// ---- every method's status paths ----

struct StatusCase {
  // Becomes the test's name once the other characters are replaced by underscores, so two rows
  // must still differ after that.
  const char* name;
  // Changes the doubles before the request is sent; null leaves them at their defaults.
  std::function<void(Fixture&)> arrange;
  std::string request;
  std::string expectStart;  // the response begins so
  std::vector<std::string> present = {};
  std::vector<std::string> absent = {};
  // Looks at the doubles after the answer, mostly to see which calls were or weren't made.
  std::function<void(Fixture&)> check = nullptr;
};

std::string Ops(const std::vector<std::string>& calls) { return ::testing::PrintToString(calls); }

// Puts the session in place without a SETUP, so a row needs one request only. It isn't playing, so
// its state is 1.
void Known(Fixture& f) { f.sessions.sessions = {"77"}; }
// Both lists are needed: `sessions` lets the id be found, `playing` makes its state 2.
void Playing(Fixture& f) {
  f.sessions.sessions = {"77"};
  f.sessions.playing = {"77"};
}
// The data centre's answers: every session operation fails.
void Refusing(Fixture& f) {
  // With no sessions either, a request that names one is answered 454 before `accept` matters;
  // SETUP without a session is what meets the refusal.
  f.sessions.accept = false;
  f.sessions.sessions.clear();
}

// Each row runs on a fresh Fixture, so no row depends on another. Where expectStart reaches as far
// as the blank line, it also proves that no further header was written; the shorter ones leave the
// rest to `present` and `absent`.
const StatusCase kStatusCases[] = {
    {"options asterisk without asking", nullptr, Request("OPTIONS", 1, "", "*"), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n",
     {},
     {},
     [](Fixture& f) { EXPECT_TRUE(f.media.calls.empty()); }},
    {"options of an unknown path", nullptr, Request("OPTIONS", 2, "", "rtsp://h/none"), "RTSP/1.0 404 Not Found\r\n"},
    {"describe accepting sdp", nullptr, Request("DESCRIBE", 3, "Accept: application/sdp\r\n"),
     "RTSP/1.0 200 OK\r\nCSeq: 3\r\n", {"Content-Type: application/sdp\r\n"}},
    {"describe accepting only html", nullptr, Request("DESCRIBE", 4, "Accept: text/html\r\n"),
     "RTSP/1.0 406 Not Acceptable\r\nCSeq: 4\r\n",
     {},
     {"Content-Type"},
     [](Fixture& f) { EXPECT_TRUE(f.media.calls.empty()); }},
    {"describe of an unknown path", nullptr, Request("DESCRIBE", 5, "", "rtsp://h/none"),
     "RTSP/1.0 404 Not Found\r\nCSeq: 5\r\nCache-Control: no-cache\r\n\r\n",
     {},
     {"Content-Type", "Content-Length"}},
    {"describe with a server name", [](Fixture& f) { f.media.serverName = u"velk"; }, Request("DESCRIBE", 6),
     "RTSP/1.0 200 OK\r\nCSeq: 6\r\nServer: velk\r\nCache-Control: no-cache\r\n"},
    {"setup without transport", Known, Request("SETUP", 7, "Session: 77\r\n"),
     "RTSP/1.0 456 Header Field Not Valid for Resource\r\nCSeq: 7\r\n"},
    {"setup of an unknown session", nullptr, Request("SETUP", 8, "Session: 99\r\nTransport: RTP/AVP\r\n"),
     "RTSP/1.0 454 Session Not Found\r\n"},
    {"setup refused", Refusing, Request("SETUP", 9, "Transport: RTP/AVP\r\n"),
     "RTSP/1.0 459 Aggregate operation not allowed\r\nCSeq: 9\r\n",
     {},
     {"Session:", "Transport:"}},
    {"setup chooses past the list", [](Fixture& f) { f.sessions.chosen = 5; }, Request("SETUP", 10, "Transport: RTP/AVP\r\n"),
     "RTSP/1.0 500 Internal Server Error\r\n",
     {},
     {"Transport:"}},
    {"setup picks the second transport", [](Fixture& f) { f.sessions.chosen = 1; },
     Request("SETUP", 11, "Transport: RTP/AVP/TCP;interleaved=0-1,RTP/AVP;unicast;client_port=5000-5001;ssrc=ABCD\r\n"),
     "RTSP/1.0 200 OK\r\n",
     {"Transport: RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=0000abcd\r\n\r\n"}},
    {"play without session", nullptr, Request("PLAY", 12), "RTSP/1.0 454 Session Not Found\r\nCSeq: 12\r\n",
     {},
     {"Session:"},
     [](Fixture& f) { EXPECT_TRUE(f.sessions.calls.empty()) << Ops(f.sessions.calls); }},
    {"play without range offers an empty one",
     [](Fixture& f) {
       Known(f);
       f.sessions.fillRange = false;
     },
     Request("PLAY", 13, "Session: 77\r\n"), "RTSP/1.0 200 OK\r\nCSeq: 13\r\n",
     {"Session: 77;timeout=60\r\n"},
     {"Range"},
     [](Fixture& f) {
       // This is the range as PlaySession received it: no unit, and a start whose seconds are -1,
       // the mark for an absent number.
       EXPECT_EQ(f.sessions.lastRange.unit, RANGE_NONE);
       EXPECT_EQ(f.sessions.lastRange.start.seconds, -1);
     }},
    {"play refused", [](Fixture& f) {
       // The session has to exist, or the answer would be 454 and PlaySession would never be
       // asked.
       Known(f);
       f.sessions.accept = false;
     },
     Request("PLAY", 14, "Session: 77\r\n"), "RTSP/1.0 500 Internal Server Error\r\n"},
    {"play keeps a clock range", Known, Request("PLAY", 15, "Session: 77\r\nRange: clock=19961108T143720.25Z-\r\n"),
     "RTSP/1.0 200 OK\r\n", {"\r\nRange: clock=19961108T143720.25Z-\r\n"}},
    {"pause while not playing", Known, Request("PAUSE", 16, "Session: 77\r\n"),
     "RTSP/1.0 405 Method Not Allowed\r\nCSeq: 16\r\n",
     {},
     {},
     [](Fixture& f) { EXPECT_FALSE(Has(Ops(f.sessions.calls), "pause")) << Ops(f.sessions.calls); }},
    {"pause while playing", Playing, Request("PAUSE", 17, "Session: 77\r\nRange: npt=10-\r\n"),
     "RTSP/1.0 200 OK\r\nCSeq: 17\r\nCache-Control: no-cache\r\n\r\n"},
    {"pause without session", Playing, Request("PAUSE", 18), "RTSP/1.0 454 Session Not Found\r\n"},
    {"teardown of a known session", Known, Request("TEARDOWN", 19, "Session: 77\r\n"),
     "RTSP/1.0 200 OK\r\nCSeq: 19\r\nCache-Control: no-cache\r\n\r\n"},
    {"announce", nullptr, Request("ANNOUNCE", 7), "RTSP/1.0 501 Not Implemented\r\nCSeq: 7\r\nCache-Control: no-cache\r\n\r\n",
     {},
     {},
     [](Fixture& f) { EXPECT_TRUE(f.media.calls.empty()); }},
    {"record", nullptr, Request("RECORD", 20), "RTSP/1.0 501 Not Implemented\r\nCSeq: 20\r\n"},
    {"redirect", nullptr, Request("REDIRECT", 21), "RTSP/1.0 501 Not Implemented\r\nCSeq: 21\r\n"},
    {"get parameter", nullptr, Request("GET_PARAMETER", 22), "RTSP/1.0 200 OK\r\nCSeq: 22\r\nCache-Control: no-cache\r\n\r\n"},
    {"set parameter refused", nullptr, Request("SET_PARAMETER", 23), "RTSP/1.0 405 Method Not Allowed\r\n"},
    {"set parameter with body and session",
     [](Fixture& f) { f.media.setParameter = true; },
     "SET_PARAMETER rtsp://h/test RTSP/1.0\r\nCSeq: 24\r\nSession: 77\r\nContent-Length: 3\r\n\r\nx=1",
     "RTSP/1.0 200 OK\r\nCSeq: 24\r\nCache-Control: no-cache\r\nSession: 77;timeout=60\r\n\r\n"},
    {"no session line without a session",
     [](Fixture& f) { f.media.setParameter = true; },
     "SET_PARAMETER rtsp://h/test RTSP/1.0\r\nCSeq: 25\r\nContent-Length: 3\r\n\r\nx=1",
     "RTSP/1.0 200 OK\r\nCSeq: 25\r\nCache-Control: no-cache\r\n\r\n",
     {},
     {"Session"}},
    {"get parameter streams its body",
     [](Fixture& f) { f.media.parameterBody = std::make_unique<rt::StringBody>("position: 10\r\n", 5); },
     Request("GET_PARAMETER", 26, "Session: 77\r\n"),
     "RTSP/1.0 200 OK\r\nCSeq: 26\r\nCache-Control: no-cache\r\nContent-Type: text/parameters\r\nContent-Length: 14\r\n"
     "Session: 77;timeout=60\r\n\r\nposition: 10\r\n"},
    // The centre's answers.
    {"centre: setup", Refusing, Request("SETUP", 27, "Transport: RTP/AVP/TCP;interleaved=0-1\r\n"),
     "RTSP/1.0 459 "},
    {"centre: play", Refusing, Request("PLAY", 28, "Session: 1\r\n"), "RTSP/1.0 454 "},
    {"centre: pause", Refusing, Request("PAUSE", 29, "Session: 1\r\n"), "RTSP/1.0 454 "},
    {"centre: teardown", Refusing, Request("TEARDOWN", 30, "Session: 1\r\n"), "RTSP/1.0 454 "},
};

class RtspStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RtspStatus, Case) {
  const StatusCase& c = GetParam();
  Fixture f;
  if (c.arrange) c.arrange(f);
  // The Fixture's driver feeds the request in one piece and returns all that the handler sent for
  // it.
  const std::string r = f.Send(c.request);
  EXPECT_EQ(r.rfind(c.expectStart, 0), 0u) << r;
  for (const std::string& p : c.present) EXPECT_TRUE(Has(r, p)) << p << " in\n" << r;
  for (const std::string& a : c.absent) EXPECT_FALSE(Has(r, a)) << a << " in\n" << r;
  EXPECT_TRUE(r.size() >= 4 && Has(r, "\r\n\r\n")) << r;
  if (c.check) c.check(f);
  // No status in the table, the errors included, may close the connection.
  EXPECT_FALSE(f.driver.closed);
}

INSTANTIATE_TEST_SUITE_P(Methods, RtspStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           std::string name;
                           // GoogleTest takes only letters, digits and underscores in such names:
                           // "pause while playing" becomes "pause_while_playing". The cast is
                           // needed because isalnum is undefined for negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---- the digest ----

std::unique_ptr<CRtspMsg> Parsed(const std::string& block) {
  // Lexer and parser are run without a handler, so a test can look at the fields of the message
  // itself. The keywords are loaded before the text is cut into tokens.
  CRequestLexer lexer;
  InitRtspKeywords(&lexer);
  RequestTokenList tokens;
  lexer.Tokenize(reinterpret_cast<const uint8_t*>(block.data()), block.size(), &tokens);
  return ParseRtspRequest(&tokens, nullptr, nullptr);
}

TEST(RtspDigest, ShortBodyIsDroppedAndLastHeaderWins) {
  rt::FakeMedia media;
  std::unique_ptr<CRtspMsg> m = Parsed(
      "GET_PARAMETER rtsp://h/test RTSP/1.0\r\nSession: 1\r\nSession: 2\r\nUser-Agent: a\r\nUser-Agent: b c\r\n"
      "Supported: x, y\r\nContent-Type: text/parameters\r\nContent-Length: 10\r\n\r\nshort");
  ASSERT_NE(m, nullptr);
  // No handler is involved, so the test attaches the media info by hand before Process.
  m->mediaInfo = &media;
  m->Process(nullptr);
  // Ten bytes were announced but "short" has five, so the body is dropped and its length set back
  // to 0 instead of a part being passed on.
  EXPECT_EQ(m->request.body, nullptr);
  EXPECT_EQ(m->request.contentLength, 0);
  EXPECT_STREQ(m->request.session, "2");
  EXPECT_STREQ(m->request.userAgent, "b c");
  // The list is split at the comma, and the space behind it isn't part of the second entry.
  ASSERT_EQ(m->request.supported.size(), 2u);
  EXPECT_EQ(*m->request.supported[1], u"y");
  ASSERT_NE(m->request.contentSubtype, nullptr);
  EXPECT_EQ(*m->request.contentSubtype, u"parameters");

  m = Parsed("SET_PARAMETER rtsp://h/test RTSP/1.0\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_NE(m, nullptr);
  m->Process(nullptr);
  ASSERT_NE(m->request.body, nullptr);
  // Here the three bytes announced are all there, so the body is kept.
  EXPECT_EQ(m->request.contentLength, 3);
  EXPECT_EQ(m->status, 405);  // no media info answers
}

// ---- writers ----

TEST(RtspWriters, TransportLines) {
  RtspTransportSpec t;
  t.profile = 1;
  t.clientPort[0] = 8000;
  t.clientPort[1] = 8001;
  t.serverPort[0] = 6970;
  t.serverPort[1] = 6971;
  // Profile 1 is written as AVP, and the defaults of the other fields give UDP and unicast. The
  // fields left unset, such as ssrc, add nothing to the line.
  EXPECT_EQ(WriteTransport(t), "RTP/AVP/UDP;unicast;client_port=8000-8001;server_port=6970-6971");
  RtspTransportSpec m;
  m.profile = 2;
  m.cast = 1;
  m.destination = u"224.2.0.1";
  m.hasDestination = true;
  m.port[0] = 3456;
  m.ssrc = 0xABCD;
  m.ttl = 16;
  m.interleaved[0] = 0;
  // A lone first port is written without a range, and the ssrc is padded to eight hex digits,
  // 0xABCD becoming 0000abcd. The ttl and the interleaved channel are set above but don't appear
  // in the line.
  EXPECT_EQ(WriteTransport(m), "RTP/AVPF/UDP;multicast;destination=224.2.0.1;port=3456;ssrc=0000abcd");
  RtspTransportSpec other;
  other.lowerTransport = 1;
  // Without a profile nothing stands before the slash.
  EXPECT_EQ(WriteTransport(other), "/TCP;unicast");
}

TEST(RtspWriters, RangeLines) {
  struct Row {
    RtspRangeValue range;
    std::string line;
  };
  // The eight numbers are year, month, day, hour, minute, second, fraction and subframe, and -1
  // marks one that is absent. For the SMPTE units the seventh number is the frame.
  auto time = [](int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s, int32_t f, int32_t sf) {
    return RtspTimeGroup{y, mo, d, h, mi, s, f, sf};
  };
  std::vector<Row> rows;
  // A range without a unit gives no text at all, not even a line break.
  rows.push_back({RtspRangeValue{}, ""});
  // A fraction of 0 is written and one of -1 is not: this row gives "0.0", while the next one
  // gives "10" for its start and "20.5" for its end.
  rows.push_back({{RANGE_NPT, time(-1, -1, -1, -1, -1, 0, 0, -1), {}, {}}, "Range: npt=0.0-\r\n"});
  rows.push_back({{RANGE_NPT, time(-1, -1, -1, -1, -1, 10, -1, -1), time(-1, -1, -1, -1, -1, 20, 5, -1), {}},
                  "Range: npt=10-20.5\r\n"});
  // With an hour present the form changes to h:mm:ss. Minutes and seconds are padded to two digits
  // and the hour isn't.
  rows.push_back({{RANGE_NPT, time(-1, -1, -1, 1, 2, 3, -1, -1), {}, {}}, "Range: npt=1:02:03-\r\n"});
  // An absent start leaves the dash in front.
  rows.push_back({{RANGE_NPT, {}, time(-1, -1, -1, -1, -1, 20, -1, -1), {}}, "Range: npt=-20\r\n"});
  rows.push_back({{RANGE_CLOCK, time(1996, 11, 8, 14, 37, 20, 25, -1), {}, {}},
                  "Range: clock=19961108T143720.25Z-\r\n"});
  // Frame 5 and subframe 2 are padded to "05.02"; the end has neither and stops at its seconds.
  // The fourth member, unused in the other rows, adds the time parameter.
  rows.push_back({{RANGE_SMPTE_25, time(-1, -1, -1, 10, 7, 33, 5, 2), time(-1, -1, -1, 10, 7, 40, -1, -1),
                   time(1997, 1, 23, 15, 36, 0, -1, -1)},
                  "Range: smpte-25=10:07:33:05.02-10:07:40;time=19970123T153600Z\r\n"});
  rows.push_back({{RANGE_SMPTE_30_DROP, time(-1, -1, -1, 0, 0, 1, -1, -1), {}, {}}, "Range: smpte-30-drop=00:00:01-\r\n"});
  rows.push_back({{RANGE_SMPTE, time(-1, -1, -1, 0, 0, 1, -1, -1), {}, {}}, "Range: smpte=00:00:01-\r\n"});
  for (const Row& r : rows) EXPECT_EQ(WriteRangeLine(r.range), r.line);
}

TEST(RtspWriters, SessionDescription) {
  CNetworkInfo conn;
  conn.localAddress = u"10.0.0.1";
  SdpSessionDescription sdp;
  std::string text = WriteSessionDescription(sdp, &conn);
  // Empty texts take SDP's placeholders or stay out; times 0 are NTP's epoch
  // offsets.
  EXPECT_EQ(text, "v=0\r\no=- 0 0 IN IP4 10.0.0.1\r\ns=Unnamed\r\nt=2208988800 2208988800\r\n");

  sdp.originUser = u"velk";
  sdp.sessionId = u"42";
  sdp.sessionVersion = u"7";
  sdp.sessionInfo = u"a stream";
  sdp.connectionAddress = u"0.0.0.0";
  // A bandwidth without a type is written as AS, so the first entry gives "b=AS:500".
  sdp.bandwidths = {{u"", 500}, {u"CT", 1000}};
  // A plain attribute without a value loses its colon, as "a=recvonly" shows. For inline data the
  // last number is how many characters count: 8 keeps "QUJDRA==" and leaves "junk" out. The inline
  // attribute without data isn't written at all.
  sdp.attributes = {{SDP_ATTRIBUTE_PLAIN, u"range", u"npt=0-", 0, u"", 0},
                    {SDP_ATTRIBUTE_PLAIN, u"recvonly", u"", 0, u"", 0},
                    {SDP_ATTRIBUTE_INLINE_DATA, u"icon", u"image/png", 1, u"QUJDRA==junk", 8},
                    {SDP_ATTRIBUTE_INLINE_DATA, u"none", u"x/y", 0, u"", 0}};
  // NTP counts from 1900 and these times from 1970, so 2208988800 seconds are added: 1 becomes
  // 2208988801.
  sdp.startTime = 1;
  sdp.stopTime = 2;
  // Changes "IP4" to "IP6" in both the o= and the c= line; the address text is written as it is
  // given.
  conn.addressType = 2;
  SdpMedia audio;
  audio.kind = SDP_MEDIA_AUDIO;
  audio.port = 5000;
  // The count follows the port behind a slash, "5000/2".
  audio.portCount = 2;
  audio.transport = SDP_TRANSPORT_RTP_AVP;
  // Both formats are listed in the m= line, but only 97 gets an rtpmap line. RTP assigns the types
  // from 96 on dynamically, so a reader can't know them without one.
  audio.formats = {{33, u"MP2T/90000"}, {97, u"MPEG4-GENERIC/48000/2"}};
  audio.bandwidths = {{u"AS", 128}};
  sdp.media.push_back(audio);
  SdpMedia unknown = audio;
  unknown.transport = 9;  // left out
  sdp.media.push_back(unknown);
  SdpMedia other = audio;
  other.kind = 8;  // left out
  sdp.media.push_back(other);
  text = WriteSessionDescription(sdp, &conn);
  // One m= line for three entries: a media whose transport or kind has no name is dropped whole,
  // with its bandwidth and formats.
  EXPECT_EQ(text,
            "v=0\r\no=velk 42 7 IN IP6 10.0.0.1\r\ns=Unnamed\r\ni=a stream\r\nc=IN IP6 0.0.0.0\r\n"
            "b=AS:500\r\nb=CT:1000\r\na=range:npt=0-\r\na=recvonly\r\na=icon:data:image/png;base64,QUJDRA==\r\n"
            "t=2208988801 2208988802\r\n"
            "m=audio 5000/2 RTP/AVP 33 97\r\nb=AS:128\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n");
}

TEST(RtspWriters, EveryStatusHasItsPhrase) {
  // The phrases are compared letter by letter, lower case included, because they go into the
  // status line as they are.
  EXPECT_STREQ(RtspReasonPhrase(459), "Aggregate operation not allowed");
  EXPECT_STREQ(RtspReasonPhrase(505), "RTSP Version not supported");
  EXPECT_STREQ(RtspReasonPhrase(551), "Option not supported");
  EXPECT_STREQ(RtspReasonPhrase(416), "Request Range Not Satisfiable");
}

// ---- long bodies and the send buffer ----

TEST(RtspSend, LongDescriptionContinuesInLaterSends) {
  Fixture f;
  // 121 media descriptions are far more than the driver's 8192 bytes, so the response can't leave
  // in a single send.
  f.media.extraMedia = 120;
  const std::string r = f.Send(Request("DESCRIBE", 1));
  EXPECT_GT(f.driver.sends, 1);
  ASSERT_GT(r.size(), CRtspHandler::kMaxHeadBytes);
  const std::string body = Body(r);
  // The length was announced in the first send, before the rest of the body had gone out, so it
  // has to match what all the sends add up to.
  EXPECT_EQ(Line(r, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(Count(body, "m=video"), 121);
  // The next request is answered as usual.
  EXPECT_EQ(f.Send(Request("OPTIONS", 2)).rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u);
}

TEST(RtspSend, SmallBufferCarriesTheWholeResponse) {
  Fixture f;
  f.driver.capacity = 7;
  f.media.parameterBody = std::make_unique<rt::StringBody>(std::string(300, 'p'), 64);
  const std::string r = f.Send(Request("GET_PARAMETER", 1));
  EXPECT_EQ(Line(r, "Content-Length"), "300");
  EXPECT_EQ(Body(r), std::string(300, 'p'));
  // The body alone needs 43 sends of 7 bytes for its 300. The pieces of 64 are larger than the
  // buffer, so it is the capacity that limits each one.
  EXPECT_GT(f.driver.sends, 40);
}

// ---- damaged, split and pipelined input ----

TEST(RtspInput, HeadThatDoesNotParseGetsBadRequestWithItsCSeq) {
  Fixture f;
  std::string r = f.Send("DESCRIBE rtsp://h/test RTSP/1.0\r\nCSeq: 9\r\nTransport: ;;\r\n\r\n");
  // The Transport value can't be parsed, but the CSeq is still found, so the client can match the
  // answer to its request.
  EXPECT_EQ(r, "RTSP/1.0 400 Bad Request\r\nCSeq: 9\r\nCache-Control: no-cache\r\n\r\n");
  r = f.Send("GARBAGE\r\n\r\n");
  // Without a CSeq to repeat, 0 is written.
  EXPECT_EQ(r.rfind("RTSP/1.0 400 Bad Request\r\nCSeq: 0\r\n", 0), 0u) << r;
  // Both heads ended with a blank line, so the handler knows where the next request starts and can
  // keep the connection.
  EXPECT_FALSE(f.driver.closed);
  EXPECT_EQ(f.Send(Request("OPTIONS", 10)).rfind("RTSP/1.0 200 OK\r\nCSeq: 10\r\n", 0), 0u);
}

// Two different Content-Length values leave the request's end unknown: an
// answer 400 and the connection closed, the bytes behind never answered.
TEST(RtspInput, DifferingContentLengthsAre400AndClose) {
  // This request stands where a body would be. Its size as the length would make it the body, and
  // a length of 0 would make it the next request, so the two values disagree about where the first
  // request ends.
  const std::string smuggled = Request("OPTIONS", 7);
  const std::string n = std::to_string(smuggled.size());
  // Covers both orders of the values and a header name in another case, so neither the first nor
  // the last value may simply win.
  for (const std::string& lengths :
       {"Content-Length: 0\r\nContent-Length: " + n + "\r\n", "Content-Length: " + n + "\r\nContent-Length: 0\r\n",
        "Content-Length: 0\r\ncontent-length: " + n + "\r\n"}) {
    SCOPED_TRACE(lengths);
    Fixture f;
    const std::string r = f.Send(Request("SET_PARAMETER", 6, lengths) + smuggled);
    EXPECT_EQ(r.rfind("RTSP/1.0 400 Bad Request\r\nCSeq: 6\r\n", 0), 0u) << r;
    // A second status line would mean that the bytes behind had been read as a request.
    EXPECT_EQ(Count(r, "RTSP/1.0"), 1) << r;
    EXPECT_TRUE(f.driver.closed);
  }
  // One length said twice is kept.
  Fixture f;
  const std::string r = f.Send(Request("SET_PARAMETER", 6, "Content-Length: 3\r\nContent-Length: 3\r\n") + "abc" +
                               Request("OPTIONS", 7));
  // The 405 is the double's refusal of the parameter, so the request itself was accepted. The
  // OPTIONS behind "abc" being answered shows that exactly three bytes were taken as its body.
  EXPECT_EQ(r.rfind("RTSP/1.0 405 Method Not Allowed\r\nCSeq: 6\r\n", 0), 0u) << r;
  EXPECT_TRUE(Has(r, "RTSP/1.0 200 OK\r\nCSeq: 7\r\n")) << r;
  EXPECT_FALSE(f.driver.closed);
}

TEST(RtspInput, SplitAndPipelinedRequests) {
  Fixture f;
  const std::string one = Request("OPTIONS", 1);
  std::string all;
  // Every segment but the last leaves the handler waiting and adds nothing, so the one response
  // comes with the final line feed.
  for (size_t i = 0; i < one.size(); ++i) all += f.Send(one.substr(i, 1));
  EXPECT_EQ(all.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << all;
  EXPECT_EQ(Count(all, "RTSP/1.0"), 1);

  // A body split from its head waits for the rest.
  const std::string set = "SET_PARAMETER rtsp://h/test RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 6\r\n\r\n";
  // The head is complete but only two of the six body bytes are there, so nothing may be sent yet.
  EXPECT_EQ(f.Send(set + "ab"), "");
  EXPECT_EQ(f.Send("cdef").rfind("RTSP/1.0 405 Method Not Allowed\r\nCSeq: 2\r\n", 0), 0u);

  // The empty line in front belongs to no request and is skipped. The three requests come in one
  // segment, so the driver gets the second and third by calling OnReceive without new bytes.
  const std::string piped = "\r\n" + Request("OPTIONS", 3) + Request("GET_PARAMETER", 4) + Request("OPTIONS", 5, "", "*");
  const std::string r = f.Send(piped);
  EXPECT_EQ(Count(r, "RTSP/1.0 200 OK"), 3) << r;
  EXPECT_TRUE(Has(r, "CSeq: 3\r\n") && Has(r, "CSeq: 4\r\n") && Has(r, "CSeq: 5\r\n")) << r;
}

TEST(RtspInput, UnboundedHeadsAndBodiesCloseWithAnAnswer) {
  {
    Fixture f;
    std::string r;
    const std::string line = "X-Filler: " + std::string(100, 'x') + "\r\n";
    r += f.Send("OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n");
    // Each line has 112 bytes, so the loop offers up to 11200 bytes of a head that never ends. The
    // handler has to give up before they run out.
    for (int i = 0; i < 100 && !f.driver.closed; ++i) r += f.Send(line);
    EXPECT_TRUE(f.driver.closed);
    // The CSeq is taken from the unfinished head.
    EXPECT_EQ(r.rfind("RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\n", 0), 0u) << r.substr(0, 200);
  }
  {
    Fixture f;
    // No byte of the body is sent: the announced length alone is enough for the refusal.
    const std::string r = f.Send("SET_PARAMETER * RTSP/1.0\r\nCSeq: 6\r\nContent-Length: 2000000000\r\n\r\n");
    EXPECT_TRUE(f.driver.closed);
    EXPECT_EQ(r.rfind("RTSP/1.0 413 Request Entity Too Large\r\nCSeq: 6\r\n", 0), 0u) << r;
  }
}

TEST(RtspInput, DamagedHeadsNeverCrashOrHang) {
  // Valid requests cut, flipped and spliced at random: each segment either
  // waits or is answered, and every answer is a whole RTSP response.
  const std::vector<std::string> seeds = {
      Request("SETUP", 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=\"PLAY\"\r\n"),
      Request("PLAY", 2, "Session: 1\r\nRange: smpte=10:07:33:05.2-10:07:40;time=19970123T153600Z\r\n"),
      Request("DESCRIBE", 3, "Accept: application/sdp;q=0.5, */*\r\nContent-Type: a/b;c=\"d\"\r\n",
              "rtsp://[fe80::1]:1/a%20b?x=1"),
  };
  // The fixed seed gives the same run of numbers each time, so a failing round can be repeated.
  std::mt19937 rng(42);
  for (int round = 0; round < 400; ++round) {
    Fixture f;
    // Lets the PLAY seed get past the session lookup and on to its range, as long as the edits
    // leave its Session line intact.
    f.sessions.sessions = {"1"};
    std::string input = seeds[size_t(round) % seeds.size()];
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % input.size();
      // One of four edits: overwrite a byte with any value, remove up to 8 bytes, copy up to 15
      // bytes from elsewhere in the request, or insert a single delimiter.
      switch (rng() % 4) {
        case 0:
          input[at] = char(rng());
          break;
        case 1:
          input.erase(at, 1 + rng() % 8);
          break;
        case 2:
          input.insert(at, input.substr(rng() % input.size(), rng() % 16));
          break;
        default:
          // The literal has 11 characters, so index 11 is its terminating zero and a NUL byte is
          // inserted now and then as well.
          input.insert(at, 1, "\r\n:;/=\"%[]$"[rng() % 12]);
          break;
      }
      // The next edit divides by the size, so the input must never be empty.
      if (input.empty()) input = "x";
    }
    std::string r;
    for (size_t at = 0; at < input.size();) {
      // Segments have 1 to 64 bytes, which cuts requests at changing places; substr shortens the
      // last one to what is left.
      const size_t n = 1 + rng() % 64;
      r += f.Send(input.substr(at, n));
      at += n;
      // A closed connection would take no more bytes.
      if (f.driver.closed) break;
    }
    EXPECT_FALSE(f.driver.failed);
    // No answer is a valid outcome, because a damaged request may leave the handler waiting for
    // more.
    if (!r.empty()) {
      EXPECT_EQ(r.rfind("RTSP/1.0 ", 0), 0u) << input;
    }
  }
}

}  // namespace
