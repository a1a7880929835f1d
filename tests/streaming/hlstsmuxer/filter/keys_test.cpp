// AES-128 key handling of the HLS TS muxer: the key interfaces and their
// URL checks, the reading of key-server answers, the external fetch with
// its history, the internal upload with its temporary file, and requests
// against real servers (nginx with WebDAV, over TLS) and scripted ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hls_key_checks.h"
#include "hls_playlist_check.h"
#include "hls_ts_muxer.h"
#include "http_test_server.h"
#include "keys_test_support.h"
#include "nginx_server.h"
#include "testing.h"

using namespace hlstsmuxer;
using keystest::AllSynced;
using keystest::Decrypt;
using keystest::W;
namespace fs = std::filesystem;

namespace {

// One filter object, made directly (its internals are reachable).
class Muxer {
 public:
  Muxer() {
    HRESULT hr = S_OK;
    unknown_ = CHlsTsMuxer::CreateInstance(nullptr, &hr);
    EXPECT_TRUE(unknown_ && SUCCEEDED(hr));
    unknown_->NonDelegatingAddRef();
    m_ = static_cast<CHlsTsMuxer*>(unknown_);
  }
  ~Muxer() { unknown_->NonDelegatingRelease(); }
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;
  CHlsTsMuxer* operator->() const { return m_; }
  CHlsTsMuxer* get() const { return m_; }
  IAesInternalKeyCfg* internal() const { return static_cast<IAesInternalKeyCfg*>(m_); }
  IAesExternalKeyCfg* external() const { return static_cast<IAesExternalKeyCfg*>(m_); }

 private:
  CUnknown* unknown_ = nullptr;
  CHlsTsMuxer* m_ = nullptr;
};

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string KeyOf(const CHlsTsMuxer* m) { return Bytes(m->key, 16); }

std::string Text(const std::unique_ptr<char[]>& s) { return s ? s.get() : "(null)"; }

// A response as the client fills it: header text, then the body.
void Fill(CHttpResponse& r, const std::string& head, const std::string& body) {
  std::string h = head, b = body;
  if (!h.empty()) r.OnReceiveHeaderData(reinterpret_cast<unsigned char*>(h.data()), unsigned(h.size()));
  if (!b.empty()) r.OnReceiveData(reinterpret_cast<unsigned char*>(b.data()), unsigned(b.size()));
}

const std::string kKeyA = "0123456789abcdef";
const std::string kKeyB = "FEDCBA9876543210";

// A key server's answer: a body and, when not empty, a Location.
std::string KeyAnswerText(const std::string& body, const std::string& location = "", int status = 200) {
  return curlwebtest::Response(status, body, location.empty() ? "" : "Location: " + location + "\r\n");
}

// A scripted key server: the answer to each GET is set by the test.
class ScriptedKeyServer {
 public:
  ScriptedKeyServer()
      : server_([this](const std::string&) {
          std::lock_guard<std::mutex> hold(lock_);
          ++requests_;
          return answer_;
        }) {}
  void Answer(const std::string& a) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = a;
  }
  int requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  curlwebtest::CannedServer& server() { return server_; }

 private:
  std::mutex lock_;
  std::string answer_ = KeyAnswerText(kKeyA, "/keys/1");
  int requests_ = 0;
  curlwebtest::CannedServer server_;
};

// TMPDIR pointed at a folder of the test's own for the temporary key files.
class TempDirFolder {
 public:
  explicit TempDirFolder(const std::string& path) : path_(path) {
    fs::create_directories(path_);
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old, had_ = true;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempDirFolder() {
    if (had_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  bool empty() const { return fs::is_empty(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_, saved_;
  bool had_ = false;
};

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// ---- The key interfaces ----

TEST(HlsKeysConfig, KeyServerUrlsOnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    HRESULT expected;
  } cases[] = {
      {"https://keys.example/k", S_OK},
      {"HTTPS://keys.example:8443/k?x=1", S_OK},
      {"https://user:pw@keys.example/k", S_OK},
      {"https://[2001:db8::1]/k", S_OK},
      {"http://127.0.0.1:8080/k", S_OK},
      {"http://127.200.3.4/k", S_OK},
      {"http://localhost/k", S_OK},
      {"http://LocalHost:81", S_OK},
      {"http://[::1]:8080/k", S_OK},
      {"http://user:pw@127.0.0.1/k", S_OK},
      {"http://keys.example/k", E_INVALIDARG},
      {"http://10.0.0.1/k", E_INVALIDARG},
      {"http://[::2]/k", E_INVALIDARG},
      {"http://127.0.0.1.keys.example/k", E_INVALIDARG},
      {"http://localhost.keys.example/k", E_INVALIDARG},
      {"http://0127.0.0.1/k", E_INVALIDARG},   // octal to a resolver: 87.0.0.1
      {"http://2130706433/k", E_INVALIDARG},   // one-number form
      {"http://127.0.0.1@keys.example/k", E_INVALIDARG},
      {"http://a@b@127.0.0.1/k", E_INVALIDARG},
      {"http://127.0.0.1\\@keys.example/k", E_INVALIDARG},
      {"http://127.0.0.1:80x/k", E_INVALIDARG},
      {"http:///k", E_INVALIDARG},
      {"https:///k", E_INVALIDARG},
      {"ftp://127.0.0.1/k", E_INVALIDARG},
      {"file:///etc/passwd", E_INVALIDARG},
      {"127.0.0.1/k", E_INVALIDARG},
      {"https://keys.example/a b", E_INVALIDARG},
      {"https://keys.example/a\"b", E_INVALIDARG},
      {"https://keys.example/\r\n#EXTINF", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    Muxer m;
    std::u16string url = W(c.url);
    EXPECT_HR(c.expected, m.internal()->SetKeyServer(url.c_str(), nullptr, nullptr)) << c.url;
    EXPECT_HR(c.expected, m.internal()->SetBackupKeyServer(url.c_str(), nullptr, nullptr)) << c.url;
    EXPECT_HR(c.expected, m.external()->SetKeyServer(url.c_str(), nullptr, nullptr)) << c.url;
    if (c.expected == S_OK) {
      ASSERT_TRUE(m->keyServer && m->backupKeyServer) << c.url;
      EXPECT_EQ(c.url, Text(m->keyServer->url));
      EXPECT_EQ(uint32_t(kHlsKeyExternal), m->keyMode);
    } else {
      // Refused: nothing stored, the key mode untouched.
      EXPECT_FALSE(m->keyServer || m->backupKeyServer) << c.url;
      EXPECT_EQ(uint32_t(kHlsKeyNone), m->keyMode) << c.url;
    }
  }
  // Non-ASCII hosts are refused too (they would be sent as raw bytes).
  Muxer m;
  EXPECT_HR(E_INVALIDARG, m.internal()->SetKeyServer(u"https://k\u00e9ys.example/k", nullptr, nullptr));
}

TEST(HlsKeysConfig, RecordsModesAndPeriods) {
  Muxer m;
  // No server yet: no key URI can be set; a null URL is refused.
  EXPECT_HR(E_INVALIDARG, m.internal()->SetKeyUri(u"/k"));
  EXPECT_HR(E_INVALIDARG, m.internal()->SetKeyServer(nullptr, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, m.external()->SetKeyServer(nullptr, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, m.internal()->SetBackupKeyServer(nullptr, u"u", u"p"));
  EXPECT_EQ(uint32_t(kHlsKeyNone), m->keyMode);

  // An empty internal URL sets the mode but leaves no record.
  EXPECT_HR(S_OK, m.internal()->SetKeyServer(u"", u"user", u"pw"));
  EXPECT_EQ(uint32_t(kHlsKeyInternal), m->keyMode);
  EXPECT_FALSE(m->keyServer);
  EXPECT_HR(E_INVALIDARG, m.internal()->SetKeyUri(u"/k"));

  EXPECT_HR(S_OK, m.internal()->SetKeyServer(u"https://keys.example/put", u"user", u"pw"));
  ASSERT_TRUE(m->keyServer);
  EXPECT_EQ("user", Text(m->keyServer->userName));
  EXPECT_EQ("pw", Text(m->keyServer->password));
  EXPECT_FALSE(m->keyServer->flag);
  EXPECT_FALSE(m->keyServer->keyUri);
  EXPECT_STREQ("https://keys.example/put", m->KeyLineUri(m->keyServer.get()));
  EXPECT_HR(S_OK, m.internal()->SetKeyUri(u"https://cdn.example/key?id=4"));
  EXPECT_STREQ("https://cdn.example/key?id=4", m->KeyLineUri(m->keyServer.get()));
  // A key URI stands between quotes in the playlist.
  for (const char16_t* bad : {u"/k\"ey", u"/k\r\n#EXT-X-ENDLIST", u"/k\x01"})
    EXPECT_HR(E_INVALIDARG, m.internal()->SetKeyUri(bad));
  EXPECT_STREQ("https://cdn.example/key?id=4", m->KeyLineUri(m->keyServer.get()));
  EXPECT_HR(S_OK, m.internal()->SetKeyUri(u""));
  EXPECT_STREQ("https://keys.example/put", m->KeyLineUri(m->keyServer.get()));

  // The backup record leaves the key mode alone; the external server
  // switches it and replaces the internal record (even with an empty URL).
  EXPECT_HR(S_OK, m.internal()->SetBackupKeyServer(u"http://127.0.0.1:9/put", nullptr, nullptr));
  EXPECT_EQ(uint32_t(kHlsKeyInternal), m->keyMode);
  EXPECT_HR(S_OK, m.external()->SetKeyServer(u"", nullptr, nullptr));
  EXPECT_EQ(uint32_t(kHlsKeyExternal), m->keyMode);
  ASSERT_TRUE(m->keyServer);
  EXPECT_FALSE(m->keyServer->url);
  EXPECT_EQ(nullptr, m->KeyLineUri(m->keyServer.get()));
  EXPECT_FALSE(m->FetchExternalKey());  // nothing to fetch from

  // Periods: one member for both interfaces, kept in 64 bits.
  DWORD seconds = 1;
  EXPECT_HR(S_OK, m.external()->GetKeyPeriod(&seconds));
  EXPECT_EQ(0u, seconds);
  for (DWORD period : {600u, 3600u, 4000000u}) {
    EXPECT_HR(S_OK, m.internal()->SetKeyPeriod(period));
    EXPECT_HR(S_OK, m.external()->GetKeyPeriod(&seconds));
    EXPECT_EQ(period, seconds);
    EXPECT_EQ(int64_t(period) * 10000000, m->keyPeriod);
  }
  EXPECT_HR(E_POINTER, m.internal()->GetKeyPeriod(nullptr));
  EXPECT_HR(E_NOTIMPL, m.internal()->ReservedKey1());
  EXPECT_HR(E_NOTIMPL, m.internal()->ReservedKey2());
  EXPECT_HR(E_NOTIMPL, m.internal()->ReservedKey3());
  EXPECT_HR(E_NOTIMPL, m.external()->ReservedKey1());
}

// ---- Key-server answers ----

TEST(HlsKeysAnswer, BodyAndLocationChecks) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n";
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
    KeyAnswer expected;
    std::string location;
  } cases[] = {
      {"key with location", head + "Location: /keys/42\r\n\r\n", kKeyA, KeyAnswer::kOk, "/keys/42"},
      {"no location", head + "\r\n", kKeyA, KeyAnswer::kOk, ""},
      {"empty location", head + "Location:\r\n\r\n", kKeyA, KeyAnswer::kOk, ""},
      {"header name in any case", head + "location:  https://k.example/a?b=1\r\n\r\n", kKeyA, KeyAnswer::kOk,
       "https://k.example/a?b=1"},
      {"255 bytes", head + "Location: /" + std::string(254, 'a') + "\r\n\r\n", kKeyA, KeyAnswer::kOk,
       "/" + std::string(254, 'a')},
      {"15 bytes", head + "Location: /k\r\n\r\n", kKeyA.substr(0, 15), KeyAnswer::kBadBody, ""},
      {"17 bytes", head + "Location: /k\r\n\r\n", kKeyA + "x", KeyAnswer::kBadBody, ""},
      {"no body", head + "\r\n", "", KeyAnswer::kBadBody, ""},
      {"256 bytes", head + "Location: /" + std::string(255, 'a') + "\r\n\r\n", kKeyA, KeyAnswer::kBadLocation,
       ""},
      {"quote", head + "Location: /k\",URI=\"x\r\n\r\n", kKeyA, KeyAnswer::kBadLocation, ""},
      {"bare CR", head + "Location: /k\r#EXT-X-ENDLIST\r\n\r\n", kKeyA, KeyAnswer::kBadLocation, ""},
      {"control", head + "Location: /k\x01\r\n\r\n", kKeyA, KeyAnswer::kBadLocation, ""},
      {"tab", head + "Location: /k\tx\r\n\r\n", kKeyA, KeyAnswer::kBadLocation, ""},
      {"zero inside", head + std::string("Location: /k\0x\r\n\r\n", 19), kKeyA, KeyAnswer::kBadLocation, ""},
      {"non-ASCII", head + "Location: /k\xc3\xa9\r\n\r\n", kKeyA, KeyAnswer::kBadLocation, ""},
  };
  for (const Case& c : cases) {
    CHttpResponse r(true);
    Fill(r, c.headers, c.body);
    uint8_t key[16];
    std::memset(key, 0x55, sizeof(key));
    std::string location = "before";
    EXPECT_EQ(c.expected, ReadKeyAnswer(r, key, &location)) << c.what;
    if (c.expected == KeyAnswer::kOk) {
      EXPECT_EQ(c.body, Bytes(key, 16)) << c.what;
      EXPECT_EQ(c.location, location) << c.what;
    } else {
      EXPECT_EQ(std::string(16, '\x55'), Bytes(key, 16)) << c.what;
      EXPECT_EQ("before", location) << c.what;
    }
  }
}

// ---- External keys ----

TEST(HlsKeysExternal, FetchKeepsHistoryAndRefusesBadAnswers) {
  ScriptedKeyServer server;
  Muxer m;
  const std::string url = server.url("/key");
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(url).c_str(), nullptr, nullptr));
  HlsKeyServer* current = m->keyServer.get();

  // The first key before any segment: no history.
  EXPECT_TRUE(m->FetchExternalKey());
  EXPECT_EQ(kKeyA, KeyOf(m.get()));
  EXPECT_TRUE(current->flag);
  EXPECT_STREQ("/keys/1", m->KeyLineUri(current));
  EXPECT_EQ(0u, current->firstSegment);
  EXPECT_TRUE(m->keyHistory.empty());
  uint64_t fetched = m->lastKeyFetch;
  EXPECT_NE(0u, fetched);

  // A new key after segments 0 to 2: the old key keeps their range.
  m->segmentCounter = 3;
  server.Answer(KeyAnswerText(kKeyB, "/keys/2"));
  EXPECT_TRUE(m->FetchExternalKey());
  EXPECT_EQ(kKeyB, KeyOf(m.get()));
  EXPECT_STREQ("/keys/2", m->KeyLineUri(current));
  EXPECT_EQ(3u, current->firstSegment);
  ASSERT_EQ(1u, m->keyHistory.size());
  EXPECT_STREQ("/keys/1", m->KeyLineUri(m->keyHistory[0].get()));
  EXPECT_TRUE(m->keyHistory[0]->flag);
  EXPECT_EQ(0u, m->keyHistory[0]->firstSegment);
  EXPECT_EQ(3u, m->keyHistory[0]->endSegment);

  // Answers that change nothing: the old key, URI, range and fetch time stay
  // (the result is the valid key still held).
  m->segmentCounter = 4;
  const std::string refused[] = {
      KeyAnswerText(kKeyA.substr(0, 15), "/keys/3"),
      KeyAnswerText(kKeyA + "!", "/keys/3"),
      KeyAnswerText(kKeyA, "/keys/\"3"),
      KeyAnswerText(kKeyA, "/" + std::string(300, 'k')),
      KeyAnswerText(kKeyA, "/keys/3", 404),
      KeyAnswerText(kKeyA, "/keys/3", 204),
  };
  for (const std::string& answer : refused) {
    server.Answer(answer);
    m->lastKeyFetch = 7;
    EXPECT_TRUE(m->FetchExternalKey()) << answer.substr(0, 40);
    EXPECT_EQ(kKeyB, KeyOf(m.get()));
    EXPECT_STREQ("/keys/2", m->KeyLineUri(current));
    EXPECT_EQ(3u, current->firstSegment);
    EXPECT_EQ(1u, m->keyHistory.size());
    EXPECT_EQ(7u, m->lastKeyFetch);
  }

  // Without a Location the key line names the URL the key came from, and
  // so does the history record of that key later.
  server.Answer(KeyAnswerText(kKeyA));
  EXPECT_TRUE(m->FetchExternalKey());
  EXPECT_EQ(kKeyA, KeyOf(m.get()));
  EXPECT_EQ(url, m->KeyLineUri(current));
  EXPECT_EQ(4u, current->firstSegment);
  m->segmentCounter = 6;
  server.Answer(KeyAnswerText(kKeyB, "/keys/5"));
  EXPECT_TRUE(m->FetchExternalKey());
  ASSERT_EQ(3u, m->keyHistory.size());
  EXPECT_STREQ("/keys/2", m->KeyLineUri(m->keyHistory[1].get()));
  EXPECT_EQ(url, m->KeyLineUri(m->keyHistory[2].get()));
  EXPECT_EQ(4u, m->keyHistory[2]->firstSegment);
  EXPECT_EQ(6u, m->keyHistory[2]->endSegment);

  // Two keys before the next segment opens: the first is never used and
  // leaves no history.
  server.Answer(KeyAnswerText(kKeyA, "/keys/6"));
  EXPECT_TRUE(m->FetchExternalKey());
  EXPECT_EQ(3u, m->keyHistory.size());
  EXPECT_STREQ("/keys/6", m->KeyLineUri(current));

  // History of segments long gone from the folder is dropped.
  m->windowSize = 3;
  m->segmentCounter = 60;
  server.Answer(KeyAnswerText(kKeyB, "/keys/7"));
  EXPECT_TRUE(m->FetchExternalKey());
  ASSERT_EQ(1u, m->keyHistory.size());
  EXPECT_STREQ("/keys/6", m->KeyLineUri(m->keyHistory[0].get()));
}

// A key server replaced while running: the segments of its last key keep
// their key line until the new server's first key takes over, which the
// next wake fetches.
TEST(HlsKeysExternal, ReplacedServerKeepsTheOldKeyLinesUntilTheNewKey) {
  ScriptedKeyServer first, second;
  second.Answer(KeyAnswerText(kKeyB, "/keys/2"));
  Muxer m;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(first.url("/key")).c_str(), nullptr, nullptr));
  ASSERT_HR(S_OK, m.external()->SetKeyPeriod(3600));
  m->PrepareKeys();
  ASSERT_TRUE(m->keyServer->flag);
  m->segmentCounter = 3;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(second.url("/key")).c_str(), nullptr, nullptr));
  ASSERT_EQ(1u, m->keyHistory.size());
  HlsKeyServer* old = m->keyHistory[0].get();
  EXPECT_STREQ("/keys/1", m->KeyLineUri(old));
  EXPECT_EQ(0u, old->firstSegment);
  EXPECT_GT(old->endSegment, 1000000u);  // still in force
  EXPECT_EQ(kKeyA, KeyOf(m.get()));
  m->segmentCounter = 5;  // segments 3 and 4 still get key A
  m->KeyUpkeep();         // not a period later, but a new server
  EXPECT_EQ(1, second.requests());
  EXPECT_EQ(kKeyB, KeyOf(m.get()));
  ASSERT_EQ(1u, m->keyHistory.size());
  EXPECT_EQ(5u, m->keyHistory[0]->endSegment);
  EXPECT_EQ(5u, m->keyServer->firstSegment);
  EXPECT_STREQ("/keys/2", m->KeyLineUri(m->keyServer.get()));
}

TEST(HlsKeysExternal, FirstFetchFailingLeavesNoKey) {
  ScriptedKeyServer server;
  server.Answer(KeyAnswerText(kKeyA.substr(0, 15), "/keys/1"));
  Muxer m;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(server.url("/key")).c_str(), nullptr, nullptr));
  EXPECT_FALSE(m->FetchExternalKey());
  EXPECT_FALSE(m->keyServer->flag);
  EXPECT_EQ(std::string(16, '\0'), KeyOf(m.get()));
  // A server that is not there.
  int port = velktest::FreeLoopbackPort();
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W("http://127.0.0.1:" + std::to_string(port) + "/key").c_str(),
                                             nullptr, nullptr));
  EXPECT_FALSE(m->FetchExternalKey());
  EXPECT_FALSE(m->keyServer->flag);
}

TEST(HlsKeysExternal, FetchesAtStartThenEveryPeriodAndRetriesFailures) {
  ScriptedKeyServer server;
  Muxer m;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(server.url("/key")).c_str(), nullptr, nullptr));
  ASSERT_HR(S_OK, m.external()->SetKeyPeriod(60));
  m->lastKeyFetch = 12345;
  m->PrepareKeys();  // session start: fetches at once
  EXPECT_EQ(1, server.requests());
  EXPECT_TRUE(m->keyServer->flag);
  for (int wake = 0; wake < 3; ++wake) m->KeyUpkeep();
  EXPECT_EQ(1, server.requests());
  // 61 s later by the fetch time.
  m->lastKeyFetch -= 61ull * 10000000;
  m->KeyUpkeep();
  EXPECT_EQ(2, server.requests());
  m->KeyUpkeep();
  EXPECT_EQ(2, server.requests());

  // A failed fetch is tried again on the next wake (the time is not moved).
  server.Answer(KeyAnswerText(kKeyB.substr(0, 15)));
  m->lastKeyFetch -= 61ull * 10000000;
  m->KeyUpkeep();
  m->KeyUpkeep();
  EXPECT_EQ(4, server.requests());
  EXPECT_EQ(kKeyA, KeyOf(m.get()));

  // Period 0: every wake fetches.
  server.Answer(KeyAnswerText(kKeyB, "/keys/2"));
  ASSERT_HR(S_OK, m.external()->SetKeyPeriod(0));
  m->KeyUpkeep();
  m->KeyUpkeep();
  EXPECT_EQ(6, server.requests());
  EXPECT_EQ(kKeyB, KeyOf(m.get()));
}

TEST(HlsKeysExternal, FetchGoesOutOnTheOutputInterface) {
  ScriptedKeyServer server;
  Muxer m;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(server.url("/key")).c_str(), nullptr, nullptr));
  // An adapter that does not exist: the client binds to nothing and the
  // request fails, which shows the option reached it.
  m->outputInterface = "FFFFFFFFFFFFFFFF";
  EXPECT_FALSE(m->FetchExternalKey());
  EXPECT_EQ(0, server.requests());
  m->outputInterface.clear();
  EXPECT_TRUE(m->FetchExternalKey());
  EXPECT_EQ(1, server.requests());
}

TEST(HlsKeysExternal, AbortEndsARequestThatGetsNoAnswer) {
  curlwebtest::SilentListener silent;
  Muxer m;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W("http://127.0.0.1:" + std::to_string(silent.port()) + "/key").c_str(),
                                             nullptr, nullptr));
  std::atomic<bool> done{false};
  auto start = std::chrono::steady_clock::now();
  std::thread fetch([&] {
    m->FetchExternalKey();
    done = true;
  });
  while (!curlwebtest::HasConnectionTo(silent.port()) && !done &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  m->AbortKeyRequests();
  fetch.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(m->keyServer->flag);

  // Once the output thread is told to stop, no key request is made at all.
  ScriptedKeyServer server;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(server.url("/key")).c_str(), nullptr, nullptr));
  m->outputStopEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_FALSE(m->FetchExternalKey());
  EXPECT_EQ(0, server.requests());
  CloseHandle(m->outputStopEvent);
  m->outputStopEvent = nullptr;
}

// ---- Internal keys ----

namespace {

// nginx of the test's own: WebDAV under /keys/ behind Basic authentication
// ("user" / "password"), open WebDAV under /open/.
class KeyNginxTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    dir_ = root_.path() + "/nginx";
    fs::create_directories(dir_ + "/www/keys");
    fs::create_directories(dir_ + "/www/open");
    velktest::write_file(dir_ + "/htpasswd", "user:$apr1$fMPFBSc1$5OLz3Qn6pgi/y4BltyAIq1\n");
    velktest::NginxConfig c;
    const std::string root = "root " + dir_ + "/www; ";
    const std::string dav = "dav_methods PUT DELETE; create_full_put_path on; ";
    c.http_server = "location /keys/ { " + root + dav + "auth_basic \"velk\"; auth_basic_user_file " + dir_ +
                    "/htpasswd; }\n" + "location /open/ { " + root + dav + "}\n";
    nginx_ = std::make_unique<velktest::NginxServer>(dir_, c);
    ASSERT_TRUE(nginx_->ok()) << velktest::read_file(nginx_->error_log());
  }
  std::string url(const std::string& path) const { return nginx_->http_base() + path; }
  std::string www(const std::string& path) const { return velktest::read_file(dir_ + "/www" + path); }
  std::string access() const { return velktest::read_file(nginx_->access_log()); }

  std::string dir_;
  std::unique_ptr<velktest::NginxServer> nginx_;
};

}  // namespace

TEST_F(KeyNginxTest, KeyUploadedToBothServersOncePerSession) {
  TempDirFolder tmp(root_.path() + "/tmp");
  Muxer m;
  ASSERT_HR(S_OK, m.internal()->SetKeyServer(W(url("/keys/k.bin")).c_str(), u"user", u"password"));
  ASSERT_HR(S_OK, m.internal()->SetBackupKeyServer(W(url("/open/backup.bin")).c_str(), nullptr, nullptr));
  m->PrepareKeys();
  const std::string first = KeyOf(m.get());
  EXPECT_NE(std::string(16, '\0'), first);
  m->KeyUpkeep();
  EXPECT_TRUE(m->keysUploaded);
  EXPECT_TRUE(m->keyServer->flag && m->backupKeyServer->flag);
  EXPECT_EQ(first, www("/keys/k.bin"));
  EXPECT_EQ(first, www("/open/backup.bin"));
  EXPECT_TRUE(tmp.empty());
  // Once each has it, later wakes send nothing.
  m->KeyUpkeep();
  m->KeyUpkeep();
  ASSERT_TRUE(nginx_->WaitForText(nginx_->access_log(), "PUT /open/backup.bin", 5000));
  EXPECT_EQ(1, CountOf(access(), "PUT /keys/k.bin 201"));
  EXPECT_EQ(1, CountOf(access(), "PUT /open/backup.bin"));

  // The next session draws a new key and uploads it again; the period is
  // not used in internal mode.
  ASSERT_HR(S_OK, m.internal()->SetKeyPeriod(1));
  m->PrepareKeys();
  EXPECT_FALSE(m->keyServer->flag);
  EXPECT_NE(first, KeyOf(m.get()));
  const std::string second = KeyOf(m.get());
  for (int wake = 0; wake < 3; ++wake) m->KeyUpkeep();
  EXPECT_EQ(second, www("/keys/k.bin"));
  EXPECT_EQ(second, KeyOf(m.get()));
  EXPECT_TRUE(tmp.empty());
}

TEST_F(KeyNginxTest, FailedUploadsRetriedOnEveryWakeEachOnItsOwn) {
  TempDirFolder tmp(root_.path() + "/tmp");
  Muxer m;
  // Wrong password for the main server at first; the backup is down.
  const int down = velktest::FreeLoopbackPort();
  ASSERT_HR(S_OK, m.internal()->SetKeyServer(W(url("/keys/k.bin")).c_str(), u"user", u"wrong"));
  ASSERT_HR(S_OK, m.internal()->SetBackupKeyServer(
                      W("http://127.0.0.1:" + std::to_string(down) + "/open/b.bin").c_str(), nullptr, nullptr));
  m->PrepareKeys();
  m->KeyUpkeep();
  m->KeyUpkeep();
  EXPECT_FALSE(m->keysUploaded);
  EXPECT_FALSE(m->keyServer->flag);
  // (Each attempt is asked for credentials first, then refused them.)
  ASSERT_TRUE(nginx_->WaitForCount(nginx_->access_log(), "PUT /keys/k.bin 401 Basic", 2, 5000));
  EXPECT_EQ(2, CountOf(access(), "PUT /keys/k.bin 401 Basic"));
  EXPECT_TRUE(tmp.empty());

  // Replaced while running: the new record is uploaded in this session,
  // and the backup keeps being retried without the main server again.
  ASSERT_HR(S_OK, m.internal()->SetKeyServer(W(url("/keys/k.bin")).c_str(), u"user", u"password"));
  m->KeyUpkeep();
  EXPECT_TRUE(m->keyServer->flag);
  EXPECT_FALSE(m->backupKeyServer->flag);
  EXPECT_EQ(KeyOf(m.get()), www("/keys/k.bin"));
  m->KeyUpkeep();
  m->KeyUpkeep();
  EXPECT_FALSE(m->keysUploaded);
  ASSERT_TRUE(nginx_->WaitForCount(nginx_->access_log(), "PUT /keys/k.bin 201", 1, 5000));
  EXPECT_EQ(1, CountOf(access(), "PUT /keys/k.bin 201"));
  // The backup comes up.
  ASSERT_HR(S_OK, m.internal()->SetBackupKeyServer(W(url("/open/b.bin")).c_str(), nullptr, nullptr));
  m->KeyUpkeep();
  EXPECT_TRUE(m->keysUploaded);
  EXPECT_EQ(KeyOf(m.get()), www("/open/b.bin"));
  EXPECT_TRUE(tmp.empty());
}

TEST(HlsKeysInternal, TemporaryKeyFileIsPrivateAndRemoved) {
  velktest::TempRoot root;
  TempDirFolder tmp(root.path() + "/tmp");
  // Looks at the key file while the PUT is under way.
  std::string seen;
  curlwebtest::CannedServer server([&](const std::string& request) {
    for (const auto& folder : fs::directory_iterator(tmp.path())) {
      struct stat d {}, f {};
      std::string file = folder.path().string() + "/key";
      if (stat(folder.path().c_str(), &d) != 0 || stat(file.c_str(), &f) != 0) continue;
      seen += folder.path().filename().string().substr(0, 7) + " " + std::to_string(d.st_mode & 0777) + " " +
              std::to_string(f.st_mode & 0777) + " " + std::to_string(f.st_size) + ";";
    }
    seen += request.substr(request.size() - 16);
    return curlwebtest::Response(201);
  });
  Muxer m;
  ASSERT_HR(S_OK, m.internal()->SetKeyServer(W(server.url("/k")).c_str(), nullptr, nullptr));
  m->PrepareKeys();
  EXPECT_TRUE(m->UploadKey(m->keyServer.get()));
  // Folder 0700, file 0600 (octal 448 and 384), 16 bytes, the key sent.
  EXPECT_EQ("vlqkey- 448 384 16;" + KeyOf(m.get()), seen);
  EXPECT_TRUE(tmp.empty());
  // The output folder never holds it.
  EXPECT_FALSE(fs::exists(root.path() + "/c/Dump"));

  // No temporary folder possible: no upload, nothing left behind.
  {
    velktest::write_file(root.path() + "/plain", "x");
    TempDirFolder restore(root.path() + "/tmp2");  // puts TMPDIR back after
    setenv("TMPDIR", (root.path() + "/plain").c_str(), 1);  // not a folder
    m->keyServer->flag = false;
    EXPECT_FALSE(m->UploadKey(m->keyServer.get()));
    EXPECT_EQ(1u, server.requests().size());
  }
  // A record the filter no longer holds is not touched.
  HlsKeyServer stranger;
  EXPECT_FALSE(m->UploadKey(&stranger));
  EXPECT_FALSE(m->UploadKey(nullptr));
}

// ---- TLS: certificates are checked ----

TEST(HlsKeysTls, SelfSignedKeyServerRefused) {
  if (!velktest::have_tool("openssl")) GTEST_SKIP() << "openssl missing";
  velktest::TempRoot root;
  const std::string dir = root.path() + "/nginx";
  fs::create_directories(dir + "/www/dav");
  velktest::write_file(dir + "/www/key.bin", kKeyA);
  const std::string cert = dir + "/cert.pem", keyFile = dir + "/key.pem";
  ASSERT_TRUE(keystest::MakeSelfSigned(cert, keyFile));
  velktest::NginxConfig c;
  c.listen_options = " ssl";
  c.http_server = "ssl_certificate " + cert + ";\nssl_certificate_key " + keyFile + ";\n" +
                  "location = /key { root " + dir + "/www; try_files /key.bin =404; add_header Location /k/1; }\n" +
                  "location /dav/ { root " + dir + "/www; dav_methods PUT; }\n";
  velktest::NginxServer nginx(dir, c);
  ASSERT_TRUE(nginx.ok()) << velktest::read_file(nginx.error_log());
  // The server answers a client that skips the check...
  EXPECT_EQ(kKeyA, velktest::run_capture("curl -sk " + nginx.https_base() + "/key"));
  // ...but not the filter's fetch or upload.
  TempDirFolder tmp(root.path() + "/tmp");
  Muxer m;
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(nginx.https_base() + "/key").c_str(), nullptr, nullptr));
  EXPECT_FALSE(m->FetchExternalKey());
  EXPECT_FALSE(m->keyServer->flag);
  ASSERT_HR(S_OK, m.internal()->SetKeyServer(W(nginx.https_base() + "/dav/k.bin").c_str(), nullptr, nullptr));
  m->PrepareKeys();
  m->KeyUpkeep();
  EXPECT_FALSE(m->keyServer->flag);
  EXPECT_FALSE(fs::exists(dir + "/www/dav/k.bin"));
  EXPECT_TRUE(tmp.empty());
}

// ---- Keys and segments together ----

namespace {

// Blocks of seven TS packets, straight into WriteHlsBlocks as the output
// thread hands them over.
class BlockFeeder {
 public:
  explicit BlockFeeder(CHlsTsMuxer* m) : m_(m) {}
  // Every 40 ms from `from` to `to`, forced at multiples of `gop`, with a
  // key-upkeep wake after each batch of five.
  void Stream(int64_t from, int64_t to, int64_t gop, bool wake = true) {
    std::vector<PooledBlock*> batch;
    for (int64_t t = from; t < to; t += 40) {
      auto* b = new PooledBlock(t % gop == 0 ? 1 : 0, uint64_t(1000 + t) * 27000, 1316, &pool_, 1316);
      for (int i = 0; i < 7; ++i) {
        std::memset(b->buffer + i * 188, int(serial_ & 0xFF), 188);
        b->buffer[i * 188] = 0x47;
      }
      ++serial_;
      batch.push_back(b);
      if (batch.size() == 5 || t + 40 >= to) {
        m_->WriteHlsBlocks(batch);
        for (PooledBlock* p : batch) delete p;
        batch.clear();
        if (wake) m_->KeyUpkeep();
      }
    }
  }

 private:
  CHlsTsMuxer* m_;
  BufferPool pool_;
  uint32_t serial_ = 0;
};

}  // namespace

// External keys fetched for real while segments are cut: no segment before
// the first key; each key line, with the URI its server named (the URL when
// it named none), precedes the first segment of its key in every rewrite;
// each listed segment decrypts with the key its line names.
TEST(HlsKeysSegments, FetchedKeysNameTheirSegments) {
  if (!velktest::have_tool("openssl")) GTEST_SKIP() << "openssl missing";
  velktest::TempRoot root;
  std::mutex lock;
  std::map<std::string, std::string> served;  // key-line URI -> key
  int fetches = 0;
  bool refuse = true;
  std::string url;
  curlwebtest::CannedServer server([&](const std::string& request) {
    std::lock_guard<std::mutex> hold(lock);
    if (refuse) return KeyAnswerText(kKeyA.substr(0, 15));  // not a key
    ++fetches;
    std::string k(16, '\0');
    for (int i = 0; i < 16; ++i) k[size_t(i)] = char(std::rand());
    // The third key comes without a Location.
    std::string uri = fetches == 3 ? "" : "/keys/" + std::to_string(fetches);
    served[uri.empty() ? url : uri] = k;
    (void)request;
    return KeyAnswerText(k, uri);
  });
  url = server.url("/key");

  Muxer m;
  const std::string dir = root.path() + "/hls";
  // The playlist as each finished segment leaves it.
  struct Snapshots {
    std::string dir;
    std::vector<std::string> texts;
  } snap{dir, {}};
  std::vector<std::string>& snapshots = snap.texts;
  ASSERT_HR(S_OK, m->SetOutputFolder(W(dir).c_str()));
  ASSERT_HR(S_OK, m->SetFileOutput(3));
  ASSERT_HR(S_OK, m->SetSegmentDuration(1000));
  ASSERT_HR(S_OK, m->SetSegmentNumber(3));
  ASSERT_HR(S_OK, m->SetSegmentCallback(
                      [](DWORD, void* c) {
                        auto* s = static_cast<Snapshots*>(c);
                        s->texts.push_back(velktest::read_file(s->dir + "/index.m3u8"));
                      },
                      &snap));
  ASSERT_HR(S_OK, m.external()->SetKeyServer(W(url).c_str(), nullptr, nullptr));
  ASSERT_HR(S_OK, m.external()->SetKeyPeriod(3600));
  m->WriteProvisionalPlaylist();
  m->PrepareKeys();  // refused: no key
  BlockFeeder feed(m.get());
  feed.Stream(0, 3000, 1000);
  EXPECT_FALSE(fs::exists(dir + "/vlqts" + std::to_string(m->sessionNumber) + "_0.ts"));

  auto newKey = [&] {
    m->lastKeyFetch = 0;  // the period has passed
    m->KeyUpkeep();
  };
  {
    std::lock_guard<std::mutex> hold(lock);
    refuse = false;
  }
  newKey();                           // key 1
  feed.Stream(3000, 6000, 1000);      // segments 0..
  newKey();                           // key 2
  feed.Stream(6000, 8000, 1000);
  newKey();                           // key 3, no Location
  feed.Stream(8000, 10000, 1000);
  newKey();                           // key 4
  {
    std::lock_guard<std::mutex> hold(lock);
    refuse = true;  // refused answers change nothing
  }
  newKey();
  feed.Stream(10000, 14000, 1000);
  EXPECT_EQ(4, fetches);
  snapshots.push_back(velktest::read_file(dir + "/index.m3u8"));
  ASSERT_GE(snapshots.size(), 8u);

  std::set<std::string> namesSeen;
  std::map<uint64_t, std::string> keyOf;  // segment -> key-line URI
  for (const std::string& text : snapshots) {
    hlsplaytest::Playlist p = hlsplaytest::ParsePlaylist(text);
    ASSERT_TRUE(p.ok) << p.error << "\n" << text;
    ASSERT_FALSE(p.entries.empty()) << text;
    // A key line heads every listing, whichever key its first segment has.
    EXPECT_EQ(p.entries[0].keyUri, p.keyLines.front()) << text;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const uint64_t n = uint64_t(p.sequence) + i;
      EXPECT_EQ("vlqts" + std::to_string(m->sessionNumber) + "_" + std::to_string(n) + ".ts", p.entries[i].uri);
      ASSERT_TRUE(served.count(p.entries[i].keyUri)) << p.entries[i].keyUri;
      // The same segment keeps its key line in every rewrite.
      auto [at, fresh] = keyOf.emplace(n, p.entries[i].keyUri);
      EXPECT_EQ(at->second, p.entries[i].keyUri) << n;
      namesSeen.insert(p.entries[i].keyUri);
    }
  }
  EXPECT_EQ(4u, namesSeen.size());
  EXPECT_TRUE(namesSeen.count(url));
  EXPECT_EQ(0u, keyOf.begin()->first);
  for (const auto& [n, uri] : keyOf) {
    const std::string path = dir + "/vlqts" + std::to_string(m->sessionNumber) + "_" + std::to_string(n) + ".ts";
    const std::string plain = Decrypt(path, served[uri], n);
    EXPECT_TRUE(AllSynced(plain)) << n << " " << uri;
    // PKCS#7: 1 to 16 bytes of padding on every segment.
    EXPECT_EQ(16 * (plain.size() / 16 + 1), fs::file_size(path)) << n;
  }
  m->RemoveHlsFiles();
}
