// The Velkora RTMP sink publishing an ffmpeg-made FLV to an nginx RTMP
// server of the test's own; nginx records what it receives and ffprobe
// reads the recording back. Also the FLV tag reader on cut-up and damaged
// streams, and the configuration calls of the streaming library.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flv_tags.h"
#include "graph_runner.h"
#include "outside_media.h"
#include "streams.h"
#include "probe.h"
#include "rtmp_server.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_rtmpsink.h"

namespace rtmptest {
namespace {

namespace vt = velk::dstest;
using outsidetest::Bytes;

using velktest::Child;
using velktest::FreeLoopbackPort;
using Nginx = velktest::NginxRtmp;

struct Counts {
  int video = 0, audio = 0;
  std::string vcodec, acodec;
};

Counts CountPackets(const std::string& path) {
  Counts c;
  for (const std::string& line :
       velktest::ProbeCsv(path, "-count_packets -show_entries stream=codec_type,codec_name,nb_read_packets")) {
    std::stringstream f(line);
    std::string name, type, n;
    std::getline(f, name, ',');
    std::getline(f, type, ',');
    std::getline(f, n, ',');
    if (type == "video") {
      c.vcodec = name;
      c.video = std::atoi(n.c_str());
    } else if (type == "audio") {
      c.acodec = name;
      c.audio = std::atoi(n.c_str());
    }
  }
  return c;
}

// The FLV cut into samples of `chunk` bytes, without times.
std::vector<vt::ScriptItem> Chunks(const Bytes& flv, size_t chunk) {
  std::vector<vt::ScriptItem> items;
  for (size_t pos = 0; pos < flv.size(); pos += chunk) {
    vt::ScriptItem it;
    it.data.assign(flv.begin() + long(pos), flv.begin() + long(std::min(flv.size(), pos + chunk)));
    it.has_time = it.has_stop = false;
    items.push_back(std::move(it));
  }
  return items;
}

class RtmpSinkTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkrtmpsink"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkRtmpSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&sink_)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkStreamStatus, reinterpret_cast<void**>(&status_)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpPublish, reinterpret_cast<void**>(&publish_)));
    dir_ = root_.path() + "/rtmp";
    std::filesystem::create_directories(dir_);
  }

  // The streaming library's set-up, in its order.
  void Configure(int port, const char* stream) {
    CComPtr<IVelkRtmpSinkType> type;
    CComPtr<IVelkRtmpNetwork> net;
    CComPtr<IVelkRtmpVideo> video;
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpSinkType, reinterpret_cast<void**>(&type)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpNetwork, reinterpret_cast<void**>(&net)));
    ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpVideo, reinterpret_cast<void**>(&video)));
    ASSERT_HR(S_OK, type->SetSinkType(9));
    ASSERT_HR(S_OK, publish_->SetChunkSize(1024));
    ASSERT_HR(S_OK, publish_->SetAudioOnly(0));
    ASSERT_HR(S_OK, publish_->SetVideoCodecId(98));
    ASSERT_HR(S_OK, publish_->SetAudioCodecId(100));
    ASSERT_HR(S_OK, publish_->SetServer("127.0.0.1", DWORD(port), "live", stream, nullptr, 0, nullptr));
    ASSERT_HR(S_OK, net->SetLocalInterface(u"127.0.0.1"));
    ASSERT_HR(S_OK, video->SetFrameRate(2500));
  }

  HRESULT Run(std::vector<vt::ScriptItem> items, vt::PassThroughFilter* hook = nullptr) {
    vt::GraphRunner g;
    CComPtr<IBaseFilter> src(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL), 4, 64 * 1024));
    static_cast<vt::ScriptedSource*>(src.p)->SetScript(std::move(items));
    HRESULT hr;
    if (FAILED(hr = g.Add(src, u"source")) || FAILED(hr = g.Add(sink_, u"Velkora RTMP Sink Filter"))) return hr;
    if (hook) {
      CComPtr<IBaseFilter> h(hook);
      hr = g.Chain({src, h, sink_});
    } else {
      hr = g.Connect(src, sink_);
    }
    if (FAILED(hr)) return hr;
    return g.RunToEnd(20000);
  }

  CComPtr<IBaseFilter> sink_;
  CComPtr<IVelkStreamStatus> status_;
  CComPtr<IVelkRtmpPublish> publish_;
  std::string dir_;
};

TEST_F(RtmpSinkTest, PublishesEveryTagToTheServer) {
  Nginx nginx(dir_);
  ASSERT_TRUE(nginx.ok());
  std::string flv = outsidetest::MakeFlv(dir_, 2);
  ASSERT_FALSE(flv.empty());
  Counts source = CountPackets(flv);
  ASSERT_GT(source.video, 0);
  ASSERT_GT(source.audio, 0);
  Configure(nginx.port(), "test");
  // A player that waits on the stream before it is published.
  std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/test", played = dir_ + "/played.flv";
  Child player({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-rw_timeout", "1500000", "-i", url, "-c", "copy",
                "-f", "flv", played});
  ASSERT_TRUE(nginx.WaitForLog("play: name='test'", 5000));

  int during = -1, clients = -1, seen = 0;
  vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
  hook->SetHook([&](IMediaSample*) {
    if (++seen == 20) {
      status_->GetStatus(&during);
      status_->GetClientCount(&clients);
    }
    return S_OK;
  });
  // Samples that cut tags anywhere.
  ASSERT_HR(S_OK, Run(Chunks(outsidetest::ReadBytes(flv), 1000), hook));
  EXPECT_EQ(during, VLQ_STREAM_STATE_SENDING);
  EXPECT_EQ(clients, 1);
  int state = -1;
  ASSERT_HR(S_OK, status_->GetStatus(&state));
  EXPECT_EQ(state, VLQ_STREAM_STATE_NONE);  // stopped

  // nginx finishes the recording once the publication has ended.
  Counts got;
  for (int i = 0; i < 100; ++i) {
    got = CountPackets(nginx.Recording("test"));
    if (got.video == source.video && got.audio == source.audio) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got.vcodec, "h264");
  EXPECT_EQ(got.acodec, "aac");
  EXPECT_EQ(got.video, source.video);
  EXPECT_EQ(got.audio, source.audio);
  std::string err = velktest::DecodeErrors(nginx.Recording("test"));
  EXPECT_EQ(err, "");
  // The player received the whole stream too; it ends once nothing more
  // has come for its time-out.
  EXPECT_EQ(player.Wait(10000), 0);
  Counts live = CountPackets(played);
  EXPECT_EQ(live.vcodec, "h264");
  EXPECT_EQ(live.video, source.video);
  EXPECT_EQ(live.audio, source.audio);
}

TEST_F(RtmpSinkTest, UnreachableServerIsReportedAndTheStreamGoesOn) {
  std::string flv = outsidetest::MakeFlv(dir_, 1);
  ASSERT_FALSE(flv.empty());
  Configure(FreeLoopbackPort(), "test");  // nothing listens there
  int state = -1;
  vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
  hook->SetHook([&](IMediaSample*) {
    status_->GetStatus(&state);
    return S_OK;
  });
  ASSERT_HR(S_OK, Run(Chunks(outsidetest::ReadBytes(flv), 4096), hook));
  EXPECT_EQ(state, VLQ_STREAM_STATE_ERROR);
  int reconnects = -1, dropped = -1, kbps = -1;
  ASSERT_HR(S_OK, status_->GetStatistics(&reconnects, &dropped, &kbps));
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(kbps, 0);
}

TEST_F(RtmpSinkTest, DataThatIsNotFlvFailsTheStream) {
  Nginx nginx(dir_);
  ASSERT_TRUE(nginx.ok());
  Configure(nginx.port(), "junk");
  vt::ScriptItem it;
  it.data.assign(5000, 0x33);
  it.has_time = it.has_stop = false;
  EXPECT_TRUE(FAILED(Run({it})));
}

TEST_F(RtmpSinkTest, ConfigurationRefusals) {
  CComPtr<IVelkRtmpSinkType> type;
  ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpSinkType, reinterpret_cast<void**>(&type)));
  EXPECT_HR(E_INVALIDARG, type->SetSinkType(5));
  struct Case {
    const char* host;
    DWORD port;
    const char* app;
    const char* stream;
    const char* user;
    HRESULT expect;
  } cases[] = {
      {"127.0.0.1", 1935, "live", "test", nullptr, S_OK},
      {"", 1935, "live", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "live", "", nullptr, E_INVALIDARG},
      // Text that would smuggle librtmp options or protocol text is refused.
      {"127.0.0.1", 1935, "live", "test swfUrl=x", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "li\r\nve", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 0, "live", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 70000, "live", "test", nullptr, E_INVALIDARG},
      {"127.0.0.1", 1935, "live", "test", "user", E_NOTIMPL},
      {nullptr, 1935, "live", "test", nullptr, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + " " + c.app + " " + c.stream);
    EXPECT_HR(c.expect, publish_->SetServer(c.host, c.port, c.app, c.stream, c.user, 0, nullptr));
  }
  EXPECT_HR(E_INVALIDARG, publish_->SetChunkSize(64));
  CComPtr<IVelkRtmpNetwork> net;
  ASSERT_HR(S_OK, sink_->QueryInterface(IID_IVelkRtmpNetwork, reinterpret_cast<void**>(&net)));
  char url[64];
  ASSERT_HR(S_OK, net->GetServerUrl(url, sizeof(url)));
  EXPECT_STREQ(url, "rtmp://127.0.0.1:1935/live/test");
  char small[8];
  EXPECT_HR(E_NOT_SUFFICIENT_BUFFER, net->GetServerUrl(small, sizeof(small)));
}

// ---------------------------------------------------------------------------
// The tag reader alone.

Bytes Tag(uint8_t type, uint32_t ts, const Bytes& body) {
  Bytes t = {type,
             uint8_t(body.size() >> 16),
             uint8_t(body.size() >> 8),
             uint8_t(body.size()),
             uint8_t(ts >> 16),
             uint8_t(ts >> 8),
             uint8_t(ts),
             uint8_t(ts >> 24),
             0,
             0,
             0};
  t.insert(t.end(), body.begin(), body.end());
  uint32_t prev = uint32_t(11 + body.size());
  t.insert(t.end(), {uint8_t(prev >> 24), uint8_t(prev >> 16), uint8_t(prev >> 8), uint8_t(prev)});
  return t;
}

TEST(FlvTagReader, WholeTagsHoweverTheStreamIsCut) {
  Bytes stream = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  std::vector<Bytes> tags = {Tag(18, 0, Bytes(30, 1)), Tag(9, 0, Bytes(500, 2)), Tag(8, 23, Bytes(7, 3)),
                             Tag(9, 0x01000040, Bytes(1, 4))};
  for (auto& t : tags) stream.insert(stream.end(), t.begin(), t.end());
  for (size_t cut : {size_t(1), size_t(3), size_t(11), size_t(64), stream.size()}) {
    SCOPED_TRACE(cut);
    velkrtmpsink::FlvTagReader r;
    std::vector<velkrtmpsink::FlvTag> got;
    std::vector<Bytes> bodies;
    for (size_t pos = 0; pos < stream.size(); pos += cut) {
      ASSERT_TRUE(r.Push(stream.data() + pos, std::min(cut, stream.size() - pos), [&](const velkrtmpsink::FlvTag& t) {
        got.push_back(t);
        bodies.emplace_back(t.body, t.body + t.size);
      }));
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, 18);
    EXPECT_EQ(bodies[1], Bytes(500, 2));
    EXPECT_EQ(got[2].timestamp, 23u);
    EXPECT_EQ(got[3].timestamp, 0x01000040u);  // extended timestamp byte
    EXPECT_EQ(r.Pending(), 0u);
  }
}

TEST(FlvTagReader, DamagedStreams) {
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"unknown tag type", Tag(7, 0, Bytes(4, 0))},
      {"header size too large", {'F', 'L', 'V', 1, 5, 0x7F, 0, 0, 0}},
      {"header size too small", {'F', 'L', 'V', 1, 5, 0, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velkrtmpsink::FlvTagReader r;
    int calls = 0;
    EXPECT_FALSE(r.Push(c.data.data(), c.data.size(), [&](const velkrtmpsink::FlvTag&) { calls++; }));
    EXPECT_EQ(calls, 0);
    // Nothing more is taken until a reset.
    Bytes good = Tag(8, 0, Bytes(3, 1));
    EXPECT_FALSE(r.Push(good.data(), good.size(), [&](const velkrtmpsink::FlvTag&) { calls++; }));
    r.Reset();
    EXPECT_TRUE(r.Push(good.data(), good.size(), [&](const velkrtmpsink::FlvTag&) { calls++; }));
    EXPECT_EQ(calls, 1);
  }
  // A tag that claims more than has come waits for the rest.
  velkrtmpsink::FlvTagReader r;
  Bytes big = Tag(9, 0, Bytes(100000, 5));
  int calls = 0;
  EXPECT_TRUE(r.Push(big.data(), 5000, [&](const velkrtmpsink::FlvTag&) { calls++; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r.Pending(), 5000u);
}

}  // namespace
}  // namespace rtmptest
