// The publisher's stream table, upload queue and requests, driven directly:
// files handed to PushFileToServer as the track writers and segment
// managers hand them, against a scripted server that records each request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DashUploader.h"
#include "http_test_server.h"
#include "publisher_support.h"
#include "testing.h"

namespace {

using dash::CDashUploader;
using pubtest::WaitFor;

using pubtest::ScriptedServer;

class PublisherTest : public velktest::RootTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(Local("")); }
  // The file system path of C:\live\<rel> (rel with '/').
  std::string Local(const std::string& rel) const { return root_.path() + "/c/live/" + rel; }
  // Writes C:\live\<folder>\<name> and returns its Windows path.
  std::string MakeFile(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(Local(folder));
    velktest::write_file(Local(folder.empty() ? name : folder + "/" + name), "data of " + name);
    return "C:\\live\\" + (folder.empty() ? name : folder + "\\" + name);
  }
  void Configure(CDashUploader& p, const std::string& server, unsigned window = 6) {
    p.SetOutputPath("C:\\live");
    p.SetStreamName("index");
    p.SetPlaylistSegmentCount(window);
    p.SetPushMode(true);
    p.SetPushServer(server.c_str(), "user", "secret");
    ASSERT_EQ(0, p.AddVideoSource(STREAM_MEDIA_TYPE_H264, 2500, 1000000, 0));
    ASSERT_EQ(0, p.AddAudioSource(STREAM_MEDIA_TYPE_AAC, 128000, 0, "eng"));
  }
};

TEST_F(PublisherTest, StreamTableAndPushArgumentsAnswerTheirFailureValues) {
  CDashUploader p;
  EXPECT_EQ(-1, p.AddVideoSource(STREAM_MEDIA_TYPE_AAC, 2500, 1, 0));
  EXPECT_EQ(-1, p.AddAudioSource(STREAM_MEDIA_TYPE_H264, 1, 0, "eng"));
  EXPECT_EQ(-1, p.AddAudioSource(STREAM_MEDIA_TYPE_H265, 1, 0, "eng"));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(i, p.AddVideoSource(i % 2 ? STREAM_MEDIA_TYPE_H265 : STREAM_MEDIA_TYPE_H264, 2500, 1, 0));
    EXPECT_EQ(i, p.AddAudioSource(STREAM_MEDIA_TYPE_AAC, 1, 0, i % 2 ? "deu" : ""));
  }
  EXPECT_EQ(-1, p.AddVideoSource(STREAM_MEDIA_TYPE_H264, 2500, 1, 0));
  EXPECT_EQ(-1, p.AddAudioSource(STREAM_MEDIA_TYPE_AAC, 1, 0, "eng"));
  EXPECT_EQ("video9", p.GetVideoStreamUniName(9));
  EXPECT_EQ("audio3", p.GetAudioStreamUniName(3));
  EXPECT_EQ("", p.GetVideoStreamUniName(10));
  EXPECT_EQ(nullptr, p.GetAudioSegmentManager(-1));

  unsigned char unit[8] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0};
  for (int index : {-1, 10, 11}) {
    EXPECT_FALSE(p.PushVideo(index, unit, sizeof unit, 0)) << index;
    EXPECT_FALSE(p.PushAudio(index, unit, sizeof unit, 0)) << index;
  }
  EXPECT_FALSE(p.PushVideo(0, nullptr, 100, 0));
  EXPECT_FALSE(p.PushVideo(0, unit, -1, 0));

  // Stopped without a start: the streams go, indexes restart at 0.
  p.StopPublisher();
  EXPECT_EQ(0, p.AddVideoSource(STREAM_MEDIA_TYPE_H264, 2500, 1, 0));
  EXPECT_FALSE(p.PushVideo(1, unit, sizeof unit, 0));
  EXPECT_EQ(MPEG_DASH_PUBLISH_IDLE, p.GetPublishStatus());
}

TEST_F(PublisherTest, WithoutPushModeNothingIsRequested) {
  ScriptedServer server;
  CDashUploader p;
  Configure(p, server.base());
  p.SetPushMode(false);
  ASSERT_TRUE(p.StartPublisher());
  p.StopPublisher();
  EXPECT_TRUE(server.Lines().empty());
  EXPECT_EQ(MPEG_DASH_PUBLISH_IDLE, p.GetPublishStatus());
}

// The folders first (with a trailing slash), then what survives the limit:
// media segments only are dropped, oldest first, with their files; a newer
// manifest replaces the waiting one; init segments always go.
TEST_F(PublisherTest, QueueLimitDropsOldestMediaSegmentsOnly) {
  ScriptedServer server;
  server.HoldFirst();
  CDashUploader p;
  Configure(p, server.base() + "/");  // a trailing slash is not doubled
  ASSERT_TRUE(p.StartPublisher());
  ASSERT_TRUE(server.WaitRequests(1));  // the upload thread waits in MKCOL

  std::vector<std::string> media;
  p.PushFileToServer(MakeFile("video0", "init.mp4").c_str());
  for (int i = 0; i < 3; ++i) media.push_back(MakeFile("video0", std::to_string(i) + ".mp4"));
  for (const auto& m : media) p.PushFileToServer(m.c_str());
  p.PushFileToServer(MakeFile("", "index.mpd").c_str());
  for (int i = 3; i < 6; ++i) {
    media.push_back(MakeFile("video0", std::to_string(i) + ".mp4"));
    p.PushFileToServer(media.back().c_str());
  }
  p.PushFileToServer("C:\\live\\index.mpd");
  p.PushFileToServer(MakeFile("audio0", "init.mp4").c_str());
  server.Release();

  ASSERT_TRUE(server.WaitRequests(6));
  // Limit 2 x 2 streams: of nine file jobs, five media segments go.
  const std::vector<std::string> expected = {"MKCOL /video0/",         "MKCOL /audio0/",  "PUT /video0/init.mp4",
                                             "PUT /video0/5.mp4",      "PUT /index.mpd", "PUT /audio0/init.mp4"};
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(Local("audio0/init.mp4")); }));
  EXPECT_EQ(expected, server.Lines());
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(std::filesystem::exists(Local("video0/" + std::to_string(i) + ".mp4"))) << i;
  EXPECT_EQ(MPEG_DASH_PUBLISH_OK, p.GetPublishStatus());
  p.StopPublisher();
  EXPECT_EQ(expected, server.Lines());
}

// A failed PUT keeps its file for the next wake: an init segment until it
// is sent, a media segment while the manifest lists it (window 2 here), a
// manifest until a newer one replaces it.
TEST_F(PublisherTest, FailedPutsAreTriedAgainAtTheNextWake) {
  ScriptedServer server;
  server.Fail("/video0/init.mp4", 2);
  server.Fail("/video0/0.mp4", 5);
  server.Fail("/index.mpd", 1);
  CDashUploader p;
  Configure(p, server.base(), 2);
  ASSERT_TRUE(p.StartPublisher());
  ASSERT_TRUE(server.WaitRequests(2));
  EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_OK; }));

  struct Step {
    std::string folder, name;  // the file queued
    size_t requests;           // requests made by then
    MPEG_DASH_PUBLISH_STATUS status;
  };
  const Step steps[] = {
      {"video0", "init.mp4", 3, MPEG_DASH_PUBLISH_ERROR},  // init fails
      {"video0", "0.mp4", 5, MPEG_DASH_PUBLISH_ERROR},     // init again, fails; 0 fails
      {"video0", "1.mp4", 8, MPEG_DASH_PUBLISH_OK},        // init sent; 0 fails again; 1 sent
      {"video0", "2.mp4", 9, MPEG_DASH_PUBLISH_OK},        // 0 left the window: dropped; 2 sent
      {"", "index.mpd", 10, MPEG_DASH_PUBLISH_ERROR},      // manifest fails
      {"", "index.mpd", 11, MPEG_DASH_PUBLISH_OK},         // the newer one replaces it
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    p.PushFileToServer(MakeFile(s.folder, s.name).c_str());
    ASSERT_TRUE(server.WaitRequests(s.requests));
    EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == s.status; }));
  }
  const std::vector<std::string> expected = {
      "MKCOL /video0/",       "MKCOL /audio0/",    "PUT /video0/init.mp4", "PUT /video0/init.mp4",
      "PUT /video0/0.mp4",    "PUT /video0/init.mp4", "PUT /video0/0.mp4", "PUT /video0/1.mp4",
      "PUT /video0/2.mp4",    "PUT /index.mpd",    "PUT /index.mpd"};
  EXPECT_EQ(expected, server.Lines());
  // Sent or given up: no file is left.
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(Local("index.mpd")); }));
  for (const char* name : {"init.mp4", "0.mp4", "1.mp4", "2.mp4"})
    EXPECT_FALSE(std::filesystem::exists(Local(std::string("video0/") + name))) << name;
  p.StopPublisher();
  EXPECT_EQ(expected, server.Lines());
}

// A publisher destroyed while it runs ends its threads first (ASan would
// report them running on freed memory).
TEST_F(PublisherTest, DestroyedWhileRunningStopsItsThreads) {
  ScriptedServer server;
  {
    CDashUploader p;
    Configure(p, server.base());
    ASSERT_TRUE(p.StartPublisher());
    ASSERT_TRUE(server.WaitRequests(1));
  }
  EXPECT_LE(server.Lines().size(), 2u);
}

TEST_F(PublisherTest, StopEndsARequestThatNeverGetsAnAnswer) {
  curlwebtest::SilentListener silent;
  CDashUploader p;
  Configure(p, "http://127.0.0.1:" + std::to_string(silent.port()));
  ASSERT_TRUE(p.StartPublisher());
  ASSERT_TRUE(WaitFor([&] { return curlwebtest::HasConnectionTo(silent.port()); }));
  const auto start = std::chrono::steady_clock::now();
  p.StopPublisher();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Ended, not timed out: a time-out would have been recorded as an error.
  EXPECT_EQ(MPEG_DASH_PUBLISH_IDLE, p.GetPublishStatus());
  EXPECT_LT(seconds, 4.5);  // MKCOL gives up after 5 s
}

// Setters replace texts that the upload thread reads; ASan reports a text
// freed under it.
TEST_F(PublisherTest, SettersWhileRunningNeverFreeATextInUse) {
  ScriptedServer server;
  CDashUploader p;
  Configure(p, server.base());
  ASSERT_TRUE(p.StartPublisher());
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; !done; ++i) {
      const std::string url = server.base() + (i % 2 ? "/" : "");
      p.SetPushServer(url.c_str(), i % 3 ? "user" : nullptr, "secret");
      p.SetStreamName("index");
      p.SetOutputPath("C:\\live");
      std::this_thread::yield();
    }
  });
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i) {
    p.PushFileToServer(MakeFile("video0", std::to_string(i) + ".mp4").c_str());
    ASSERT_TRUE(server.WaitRequests(size_t(3 + i)));
  }
  done = true;
  setter.join();
  p.StopPublisher();
  size_t puts = 0;
  for (const std::string& line : server.Lines()) puts += line.rfind("PUT /video0/", 0) == 0;
  EXPECT_EQ(size_t(kFiles), puts);
}

}  // namespace
