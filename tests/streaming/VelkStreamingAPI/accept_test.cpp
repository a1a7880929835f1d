// The streaming library as an application meets it: velk-stream-demo (the
// header and the exports only) streams a moving 640x480 pattern and a
// 1 kHz stereo tone in real time for each streaming type, and independent
// tools read what it serves: ffprobe and ffmpeg on the URL the library
// composes, curl on the HLS playlist and the DASH manifest, nginx as the
// RTMP server and the DASH upload target, our own UDP socket for the dump
// comparison. Every address is 127.0.0.1 (the host-name lookup answers it
// from the runtime root); multicast runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "background_process.h"
#include "net_namespace.h"
#include "probe.h"
#include "push_server.h"
#include "raw_http.h"
#include "rtmp_server.h"
#include "testing.h"

namespace {

using velktest::Background;
using velktest::Lines;
using velktest::Quote;

constexpr int kDeadlineMs = 60000;
const char kInNamespace[] = "VELK_STREAM_ACCEPT_IN_NAMESPACE";
const char kGroup[] = "239.255.45.11";

// What ffprobe calls the demo's codecs.
std::string ProbeName(const std::string& codec) {
  if (codec == "h265") return "hevc";
  if (codec == "mpeg2") return "mpeg2video";
  if (codec == "mpa") return "mp2";
  return codec;  // h264, aac, mp3
}

bool Multicast(int type) { return type == 2 || type == 4; }
// Types whose receiver listens (the library sends to it).
bool ReceiverListens(int type) { return type >= 1 && type <= 4; }
// Types whose status items 1 to 3 are not available.
bool NoStatus(int type) { return type == 6 || type == 12; }

// The value of `key=` in a status line, "" when absent.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtoll(s.c_str(), &end, 10);
  return *end == 0;
}

// A reader that joins a running transport stream (a TCP or HTTP client,
// or ffmpeg's RTP receiver, which passes over a source's first packet)
// starts between key pictures: the decoder reports the pictures it has no
// parameter sets for until the first IDR picture. Those lines, and only
// those, are the join; what remains is what the stream got wrong.
bool JoinsMidStream(int type) { return type == 0 || type == 3 || type == 4 || type == 5; }
std::string WithoutJoin(const std::string& errors) {
  std::string rest;
  for (const std::string& l : Lines(errors)) {
    if (l.find("non-existing PPS 0 referenced") != std::string::npos ||
        l.find("decode_slice_header error") != std::string::npos || l.find("] no frame!") != std::string::npos ||
        l.find("Last message repeated") != std::string::npos)
      continue;
    rest += l + "\n";
  }
  return rest;
}

// A streaming run of the demo program, the servers it needs and its
// readers, in the test's own runtime root with free ports.
class StreamRun {
 public:
  StreamRun(const std::string& root, int type) : root_(root), type_(type), port_(rawhttp::FreePort()) {}

  // The demo's arguments for the type: addresses, ports and names.
  std::vector<std::string> Args() const {
    const std::string p = std::to_string(port_);
    const std::string host = "127.0.0.1";
    switch (type_) {
      case 0: return {"--local", host, "--dest", host, "--port", p};
      case 1:
      case 3: return {"--dest", host, "--local", host, "--port", p};
      case 2:
      case 4: return {"--dest", kGroup, "--local", host, "--port", p, "--ttl", "1"};
      case 5:
      case 8: return {"--http-port", p, "--uri", "live"};
      case 6: return {"--http-port", p, "--uri", "live", "--segment-ms", "2000", "--segments", "5"};
      case 7: return {"--rtsp-host", host, "--rtsp-port", p, "--rtsp-stream", "cam"};
      case 9: return {"--rtmp-host", host, "--rtmp-port", p, "--rtmp-app", "live", "--rtmp-stream", "stream",
                      "--rtmp-local", host};
      case 12: return {"--dash-host", host, "--dash-port", p, "--dash-path", "live", "--dash-stream", "index",
                       "--dash-segment-ms", "2000", "--dash-segments", "5", "--dash-user", pushtest::kUser,
                       "--dash-password", pushtest::kPassword};
    }
    return {};
  }

  // The URL the library should compose for these arguments.
  std::string ExpectedUrl() const {
    const std::string p = std::to_string(port_);
    switch (type_) {
      case 0: return "tcp://127.0.0.1:" + p;
      case 1: return "udp://@127.0.0.1:" + p;
      case 2: return "udp://@" + std::string(kGroup) + ":" + p;
      case 3: return "rtp://@127.0.0.1:" + p;
      case 4: return "rtp://@" + std::string(kGroup) + ":" + p;
      case 5:
      case 8: return "http://127.0.0.1:" + p + "/live";
      case 6: return "http://127.0.0.1:" + p + "/live/index.m3u8";
      case 7: return "rtsp://127.0.0.1:" + p + "/cam";
      case 9: return "rtmp://127.0.0.1:" + p + "/live/stream";
      case 12: return "http://127.0.0.1:" + p + "/live/index.mpd";
    }
    return "";
  }

  // nginx for RTMP (the server the library publishes to) and DASH (the
  // WebDAV upload target); true when nothing is needed or it listens.
  bool StartServers() {
    if (type_ == 9) {
      velktest::NginxConfig c = velktest::RtmpRecordingConfig(root_ + "/nginx");
      c.port = port_;
      nginx_ = std::make_unique<velktest::NginxServer>(root_ + "/nginx", c);
      return nginx_->ok();
    }
    if (type_ == 12) {
      push_ = std::make_unique<pushtest::PushServer>(root_ + "/nginx");
      port_ = std::stoi(push_->base().substr(push_->base().rfind(':') + 1));
      return push_->Start();
    }
    return true;
  }

  void StartDemo(const std::string& video, const std::string& audio, int seconds,
                 const std::vector<std::string>& extra = {}) {
    // libx265 keeps blocks of its frame filters past the encoder's close
    // (its own, not ours): the leak check of sanitized builds leaves them.
    velktest::write_file(root_ + "/lsan.supp", "leak:libx265.so\n");
    std::string cmd = "env LSAN_OPTIONS=suppressions=" + Quote(root_ + "/lsan.supp") + " " +
                      Quote(velktest::bin_dir() + "/velk-stream-demo") + " --type " + std::to_string(type_) +
                      " --video " + video + " --audio " + audio + " --seconds " + std::to_string(seconds);
    for (const std::string& a : Args()) cmd += " " + Quote(a);
    for (const std::string& a : extra) cmd += " " + Quote(a);
    demo_ = std::make_unique<Background>(cmd, root_ + "/demo.txt");
  }

  // The "URL: " line the demo prints once it streams; "" when it ended or
  // none came in time.
  std::string WaitUrl() {
    std::string url;
    velktest::PollUntil(
        [&] {
          for (const std::string& l : Lines(demo_->Output()))
            if (l.rfind("URL: ", 0) == 0) url = l.substr(5);
          return !url.empty() || demo_->Exited();
        },
        kDeadlineMs);
    return url;
  }

  int WaitDemo() { return demo_->Wait(kDeadlineMs + 30000); }
  std::string DemoOutput() const { return demo_->Output(); }
  std::vector<std::string> StatusLines() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines(demo_->Output()))
      if (l.rfind("status ", 0) == 0) out.push_back(l);
    return out;
  }

  // ffprobe or ffmpeg options that let a reader of `url` give up, and
  // keep its analysis to 2 s of a live stream.
  std::string ReaderOptions() const {
    std::string o = "-analyzeduration 2000000 ";
    if (type_ == 5 || type_ == 6 || type_ == 8 || type_ == 12 || type_ == 9) o += "-rw_timeout 20000000";
    if (type_ == 7) o += "-timeout 20000000";
    return o;
  }
  // The URL as a reader opens it (multicast on the loopback interface).
  std::string ReaderUrl(const std::string& url) const {
    if (ReceiverListens(type_)) return url + "?timeout=20000000" + (Multicast(type_) ? "&localaddr=127.0.0.1" : "");
    if (type_ == 0) return url + "?timeout=20000000";
    return url;
  }

  // The streams ffprobe finds at `url` (its error lines in `errors`).
  std::vector<velktest::ProbeFields> Probe(const std::string& url, std::string* errors) {
    const std::string err = root_ + "/ffprobe-err.txt";
    const std::string out = velktest::run_capture("timeout 45 ffprobe -v error " + ReaderOptions() +
                                                  " -show_streams -of default=nw=1 " + Quote(ReaderUrl(url)) +
                                                  " 2>" + Quote(err));
    if (errors) *errors = velktest::read_file(err);
    return velktest::ParseProbeEntries(out, {"index"});
  }

  // `ffmpeg -i URL -t 3 -f null -` in the background. FLV's times are
  // whole milliseconds: the pictures keep them (passthrough) in the
  // stream's own time base, so that ffmpeg checks the stream's times
  // rather than a frame rate it guessed from a live join, whose ticks can
  // put two pictures on one.
  std::unique_ptr<Background> StartDecode(const std::string& url) {
    const std::string output = type_ == 8 || type_ == 9 ? " -fps_mode passthrough -enc_time_base -1" : "";
    return std::make_unique<Background>("timeout 45 ffmpeg -nostdin -v error " + ReaderOptions() + " -i " +
                                            Quote(ReaderUrl(url)) + " -t 3" + output + " -f null -",
                                        root_ + "/decode.txt");
  }

  int port() const { return port_; }
  int type() const { return type_; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  int type_;
  int port_;
  std::unique_ptr<velktest::NginxServer> nginx_;
  std::unique_ptr<pushtest::PushServer> push_;
  std::unique_ptr<Background> demo_;
};

::testing::AssertionResult HasStreams(const std::vector<velktest::ProbeFields>& streams, const std::string& video,
                                      const std::string& audio, const std::string& errors) {
  bool v = false, a = false;
  std::string seen;
  for (const auto& s : streams) {
    auto get = [&](const char* k) {
      auto it = s.find(k);
      return it == s.end() ? std::string() : it->second;
    };
    seen += get("codec_name") + " " + get("width") + "x" + get("height") + " " + get("sample_rate") + " Hz " +
            get("channels") + " ch\n";
    if (get("codec_name") == ProbeName(video) && get("width") == "640" && get("height") == "480") v = true;
    if (get("codec_name") == ProbeName(audio) && get("sample_rate") == "48000" && get("channels") == "2") a = true;
  }
  if (v && a) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want " << ProbeName(video) << " 640x480 and " << ProbeName(audio)
                                       << " 48000 Hz stereo; ffprobe found:\n"
                                       << seen << "ffprobe said:\n"
                                       << errors;
}

class StreamAcceptBase : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffprobe", "ffmpeg", "curl"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    std::istringstream names(VELK_STREAMING_MODULE_NAMES);
    std::string name;
    while (std::getline(names, name, ','))
      if (!name.empty()) {
        ASSERT_TRUE(velktest::register_module(name)) << name;
      }
    // This machine's name resolves to loopback for the library.
    velktest::write_file(root_.path() + "/platform.ini", "[Network]\nHostAddress=127.0.0.1\n");
  }

  // Multicast types run in a child of this binary inside a network
  // namespace of its own: true when this process is not that child.
  static bool HandOver(int type) { return Multicast(type) && !std::getenv(kInNamespace); }
};

// Hands a multicast case over to a child in its own network namespace
// (or skips it, saying why) and ends the test here.
#define RUN_MULTICAST_IN_NAMESPACE(type)                                                          \
  if (HandOver(type)) {                                                                         \
    velktest::HandCurrentTestToNetNamespace(kInNamespace, root_.path() + "/namespace.txt", 180); \
    return;                                                                                     \
  }

// ---- 10 s of H.264 and AAC for each type ----

class StreamAccept : public StreamAcceptBase, public ::testing::WithParamInterface<int> {};

TEST_P(StreamAccept, ServesH264AndAacReadByFfprobeFfmpegAndCurl) {
  const int type = GetParam();
  RUN_MULTICAST_IN_NAMESPACE(type);
  if (type == 9 && !velktest::HaveNginxRtmp()) GTEST_SKIP() << "nginx with the RTMP module missing";
  if (type == 12 && !pushtest::PushServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
  StreamRun run(root_.path(), type);
  ASSERT_TRUE(run.StartServers()) << "nginx did not start";

  // A listening receiver is there before the first packet, so that it
  // decodes from the stream's start.
  std::unique_ptr<Background> decode;
  if (ReceiverListens(type)) {
    decode = run.StartDecode(run.ExpectedUrl());
    ASSERT_TRUE(velktest::WaitUdpPortBound(run.port(), kDeadlineMs)) << "ffmpeg did not bind";
  }
  run.StartDemo("h264", "aac", 10);
  const std::string url = run.WaitUrl();
  ASSERT_EQ(url, run.ExpectedUrl()) << run.DemoOutput();

  if (type == 6 || type == 12) {
    // The playlist or manifest is served once the first segments exist
    // (and lists them).
    const std::string cmd = "curl -s -m 10 -o " + Quote(root_.path() + "/index") +
                            " -w '%{http_code} %{content_type}' " + Quote(url);
    const std::string listed = type == 6 ? "#EXTINF" : "<S ";
    std::string answer, body;
    velktest::PollUntil(
        [&] {
          answer = velktest::run_capture(cmd);
          body = velktest::read_file(root_.path() + "/index");
          return answer.rfind("200 ", 0) == 0 && body.find(listed) != std::string::npos;
        },
        kDeadlineMs);
    if (type == 6) {
      EXPECT_EQ(answer, "200 application/vnd.apple.mpegurl");
      EXPECT_EQ(body.rfind("#EXTM3U", 0), 0u) << body;
    } else {
      EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;
      EXPECT_NE(body.find("<MPD"), std::string::npos) << body;
    }
  }

  if (!decode) {
    std::string errors;
    EXPECT_TRUE(HasStreams(run.Probe(url, &errors), "h264", "aac", errors));
    decode = run.StartDecode(url);
  }
  EXPECT_EQ(decode->Wait(kDeadlineMs), 0) << decode->Output();
  const std::string decodeErrors = JoinsMidStream(type) ? WithoutJoin(decode->Output()) : decode->Output();
  EXPECT_EQ(decodeErrors, "") << "ffmpeg -i " << url << " -t 3 -f null - reported errors";
  if (ReceiverListens(type)) {
    std::string errors;
    EXPECT_TRUE(HasStreams(run.Probe(url, &errors), "h264", "aac", errors));
  }

  EXPECT_EQ(run.WaitDemo(), 0) << run.DemoOutput();
  // The upload password goes to the server only: nothing the library or
  // its filters print carries it.
  if (type == 12) {
    EXPECT_EQ(run.DemoOutput().find(pushtest::kPassword), std::string::npos);
  }
  const std::vector<std::string> status = run.StatusLines();
  ASSERT_GE(status.size(), 5u) << run.DemoOutput();
  bool oneClient = false, bits = false;
  for (const std::string& l : status) {
    if (NoStatus(type)) {
      EXPECT_EQ(l, "status state=none(-1) clients=none(-1) bitrate=none(-1)");
      continue;
    }
    EXPECT_TRUE(IsNumber(Field(l, "state")) && IsNumber(Field(l, "clients")) && IsNumber(Field(l, "bitrate"))) << l;
    oneClient = oneClient || Field(l, "clients") == "1";
    bits = bits || std::atoll(Field(l, "bitrate").c_str()) > 0;
  }
  if (!NoStatus(type)) {
    EXPECT_TRUE(oneClient) << "no second with one client reading:\n" << run.DemoOutput();
    EXPECT_TRUE(bits) << "no bit rate reported:\n" << run.DemoOutput();
  }
}

std::string TypeName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"Tcp",  "Udp",     "UdpMulticast", "Rtp",  "RtpMulticast", "HttpTs", "Hls",
                                      "Rtsp", "HttpFlv", "Rtmp",         "Wmv",  "Ndi",          "Dash"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Types, StreamAccept, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12), TypeName);

// ---- 4 s of the other codecs ----

struct Variant {
  const char* name;
  int type;
  const char* video;
  const char* audio;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"RtmpMp3", 9, "h264", "mp3"},
    {"TcpMpeg2", 0, "mpeg2", "mpa"},
    {"UdpMpeg2", 1, "mpeg2", "mpa"},
    {"UdpMulticastMpeg2", 2, "mpeg2", "mpa"},
    {"RtpMpeg2", 3, "mpeg2", "mpa"},
    {"RtpMulticastMpeg2", 4, "mpeg2", "mpa"},
    {"HttpTsMpeg2", 5, "mpeg2", "mpa"},
    {"TcpH265", 0, "h265", "aac"},
    {"UdpH265", 1, "h265", "aac"},
    {"UdpMulticastH265", 2, "h265", "aac"},
    {"RtpH265", 3, "h265", "aac"},
    {"RtpMulticastH265", 4, "h265", "aac"},
    {"HttpTsH265", 5, "h265", "aac"},
};

class StreamVariant : public StreamAcceptBase, public ::testing::WithParamInterface<Variant> {};

TEST_P(StreamVariant, FfprobeFindsTheCodecs) {
  const Variant& v = GetParam();
  RUN_MULTICAST_IN_NAMESPACE(v.type);
  if (v.type == 9 && !velktest::HaveNginxRtmp()) GTEST_SKIP() << "nginx with the RTMP module missing";
  StreamRun run(root_.path(), v.type);
  ASSERT_TRUE(run.StartServers()) << "nginx did not start";
  // A listening ffprobe binds first; the others connect once it streams.
  std::unique_ptr<Background> probe;
  const std::string probeOut = root_.path() + "/probe.txt";
  if (ReceiverListens(v.type)) {
    probe = std::make_unique<Background>("timeout 45 ffprobe -v error " + run.ReaderOptions() +
                                             " -show_streams -of default=nw=1 " +
                                             Quote(run.ReaderUrl(run.ExpectedUrl())),
                                         probeOut);
    ASSERT_TRUE(velktest::WaitUdpPortBound(run.port(), kDeadlineMs)) << "ffprobe did not bind";
  }
  run.StartDemo(v.video, v.audio, 4);
  const std::string url = run.WaitUrl();
  ASSERT_EQ(url, run.ExpectedUrl()) << run.DemoOutput();
  if (probe) {
    EXPECT_EQ(probe->Wait(kDeadlineMs), 0);
    const std::string out = probe->Output();
    EXPECT_TRUE(HasStreams(velktest::ParseProbeEntries(out, {"index"}), v.video, v.audio, out));
  } else {
    std::string errors;
    EXPECT_TRUE(HasStreams(run.Probe(url, &errors), v.video, v.audio, errors));
  }
  EXPECT_EQ(run.WaitDemo(), 0) << run.DemoOutput();
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// ---- H.264 on a declared NVIDIA adapter ----

TEST_F(StreamAcceptBase, UdpStreamThroughNvencDecodes) {
  velktest::write_file(root_.path() + "/gpu.ini", "[Adapter 1]\nVendor=NVIDIA\nDescription=NVIDIA GeForce GTX 1080\n");
  StreamRun run(root_.path(), 1);
  ASSERT_TRUE(run.StartServers());
  std::unique_ptr<Background> decode = run.StartDecode(run.ExpectedUrl());
  ASSERT_TRUE(velktest::WaitUdpPortBound(run.port(), kDeadlineMs)) << "ffmpeg did not bind";
  run.StartDemo("h264", "aac", 4, {"--h264-device", "2"});
  ASSERT_EQ(run.WaitUrl(), run.ExpectedUrl()) << run.DemoOutput();
  EXPECT_EQ(run.WaitDemo(), 0) << run.DemoOutput();
  EXPECT_EQ(decode->Wait(kDeadlineMs), 0);
  const std::string log = velktest::read_file(root_.path() + "/gpu.log");
  EXPECT_NE(log.find("nvEncInitializeEncoder device=0 codec=h264 640x480"), std::string::npos) << log;
}

// The AMD list asks for H.264, not the filter's default HEVC.
TEST_F(StreamAcceptBase, UdpStreamThroughAmdDecodes) {
  velktest::write_file(root_.path() + "/gpu.ini", "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n");
  StreamRun run(root_.path(), 1);
  ASSERT_TRUE(run.StartServers());
  std::unique_ptr<Background> decode = run.StartDecode(run.ExpectedUrl());
  ASSERT_TRUE(velktest::WaitUdpPortBound(run.port(), kDeadlineMs)) << "ffmpeg did not bind";
  run.StartDemo("h264", "aac", 4, {"--h264-device", "4"});
  ASSERT_EQ(run.WaitUrl(), run.ExpectedUrl()) << run.DemoOutput();
  EXPECT_EQ(run.WaitDemo(), 0) << run.DemoOutput();
  EXPECT_EQ(decode->Wait(kDeadlineMs), 0);
  const std::string log = velktest::read_file(root_.path() + "/gpu.log");
  EXPECT_NE(log.find("amf AMFVideoEncoderVCE_AVC Init format=1 640x480"), std::string::npos) << log;
}

// ---- dumps ----

struct Dump {
  const char* name;
  int type;
  int firstType;      // configured first (-1: none)
  const char* file;   // in the common documents folder
  const char* absent; // a name that must not be there ("" none)
};

void PrintTo(const Dump& d, std::ostream* os) { *os << d.name; }

const Dump kDumps[] = {
    {"UdpTs", 1, -1, "velkdump.ts", ""},
    {"RtmpFlv", 9, -1, "velkdump.flv", ""},
    {"RtspElementaryTs", 7, -1, "velkdump.ts", ""},
    {"HttpTsThenFlv", 8, 5, "velkdump.flv", "velkdump.ts.flv"},
};

class StreamDump : public StreamAcceptBase, public ::testing::WithParamInterface<Dump> {};

TEST_P(StreamDump, WritesTheStream) {
  const Dump& d = GetParam();
  if (d.type == 9 && !velktest::HaveNginxRtmp()) GTEST_SKIP() << "nginx with the RTMP module missing";
  StreamRun run(root_.path(), d.type);
  ASSERT_TRUE(run.StartServers()) << "nginx did not start";
  std::unique_ptr<velktest::UdpCollector> receiver;
  if (d.type == 1) {
    receiver = std::make_unique<velktest::UdpCollector>(run.port());
    ASSERT_TRUE(receiver->ok());
  }
  std::vector<std::string> extra = {"--dump"};
  if (d.firstType >= 0) extra.insert(extra.end(), {"--first-type", std::to_string(d.firstType)});
  run.StartDemo("h264", "aac", 4, extra);
  const std::string folder = root_.path() + "/c/Users/Public/Documents/";
  const std::string file = folder + d.file;
  ASSERT_EQ(run.WaitUrl(), run.ExpectedUrl()) << run.DemoOutput();
  EXPECT_NE(run.DemoOutput().find("dump: " + file + "\n"), std::string::npos) << run.DemoOutput();
  ASSERT_EQ(run.WaitDemo(), 0) << run.DemoOutput();

  ASSERT_TRUE(velktest::file_exists(file)) << file;
  if (*d.absent) {
    EXPECT_FALSE(velktest::file_exists(folder + d.absent));
  }
  if (receiver) {
    // Every datagram the sink sent is in the file, and nothing else.
    const std::string dumped = velktest::read_file(file);
    ASSERT_GT(dumped.size(), 100000u);
    velktest::PollUntil([&] { return receiver->Size() >= dumped.size(); }, 10000);
    const std::string got = receiver->Bytes();
    EXPECT_EQ(got.size(), dumped.size());
    EXPECT_TRUE(got == dumped) << "the dump differs from what the receiver got";
    return;
  }
  std::string errors;
  const std::string out = velktest::run_capture("ffprobe -v error -show_streams -of default=nw=1 " + Quote(file) +
                                                " 2>" + Quote(root_.path() + "/err.txt"));
  EXPECT_TRUE(HasStreams(velktest::ParseProbeEntries(out, {"index"}), "h264", "aac",
                         velktest::read_file(root_.path() + "/err.txt")));
}

INSTANTIATE_TEST_SUITE_P(Dumps, StreamDump, ::testing::ValuesIn(kDumps),
                         [](const ::testing::TestParamInfo<Dump>& info) { return std::string(info.param.name); });

}  // namespace
