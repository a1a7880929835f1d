// The request messages' responses (GET, HEAD, POST, the refused methods,
// the WebSocket upgrades, bounded heads) and the HTTP handler over split,
// pipelined and malformed input, against a fake translator and event sink.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes.h"

using namespace velkhttpsink;
namespace ht = velkhttpsink::testing;

namespace {

// Joins a request line and its header lines into a complete head. Each header line in `headers`
// must bring its own CRLF, because only the final CRLF, the empty line, is added here; with no
// headers the result ends in CRLF CRLF. A body is appended by the caller.
std::string Req(const std::string& line, const std::string& headers = std::string()) {
  return line + "\r\n" + headers + "\r\n";
}

// Counts matches that do not overlap, since the search resumes behind the previous match. `what`
// must not be empty: an empty string matches again at the same position and the loop would not
// end.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Narrows each UTF-16 unit to one char, which is correct only for values below 0x80. That is
// enough for the form names and values in these tests.
std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }  // ASCII here

// The hixie-76 example handshake.
const std::string kHixieHead = Req("GET /demo HTTP/1.1",
                                   "Host: example.com\r\n"
                                   "Connection: Upgrade\r\n"
                                   "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                                   "Sec-WebSocket-Protocol: sample\r\n"
                                   "Upgrade: WebSocket\r\n"
                                   "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                                   "Origin: http://example.com\r\n");
// The 8 bytes that follow a hixie-76 head. No Content-Length announces them, so the message has to
// know from the two numbered key headers that it must take them.
const std::string kHixieKey = "^n:ds[4U";
// The 16-byte MD5 digest the handshake must send back. Each key header gives a number, its digits
// divided by its count of blanks: 4146546015 / 5 = 829309203 for Key1 and 1299853100 / 5 =
// 259970620 for Key2. The digest covers both numbers as big-endian 32-bit values, followed by the
// 8 key bytes.
const std::string kHixieAnswer = "8jKS'y:G*Co,Wxa-";

// One parsed request processed against the fakes.
class HttpSinkMsg : public ::testing::Test {
 protected:
  // The counter is static and outlives a test, so it is zeroed here to keep one test's leftovers
  // out of the next one's count.
  void SetUp() override { ht::FakePacker::alive = 0; }
  void TearDown() override {
    // The message goes first because a packer it still holds would be counted as alive; the
    // fixture's own members are destroyed only after TearDown.
    msg.reset();
    EXPECT_EQ(ht::FakePacker::alive, 0);  // every packer was destroyed
  }
  // Parses the block, which may carry body or key bytes behind the head, and runs the request
  // against the sink. Returns null when parsing yields no message. The fixture keeps ownership:
  // the pointer is good until the next Request or msg.reset(), and the previous message is
  // destroyed before the new one's OnRequest runs.
  CHttpMsg* Request(const std::string& block) {
    msg = ht::Parse(block, &info, &connection);
    if (msg) msg->OnRequest(&sink);
    return msg.get();
  }
  // A WebSocket translation that serves an open-ended packer.
  void ServeWebSocket() {
    // The translation reports plain success with 200; the 101 on the wire is chosen by the message
    // once the handshake is valid.
    info.websocket = [](const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
      *status = ht::NewStatus("", true);
      return 200;
    };
  }

  // The message is given the addresses of info and connection, and the sink's in OnRequest, so msg
  // is declared last: members are destroyed in reverse order and these three outlive it.
  ht::FakeMediaInfo info;
  ht::FakeEventSink sink;
  CNetworkInfo connection;
  std::unique_ptr<CHttpMsg> msg;
};

}  // namespace

// ---------------------------------------------------------------------------
// GET

TEST_F(HttpSinkMsg, GetHeadThenBody) {
  info.ServeFile(u"/a.ts", "hello");
  ASSERT_NE(Request(Req("GET /a.ts HTTP/1.1")), nullptr);
  EXPECT_EQ(sink.attaches, (std::vector<std::string>{"http"}));
  ht::Response r = ht::Drain(msg.get());
  // The whole answer is compared, so the order of the header lines is fixed here as well as their
  // text. The length of 5 is that of "hello".
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: video/MP2T\r\n"
            "Content-Length: 5\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Cache-Control: no-cache\r\n"
            "Pragma: no-cache\r\n"
            "\r\n"
            "hello");
  EXPECT_TRUE(r.complete);
  EXPECT_FALSE(r.close);
}

// Each row starts from the same four-byte "body" status, lets `setup` change it, and then looks
// for substrings that must or must not occur in the head. The checks behind the two loops hold for
// every row, so a new row has to satisfy them too.
TEST_F(HttpSinkMsg, GetHeadLines) {
  struct Case {
    const char* name;
    std::function<void(CMediaStatus*)> setup;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    // Handed to the sink as new_status. In the partial content row the translation still returns
    // 200, so the 206 in the status line can only come through the attach.
    int newStatus = 0;
  };
  const Case cases[] = {
      {"cached", [](CMediaStatus* s) { s->cache = true; }, {"Content-Length: 4\r\n"}, {"Cache-Control", "Pragma"}},
      // A live body: no length; its own Origin line is the only one.
      {"live with its own origin line",
       [](CMediaStatus* s) {
         s->extraHeaders.push_back("Access-Control-Allow-Origin: *");
         // A length of -1 marks a body of unknown length, so the head must have no Content-Length
         // line at all.
         s->packer->contentLength = -1;
         s->packer->contentSubtype = u"octet-stream";
         s->packer->contentType = u"application";
       },
       {"Content-Type: application/octet-stream\r\n", "Access-Control-Allow-Origin: *\r\n"},
       {"Content-Length"}},
      {"server and cookies",
       [](CMediaStatus* s) {
         s->serverName = u"Velk";
         // Both cookies end up in one Set-Cookie line, joined by a comma, rather than in a line
         // each.
         s->cookies.push_back({"a", "1", {}});
         s->cookies.push_back({"b", "2", {}});
       },
       {"Server: Velk\r\n", "Set-Cookie: a=1,b=2\r\n"},
       {}},
      // A value with a line break is left out rather than splitting the
      // head.
      {"broken lines left out",
       [](CMediaStatus* s) {
         s->extraHeaders.push_back("X-A: 1\r\nX-Injected: 2");
         s->serverName = u"a\r\nb";
       },
       {},
       {"X-Injected", "Server"}},
      {"partial content",
       [](CMediaStatus* s) {
         // The end of the range is inclusive: 1000 + 500 - 1 = 1499, out of 4000 in total.
         // Content-Length stays the 500 bytes of the part.
         s->packer->rangeStart = 1000;
         s->packer->contentLength = 500;
         s->packer->expectedTotal = 4000;
       },
       {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 1000-1499/4000\r\n", "Content-Length: 500\r\n"},
       {},
       206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing the row by reference is fine because `cases` outlives every call made in this
    // pass. The setup runs after NewStatus, so it overrides the defaults.
    info.get = [&c](const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
      *status = ht::NewStatus("body");
      c.setup(*status);
      return 200;
    };
    sink.new_status = c.newStatus;
    ASSERT_NE(Request(Req("GET /x HTTP/1.1")), nullptr);
    // Only the head is examined. A row may announce a length that the four bytes of "body" do not
    // match, such as 500 in the partial content row.
    std::string head = ht::Head(ht::Drain(msg.get(), 8192, 1).bytes);
    for (const std::string& p : c.present) EXPECT_TRUE(Has(head, p)) << p << " in\n" << head;
    for (const std::string& a : c.absent) EXPECT_FALSE(Has(head, a)) << a << " in\n" << head;
    EXPECT_EQ(Count(head, "Access-Control-Allow-Origin"), 1) << head;
    // Never beside "Allow-Origin: *" (browsers refuse the pair).
    EXPECT_FALSE(Has(head, "Access-Control-Allow-Credentials")) << head;
    // The size test has to come first: on a shorter head size() - 4 would wrap around and compare
    // would throw.
    EXPECT_TRUE(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);
    msg.reset();
  }
}

TEST_F(HttpSinkMsg, NotFoundAndRefusedAttachAnswerWithoutBody) {
  ASSERT_NE(Request(Req("GET /nothing HTTP/1.1")), nullptr);
  ht::Response r = ht::Drain(msg.get());
  EXPECT_EQ(r.bytes, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
  EXPECT_TRUE(r.complete);
  // One call delivers the whole answer and reports it complete; a bodiless answer needs no further
  // call to find its end.
  EXPECT_EQ(r.calls, 1);
  EXPECT_TRUE(sink.attaches.empty());

  // The stream went away between translation and attach: the packer goes,
  // the answer is the translation's status without a body.
  info.ServeFile(u"/live", "data");
  sink.attach = false;
  ASSERT_NE(Request(Req("GET /live HTTP/1.1")), nullptr);
  // Checked before anything is drained: a refused attach destroys the packer within OnRequest, not
  // later together with the message.
  EXPECT_EQ(ht::FakePacker::alive, 0);
  r = ht::Drain(msg.get());
  EXPECT_EQ(r.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
  EXPECT_TRUE(r.complete);
}

// Crosses the protocol version, the Connection header and a body of known or unknown length. The
// answer repeats the request's version, and HTTP/1.0 closes even when keep-alive was asked for.
TEST_F(HttpSinkMsg, CloseRules) {
  struct Case {
    std::string request;
    bool openEnded;
    const char* statusLine;
    bool close;
  };
  const Case cases[] = {
      {Req("GET /a HTTP/1.1"), false, "HTTP/1.1 200 OK", false},
      {Req("GET /a HTTP/1.0"), false, "HTTP/1.0 200 OK", true},
      {Req("GET /a HTTP/1.0", "Connection: keep-alive\r\n"), false, "HTTP/1.0 200 OK", true},
      {Req("GET /a HTTP/1.1", "Connection: close\r\n"), false, "HTTP/1.1 200 OK", true},
      // A body without length ends only with the connection.
      {Req("GET /a HTTP/1.1"), true, "HTTP/1.1 200 OK", true},
      {Req("GET /a HTTP/1.1", "Connection: close\r\n"), true, "HTTP/1.1 200 OK", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const bool openEnded = c.openEnded;
    info.get = [openEnded](const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
      *status = ht::NewStatus(std::string(3000, 'x'), openEnded);
      return 200;
    };
    ASSERT_NE(Request(c.request), nullptr);
    ht::Response r = ht::Drain(msg.get());
    EXPECT_EQ(r.bytes.compare(0, strlen(c.statusLine), c.statusLine), 0) << r.bytes.substr(0, 40);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.close, c.close);
    // Whatever follows the head must be exactly the 3000 body bytes, so neither a known nor an
    // open-ended body is cut short or padded.
    EXPECT_EQ(r.bytes.size() - ht::Head(r.bytes).size(), 3000u);
    msg.reset();
  }
}

TEST_F(HttpSinkMsg, HeadsAreBoundedByTheirBuffer) {
  // A head that does not fit: a bodiless 500 instead, and the connection
  // closes.
  info.get = [](const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
    *status = ht::NewStatus("body");
    (*status)->extraHeaders.push_back("X-Long: " + std::string(9000, 'v'));
    return 200;
  };
  ASSERT_NE(Request(Req("GET /x HTTP/1.1")), nullptr);
  ht::Response r = ht::Drain(msg.get());
  // rfind with position 0 can match only at the start, so this is a prefix test; any other outcome
  // is npos. The same idiom is used for the status lines further down.
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << r.bytes.substr(0, 60);
  EXPECT_TRUE(Has(r.bytes, "Content-Length: 0\r\n"));
  EXPECT_TRUE(r.bytes.size() >= 4 && r.bytes.compare(r.bytes.size() - 4, 4, "\r\n\r\n") == 0);
  // None of the oversized head may show up in the output: the 500 replaces it as a whole instead
  // of following a part of it.
  EXPECT_FALSE(Has(r.bytes, "vvvv"));
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.close);
  // The packer is already gone here while msg still exists, so falling back to the 500 has to
  // release the body source itself.
  EXPECT_EQ(ht::FakePacker::alive, 0);

  // Small buffers: nothing is written past the capacity, whatever the head.
  const std::string requests[] = {Req("GET /nothing HTTP/1.1"), Req("OPTIONS * HTTP/1.1"), Req("HEAD /x HTTP/1.1"),
                                  Req("POST /x HTTP/1.1")};
  for (const std::string& request : requests) {
    // The plain 404 head takes 24 + 19 + 32 + 2 = 77 bytes, so a capacity of 70 just misses it and
    // 0, 1 and 40 miss it clearly. 600 has room for the whole head.
    for (uint32_t capacity : {0u, 1u, 40u, 70u, 600u}) {
      SCOPED_TRACE(request + " into " + std::to_string(capacity));
      info.ServeFile(u"/x", "body");
      ASSERT_NE(Request(request), nullptr);
      // The 64 extra bytes behind the capacity hold a known pattern, so a write past the end is
      // seen in the loop below instead of silently hitting other memory.
      std::vector<uint8_t> buffer(capacity + 64, 0xAA);
      bool complete = false, close = false;
      uint32_t n = msg->BuildResponse(buffer.data(), capacity, &complete, &close);
      EXPECT_LE(n, capacity);
      for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAA) << "byte " << i;
      // When the head cannot fit, the answer must still end and the connection must close.
      // Otherwise a caller that sends until `complete` would go on asking for bytes that never
      // come.
      if (capacity < 100) {
        EXPECT_TRUE(complete && close);
      }
      msg.reset();
    }
  }

  // An upgrade whose location line repeats a long path.
  ServeWebSocket();
  // Both keys have one blank and are valid (12 / 1 and 34 / 1), so only the length of the location
  // line can make this fail. Request parses the block directly, without CHttpHandler and its limit
  // on head size, which a head this long would exceed.
  ASSERT_NE(Request(Req("GET /" + std::string(9000, 'p') + " HTTP/1.1",
                        "Host: h\r\nSec-WebSocket-Key1: 1 2\r\nSec-WebSocket-Key2: 3 4\r\n") +
                    kHixieKey),
            nullptr);
  r = ht::Drain(msg.get());
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 500 ", 0), 0u) << r.bytes.substr(0, 60);
  EXPECT_TRUE(r.close);
  // The flag must stay false when the handshake was replaced by an error, so that the connection
  // is not treated as a socket.
  EXPECT_FALSE(msg->webSocket);
}

// ---------------------------------------------------------------------------
// HEAD and the refused methods

TEST_F(HttpSinkMsg, HeadIsTheHeadOfAGetWithoutBodyOrAttach) {
  info.ServeFile(u"/a.ts", "hello");
  ASSERT_NE(Request(Req("GET /a.ts HTTP/1.1")), nullptr);
  const std::string getHead = ht::Head(ht::Drain(msg.get()).bytes);
  // Drops the GET's message and its packer, so that the count checked after the HEAD concerns the
  // HEAD alone. The attach list is cleared for the same reason.
  msg.reset();
  sink.attaches.clear();

  ASSERT_NE(Request(Req("HEAD /a.ts HTTP/1.1")), nullptr);
  EXPECT_EQ(ht::FakePacker::alive, 0);  // nothing is read for a HEAD
  EXPECT_TRUE(sink.attaches.empty());
  ht::Response r = ht::Drain(msg.get());
  // Equal byte for byte to the GET's head. Content-Length therefore still names the 5 bytes a GET
  // would send, although no body follows.
  EXPECT_EQ(r.bytes, getHead);
  EXPECT_TRUE(Has(r.bytes, "Content-Length: 5\r\n"));
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.calls, 1);
  EXPECT_FALSE(r.close);

  ASSERT_NE(Request(Req("HEAD /missing HTTP/1.1")), nullptr);
  r = ht::Drain(msg.get());
  EXPECT_EQ(r.bytes, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
}

TEST_F(HttpSinkMsg, RefusedMethodsGet405) {
  // With every path servable, a 405 can come only from the method. The empty call list at the end
  // shows that the translator is not even asked.
  info.EchoPaths();
  for (const char* method : {"OPTIONS", "PUT", "DELETE", "TRACE", "CONNECT"}) {
    SCOPED_TRACE(method);
    ASSERT_NE(Request(Req(std::string(method) + " /x HTTP/1.1")), nullptr);
    ht::Response r = ht::Drain(msg.get());
    EXPECT_EQ(r.bytes,
              "HTTP/1.1 405 Method Not Allowed\r\n"
              "Content-Length: 0\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Allow: GET, HEAD\r\n"
              "\r\n");
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.close);
    // A body is not read: the connection cannot find the next request.
    ASSERT_NE(Request(Req(std::string(method) + " /x HTTP/1.1", "Content-Length: 5\r\n")), nullptr);
    // The five announced bytes are not supplied. The announcement alone is enough to make the
    // answer close the connection, while the same method without a body keeps it open.
    EXPECT_TRUE(ht::Drain(msg.get()).close);
  }
  ASSERT_NE(Request(Req("OPTIONS * HTTP/1.1")), nullptr);
  EXPECT_EQ(ht::Drain(msg.get()).bytes.rfind("HTTP/1.1 405 ", 0), 0u);
  EXPECT_TRUE(info.calls.empty());
}

// ---------------------------------------------------------------------------
// POST

TEST_F(HttpSinkMsg, PostFormArrivingInTwoBlocks) {
  const std::string head = Req("POST /form?q=1 HTTP/1.1",
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: 13\r\n");
  // Six of the 13 announced bytes arrive with the head, which leaves 7 to wait for.
  ASSERT_NE(Request(head + "a=1&b="), nullptr);
  EXPECT_TRUE(msg->waiting);
  EXPECT_TRUE(info.calls.empty());  // parsed only once all bytes are there
  ht::Response r = ht::Drain(msg.get());
  EXPECT_TRUE(r.bytes.empty());
  // Only the missing bytes are taken; the rest is the next request's.
  const std::string rest = "%41x&&c";
  // Offers 7 + 14 = 21 bytes and expects a return value of 7. The caller relies on that count to
  // find where the next request starts.
  EXPECT_EQ(msg->OnData(ht::U8(rest + "GET / HTTP/1.1"), int32_t(rest.size() + 14), &sink), uint32_t(rest.size()));
  EXPECT_FALSE(msg->waiting);
  EXPECT_EQ(info.Ops(), (std::vector<std::string>{"post"}));
  // Query parameters come before the form's, which gives q=1, a=1, b=Ax and c. The value of b
  // begins in the first block and its escape %41 is decoded to A from the second; the empty piece
  // between the two ampersands adds no parameter.
  ASSERT_EQ(info.post_params.size(), 4u);
  EXPECT_EQ(Utf8(info.post_params[0].name), "q");
  EXPECT_EQ(Utf8(info.post_params[1].name), "a");
  EXPECT_EQ(Utf8(info.post_params[1].value.value_or(u"")), "1");
  EXPECT_EQ(Utf8(info.post_params[2].value.value_or(u"")), "Ax");
  EXPECT_EQ(Utf8(info.post_params[3].name), "c");
  // A name without an equals sign has no value at all, which is kept apart from an empty value.
  EXPECT_FALSE(info.post_params[3].value.has_value());
  r = ht::Drain(msg.get());
  EXPECT_EQ(r.bytes, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
  EXPECT_TRUE(r.complete);
}

// Bodies that cannot be read are refused from the head alone, with 413 above 65536 bytes and 411
// when a body has no stated length. The 99999999999 row does not fit 32 bits and must still count
// as too large, neither wrapping to a small number nor failing to parse.
TEST_F(HttpSinkMsg, PostBodiesAreBounded) {
  struct Case {
    std::string headers;
    int32_t status;
    bool close;
  };
  const Case cases[] = {
      // Larger than the bound: 413, whatever Content-Length claims, with no
      // buffer of that size.
      {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 65537\r\n", 413, true},
      {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2147483647\r\n", 413, true},
      {"Content-Length: 2147483647\r\n", 413, true},
      {"Content-Type: text/plain\r\nContent-Length: 99999999999\r\n", 413, true},
      // A type without a length, or a body of unknown length.
      {"Content-Type: application/x-www-form-urlencoded\r\n", 411, true},
      {"Transfer-Encoding: chunked\r\n", 411, true},
      // No body at all, or one nobody reads: the POST translation answers.
      {"", 404, false},
      {"Content-Type: text/plain\r\nContent-Length: 0\r\n", 404, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    ASSERT_NE(Request(Req("POST /up HTTP/1.1", c.headers)), nullptr);
    auto* post = dynamic_cast<CHttpPostMsg*>(msg.get());
    ASSERT_NE(post, nullptr);
    // A capacity of 0 shows that the form buffer was never allocated, so the announced length
    // alone does not cost memory.
    EXPECT_EQ(post->formBuffer.capacity(), 0u);
    EXPECT_FALSE(post->waiting);
    ht::Response r = ht::Drain(msg.get());
    EXPECT_EQ(r.bytes.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << r.bytes;
    EXPECT_TRUE(Has(r.bytes, "Content-Length: 0\r\n")) << r.bytes;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.close, c.close);
    msg.reset();
  }
  // At the bound the form is read.
  ASSERT_NE(Request(Req("POST /up HTTP/1.1",
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 65536\r\n")),
            nullptr);
  EXPECT_TRUE(msg->waiting);
  // Two bytes for "a=" plus 65534 make exactly 65536, the largest form that is accepted.
  std::string form = "a=" + std::string(65534, 'b');
  EXPECT_EQ(msg->OnData(ht::U8(form), int32_t(form.size()), &sink), 65536u);
  EXPECT_FALSE(msg->waiting);
  ASSERT_EQ(info.post_params.size(), 1u);
  EXPECT_EQ(info.post_params[0].value->size(), 65534u);
}

TEST_F(HttpSinkMsg, PostBodyWithoutFormIsSkipped) {
  // Three of ten body bytes arrive with the head. As no form has to be parsed, the translation
  // runs at once, but the message keeps waiting until the rest of the body has passed by.
  ASSERT_NE(Request(Req("POST /up HTTP/1.1", "Content-Type: text/plain\r\nContent-Length: 10\r\n") + "abc"), nullptr);
  EXPECT_EQ(info.Ops(), (std::vector<std::string>{"post"}));
  EXPECT_TRUE(msg->waiting);
  // Takes "defghij", 3 + 7 = 10, and leaves "XYZ" for the next request. Because the body was
  // consumed to its end, the connection can stay open, as checked below.
  EXPECT_EQ(msg->OnData(ht::U8("defghijXYZ"), 10, &sink), 7u);
  EXPECT_FALSE(msg->waiting);
  ht::Response r = ht::Drain(msg.get());
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", 0), 0u);
  EXPECT_FALSE(r.close);
}

// ---------------------------------------------------------------------------
// WebSocket upgrades

TEST_F(HttpSinkMsg, Hixie76Handshake) {
  ServeWebSocket();
  ASSERT_NE(Request(kHixieHead + kHixieKey), nullptr);
  EXPECT_EQ(info.Ops(), (std::vector<std::string>{"websocket"}));
  EXPECT_EQ(sink.attaches, (std::vector<std::string>{"websocket"}));
  ht::Response r = ht::Drain(msg.get());
  const std::string head = ht::Head(r.bytes);
  EXPECT_EQ(head.rfind("HTTP/1.1 101 WebSocket Protocol Handshake\r\n", 0), 0u) << head;
  for (const char* line : {"Upgrade: WebSocket\r\n", "Connection: Upgrade\r\n",
                           "Sec-WebSocket-Origin: http://example.com\r\n",
                           "Sec-WebSocket-Location: ws://example.com/demo\r\n"})
    EXPECT_TRUE(Has(head, line)) << line;
  // The digest stands directly behind the empty line, and nothing else may follow it before the
  // socket's own data.
  EXPECT_EQ(r.bytes.substr(head.size()), kHixieAnswer);
  EXPECT_TRUE(r.complete);
  EXPECT_FALSE(r.close);
  EXPECT_TRUE(msg->webSocket);
}

TEST_F(HttpSinkMsg, Hixie76WaitsForItsKeyBytes) {
  ServeWebSocket();
  ASSERT_NE(Request(kHixieHead), nullptr);
  EXPECT_TRUE(msg->waiting);
  EXPECT_TRUE(sink.attaches.empty());
  // `close` starts out true so that the check below proves BuildResponse has written false, rather
  // than left the variable alone.
  bool complete = false, close = true;
  uint8_t buffer[512];
  EXPECT_EQ(msg->BuildResponse(buffer, sizeof buffer, &complete, &close), 0u);
  EXPECT_FALSE(close);
  // The key in two pieces; a frame right behind it goes to the packer.
  EXPECT_EQ(msg->OnData(ht::U8(kHixieKey), 3, &sink), 3u);
  EXPECT_TRUE(msg->waiting);
  const std::string tail = kHixieKey.substr(3) + "\x00hi\xff";
  EXPECT_EQ(msg->OnData(ht::U8(tail), int32_t(tail.size()), &sink), 5u);
  EXPECT_FALSE(msg->waiting);
  // The attach happens only once the key is whole. It was still empty after the head.
  EXPECT_EQ(sink.attaches, (std::vector<std::string>{"websocket"}));
  ht::Response r = ht::Drain(msg.get());
  EXPECT_EQ(r.bytes.substr(ht::Head(r.bytes).size()), kHixieAnswer);
}

// Every refusal must look like a normal bodiless answer: no attach, no Upgrade line and no
// webSocket flag. The `ops` column tells the two kinds apart, as a 400 comes before the translator
// is asked and a 404 after it.
TEST_F(HttpSinkMsg, UpgradesThatAreRefused) {
  struct Case {
    const char* name;
    std::string request;
    bool serve;  // the WebSocket translation would serve it
    const char* status;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      // The server's translator refuses upgrades: 404, no body.
      {"hixie-76, refused", kHixieHead + kHixieKey, false, "404 Not Found", {"websocket"}},
      // A key without blanks has no key number: 400 before anything else.
      {"key without blanks",
       Req("GET /demo HTTP/1.1", "Sec-WebSocket-Key1: 12345\r\nSec-WebSocket-Key2: 1 2\r\n") + kHixieKey,
       true,
       "400 Bad Request",
       {}},
      {"second key without blanks",
       Req("GET /demo HTTP/1.1", "Sec-WebSocket-Key1: 1 2\r\nSec-WebSocket-Key2: x\r\n") + kHixieKey,
       true,
       "400 Bad Request",
       {}},
      // RFC 6455 goes to the WebSocket translation, never served as a plain
      // GET of its path.
      {"RFC 6455",
       Req("GET /demo HTTP/1.1",
           "Host: example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"),
       false,
       "404 Not Found",
       {"websocket"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info.calls.clear();
    sink.attaches.clear();
    // The same path is also servable by a plain GET, so an upgrade that fell through to the GET
    // translation would give itself away by this body.
    info.ServeFile(u"/demo", "plain body");
    info.websocket = nullptr;
    // The rows with a bad key have a translation that would accept them, so their 400 can come
    // only from the key check.
    if (c.serve) ServeWebSocket();
    ASSERT_NE(Request(c.request), nullptr);
    EXPECT_EQ(info.Ops(), c.ops);
    EXPECT_TRUE(sink.attaches.empty());
    ht::Response r = ht::Drain(msg.get());
    EXPECT_EQ(r.bytes.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u) << r.bytes;
    EXPECT_TRUE(Has(r.bytes, "Content-Length: 0\r\n")) << r.bytes;
    EXPECT_FALSE(Has(r.bytes, "plain body"));
    EXPECT_FALSE(Has(r.bytes, "Upgrade:"));
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(msg->webSocket);
    msg.reset();
  }
}

// ---------------------------------------------------------------------------
// The handler

namespace {

class HttpSinkHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::FakePacker::alive = 0;
    info.EchoPaths();
  }
  // The bodies of the 200 answers in `sent`, in order (each is its path).
  static std::vector<std::string> Bodies(const std::string& sent) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = sent.find("HTTP/1.", at)) != std::string::npos) {
      size_t head = sent.find("\r\n\r\n", at);
      if (head == std::string::npos) break;
      // The length counts only when it lies inside this answer's head; otherwise the match belongs
      // to a later answer and the body is taken as empty. 16 is the length of the searched text.
      // An answer with length 0, such as a 404, adds an empty string to the result.
      size_t len = sent.find("Content-Length: ", at);
      int n = len != std::string::npos && len < head ? std::stoi(sent.substr(len + 16)) : 0;
      out.push_back(sent.substr(head + 4, size_t(n)));
      // Resumes behind the body, so text in a body that looks like a status line is not taken for
      // another answer.
      at = head + 4 + size_t(n);
    }
    return out;
  }

  ht::FakeMediaInfo info;
  ht::FakeEventSink sink;
};

}  // namespace

TEST_F(HttpSinkHandler, HeadSentByteByByteIsAnsweredOnceComplete) {
  ht::Driver d(&info, &sink);
  const std::string request = Req("GET /slow HTTP/1.1", "Host: a\r\nUser-Agent: t\r\n");
  // Stops one byte short: the final LF is held back and sent below, as it alone completes the
  // empty line.
  for (size_t i = 0; i + 1 < request.size(); ++i) {
    ASSERT_TRUE(d.Receive(request.substr(i, 1)));
    ASSERT_TRUE(d.last_waiting) << "byte " << i;
  }
  EXPECT_TRUE(d.sent.empty());
  EXPECT_TRUE(info.calls.empty());
  ASSERT_TRUE(d.Receive(request.substr(request.size() - 1)));
  EXPECT_EQ(ht::StatusLines(d.sent), (std::vector<std::string>{"HTTP/1.1 200 OK"}));
  EXPECT_EQ(Bodies(d.sent), (std::vector<std::string>{"/slow"}));
  EXPECT_FALSE(d.closed);
  EXPECT_TRUE(d.handler.Idle());
}

TEST_F(HttpSinkHandler, HeadWithoutEmptyLineIsRefusedPastTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> segments;
  };
  const std::string line = "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n";
  std::vector<std::string> lines;
  // Each line is exactly 5 + 993 + 2 = 1000 bytes. The total runs up to 2000 bytes or more past
  // the limit, whatever value kMaxHeadBytes has.
  for (size_t n = 0; n < CHttpHandler::kMaxHeadBytes + 2000; n += 1000) lines.push_back("X-A: " + std::string(993, 'b') + "\r\n");
  std::vector<std::string> noEnd{line};
  noEnd.insert(noEnd.end(), lines.begin(), lines.end());
  std::string whole = line;
  for (const std::string& l : lines) whole += l;
  // The same limit is reached in three ways: by many valid lines, by one line that never ends, and
  // by a finished head in a single segment. The nine 1000-byte chunks are a fixed amount, so they
  // would no longer pass the limit if kMaxHeadBytes grew beyond 9000.
  const Case cases[] = {
      {"header lines in segments", noEnd},
      {"one long line byte chunks", std::vector<std::string>(9, std::string(1000, 'G'))},
      {"a complete head that is too long", {whole + "\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ht::Driver d(&info, &sink);
    size_t fed = 0;
    for (const std::string& s : c.segments) {
      if (d.closed) break;
      d.Receive(s);
      fed += s.size();
      // Below the limit an unfinished head must simply wait. From the limit on, the loop leaves
      // open which segment brings the refusal; only the final outcome is checked.
      if (fed < CHttpHandler::kMaxHeadBytes) {
        EXPECT_TRUE(d.sent.empty()) << fed;
        EXPECT_TRUE(d.last_waiting) << fed;
      }
    }
    EXPECT_EQ(ht::StatusLines(d.sent), (std::vector<std::string>{"HTTP/1.1 400 Bad Request"}));
    EXPECT_TRUE(Has(d.sent, "Content-Length: 0\r\n"));
    EXPECT_TRUE(d.closed);
    EXPECT_TRUE(info.calls.empty());
  }
}

TEST_F(HttpSinkHandler, HeadLimitIsInclusive) {
  for (size_t size : {CHttpHandler::kMaxHeadBytes, CHttpHandler::kMaxHeadBytes + 1}) {
    SCOPED_TRACE(size);
    const std::string line = Req("GET /big HTTP/1.1");  // ends with the empty line
    // The 7 is "X-F: " plus CRLF. With the 21 bytes of `line`, the filler comes to size - 21, and
    // 19 + (size - 21) + 2 gives exactly `size`.
    const std::string filler = "X-F: " + std::string(size - line.size() - 7, 'f') + "\r\n";
    const std::string head = line.substr(0, line.size() - 2) + filler + "\r\n";
    ASSERT_EQ(head.size(), size);
    ht::Driver d(&info, &sink);
    // In two segments, the cut inside the empty line.
    d.Receive(head.substr(0, size - 1));
    d.Receive(head.substr(size - 1));
    const bool fits = size <= CHttpHandler::kMaxHeadBytes;
    EXPECT_EQ(ht::StatusLines(d.sent),
              (std::vector<std::string>{fits ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request"}));
    EXPECT_EQ(d.closed, !fits);
  }
}

TEST_F(HttpSinkHandler, MalformedCompleteHeadIs400AndClose) {
  // Each head has one fault, for example a lowercase method, a cut-off or non-hex escape, or a
  // header without a colon. The one with bare LFs has no CRLF CRLF of its own, so the first one in
  // the input is that of the request behind it. The last has zero bytes inside and therefore needs
  // its explicit length of 15.
  const std::string heads[] = {
      "get / HTTP/1.1\r\n\r\n",
      "GET / HTTP/3\r\n\r\n",
      "GET /a%2 HTTP/1.1\r\n\r\n",
      "GET /a%zz HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\n\n",
      "GET / HTTP/1.1\r\nHost a\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 2147483648x\r\n\r\n",
      "GET / HTTP/1.1\r\nUser-Agent: " + std::string(4000, '(') + "\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
  };
  for (const std::string& head : heads) {
    SCOPED_TRACE(head.substr(0, 40));
    ht::Driver d(&info, &sink);
    // With a valid request behind it, which is never answered.
    d.Receive(head + Req("GET /next HTTP/1.1"));
    EXPECT_EQ(ht::StatusLines(d.sent), (std::vector<std::string>{"HTTP/1.1 400 Bad Request"}));
    EXPECT_TRUE(Has(d.sent, "Content-Length: 0\r\n"));
    EXPECT_TRUE(d.closed);
    EXPECT_TRUE(info.calls.empty());
  }
}

// Body framing two parties may read differently (two Content-Length values,
// or Content-Length beside Transfer-Encoding) is refused: the bytes behind
// the head are never answered as a request of their own.
TEST_F(HttpSinkHandler, ConflictingBodyFramingIs400AndClose) {
  const std::string smuggled = Req("GET /smuggled HTTP/1.1");
  // The request behind the head is 26 bytes long. Read with a length of 0 it would be a request of
  // its own, and read with 26 it would be a body, so each row leaves two readings open.
  const std::string n = std::to_string(smuggled.size());
  const struct Case {
    const char* method;
    std::string headers;
  } cases[] = {
      {"GET", "Content-Length: 0\r\nContent-Length: " + n + "\r\n"},
      {"GET", "Content-Length: " + n + "\r\nContent-Length: 0\r\n"},
      {"GET", "Content-Length: 0\r\nHost: a\r\nContent-Length: 00" + n + "\r\n"},
      {"GET", "Content-Length: 0\r\ncontent-length: " + n + "\r\n"},  // the second in other letter case
      {"POST", "Content-Length: 0\r\nContent-Length: " + n + "\r\n"},
      {"POST", "Content-Type: text/plain\r\nContent-Length: " + n + "\r\nContent-Length: 1\r\n"},
      {"GET", "Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n"},
      {"POST", "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n"},
      {"POST", "Content-Length: 0\r\ntransfer-encoding: chunked\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.headers);
    info.calls.clear();
    ht::Driver d(&info, &sink);
    d.Receive(Req(std::string(c.method) + " /x HTTP/1.1", c.headers) + smuggled);
    EXPECT_EQ(ht::StatusLines(d.sent), (std::vector<std::string>{"HTTP/1.1 400 Bad Request"}));
    EXPECT_TRUE(d.closed);
    EXPECT_TRUE(info.calls.empty());
  }
  // The same length twice is one length: both requests are answered.
  ht::Driver d(&info, &sink);
  // Repetition alone is no conflict, only differing values are. With an agreed length of 0, the
  // second request starts right behind the head.
  d.Receive(Req("GET /x HTTP/1.1", "Content-Length: 0\r\nContent-Length: 0\r\n") + Req("GET /y HTTP/1.1"));
  EXPECT_EQ(ht::StatusLines(d.sent).size(), 2u) << d.sent;
  EXPECT_FALSE(Has(d.sent, " 400 "));
}

TEST_F(HttpSinkHandler, PipelinedRequestsAreAnsweredInOrder) {
  CNetworkInfo connection;
  CHttpHandler h(&info, &connection);
  h.SetEventSink(&sink);
  // Two complete requests and the first 8 bytes of a third arrive in one segment, so the handler
  // has to keep what it does not use yet.
  const std::string two = Req("GET /one HTTP/1.1") + Req("GET /two HTTP/1.1", "Host: a\r\n") + "GET /thr";
  bool waiting = true;
  ASSERT_TRUE(h.OnReceive(ht::U8(two), uint32_t(two.size()), nullptr, &waiting));
  EXPECT_FALSE(waiting);
  EXPECT_FALSE(h.HasPendingInput());  // not while the first is answered
  std::vector<uint8_t> buffer(8192);
  // Sends one answer to its end, with at most ten calls so that a missing `complete` fails the
  // test instead of hanging it. `close` and `upgraded` start out true, so OnSend must write false
  // to both.
  auto send = [&]() {
    bool complete = false, close = true, upgraded = true;
    std::string out;
    for (int i = 0; i < 10 && !complete; ++i) {
      uint32_t n = h.OnSend(buffer.data(), 8192, &complete, &close, &upgraded);
      out.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    EXPECT_TRUE(complete);
    EXPECT_FALSE(close);
    EXPECT_FALSE(upgraded);
    return out;
  };
  EXPECT_EQ(Bodies(send()), (std::vector<std::string>{"/one"}));
  ASSERT_TRUE(h.HasPendingInput());
  // A call without new bytes makes the handler go on with the input it has kept. This is how the
  // owner of the connection moves to the next pipelined request after each answer.
  ASSERT_TRUE(h.OnReceive(nullptr, 0, nullptr, &waiting));
  EXPECT_FALSE(waiting);
  EXPECT_EQ(Bodies(send()), (std::vector<std::string>{"/two"}));
  // What is left is a partial head: it waits.
  ASSERT_TRUE(h.HasPendingInput());
  ASSERT_TRUE(h.OnReceive(nullptr, 0, nullptr, &waiting));
  EXPECT_TRUE(waiting);
  // The kept bytes cannot be used until more arrive, so they no longer count as pending; a caller
  // that loops on HasPendingInput would otherwise spin. HeadInProgress still tells this state from
  // an idle connection.
  EXPECT_FALSE(h.HasPendingInput());
  EXPECT_TRUE(h.HeadInProgress());
  // Completes the kept "GET /thr" to "/three", which proves that the partial head was neither lost
  // nor parsed early.
  const std::string rest = "ee HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(h.OnReceive(ht::U8(rest), uint32_t(rest.size()), nullptr, &waiting));
  EXPECT_FALSE(waiting);
  EXPECT_EQ(Bodies(send()), (std::vector<std::string>{"/three"}));
  EXPECT_TRUE(h.Idle());

  // The same through the driver, with more requests and keep-alive lines.
  ht::Driver d(&info, &sink);
  std::string many;
  // The request with i == 2 is followed by an extra empty line, which must be skipped before the
  // next request line instead of being refused.
  for (int i = 0; i < 5; ++i) many += Req("GET /r" + std::to_string(i) + " HTTP/1.1") + (i == 2 ? "\r\n" : "");
  ASSERT_TRUE(d.Receive(many));
  EXPECT_EQ(Bodies(d.sent), (std::vector<std::string>{"/r0", "/r1", "/r2", "/r3", "/r4"}));
  EXPECT_FALSE(d.closed);
}

TEST_F(HttpSinkHandler, BytesAfterAGetHeadStartTheNextRequest) {
  // Bytes that do not form a request after a GET: the GET is answered, then
  // the rest is refused on its own.
  {
    ht::Driver d(&info, &sink);
    // A Content-Type without a length announces no body on a GET, so "junk" is read as the start
    // of the next head and fails there.
    d.Receive(Req("GET /a HTTP/1.1", "Content-Type: text/plain\r\n") + "junk\r\n\r\n");
    EXPECT_EQ(ht::StatusLines(d.sent), (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 400 Bad Request"}));
    EXPECT_EQ(Bodies(d.sent)[0], "/a");
    EXPECT_TRUE(d.closed);
  }
  // A hixie-76 upgrade's key bytes are the handshake's, and what follows
  // them is the socket's data; no second request.
  {
    ht::FakePacker* packer = nullptr;
    info.websocket = [&packer](const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
      *status = ht::NewStatus("", true);
      packer = static_cast<ht::FakePacker*>((*status)->packer);
      packer->endless = true;
      return 200;
    };
    ht::Driver d(&info, &sink);
    // Head, 8 key bytes and a 7-byte frame come in one segment. The frame starts with a zero byte,
    // so its length has to be given explicitly.
    d.Receive(kHixieHead + kHixieKey + std::string("\x00hello\xff", 7));
    EXPECT_EQ(ht::StatusLines(d.sent), (std::vector<std::string>{"HTTP/1.1 101 WebSocket Protocol Handshake"}));
    EXPECT_EQ(d.sent.substr(ht::Head(d.sent).size()), kHixieAnswer);
    ASSERT_NE(packer, nullptr);
    EXPECT_EQ(packer->received_bytes, std::string("\x00hello\xff", 7));
    EXPECT_TRUE(d.last_upgraded);
    EXPECT_FALSE(d.closed);
    // Later bytes go to the socket too.
    d.Receive("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(packer->received_bytes.substr(7), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ht::StatusLines(d.sent).size(), 1u);
  }
  // The key in later segments: nothing is sent until it is whole.
  {
    ht::Driver d(&info, &sink);
    ASSERT_TRUE(d.Receive(kHixieHead));
    EXPECT_TRUE(d.last_waiting);
    ASSERT_TRUE(d.Receive(kHixieKey.substr(0, 5)));
    EXPECT_TRUE(d.last_waiting);
    EXPECT_TRUE(d.sent.empty());
    ASSERT_TRUE(d.Receive(kHixieKey.substr(5)));
    EXPECT_EQ(d.sent.substr(ht::Head(d.sent).size()), kHixieAnswer);
  }
}

// In every row a second request is already in the input when the first is answered. It must be
// neither translated nor reported as pending, since the connection is ending.
TEST_F(HttpSinkHandler, Http10AndConnectionCloseEndTheConnection) {
  const std::string requests[] = {
      Req("GET /a HTTP/1.0") + Req("GET /b HTTP/1.0"),
      Req("GET /a HTTP/1.1", "Connection: close\r\n") + Req("GET /b HTTP/1.1"),
      Req("GET /a HTTP/1.0", "Connection: Keep-Alive\r\n") + Req("GET /b HTTP/1.0"),
      // A body that is not read: where the next request starts is unknown.
      Req("GET /a HTTP/1.1", "Content-Length: 2147483647\r\n") + Req("GET /b HTTP/1.1"),
  };
  for (const std::string& r : requests) {
    SCOPED_TRACE(r);
    info.calls.clear();
    ht::Driver d(&info, &sink);
    d.Receive(r);
    EXPECT_EQ(Bodies(d.sent), (std::vector<std::string>{"/a"}));
    EXPECT_TRUE(d.closed);
    EXPECT_FALSE(d.handler.HasPendingInput());
    EXPECT_EQ(info.calls.size(), 1u);
  }
}

TEST_F(HttpSinkHandler, PostFormAcrossSegmentsThenAGet) {
  ht::Driver d(&info, &sink);
  // The form is cut 3 + 3 + 1 = 7 bytes, and the last byte shares its segment with the next GET.
  // Reading one byte too many or too few would break that GET's request line.
  ASSERT_TRUE(d.Receive(Req("POST /f HTTP/1.1",
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n") +
                        "a=1"));
  EXPECT_TRUE(d.last_waiting);
  EXPECT_TRUE(d.sent.empty());
  ASSERT_TRUE(d.Receive("&b="));
  EXPECT_TRUE(d.sent.empty());
  ASSERT_TRUE(d.Receive("2" + Req("GET /after HTTP/1.1")));
  // The 404 answers the POST, whose form was read in full, so the connection stays usable and the
  // GET behind it gets its own 200.
  EXPECT_EQ(ht::StatusLines(d.sent), (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"}));
  EXPECT_EQ(Bodies(d.sent).back(), "/after");
  ASSERT_EQ(info.post_params.size(), 2u);
  EXPECT_EQ(Utf8(info.post_params[1].value.value_or(u"")), "2");
  EXPECT_FALSE(d.closed);
}
