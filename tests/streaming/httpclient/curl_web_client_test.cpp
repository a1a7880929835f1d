// The HTTP client against an nginx of the test's own (WebDAV location,
// Basic authentication, a rate-limited location, a location adding headers)
// and against a one-shot server that shows what each request sends; the
// response buffers and the header lookup on their own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "CurlWebClient.h"
#include "http_test_server.h"
#include "iphlpapi.h"
#include "net_adapters.h"
#include "nginx_server.h"
#include "testing.h"

namespace {

using curlwebtest::CannedServer;
using curlwebtest::Response;

// Clients come from CreateVelkHttpObject and must go back through FreeVelkHttpObject, not through
// a plain delete.
struct ClientDeleter {
  void operator()(CVelkHttpClient* c) const { FreeVelkHttpObject(c); }
};
using Client = std::unique_ptr<CVelkHttpClient, ClientDeleter>;

Client NewClient() { return Client(CreateVelkHttpObject()); }

// The fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

std::string Body(CHttpResponse& r) {
  // The length is passed along because a body may contain zero bytes; a response that stored
  // nothing has null data and gives an empty string.
  return r.GetData() ? std::string(reinterpret_cast<char*>(r.GetData()), r.GetDataLength()) : std::string();
}

// Uses the steady clock, so a change of the system time cannot upset the limits.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Standard error of the calls made while it lives, read back by text().
class StderrCapture {
 public:
  // Redirects descriptor 2 itself, which also catches what libraries print without going through
  // this program's streams. The flush sends earlier output to its old place first. Closing `f` at
  // the end drops only the extra descriptor; 2 keeps the file open.
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() { Restore(); }
  std::string text() {
    // Restoring first flushes the last output into the file; read earlier, the text could be
    // incomplete.
    Restore();
    return velktest::read_file(path_);
  }

 private:
  void Restore() {
    // Makes a second call harmless: text() restores, and the destructor then finds nothing to do.
    if (saved_ < 0) return;
    // Has to come before dup2, or buffered text would end up on the real standard error instead of
    // in the file.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  // Copy of the original descriptor 2, or -1 once it has been put back.
  int saved_ = -1;
};

using velktest::AdapterWith;

bool HasIpv6Loopback() {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Port 0 lets the system choose, so the bind fails only when ::1 itself cannot be used, not
  // because a port is taken.
  bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  if (s >= 0) close(s);
  return ok;
}

// Each test gets its own nginx, document tree and logs, so a test may count log lines or expect a
// file to be absent without regard to the others.
class CurlWebClientTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    dir_ = root_.path() + "/nginx";
    std::filesystem::create_directories(dir_ + "/www/slow");
    std::filesystem::create_directories(dir_ + "/www/auth");
    // "user" / "password"
    velktest::write_file(dir_ + "/htpasswd", "user:$apr1$fMPFBSc1$5OLz3Qn6pgi/y4BltyAIq1\n");
    velktest::write_file(dir_ + "/www/slow/big.bin", RandomBytes(1 << 20, 3));
    velktest::NginxConfig c;
    const std::string root = "root " + dir_ + "/www; ";
    const std::string dav = "dav_methods PUT DELETE MKCOL; create_full_put_path on; client_max_body_size 64m; ";
    // `root` keeps the location in the path, so /dav/x is served from www/dav/x, which is what
    // www() relies on. PUT may create missing directories; MKCOL has no such help. The /hdr answer
    // carries Content-Location as well as Location, so a lookup by substring could pick the wrong
    // one.
    c.http_server = "location /dav/ { " + root + dav + "}\n" +
                    "location /auth/ { " + root + dav + "auth_basic \"velk\"; auth_basic_user_file " + dir_ +
                    "/htpasswd; }\n" + "location /slow/ { " + root + "limit_rate 50k; }\n" +
                    "location /hdr { add_header Content-Location /x; add_header Location /keys/7; "
                    "return 200 \"ok\"; }\n";
    // The IPv6 listener is asked for only where ::1 can be bound, so the other tests also run on
    // machines without it.
    c.ipv6 = HasIpv6Loopback();
    nginx_ = std::make_unique<velktest::NginxServer>(dir_, c);
    ASSERT_TRUE(nginx_->ok()) << velktest::read_file(nginx_->error_log());
    client_ = NewClient();
    ASSERT_NE(client_, nullptr);
  }

  // url() and www() take the same path: one names it for the client, the other on disk.
  std::string url(const std::string& path) const { return nginx_->http_base() + path; }
  std::string www(const std::string& path) const { return dir_ + "/www" + path; }
  // Access-log lines seen so far (one per finished request).
  std::string access() const { return velktest::read_file(nginx_->access_log()); }

  std::string dir_;
  std::unique_ptr<velktest::NginxServer> nginx_;
  // Declared last and so destroyed first, before the server it talks to.
  Client client_;
};

TEST_F(CurlWebClientTest, PutCreatesThenOverwritesAndTheFileArrivesWhole) {
  std::string local = root_.path() + "/upload.bin";
  velktest::write_file(local, RandomBytes(1 << 20, 1));
  // One response for each request, because a response appends what it receives and would otherwise
  // mix two bodies.
  CHttpResponse first(false), second(false);
  EXPECT_EQ(HTTP_REQUEST_SUCCESS, client_->PutData(nullptr, url("/dav/a/b/file.bin").c_str(), local.c_str(),
                                                   nullptr, nullptr, first));
  // The second upload is shorter: an overwrite, not an append.
  velktest::write_file(local, RandomBytes(300000, 2));
  EXPECT_EQ(HTTP_REQUEST_SUCCESS, client_->PutData(nullptr, url("/dav/a/b/file.bin").c_str(), local.c_str(),
                                                   nullptr, nullptr, second));
  // The log line may be written after the client has its answer, so the test waits for it. 204
  // means an existing file was replaced; 201, checked next, that the first upload created it.
  ASSERT_TRUE(nginx_->WaitForText(nginx_->access_log(), "PUT /dav/a/b/file.bin 204", 5000)) << access();
  EXPECT_NE(access().find("PUT /dav/a/b/file.bin 201"), std::string::npos) << access();
  // `local` now holds the shorter second content, so a tail left from the first upload would show
  // as a difference.
  EXPECT_EQ(0, velktest::run_program("/usr/bin/cmp", {local, www("/dav/a/b/file.bin")}));

  // The file comes back through GET whole.
  CHttpResponse got(false);
  EXPECT_EQ(HTTP_REQUEST_SUCCESS, client_->GetData(nullptr, url("/dav/a/b/file.bin").c_str(), got));
  // Compared inside EXPECT_TRUE so that a failure does not print hundreds of kilobytes of binary
  // data.
  EXPECT_TRUE(Body(got) == velktest::read_file(local));
}

TEST_F(CurlWebClientTest, DeleteAndMkColSucceedOnTheirTwoHundredsAndFailOtherwise) {
  velktest::write_file(www("/dav/gone.txt"), "x");
  std::filesystem::create_directories(www("/dav"));
  // The order of the rows matters: each "again" row needs the one before it, since the file is
  // then gone and the directory then exists. nginx answers 409 to a MKCOL whose path lacks the
  // final slash.
  struct Case {
    const char* what;
    bool mkcol;
    const char* path;
    HTTP_REQUEST_STATUS expect;
    const char* logged;
  } cases[] = {
      {"delete", false, "/dav/gone.txt", HTTP_REQUEST_SUCCESS, "DELETE /dav/gone.txt 204"},
      {"delete again", false, "/dav/gone.txt", HTTP_REQUEST_FAILED, "DELETE /dav/gone.txt 404"},
      {"mkcol", true, "/dav/d/", HTTP_REQUEST_SUCCESS, "MKCOL /dav/d/ 201"},
      {"mkcol again", true, "/dav/d/", HTTP_REQUEST_FAILED, "MKCOL /dav/d/ 405"},
      {"mkcol without slash", true, "/dav/e", HTTP_REQUEST_FAILED, "MKCOL /dav/e 409"},
  };
  for (const Case& c : cases) {
    CHttpResponse r(false);
    std::string u = url(c.path);
    HTTP_REQUEST_STATUS got = c.mkcol ? client_->MkColData(nullptr, u.c_str(), nullptr, nullptr, r)
                                      : client_->DeleteData(nullptr, u.c_str(), nullptr, nullptr, r);
    EXPECT_EQ(c.expect, got) << c.what;
    // The logged status shows that a failed call was refused by the server and did not fail before
    // a request was sent.
    EXPECT_TRUE(nginx_->WaitForText(nginx_->access_log(), c.logged, 5000)) << c.what << "\n" << access();
  }
  EXPECT_TRUE(std::filesystem::is_directory(www("/dav/d")));
  EXPECT_FALSE(std::filesystem::exists(www("/dav/gone.txt")));
}

TEST_F(CurlWebClientTest, GetHeaderFindsTheFieldNotASubstringOfAnother) {
  // The argument true makes the response collect headers as well as the body.
  CHttpResponse r(true);
  ASSERT_EQ(HTTP_REQUEST_SUCCESS, client_->GetData(nullptr, url("/hdr").c_str(), r));
  EXPECT_EQ("ok", Body(r));
  char small[4] = {'a', 'b', 'c', 0};
  // A buffer that is too small is left untouched, and the return value is the size needed: 7
  // characters and the terminator.
  EXPECT_EQ(8, r.GetHeader("Location", small, sizeof(small)));  // "/keys/7" and its terminator
  EXPECT_STREQ("abc", small);
  char buffer[64] = {};
  EXPECT_EQ(0, r.GetHeader("Location", buffer, sizeof(buffer)));
  EXPECT_STREQ("/keys/7", buffer);
  // Field names are compared without regard to case.
  EXPECT_EQ(0, r.GetHeader("content-location", buffer, sizeof(buffer)));
  EXPECT_STREQ("/x", buffer);

  // Without the header flag nothing is collected.
  CHttpResponse plain(false);
  ASSERT_EQ(HTTP_REQUEST_SUCCESS, client_->GetData(nullptr, url("/hdr").c_str(), plain));
  std::strcpy(buffer, "kept");
  // A missing field also returns 0, just like one that was copied, so only the untouched buffer
  // tells the two apart.
  EXPECT_EQ(0, plain.GetHeader("Location", buffer, sizeof(buffer)));
  EXPECT_STREQ("kept", buffer);
}

TEST_F(CurlWebClientTest, BasicCredentialsAreSentButNeverPrinted) {
  std::string local = root_.path() + "/small.txt";
  velktest::write_file(local, "hello");
  CHttpResponse right(false), wrong(false), none(false);
  std::string printed;
  {
    // The block limits the capture to the three uploads; messages of the checks after it reach the
    // real standard error again.
    StderrCapture capture(root_.path() + "/stderr.txt");
    EXPECT_EQ(HTTP_REQUEST_SUCCESS,
              client_->PutData(nullptr, url("/auth/f.txt").c_str(), local.c_str(), "user", "password", right));
    // Credentials that are wrong or absent give an ordinary failure, not HTTP_REQUEST_UNREACHABLE,
    // because the server did answer.
    EXPECT_EQ(HTTP_REQUEST_FAILED,
              client_->PutData(nullptr, url("/auth/g.txt").c_str(), local.c_str(), "user", "wrong", wrong));
    EXPECT_EQ(HTTP_REQUEST_FAILED,
              client_->PutData(nullptr, url("/auth/h.txt").c_str(), local.c_str(), nullptr, nullptr, none));
    printed = capture.text();
  }
  EXPECT_EQ("hello", velktest::read_file(www("/auth/f.txt")));
  EXPECT_FALSE(velktest::file_exists(www("/auth/g.txt")));
  // The server saw the Basic credentials; standard error did not.
  ASSERT_TRUE(nginx_->WaitForText(nginx_->access_log(), "PUT /auth/f.txt 201 Basic dXNlcjpwYXNzd29yZA==", 5000))
      << access();
  EXPECT_EQ(printed.find("Authorization"), std::string::npos) << printed;
  // The padding at the end is left out of the search, so a print that drops it would be found too.
  EXPECT_EQ(printed.find("dXNlcjpwYXNzd29yZA"), std::string::npos) << printed;
}

TEST_F(CurlWebClientTest, MissingLocalFileAndForeignSchemesFailWithoutARequest) {
  std::string local = root_.path() + "/src.txt", target = root_.path() + "/written.txt";
  velktest::write_file(local, "data");
  CHttpResponse r(false);
  // The local file is missing while the URL is valid, so the failure can only come from opening
  // the file, and that must happen before anything is sent.
  EXPECT_EQ(HTTP_REQUEST_FAILED, client_->PutData(nullptr, url("/dav/missing.txt").c_str(),
                                                  (root_.path() + "/nope.bin").c_str(), nullptr, nullptr, r));
  EXPECT_EQ(HTTP_REQUEST_FAILED,
            client_->PostFile(nullptr, url("/dav/missing.txt").c_str(), (root_.path() + "/nope.bin").c_str(), r));
  // Neither a local file nor an FTP server is reached.
  EXPECT_EQ(HTTP_REQUEST_FAILED,
            client_->PutData(nullptr, ("file://" + target).c_str(), local.c_str(), nullptr, nullptr, r));
  EXPECT_FALSE(velktest::file_exists(target));
  EXPECT_EQ(HTTP_REQUEST_FAILED, client_->GetData(nullptr, ("file://" + local).c_str(), r));
  EXPECT_EQ(HTTP_REQUEST_FAILED, client_->GetData(nullptr, ("ftp://127.0.0.1:" + std::to_string(nginx_->port()) +
                                                            "/dav/").c_str(), r));
  EXPECT_EQ(0u, r.GetDataLength());
  // A request after them reaches the server and is the only one logged.
  EXPECT_EQ(HTTP_REQUEST_FAILED, client_->GetData(nullptr, url("/dav/marker").c_str(), r));
  ASSERT_TRUE(nginx_->WaitForText(nginx_->access_log(), "GET /dav/marker 404", 5000)) << access();
  std::string log = access();
  EXPECT_EQ(log.find("missing"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(CurlWebClientTest, TerminateConnectEndsARunningSlowGet) {
  CHttpResponse r(false);
  // Starts as success, so the check below fails unless GetData really returned a failure.
  HTTP_REQUEST_STATUS result = HTTP_REQUEST_SUCCESS;
  auto start = std::chrono::steady_clock::now();
  // The thread writes `result` and `r` by reference, so both may be read only after join().
  std::thread get([&] { result = client_->GetData(nullptr, url("/slow/big.bin").c_str(), r); });
  // 1 MiB at 50 KB/s takes 20 s; stop it once it is under way.
  while (!curlwebtest::HasConnectionTo(nginx_->port()) && SecondsSince(start) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto stopped = std::chrono::steady_clock::now();
  // Called from this thread while GetData is still running in the other one, which is the use it
  // has to support.
  client_->TerminateConnect();
  get.join();
  EXPECT_EQ(HTTP_REQUEST_FAILED, result);
  // Far below the 20 s of the full transfer, so a call that merely waited for its end would fail
  // here.
  EXPECT_LT(SecondsSince(stopped), 5.0);
  // A partial body may have been stored; it only has to be shorter than the whole file.
  EXPECT_LT(r.GetDataLength(), 1u << 20);
  // The flag stays: a later request of this client is refused at once.
  CHttpResponse later(false);
  EXPECT_EQ(HTTP_REQUEST_FAILED, client_->MkColData(nullptr, url("/dav/later/").c_str(), nullptr, nullptr, later));
  EXPECT_FALSE(std::filesystem::exists(www("/dav/later")));
}

TEST_F(CurlWebClientTest, ClosedPortIsUnreachableAtOnce) {
  // A port picked as free has no listener, so the connection is refused at once and no timeout is
  // involved.
  std::string closed = "http://127.0.0.1:" + std::to_string(velktest::FreeLoopbackPort()) + "/dav/x/";
  std::string local = root_.path() + "/f.txt";
  velktest::write_file(local, "f");
  auto start = std::chrono::steady_clock::now();
  CHttpResponse r(false);
  EXPECT_EQ(HTTP_REQUEST_UNREACHABLE, client_->MkColData(nullptr, closed.c_str(), nullptr, nullptr, r));
  EXPECT_EQ(HTTP_REQUEST_UNREACHABLE, client_->GetData(nullptr, closed.c_str(), r));
  // The local file exists, so the result comes from the connection and not from a missing file.
  EXPECT_EQ(HTTP_REQUEST_UNREACHABLE, client_->PutData(nullptr, closed.c_str(), local.c_str(), nullptr, nullptr, r));
  EXPECT_EQ(HTTP_REQUEST_UNREACHABLE, client_->PostData(nullptr, closed.c_str(), "a=b", r));
  // Measured before the name lookup below, whose duration depends on the resolver.
  EXPECT_LT(SecondsSince(start), 3.0);
  // A name that cannot be resolved, however long the resolver takes.
  EXPECT_EQ(HTTP_REQUEST_UNREACHABLE, client_->GetData(nullptr, "http://host.invalid/x", r));
}

TEST_F(CurlWebClientTest, OutputInterfaceBindsTheRequestToTheAdaptersAddress) {
  auto [mac, address] = AdapterWith(AF_INET);
  if (mac.empty()) GTEST_SKIP() << "no adapter with a physical and an IPv4 address";
  // The adapter is named by 16 hexadecimal digits, which is eight bytes, as in 001B213A4F5C0000.
  ASSERT_EQ(16u, mac.size());
  // An unknown option is refused with -1 and must not disturb the valid one set next.
  EXPECT_EQ(-1, client_->SetOption(HTTP_OPTION(2), "ignored"));
  ASSERT_EQ(0, client_->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, mac.c_str()));
  CHttpResponse r(false);
  velktest::write_file(www("/dav/bound.txt"), "b");
  EXPECT_EQ(HTTP_REQUEST_SUCCESS, client_->GetData(nullptr, url("/dav/bound.txt").c_str(), r));
  // The log line begins with the client's address. nginx listens on loopback, so without the
  // binding the request would arrive from a loopback address, not from the adapter's.
  EXPECT_TRUE(nginx_->WaitForText(nginx_->access_log(), address + " GET /dav/bound.txt 200", 5000)) << access();

  // Lower-case digits match no adapter: the request is bound to nothing
  // and fails, never leaving from another address.
  std::string lower = mac;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // An address made of digits alone has no lower-case form, and then there is nothing to test.
  if (lower != mac) {
    Client other = NewClient();
    ASSERT_EQ(0, other->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, lower.c_str()));
    CHttpResponse o(false);
    EXPECT_EQ(HTTP_REQUEST_FAILED, other->GetData(nullptr, url("/dav/lower.txt").c_str(), o));
  }
}

TEST_F(CurlWebClientTest, ABracketedIpv6HostBindsToTheAdaptersIpv6Address) {
  auto [mac, address] = AdapterWith(AF_INET6);
  // An address with % carries a scope and is valid on one link only, so such an adapter cannot be
  // used to reach ::1.
  if (mac.empty() || address.find('%') != std::string::npos || !HasIpv6Loopback())
    GTEST_SKIP() << "no adapter with a physical and a global IPv6 address, or no IPv6 loopback";
  ASSERT_EQ(0, client_->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, mac.c_str()));
  velktest::write_file(www("/dav/six.txt"), "6");
  CHttpResponse r(false);
  // The brackets keep the colons of the address apart from the one before the port; the client has
  // to see through them to choose an IPv6 source address.
  std::string u = "http://[::1]:" + std::to_string(nginx_->port()) + "/dav/six.txt";
  EXPECT_EQ(HTTP_REQUEST_SUCCESS, client_->GetData(nullptr, u.c_str(), r));
  EXPECT_TRUE(nginx_->WaitForText(nginx_->access_log(), address + " GET /dav/six.txt 200", 5000)) << access();
}

// What each request sends, and which statuses it accepts.
TEST(CurlWebClientRequests, EachRequestSendsItsMethodAndHeaders) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  std::string dir = std::filesystem::temp_directory_path() / ("curlweb-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string local = dir + "/part.bin";
  velktest::write_file(local, "FILEDATA");
  CannedServer server(Response(200, "answer"));
  Client client = NewClient();
  CHttpResponse r1(false), r2(false), r3(false);
  ASSERT_EQ(HTTP_REQUEST_SUCCESS, client->PostData(nullptr, server.url("/p").c_str(), "a=1&b=2", r1));
  ASSERT_EQ(HTTP_REQUEST_SUCCESS, client->PostFile(nullptr, server.url("/f").c_str(), local.c_str(), r2));
  ASSERT_EQ(HTTP_REQUEST_SUCCESS, client->PostXml(nullptr, server.url("/x").c_str(), "<a/>", r3));
  EXPECT_EQ("answer", Body(r1));
  auto got = server.requests();
  // Asserted, because the checks below index the three requests.
  ASSERT_EQ(3u, got.size());
  // Position 0 means the request begins with this text, not merely that it occurs somewhere.
  EXPECT_EQ(0u, got[0].find("POST /p HTTP/1.1\r\n"));
  // The blank line ends the headers, so this finds the data as the body, unchanged and not encoded
  // again.
  EXPECT_NE(got[0].find("\r\n\r\na=1&b=2"), std::string::npos);
  EXPECT_EQ(0u, got[1].find("POST /f HTTP/1.1\r\n"));
  EXPECT_NE(got[1].find("multipart/form-data"), std::string::npos);
  // Only the last part of the local path is sent as the file name, so the directory does not leave
  // the machine.
  EXPECT_NE(got[1].find("name=\"file\"; filename=\"part.bin\""), std::string::npos) << got[1];
  EXPECT_NE(got[1].find("FILEDATA"), std::string::npos);
  // An Expect header would ask the server for a go-ahead before the body is sent; the upload must
  // do without it.
  EXPECT_EQ(got[1].find("Expect:"), std::string::npos) << got[1];
  EXPECT_EQ(0u, got[2].find("POST /x HTTP/1.1\r\n"));
  EXPECT_NE(got[2].find("Content-Type: text/xml\r\n"), std::string::npos);
  EXPECT_NE(got[2].find("\r\n\r\n<a/>"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(CurlWebClientRequests, StatusRules) {
  std::string dir = std::filesystem::temp_directory_path() / ("curlweb-s-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string local = dir + "/f.bin";
  velktest::write_file(local, "x");
  // The values index `names` and `only200`, so all three must keep the same order.
  enum Op { kPost, kPostFile, kPostXml, kGet, kPut, kDelete, kMkCol };
  const char* names[] = {"PostData", "PostFile", "PostXml", "GetData", "PutData", "DeleteData", "MkColData"};
  // Only 200 for PostData and GetData; any 2xx for the rest.
  const bool only200[] = {true, false, false, true, false, false, false};
  // 200 and 299 are the ends of the accepted range and 301 lies beyond it, so a redirect counts as
  // a failure.
  for (int status : {200, 201, 204, 299, 301, 404, 500}) {
    CannedServer server(Response(status));
    std::string u = server.url("/r");
    for (int op = kPost; op <= kMkCol; ++op) {
      // A new client and response for each call, so that no result depends on an earlier request.
      Client c = NewClient();
      CHttpResponse r(false);
      // Neither outcome expected here, so an operation without a case in the switch fails the
      // check.
      HTTP_REQUEST_STATUS got = HTTP_REQUEST_UNREACHABLE;
      switch (op) {
        case kPost: got = c->PostData(nullptr, u.c_str(), "d", r); break;
        case kPostFile: got = c->PostFile(nullptr, u.c_str(), local.c_str(), r); break;
        case kPostXml: got = c->PostXml(nullptr, u.c_str(), "<x/>", r); break;
        case kGet: got = c->GetData(nullptr, u.c_str(), r); break;
        case kPut: got = c->PutData(nullptr, u.c_str(), local.c_str(), nullptr, nullptr, r); break;
        case kDelete: got = c->DeleteData(nullptr, u.c_str(), nullptr, nullptr, r); break;
        case kMkCol: got = c->MkColData(nullptr, u.c_str(), nullptr, nullptr, r); break;
      }
      bool ok = only200[op] ? status == 200 : status >= 200 && status <= 299;
      EXPECT_EQ(ok ? HTTP_REQUEST_SUCCESS : HTTP_REQUEST_FAILED, got) << names[op] << " answered " << status;
    }
  }
  std::filesystem::remove_all(dir);
}

// PUT, DELETE and MKCOL keep only the start of a huge answer body, yet read
// all of it off the connection; GET keeps a whole body.
TEST(CurlWebClientRequests, HugeReplyBodiesOfWebDavRequestsAreReadButNotKept) {
  std::string dir = std::filesystem::temp_directory_path() / ("curlweb-h-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string local = dir + "/f.bin";
  velktest::write_file(local, "x");
  enum Op { kPut, kDelete, kMkCol, kGet };
  struct Case {
    Op op;
    const char* name;
    // Length announced in the reply and sent by the server.
    uint64_t body;
    // Length the response should hold afterwards: 16 KiB of the 256 MiB for the three WebDAV
    // requests, the full 1 MiB for GET.
    uint64_t kept;
  } cases[] = {
      {kPut, "PutData", 256ull << 20, 16384},
      {kDelete, "DeleteData", 256ull << 20, 16384},
      {kMkCol, "MkColData", 256ull << 20, 16384},
      {kGet, "GetData", 1ull << 20, 1ull << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the head is given; the server adds c.body bytes of filler itself, so the two lengths
    // must agree.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body) + "\r\n\r\n";
    CannedServer server([head](const std::string&) { return head; }, c.body);
    const std::string u = server.url("/big");
    Client client = NewClient();
    CHttpResponse r(false);
    HTTP_REQUEST_STATUS got = HTTP_REQUEST_UNREACHABLE;
    switch (c.op) {
      case kPut: got = client->PutData(nullptr, u.c_str(), local.c_str(), nullptr, nullptr, r); break;
      case kDelete: got = client->DeleteData(nullptr, u.c_str(), nullptr, nullptr, r); break;
      case kMkCol: got = client->MkColData(nullptr, u.c_str(), nullptr, nullptr, r); break;
      case kGet: got = client->GetData(nullptr, u.c_str(), r); break;
    }
    EXPECT_EQ(HTTP_REQUEST_SUCCESS, got);
    EXPECT_EQ(c.kept, r.GetDataLength());
    const std::string body = Body(r);
    // The filler repeats the alphabet. Finding it at position 0, past its first wrap, shows that
    // the start of the body was kept and not its end.
    EXPECT_EQ(0u, body.find("abcdefghijklmnopqrstuvwxyzabc"));
    // The server counts a block once its send returns, just after the
    // client may have read it.
    const auto start = std::chrono::steady_clock::now();
    // Waits at most five seconds, so a client that stops reading early gives a failed count below
    // instead of a test that hangs.
    while (server.filler_sent() < c.body && SecondsSince(start) < 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c.body, server.filler_sent());
  }
  std::filesystem::remove_all(dir);
}

TEST(CurlWebClientRequests, ProxyCarriesTheRequest) {
  // The canned server acts as the proxy: the request line holds the full URL.
  CannedServer proxy(Response(200, "via"));
  Client c = NewClient();
  CHttpResponse r(false);
  // The proxy is given as host and port without a scheme.
  std::string p = "127.0.0.1:" + std::to_string(proxy.port());
  // The target name cannot be resolved, so success is possible only if the client leaves the name
  // to the proxy.
  EXPECT_EQ(HTTP_REQUEST_SUCCESS, c->GetData(p.c_str(), "http://example.invalid/y", r));
  EXPECT_EQ("via", Body(r));
  auto got = proxy.requests();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0u, got[0].find("GET http://example.invalid/y HTTP/1.1\r\n")) << got[0];
}

// The header lookup over collected header text.
TEST(CurlWebClientResponse, GetHeaderMatchesWholeFieldNamesAtLineStarts) {
  // Lines that nearly match come before the wanted one: a name that contains Location, one that
  // ends with it and one that goes on after it. The wanted line has lower-case letters and blanks
  // around the colon, and the last line is never ended.
  const std::string head =
      "HTTP/1.1 200 OK\r\nX-Location-Hint: hint\r\nContent-Location: /x\r\nLocations: many\r\n"
      "location \t:  /keys/7\r\nEmpty:\r\nETag: \"v\"\r\nTail: no-crlf";
  CHttpResponse r(true);
  // Arrives in small pieces, as libcurl may hand it over.
  for (size_t i = 0; i < head.size(); i += 5) {
    std::string piece = head.substr(i, 5);
    ASSERT_TRUE(r.OnReceiveHeaderData(reinterpret_cast<unsigned char*>(piece.data()), unsigned(piece.size())));
  }
  struct Case {
    const char* name;
    int result;
    // Empty and null are different: the field "Empty" exists and clears the buffer, while a
    // missing one or the unfinished "Tail" leaves it alone.
    const char* value;  // null: buffer untouched
  } cases[] = {
      {"Location", 0, "/keys/7"},   {"LOCATION", 0, "/keys/7"}, {"Content-Location", 0, "/x"},
      {"Locations", 0, "many"},     {"Empty", 0, ""},           {"etag", 0, "\"v\""},
      {"Tail", 0, nullptr},         {"Missing", 0, nullptr},    {"Loc", 0, nullptr},
      {"HTTP/1.1", 0, nullptr},     {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    // Reset for each row, so a value left by the row before cannot pass for this one.
    char buffer[32] = "untouched";
    EXPECT_EQ(c.result, r.GetHeader(c.name, buffer, sizeof(buffer))) << c.name;
    EXPECT_STREQ(c.value ? c.value : "untouched", buffer) << c.name;
  }
  char exact[8] = "";
  // Eight bytes are just enough for seven characters and the terminator; with seven the call
  // reports the size needed instead.
  EXPECT_EQ(0, r.GetHeader("Location", exact, 8));
  EXPECT_STREQ("/keys/7", exact);
  EXPECT_EQ(8, r.GetHeader("Location", exact, 7));
  // A null buffer of size 0 may be used to ask for the size.
  EXPECT_EQ(8, r.GetHeader("Location", nullptr, 0));
}

TEST(CurlWebClientResponse, BuffersGrowBlockByBlockAndRefuseWhatCannotBeStored) {
  CHttpResponse r(false);
  EXPECT_EQ(nullptr, r.GetData());
  // Null data is accepted and stores nothing, whatever length comes with it.
  EXPECT_TRUE(r.OnReceiveData(nullptr, 5));
  EXPECT_EQ(nullptr, r.GetData());
  std::string all = RandomBytes(100000, 9), block;
  // Uneven blocks of 1 to 997 bytes: 1, 4, 13, 40, 121, 364, then 364 * 3 % 997 + 1 = 96 and so
  // on, so block ends fall at irregular places in the buffer.
  for (size_t i = 0, n = 1; i < all.size(); i += n, n = n * 3 % 997 + 1) {
    block = all.substr(i, n);
    ASSERT_TRUE(r.OnReceiveData(reinterpret_cast<unsigned char*>(block.data()), unsigned(block.size())));
  }
  ASSERT_EQ(all.size(), r.GetDataLength());
  EXPECT_TRUE(Body(r) == all);
  // A block that would take the length past 32 bits is refused, and what
  // was stored stays as it was (nothing of the block is read).
  unsigned char one = 0;
  // 100000 stored bytes plus this length exceed 32 bits. The pointer covers a single byte, so the
  // length has to be checked before anything is copied.
  EXPECT_FALSE(r.OnReceiveData(&one, 0xFFFFFFFFu - 10));
  EXPECT_EQ(all.size(), r.GetDataLength());
  EXPECT_TRUE(Body(r) == all);
  // Refused as well, although no header text has been stored before.
  EXPECT_FALSE(r.OnReceiveHeaderData(&one, 0xFFFFFFFFu));
  char buffer[4] = "abc";
  EXPECT_EQ(0, r.GetHeader("X", buffer, 4));
}

TEST(CurlWebClientExports, OptionsAndFreeing) {
  // Freeing null is allowed and does nothing.
  FreeVelkHttpObject(nullptr);
  Client c = NewClient();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(-1, c->SetOption(HTTP_OPTION(0), "x"));
  // The text is accepted without looking for the adapter; whether it exists shows only when a
  // request is made.
  EXPECT_EQ(0, c->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, "001B213A4F5C0000"));
  EXPECT_EQ(0, c->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, "001B213A4F5C0001"));  // the old text is released
  // No adapter has that address: the request is bound to nothing and fails.
  CannedServer server(Response(200));
  CHttpResponse r(false);
  EXPECT_EQ(HTTP_REQUEST_FAILED, c->GetData(nullptr, server.url("/").c_str(), r));
  // The failure must come before a connection is used: no request may reach the server from
  // another address.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
