// The streaming object driven directly, with the real filter modules
// registered into the test's root: which chain each configuration builds,
// what the encoders and sinks are handed, failed starts, the sample feed,
// the status, and a stop racing pushers and a status reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graph_inspect.h"
#include "digest.h"
#include "pcm_compare.h"
#include "probe.h"
#include "raw_http.h"
#include "streaming_graph.h"
#include "testing.h"
#include "background_process.h"
#include "velk_encoder_config.h"
#include "velk_flv_mux.h"
#include "velk_hls_ts_muxer.h"
#include "velk_http_sink.h"
#include "velk_outside_encoders.h"
#include "velk_stream_status.h"
#include "VelkRtspSink.h"
#include "vlqnetsink.h"
#include "vlqnetstrmsrc.h"

// libx265 keeps a few filter buffers of every encoder it opens past
// x265_encoder_close; the leak checker is told about that library only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

using VelkStreamingAPI::CStreamingGraph;
using VelkStreamingAPI::StreamingConfig;

// The modules the streaming graphs create, from the build.
std::vector<std::string> StreamingModules() {
  std::vector<std::string> names;
  std::string list = VELKNS_GRAPH_MODULES;
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

constexpr DWORD kWidth = 160, kHeight = 120;
const char16_t kPushSource[] = u"Velkora DudIdodavozu Source Filter";

class StreamGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override {
    graph_.reset();
    CoUninitialize();
  }

  // Registers the modules (all but `missing`) and makes the object, with
  // every address on loopback and free ports.
  void Make(const std::string& missing = std::string()) {
    for (const std::string& m : StreamingModules()) {
      if (m == missing) continue;
      ASSERT_TRUE(velktest::register_module(m)) << m;
    }
    graph_ = std::make_unique<CStreamingGraph>();
    StreamingConfig& c = graph_->Config();
    c.net.destAddress.Set(u"127.0.0.1");
    c.net.localAddress.Set(u"127.0.0.1");
    c.net.port = rawhttp::FreePort();
    c.rtsp.address.Set(u"127.0.0.1");
    c.rtsp.port = rawhttp::FreePort();
    c.http.port = rawhttp::FreePort();
    c.rtmp.address.Set(u"127.0.0.1");
    c.rtmp.port = rawhttp::FreePort();
    c.dash.host.Set(u"127.0.0.1");
    c.dash.port = rawhttp::FreePort();
    c.video = {kWidth, kHeight, 0, 3000};
  }
  void Configure(DWORD input, DWORD type, DWORD encoder) {
    StreamingConfig& c = graph_->Config();
    c.input = input;
    c.type = type;
    c.encoder = encoder;
  }

  IGraphBuilder* Graph() { return graph_->GraphBuilder(); }
  int FilterCount() { return velktest::FilterCount(Graph()); }
  CComPtr<IBaseFilter> Find(const char16_t* name) {
    CComPtr<IBaseFilter> f;
    Graph()->FindFilterByName(name, &f);
    return f;
  }
  // Name of the filter whose pin is connected to the filter's pin `index` of
  // direction `dir`; "" when unconnected, "?" when there is no such pin.
  std::u16string Peer(const char16_t* name, PIN_DIRECTION dir, int index) {
    CComPtr<IBaseFilter> f = Find(name);
    CComPtr<IPin> pin;
    if (!f || FAILED(graph_->GetPin(f, dir, index, &pin))) return u"?";
    return velktest::PeerFilterName(pin);
  }
  template <typename T>
  CComPtr<T> Interface(const char16_t* name, REFIID iid) {
    CComPtr<T> p;
    CComPtr<IBaseFilter> f = Find(name);
    if (f) f->QueryInterface(iid, (void**)&p);
    return p;
  }

  LONG Push(DWORD kind, std::vector<BYTE>& data, int64_t time, DWORD version = 1) {
    VLQ_NS_INPUT_SAMPLE s = {version, kind, time, DWORD(data.size()), (kind & 1) ? kWidth * 2 : 0, data.data()};
    return graph_->ProcessInput(&s);
  }

  std::unique_ptr<CStreamingGraph> graph_;
};

// Raw audio alone goes to the TS multiplexer's first input, the multiplexer
// to the network sink; the muxer writes no HLS files.
TEST_F(StreamGraphTest, AudioOnlyTcpFeedsMuxerInputZero) {
  ASSERT_NO_FATAL_FAILURE(Make());
  Configure(VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_TCP, VLQ_NS_ENCODER_AAC);
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(VelkStreamingAPI::kStateNetwork, graph_->State());
  EXPECT_EQ(u"Velkora AAC Audio Encoder Filter", Peer(u"Stravona Pro TS Mux", PINDIR_INPUT, 0));
  EXPECT_EQ(u"Stravona Pro TS Mux", Peer(u"Velkora TCPUDPRTP Sink Filter", PINDIR_INPUT, 0));
  EXPECT_EQ(nullptr, Find(u"Velkora Pause Filter").p);

  auto hls = Interface<IHlsTsMuxer4>(u"Stravona Pro TS Mux", IID_IHlsTsMuxer4);
  ASSERT_TRUE(hls);
  DWORD flags = 99;
  VARIANT_BOOL transcoding = VARIANT_TRUE;
  EXPECT_HR(S_OK, hls->GetFileOutput(&flags));
  EXPECT_EQ(2u, flags);
  EXPECT_HR(S_OK, hls->GetTranscodingMode(&transcoding));
  EXPECT_EQ(VARIANT_FALSE, transcoding);
  auto aac = Interface<IVelkAacEncoder>(u"Velkora AAC Audio Encoder Filter", IID_IVelkAacEncoder);
  ASSERT_TRUE(aac);
  VLQ_AAC_ENCODER_SETTINGS s = {};
  EXPECT_HR(S_OK, aac->GetParameters(&s));
  EXPECT_EQ(32000u, s.dwBitratePerChannel);  // index 4: 64000 bit/s over two channels
  EXPECT_EQ(1u, s.dwOutputFormat);

  EXPECT_HR(S_OK, graph_->StopStreaming());
  EXPECT_EQ(0, FilterCount());
  EXPECT_FALSE(graph_->Streaming());
}

// The AAC bit-rate index names the rate of the whole audio stream: what
// the network sink sends over TCP carries that many bits per second of
// audio (ADTS frames of 1024 samples, ffprobe's sizes) for a stereo and a
// mono noise signal.
TEST_F(StreamGraphTest, AacRateOnTheWireFollowsTheIndex) {
  ASSERT_NO_FATAL_FAILURE(Make());
  struct Case {
    int32_t index;
    DWORD channels;
    double bitsPerSecond;
  };
  const Case cases[] = {{2, 2, 48000}, {4, 2, 64000}, {9, 2, 128000}, {4, 1, 64000}};
  const std::string file = root_.path() + "/wire.ts";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << ", " << c.channels << " channels");
    Configure(VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_TCP, VLQ_NS_ENCODER_AAC);
    graph_->Config().aac.bitrateIndex = c.index;
    graph_->Config().audio = {48000, c.channels, 16};
    graph_->Config().net.port = rawhttp::FreePort();
    ASSERT_HR(S_OK, graph_->StartStreaming());
    rawhttp::Connection wire(int(graph_->Config().net.port));
    ASSERT_TRUE(wire.ok());
    int64_t clients = 0;
    for (const int64_t until = rawhttp::NowMs() + 20000; clients < 1 && rawhttp::NowMs() < until;) {
      wire.ReadSome(5);
      graph_->GetStatus(VLQ_NS_STATUS_CLIENTS, &clients);
    }
    ASSERT_EQ(1, clients);

    // 6 s of noise in blocks of 20 ms.
    const int64_t start = rawhttp::NowMs();
    const DWORD block = 960 * c.channels;
    std::vector<BYTE> pcm(block * 2);
    uint32_t seed = 12345;
    for (int n = 0; n < 300; ++n) {
      for (DWORD i = 0; i < block; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int16_t v = int16_t(int32_t(seed >> 16) - 32768) / 3;
        pcm[2 * i] = BYTE(v & 0xFF);
        pcm[2 * i + 1] = BYTE((v >> 8) & 0xFF);
      }
      ASSERT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWAUDIO, pcm, n * 200000LL));
      // A live source: each block at its time, the wire read meanwhile.
      while (rawhttp::NowMs() < start + (n + 1) * 20) wire.ReadSome(int(start + (n + 1) * 20 - rawhttp::NowMs()));
    }
    // Enough for 2.5 s at the lowest rate of the table.
    EXPECT_TRUE(wire.ReadBody(5 * 48000 / 16, 60000)) << wire.buffer().size();
    EXPECT_HR(S_OK, graph_->StopStreaming());
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(wire.buffer().data(), std::streamsize(wire.buffer().size()));
    }
    const std::vector<std::string> sizes = velktest::ProbeCsv(file, "-select_streams a:0 -show_entries packet=size");
    ASSERT_GE(sizes.size(), 80u);
    double bytes = 0;
    for (const std::string& line : sizes) bytes += std::atof(line.c_str());
    const double rate = bytes * 8 / (double(sizes.size()) * 1024 / 48000);
    EXPECT_NEAR(c.bitsPerSecond, rate, c.bitsPerSecond * 0.2) << sizes.size() << " frames";
  }
}

// A second start rebuilds from scratch: the same filters once each.
TEST_F(StreamGraphTest, SecondStartRebuildsTheGraph) {
  ASSERT_NO_FATAL_FAILURE(Make());
  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_UDP,
            VLQ_NS_ENCODER_MPEG2 | VLQ_NS_ENCODER_AAC);
  ASSERT_HR(S_OK, graph_->StartStreaming());
  const int first = FilterCount();
  EXPECT_EQ(6, first);  // source, pause, MPEG-2, AAC, muxer, sink
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(first, FilterCount());
  EXPECT_EQ(VelkStreamingAPI::kStateNetwork, graph_->State());
  EXPECT_EQ(u"Velkora Pause Filter", Peer(u"Velkora Mpeg2 Video Encoder Filter", PINDIR_INPUT, 0));
  EXPECT_EQ(u"Velkora Mpeg2 Video Encoder Filter", Peer(u"Stravona Pro TS Mux", PINDIR_INPUT, 0));
  EXPECT_EQ(u"Velkora AAC Audio Encoder Filter", Peer(u"Stravona Pro TS Mux", PINDIR_INPUT, 1));
  auto mpeg2 = Interface<IVelkMpeg2VideoEncoder>(u"Velkora Mpeg2 Video Encoder Filter", IID_IVelkMpeg2VideoEncoder);
  ASSERT_TRUE(mpeg2);
  DWORD v[8] = {};
  EXPECT_HR(S_OK, mpeg2->GetParameters(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]));
  const DWORD expected[8] = {0, 1, 8000, 15, 3, 4, 0, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], v[i]) << i;
  // The push source rounds the width up and the stored record shows it.
  graph_->StopStreaming();
  graph_->Config().video.dwWidth = 150;
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(160u, graph_->Config().video.dwWidth);
}

// Failed starts leave the object idle with an empty graph and its
// configuration: a missing sink module, no H.264 encoder after a group
// reset, a refused MPEG audio index, and TS input to types nothing is
// built for.
TEST_F(StreamGraphTest, FailedStartsLeaveNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(Make("velkrtmpsink"));
  struct Case {
    const char* what;
    DWORD input, type, encoder;
    void (*prepare)(StreamingConfig&);
  };
  const Case cases[] = {
      {"RTMP sink not registered", VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_RTMP, VLQ_NS_ENCODER_AAC, nullptr},
      {"H.264 group reset", VLQ_NS_INPUTTYPE_RAWVIDEO, VLQ_NS_STREAMTYPE_UDP, VLQ_NS_ENCODER_H264,
       [](StreamingConfig& c) { EXPECT_EQ(0, c.SetEncoderProperty(VLQ_NS_H264_RESET, nullptr)); }},
      {"MPEG audio layer 2 index 10", VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_UDP, VLQ_NS_ENCODER_MPEGAUDIO,
       [](StreamingConfig& c) {
         c.mpa.layer = 2;
         c.mpa.bitrateIndex = 10;
       }},
      {"TS input, Windows Media", VLQ_NS_INPUTTYPE_TS, VLQ_NS_STREAMTYPE_WMV, 0, nullptr},
      {"TS input, NDI", VLQ_NS_INPUTTYPE_TS, VLQ_NS_STREAMTYPE_NDI, 0, nullptr},
      {"H.265 device 0 GOP above 250", VLQ_NS_INPUTTYPE_RAWVIDEO, VLQ_NS_STREAMTYPE_UDP, VLQ_NS_ENCODER_H265,
       [](StreamingConfig& c) {
         c.h265.device = 0;
         c.h265.gop = 251;
       }},
      {"RTMP without application name", VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_RTMP, VLQ_NS_ENCODER_AAC,
       [](StreamingConfig& c) { c.rtmp.app.Set(u""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.input, c.type, c.encoder);
    if (c.prepare) c.prepare(graph_->Config());
    EXPECT_TRUE(FAILED(graph_->StartStreaming()));
    EXPECT_EQ(0, FilterCount());
    EXPECT_FALSE(graph_->Streaming());
    EXPECT_EQ(c.type, graph_->Config().type);
    std::vector<BYTE> data(16);
    EXPECT_EQ(LONG(E_POINTER), Push(VLQ_NS_INPUTTYPE_RAWAUDIO, data, 0));
  }
}

// The FLV multiplexer is told to find its streams itself and feeds the HTTP
// sink, which gets the stream type, port and URI.
TEST_F(StreamGraphTest, HttpFlvAndHlsSinkSettings) {
  ASSERT_NO_FATAL_FAILURE(Make());
  Configure(VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_HTTP_FLV, VLQ_NS_ENCODER_AAC);
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(u"", Peer(u"FLV Mux", PINDIR_INPUT, 0));
  EXPECT_EQ(u"Velkora AAC Audio Encoder Filter", Peer(u"FLV Mux", PINDIR_INPUT, 1));
  EXPECT_EQ(u"FLV Mux", Peer(u"HTTP Streaming Filter", PINDIR_INPUT, 0));
  auto flv = Interface<IVelkFlvMux>(u"FLV Mux", IID_IVelkFlvMux);
  ASSERT_TRUE(flv);
  LONG streams = -1;
  EXPECT_HR(S_OK, flv->GetParam(VLQ_FLVMUX_PROPERTY_STREAMS, &streams));
  EXPECT_EQ(0, streams);
  auto http = Interface<IVelkHttpSinkCfg>(u"HTTP Streaming Filter", IID_IVelkHttpSinkCfg);
  ASSERT_TRUE(http);
  int type = 0;
  short port = 0;
  EXPECT_HR(S_OK, http->GetStreamType(&type));
  EXPECT_EQ(VLQ_HTTP_SINK_HTTP_FLV, type);
  EXPECT_HR(S_OK, http->GetPort(&port));
  EXPECT_EQ(graph_->Config().http.port, uint16_t(port));

  // HLS: segment settings; a folder the sink refuses does not stop the start.
  graph_->StopStreaming();
  Configure(VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_HLS, VLQ_NS_ENCODER_AAC);
  graph_->Config().http.segments = 7;
  graph_->Config().http.segmentMs = 4000;
  ASSERT_HR(S_OK, graph_->StartStreaming());
  http = Interface<IVelkHttpSinkCfg>(u"HTTP Streaming Filter", IID_IVelkHttpSinkCfg);
  ASSERT_TRUE(http);
  int count = 0, ms = 0;
  EXPECT_HR(S_OK, http->GetStreamType(&type));
  EXPECT_EQ(VLQ_HTTP_SINK_HLS, type);
  EXPECT_HR(S_OK, http->GetSegmentFileNumber(&count));
  EXPECT_EQ(7, count);
  EXPECT_HR(S_OK, http->GetSegmentDuration(&ms));
  EXPECT_EQ(4000, ms);
  int64_t value = 5;
  EXPECT_EQ(VLQ_NS_EC_NOT_SUPPORTED, graph_->GetStatus(VLQ_NS_STATUS_STATE, &value));
  EXPECT_EQ(0, value);
}

// The sample feed's checks in order, the kind rules, and the push source's
// and the sink's own failures passed on.
TEST_F(StreamGraphTest, SampleFeedAndStatusResults) {
  ASSERT_NO_FATAL_FAILURE(Make());
  std::vector<BYTE> frame(kWidth * kHeight * 2, 0x80), audio(1920 * 4, 0);
  EXPECT_EQ(LONG(E_POINTER), Push(VLQ_NS_INPUTTYPE_RAWVIDEO, frame, 0));
  int64_t value = 0;
  EXPECT_EQ(VLQ_NS_EC_INVALID_STATE, graph_->GetStatus(VLQ_NS_STATUS_STATE, &value));

  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO, VLQ_NS_STREAMTYPE_UDP, VLQ_NS_ENCODER_MPEG2);
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(VLQ_NS_EC_INVALID_PARAM, Push(VLQ_NS_INPUTTYPE_RAWVIDEO, frame, 0, 2));
  EXPECT_EQ(VLQ_NS_EC_NOT_SUPPORTED, Push(VLQ_NS_INPUTTYPE_RAWAUDIO, audio, 0));
  EXPECT_EQ(VLQ_NS_EC_NOT_SUPPORTED, Push(0x8, audio, 0));
  EXPECT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWVIDEO, frame, 0));
  // Kind 0x3 is video: it goes through the video path.
  EXPECT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, frame, 333333));
  auto stats = Interface<vlqnetstrmsrc::IVelkPushSrcStats>(kPushSource, vlqnetstrmsrc::IID_IVelkPushSrcStats);
  ASSERT_TRUE(stats);
  vlqnetstrmsrc::VLQ_PUSH_SOURCE_STATS st = {};
  EXPECT_HR(S_OK, stats->GetStatistics(&st));
  EXPECT_EQ(2, st.video.llPushed);
  EXPECT_EQ(0, st.audio.llPushed);

  EXPECT_EQ(VLQ_NS_EC_SUCCESS, graph_->GetStatus(VLQ_NS_STATUS_STATE, &value));
  // Without a sender the network sink has nothing to report, and says so.
  auto net = Interface<ITsUdpMulticastStreaming>(u"Velkora TCPUDPRTP Sink Filter", IID_ITsUdpMulticastStreaming);
  ASSERT_TRUE(net);
  net->StopStreaming();
  value = 9;
  EXPECT_EQ(LONG(E_FAIL), graph_->GetStatus(VLQ_NS_STATUS_CLIENTS, &value));
  EXPECT_EQ(0, value);

  // A frame without a stride is refused by the push source, and the caller hears it.
  VLQ_NS_INPUT_SAMPLE noStride = {1, VLQ_NS_INPUTTYPE_RAWVIDEO, 999999, DWORD(frame.size()), 0, frame.data()};
  EXPECT_EQ(LONG(E_INVALIDARG), graph_->ProcessInput(&noStride));

  // A stopped graph: the push source refuses and the caller hears it.
  ASSERT_HR(S_OK, graph_->MediaControl()->Stop());
  EXPECT_EQ(LONG(E_FAIL), Push(VLQ_NS_INPUTTYPE_RAWVIDEO, frame, 666666));

  graph_->StopStreaming();
  EXPECT_EQ(LONG(E_POINTER), Push(VLQ_NS_INPUTTYPE_RAWVIDEO, frame, 0));
}

// The URL copy: the length with a null buffer, at most the caller's length
// otherwise, always terminated.
TEST_F(StreamGraphTest, UrlCopyKeepsToTheCallersLength) {
  ASSERT_NO_FATAL_FAILURE(Make());
  const std::u16string url = graph_->Config().Url();
  ASSERT_FALSE(url.empty());
  DWORD length = 0;
  EXPECT_EQ(0, graph_->GetUrl(nullptr, &length));
  EXPECT_EQ(url.size() + 1, length);
  std::vector<WCHAR> buffer(length + 4, u'#');
  EXPECT_EQ(0, graph_->GetUrl(buffer.data(), &length));
  EXPECT_EQ(url, std::u16string(buffer.data()));
  std::fill(buffer.begin(), buffer.end(), u'#');
  DWORD shorter = 5;
  EXPECT_EQ(0, graph_->GetUrl(buffer.data(), &shorter));
  EXPECT_EQ(url.substr(0, 4), std::u16string(buffer.data()));
  EXPECT_EQ(u'#', buffer[5]);
  DWORD none = 0;
  EXPECT_EQ(0, graph_->GetUrl(buffer.data(), &none));

  // The Windows Media sink made for the question lists the catalogue's
  // 48 kHz stereo rates.
  VLQ_AUDIO_SAMPLE_INFO format = {48000, 2, 16};
  DWORD count = 0;
  EXPECT_EQ(0, graph_->EnumWmvAudio(&format, 1, nullptr, &count));
  EXPECT_EQ(2u, count);
  DWORD rates[2] = {};
  EXPECT_EQ(0, graph_->EnumWmvAudio(&format, 1, rates, &count));
  EXPECT_EQ(192000u, rates[0]);
  EXPECT_EQ(128000u, rates[1]);
}

// Dump branches: a tee and a file writer on the multiplexed stream, and for
// DASH the elementary streams through a TS multiplexer of their own; the
// stream itself still reaches the sink.
TEST_F(StreamGraphTest, DumpBranches) {
  ASSERT_NO_FATAL_FAILURE(Make());
  Configure(VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_UDP, VLQ_NS_ENCODER_AAC);
  graph_->Config().net.dump = 1;
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(u"Stravona Pro TS Mux", Peer(u"Velkora Infinite Filter", PINDIR_INPUT, 0));
  EXPECT_EQ(u"Velkora FileWrite Filter", Peer(u"Velkora Infinite Filter", PINDIR_OUTPUT, 0));
  EXPECT_EQ(u"Velkora TCPUDPRTP Sink Filter", Peer(u"Velkora Infinite Filter", PINDIR_OUTPUT, 1));
  graph_->StopStreaming();
  EXPECT_EQ(0, FilterCount());

  // Without the file writer the stream goes on through the tee.
  Configure(VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_UDP, VLQ_NS_ENCODER_AAC);
  graph_->Config().net.dumpPath.Set(u"");
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(u"Velkora Infinite Filter", Peer(u"Velkora TCPUDPRTP Sink Filter", PINDIR_INPUT, 0));
  graph_->StopStreaming();

  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_DASH,
            VLQ_NS_ENCODER_H265 | VLQ_NS_ENCODER_AAC);
  graph_->Config().h265.device = 0;
  graph_->Config().dash.dump = 1;
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(VelkStreamingAPI::kStateDash, graph_->State());
  EXPECT_EQ(u"Velkora FileWrite Filter", Peer(u"Velkora TS Multiplexer Filter", PINDIR_OUTPUT, 0));
  // The graph numbers the second tee's name.
  EXPECT_EQ(0u, Peer(u"MPEG-DASH Streaming Filter", PINDIR_INPUT, 0).find(u"Velkora Infinite Filter"));
  EXPECT_EQ(0u, Peer(u"MPEG-DASH Streaming Filter", PINDIR_INPUT, 1).find(u"Velkora Infinite Filter"));
}

// Two threads push and one reads the status while the stream is stopped:
// every call either completes or finds the push source gone; the object
// ends idle with its configuration.
TEST_F(StreamGraphTest, StopWhilePushingAndReadingStatus) {
  ASSERT_NO_FATAL_FAILURE(Make());
  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_UDP,
            VLQ_NS_ENCODER_MPEG2 | VLQ_NS_ENCODER_AAC);
  ASSERT_HR(S_OK, graph_->StartStreaming());

  std::atomic<bool> quit{false};
  std::atomic<int> videoOk{0}, audioOk{0}, videoGone{0}, audioGone{0}, statusReads{0};
  auto pusher = [&](DWORD kind, size_t bytes, int64_t step, std::atomic<int>& ok, std::atomic<int>& gone) {
    std::vector<BYTE> data(bytes, 0x40);
    for (int64_t t = 0; !quit.load(); t += step) {
      const LONG r = Push(kind, data, t);
      if (r == VLQ_NS_EC_SUCCESS) ++ok;
      if (r == LONG(E_POINTER)) ++gone;
      if (gone.load() > 0) std::this_thread::yield();
    }
  };
  std::thread video(pusher, VLQ_NS_INPUTTYPE_RAWVIDEO, kWidth * kHeight * 2, 333333, std::ref(videoOk),
                    std::ref(videoGone));
  std::thread audio(pusher, VLQ_NS_INPUTTYPE_RAWAUDIO, 1920 * 4, 200000, std::ref(audioOk), std::ref(audioGone));
  std::thread status([&] {
    while (!quit.load()) {
      int64_t v = 0;
      for (DWORD item = 1; item <= 3; ++item) graph_->GetStatus(item, &v);
      ++statusReads;
    }
  });
  auto waitFor = [&](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
  };
  EXPECT_TRUE(waitFor([&] { return videoOk.load() >= 10 && audioOk.load() >= 10 && statusReads.load() >= 3; }));
  EXPECT_HR(S_OK, graph_->StopStreaming());
  EXPECT_TRUE(waitFor([&] { return videoGone.load() > 0 && audioGone.load() > 0; }));
  quit = true;
  video.join();
  audio.join();
  status.join();

  EXPECT_FALSE(graph_->Streaming());
  EXPECT_EQ(0, FilterCount());
  EXPECT_EQ(VLQ_NS_STREAMTYPE_UDP, graph_->Config().type);
  EXPECT_EQ(VLQ_NS_ENCODER_MPEG2 | VLQ_NS_ENCODER_AAC, graph_->Config().encoder);
}

// Raw video alone reaches only the RTSP sink's first input. The default
// H.264 device goes the Quick Sync way: the x264 filter in encode mode 1
// with the derived GOP, the aspect terms and the capped frame rate.
TEST_F(StreamGraphTest, RtspVideoOnlyAndQuickSyncSettings) {
  ASSERT_NO_FATAL_FAILURE(Make());
  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO, VLQ_NS_STREAMTYPE_RTSP, VLQ_NS_ENCODER_H264);
  StreamingConfig& c = graph_->Config();
  c.video.dwFramerate = 12000;
  c.h264.gop = 0;
  c.h264.bitrate = 1500;
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(VelkStreamingAPI::kStateRtsp, graph_->State());
  EXPECT_EQ(u"Velkora H264 Video Encoder Filter", Peer(u"Velkora RTSP Sink Filter", PINDIR_INPUT, 0));
  EXPECT_EQ(u"", Peer(u"Velkora RTSP Sink Filter", PINDIR_INPUT, 1));

  auto h264 = Interface<IVelkH264EncoderConfig>(u"Velkora H264 Video Encoder Filter", IID_IVelkH264EncoderConfig);
  ASSERT_TRUE(h264);
  auto get = [&](const GUID& key) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_INT;
    v.intVal = -12345;
    h264->GetValue(&key, &v);
    return v.intVal;
  };
  EXPECT_EQ(1, get(CLSID_H264_ENCODE_MODE));
  EXPECT_EQ(6000, get(CLSID_H264_TargetFrameRate));
  EXPECT_EQ(30, get(CLSID_H264_GOPLength));  // 12000 / 200 capped at 30
  EXPECT_EQ(4, get(CLSID_H264_AspectRatioX));
  EXPECT_EQ(3, get(CLSID_H264_AspectRatioY));
  EXPECT_EQ(1500, get(CLSID_H264_RCAvrBR));  // the filter answers kbit/s

  auto rtsp = Interface<IVelkRtspSinkCfg>(u"Velkora RTSP Sink Filter", IID_IVelkRtspSinkCfg);
  ASSERT_TRUE(rtsp);
  int kbps = 0;
  EXPECT_HR(S_OK, rtsp->GetVideoBitrate(&kbps));
  EXPECT_EQ(1500, kbps);
  unsigned short port = 0;
  EXPECT_HR(S_OK, rtsp->GetServerPort(&port));
  EXPECT_EQ(c.rtsp.port, port);
  // The server listens on every address, as the HTTP server does, unless an
  // address was given; the URL keeps the host either way.
  auto address = [&] {
    char text[64] = "unset";
    int size = sizeof text;
    EXPECT_HR(S_OK, rtsp->GetServerAddress(text, &size));
    return std::string(text);
  };
  EXPECT_EQ("", address());
  graph_->StopStreaming();
  ASSERT_EQ(VLQ_NS_EC_SUCCESS, c.SetStreamingProperty(VLQ_NS_RTSP_ADDRESS, u"127.0.0.1"));
  ASSERT_HR(S_OK, graph_->StartStreaming());
  rtsp = Interface<IVelkRtspSinkCfg>(u"Velkora RTSP Sink Filter", IID_IVelkRtspSinkCfg);
  ASSERT_TRUE(rtsp);
  EXPECT_EQ("127.0.0.1", address());
  ASSERT_EQ(VLQ_NS_EC_SUCCESS, c.SetStreamingProperty(VLQ_NS_RTSP_RESET, nullptr));
  EXPECT_FALSE(c.rtsp.addressGiven);
  c.rtsp.port = int32_t(port);

  // With AAC beside it the sink's audio bit rate comes from its own table.
  graph_->StopStreaming();
  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_RTSP,
            VLQ_NS_ENCODER_H264 | VLQ_NS_ENCODER_AAC);
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(u"Velkora AAC Audio Encoder Filter", Peer(u"Velkora RTSP Sink Filter", PINDIR_INPUT, 1));
  rtsp = Interface<IVelkRtspSinkCfg>(u"Velkora RTSP Sink Filter", IID_IVelkRtspSinkCfg);
  ASSERT_TRUE(rtsp);
  EXPECT_HR(S_OK, rtsp->GetAudioBitrate(&kbps));
  EXPECT_EQ(128, kbps);
}

// Every built type starts with H.264 and AAC, takes a burst of samples and
// stops clean; the state names the sink kind.
TEST_F(StreamGraphTest, EveryBuiltTypeStartsTakesSamplesAndStops) {
  ASSERT_NO_FATAL_FAILURE(Make());
  const std::pair<DWORD, DWORD> types[] = {
      {VLQ_NS_STREAMTYPE_TCP, VelkStreamingAPI::kStateNetwork},
      {VLQ_NS_STREAMTYPE_UDP, VelkStreamingAPI::kStateNetwork},
      {VLQ_NS_STREAMTYPE_RTP, VelkStreamingAPI::kStateNetwork},
      {VLQ_NS_STREAMTYPE_HTTP_TS, VelkStreamingAPI::kStateHttp},
      {VLQ_NS_STREAMTYPE_HLS, VelkStreamingAPI::kStateHttp},
      {VLQ_NS_STREAMTYPE_RTSP, VelkStreamingAPI::kStateRtsp},
      {VLQ_NS_STREAMTYPE_HTTP_FLV, VelkStreamingAPI::kStateHttp},
      {VLQ_NS_STREAMTYPE_RTMP, VelkStreamingAPI::kStateRtmp},
      {VLQ_NS_STREAMTYPE_DASH, VelkStreamingAPI::kStateDash},
  };
  std::vector<BYTE> frame(kWidth * kHeight * 2, 0x60), audio(48000 / 50 * 4, 0);
  for (const auto& [type, state] : types) {
    SCOPED_TRACE(type);
    Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, type, VLQ_NS_ENCODER_H264 | VLQ_NS_ENCODER_AAC);
    ASSERT_HR(S_OK, graph_->StartStreaming());
    EXPECT_EQ(state, graph_->State());
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWVIDEO, frame, i * 333333LL));
      for (int a = 0; a < 2; ++a)
        EXPECT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWAUDIO, audio, i * 333333LL + a * 200000LL));
    }
    EXPECT_HR(S_OK, graph_->StopStreaming());
    EXPECT_EQ(0, FilterCount());
  }
}

// The other codecs: H.265 on either device and MPEG audio on either layer
// start and take samples; the MPEG audio encoder gets its layer's record.
TEST_F(StreamGraphTest, OtherCodecsStartWithTheirSettings) {
  ASSERT_NO_FATAL_FAILURE(Make());
  struct Case {
    const char* what;
    DWORD encoder;
    void (*prepare)(StreamingConfig&);
  };
  const Case cases[] = {
      {"H.265 outside encoder", VLQ_NS_ENCODER_H265 | VLQ_NS_ENCODER_AAC,
       [](StreamingConfig& c) { c.h265.device = 0; }},
      {"H.265 through the x264 filter's mode 3", VLQ_NS_ENCODER_H265 | VLQ_NS_ENCODER_AAC,
       [](StreamingConfig& c) { c.h265.device = 1; }},
      {"MPEG audio layer III", VLQ_NS_ENCODER_MPEG2 | VLQ_NS_ENCODER_MPEGAUDIO,
       [](StreamingConfig& c) {
         c.mpa.layer = 3;
         c.mpa.bitrateIndex = 6;
       }},
      {"MPEG audio layer II", VLQ_NS_ENCODER_MPEG2 | VLQ_NS_ENCODER_MPEGAUDIO,
       [](StreamingConfig& c) {
         c.mpa.layer = 2;
         c.mpa.bitrateIndex = 4;
       }},
  };
  std::vector<BYTE> frame(kWidth * kHeight * 2, 0x60), audio(1152 * 4, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_UDP, c.encoder);
    c.prepare(graph_->Config());
    ASSERT_HR(S_OK, graph_->StartStreaming());
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWVIDEO, frame, i * 333333LL));
      EXPECT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWAUDIO, audio, i * 240000LL));
    }
    if (c.encoder & VLQ_NS_ENCODER_MPEGAUDIO) {
      auto mpa = Interface<IVelkMpegAudioEncoder>(u"Velkora MPEG Audio Encoder Filter", IID_IVelkMpegAudioEncoder);
      ASSERT_TRUE(mpa);
      if (graph_->Config().mpa.layer == 3) {
        DWORD values[VELK_MPEG_AUDIO_LAYER3_VALUES] = {};
        EXPECT_HR(S_OK, mpa->GetLayer3Parameters(values));
        EXPECT_EQ(48000u, values[0]);
        EXPECT_EQ(160u, values[1]);
      } else {
        DWORD layer = 0, code = 0, mode = 9, channels = 0, rate = 0;
        EXPECT_HR(S_OK, mpa->GetParameters(&layer, &code, &mode, &channels, &rate));
        EXPECT_EQ(2u, layer);
        EXPECT_EQ(8u, code);  // 128 kbit/s
        EXPECT_EQ(1u, mode);
        EXPECT_EQ(2u, channels);
        EXPECT_EQ(48000u, rate);
      }
    } else {
      EXPECT_NE(nullptr, Find(u"Velkora H265 Video Encoder Filter").p);
    }
    EXPECT_HR(S_OK, graph_->StopStreaming());
  }
}

// Type 11: 5 s of 1080p YUY2 at 25 fps and 48 kHz stereo pushed unpaced
// reach the NDI runtime, whose stand-in records them: every frame byte-pair
// swapped at its time, every sample exactly s16 / 32768.
TEST_F(StreamGraphTest, NdiStreamReachesTheRuntime) {
  ASSERT_NO_FATAL_FAILURE(Make());
  constexpr DWORD kW = 1920, kH = 1080;
  constexpr int kFrames = 125, kSamples = 1920;  // 40 ms of audio per frame
  StreamingConfig& c = graph_->Config();
  c.video = {kW, kH, 0, 2500};
  c.audio = {48000, 2, 16};
  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_NDI, 0);
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(VelkStreamingAPI::kStateNdi, graph_->State());
  int64_t value = 0;
  EXPECT_EQ(VLQ_NS_EC_NOT_SUPPORTED, graph_->GetStatus(VLQ_NS_STATUS_CLIENTS, &value));

  auto stats = Interface<vlqnetstrmsrc::IVelkPushSrcStats>(kPushSource, vlqnetstrmsrc::IID_IVelkPushSrcStats);
  ASSERT_TRUE(stats);
  // Unpaced, but each push waits until the source has passed the last one on.
  auto passedOn = [&](int64_t video, int64_t audio) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    vlqnetstrmsrc::VLQ_PUSH_SOURCE_STATS st = {};
    while (std::chrono::steady_clock::now() < deadline) {
      if (FAILED(stats->GetStatistics(&st))) return false;
      if (st.video.llDelivered + st.video.llDropped >= video && st.audio.llDelivered + st.audio.llDropped >= audio)
        return st.video.llDropped == 0 && st.audio.llDropped == 0;
      std::this_thread::yield();
    }
    return false;
  };
  std::vector<std::string> expectedMd5;
  std::vector<BYTE> pcm;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(passedOn(i, i));
    std::vector<BYTE> frame(size_t(kW) * kH * 2);
    for (size_t b = 0; b < frame.size(); ++b) frame[b] = BYTE(b * 3 + size_t(i) * 11 + (b >> 12));
    std::vector<BYTE> swapped(frame.size());
    for (size_t b = 0; b < frame.size(); b += 2) swapped[b] = frame[b + 1], swapped[b + 1] = frame[b];
    expectedMd5.push_back(velktest::md5_hex(swapped));
    VLQ_NS_INPUT_SAMPLE v = {1, VLQ_NS_INPUTTYPE_RAWVIDEO, i * 400000LL, DWORD(frame.size()), kW * 2, frame.data()};
    ASSERT_EQ(VLQ_NS_EC_SUCCESS, graph_->ProcessInput(&v));
    std::vector<BYTE> audio(kSamples * 4);
    for (size_t k = 0; k < audio.size() / 2; ++k) {
      const int16_t sample = int16_t(uint16_t((size_t(i) * kSamples * 2 + k) * 40503u));
      memcpy(&audio[2 * k], &sample, 2);
    }
    pcm.insert(pcm.end(), audio.begin(), audio.end());
    ASSERT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWAUDIO, audio, i * 400000LL));
  }
  ASSERT_TRUE(passedOn(kFrames, kFrames));  // the last pair too, before the stop
  EXPECT_HR(S_OK, graph_->StopStreaming());
  EXPECT_EQ(0, FilterCount());

  const std::string log = velktest::read_file(root_.path() + "/ndi/calls.log");
  EXPECT_NE(std::string::npos,
            log.find("send_create name=\"Velk NDI Streaming\" groups=(null) clock_video=1 clock_audio=1"));
  // The pushed times, rebased by the source to the graph's clock.
  auto times = [&](const std::string& prefix) {
    std::vector<int64_t> out;
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
      const size_t t = log.find("timecode=", at);
      out.push_back(std::strtoll(log.c_str() + t + 9, nullptr, 10));
    }
    return out;
  };
  const std::vector<int64_t> videoTimes =
      times("send_video 1920x1080 UYVY 2500/100 aspect=1.7778 progressive=1 stride=3840 timecode=");
  const std::vector<int64_t> audioTimes = times("send_audio 48000 Hz 2 ch 1920 samples stride=7680 timecode=");
  ASSERT_EQ(size_t(kFrames), videoTimes.size());
  ASSERT_EQ(size_t(kFrames), audioTimes.size());
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(videoTimes[0] + i * 400000LL, videoTimes[size_t(i)]);
    EXPECT_EQ(videoTimes[0] + i * 400000LL, audioTimes[size_t(i)]);
  }

  const std::string file = root_.path() + "/ndi/Velk NDI Streaming.nut";
  const velktest::ProbeFields v = velktest::ProbeStream(file, "v:0", "-count_frames");
  EXPECT_EQ("uyvy422", v.at("pix_fmt"));
  EXPECT_TRUE(v.at("r_frame_rate") == "25/1" || v.at("r_frame_rate") == "2500/100") << v.at("r_frame_rate");
  EXPECT_EQ(std::to_string(kFrames), v.at("nb_read_frames"));
  const std::vector<std::string> md5 = velktest::FrameMd5("-i " + velktest::Quote(file), "-map 0:v");
  EXPECT_EQ(expectedMd5, md5);
  const std::string floats = root_.path() + "/audio.f32";
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(file) + " -map 0:a -f f32le " + velktest::Quote(floats)));
  const std::string got = velktest::read_file(floats);
  ASSERT_EQ(size_t(kFrames) * kSamples * 2 * 4, got.size());  // 240000 per channel
  EXPECT_EQ(0u, velktest::CountUnlikeS16(pcm, got));
}

// Type 11 with a runtime that cannot start: the start fails and leaves
// nothing behind.
TEST_F(StreamGraphTest, NdiRuntimeUnavailable) {
  ASSERT_NO_FATAL_FAILURE(Make());
  velktest::write_file(root_.path() + "/platform.ini", "[NDI]\nInitialize=0\n");
  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_NDI, 0);
  EXPECT_TRUE(FAILED(graph_->StartStreaming()));
  EXPECT_EQ(0, FilterCount());
  EXPECT_FALSE(graph_->Streaming());
}

// Type 10: 10 s of 720x480 at 29.97 fps with a 1 kHz stereo tone. 50 curl
// clients stream (the 51st gets 503), one of them stopped with SIGSTOP;
// ffprobe on mmsh:// finds wmv2 at 8:9 and wmav2, ffmpeg decodes 5 s from a
// key frame on; the status gives the clients; Stop ends every reader.
TEST_F(StreamGraphTest, WmvStreamServesItsClients) {
  for (const char* tool : {"ffprobe", "ffmpeg", "curl"})
    if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " missing";
  ASSERT_NO_FATAL_FAILURE(Make());
  constexpr DWORD kW = 720, kH = 480;
  constexpr int kFrames = 300;
  StreamingConfig& c = graph_->Config();
  c.video = {kW, kH, 0, 2997};
  c.audio = {48000, 2, 16};
  c.wmvNet.port = rawhttp::FreePort();
  c.wmvNet.maxClients = 50;
  Configure(VLQ_NS_INPUTTYPE_RAWVIDEO | VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_WMV,
            VLQ_NS_ENCODER_WMV | VLQ_NS_ENCODER_WMA);
  ASSERT_HR(S_OK, graph_->StartStreaming());
  EXPECT_EQ(VelkStreamingAPI::kStateWmv, graph_->State());
  int64_t value = 0;
  EXPECT_EQ(VLQ_NS_EC_NOT_SUPPORTED, graph_->GetStatus(VLQ_NS_STATUS_STATE, &value));
  EXPECT_EQ(VLQ_NS_EC_NOT_SUPPORTED, graph_->GetStatus(VLQ_NS_STATUS_BITRATE, &value));
  auto clients = [&] {
    int64_t n = -1;
    return graph_->GetStatus(VLQ_NS_STATUS_CLIENTS, &n) == VLQ_NS_EC_SUCCESS ? n : -1;
  };
  auto waitClients = [&](int64_t n) { return velktest::PollUntil([&] { return clients() == n; }, 60000); };
  const std::string port = std::to_string(c.wmvNet.port);
  const std::string url = "http://127.0.0.1:" + port + "/";
  std::vector<std::unique_ptr<velktest::Background>> curls;
  for (int i = 0; i < 50; ++i) {
    const std::string body = i == 0 ? velktest::Quote(root_.path() + "/body.asf") : "/dev/null";
    curls.push_back(std::make_unique<velktest::Background>("curl -s -o " + body + " " + url,
                                                           root_.path() + "/curl" + std::to_string(i) + ".txt"));
  }
  ASSERT_TRUE(waitClients(50));
  {
    rawhttp::Connection over(c.wmvNet.port);
    ASSERT_TRUE(over.ok() && over.Send("GET / HTTP/1.0\r\n\r\n"));
    rawhttp::Response busy;
    ASSERT_TRUE(over.ReadResponse(&busy, 60000));
    EXPECT_EQ(503, busy.status);
  }
  // Room for the players; one curl stops reading and stalls no one.
  for (int i = 40; i < 50; ++i) curls[size_t(i)]->Signal(SIGKILL);
  for (int i = 40; i < 50; ++i) curls[size_t(i)]->Wait(60000);
  curls.resize(40);
  curls[1]->Signal(SIGSTOP);
  ASSERT_TRUE(waitClients(40));
  velktest::Background probe("ffprobe -v error -show_streams mmsh://127.0.0.1:" + port + "/",
                             root_.path() + "/probe.txt");
  velktest::Background decode("ffmpeg -nostdin -v error -i mmsh://127.0.0.1:" + port +
                                  "/ -t 5 -map 0:v -f framemd5 -",
                              root_.path() + "/decode.txt");
  // ffmpeg's play request and ffprobe's: two more playing clients.
  ASSERT_TRUE(waitClients(42));

  std::vector<BYTE> frame(size_t(kW) * kH * 2), audio(1601 * 4);
  int64_t tone = 0;
  for (int i = 0; i < kFrames; ++i) {
    for (size_t b = 0; b < frame.size(); b += 2) {
      frame[b] = BYTE((b / 2 % kW + size_t(i) * 4) & 0xFF);
      frame[b + 1] = 128;
    }
    VLQ_NS_INPUT_SAMPLE v = {1, VLQ_NS_INPUTTYPE_RAWVIDEO, i * 333667LL, DWORD(frame.size()), kW * 2, frame.data()};
    ASSERT_EQ(VLQ_NS_EC_SUCCESS, graph_->ProcessInput(&v));
    const size_t samples = size_t((i + 1) * 1601.6) - size_t(tone);
    audio.resize(samples * 4);
    for (size_t k = 0; k < samples; ++k, ++tone) {
      const int16_t s16 = int16_t(12000 * std::sin(2 * 3.141592653589793 * 1000 * double(tone) / 48000));
      memcpy(&audio[4 * k], &s16, 2);
      memcpy(&audio[4 * k + 2], &s16, 2);
    }
    ASSERT_EQ(VLQ_NS_EC_SUCCESS, Push(VLQ_NS_INPUTTYPE_RAWAUDIO, audio, i * 333667LL));
    // Real time, so that the readers see a live stream.
    std::this_thread::sleep_for(std::chrono::microseconds(33367));
  }
  ASSERT_EQ(0, probe.Wait(60000)) << probe.Output();
  const std::vector<velktest::ProbeFields> streams = velktest::ParseProbeEntries(probe.Output(), {"index"});
  ASSERT_EQ(2u, streams.size()) << probe.Output();
  EXPECT_EQ("wmv2", streams[0].at("codec_name"));
  EXPECT_EQ("720", streams[0].at("width"));
  EXPECT_EQ("480", streams[0].at("height"));
  EXPECT_EQ("8:9", streams[0].at("sample_aspect_ratio"));
  EXPECT_EQ("wmav2", streams[1].at("codec_name"));
  EXPECT_EQ("48000", streams[1].at("sample_rate"));
  EXPECT_EQ("2", streams[1].at("channels"));
  ASSERT_EQ(0, decode.Wait(60000)) << decode.Output();
  // framemd5 lines of stream 0; anything else but comments is ffmpeg's complaint.
  int frames = 0;
  std::string complaints;
  for (const std::string& line : velktest::Lines(decode.Output())) {
    if (line.rfind("0,", 0) == 0)
      ++frames;
    else if (line[0] != '#')
      complaints += line + "\n";
  }
  EXPECT_NEAR(150, frames, 3);
  EXPECT_EQ("", complaints);
  EXPECT_GE(clients(), 40);

  EXPECT_HR(S_OK, graph_->StopStreaming());
  curls[1]->Signal(SIGCONT);
  for (auto& curl : curls) EXPECT_NE(-1, curl->Wait(60000));
  // The body one curl saved is ASF with both streams, a key frame first.
  const std::string body = root_.path() + "/body.asf";
  EXPECT_EQ(2u, velktest::ProbeStreams(body).size());
  const std::vector<velktest::ProbePacket> video = velktest::ProbePackets(body, "v:0");
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(video[0].key);
  double last = video[0].time;
  for (const velktest::ProbePacket& p : video)
    if (p.key) {
      EXPECT_LE(p.time - last, 8.0);
      last = p.time;
    }
}

// Audio-only and video-only streams have one stream each; an audio bit
// rate the encoder does not offer fails the start and leaves it idle.
TEST_F(StreamGraphTest, WmvStreamKindsAndARefusedRate) {
  if (!velktest::have_tool("curl")) GTEST_SKIP() << "curl missing";
  ASSERT_NO_FATAL_FAILURE(Make());
  StreamingConfig& c = graph_->Config();
  c.video = {kWidth, kHeight, 0, 3000};
  c.audio = {48000, 2, 16};
  for (DWORD input : {DWORD(VLQ_NS_INPUTTYPE_RAWVIDEO), DWORD(VLQ_NS_INPUTTYPE_RAWAUDIO)}) {
    SCOPED_TRACE(input);
    c.wmvNet.port = rawhttp::FreePort();
    Configure(input, VLQ_NS_STREAMTYPE_WMV, VLQ_NS_ENCODER_WMV | VLQ_NS_ENCODER_WMA);
    ASSERT_HR(S_OK, graph_->StartStreaming());
    const std::string body = root_.path() + "/kind.asf";
    velktest::Background curl("curl -s http://127.0.0.1:" + std::to_string(c.wmvNet.port) + "/ | head -c 30000 > " +
                                  velktest::Quote(body),
                              root_.path() + "/kind.txt");
    std::vector<BYTE> frame(kWidth * kHeight * 2, 0x50), audio(1600 * 4, 0);
    for (int i = 0; i < 3000 && !curl.Exited(); ++i) {
      for (size_t b = 0; b < frame.size(); ++b) frame[b] = BYTE(b * 7 + size_t(i) * 13);  // nothing to skip
      Push(input, input == VLQ_NS_INPUTTYPE_RAWVIDEO ? frame : audio, i * 333333LL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(curl.Exited());
    EXPECT_HR(S_OK, graph_->StopStreaming());
    const std::vector<velktest::ProbeFields> streams = velktest::ProbeStreams(body);
    ASSERT_EQ(1u, streams.size());
    EXPECT_EQ(input == VLQ_NS_INPUTTYPE_RAWVIDEO ? "video" : "audio", streams[0].at("codec_type"));
  }
  c.wmvNet.port = rawhttp::FreePort();
  c.wma.mode = 1;
  c.wma.bitrate = 12345;
  Configure(VLQ_NS_INPUTTYPE_RAWAUDIO, VLQ_NS_STREAMTYPE_WMV, VLQ_NS_ENCODER_WMA);
  EXPECT_TRUE(FAILED(graph_->StartStreaming()));
  EXPECT_FALSE(graph_->Streaming());
  EXPECT_EQ(0, FilterCount());
}

}  // namespace
