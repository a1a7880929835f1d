// The FLV multiplexer's output pin into the RTMP sink, published to an
// nginx RTMP server of the test's own: ffprobe, playing the stream from
// the server, finds H.264 and AAC.
#include <gtest/gtest.h>

#include <filesystem>

#include "flv_graph_support.h"
#include "mmreg.h"
#include "rtmp_server.h"
#include "velk_rtmpsink.h"

namespace flvtest {
namespace {

class FlvRtmpTest : public FlvGraphTest {};

TEST_F(FlvRtmpTest, PublishedThroughTheRtmpSink) {
  if (!velktest::HaveNginxRtmp()) GTEST_SKIP() << "nginx with its RTMP module is not installed";
  ASSERT_TRUE(velktest::register_module("velkrtmpsink"));
  const std::string dir = Path("rtmp");
  std::filesystem::create_directories(dir);
  velktest::NginxRtmp nginx(dir);
  ASSERT_TRUE(nginx.ok());
  tstest::Encoding e;
  e.seconds = 4;
  e.fps = 30;
  e.x264 = "-g 30 -sc_threshold 0 -x264-params aud=1";
  const Streams s = tstest::Encode(root_.path(), e);
  ASSERT_FALSE(s.video.empty());

  CComPtr<IBaseFilter> sink;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VelkRtmpSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&sink)));
  CComQIPtr<IVelkRtmpSinkType> type(sink);
  CComQIPtr<IVelkRtmpPublish> publish(sink);
  ASSERT_TRUE(type && publish);
  ASSERT_EQ(S_OK, type->SetSinkType(VLQ_RTMPSINK_TYPE_RTMP));
  ASSERT_EQ(S_OK, publish->SetServer("127.0.0.1", DWORD(nginx.port()), "live", "flvmux", nullptr, 0, nullptr));

  // ffprobe waits on the stream before it is published, and reads it live.
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/flvmux";
  const std::string probed = dir + "/probe.txt";
  velktest::Child probe({"sh", "-c",
                         "exec ffprobe -v error -rw_timeout 10000000 -show_entries stream=codec_name -of csv=p=0 " +
                             velktest::Quote(url) + " > " + velktest::Quote(probed)});
  ASSERT_TRUE(nginx.WaitForLog("play: name='flvmux'", 10000));

  MuxRun run;
  run.video = s.video;
  run.audio = s.audio;
  run.audio_type = AudioType(MEDIASUBTYPE_RAW_AAC1, 48000, 2, WAVE_FORMAT_RAW_AAC1);
  run.downstream = sink;
  run.configure = [](IBaseFilter*, IVelkFlvMux* mux) {
    LONG streams = 0;  // as the streaming library sets it
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_STREAMS, &streams));
  };
  ASSERT_EQ(S_OK, Mux(run).hr);
  EXPECT_EQ(probe.Wait(20000), 0);
  const std::string found = velktest::read_file(probed);
  EXPECT_NE(found.find("h264"), std::string::npos) << found;
  EXPECT_NE(found.find("aac"), std::string::npos) << found;
  // What the server recorded holds every frame.
  int video = 0;
  for (int i = 0; i < 100 && video < int(s.video.size()); ++i) {
    video = velktest::CountPackets(nginx.Recording("flvmux"), "v");
    if (video < int(s.video.size())) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(video, int(s.video.size()));
  EXPECT_EQ(velktest::ProbeStream(nginx.Recording("flvmux"), "a:0")["codec_name"], "aac");
}

}  // namespace
}  // namespace flvtest
