// Push upload of the HLS muxer in a graph: ffmpeg plays the stream nginx
// serves through an outage of the server; Stop against a server that never
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hls_graph_support.h"
#include "hls_ts_muxer.h"
#include "http_test_server.h"
#include "push_server.h"
#include "testing.h"
#include "velk_debugout.h"

namespace {

using hlstsmuxer::CHlsTsMuxer;
using namespace pushtest;

// Segments of about 520 ms (a key frame every 13 frames at 25 fps), long
// enough for more than window + 40 of them.
const hlsgraph::Media& PushMedia() { return hlsgraph::PatternMedia(36, 13); }

// The numbers of the segment files in a folder.
std::vector<uint64_t> SegmentNumbers(const std::string& folder) {
  std::vector<uint64_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    size_t u = n.rfind('_');
    if (n.rfind("vlqts", 0) == 0 && u != std::string::npos && n.size() > 3 && n.substr(n.size() - 3) == ".ts")
      out.push_back(std::stoull(n.substr(u + 1, n.size() - 3 - u - 1)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Segment numbers named by "HLS push: PUT ..._<n>.ts failed" lines.
std::vector<uint64_t> FailedPuts(const std::string& debug) {
  std::vector<uint64_t> out;
  const std::string mark = "HLS push: PUT ";
  for (size_t at = debug.find(mark); at != std::string::npos; at = debug.find(mark, at + 1)) {
    size_t end = debug.find(" failed", at);
    const std::string url = debug.substr(at + mark.size(), end - at - mark.size());
    size_t u = url.rfind('_');
    if (u != std::string::npos && url.size() > 3 && url.substr(url.size() - 3) == ".ts")
      out.push_back(std::stoull(url.substr(u + 1, url.size() - 3 - u - 1)));
  }
  return out;
}

template <typename F>
bool WaitUntil(F done, int ms) {
  for (auto until = Clock::now() + std::chrono::milliseconds(ms); !done();) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class PushGraphTest : public hlsgraph::HlsGraphTest {
 protected:
  void SetUp() override {
    hlsgraph::HlsGraphTest::SetUp();
    if (!PushServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
    out_ = Path("out");
    std::filesystem::create_directories(out_);
    mux_ = hlsgraph::MakeDirectMuxer(holder_);
    ASSERT_TRUE(mux_);
  }

  // HLS files of 500 ms segments, window 2, pushed to `url`.
  void Configure(IHlsTsMuxer11* c, const std::string& url) {
    c->SetFileOutput(HLS_FILE_OUTPUT_HLS);
    c->SetOutputFolder(Wide(out_).c_str());
    c->SetSegmentDuration(500);
    c->SetSegmentNumber(2);
    c->SetPushMode(VARIANT_TRUE);
    c->SetPushConfig(Wide(url).c_str(), Wide(kUser).c_str(), Wide(kPassword).c_str());
  }
  bool UploadsCaughtUp() {
    CAutoLock l(&mux_->playlistLock);
    return mux_->uploadList.empty();
  }
  // Nothing waits to go up and the upload thread is between wakes.
  bool UploadsIdle() { return UploadsCaughtUp() && !mux_->uploadBusy.load(); }

  std::string out_;
  CComPtr<IBaseFilter> holder_;
  CHlsTsMuxer* mux_ = nullptr;
};

// The live stream on nginx: ffmpeg plays what it serves; copies more than
// window + 40 behind are deleted there; the server goes down for a few
// segments (status 7, the copies due for deletion then stay) and comes back
// (status 5), and the segment whose PUT failed while it was still listed
// reaches it.
TEST_F(PushGraphTest, NginxServesTheStreamThroughAnOutage) {
  PushServer server(Path("nginx"));
  ASSERT_TRUE(server.Start()) << velktest::read_file(server.errorLog());
  const hlsgraph::Media& media = PushMedia();
  const size_t down = media.video.size() - 135, up = down + 65;  // five segments without a server
  std::atomic<int> statusBeforeDown{-1}, statusWhileDown{-1};
  std::atomic<uint64_t> listedAtRecovery{0}, listedAtDown{0};
  // A cut deletes the copy window + 40 behind it on the spot, so with
  // listedAtDown segments listed every copy below listedAtDown - 42 has had
  // its DELETE before the server went. The outage waits for enough of them.
  const uint64_t kKeptBehind = 2 + 40, kDeletedBeforeDown = 7;

  hlsgraph::GraphSetup g;
  g.media = &media;
  g.muxer = holder_;
  g.connect_output = false;
  g.configure = [&](IHlsTsMuxer11* c) { Configure(c, server.base() + "/live"); };
  g.per_sample = [&](int stream, size_t index, IMediaSample*) {
    if (stream != 0) return;
    // The source stays within one cut of the uploads, so that each cut
    // finds the upload thread ready.
    WaitUntil([&] { return UploadsCaughtUp(); }, 10000);
    if (index == down) {
      WaitUntil(
          [&] {
            CAutoLock l(&mux_->playlistLock);
            return mux_->hlsListedEnd >= kKeptBehind + kDeletedBeforeDown;
          },
          10000);
      {
        CAutoLock l(&mux_->playlistLock);
        listedAtDown = mux_->hlsListedEnd;
      }
      statusBeforeDown = mux_->uploadStatus.load();
      server.Stop();
    } else if (index == up) {
      // Down, and idle: the newest listed segment went and failed. Then no
      // cut while the server comes back and the upload thread's next wake
      // runs (here, on its behalf).
      bool recovered = false;
      for (int tries = 0; !recovered && tries < 100; ++tries) {
        WaitUntil([&] { return mux_->uploadStatus.load() == 7 && UploadsIdle(); }, 10000);
        CAutoLock l(&mux_->playlistLock);
        if (!UploadsIdle()) continue;
        statusWhileDown = mux_->uploadStatus.load();
        listedAtRecovery = mux_->hlsListedEnd;
        server.Start();
        mux_->UploadBatch();
        recovered = true;
      }
    }
  };
  VelkDebugOutputCapture(TRUE);
  hlsgraph::HlsGraph graph(g);
  ASSERT_HR(S_OK, graph.Build());
  ASSERT_HR(S_OK, graph.Run());
  ASSERT_TRUE(graph.WaitFed(120000));
  // The end of stream lists the last segment and the closed list goes up.
  EXPECT_TRUE(WaitUntil(
      [&] { return velktest::read_file(server.served("index.m3u8")).find("#EXT-X-ENDLIST") != std::string::npos; },
      20000))
      << velktest::read_file(server.served("index.m3u8"));
  std::u16string debug(VelkDebugOutputTake(nullptr, 0) + 1, u'\0');
  debug.resize(VelkDebugOutputTake(debug.data(), debug.size()));
  VelkDebugOutputCapture(FALSE);
  const std::string debugText(debug.begin(), debug.end());

  EXPECT_EQ(5, statusBeforeDown.load());
  EXPECT_EQ(7, statusWhileDown.load());
  EXPECT_EQ(5, mux_->uploadStatus.load());
  const uint64_t segments = mux_->hlsListedEnd;
  ASSERT_GT(segments, 60u);

  // ffmpeg reads the playlist and its segments from nginx and decodes them
  // without a word.
  if (velktest::have_tool("ffmpeg")) {
    std::string said = velktest::run_capture("ffmpeg -nostdin -v error -i " + server.base() +
                                             "/live/index.m3u8 -f null - 2>&1; echo rc=$?");
    EXPECT_EQ("rc=0\n", said);
  }

  // What failed while the server was away; the last one, still listed when
  // it came back, went with the next wake.
  std::vector<uint64_t> failed = FailedPuts(debugText);
  ASSERT_FALSE(failed.empty()) << debugText;
  const uint64_t lastFailed = *std::max_element(failed.begin(), failed.end());
  ASSERT_GE(lastFailed + 2, listedAtRecovery.load()) << "listed when the server came back";
  EXPECT_TRUE(velktest::file_exists(
      server.served("vlqts" + std::to_string(mux_->sessionNumber) + "_" + std::to_string(lastFailed) + ".ts")))
      << "segment " << lastFailed;
  const std::vector<Logged> log = ReadAccessLog(server.accessLog());
  const std::string prefix = "/live/vlqts" + std::to_string(mux_->sessionNumber) + "_";
  auto logged = [&](const std::string& method, uint64_t n, int status) {
    const std::string uri = prefix + std::to_string(n) + ".ts";
    return std::any_of(log.begin(), log.end(),
                       [&](const Logged& l) { return l.method == method && l.uri == uri && l.status == status; });
  };
  EXPECT_TRUE(logged("PUT", lastFailed, 201));

  // Copies more than window + 40 behind the last listed one are gone from
  // the server, save those whose deletion fell into the outage; the early
  // ones, due before the server went, went up and were deleted again.
  ASSERT_GE(listedAtDown.load(), kKeptBehind + kDeletedBeforeDown) << "listed when the server went";
  for (uint64_t n : SegmentNumbers(Path("nginx") + "/www/live")) {
    if (n + kKeptBehind + 1 >= segments) continue;
    EXPECT_TRUE(n + kKeptBehind > listedAtDown.load() && n <= lastFailed + 1 - 38)
        << "segment " << n << " still on the server";
  }
  size_t deleted = 0;
  for (uint64_t n = 0; n + kKeptBehind <= listedAtDown.load(); ++n) {
    if (logged("PUT", n, 201)) {
      EXPECT_TRUE(logged("DELETE", n, 204)) << "segment " << n;
      ++deleted;
    }
  }
  EXPECT_GT(deleted, 5u);

  // Stop: the playlist goes from the server and every local file from the
  // folder.
  ASSERT_HR(S_OK, graph.Stop());
  EXPECT_FALSE(velktest::file_exists(server.served("index.m3u8")));
  EXPECT_TRUE(SegmentNumbers(out_).empty());
}

// Stop while the upload thread's PUT waits on a server that takes the
// connection and never answers: it returns long before the 30 s time-out.
TEST_F(PushGraphTest, StopReturnsAtOnceAgainstAServerThatNeverAnswers) {
  curlwebtest::SilentListener silent;
  hlsgraph::GraphSetup g;
  g.media = &PushMedia();
  g.muxer = holder_;
  g.connect_output = false;
  g.configure = [&](IHlsTsMuxer11* c) { Configure(c, "http://127.0.0.1:" + std::to_string(silent.port()) + "/live"); };
  hlsgraph::HlsGraph graph(g);
  ASSERT_HR(S_OK, graph.Build());
  ASSERT_HR(S_OK, graph.Run());
  ASSERT_TRUE(WaitUntil([&] { return curlwebtest::HasConnectionTo(silent.port()); }, 20000))
      << "listed " << mux_->hlsListedEnd << " queued " << mux_->uploadList.size() << " fed " << graph.Fed(0)
      << " thread " << mux_->uploadThread.ThreadHandle() << " push " << mux_->pushMode << " status " << mux_->uploadStatus.load();
  // Everything is fed; the first PUT still waits, and so does the output
  // thread, on the DELETE of a copy 40 segments behind.
  ASSERT_TRUE(graph.WaitFed(60000));
  ASSERT_TRUE(WaitUntil([&] { return curlwebtest::ConnectionsTo(silent.port()) >= 2; }, 20000));
  auto start = Clock::now();
  EXPECT_HR(S_OK, graph.Stop());
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  EXPECT_EQ(0, mux_->uploadStatus.load());
  EXPECT_TRUE(SegmentNumbers(out_).empty());
}

}  // namespace
