// The sink pushing to nginx (WebDAV, Basic authentication): folders made
// with MKCOL, every listed file on the server, the served manifest decoded
// by ffmpeg, the stream status; a server that cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dash_clients.h"
#include "dash_graph.h"
#include "nginx_server.h"
#include "push_server.h"
#include "testing.h"
#include "velk_stream_status.h"

using namespace dashgraph;

namespace {

class DashPushTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "xmllint", "curl"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (!pushtest::PushServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
    ASSERT_TRUE(velktest::register_module("VelkMpegDashSink"));
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }

  int Status(DashGraph& g) {
    CComQIPtr<IVelkStreamStatus> status(g.filter());
    int v = -1;
    if (status) status->GetStatus(&v);
    return v;
  }
};

}  // namespace

TEST_F(DashPushTest, EveryListedFileOnTheServerAndTheServedManifestPlays) {
  pushtest::PushServer server(Path("nginx"));
  server.RequireFolders();
  ASSERT_TRUE(server.Start());
  const Media& media = PatternMedia(false, 14);
  GraphSetup setup;
  setup.media = &media;
  setup.push_url = server.base() + "/live";
  setup.user = pushtest::kUser;
  setup.password = pushtest::kPassword;
  // A segment is cut every 50 frames: before the next two seconds go, the
  // one written two seconds ago is on the server, so the upload queue never
  // holds more than it sends at a wake.
  setup.before = [&](int stream, size_t index) {
    if (stream != 0 || index < 100 || index % 50 != 0) return;
    const std::string seg = server.served("video0/" + std::to_string(index / 50 - 2) + ".mp4");
    vt::WaitUntil([&] { return velktest::file_exists(seg); }, 30000);
  };
  DashGraph g(setup);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitFed(60000));
  const std::string served = server.served("index.mpd");
  auto everyListedServed = [&] {
    if (!velktest::file_exists(served)) return false;
    for (const char* id : {"video0", "audio0"}) {
      const std::vector<SEntry> tl = Timeline(served, id);
      if (tl.size() < 6 || !velktest::file_exists(server.served(std::string(id) + "/init.mp4"))) return false;
      const int first = atoi(
          velktest::XPath(served, "string(//*[local-name()='Representation'][@id='" + std::string(id) +
                                      "']//*[local-name()='SegmentTemplate']/@startNumber)")
              .c_str());
      for (size_t i = 0; i < tl.size(); ++i)
        if (!velktest::file_exists(server.served(std::string(id) + "/" + std::to_string(first + int(i)) + ".mp4")))
          return false;
    }
    return true;
  };
  ASSERT_TRUE(vt::WaitUntil(everyListedServed, 60000)) << velktest::read_file(served);
  EXPECT_EQ(VLQ_STREAM_STATE_SENDING, Status(g));
  EXPECT_TRUE(server.WaitForLog("MKCOL /live/video0/ 201", 10000));
  EXPECT_TRUE(server.WaitForLog("MKCOL /live/audio0/ 201", 10000));

  // The served manifest, read back over HTTP: ffmpeg fetches the segments
  // from the server and decodes them.
  const std::string local = Path("served.mpd");
  ASSERT_FALSE(velktest::FetchStaticMpd(server.base() + "/live/index.mpd", local).empty());
  const velktest::DashClientRead ff = velktest::FfmpegReadMpd(local);
  EXPECT_EQ(0, ff.status);
  EXPECT_EQ("", ff.errors);
  ASSERT_EQ(2u, ff.frames.size());
  EXPECT_GE(ff.frames.begin()->second, 250);
  ASSERT_HR(S_OK, g.Stop());
}

TEST_F(DashPushTest, AServerThatCannotBeReachedReportsAnError) {
  const Media& media = PatternMedia(false, 14);
  GraphSetup setup;
  setup.media = &media;
  setup.push_url = "http://127.0.0.1:" + std::to_string(velktest::FreeLoopbackPort()) + "/live";
  setup.user = "u";
  setup.password = "p";
  DashGraph g(setup);
  ASSERT_HR(S_OK, g.Build());
  EXPECT_EQ(VLQ_STREAM_STATE_NONE, Status(g));
  ASSERT_HR(S_OK, g.Run());
  EXPECT_TRUE(vt::WaitUntil([&] { return Status(g) == VLQ_STREAM_STATE_ERROR; }, 30000)) << Status(g);
  ASSERT_TRUE(g.WaitFed(60000));
  ASSERT_HR(S_OK, g.Stop());
  // The status outlives the stop, as the publisher's does.
  EXPECT_EQ(VLQ_STREAM_STATE_ERROR, Status(g));
}
