// The RTSP request parser over whole requests: request line and URL, the
// recognised headers (CSeq, Session, Transport, Range, Accept,
// Content-Type, Supported, Content-Length) and the body, as one table.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "rtsp_doubles.h"

using namespace velkhttpsink;
namespace rt = velkhttpsink::rtsptest;

namespace {

// Runs one request text through the whole chain: keyword table, lexer, parser. A null result can
// come from any of the three stages, so a refused row does not tell which one said no. Lexer and
// tokens die on return while the checks read the message afterwards, so the message must not point
// into them.
std::unique_ptr<CRtspMsg> Parse(const std::string& block) {
  CRequestLexer lexer;
  if (!InitRtspKeywords(&lexer)) return nullptr;
  RequestTokenList tokens;
  // The length is passed along, so a body after the empty line reaches the lexer as part of the
  // same block.
  if (!lexer.Tokenize(reinterpret_cast<const uint8_t*>(block.data()), block.size(), &tokens)) return nullptr;
  return ParseRtspRequest(&tokens, nullptr, nullptr);
}

// The cast is unchecked: H must be the class the parser creates for this id. A header that is
// absent stays null through the cast, so callers test the result before using it.
template <typename H>
const H* Header(const CRtspMsg& m, int32_t id) {
  return static_cast<const H*>(m.FindHeader(id));
}

// Returns the i-th transport of the header, or a default-made spec when the header is absent or
// the index is past the end, so a check fails on its values instead of crashing. The fallback is
// static because a reference to it leaves the function.
const RtspTransportSpec& Spec(const CRtspMsg& m, size_t i = 0) {
  static const RtspTransportSpec none;
  const auto* h = Header<CRtspTransportHeader>(m, RTSP_KW_TRANSPORT);
  return h && i < h->specs.size() ? h->specs[i] : none;
}

// Same fallback idea as Spec. The returned reference otherwise points into the message and is good
// only as long as that message lives.
const RtspRangeValue& RangeOf(const CRtspMsg& m) {
  static const RtspRangeValue none;
  const auto* h = Header<CRtspRangeHeader>(m, RTSP_KW_RANGE);
  return h ? h->range : none;
}

// One table row. The name also becomes the test's name once other characters are turned into
// underscores, so names must still differ after that change.
struct ParseCase {
  const char* name;
  std::string request;
  bool parses;
  // Looks at the parsed message; nullptr makes an empty function, which the test skips. Refused
  // rows use that, as they have no message to look at.
  std::function<void(const CRtspMsg&)> check;
};

// The value is pasted in unchanged, so semicolons, commas and quotes in it reach the transport
// parser as written. The helper supplies the line end and the closing empty line.
std::string Setup(const std::string& transport) {
  return "SETUP rtsp://h/test RTSP/1.0\r\nCSeq: 3\r\nTransport: " + transport + "\r\n\r\n";
}
// Carries a plain valid Session and CSeq, so that a refusal can be put down to the range text.
std::string Play(const std::string& range) {
  return "PLAY rtsp://h/test RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\nRange: " + range + "\r\n\r\n";
}
// Each header passed in must bring its own CRLF; only the empty line that ends the head is added
// here. With an empty string that line directly follows the request line.
std::string Options(const std::string& headers) { return "OPTIONS rtsp://h/test RTSP/1.0\r\n" + headers + "\r\n"; }

// The rows also fix how strict each header is. A malformed CSeq, Session, Transport, Range, Accept
// or Content-Length refuses the whole request, while a malformed Content-Type or Supported only
// loses that header and the request still parses.
const ParseCase kCases[] = {
    {"asterisk options", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", true,
     [](const CRtspMsg& m) {
       // The method decides the class of the message, so the type itself is checked and not just
       // the fields.
       EXPECT_NE(dynamic_cast<const CRtspOptionMsg*>(&m), nullptr);
       EXPECT_EQ(m.path, u"*");
       EXPECT_EQ(m.cseq, 1);
       // An asterisk names no port, so the RTSP default remains.
       EXPECT_EQ(m.port, 554);
     }},
    {"two blanks after the method", "OPTIONS  * RTSP/1.0\r\nCSeq: 1\r\n\r\n", false, nullptr},
    {"version 2.0", "OPTIONS * RTSP/2.0\r\nCSeq: 1\r\n\r\n", false, nullptr},
    {"scheme http", "OPTIONS http://h/test RTSP/1.0\r\n\r\n", false, nullptr},
    {"scheme in capitals", "OPTIONS RTSP://h/test RTSP/1.0\r\n\r\n", false, nullptr},
    {"scheme rtspu", "DESCRIBE rtspu://h/test RTSP/1.0\r\n\r\n", true,
     [](const CRtspMsg& m) { EXPECT_EQ(m.path, u"/test"); }},
    {"not a method", "RTSP/1.0 200 OK\r\n\r\n", false, nullptr},
    {"unknown method", "FETCH rtsp://h/ RTSP/1.0\r\n\r\n", false, nullptr},
    {"ipv6 host, port and escaped path", "OPTIONS rtsp://[fe80::1]:8554/live/cam%201 RTSP/1.0\r\n\r\n", true,
     [](const CRtspMsg& m) {
       // The closing bracket ends the address, so the 8554 after it is a port and not one more
       // group of the IPv6 address.
       EXPECT_EQ(m.port, 8554);
       EXPECT_EQ(m.path, u"/live/cam 1");
     }},
    {"ipv6 host without its bracket", "OPTIONS rtsp://[fe80::1:8554/live RTSP/1.0\r\n\r\n", false, nullptr},
    {"ipv6 host with two double colons", "OPTIONS rtsp://[fe80::1::2]/live RTSP/1.0\r\n\r\n", false, nullptr},
    {"port that is no number", "OPTIONS rtsp://h:abc/live RTSP/1.0\r\n\r\n", false, nullptr},
    {"no path", "OPTIONS rtsp://h:8554 RTSP/1.0\r\n\r\n", true,
     [](const CRtspMsg& m) {
       // A missing path is flagged separately, and the port before it is still read.
       EXPECT_FALSE(m.hasPath);
       EXPECT_EQ(m.port, 8554);
     }},
    {"query skipped", "DESCRIBE rtsp://h/test?a=1 RTSP/1.0\r\n\r\n", true,
     [](const CRtspMsg& m) { EXPECT_EQ(m.path, u"/test"); }},
    {"control path with equals sign", "SETUP rtsp://h/test/trackID=0 RTSP/1.0\r\nTransport: RTP/AVP\r\n\r\n", true,
     [](const CRtspMsg& m) { EXPECT_EQ(m.path, u"/test/trackID=0"); }},
    {"percent sign cut off", "OPTIONS rtsp://h/cam%2 RTSP/1.0\r\n\r\n", false, nullptr},
    {"percent sign without hex digits", "OPTIONS rtsp://h/cam%zz RTSP/1.0\r\n\r\n", false, nullptr},
    {"no line end after the version", "OPTIONS * RTSP/1.0 \r\n\r\n", false, nullptr},
    {"lines ending in LF only", "OPTIONS * RTSP/1.0\nCSeq: 1\n\n", false, nullptr},
    {"session keeps leading zeros", Options("Session: 000123\r\n"), true,
     [](const CRtspMsg& m) {
       const CRtspHeader* s = m.FindHeader(RTSP_KW_SESSION);
       ASSERT_NE(s, nullptr);
       // The session is kept as text: read as a number, 000123 would come back as 123 and no
       // longer match the client's id.
       EXPECT_EQ(s->text, "000123");
     }},
    {"session with a time-out", Options("Session: 123;timeout=60\r\n"), false, nullptr},
    {"session without a value", Options("Session:\r\n"), false, nullptr},
    {"cseq that is a word", Options("CSeq: abc\r\n"), false, nullptr},
    {"no cseq", Options(""), true, [](const CRtspMsg& m) { EXPECT_EQ(m.cseq, 0); }},
    {"header names are case-sensitive", Options("cseq: 5\r\nsession: x;y\r\n"), true,
     [](const CRtspMsg& m) {
       // Zero is also what a request without CSeq gives. The value x;y is chosen to matter: a
       // recognised Session with a semicolon is refused, so parsing at all shows the lower-case
       // name was passed over.
       EXPECT_EQ(m.cseq, 0);
       EXPECT_EQ(m.FindHeader(RTSP_KW_SESSION), nullptr);
     }},
    {"folded user agent", Options("User-Agent: Lavf/59\r\n (test)\r\n"), true,
     [](const CRtspMsg& m) {
       const CRtspHeader* ua = m.FindHeader(RTSP_KW_USER_AGENT);
       ASSERT_NE(ua, nullptr);
       // The line break and the blank that starts the next line collapse into a single blank.
       EXPECT_EQ(ua->text, "Lavf/59 (test)");
     }},
    {"empty user agent", Options("User-Agent:\r\n"), false, nullptr},
    {"transport udp", Setup("RTP/AVP;unicast;client_port=8000-8001"), true,
     [](const CRtspMsg& m) {
       const RtspTransportSpec& t = Spec(m);
       // Codes as the rows show them: profile 1 is RTP/AVP, 2 is RTP/AVPF and 0 a pair that is not
       // known; lower transport is 1 for TCP and 2 when the third word is left out; cast is 0 for
       // unicast and 1 for multicast.
       EXPECT_EQ(t.profile, 1);
       EXPECT_EQ(t.lowerTransport, 2);
       EXPECT_EQ(t.cast, 0);
       EXPECT_EQ(t.clientPort[0], 8000);
       EXPECT_EQ(t.clientPort[1], 8001);
       EXPECT_EQ(t.mode, 1);
       // A port or channel pair that the header does not name reads as -1, since 0 is a valid
       // channel.
       EXPECT_EQ(t.interleaved[0], -1);
     }},
    {"transport tcp interleaved", Setup("RTP/AVP/TCP;unicast;interleaved=0-1"), true,
     [](const CRtspMsg& m) {
       const RtspTransportSpec& t = Spec(m);
       EXPECT_EQ(t.lowerTransport, 1);
       EXPECT_EQ(t.interleaved[0], 0);
       EXPECT_EQ(t.interleaved[1], 1);
     }},
    {"two transports and every parameter",
     Setup("RTP/AVPF/UDP;multicast;destination=224.2.0.1;ttl=16;layers=2;port=3456;append;mode=\"PLAY,RECORD\","
           "X/Y/TCP;interleaved=4;ssrc=0000ABCD;server_port=9-10;mode=PLAY"),
     true,
     [](const CRtspMsg& m) {
       // The comma inside the quoted mode belongs to the value; only the one after the closing
       // quote starts the second transport.
       const RtspTransportSpec& a = Spec(m, 0);
       EXPECT_EQ(a.profile, 2);
       EXPECT_EQ(a.cast, 1);
       EXPECT_EQ(a.destination, u"224.2.0.1");
       EXPECT_EQ(a.ttl, 16);
       EXPECT_EQ(a.layers, 2);
       EXPECT_EQ(a.port[0], 3456);
       // A single number fills the first slot and leaves the second at -1.
       EXPECT_EQ(a.port[1], -1);
       EXPECT_EQ(a.append, 1);
       // The modes combine as bits: PLAY is 1, and PLAY with RECORD gives 3.
       EXPECT_EQ(a.mode, 3);
       const RtspTransportSpec& b = Spec(m, 1);
       // An unknown profile does not refuse the request as an unknown parameter does; it is left
       // to the caller to see the 0.
       EXPECT_EQ(b.profile, 0);
       EXPECT_EQ(b.lowerTransport, 1);
       EXPECT_EQ(b.interleaved[0], 4);
       // Read as hexadecimal, leading zeros allowed.
       EXPECT_EQ(b.ssrc, 0xABCD);
       EXPECT_EQ(b.serverPort[0], 9);
       EXPECT_EQ(b.serverPort[1], 10);
       EXPECT_EQ(b.mode, 1);  // without quotes the mode is skipped
     }},
    {"transport parameter without a value at the end", Setup("RTP/AVP;client_port"), true,
     [](const CRtspMsg& m) { EXPECT_EQ(Spec(m).clientPort[0], -1); }},
    {"unknown transport parameter", Setup("RTP/AVP;foo=1"), false, nullptr},
    {"transport parameter without equals sign", Setup("RTP/AVP;ttl;unicast"), false, nullptr},
    {"transport trailing comma", Setup("RTP/AVP;unicast,"), false, nullptr},
    {"transport not word slash word", Setup("RTP;unicast"), false, nullptr},
    {"transport ttl that is a word", Setup("RTP/AVP;ttl=abc"), false, nullptr},
    {"transport ssrc that is no hex", Setup("RTP/AVP;ssrc=xyz"), false, nullptr},
    {"range npt from zero", Play("npt=0.000-"), true,
     [](const CRtspMsg& m) {
       const RtspRangeValue& r = RangeOf(m);
       EXPECT_EQ(r.unit, RANGE_NPT);
       EXPECT_EQ(r.start.seconds, 0);
       EXPECT_EQ(r.start.fraction, 0);
       // A plain count of seconds leaves the hours at -1, and the open end after the hyphen leaves
       // its seconds at -1, which keeps both apart from a real 0.
       EXPECT_EQ(r.start.hours, -1);
       EXPECT_EQ(r.end.seconds, -1);
     }},
    {"range npt end only", Play("npt=-20"), true,
     [](const CRtspMsg& m) {
       const RtspRangeValue& r = RangeOf(m);
       EXPECT_EQ(r.start.seconds, -1);
       EXPECT_EQ(r.end.seconds, 20);
     }},
    {"range npt start and end", Play("npt=10.5-20"), true,
     [](const CRtspMsg& m) {
       const RtspRangeValue& r = RangeOf(m);
       EXPECT_EQ(r.start.seconds, 10);
       // The fraction holds the digits after the point as a whole number, not scaled: .5 gives 5
       // here and .25 gives 25 in the clock row.
       EXPECT_EQ(r.start.fraction, 5);
       EXPECT_EQ(r.end.seconds, 20);
     }},
    {"range npt now", Play("npt=now-"), true, [](const CRtspMsg& m) { EXPECT_EQ(RangeOf(m).unit, RANGE_NPT); }},
    {"range npt with colons", Play("npt=10:00:00-"), false, nullptr},
    {"range npt without hyphen", Play("npt=20"), false, nullptr},
    {"range clock", Play("clock=19961108T143720.25Z-"), true,
     [](const CRtspMsg& m) {
       const RtspRangeValue& r = RangeOf(m);
       EXPECT_EQ(r.unit, RANGE_CLOCK);
       // The digits are split by position: 19961108 into 1996, 11 and 8, then after the T 143720
       // into 14, 37 and 20.
       EXPECT_EQ(r.start.year, 1996);
       EXPECT_EQ(r.start.month, 11);
       EXPECT_EQ(r.start.day, 8);
       EXPECT_EQ(r.start.hours, 14);
       EXPECT_EQ(r.start.minutes, 37);
       EXPECT_EQ(r.start.seconds, 20);
       EXPECT_EQ(r.start.fraction, 25);
       EXPECT_EQ(r.end.seconds, -1);
     }},
    {"range clock without Z", Play("clock=19961108T143720-"), false, nullptr},
    {"range smpte with frames and a time", Play("smpte-25=10:07:33:05.2-10:07:40;time=19970123T153600Z"), true,
     [](const CRtspMsg& m) {
       const RtspRangeValue& r = RangeOf(m);
       EXPECT_EQ(r.unit, RANGE_SMPTE_25);
       EXPECT_EQ(r.start.hours, 10);
       EXPECT_EQ(r.start.minutes, 7);
       EXPECT_EQ(r.start.seconds, 33);
       // For SMPTE the fraction field carries the frames: 10:07:33:05.2 gives 5 frames and 2
       // subframes. The end time 10:07:40 names no frames, so its fraction stays -1.
       EXPECT_EQ(r.start.fraction, 5);
       EXPECT_EQ(r.start.subframes, 2);
       EXPECT_EQ(r.end.seconds, 40);
       EXPECT_EQ(r.end.fraction, -1);
       EXPECT_EQ(r.time.year, 1997);
     }},
    {"range smpte cut short", Play("smpte=10:07-"), false, nullptr},
    {"range of unknown unit", Play("frames=1-"), false, nullptr},
    {"accept ranges", "DESCRIBE rtsp://h/test RTSP/1.0\r\nAccept: Application/*;q=0.5;level=1, */*, x/sdp\r\n\r\n",
     true,
     [](const CRtspMsg& m) {
       const auto* a = Header<CRtspAcceptHeader>(m, RTSP_KW_ACCEPT);
       ASSERT_NE(a, nullptr);
       // An assertion, not an expectation, because the lines below index into the list.
       ASSERT_EQ(a->ranges.size(), 3u);
       // Matched although it is written with a capital, unlike header names. A wildcard has code 1
       // as type and as subtype.
       EXPECT_EQ(a->ranges[0].typeCode, 2);
       EXPECT_EQ(a->ranges[0].subtypeCode, 1);
       EXPECT_DOUBLE_EQ(a->ranges[0].quality, 0.5);
       // The q value goes to quality and is not listed among the parameters, which leaves only
       // level.
       ASSERT_EQ(a->ranges[0].parameters.size(), 1u);
       EXPECT_EQ(a->ranges[0].parameters[0].first, u"level");
       EXPECT_EQ(a->ranges[1].typeCode, 1);
       EXPECT_EQ(a->ranges[2].subtypeCode, 3);
     }},
    {"accept trailing comma", "DESCRIBE rtsp://h/test RTSP/1.0\r\nAccept: application/sdp,\r\n\r\n", false, nullptr},
    {"accept empty", "DESCRIBE rtsp://h/test RTSP/1.0\r\nAccept:\r\n\r\n", false, nullptr},
    {"content type with quoted parameter", Options("Content-Type: text/parameters; charset=\"utf 8\"\r\n"), true,
     [](const CRtspMsg& m) {
       const auto* c = Header<CRtspContentTypeHeader>(m, RTSP_KW_CONTENT_TYPE);
       ASSERT_NE(c, nullptr);
       EXPECT_EQ(c->type, u"text");
       EXPECT_EQ(c->subtype, u"parameters");
       EXPECT_EQ(c->parameterName, u"charset");
       // The quotes are removed and the blank between them is kept.
       EXPECT_EQ(c->parameterValue, u"utf 8");
     }},
    {"content type cut short is dropped", Options("Content-Type: text/plain;charset\r\n"), true,
     [](const CRtspMsg& m) { EXPECT_EQ(m.FindHeader(RTSP_KW_CONTENT_TYPE), nullptr); }},
    {"supported tags", Options("Supported: play.basic, con.persistent\r\n"), true,
     [](const CRtspMsg& m) {
       const auto* s = Header<CRtspSupportedHeader>(m, RTSP_KW_SUPPORTED);
       ASSERT_NE(s, nullptr);
       ASSERT_EQ(s->tags.size(), 2u);
       EXPECT_EQ(s->tags[1], u"con.persistent");
     }},
    {"supported with another token is dropped", Options("Supported: a; b\r\n"), true,
     [](const CRtspMsg& m) { EXPECT_EQ(m.FindHeader(RTSP_KW_SUPPORTED), nullptr); }},
    {"body after content length", "SET_PARAMETER rtsp://h/test RTSP/1.0\r\nContent-Length: 4\r\n\r\nabcd", true,
     [](const CRtspMsg& m) {
       EXPECT_EQ(std::string(m.body.begin(), m.body.end()), "abcd");
       EXPECT_EQ(m.FindHeader(RTSP_KW_CONTENT_LENGTH)->value, 4);
     }},
    {"content length that is a word", Options("Content-Length: x\r\n"), false, nullptr},
    {"header line without colon", Options("CSeq 1\r\n"), false, nullptr},
    {"head without its empty line", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", false, nullptr},
};

class RtspParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RtspParse, Case) {
  const ParseCase& c = GetParam();
  std::unique_ptr<CRtspMsg> m = Parse(c.request);
  // Stops the test on a mismatch, so a message that should have been refused never reaches a
  // check.
  ASSERT_EQ(m != nullptr, c.parses);
  if (m && c.check) c.check(*m);
}

INSTANTIATE_TEST_SUITE_P(Requests, RtspParse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           // GoogleTest takes only letters, digits and underscores here, so
                           // "scheme http" becomes scheme_http. The cast to unsigned char is
                           // needed because isalnum is undefined for negative values.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Parsing uses up the token list: the same list gives a message once and null the second time,
// just like a list that was never filled. A caller who needs the message again has to tokenize
// again.
TEST(RtspParseList, EmptyOrConsumedListGivesNothing) {
  CRequestLexer lexer;
  ASSERT_TRUE(InitRtspKeywords(&lexer));
  RequestTokenList tokens;
  EXPECT_EQ(ParseRtspRequest(&tokens, nullptr, nullptr), nullptr);
  const std::string block = "OPTIONS * RTSP/1.0\r\n\r\n";
  ASSERT_TRUE(lexer.Tokenize(reinterpret_cast<const uint8_t*>(block.data()), block.size(), &tokens));
  EXPECT_NE(ParseRtspRequest(&tokens, nullptr, nullptr), nullptr);
  EXPECT_EQ(ParseRtspRequest(&tokens, nullptr, nullptr), nullptr);  // consumed
}

// Lookup answers 0 for a word it does not know, so no keyword may have the id 0.
TEST(RtspParseList, KeywordsAreWholeWordsAndCaseSensitive) {
  CRequestLexer lexer;
  ASSERT_TRUE(InitRtspKeywords(&lexer));
  EXPECT_EQ(lexer.Lookup("PLAY"), RTSP_KW_PLAY);
  EXPECT_EQ(lexer.Lookup("Supported"), RTSP_KW_SUPPORTED);
  EXPECT_EQ(lexer.Lookup("client_port"), RTSP_KW_CLIENT_PORT);
  EXPECT_EQ(lexer.Lookup("play"), 0);
  EXPECT_EQ(lexer.Lookup("CSEQ"), 0);
}

}  // namespace
