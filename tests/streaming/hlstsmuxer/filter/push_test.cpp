// Push upload of the HLS muxer: segments and playlist PUT to an nginx of the
// test's own (WebDAV with Basic authentication), old copies deleted there,
// a server that goes away and comes back, one that never answers, the
// output-interface binding, and the password kept out of every log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CurlWebClient.h"
#include "hls_ts_muxer.h"
#include "http_test_server.h"
#include "net_adapters.h"
#include "push_server.h"
#include "testing.h"
#include "velk_debugout.h"

namespace {

using hlstsmuxer::CHlsTsMuxer;
using namespace pushtest;

class PushTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    if (!PushServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
    out_ = root_.path() + "/out";
    std::filesystem::create_directories(out_);
    server_ = std::make_unique<PushServer>(root_.path() + "/nginx");

    HRESULT hr = S_OK;
    CUnknown* unknown = CHlsTsMuxer::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(unknown);
    unknown->NonDelegatingAddRef();
    filter_ = static_cast<CHlsTsMuxer*>(unknown);
    ASSERT_HR(S_OK, filter_->SetOutputFolder(Wide(out_).c_str()));
    ASSERT_HR(S_OK, filter_->SetPushMode(VARIANT_TRUE));
    SetPushUrl(server_->base() + "/live", kPassword);
  }

  void TearDown() override {
    if (filter_) static_cast<CUnknown*>(filter_)->NonDelegatingRelease();
    server_.reset();
  }

  std::string base() const { return server_->base(); }
  void SetPushUrl(const std::string& url, const char* password) {
    ASSERT_HR(S_OK, filter_->SetPushConfig(Wide(url).c_str(), Wide(kUser).c_str(), Wide(password).c_str()));
  }
  void StartNginx() { ASSERT_TRUE(server_->Start()) << velktest::read_file(server_->errorLog()); }
  void StopNginx() { server_->Stop(); }
  std::string accessLog() const { return server_->accessLog(); }
  // The answered requests once there are at least `n` (nginx logs a request
  // after it answered it).
  std::vector<std::string> AnsweredAtLeast(size_t n) {
    auto until = Clock::now() + std::chrono::seconds(5);
    std::vector<std::string> got = Answered(accessLog());
    while (got.size() < n && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      got = Answered(accessLog());
    }
    return got;
  }
  std::string served(const std::string& name) const { return server_->served(name); }

  std::string local(uint64_t n) const {
    return out_ + "/vlqts" + std::to_string(filter_->sessionNumber) + "_" + std::to_string(n) + ".ts";
  }
  std::string name(uint64_t n) const {
    return "vlqts" + std::to_string(filter_->sessionNumber) + "_" + std::to_string(n) + ".ts";
  }
  // Local segment files with contents of their own, and a playlist.
  void MakeSegments(std::initializer_list<uint64_t> numbers) {
    for (uint64_t n : numbers) velktest::write_file(local(n), "segment " + std::to_string(n) + std::string(1000, 'x'));
    velktest::write_file(out_ + "/index.m3u8", "#EXTM3U\n");
  }
  // What a cut leaves: the numbers queued, `counter` files opened, all but
  // the open one listed.
  void Queue(std::initializer_list<uint64_t> numbers, uint64_t counter, uint32_t window) {
    CAutoLock l(&filter_->playlistLock);
    filter_->uploadList.insert(filter_->uploadList.end(), numbers.begin(), numbers.end());
    filter_->segmentCounter = counter;
    filter_->hlsListedEnd = counter - 1;
    filter_->windowSize = window;
  }

  std::string out_;
  CHlsTsMuxer* filter_ = nullptr;
  std::unique_ptr<PushServer> server_;
};

// Server names: a segment below the push URL cut at the first white space
// (it is read back as one word), the playlist below it as it stands.
TEST(PushNames, SegmentAndPlaylistUrls) {
  struct Case {
    const char* base;
    uint32_t session;
    uint64_t segment;
    const char* segmentUrl;
    const char* playlistUrl;
  } cases[] = {
      {"http://h:81/live", 0, 7, "http://h:81/live/vlqts0_7.ts", "http://h:81/live/index.m3u8"},
      {"https://h/a/b", 12, 18446744073709551615ull, "https://h/a/b/vlqts12_18446744073709551615.ts",
       "https://h/a/b/index.m3u8"},
      {"http://h/my live", 3, 1, "http://h/my", "http://h/my live/index.m3u8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.segmentUrl, CHlsTsMuxer::ServerSegmentUrl(c.base, c.session, c.segment)) << c.base;
    EXPECT_EQ(c.playlistUrl, CHlsTsMuxer::ServerPlaylistUrl(c.base, u"index.m3u8")) << c.base;
  }
}

// Five queued at once: the two oldest are dropped unsent, the three newest
// go in order with the user's password, then the playlist; a created (201)
// and a replaced (204) file both count as success.
TEST_F(PushTest, ABacklogSendsTheNewestThreeThenThePlaylist) {
  StartNginx();
  MakeSegments({0, 1, 2, 3, 4});
  Queue({0, 1, 2, 3, 4}, 6, 15);
  ASSERT_TRUE(filter_->UploadBatch());
  std::vector<std::string> expect = {"PUT /live/" + name(2) + " 201", "PUT /live/" + name(3) + " 201",
                                     "PUT /live/" + name(4) + " 201", "PUT /live/index.m3u8 201"};
  EXPECT_EQ(Join(expect), Join(AnsweredAtLeast(expect.size())));
  for (const Logged& l : ReadAccessLog(accessLog())) {
    if (l.status != 401) {
      EXPECT_NE(l.authorization.find("Basic "), std::string::npos) << l.uri;
    }
  }
  EXPECT_EQ(5, filter_->uploadStatus.load());
  EXPECT_FALSE(filter_->serverUnreachable.load());
  for (uint64_t n : {2, 3, 4})
    EXPECT_EQ("segment " + std::to_string(n) + std::string(1000, 'x'), velktest::read_file(served(name(n))));
  for (uint64_t n : {0, 1}) EXPECT_FALSE(velktest::file_exists(served(name(n))));
  // Sent or dropped, no local copy stays.
  for (uint64_t n : {0, 1, 2, 3, 4}) EXPECT_FALSE(velktest::file_exists(local(n))) << n;

  // The next wake: one segment and the playlist again, which nginx replaces.
  MakeSegments({5});
  Queue({5}, 7, 15);
  ASSERT_TRUE(filter_->UploadBatch());
  ASSERT_TRUE(server_->WaitForLog("PUT /live/index.m3u8 204", 5000)) << Join(Answered(accessLog()));
  EXPECT_EQ(5, filter_->uploadStatus.load());

  // A wake with nothing new sends the playlist alone.
  ASSERT_TRUE(filter_->UploadBatch());
  EXPECT_EQ(7u, AnsweredAtLeast(7).size()) << Join(Answered(accessLog()));
}

// A refused PUT (a wrong password) shows as status 7, keeps the local file
// and sends it with the next wake; the password never reaches a log, the
// client's error output included.
TEST_F(PushTest, ARefusedPutIsShownAndTriedAgainAndNoLogHoldsThePassword) {
  StartNginx();
  const char* wrong = "Wr0ng-s3cret";
  SetPushUrl(base() + "/live", wrong);
  MakeSegments({0});
  Queue({0}, 2, 15);
  VelkDebugOutputCapture(TRUE);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(filter_->UploadBatch());
  // And URLs with the credentials in them: to a port nothing listens on,
  // and one whose password holds a '/' (the URL does not parse).
  const std::string nobody = "127.0.0.1:" + std::to_string(velktest::FreeLoopbackPort()) + "/live";
  SetPushUrl("http://" + std::string(kUser) + ":" + wrong + "@" + nobody, wrong);
  filter_->DeleteServerPlaylist();
  filter_->PutPlaylist();
  SetPushUrl("http://" + std::string(kUser) + ":" + wrong + "/x@" + nobody, wrong);
  filter_->PutPlaylist();
  std::string err = testing::internal::GetCapturedStderr();
  std::u16string debug(VelkDebugOutputTake(nullptr, 0) + 1, u'\0');
  debug.resize(VelkDebugOutputTake(debug.data(), debug.size()));
  VelkDebugOutputCapture(FALSE);
  std::string debugText(debug.begin(), debug.end());
  EXPECT_NE(debugText.find("HLS push"), std::string::npos) << "the failures are logged";
  EXPECT_EQ(debugText.find(wrong), std::string::npos) << debugText;
  EXPECT_EQ(err.find(wrong), std::string::npos) << err;
  EXPECT_EQ(err.find("Authorization"), std::string::npos) << err;

  EXPECT_EQ(7, filter_->uploadStatus.load());
  EXPECT_TRUE(velktest::file_exists(local(0)));
  EXPECT_FALSE(velktest::file_exists(served(name(0))));

  SetPushUrl(base() + "/live", kPassword);
  ASSERT_TRUE(filter_->UploadBatch());
  EXPECT_EQ(5, filter_->uploadStatus.load());
  EXPECT_TRUE(velktest::file_exists(served(name(0))));
  EXPECT_FALSE(velktest::file_exists(local(0)));
}

// The server goes away and comes back on the same port: status 7 and no
// DELETE while it cannot be reached, the failed segment sent with the next
// wake while the playlist still lists it, given up once it left the window.
TEST_F(PushTest, AnUnreachableServerGetsTheFailedSegmentsWhenItIsBack) {
  MakeSegments({2});
  Queue({2}, 4, 2);  // 0 to 2 finished, 3 open
  ASSERT_TRUE(filter_->UploadBatch());
  EXPECT_EQ(7, filter_->uploadStatus.load());
  EXPECT_TRUE(filter_->serverUnreachable.load());
  EXPECT_TRUE(velktest::file_exists(local(2)));

  StartNginx();
  velktest::write_file(served(name(1)), "old");
  velktest::write_file(served("index.m3u8"), "old");
  filter_->DeleteServerSegment(filter_->sessionNumber, 1);
  filter_->DeleteServerPlaylist();
  EXPECT_TRUE(Answered(accessLog()).empty()) << "no DELETE while unreachable: " << Join(Answered(accessLog()));

  MakeSegments({3});
  Queue({3}, 5, 2);
  ASSERT_TRUE(filter_->UploadBatch());
  std::vector<std::string> expect = {"PUT /live/" + name(2) + " 201", "PUT /live/" + name(3) + " 201",
                                     "PUT /live/index.m3u8 204"};
  EXPECT_EQ(Join(expect), Join(AnsweredAtLeast(expect.size())));
  EXPECT_EQ(5, filter_->uploadStatus.load());
  EXPECT_FALSE(filter_->serverUnreachable.load());
  EXPECT_FALSE(velktest::file_exists(local(2)));

  // Reachable again: deletions go out.
  filter_->DeleteServerSegment(filter_->sessionNumber, 1);
  EXPECT_FALSE(velktest::file_exists(served(name(1))));

  // Down again while segment 4 goes; by the time it is back the window has
  // moved past 4, so 4 is dropped (its local file too) and 7 goes.
  StopNginx();
  MakeSegments({4});
  Queue({4}, 6, 2);
  ASSERT_TRUE(filter_->UploadBatch());
  EXPECT_EQ(7, filter_->uploadStatus.load());
  EXPECT_TRUE(velktest::file_exists(local(4)));
  StartNginx();
  MakeSegments({7});
  Queue({7}, 9, 2);  // lists 6 and 7
  ASSERT_TRUE(filter_->UploadBatch());
  EXPECT_FALSE(velktest::file_exists(local(4)));
  EXPECT_FALSE(velktest::file_exists(served(name(4))));
  EXPECT_TRUE(velktest::file_exists(served(name(7))));
  EXPECT_EQ(5, filter_->uploadStatus.load());

  // A deletion that finds no server spares the next ones their wait; the
  // status stays as the last PUT left it.
  StopNginx();
  filter_->DeleteServerSegment(filter_->sessionNumber, 6);
  EXPECT_TRUE(filter_->serverUnreachable.load());
  EXPECT_EQ(5, filter_->uploadStatus.load());
}

// An input flush restarts the numbers: what waited for a second try is not
// sent in the new run.
TEST_F(PushTest, AFlushForgetsTheSegmentsWaitingForASecondTry) {
  MakeSegments({1});
  Queue({1}, 3, 5);
  ASSERT_TRUE(filter_->UploadBatch());  // nothing listens: 1 waits
  filter_->ClearUploadRetries();
  StartNginx();
  ASSERT_TRUE(filter_->UploadBatch());
  EXPECT_EQ("PUT /live/index.m3u8 201\n", Join(AnsweredAtLeast(1)));
}

// With an output interface every segment and playlist request is bound to
// that adapter's address; a text naming no adapter makes them fail rather
// than leave from another address.
TEST_F(PushTest, TheOutputInterfaceBindsEveryRequest) {
  StartNginx();
  auto [mac, address] = velktest::AdapterWith(AF_INET);
  if (!mac.empty()) {
    ASSERT_HR(S_OK, filter_->SetOutputInterface(Wide(mac).c_str()));
    MakeSegments({0});
    Queue({0}, 2, 5);
    ASSERT_TRUE(filter_->UploadBatch());
    filter_->DeleteServerSegment(filter_->sessionNumber, 0);
    ASSERT_TRUE(server_->WaitForLog("DELETE /live/" + name(0) + " 204", 5000));
    std::vector<Logged> log = ReadAccessLog(accessLog());
    std::vector<std::string> answered;
    for (const Logged& l : log) {
      if (l.status == 401) continue;
      answered.push_back(l.method + " " + l.uri);
    }
    EXPECT_EQ(Join({"PUT /live/" + name(0), "PUT /live/index.m3u8", "DELETE /live/" + name(0)}), Join(answered));
    std::string text = velktest::read_file(accessLog());
    size_t lines = std::count(text.begin(), text.end(), '\n');
    size_t bound = 0;
    for (size_t at = text.find(address + " "); at != std::string::npos; at = text.find(address + " ", at + 1)) ++bound;
    EXPECT_EQ(lines, bound) << "every request leaves from " << address << ":\n" << text;
  }
  ASSERT_HR(S_OK, filter_->SetOutputInterface(u"00000000000000AA"));
  size_t before = ReadAccessLog(accessLog()).size();
  MakeSegments({1});
  Queue({1}, 3, 5);
  ASSERT_TRUE(filter_->UploadBatch());
  EXPECT_EQ(7, filter_->uploadStatus.load());
  EXPECT_EQ(before, ReadAccessLog(accessLog()).size()) << velktest::read_file(accessLog());
  if (mac.empty()) GTEST_SKIP() << "no adapter with a physical and an IPv4 address: only the unbound case ran";
}

// Stop against a server that takes connections and never answers: the
// upload thread's PUT is ended at once instead of after its 30 s, the
// deletions of the stopping thread are skipped, and requests that other
// threads start from then on are refused.
TEST_F(PushTest, StopEndsAPutToAServerThatNeverAnswers) {
  curlwebtest::SilentListener silent;
  SetPushUrl("http://127.0.0.1:" + std::to_string(silent.port()) + "/live", kPassword);
  MakeSegments({0});
  Queue({0}, 2, 5);
  filter_->uploadStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  filter_->uploadEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CHlsTsMuxer* filter = filter_;
  ASSERT_TRUE(filter_->uploadThread.Start([filter] { filter->UploadLoop(); }));
  SetEvent(filter_->uploadEvent);
  for (auto until = Clock::now() + std::chrono::seconds(10);
       !curlwebtest::HasConnectionTo(silent.port()) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(curlwebtest::HasConnectionTo(silent.port()));

  auto start = Clock::now();
  SetEvent(filter_->uploadStopEvent);
  filter_->AbortRequests();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(filter_->uploadThread.ThreadHandle(), 20000));
  filter_->DeleteServerPlaylist();
  filter_->DeleteServerSegment(filter_->sessionNumber, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
  EXPECT_TRUE(filter_->serverUnreachable.load());
  EXPECT_EQ(0, filter_->uploadStatus.load()) << "an aborted PUT is no verdict on the server";
  EXPECT_FALSE(velktest::file_exists(local(0))) << "what was not sent is deleted at stop";

  // Another thread's request after the abort never reaches the network.
  int result = HTTP_REQUEST_SUCCESS;
  std::thread other([&] {
    CHlsTsMuxer::PushTexts t = filter_->CopyPushTexts();
    result = filter_->RunRequest(false, t.url + "/x.ts", std::string(), t, true);
  });
  other.join();
  EXPECT_EQ(CHlsTsMuxer::kRequestAborted, result);

  filter_->uploadThread.Join();
  CloseHandle(filter_->uploadStopEvent);
  CloseHandle(filter_->uploadEvent);
  filter_->uploadStopEvent = filter_->uploadEvent = nullptr;
}

// An input flush deleting the run's copies on a server that never answers
// holds the filter lock; Stop ends that request too rather than waiting
// its 30 s for the lock.
TEST_F(PushTest, StopEndsAFlushDeletionToAServerThatNeverAnswers) {
  curlwebtest::SilentListener silent;
  SetPushUrl("http://127.0.0.1:" + std::to_string(silent.port()) + "/live", kPassword);
  MakeSegments({0, 1});
  {
    CAutoLock l(&filter_->playlistLock);
    filter_->hlsStarted = true;
    filter_->segmentCounter = 2;
    filter_->playlistPath = Wide(out_ + "/index.m3u8");
  }
  IPin* pin = filter_->inputPins[0];
  HRESULT flushed = E_UNEXPECTED;
  std::thread flush([&] { flushed = pin->EndFlush(); });
  for (auto until = Clock::now() + std::chrono::seconds(10);
       !curlwebtest::HasConnectionTo(silent.port()) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(curlwebtest::HasConnectionTo(silent.port()));

  auto start = Clock::now();
  EXPECT_HR(S_OK, filter_->Stop());
  flush.join();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  EXPECT_HR(S_OK, flushed);
  EXPECT_FALSE(velktest::file_exists(local(0)));
  EXPECT_FALSE(filter_->hlsStarted);
}

}  // namespace
