// The publisher fed with ffmpeg-made H.264 and AAC, chunk by chunk (one
// segment's worth at a time, each waited for), writing locally and pushing
// to an nginx of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DashUploader.h"
#include "http_test_server.h"
#include "probe.h"
#include "publisher_support.h"
#include "push_server.h"
#include "testing.h"
#include "ts_test_streams.h"

namespace {

using dash::CDashUploader;
using pubtest::WaitFor;

constexpr int kGop = 13;             // frames: a key frame every 520 ms
constexpr unsigned kSegmentMs = 500;  // so every key frame cuts

struct Unit {
  std::vector<uint8_t> data;
  unsigned time;  // ms
};

struct Media {
  std::vector<Unit> video;  // 25 fps, 320x240, no B-frames
  std::vector<Unit> audio;  // 48 kHz stereo ADTS frames
};

// Made once per build tree, read once per process.
const Media& TestMedia() {
  static const Media media = [] {
    const std::string folder = velktest::bin_dir() + "/../dash_publisher_fixtures";
    mkdir(folder.c_str(), 0755);
    const std::string video = velktest::FfmpegFixture(
        folder, "pattern", "h264",
        "-f lavfi -i testsrc=size=320x240:rate=25 -t 6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0 -g " +
            std::to_string(kGop) + " -sc_threshold 0 -x264-params aud=1:log-level=error -f h264");
    const std::string audio = velktest::FfmpegFixture(
        folder, "tone", "aac", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 -ac 2 -c:a aac -b:a 96k -f adts");
    Media m;
    const auto frames = tstest::SplitAtDelimiters(tstest::ReadBytes(video));
    for (size_t i = 0; i < frames.size(); ++i) m.video.push_back({frames[i].data, unsigned(i * 40)});
    const auto adts = tstest::SplitAdts(tstest::ReadBytes(audio), 0);
    for (size_t i = 0; i < adts.size(); ++i) m.audio.push_back({adts[i].data, unsigned(i * 1024 * 1000 / 48000)});
    return m;
  }();
  return media;
}

// Feeds the publisher: Chunk(k) pushes video up to the first frame after
// the k-th key frame that follows frame 0 (which writes video segment
// k - 1) and the audio up to that time (which writes audio segment k - 1).
class Feeder {
 public:
  explicit Feeder(CDashUploader& p) : p_(p), m_(TestMedia()) {}
  bool Usable() const { return m_.video.size() > size_t(11 * kGop + 1) && !m_.audio.empty(); }
  // videoFirst: the chunk's video before its audio, so that the video
  // segment is queued for upload first.
  void Chunk(int k, bool videoFirst = false) {
    const size_t end = size_t(k * kGop + 1);
    unsigned last = 0;
    for (; v_ <= end && v_ < m_.video.size(); ++v_) {
      last = m_.video[v_].time;
      if (!videoFirst)
        for (; a_ < m_.audio.size() && m_.audio[a_].time <= last; ++a_) Push(m_.audio[a_], false);
      Push(m_.video[v_], true);
    }
    for (; a_ < m_.audio.size() && m_.audio[a_].time <= last; ++a_) Push(m_.audio[a_], false);
  }

 private:
  void Push(const Unit& u, bool video) {
    auto* d = const_cast<unsigned char*>(u.data.data());
    EXPECT_TRUE(video ? p_.PushVideo(0, d, long(u.data.size()), u.time)
                      : p_.PushAudio(0, d, long(u.data.size()), u.time));
  }
  CDashUploader& p_;
  const Media& m_;
  size_t v_ = 0, a_ = 0;
};

class PublisherMediaTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::filesystem::create_directories(Local(""));
  }
  std::string Local(const std::string& rel) const { return root_.path() + "/c/live/" + rel; }
  void Configure(CDashUploader& p) {
    p.SetOutputPath("C:\\live");
    p.SetStreamName("index");
    p.SetSegmentLength(kSegmentMs);
    p.SetPlaylistSegmentCount(6);
    ASSERT_EQ(0, p.AddVideoSource(STREAM_MEDIA_TYPE_H264, 2500, 800000, 0));
    ASSERT_EQ(0, p.AddAudioSource(STREAM_MEDIA_TYPE_AAC, 96000, 0, "eng"));
  }
};

std::string Segment(int n) { return std::to_string(n) + ".mp4"; }

TEST_F(PublisherMediaTest, WritesInitSegmentsMediaSegmentsAndTheManifestLocally) {
  CDashUploader p;
  Configure(p);
  Feeder feed(p);
  ASSERT_TRUE(feed.Usable());
  ASSERT_TRUE(p.StartPublisher());
  for (int k = 1; k <= 10; ++k) {
    feed.Chunk(k);
    for (const char* s : {"video0/", "audio0/"})
      ASSERT_TRUE(WaitFor([&] { return velktest::file_exists(Local(s + Segment(k - 1))); })) << s << k - 1;
  }
  ASSERT_TRUE(WaitFor([&] { return velktest::file_exists(Local("index.mpd")); }));
  for (const char* s : {"video0/", "audio0/"}) {
    EXPECT_TRUE(velktest::file_exists(Local(std::string(s) + "init.mp4"))) << s;
    // Window 6 and three more kept: after ten segments only 0 is gone.
    EXPECT_TRUE(WaitFor([&] { return !velktest::file_exists(Local(s + Segment(0))); })) << s;
    for (int n = 1; n <= 9; ++n) EXPECT_TRUE(velktest::file_exists(Local(s + Segment(n)))) << s << n;
  }
  // The init segment and a media segment read back as one stream.
  const std::string joined = root_.path() + "/joined.mp4";
  velktest::write_file(joined, velktest::read_file(Local("video0/init.mp4")) + velktest::read_file(Local("video0/5.mp4")));
  const std::string frames = velktest::run_capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                   "stream=codec_name,width,nb_read_frames -of csv=p=0 " + joined);
  EXPECT_EQ("h264,320,13\n", frames);

  p.StopPublisher();
  // A stop takes the stream folders and the manifest away.
  EXPECT_FALSE(velktest::file_exists(Local("index.mpd")));
  EXPECT_FALSE(velktest::file_exists(Local("video0/init.mp4")));
}

class PublisherPushTest : public PublisherMediaTest {
 protected:
  void SetUp() override {
    PublisherMediaTest::SetUp();
    if (IsSkipped()) return;
    if (!pushtest::PushServer::Available()) GTEST_SKIP() << "nginx or openssl is not installed";
    server_ = std::make_unique<pushtest::PushServer>(root_.path() + "/nginx");
    server_->RequireFolders();
  }
  void ConfigurePush(CDashUploader& p) {
    Configure(p);
    p.SetPushMode(true);
    p.SetPushServer((server_->base() + "/live").c_str(), pushtest::kUser, pushtest::kPassword);
  }
  bool Served(const std::string& rel) const { return velktest::file_exists(server_->served(rel)); }
  bool WaitServed(const std::string& rel) const {
    return WaitFor([&] { return Served(rel); });
  }
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const std::string& l : pushtest::Answered(server_->accessLog())) n += l == line;
    return n;
  }
  std::unique_ptr<pushtest::PushServer> server_;
};

// Folders made (201, then 405 on a second run), every file sent, the
// segments that left the window and the three kept behind it deleted.
TEST_F(PublisherPushTest, MirrorsThePresentationToTheServer) {
  ASSERT_TRUE(server_->Start());
  CDashUploader p;
  ConfigurePush(p);
  Feeder feed(p);
  ASSERT_TRUE(feed.Usable());
  ASSERT_TRUE(p.StartPublisher());
  // Each step waited for, so that the queue never holds more than its
  // limit (two jobs per stream) and nothing is dropped.
  ASSERT_TRUE(server_->WaitForLog("MKCOL /live/audio0/ 201", 20000));
  feed.Chunk(0);
  for (const char* s : {"video0/", "audio0/"}) ASSERT_TRUE(WaitServed(std::string(s) + "init.mp4")) << s;
  for (int k = 1; k <= 10; ++k) {
    feed.Chunk(k);
    for (const char* s : {"video0/", "audio0/"}) ASSERT_TRUE(WaitServed(s + Segment(k - 1))) << s << k - 1;
  }
  EXPECT_EQ(1u, Count("MKCOL /live/video0/ 201"));
  EXPECT_EQ(1u, Count("MKCOL /live/audio0/ 201"));
  EXPECT_TRUE(WaitServed("index.mpd"));
  for (const char* s : {"video0/", "audio0/"}) {
    EXPECT_TRUE(WaitFor([&] { return !Served(s + Segment(0)); })) << s;
    for (int n = 1; n <= 9; ++n) EXPECT_TRUE(Served(s + Segment(n))) << s << n;
    // Sent files leave the local disk.
    EXPECT_TRUE(WaitFor([&] { return !velktest::file_exists(Local(s + Segment(9))); })) << s;
  }
  EXPECT_EQ(1u, Count("DELETE /live/video0/0.mp4 204"));
  EXPECT_EQ(0u, Count("DELETE /live/video0/1.mp4 204"));
  EXPECT_EQ(MPEG_DASH_PUBLISH_OK, p.GetPublishStatus());
  p.StopPublisher();
  EXPECT_TRUE(Served("video0/init.mp4"));  // nothing is deleted on the server at stop

  // A second run: the folders exist (405, an error), and the first PUT
  // turns the status back.
  ConfigurePush(p);
  ASSERT_TRUE(p.StartPublisher());
  ASSERT_TRUE(server_->WaitForLog("MKCOL /live/audio0/ 405", 20000));
  EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_ERROR; }));
  Feeder again(p);
  again.Chunk(0);
  EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_OK; }));
  p.StopPublisher();
  EXPECT_EQ(1u, Count("MKCOL /live/video0/ 405"));
}

// The server away at the start and again later: the status says so, the
// failed files (init segments too) stay and go once it is back, the queue
// limit having dropped the oldest media segment, and no deletion is tried
// while it is away.
TEST_F(PublisherPushTest, FilesFailedWhileTheServerIsAwayGoWhenItIsBack) {
  CDashUploader p;
  ConfigurePush(p);
  Feeder feed(p);
  ASSERT_TRUE(feed.Usable());
  ASSERT_TRUE(p.StartPublisher());
  feed.Chunk(0);  // the init segments only
  EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_ERROR; }));
  for (const char* s : {"video0/", "audio0/"})
    ASSERT_TRUE(WaitFor([&] { return velktest::file_exists(Local(s + std::string("init.mp4"))); })) << s;

  // Back: the next wake (a manifest queued, as the manifest writer does)
  // sends the folders and the init segments that failed.
  ASSERT_TRUE(server_->Start());
  p.PushFileToServer("C:\\live\\index.mpd");
  for (const char* s : {"video0/", "audio0/"}) ASSERT_TRUE(WaitServed(std::string(s) + "init.mp4")) << s;
  EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_OK; }));
  EXPECT_EQ(1u, Count("MKCOL /live/video0/ 201"));
  for (int k = 1; k <= 8; ++k) {
    feed.Chunk(k);
    for (const char* s : {"video0/", "audio0/"}) ASSERT_TRUE(WaitServed(s + Segment(k - 1))) << s << k - 1;
  }

  // Away while segments 8 and 9 are written; segment 0 leaves the kept
  // files with segment 9, and its deletion is not tried.
  server_->Stop();
  for (int k = 9; k <= 10; ++k) {
    feed.Chunk(k, true);
    for (const char* s : {"audio0/"})
      ASSERT_TRUE(WaitFor([&] { return velktest::file_exists(Local(s + Segment(k - 1))); })) << s;
    EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_ERROR; }));
  }
  // Five failed jobs, four kept: video segment 8, the oldest, is dropped.
  EXPECT_TRUE(WaitFor([&] { return !velktest::file_exists(Local("video0/8.mp4")); }));
  ASSERT_TRUE(server_->Start());
  p.PushFileToServer("C:\\live\\index.mpd");
  for (const char* s : {"audio0/8.mp4", "video0/9.mp4", "audio0/9.mp4", "index.mpd"}) EXPECT_TRUE(WaitServed(s)) << s;
  EXPECT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_OK; }));
  EXPECT_FALSE(Served("video0/8.mp4"));
  EXPECT_TRUE(Served("video0/0.mp4"));
  for (const std::string& l : pushtest::Answered(server_->accessLog())) EXPECT_NE(0u, l.rfind("DELETE", 0)) << l;
  p.StopPublisher();
}

// What one representation of a manifest text says.
struct Listing {
  int first = 0;     // startNumber
  size_t count = 0;  // S entries
  std::string bandwidth, frameRate;
};

std::string Attribute(const std::string& block, const std::string& name) {
  const size_t at = block.find(name + "=\"");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 2;
  return block.substr(from, block.find('"', from) - from);
}

// The representations of a manifest by id.
std::map<std::string, Listing> Listings(const std::string& mpd) {
  std::map<std::string, Listing> out;
  for (size_t at = mpd.find("<Representation"); at != std::string::npos; at = mpd.find("<Representation", at + 1)) {
    const std::string block = mpd.substr(at, mpd.find("</Representation>", at) - at);
    Listing l;
    l.first = std::atoi(Attribute(block, "startNumber").c_str());
    for (size_t s = block.find("<S "); s != std::string::npos; s = block.find("<S ", s + 1)) ++l.count;
    l.bandwidth = Attribute(block, "bandwidth");
    l.frameRate = Attribute(block, "frameRate");
    out[Attribute(block, "id")] = l;
  }
  return out;
}

// Pushed, a manifest lists only what is on the server: a segment whose PUT
// failed is left out until it went, and the first one lists a segment of
// every stream already, with the bandwidth and frame rate the streams were
// added without (0) measured.
TEST_F(PublisherMediaTest, PushedManifestsListOnlyWhatIsOnTheServer) {
  pubtest::ScriptedServer server;
  const std::map<std::string, int> failures = {{"/video0/1.mp4", 2}};
  for (const auto& [path, times] : failures) server.Fail(path, times);
  CDashUploader p;
  p.SetOutputPath("C:\\live");
  p.SetStreamName("index");
  p.SetSegmentLength(kSegmentMs);
  p.SetPlaylistSegmentCount(6);
  p.SetPushMode(true);
  p.SetPushServer(server.base().c_str(), nullptr, nullptr);
  ASSERT_EQ(0, p.AddVideoSource(STREAM_MEDIA_TYPE_H264, 0, 0, 0));
  ASSERT_EQ(0, p.AddAudioSource(STREAM_MEDIA_TYPE_AAC, 0, 0, "eng"));
  Feeder feed(p);
  ASSERT_TRUE(feed.Usable());
  ASSERT_TRUE(p.StartPublisher());
  auto requested = [&](const std::string& line) {
    const std::vector<std::string> lines = server.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Each segment's first try waited for, so that the queue limit drops none.
  for (int k = 0; k <= 8; ++k) {
    feed.Chunk(k);
    if (k == 0) continue;
    for (const char* s : {"video0/", "audio0/"})
      ASSERT_TRUE(WaitFor([&] { return requested("PUT /" + std::string(s) + Segment(k - 1)); })) << s << k;
  }
  // Until a manifest lists the last segments.
  auto lastListed = [&] {
    for (const std::string& r : server.server().requests()) {
      if (r.rfind("PUT /index.mpd ", 0) != 0) continue;
      std::map<std::string, Listing> l = Listings(r.substr(r.find("\r\n\r\n") + 4));
      if (l["video0"].first + int(l["video0"].count) == 8 && l["audio0"].first + int(l["audio0"].count) == 8)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(lastListed));
  p.StopPublisher();

  // Every request in order: each file listed got a 201 before.
  std::map<std::string, int> tries;
  std::set<std::string> sent;
  size_t manifests = 0;
  bool listedTheRetried = false;
  for (const std::string& r : server.server().requests()) {
    const std::string line = r.substr(0, r.find("\r\n"));
    if (line.rfind("PUT ", 0) != 0) continue;
    const std::string path = line.substr(4, line.rfind(' ') - 4);
    if (path != "/index.mpd") {
      const auto f = failures.find(path);
      if (++tries[path] > (f == failures.end() ? 0 : f->second)) sent.insert(path);
      continue;
    }
    const std::map<std::string, Listing> listed = Listings(r.substr(r.find("\r\n\r\n") + 4));
    SCOPED_TRACE("manifest " + std::to_string(manifests));
    ASSERT_EQ(2u, listed.size());
    for (const auto& [id, l] : listed) {
      EXPECT_GE(l.count, 1u) << id;
      EXPECT_NE("0", l.bandwidth) << id;
      EXPECT_TRUE(sent.count("/" + id + "/init.mp4")) << id;
      for (int n = l.first; n < l.first + int(l.count); ++n) {
        EXPECT_TRUE(sent.count("/" + id + "/" + Segment(n))) << id << " " << n;
        listedTheRetried = listedTheRetried || (id == "video0" && n == 1);
      }
    }
    EXPECT_EQ("25/1", listed.at("video0").frameRate);
    ++manifests;
  }
  EXPECT_GE(manifests, 8u);
  EXPECT_TRUE(listedTheRetried);
}

// Stop while the upload thread waits in a PUT and the update thread in a
// DELETE, neither ever answered: both are ended, not waited out.
TEST_F(PublisherMediaTest, StopEndsAPutAndADeleteThatAreNeverAnswered) {
  pubtest::ScriptedServer server;
  server.HoldPuts();
  CDashUploader p;
  Configure(p);
  p.SetPushMode(true);
  p.SetPushServer(server.base().c_str(), nullptr, nullptr);
  Feeder feed(p);
  ASSERT_TRUE(feed.Usable());
  ASSERT_TRUE(p.StartPublisher());
  ASSERT_TRUE(WaitFor([&] { return p.GetPublishStatus() == MPEG_DASH_PUBLISH_OK; }));  // the folders
  // Ten segments: the tenth deletes segment 0 on the server.
  for (int k = 0; k <= 10; ++k) feed.Chunk(k);
  ASSERT_TRUE(WaitFor([&] { return curlwebtest::ConnectionsTo(server.server().port()) >= 2; }));
  const auto start = std::chrono::steady_clock::now();
  p.StopPublisher();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);  // PUT and DELETE give up after 30 s
  EXPECT_EQ(MPEG_DASH_PUBLISH_OK, p.GetPublishStatus());  // ended requests leave no error
  server.Release();
}

}  // namespace
