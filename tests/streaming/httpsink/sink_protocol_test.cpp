// The built-in server's HTTP as clients meet it on the wire: what is served
// under which path, how connections carry several requests, the refused
// methods and upgrades, the Flash policy reply, damaged and hostile input,
// the connection cap and head time-out, and a load run with wrk.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sink_fixture.h"

using namespace sinktest;

namespace {

const char kDecoy[] = "SECRET: outside the stream's folder";

// A response read from a fresh connection, and whether the server closed
// the connection after it.
struct Answer {
  rawhttp::Response r;
  bool closed = false;
};

// Sends `request` on a new connection and reads one response (its body by
// Content-Length). With `wait_close` also waits for the server to close.
Answer Ask(int port, const std::string& request, bool wait_close = false, int timeout_ms = 5000) {
  Answer a;
  rawhttp::Connection c(port);
  if (!c.ok() || !c.Send(request)) return a;
  c.ReadResponse(&a.r, timeout_ms);
  if (wait_close) a.closed = c.WaitClosed(timeout_ms);
  return a;
}

}  // namespace

// One HLS stream "test" in a folder of its own (with decoy files one level
// above it and a stray file inside), an HTTP-TS stream "live" and an
// HTTP-FLV stream "flv", all on one port.
class HttpSinkProtocol : public velktest::RootTest {
 protected:
  // Settings (SetSinkDword/SetSinkString) must be written before Start.
  void Start() {
    ASSERT_TRUE(RegisterSink());
    port_ = rawhttp::FreePort();
    ASSERT_NE(0, port_);
    const std::string parent = HostPath(u"C:\\served");
    folder_ = parent + "/hls";
    std::filesystem::create_directories(folder_);
    for (const char* name : {"secret.ts", "vlq900.ts", "index.m3u8", "readme.txt"})
      velktest::write_file(parent + "/" + name, kDecoy);
    velktest::write_file(folder_ + "/readme.txt", kDecoy);

    hls_ = std::make_unique<Sink>(VLQ_HTTP_SINK_HLS, port_, u"test", u"C:\\served\\hls\\");
    ts_ = std::make_unique<Sink>(VLQ_HTTP_SINK_HTTP_TS, port_, u"live");
    flv_ = std::make_unique<Sink>(VLQ_HTTP_SINK_HTTP_FLV, port_, u"flv");
    ASSERT_TRUE(hls_->ok() && ts_->ok() && flv_->ok());
    ASSERT_HR(S_OK, hls_->cfg()->SetSegmentDuration(2000));
    ASSERT_HR(S_OK, hls_->Run());
    ASSERT_HR(S_OK, ts_->Run());
    ASSERT_HR(S_OK, flv_->Run());
    ASSERT_TRUE(hls_->PushRange(AvTs(), 188 * 100));
    playlist_ = velktest::read_file(folder_ + "/index.m3u8");
    segment_ = velktest::read_file(folder_ + "/vlq0.ts");
    ASSERT_FALSE(playlist_.empty());
    ASSERT_FALSE(segment_.empty());
    ASSERT_NE(std::string::npos, playlist_.find("vlq0.ts"));
  }

  void TearDown() override {
    flv_.reset();
    ts_.reset();
    hls_.reset();
  }

  // A normal request on a fresh connection is still served.
  void ExpectServed() {
    const rawhttp::Response r = Fetch(port_, "/test/index.m3u8");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(playlist_, r.body);
  }

  int Clients() { return hls_->Clients(); }

  int port_ = 0;
  std::string folder_;
  std::string playlist_, segment_;
  std::unique_ptr<Sink> hls_, ts_, flv_;
};

// What each path answers: files of the HLS folder in the segmenter's forms
// only, live streams by their own type, everything else 404 with an empty
// body.
TEST_F(HttpSinkProtocol, PathsAnswerByStreamAndName) {
  ASSERT_NO_FATAL_FAILURE(Start());
  enum Kind { kPlaylist, kSegment, kLive, kNone };
  struct Row {
    const char* path;
    int status;
    Kind kind;
  };
  const Row rows[] = {
      {"/test/index.m3u8", 200, kPlaylist},
      {"/TEST/Index.M3U8", 200, kPlaylist},
      {"/test/index.m3u8?t=1&x", 200, kPlaylist},
      {"/test/vlq0.ts", 200, kSegment},
      {"/Test/VLQ0.TS", 200, kSegment},
      {"/test/vlq999.ts", 404, kNone},  // listed form, no such file
      {"/test/readme.txt", 404, kNone},  // exists, but not an HLS name
      {"/test/vlq.ts", 404, kNone},
      {"/test/vlqx0.ts", 404, kNone},
      {"/test/vlq0.ts.bak", 404, kNone},
      {"/test/vlq-1.ts", 404, kNone},
      {"/test/index.m3u8.tmp", 404, kNone},
      {"/test/", 404, kNone},
      {"/test", 404, kNone},  // an HLS stream has no body of its own
      {"/test/sub/index.m3u8", 404, kNone},
      {"/other/index.m3u8", 404, kNone},
      {"/", 404, kNone},
      {"/index.m3u8", 404, kNone},
      {"/live", 200, kLive},
      {"/LIVE", 200, kLive},
      {"/live?session=1", 200, kLive},
      {"/live/", 404, kNone},
      {"/live/index.m3u8", 404, kNone},  // a TS stream has no files
      {"/live/vlq0.ts", 404, kNone},
      {"/flv", 200, kLive},
      {"/flv/", 404, kNone},
      {"/flv/index.m3u8", 404, kNone},
      {"/flvx", 404, kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.Send(GetRequest(row.path)));
    rawhttp::Response r;
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(1, r.Count("Access-Control-Allow-Origin"));
    EXPECT_FALSE(r.Has("Access-Control-Allow-Credentials"));
    switch (row.kind) {
      case kPlaylist:
        EXPECT_EQ("application/vnd.apple.mpegurl", r.Header("Content-Type"));
        EXPECT_EQ(playlist_, r.body);
        EXPECT_EQ("no-cache", r.Header("Cache-Control"));
        break;
      case kSegment:
        EXPECT_EQ("video/MP2T", r.Header("Content-Type"));
        EXPECT_EQ(segment_.size(), r.body.size());
        EXPECT_TRUE(segment_ == r.body);
        break;
      case kLive:
        EXPECT_EQ("application/octet-stream", r.Header("Content-Type"));
        EXPECT_FALSE(r.Has("Content-Length"));
        EXPECT_EQ("no-cache", r.Header("Cache-Control"));
        break;
      case kNone:
        EXPECT_EQ("0", r.Header("Content-Length"));
        EXPECT_FALSE(r.Has("Content-Type"));
        // The connection stays usable after a 404.
        ASSERT_TRUE(c.Send(GetRequest("/test/index.m3u8")));
        ASSERT_TRUE(c.ReadResponse(&r, 5000));
        EXPECT_EQ(200, r.status);
        break;
    }
  }
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// Heads that do not parse get 400 and the connection closes.
TEST_F(HttpSinkProtocol, MalformedHeadsGet400AndClose) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string rows[] = {
      "get /test/index.m3u8 HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/index.m3u8 HTTP/2.0\r\nHost: a\r\n\r\n",
      "GET /test/index.m3u8\r\nHost: a\r\n\r\n",
      "GET http://127.0.0.1/test/index.m3u8 HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/index.m3u8 HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n",
      "GET /test/\xe4\xb8.ts HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/..\\secret.ts HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/vlq0.ts% HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/%4 HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/vlq0.ts%4 HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/%zzvlq0.ts HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /test/index.m3u8?a=%4 HTTP/1.1\r\nHost: a\r\n\r\n",
      "POST /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),  // not HTTP at all
      // A hixie-76 key without blanks has no key number.
      "GET /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key1: 12345\r\nSec-WebSocket-Key2: 1 2\r\n\r\n12345678",
  };
  for (const std::string& request : rows) {
    SCOPED_TRACE(request);
    const Answer a = Ask(port_, request, true);
    EXPECT_EQ(400, a.r.status);
    EXPECT_EQ("0", a.r.Header("Content-Length"));
    EXPECT_TRUE(a.closed);
  }
  ExpectServed();
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// Hostile paths and heads: each gets a clear status or a close, nothing
// outside the stream's folder is ever sent, and the server goes on serving
// others.
TEST_F(HttpSinkProtocol, BadInputIsAnsweredAndContained) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Row {
    std::string request;
    std::vector<int> statuses;  // any of these
  };
  const std::string nest = std::string(3000, '(') + std::string(3000, ')');
  std::string noEnd = "GET /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nX-Pad: ";
  noEnd += std::string(8192 - noEnd.size(), 'a');  // 8 KiB, no empty line
  std::vector<Row> rows = {
      {GetRequest("/test/..%5c..%5cx"), {404}},
      {GetRequest("/test/..%5csecret.ts"), {404}},
      {GetRequest("/test/%2e%2e%2fsecret.ts"), {404}},
      {GetRequest("/test/%2e%2e%2fx"), {404}},
      {GetRequest("/test/../secret.ts"), {404}},
      {GetRequest("/test/../vlq900.ts"), {404}},
      {GetRequest("/test/../index.m3u8"), {404}},
      {GetRequest("/test/..%2findex.m3u8"), {404}},
      {GetRequest("/test/%2e%2e/vlq900.ts"), {404}},
      {GetRequest("/test/vlq0.ts%2f..%2f..%2fsecret.ts"), {404}},
      {GetRequest("/test/%00"), {404}},
      {GetRequest("/test/vlq0.ts%00"), {404}},
      {GetRequest("/test/vlq0%00.ts"), {404}},
      {GetRequest("/c:/x"), {404}},
      {GetRequest("/test/c:%5csecret.ts"), {404}},
      {GetRequest("/test/C:/served/secret.ts"), {404}},
      {GetRequest("/test/vlq0.ts%"), {400}},
      {GetRequest("/test/%4"), {400}},
      {noEnd, {400}},
      {GetRequest("/test/index.m3u8", "X-Pad: " + std::string(8000, 'a') + "\r\n"), {200}},  // just fits
      {GetRequest("/test/index.m3u8", "User-Agent: " + nest + "\r\n"), {200, 400}},
      {GetRequest("/test/index.m3u8", "User-Agent: x " + std::string(6000, '(') + "\r\n"), {200, 400}},
      {GetRequest("/test/index.m3u8", "Via: 1.1 proxy " + nest + "\r\n"), {200, 400}},
      {"POST /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nContent-Length: 2147483647\r\n\r\nabc", {413}},
      {"POST /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 2147483647\r\n\r\na=1",
       {413}},
      {"POST /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 99999999999\r\n\r\na=1",
       {413}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request.substr(0, 120));
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.Send(row.request));
    rawhttp::Response r;
    c.ReadResponse(&r, 5000);
    EXPECT_TRUE(std::find(row.statuses.begin(), row.statuses.end(), r.status) != row.statuses.end())
        << "status " << r.status;
    if (r.status >= 400) {
      EXPECT_EQ("0", r.Header("Content-Length"));
    }
    if (r.status == 400 || r.status == 413) {
      EXPECT_TRUE(c.WaitClosed(5000));
    }
    EXPECT_EQ(std::string::npos, r.body.find("SECRET"));
    if (r.status == 200) {
      EXPECT_EQ(playlist_, r.body);
    }
    ExpectServed();
  }
  // The limit holds across receives: a head that grows past it in pieces.
  rawhttp::Connection c(port_);
  for (size_t at = 0; at < noEnd.size(); at += 2048) ASSERT_TRUE(c.Send(noEnd.substr(at, 2048)));
  rawhttp::Response r;
  ASSERT_TRUE(c.ReadResponse(&r, 5000));
  EXPECT_EQ(400, r.status);
  EXPECT_TRUE(c.WaitClosed(5000));
  ExpectServed();
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// curl, which normalises paths unless told not to, agrees with the table.
TEST_F(HttpSinkProtocol, CurlSeesTheSameAnswers) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string body = std::string(getenv("VELK_ROOT")) + "/curl.body";
  struct Row {
    std::string args;
    std::string path;
    std::string code;
  };
  const Row rows[] = {
      {"", "/test/index.m3u8", "200"},
      {"", "/test/vlq0.ts", "200"},
      {"-H 'Range: bytes=0-9'", "/test/vlq0.ts", "200"},
      {"--path-as-is", "/test/../secret.ts", "404"},
      {"--path-as-is", "/test/%2e%2e/secret.ts", "404"},
      {"", "/other/index.m3u8", "404"},
      {"-I", "/test/index.m3u8", "200"},
      {"-X OPTIONS", "/test/index.m3u8", "405"},
      {"-X DELETE", "/test/vlq0.ts", "405"},
      {"-d a=1", "/test/index.m3u8", "404"},
      {"--http1.0", "/test/index.m3u8", "200"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args + " " + row.path);
    std::filesystem::remove(body);
    const std::string code = velktest::run_capture("curl -s -m 10 " + row.args + " -o " + body +
                                                   " -w '%{http_code}' '" + Url(port_, row.path) + "'");
    EXPECT_EQ(row.code, code);
    const std::string got = velktest::read_file(body);
    EXPECT_EQ(std::string::npos, got.find("SECRET"));
    if (row.code != "200" || row.args == "-I") continue;
    EXPECT_TRUE((row.path == "/test/vlq0.ts" ? segment_ : playlist_) == got);
  }
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// A Range header is ignored: the whole file comes with 200.
TEST_F(HttpSinkProtocol, RangeIsAnsweredWhole) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const char* range : {"bytes=0-9", "bytes=-5", "bytes=100-", "bytes=0-9,20-29", "items=1-2"}) {
    for (const char* path : {"/test/index.m3u8", "/test/vlq0.ts"}) {
      SCOPED_TRACE(std::string(path) + " " + range);
      const Answer a = Ask(port_, GetRequest(path, std::string("Range: ") + range + "\r\n"));
      EXPECT_EQ(200, a.r.status);
      EXPECT_FALSE(a.r.Has("Content-Range"));
      EXPECT_TRUE((std::string(path) == "/test/index.m3u8" ? playlist_ : segment_) == a.r.body);
    }
  }
}

// HTTP/1.0 and "Connection: close" end the connection after the response;
// HTTP/1.1 keeps it for the next request.
TEST_F(HttpSinkProtocol, CloseAndKeepAlive) {
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    const Answer a = Ask(port_, "GET /test/index.m3u8 HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ("HTTP/1.0 200 OK", a.r.status_line);
    EXPECT_EQ(playlist_, a.r.body);
    EXPECT_TRUE(a.closed);
  }
  {
    const Answer a = Ask(port_, GetRequest("/test/nothing.ts", "", "GET", "HTTP/1.0"), true);
    EXPECT_EQ("HTTP/1.0 404 Not Found", a.r.status_line);
    EXPECT_TRUE(a.closed);
  }
  {
    const Answer a = Ask(port_, GetRequest("/test/vlq0.ts", "Connection: close\r\n"), true);
    EXPECT_EQ(200, a.r.status);
    EXPECT_TRUE(segment_ == a.r.body);
    EXPECT_TRUE(a.closed);
  }
  // Two requests one after the other on one connection.
  rawhttp::Connection c(port_);
  rawhttp::Response r;
  ASSERT_TRUE(c.Send(GetRequest("/test/index.m3u8")));
  ASSERT_TRUE(c.ReadResponse(&r, 5000));
  EXPECT_EQ("HTTP/1.1 200 OK", r.status_line);
  EXPECT_EQ(playlist_, r.body);
  ASSERT_TRUE(c.Send(GetRequest("/test/vlq0.ts", "Connection: keep-alive\r\n")));
  ASSERT_TRUE(c.ReadResponse(&r, 5000));
  EXPECT_EQ(200, r.status);
  EXPECT_TRUE(segment_ == r.body);
  EXPECT_EQ(1, Clients());
  c.Close();
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// Requests sent in one write are answered in order, each whole; a head
// sent one byte at a time is answered once its empty line comes.
TEST_F(HttpSinkProtocol, PipelinedAndByteByByteHeads) {
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.Send(GetRequest("/test/index.m3u8") + GetRequest("/test/vlq0.ts")));
    rawhttp::Response r;
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(playlist_, r.body);
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(segment_ == r.body);
    EXPECT_TRUE(c.buffer().empty());
  }
  {
    // A 404, a 405 and a HEAD in between keep their places.
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.Send(GetRequest("/test/vlq0.ts") + GetRequest("/nothing") +
                       GetRequest("/test/index.m3u8", "", "OPTIONS") + GetRequest("/test/index.m3u8", "", "HEAD") +
                       GetRequest("/test/index.m3u8")));
    rawhttp::Response r;
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(segment_ == r.body);
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(404, r.status);
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(405, r.status);
    ASSERT_TRUE(c.ReadResponse(&r, 5000, true));
    EXPECT_EQ(200, r.status);
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(playlist_, r.body);
    EXPECT_TRUE(c.buffer().empty());
  }
  {
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.SendByteByByte(GetRequest("/test/index.m3u8")));
    rawhttp::Response r;
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(playlist_, r.body);
    // And a second one on the same connection.
    ASSERT_TRUE(c.SendByteByByte(GetRequest("/test/vlq0.ts")));
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(segment_ == r.body);
  }
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// OPTIONS, PUT, DELETE, TRACE and CONNECT: 405 with the allowed methods and
// an empty, terminated body, so the connection goes on.
TEST_F(HttpSinkProtocol, OtherMethodsGet405) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string rows[] = {
      "OPTIONS /test/index.m3u8 HTTP/1.1\r\nHost: a\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
      "PUT /test/vlq0.ts HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
      "DELETE /test/vlq0.ts HTTP/1.1\r\nHost: a\r\n\r\n",
      "TRACE /test/index.m3u8 HTTP/1.1\r\nHost: a\r\n\r\n",
      "CONNECT /live HTTP/1.1\r\nHost: a\r\n\r\n",
  };
  for (const std::string& request : rows) {
    SCOPED_TRACE(request);
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.Send(request));
    rawhttp::Response r;
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ("HTTP/1.1 405 Method Not Allowed", r.status_line);
    EXPECT_EQ("GET, HEAD", r.Header("Allow"));
    EXPECT_EQ("0", r.Header("Content-Length"));
    ASSERT_TRUE(c.Send(GetRequest("/test/index.m3u8")));
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(playlist_, r.body);
  }
  // A PUT with a body that is not read: 405, then the connection closes.
  const Answer a = Ask(port_, "PUT /test/vlq0.ts HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", true);
  EXPECT_EQ(405, a.r.status);
  EXPECT_EQ("0", a.r.Header("Content-Length"));
  EXPECT_TRUE(a.closed);
  // The live stream gained no client from any of them.
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// HEAD gets exactly GET's head and no body.
TEST_F(HttpSinkProtocol, HeadIsGetWithoutBody) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const char* path : {"/test/index.m3u8", "/test/vlq0.ts", "/nothing", "/live", "/flv"}) {
    SCOPED_TRACE(path);
    rawhttp::Connection c(port_);
    rawhttp::Response get, head, after;
    ASSERT_TRUE(c.Send(GetRequest(path, "", "HEAD") + GetRequest("/test/index.m3u8")));
    ASSERT_TRUE(c.ReadResponse(&head, 5000, true));
    // The next response follows the head at once.
    ASSERT_TRUE(c.ReadResponse(&after, 5000));
    EXPECT_EQ(200, after.status);
    EXPECT_EQ(playlist_, after.body);
    if (std::string(path) == "/live" || std::string(path) == "/flv") {
      EXPECT_EQ(200, head.status);
      EXPECT_EQ("application/octet-stream", head.Header("Content-Type"));
      continue;
    }
    rawhttp::Connection g(port_);
    ASSERT_TRUE(g.Send(GetRequest(path)));
    ASSERT_TRUE(g.ReadResponse(&get, 5000));
    EXPECT_EQ(get.status_line, head.status_line);
    EXPECT_EQ(get.headers, head.headers);
  }
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// POST and upgrades are answered 404 with an empty body; no upgrade is
// served as a plain GET.
TEST_F(HttpSinkProtocol, PostAndUpgradesGet404) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string rfc6455 =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\nOrigin: http://example.com\r\n";
  const std::string rows[] = {
      "POST /test/index.m3u8 HTTP/1.1\r\nHost: a\r\n\r\n",
      "POST /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
      "POST /live HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 7\r\n\r\na=1&b=2",
      "POST /live HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nabcd",
      GetRequest("/test/index.m3u8", rfc6455),
      GetRequest("/live", rfc6455),
      GetRequest("/flv", rfc6455),
  };
  for (const std::string& request : rows) {
    SCOPED_TRACE(request);
    const Answer a = Ask(port_, request);
    EXPECT_EQ("HTTP/1.1 404 Not Found", a.r.status_line);
    EXPECT_EQ("0", a.r.Header("Content-Length"));
    EXPECT_FALSE(a.r.Has("Upgrade"));
    EXPECT_FALSE(a.r.Has("Sec-WebSocket-Accept"));
    EXPECT_TRUE(a.r.body.empty());
  }
  // A POST whose body comes after its head is answered once it is in, and
  // the connection goes on.
  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.Send("POST /test/index.m3u8 HTTP/1.1\r\nHost: a\r\nContent-Length: 6\r\n\r\n"));
  ASSERT_TRUE(c.Send("abcdef"));
  rawhttp::Response r;
  ASSERT_TRUE(c.ReadResponse(&r, 5000));
  EXPECT_EQ(404, r.status);
  EXPECT_EQ("0", r.Header("Content-Length"));
  if (!r.Has("Connection")) {
    ASSERT_TRUE(c.Send(GetRequest("/test/index.m3u8")));
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
  }
  c.Close();
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// A browser-like RFC 6455 client is refused with 404.
TEST_F(HttpSinkProtocol, WebSocketClientIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string script = std::string(getenv("VELK_ROOT")) + "/ws_client.py";
  velktest::write_file(script,
                       "import asyncio, sys\n"
                       "import websockets\n"
                       "async def main(url):\n"
                       "    try:\n"
                       "        async with websockets.connect(url, open_timeout=10, origin='http://example.com'):\n"
                       "            print('OPEN')\n"
                       "    except websockets.exceptions.InvalidStatusCode as e:\n"
                       "        print('STATUS', e.status_code)\n"
                       "    except Exception as e:\n"
                       "        print('ERROR', type(e).__name__)\n"
                       "for url in sys.argv[1:]:\n"
                       "    asyncio.run(main(url))\n");
  const std::string base = "ws://127.0.0.1:" + std::to_string(port_);
  const std::string out = velktest::run_capture("timeout 30 /usr/bin/python3 " + script + " " + base + "/live " +
                                                base + "/flv " + base + "/test/index.m3u8 2>&1");
  EXPECT_EQ("STATUS 404\nSTATUS 404\nSTATUS 404\n", out);
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// A hixie-76 upgrade (the protocol's own example keys): this server serves
// no WebSocket stream, so it is answered 404 without the handshake, and
// the key bytes are not taken for a request.
TEST_F(HttpSinkProtocol, Hixie76UpgradeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string head =
      "GET /live HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
      "Sec-WebSocket-Protocol: sample\r\n"
      "Upgrade: WebSocket\r\n"
      "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
      "Origin: http://example.com\r\n"
      "\r\n";
  const std::string key = "^n:ds[4U";
  const std::string answer = "8jKS'y:G*Co,Wxa-";
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "key bytes later" : "key bytes with the head");
    rawhttp::Connection c(port_);
    if (split) {
      ASSERT_TRUE(c.Send(head));
      ASSERT_TRUE(c.Send(key));
    } else {
      ASSERT_TRUE(c.Send(head + key));
    }
    rawhttp::Response r;
    ASSERT_TRUE(c.ReadResponse(&r, 5000));
    EXPECT_EQ("HTTP/1.1 404 Not Found", r.status_line);
    EXPECT_EQ("0", r.Header("Content-Length"));
    EXPECT_FALSE(r.Has("Upgrade"));
    EXPECT_FALSE(r.Has("Sec-WebSocket-Location"));
    // Either the connection ends or it serves the next request: the key
    // bytes never start a request of their own.
    if (!c.Send(GetRequest("/test/index.m3u8"))) continue;
    rawhttp::Response next;
    if (c.ReadResponse(&next, 5000)) {
      EXPECT_EQ(200, next.status);
      EXPECT_EQ(playlist_, next.body);
    } else {
      EXPECT_TRUE(c.closed());
    }
    EXPECT_EQ(std::string::npos, c.buffer().find(answer));
  }
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// "<policy-file-request/>" as the first bytes gets the cross-domain policy
// and a zero byte, then the connection closes.
TEST_F(HttpSinkProtocol, FlashPolicyReply) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string request = std::string("<policy-file-request/>") + '\0';
  for (size_t cut : {request.size(), size_t(5), size_t(21)}) {
    SCOPED_TRACE(cut);
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.Send(request.substr(0, cut)));
    if (cut < request.size()) {
      ASSERT_TRUE(c.Send(request.substr(cut)));
    }
    ASSERT_TRUE(c.ReadUntilClosed(5000));
    const std::string& doc = c.buffer();
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ('\0', doc.back());
    EXPECT_EQ(0u, doc.find("<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM \""));
    EXPECT_NE(std::string::npos,
              doc.find("\"><cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"80,8080\" secure=\"false\"/>"
                       "<allow-access-from domain=\"*\" to-ports=\"80,443\" secure=\"false\"/>"
                       "</cross-domain-policy>"));
    EXPECT_EQ(doc.size() - 1, doc.find("</cross-domain-policy>") + 22);
    EXPECT_EQ(std::string::npos, doc.find_first_of("\r\n\t"));
  }
  // Later on a connection it is no policy request.
  rawhttp::Connection c(port_);
  rawhttp::Response r;
  ASSERT_TRUE(c.Send(GetRequest("/test/index.m3u8")));
  ASSERT_TRUE(c.ReadResponse(&r, 5000));
  ASSERT_TRUE(c.Send(request + "\r\n\r\n"));
  ASSERT_TRUE(c.ReadResponse(&r, 5000));
  EXPECT_EQ(400, r.status);
  ExpectServed();
}

// A request whose Content-Length lines disagree is refused on the wire: the
// request hidden behind its head, as a proxy that takes the last length
// would pass it, gets no answer of its own.
TEST_F(HttpSinkProtocol, SmuggledRequestBehindTwoLengthsIsNotAnswered) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string hidden = GetRequest("/test/index.m3u8");
  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.Send(GetRequest("/test/vlq0.ts", "Content-Length: 0\r\nContent-Length: " +
                                                     std::to_string(hidden.size()) + "\r\n") +
                     hidden));
  ASSERT_TRUE(c.ReadUntilClosed(5000));
  const std::string got = c.buffer();
  EXPECT_EQ(0u, got.rfind("HTTP/1.1 400 ", 0)) << got.substr(0, 200);
  EXPECT_EQ(std::string::npos, got.find("200 OK")) << got.substr(0, 200);
  ExpectServed();
}

// The two domain patterns come from the settings; a value that is not a
// domain pattern keeps the default.
TEST_F(HttpSinkProtocol, PolicyDomainsFromSettings) {
  ASSERT_TRUE(SetSinkString(u"PolicyDomain1", u"*.example.com"));
  ASSERT_TRUE(SetSinkString(u"PolicyDomain2", u"x\" secure=\"true"));
  ASSERT_NO_FATAL_FAILURE(Start());
  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.Send(std::string("<policy-file-request/>") + '\0'));
  ASSERT_TRUE(c.ReadUntilClosed(5000));
  const std::string& doc = c.buffer();
  EXPECT_NE(std::string::npos, doc.find("<allow-access-from domain=\"*.example.com\" to-ports=\"80,8080\" secure=\"false\"/>"))
      << doc;
  EXPECT_NE(std::string::npos, doc.find("<allow-access-from domain=\"*\" to-ports=\"80,443\" secure=\"false\"/>")) << doc;
  EXPECT_EQ(std::string::npos, doc.find("true"));
}

// Past the cap a connection gets 503 and is closed; the ones inside it are
// served, and a freed place is taken again.
TEST_F(HttpSinkProtocol, ConnectionsPastTheCapGet503) {
  ASSERT_TRUE(SetSinkDword(u"MaxConnections", 4));
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::unique_ptr<rawhttp::Connection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<rawhttp::Connection>(port_));
    ASSERT_TRUE(held.back()->ok());
  }
  ASSERT_TRUE(hls_->WaitClients(4, 5000));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Answer a = Ask(port_, GetRequest("/test/index.m3u8"), true);
    EXPECT_EQ(503, a.r.status);
    EXPECT_EQ("0", a.r.Header("Content-Length"));
    EXPECT_TRUE(a.closed);
  }
  EXPECT_EQ(4, Clients());
  // The held ones are served.
  for (auto& c : held) {
    rawhttp::Response r;
    ASSERT_TRUE(c->Send(GetRequest("/test/index.m3u8")));
    ASSERT_TRUE(c->ReadResponse(&r, 5000));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(playlist_, r.body);
  }
  held.pop_back();
  ASSERT_TRUE(hls_->WaitClients(3, 5000));
  ExpectServed();
  held.clear();
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// Connections that send no complete head, or stay idle between requests,
// are closed after the head time-out; a live body is not cut by it.
TEST_F(HttpSinkProtocol, SilentConnectionsAreClosed) {
  ASSERT_TRUE(SetSinkDword(u"HeadTimeout", 1));  // seconds
  ASSERT_NO_FATAL_FAILURE(Start());
  // A live client first: its body runs past the time-out.
  rawhttp::Connection live(port_);
  rawhttp::Response r;
  ASSERT_TRUE(live.Send(GetRequest("/live")));
  ASSERT_TRUE(live.ReadHead(&r, 5000));
  ASSERT_EQ(200, r.status);

  const int64_t start = rawhttp::NowMs();
  rawhttp::Connection silent(port_), partial(port_), idle(port_);
  ASSERT_TRUE(partial.Send("GET /test/index.m3u8 HTTP/1.1\r\nHo"));
  ASSERT_TRUE(idle.Send(GetRequest("/test/index.m3u8")));
  ASSERT_TRUE(idle.ReadResponse(&r, 5000));
  EXPECT_EQ(200, r.status);
  for (auto* c : {&silent, &partial, &idle}) {
    EXPECT_TRUE(c->WaitClosed(10000));
    EXPECT_EQ(std::string::npos, c->buffer().find("200 OK"));
  }
  const int64_t closed = rawhttp::NowMs();
  EXPECT_GE(closed - start, 900);  // not before the time-out

  // The live client is still there and receives what is pushed.
  const Bytes ts = SyntheticTs(70);
  ASSERT_TRUE(ts_->PushRange(ts, 188 * 7));
  ASSERT_TRUE(live.ReadBody(ts.size(), 5000));
  EXPECT_TRUE(std::string(ts.begin(), ts.end()) == live.buffer());
  ExpectServed();
  live.Close();
  EXPECT_TRUE(hls_->WaitClients(0, 5000));
}

// Clients that vanish mid-answer (a reset after their request, of a file
// sent whole by the system or of a live body) or that half-close after
// asking leave the others served, and every place is freed.
TEST_F(HttpSinkProtocol, ClientsThatResetMidAnswerLeaveTheOthersServed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Bytes ts = SyntheticTs(70);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    {
      rawhttp::Connection gone(port_, 4096);
      ASSERT_TRUE(gone.Send(GetRequest(i % 4 == 3 ? "/live" : "/test/vlq0.ts")));
      if (i % 4 == 3) {
        ASSERT_TRUE(ts_->PushRange(ts, 188 * 7));
      }
      const linger reset{1, 0};
      ASSERT_EQ(0, setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    }  // closed with a reset
    if (i % 8 == 0) {
      rawhttp::Connection asks(port_);
      ASSERT_TRUE(asks.Send(GetRequest("/test/vlq0.ts")));
      ASSERT_EQ(0, ::shutdown(asks.fd(), SHUT_WR));
      rawhttp::Response r;
      ASSERT_TRUE(asks.ReadResponse(&r, 5000));
      EXPECT_EQ(200, r.status);
      EXPECT_TRUE(segment_ == r.body);
      EXPECT_TRUE(asks.WaitClosed(5000));
    }
  }
  ExpectServed();
  EXPECT_TRUE(hls_->WaitClients(0, 10000));
}

// Live clients that never read, holding every place, are disconnected once
// a send of theirs has waited out the send time-out; one that reads now and
// then stays. The freed places serve new clients again.
TEST_F(HttpSinkProtocol, NeverReadingLiveClientsTimeOutAndFreeTheirPlaces) {
  ASSERT_TRUE(SetSinkDword(u"MaxConnections", 8));
  ASSERT_TRUE(SetSinkDword(u"SendTimeout", 1));  // seconds
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::unique_ptr<rawhttp::Connection>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<rawhttp::Connection>(port_, i == 0 ? 0 : 4096));
    rawhttp::Response r;
    ASSERT_TRUE(held.back()->Send(GetRequest("/live")));
    ASSERT_TRUE(held.back()->ReadHead(&r, 5000));
    ASSERT_EQ(200, r.status);
  }
  rawhttp::Connection* reader = held[0].get();
  EXPECT_EQ(503, Fetch(port_, "/test/index.m3u8").status);
  // The stream goes on until only the reader is left.
  const int64_t end = rawhttp::NowMs() + 30000;
  uint32_t packets = 0;
  for (int step = 0; Clients() > 1 && rawhttp::NowMs() < end; ++step) {
    const Bytes ts = SyntheticTs(280, packets);
    packets += 280;
    ASSERT_TRUE(ts_->PushRange(ts, 188 * 70));
    if (step % 2 == 0) {
      reader->ReadSome(100);
      while (reader->ReadSome(0) > 0) {
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_EQ(1, Clients());
  EXPECT_FALSE(reader->closed());
  ExpectServed();
}

// 256 keep-alive connections fetching a segment: no socket errors, every
// response 2xx, and every connection gone afterwards.
TEST_F(HttpSinkProtocol, WrkLoadOnASegment) {
  if (!velktest::have_tool("wrk")) GTEST_SKIP() << "wrk is not installed";
  ASSERT_NO_FATAL_FAILURE(Start());
  // A time-out past the run's end: a loaded machine's latency is no error;
  // refused, reset or cut connections and non-2xx answers are.
  const std::string out = velktest::run_capture("wrk -t 2 -c 256 -d 3s --timeout 60s " +
                                                Url(port_, "/test/vlq0.ts") + " 2>&1");
  SCOPED_TRACE(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) requests in)")));
  EXPECT_GT(std::stol(m[1]), 0);
  EXPECT_EQ(std::string::npos, out.find("Socket errors"));
  EXPECT_EQ(std::string::npos, out.find("Non-2xx"));
  EXPECT_TRUE(hls_->WaitClients(0, 10000));
  ExpectServed();
}
