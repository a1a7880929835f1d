#include <gtest/gtest.h>

#include "sink_fixture.h"

using namespace sinktest;

class SinkSmoke : public velktest::RootTest {};

TEST_F(SinkSmoke, HttpTsAndHls) {
  ASSERT_TRUE(RegisterSink());
  const int port = rawhttp::FreePort();
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  EXPECT_EQ(0, sink.Clients());
  rawhttp::Connection c(port);
  ASSERT_TRUE(c.Send(GetRequest("/test")));
  ASSERT_TRUE(sink.WaitClients(1, 5000));
  rawhttp::Response r;
  ASSERT_TRUE(c.ReadHead(&r, 5000));
  Bytes ts = SyntheticTs(100);
  ASSERT_TRUE(sink.PushRange(ts, 188 * 7));
  EXPECT_EQ(200, r.status);
  for (auto& h : r.headers) printf("%s: %s\n", h.first.c_str(), h.second.c_str());
  bool got = c.ReadBody(ts.size(), 5000);
  printf("buffered %zu of %zu\n", c.buffer().size(), ts.size());
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(ts.begin(), ts.end()), c.buffer());
  c.Close();
  EXPECT_TRUE(sink.WaitClients(0, 5000));
  EXPECT_HR(S_OK, sink.Stop());
}

TEST_F(SinkSmoke, Hls) {
  ASSERT_TRUE(RegisterSink());
  const int port = rawhttp::FreePort();
  Sink sink(VLQ_HTTP_SINK_HLS, port);
  ASSERT_TRUE(sink.ok());
  sink.cfg()->SetSegmentDuration(4000);
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_TRUE(sink.PushRange(AvTs(), 188 * 100));
  rawhttp::Response r = Fetch(port, "/test/index.m3u8");
  EXPECT_EQ(200, r.status);
  printf("%s\n", r.body.c_str());
  for (auto& h : r.headers) printf("%s: %s\n", h.first.c_str(), h.second.c_str());
  std::string out = velktest::run_capture("ffprobe -v error -show_entries stream=codec_name -of csv " + Url(port, "/test/index.m3u8") + " 2>&1");
  printf("%s\n", out.c_str());
  EXPECT_HR(S_OK, sink.Stop());
  EXPECT_TRUE(HlsFilesBelow(HostTempFolder()).empty());
}
