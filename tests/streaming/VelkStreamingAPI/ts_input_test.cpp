// Transport-stream input through the streaming object: ffmpeg-made streams
// (H.264 on PID 0x100, AAC on 0x101) pushed in pieces of 188 x N bytes.
// Types 0 to 4 must pass the bytes unchanged (our own sockets compare
// them; multicast runs in a network namespace of its own); types 7, 8, 9
// and 12 demultiplex and serve the video and audio, read by ffprobe from
// the RTSP URL, the HTTP-FLV URL, nginx's RTMP recording and the DASH
// manifest pushed to nginx. The audio is 44.1 kHz mono and the video
// 320x240, unlike the placeholder format of the demultiplexer's pins, so
// a sink that trusted the pin formats shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <bdaiface.h>
#include <dvdmedia.h>
#include <mmreg.h>

#include "dash_clients.h"
#include "graph_inspect.h"
#include "net_namespace.h"
#include "netsink_fixture.h"
#include "probe.h"
#include "push_server.h"
#include "raw_http.h"
#include "rtmp_server.h"
#include "streaming_graph.h"
#include "testing.h"

using VelkStreamingAPI::CStreamingGraph;
using namespace netsinktest;

namespace {

constexpr int kWaitMs = 20000;
const char kInNamespace[] = "TSINPUT_IN_NAMESPACE";
const char kGroup[] = "239.255.43.9";

struct TsMedia {
  Bytes bytes;
  double seconds = 0;
};

std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../tsinput_fixtures";
  std::filesystem::create_directories(folder);
  return folder;
}

TsMedia MakeMedia(const std::string& name, double seconds, const std::string& args) {
  TsMedia m;
  m.seconds = seconds;
  m.bytes = ReadBytes(velktest::FfmpegFixture(FixtureFolder(), name, "ts", args));
  return m;
}

// 6 s of 320x240 25 fps H.264 on PID 0x100 and 44.1 kHz mono AAC on 0x101.
const TsMedia& MediaA() {
  static const TsMedia m = MakeMedia(
      "a", 6,
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 6 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -bf 0 -x264-params log-level=error "
      "-c:a aac -b:a 64k -ac 1 -mpegts_start_pid 0x100 -f mpegts");
  return m;
}

// 3 s of the same pattern with H.264 on 0x300 and 48 kHz stereo AAC on
// 0x301: the same program, a new map table.
const TsMedia& MediaB() {
  static const TsMedia m = MakeMedia(
      "b", 3,
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 3 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -bf 0 -x264-params log-level=error "
      "-c:a aac -b:a 64k -ac 2 -mpegts_start_pid 0x300 -f mpegts");
  return m;
}

// The streaming modules the build lists, registered into the test's root.
bool RegisterStreamingModules() {
  const std::string list = velktest::read_file(velktest::bin_dir() + "/../streaming-modules.txt");
  std::istringstream lines(list);
  std::string path;
  bool any = false;
  while (std::getline(lines, path)) {
    if (path.empty()) continue;
    if (velktest::run_program(velktest::bin_dir() + "/velk-regsvr", {"/s", path}) != 0) return false;
    any = true;
  }
  return any;
}

LONG PushTs(CStreamingGraph& g, const uint8_t* data, size_t size) {
  VLQ_NS_INPUT_SAMPLE s = {};
  s.dwVersion = 1;
  s.dwType = VLQ_NS_INPUTTYPE_TS;
  s.dwLength = uint32_t(size);
  s.lpData = const_cast<BYTE*>(data);
  return g.ProcessInput(&s);
}

// Pushes a stream on a thread of its own in pieces of 188 x (1 to 13)
// bytes at `speed` times its own rate, once or again and again until
// stopped.
class Pusher {
 public:
  Pusher(CStreamingGraph& g, const TsMedia& media, double speed, bool loop = false)
      : thread_([this, &g, &media, speed, loop] { Run(g, media, speed, loop); }) {}
  ~Pusher() { Finish(); }
  void Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool WaitDone(int ms = kWaitMs) {
    return velk::dstest::WaitUntil([&] { return done_.load(); }, DWORD(ms));
  }
  int Refused() const { return refused_; }

 private:
  void Run(CStreamingGraph& g, const TsMedia& media, double speed, bool loop) {
    const Bytes& ts = media.bytes;
    const double rate = double(ts.size()) / media.seconds * speed;
    do {
      const auto start = std::chrono::steady_clock::now();
      size_t k = 0;
      for (size_t at = 0; at < ts.size() && !stop_; ++k) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(double(at) * 1e6 / rate)));
        const size_t n = std::min(188 * (1 + k % 13), ts.size() - at);
        if (PushTs(g, ts.data() + at, n) != 0) ++refused_;
        at += n;
      }
    } while (loop && !stop_);
    done_ = true;
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class TsInputTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    ASSERT_GT(MediaA().bytes.size(), 50000u) << "ffmpeg made no media";
    ASSERT_EQ(MediaA().bytes.size() % 188, 0u);
    ASSERT_TRUE(RegisterStreamingModules());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    graph_ = std::make_unique<CStreamingGraph>();
  }
  void TearDown() override {
    graph_.reset();
    CoUninitialize();
  }

  CStreamingGraph& g() { return *graph_; }
  VelkStreamingAPI::StreamingConfig& cfg() { return graph_->Config(); }

  // TS input with `type`, every address 127.0.0.1.
  void Configure(DWORD type) {
    cfg().input = VLQ_NS_INPUTTYPE_TS;
    cfg().type = type;
    cfg().encoder = VLQ_NS_ENCODER_H264 | VLQ_NS_ENCODER_AAC;
    cfg().net.destAddress.Set(u"127.0.0.1");
    cfg().net.localAddress.Set(u"127.0.0.1");
    cfg().rtsp.address.Set(u"127.0.0.1");
    cfg().rtsp.port = rawhttp::FreePort();
    cfg().rtsp.stream.Set(u"ts");
    cfg().http.port = rawhttp::FreePort();
    cfg().http.uri.Set(u"ts");
    cfg().env.localAddress = u"127.0.0.1";
  }

  std::string Url() const {
    DWORD n = 0;
    graph_->GetUrl(nullptr, &n);
    std::u16string url(n, u'\0');
    if (n == 0 || graph_->GetUrl(url.data(), &n) != 0) return "";
    url.resize(std::char_traits<char16_t>::length(url.c_str()));
    return Narrow(url);
  }

  int64_t Status(DWORD item) {
    int64_t v = -1;
    return graph_->GetStatus(item, &v) == 0 ? v : -1;
  }

  CComPtr<IBaseFilter> Demux() {
    CComPtr<IBaseFilter> demux;
    if (graph_->GraphBuilder()) graph_->GraphBuilder()->FindFilterByName(u"Velkora Mpeg2 Demux Filter", &demux);
    return demux;
  }
  CComPtr<IPin> DemuxPin(LPCWSTR name) {
    CComPtr<IPin> pin;
    CComPtr<IBaseFilter> demux = Demux();
    if (demux) demux->FindPin(name, &pin);
    return pin;
  }
  // The PIDs mapped on a demultiplexer pin; {-1} when the pin is not there.
  std::vector<long> Pids(LPCWSTR name) {
    CComQIPtr<IMPEG2PIDMap> map(DemuxPin(name));
    CComPtr<IEnumPIDMap> e;
    if (!map || FAILED(map->EnumPIDMap(&e)) || !e) return {-1};
    std::vector<long> out;
    PID_MAP m;
    ULONG got = 0;
    while (e->Next(1, &m, &got) == S_OK && got == 1) out.push_back(long(m.ulPID));
    return out;
  }
  bool WaitPids(LPCWSTR name, const std::vector<long>& want) {
    return velk::dstest::WaitUntil([&] { return Pids(name) == want; }, kWaitMs);
  }
  int FilterCount() { return velktest::FilterCount(graph_->GraphBuilder()); }

  std::string Folder(const std::string& name) {
    const std::string dir = root_.path() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::unique_ptr<CStreamingGraph> graph_;
};

// ffprobe's stream lines "codec,width,height,sample_rate,channels" of a URL
// or file.
std::string ProbeStreams(const std::string& input, const std::string& options = "") {
  return velktest::Shell("timeout 30 ffprobe -v error " + options +
                         " -show_entries stream=codec_name,width,height,sample_rate,channels -of csv=p=0 " +
                         velktest::Quote(input));
}

// What a sink that read the stream (not the pin formats) shows.
void ExpectStreamAFormats(const std::string& probe) {
  EXPECT_NE(probe.find("h264,320,240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac,44100,1"), std::string::npos) << probe;
}

}  // namespace

// ---------------------------------------------------------------------------
// Types 0 to 4: the bytes go unchanged to the network sink.

struct PassCase {
  const char* name;
  DWORD type;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class TsPassThrough : public TsInputTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(TsPassThrough, BytesArriveUnchanged) {
  const PassCase& c = GetParam();
  const bool multicast = c.type == VLQ_NS_STREAMTYPE_UDP_MULTICAST || c.type == VLQ_NS_STREAMTYPE_RTP_MULTICAST;
  if (multicast && !std::getenv(kInNamespace)) {
    velktest::HandCurrentTestToNetNamespace(kInNamespace, Folder("ns") + "/child.txt");
    return;
  }
  const bool rtp = c.type == VLQ_NS_STREAMTYPE_RTP || c.type == VLQ_NS_STREAMTYPE_RTP_MULTICAST;
  const Bytes& ts = MediaA().bytes;

  Configure(c.type);
  std::unique_ptr<UdpReceiver> rx;
  if (c.type == VLQ_NS_STREAMTYPE_TCP) {
    cfg().net.port = rawhttp::FreePort();
  } else {
    rx = std::make_unique<UdpReceiver>(multicast ? kGroup : "");
    ASSERT_TRUE(rx->ok());
    cfg().net.port = rx->port();
    if (multicast) cfg().net.destAddress.Set(u"239.255.43.9");
    cfg().net.ttl = 1;
  }
  // UDP with the group 1 dump: the file gets the same bytes.
  const bool dump = c.type == VLQ_NS_STREAMTYPE_UDP;
  if (dump) {
    Folder("c/dumps");
    cfg().net.dump = 1;
    cfg().net.dumpPath.Set(u"C:\\dumps\\net.ts");
  }
  ASSERT_HR(S_OK, g().StartStreaming());
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateNetwork);
  EXPECT_FALSE(Demux()) << "no demultiplexer for the plain TS types";

  std::unique_ptr<TcpReader> tcp;
  if (c.type == VLQ_NS_STREAMTYPE_TCP) {
    tcp = std::make_unique<TcpReader>("127.0.0.1", cfg().net.port);
    ASSERT_TRUE(tcp->ok());
    ASSERT_TRUE(velk::dstest::WaitUntil([&] { return Status(VLQ_NS_STATUS_CLIENTS) == 1; }, kWaitMs))
        << Status(VLQ_NS_STATUS_CLIENTS);
  }
  Pusher pusher(g(), MediaA(), 8.0);
  ASSERT_TRUE(pusher.WaitDone());
  EXPECT_EQ(pusher.Refused(), 0);

  if (tcp) {
    EXPECT_TRUE(tcp->WaitBytes(ts.size())) << tcp->Received().size() << " of " << ts.size();
    EXPECT_TRUE(tcp->Received() == ts) << "the client got other bytes";
  } else {
    // RTP carries seven packets a datagram: a last part of fewer waits in
    // the sink for more.
    const size_t datagrams = rtp ? ts.size() / 1316 : 0;
    const size_t expected = rtp ? datagrams * (1316 + 12) : ts.size();
    EXPECT_TRUE(rx->WaitBytes(expected)) << rx->ByteCount() << " of " << expected;
    Bytes got;
    for (const Bytes& d : rx->Datagrams()) {
      const size_t skip = rtp ? 12 : 0;
      ASSERT_GT(d.size(), skip);
      got.insert(got.end(), d.begin() + long(skip), d.end());
    }
    const Bytes want(ts.begin(), ts.begin() + long(rtp ? datagrams * 1316 : ts.size()));
    EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size() << " differ";
  }
  EXPECT_HR(S_OK, g().StopStreaming());
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateIdle);
  if (dump) {
    EXPECT_TRUE(ReadBytes(root_.path() + "/c/dumps/net.ts") == ts) << "the dump holds other bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Types, TsPassThrough,
                         ::testing::Values(PassCase{"Tcp", 0}, PassCase{"Udp", 1}, PassCase{"UdpMulticast", 2},
                                           PassCase{"Rtp", 3}, PassCase{"RtpMulticast", 4}),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// Types 5 and 6: the stream goes unchanged to the HTTP sink, which serves
// it as HTTP-TS or cuts it into HLS segments.
TEST_F(TsInputTest, HttpTsAndHlsServeTheStream) {
  for (DWORD type : {DWORD(VLQ_NS_STREAMTYPE_HTTP_TS), DWORD(VLQ_NS_STREAMTYPE_HLS)}) {
    SCOPED_TRACE(type);
    Configure(type);
    cfg().http.segmentMs = 1000;
    cfg().http.segments = 5;
    Folder("c/hls");
    cfg().http.hlsFolder.Set(u"C:\\hls");
    ASSERT_HR(S_OK, g().StartStreaming());
    EXPECT_EQ(g().State(), VelkStreamingAPI::kStateHttp);
    EXPECT_FALSE(Demux());
    Pusher pusher(g(), MediaA(), 2.0, true);
    const std::string url = Url();
    if (type == VLQ_NS_STREAMTYPE_HLS) {
      // The playlist once it lists a segment.
      EXPECT_TRUE(velk::dstest::WaitUntil(
          [&] { return velktest::Shell("curl -s --max-time 5 " + velktest::Quote(url)).find(".ts") != std::string::npos; },
          kWaitMs))
          << url;
    }
    ExpectStreamAFormats(ProbeStreams(url));
    pusher.Finish();
    EXPECT_HR(S_OK, g().StopStreaming());
  }
}

// ---------------------------------------------------------------------------
// Types 7, 8, 9, 12: demultiplexed and served.

// The demultiplexer's pins: PSI on PID 0, the first H.264 and AAC streams on
// theirs once the tables came; the video pin's format block holds no
// sequence header and the audio pin keeps its placeholder (the stream
// is 44.1 kHz mono).
TEST_F(TsInputTest, PinsMapTheProgramsStreams) {
  Configure(VLQ_NS_STREAMTYPE_HTTP_FLV);
  // Of the RTSP and HTTP dump switches the RTSP one counts first: the TS
  // goes to its path.
  Folder("c/dumps");
  cfg().rtsp.dump = 1;
  cfg().rtsp.dumpPath.Set(u"C:\\dumps\\rtsp.ts");
  cfg().http.dump = 1;
  cfg().http.dumpPath.Set(u"C:\\dumps\\http.flv");
  ASSERT_HR(S_OK, g().StartStreaming());
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateHttp);
  EXPECT_EQ(Pids(u"PSI").front(), 0);
  EXPECT_EQ(Pids(u"video"), std::vector<long>{-1}) << "the worker makes the pins on the first tables";

  Pusher pusher(g(), MediaA(), 4.0);
  EXPECT_TRUE(WaitPids(u"video", {0x100}));
  EXPECT_TRUE(WaitPids(u"audio", {0x101}));

  AM_MEDIA_TYPE mt = {};
  CComPtr<IPin> video = DemuxPin(u"video");
  ASSERT_TRUE(video);
  ASSERT_HR(S_OK, video->ConnectionMediaType(&mt));
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_H264);
  ASSERT_TRUE(mt.formattype == FORMAT_MPEG2Video);
  ASSERT_GE(mt.cbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  EXPECT_EQ(reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat)->cbSequenceHeader, 0u);
  FreeMediaType(mt);

  CComPtr<IPin> audio = DemuxPin(u"audio");
  ASSERT_TRUE(audio);
  ASSERT_HR(S_OK, audio->ConnectionMediaType(&mt));
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RAW_AAC1);
  ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX) + 2);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec, 48000u);
  FreeMediaType(mt);
  EXPECT_TRUE(pusher.WaitDone());
  EXPECT_HR(S_OK, g().StopStreaming());
  const std::string dump = root_.path() + "/c/dumps/rtsp.ts";
  EXPECT_GT(ReadBytes(dump).size(), MediaA().bytes.size() / 2);
  ExpectStreamAFormats(ProbeStreams(dump));
  EXPECT_FALSE(velktest::file_exists(root_.path() + "/c/dumps/http.flv"));
}

// RTSP: ffprobe on the URL while the stream is pushed in real time.
TEST_F(TsInputTest, RtspServesH264AndAac) {
  Configure(VLQ_NS_STREAMTYPE_RTSP);
  ASSERT_HR(S_OK, g().StartStreaming());
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateRtsp);
  Pusher pusher(g(), MediaA(), 1.0, true);
  EXPECT_TRUE(WaitPids(u"audio", {0x101}));
  // Ready once both tracks have their parameters.
  EXPECT_TRUE(velk::dstest::WaitUntil([&] { return Status(VLQ_NS_STATUS_STATE) >= VLQ_STREAM_STATE_WAITING; },
                                      kWaitMs))
      << Status(VLQ_NS_STATUS_STATE);
  const std::string url = Url();
  EXPECT_EQ(url, "rtsp://127.0.0.1:" + std::to_string(cfg().rtsp.port) + "/ts");
  ExpectStreamAFormats(ProbeStreams(url, "-rtsp_transport udp"));
  pusher.Finish();
  EXPECT_HR(S_OK, g().StopStreaming());
}

// HTTP-FLV: ffprobe on the URL while the stream is pushed in real time.
TEST_F(TsInputTest, HttpFlvServesH264AndAac) {
  Configure(VLQ_NS_STREAMTYPE_HTTP_FLV);
  ASSERT_HR(S_OK, g().StartStreaming());
  Pusher pusher(g(), MediaA(), 1.0, true);
  EXPECT_TRUE(WaitPids(u"audio", {0x101}));
  ExpectStreamAFormats(ProbeStreams(Url()));
  pusher.Finish();
  EXPECT_HR(S_OK, g().StopStreaming());
}

// RTMP to nginx: its recording holds both streams.
TEST_F(TsInputTest, RtmpPublishesH264AndAac) {
  if (!velktest::HaveNginxRtmp()) GTEST_SKIP() << "nginx with the RTMP module missing";
  velktest::NginxRtmp nginx(Folder("nginx"));
  ASSERT_TRUE(nginx.ok());
  Configure(VLQ_NS_STREAMTYPE_RTMP);
  cfg().rtmp.address.Set(u"127.0.0.1");
  cfg().rtmp.port = nginx.port();
  cfg().rtmp.app.Set(u"live");
  cfg().rtmp.stream.Set(u"ts");
  ASSERT_HR(S_OK, g().StartStreaming());
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateRtmp);
  Pusher pusher(g(), MediaA(), 4.0);
  ASSERT_TRUE(pusher.WaitDone());
  const std::string rec = nginx.Recording("ts");
  // Video and audio of most of the stream reached the server.
  EXPECT_TRUE(velk::dstest::WaitUntil(
      [&] { return velktest::CountPackets(rec, "a") >= 150 && velktest::CountPackets(rec, "v") >= 100; }, kWaitMs))
      << velktest::CountPackets(rec, "a") << " audio, " << velktest::CountPackets(rec, "v") << " video packets";
  EXPECT_HR(S_OK, g().StopStreaming());
  ExpectStreamAFormats(ProbeStreams(rec));
}

// DASH to an nginx WebDAV location: the manifest appears and ffprobe reads
// it with its segments.
TEST_F(TsInputTest, DashPushesAManifestFfprobeReads) {
  if (!pushtest::PushServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
  pushtest::PushServer server(Folder("nginx"));
  server.RequireFolders();
  ASSERT_TRUE(server.Start());
  Configure(VLQ_NS_STREAMTYPE_DASH);
  const std::string base = server.base();
  cfg().dash.host.Set(u"127.0.0.1");
  cfg().dash.port = std::stoi(base.substr(base.rfind(':') + 1));
  cfg().dash.path.Set(u"live");
  cfg().dash.stream.Set(u"ts");
  // The sink writes its segments into a folder that must be there.
  Folder("c/dashts");
  cfg().dash.folder.Set(u"C:\\dashts");
  cfg().dash.segmentMs = 1000;
  cfg().dash.segments = 10;
  cfg().dash.user.Assign(pushtest::Wide(pushtest::kUser));
  cfg().dash.password.Assign(pushtest::Wide(pushtest::kPassword));
  ASSERT_HR(S_OK, g().StartStreaming());
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateDash);
  Pusher pusher(g(), MediaA(), 4.0);
  ASSERT_TRUE(pusher.WaitDone());
  const std::string served = server.served("ts.mpd");
  EXPECT_TRUE(velk::dstest::WaitUntil(
      [&] {
        return velktest::file_exists(served) &&
               velktest::read_file(served).find("audio") != std::string::npos &&
               velktest::file_exists(server.served("video0/init.mp4")) &&
               velktest::file_exists(server.served("audio0/init.mp4"));
      },
      kWaitMs))
      << velktest::read_file(served) << velktest::read_file(server.accessLog());
  const std::string local = root_.path() + "/served.mpd";
  ASSERT_FALSE(velktest::FetchStaticMpd(base + "/live/ts.mpd", local).empty());
  ExpectStreamAFormats(ProbeStreams(local, "-protocol_whitelist file,http,tcp"));
  EXPECT_HR(S_OK, g().StopStreaming());
}

// A video PID setting the stream lacks leaves the video pin unmapped: the
// sink gets audio only.
TEST_F(TsInputTest, VideoPidTheStreamLacksLeavesVideoUnmapped) {
  Configure(VLQ_NS_STREAMTYPE_HTTP_FLV);
  cfg().videoPid = 0x200;
  ASSERT_HR(S_OK, g().StartStreaming());
  Pusher pusher(g(), MediaA(), 3.0, true);
  ASSERT_TRUE(WaitPids(u"audio", {0x101}));
  EXPECT_EQ(Pids(u"video"), std::vector<long>{});
  // The FLV multiplexer holds audio some seconds of stream time while it
  // waits for video (hence the faster push); ffprobe takes a second of it.
  const std::string probe = ProbeStreams(Url(), "-analyzeduration 1000000");
  EXPECT_EQ(probe.find("h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac,44100,1"), std::string::npos) << probe;
  pusher.Finish();
  EXPECT_HR(S_OK, g().StopStreaming());
}

// A second stream with other PIDs after the first: the pins follow the new
// map table on the same demultiplexer, nothing is rebuilt.
TEST_F(TsInputTest, NewMapTableRemapsWithoutRebuild) {
  Configure(VLQ_NS_STREAMTYPE_HTTP_FLV);
  ASSERT_HR(S_OK, g().StartStreaming());
  {
    Pusher first(g(), MediaA(), 8.0);
    ASSERT_TRUE(first.WaitDone());
    EXPECT_TRUE(WaitPids(u"video", {0x100}));
    EXPECT_TRUE(WaitPids(u"audio", {0x101}));
  }
  CComPtr<IBaseFilter> demux = Demux();
  CComPtr<IPin> video = DemuxPin(u"video"), audio = DemuxPin(u"audio");
  const int filters = FilterCount();
  Pusher second(g(), MediaB(), 8.0);
  ASSERT_TRUE(second.WaitDone());
  EXPECT_TRUE(WaitPids(u"video", {0x300}));
  EXPECT_TRUE(WaitPids(u"audio", {0x301}));
  EXPECT_EQ(Demux().p, demux.p);
  EXPECT_EQ(DemuxPin(u"video").p, video.p);
  EXPECT_EQ(DemuxPin(u"audio").p, audio.p);
  EXPECT_EQ(FilterCount(), filters);
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateHttp);
  EXPECT_HR(S_OK, g().StopStreaming());
}

// Types nothing is built for fail the start and leave the object idle with
// an empty graph.
TEST_F(TsInputTest, WindowsMediaAndNdiStartsFail) {
  for (DWORD type : {DWORD(VLQ_NS_STREAMTYPE_WMV), DWORD(VLQ_NS_STREAMTYPE_NDI)}) {
    SCOPED_TRACE(type);
    Configure(type);
    EXPECT_TRUE(FAILED(g().StartStreaming()));
    EXPECT_EQ(g().State(), VelkStreamingAPI::kStateIdle);
    EXPECT_EQ(FilterCount(), 0);
    const uint8_t packet[188] = {0x47, 0x1f, 0xff, 0x10};
    // The failed start took the push source away again.
    EXPECT_EQ(PushTs(g(), packet, sizeof packet), LONG(E_POINTER));
    EXPECT_EQ(cfg().type, type);
  }
}

// Without the demultiplexer registered a demultiplexing type cannot start:
// the start fails and leaves nothing behind.
TEST_F(TsInputTest, MissingDemultiplexerFailsTheStart) {
  ASSERT_EQ(velktest::run_program(velktest::bin_dir() + "/velk-regsvr",
                                  {"/u", "/s", velktest::bin_dir() + "/velktsdemux.so"}),
            0);
  Configure(VLQ_NS_STREAMTYPE_HTTP_FLV);
  EXPECT_TRUE(FAILED(g().StartStreaming()));
  EXPECT_EQ(g().State(), VelkStreamingAPI::kStateIdle);
  EXPECT_EQ(FilterCount(), 0);
}

// A stop while one thread pushes and another reads the status: the worker
// is joined, the object idle with its configuration, and a new start
// builds the graph again.
TEST_F(TsInputTest, StopWhileOtherThreadsPushAndReadStatus) {
  Configure(VLQ_NS_STREAMTYPE_HTTP_FLV);
  const int32_t port = cfg().http.port;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_HR(S_OK, g().StartStreaming());
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done) {
        int64_t v = 0;
        g().GetStatus(VLQ_NS_STATUS_STATE, &v);
      }
    });
    Pusher pusher(g(), MediaA(), 8.0, true);
    EXPECT_TRUE(WaitPids(u"video", {0x100}));
    EXPECT_HR(S_OK, g().StopStreaming());
    EXPECT_EQ(g().State(), VelkStreamingAPI::kStateIdle);
    EXPECT_EQ(FilterCount(), 0);
    // Samples after the stop are refused.
    EXPECT_TRUE(velk::dstest::WaitUntil([&] { return pusher.Refused() > 0; }, kWaitMs));
    pusher.Finish();
    done = true;
    reader.join();
    EXPECT_EQ(cfg().type, DWORD(VLQ_NS_STREAMTYPE_HTTP_FLV));
    EXPECT_EQ(cfg().http.port, port);
  }
}
