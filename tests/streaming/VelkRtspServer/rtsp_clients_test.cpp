// The RTSP server library as an application runs it: a server on a free
// port with one stream ("live": H.264 on 96, AAC on 97) fed in real time
// from a thread with an ffmpeg-made clip, read by real clients (ffprobe,
// ffmpeg, GStreamer's rtspsrc, VLC), its packets checked on the wire with
// tshark, and a load of 1000+ sessions from our own load client.
//
// The clip: libx264 640x360 at 25 fps, ~500 kbit/s, four slices per frame
// (so that small slices travel in STAP-A and large ones in FU-A), Annex B
// without access unit delimiters, split into access units here; AAC-LC
// 48 kHz stereo 64 kbit/s in ADTS frames whose 7-byte headers are turned
// into 9-byte ones with protection_absent 0 and a zero CRC word (ffmpeg's
// ADTS muxer writes no CRC; readers skip the word without checking it).
#include <gtest/gtest.h>
#include <unistd.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelkRtspServer.h"
#include "access_units.h"
#include "probe.h"
#include "raw_http.h"
#include "rtsp_load_client.h"
#include "testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kFps = 25;
constexpr int kFrameMs = 1000 / kFps;
constexpr int kSampleRate = 48000;
constexpr int kClipMs = 10000;   // one pass of the clip; the pusher loops it
constexpr uint32_t kBaseMs = 1000;  // time stamp of the first unit
const char* const kName = "live";

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Waits for `cond` up to `ms`; true when it held.
template <typename F>
bool WaitFor(F cond, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int OpenDescriptors() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

std::string ReadAll(const std::string& path) { return velktest::read_file(path); }

// The clip as the pusher sends it.
struct Clip {
  std::string dir;
  std::vector<Bytes> video;  // access units, Annex B
  std::vector<Bytes> audio;  // ADTS frames with 9-byte headers
  std::set<int> audio_raw_sizes;  // frame lengths less their header
  std::string error;
};

// ADTS frames with the CRC word added (zero).
bool SplitAdts(const std::string& es, std::vector<Bytes>* frames, std::set<int>* raw_sizes) {
  size_t i = 0;
  while (i + 7 <= es.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(es.data()) + i;
    if (p[0] != 0xff || (p[1] & 0xf0) != 0xf0) return false;
    const bool absent = p[1] & 1;
    const size_t hl = absent ? 7 : 9;
    const size_t len = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    if (len < hl || i + len > es.size()) return false;
    const size_t raw = len - hl;
    const size_t out_len = raw + 9;
    Bytes f(p, p + 7);
    f[1] &= 0xfe;  // protection_absent 0
    f[3] = static_cast<uint8_t>((f[3] & 0xfc) | ((out_len >> 11) & 3));
    f[4] = static_cast<uint8_t>(out_len >> 3);
    f[5] = static_cast<uint8_t>((f[5] & 0x1f) | ((out_len & 7) << 5));
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), p + hl, p + len);
    frames->push_back(std::move(f));
    raw_sizes->insert(static_cast<int>(raw));
    i += len;
  }
  return i == es.size() && !frames->empty();
}

Clip MakeClip() {
  Clip c;
  char tmpl[] = "/tmp/rtspclients.XXXXXX";
  if (!mkdtemp(tmpl)) {
    c.error = "mkdtemp";
    return c;
  }
  c.dir = tmpl;
  const std::string v = c.dir + "/clip.h264", a = c.dir + "/clip.aac";
  const std::string log = velktest::Shell(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 10 -c:v libx264 -preset veryfast "
      "-b:v 500k -maxrate 600k -bufsize 600k -g 50 -bf 0 -pix_fmt yuv420p "
      "-x264-params slices=4:aud=0:scenecut=0 -f h264 " + velktest::Quote(v) +
      " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -ac 2 -c:a aac -b:a 64k "
      "-f adts " + velktest::Quote(a));
  c.video = velktest::SplitAccessUnits(ReadAll(v));
  if (!SplitAdts(ReadAll(a), &c.audio, &c.audio_raw_sizes)) c.error = "bad ADTS stream. " + log;
  if (c.video.size() < 200) c.error = "too few video units (" + std::to_string(c.video.size()) + "). " + log;
  // Whole clip passes only: as many audio frames as fit in kClipMs.
  const size_t audio_frames = static_cast<size_t>(kClipMs * kSampleRate / 1024 / 1000);
  if (c.audio.size() > audio_frames) c.audio.resize(audio_frames);
  if (c.video.size() > static_cast<size_t>(kClipMs / kFrameMs)) c.video.resize(kClipMs / kFrameMs);
  return c;
}

Clip* g_clip = nullptr;

// The server with the stream, and the pushing thread.
class RtspClients : public velktest::RootTest {
 protected:
  static void SetUpTestSuite() {
    if (!velktest::have_tool("ffmpeg")) return;
    g_clip = new Clip(MakeClip());
  }
  static void TearDownTestSuite() {
    if (g_clip && !g_clip->dir.empty()) std::filesystem::remove_all(g_clip->dir);
    delete g_clip;
    g_clip = nullptr;
  }

  void SetUp() override {
    if (!g_clip) GTEST_SKIP() << "no ffmpeg to make the clip";
    ASSERT_TRUE(g_clip->error.empty()) << g_clip->error;
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    winsock_ = true;
    port_ = rawhttp::FreePort();
    ASSERT_GT(port_, 0);
    ASSERT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerInit(&server_, "", port_, VLQ_RTSP_MAX_CLIENTS));
    streamer_ = VelkRtspServerAddUri(server_, Name());
    ASSERT_NE(streamer_, nullptr);
    VLQ_RTSP_PAYLOAD_INFO video{500, 0, 0}, audio{64, kSampleRate, 2};
    ASSERT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerAddPayloadType(streamer_, VLQ_RTSP_MEDIA_VIDEO, &video_pt_, &video));
    ASSERT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerAddPayloadType(streamer_, VLQ_RTSP_MEDIA_AUDIO, &audio_pt_, &audio));
    ASSERT_EQ(96, video_pt_);
    ASSERT_EQ(97, audio_pt_);
    pusher_ = std::thread([this] { Push(); });
    // Ready once both tracks have their parameters.
    ASSERT_TRUE(WaitFor([this] { return Status(VLQ_RTSP_STATUS_STATE) != VLQ_RTSP_STATE_NOT_READY; }, 20000))
        << "the stream never became ready";
  }

  void TearDown() override {
    stop_ = true;
    if (pusher_.joinable()) pusher_.join();
    if (server_) {
      EXPECT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerUninit(server_));
    }
    server_ = nullptr;
    if (winsock_) WSACleanup();
  }

  // Every unit at its time: video every 40 ms, audio every 1024 samples,
  // the clip looped with time stamps going on.
  void Push() {
    const auto start = Clock::now();
    size_t vi = 0, ai = 0;
    uint32_t loop = 0;
    const Clip& c = *g_clip;
    while (!stop_) {
      const uint32_t off = kBaseMs + loop * kClipMs;
      const uint32_t vt = off + static_cast<uint32_t>(vi * kFrameMs);
      const uint32_t at = off + static_cast<uint32_t>(std::llround(ai * 1024 * 1000.0 / kSampleRate));
      const bool video = vi < c.video.size() && (ai >= c.audio.size() || vt <= at);
      if (vi >= c.video.size() && ai >= c.audio.size()) {
        vi = ai = 0;
        ++loop;
        continue;
      }
      const uint32_t t = video ? vt : at;
      const auto when = start + std::chrono::milliseconds(t - kBaseMs);
      while (!stop_ && Clock::now() < when) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (stop_) break;
      const Bytes& u = video ? c.video[vi++] : c.audio[ai++];
      VelkRtspServerPushData(streamer_, video ? video_pt_ : audio_pt_, u.data(), static_cast<int>(u.size()), t);
      if (video) {
        last_video_ms_ = t;
        ++video_pushed_;
      }
    }
  }

  int64_t Status(uint32_t item) {
    VLQ_RTSP_STATUS s{item, 0};
    if (VelkRtspServerGetStatus(streamer_, &s) != VLQ_RTSP_EC_SUCCESS) return -1;
    return item == VLQ_RTSP_STATUS_BITRATE ? static_cast<int64_t>(s.ullValue)
                                           : static_cast<int32_t>(static_cast<uint32_t>(s.ullValue));
  }

  virtual const char* Name() const { return kName; }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + Name(); }
  std::string Tmp(const std::string& file) const { return g_clip->dir + "/" + file; }

  void* server_ = nullptr;
  void* streamer_ = nullptr;
  int video_pt_ = 0, audio_pt_ = 0;
  int port_ = 0;
  bool winsock_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> last_video_ms_{0};
  std::atomic<uint64_t> video_pushed_{0};
  std::thread pusher_;
};

// The non-empty lines of a log.
std::string NonEmptyLines(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    out += line + "\n";
  }
  return out;
}

TEST_F(RtspClients, FfprobeFindsH264AndAac) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  const auto streams = velktest::ProbeStreams(Url(), "-rtsp_transport udp -timeout 10000000");
  ASSERT_EQ(2u, streams.size());
  std::map<std::string, velktest::ProbeFields> by_type;
  for (const auto& s : streams) by_type[s.at("codec_type")] = s;
  EXPECT_EQ("h264", by_type["video"]["codec_name"]);
  EXPECT_EQ("640", by_type["video"]["width"]);
  EXPECT_EQ("360", by_type["video"]["height"]);
  EXPECT_EQ("aac", by_type["audio"]["codec_name"]);
  EXPECT_EQ("48000", by_type["audio"]["sample_rate"]);
  EXPECT_EQ("2", by_type["audio"]["channels"]);
}

TEST_F(RtspClients, FfmpegDecodesEveryFrameCleanly) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  constexpr int kSeconds = 8;
  const std::string md5 = Tmp("ffmpeg.framemd5"), err = Tmp("ffmpeg.err");
  velktest::run_capture("timeout 40 ffmpeg -nostdin -v error -rtsp_transport udp -timeout 10000000 -i " + Url() +
                  " -map 0:v -map 0:a -t " + std::to_string(kSeconds) + " -f framemd5 -y " + velktest::Quote(md5) +
                  " 2> " + velktest::Quote(err));
  const std::string log = NonEmptyLines(ReadAll(err));
  EXPECT_TRUE(log.empty()) << log;
  // framemd5 lines: stream index, dts, pts, duration, size, hash.
  std::istringstream in(ReadAll(md5));
  std::string line;
  std::vector<int64_t> pts[2];
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    int index = -1;
    long long dts = 0, pt = 0;
    if (std::sscanf(line.c_str(), "%d, %lld, %lld", &index, &dts, &pt) == 3 && (index == 0 || index == 1))
      pts[index].push_back(pt);
  }
  // Video starts at the first IDR (one every 2 s), audio at once: every
  // video frame from there on, one frame time apart.
  const int want_video = (kSeconds - 2) * kFps, want_audio = kSeconds * kSampleRate / 1024;
  EXPECT_GE(static_cast<int>(pts[0].size()), want_video * 95 / 100);
  EXPECT_LE(static_cast<int>(pts[0].size()), kSeconds * kFps + 3);
  // (The first step may jump: ffmpeg lays its time line on the sender
  // reports once the first one is read.)
  ASSERT_GE(pts[0].size(), 3u);
  const int64_t step = pts[0][2] - pts[0][1];
  EXPECT_GT(step, 0);
  for (size_t i = 2; i < pts[0].size(); ++i) {
    EXPECT_EQ(step, pts[0][i] - pts[0][i - 1]) << "video frame " << i;
  }
  EXPECT_GE(static_cast<int>(pts[1].size()), want_audio * 9 / 10);
  EXPECT_LE(static_cast<int>(pts[1].size()), want_audio + 5);
}

// rtspsrc resolves the tracks' "trackID=N" against the Content-Base of
// the description, so a named stream sets up too.
TEST_F(RtspClients, GstreamerDepayloadsBothTracks) {
  if (!velktest::have_tool("gst-launch-1.0")) GTEST_SKIP() << "no gst-launch-1.0";
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  const std::string out = Tmp("gst.mkv");
  // SIGINT after 8 s: -e turns it into an end of stream, so the file is closed properly.
  const std::string log = velktest::Shell(
      "timeout -s INT 8 gst-launch-1.0 -e rtspsrc location=" + Url() +
      " protocols=udp latency=300 name=s "
      "s. ! queue ! rtph264depay ! h264parse ! queue ! mux. "
      "s. ! queue ! rtpmp4gdepay ! aacparse ! queue ! mux. "
      "matroskamux name=mux ! filesink location=" + velktest::Quote(out));
  const auto streams = velktest::ProbeStreams(out);
  std::set<std::string> codecs;
  for (const auto& s : streams) codecs.insert(s.count("codec_name") ? s.at("codec_name") : "");
  EXPECT_TRUE(codecs.count("h264")) << log;
  EXPECT_TRUE(codecs.count("aac")) << log;
  EXPECT_GT(velktest::CountFrames(out, "v:0"), 3 * kFps) << log;
  EXPECT_GT(velktest::CountFrames(out, "a:0"), 3 * kSampleRate / 1024) << log;
}

TEST_F(RtspClients, VlcRecordsBothTracks) {
  if (!velktest::have_tool("cvlc")) GTEST_SKIP() << "no cvlc (Debian packages no live555, VLC's RTSP client)";
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  // VLC reads RTSP through its live555 module; Debian's VLC is built without it.
  const std::string modules = velktest::Shell("cvlc --list 2>/dev/null | grep -i live555");
  if (!Has(modules, "live555")) GTEST_SKIP() << "this VLC has no RTSP client module (live555)";
  const std::string dir = Tmp("vlc");
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  const std::string out = dir + "/out.ts";
  const std::string as_nobody = getuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const std::string log = velktest::Shell("cd " + velktest::Quote(dir) + " && HOME=" + velktest::Quote(dir) +
                                          " timeout 30 " + as_nobody + "cvlc -I dummy --no-audio-output " + Url() +
                                          " --rtsp-timeout=10 --sout '#std{access=file,mux=ts,dst=" + out +
                                          "}' --run-time 8 vlc://quit");
  const auto streams = velktest::ProbeStreams(out);
  std::set<std::string> codecs;
  for (const auto& s : streams) codecs.insert(s.count("codec_name") ? s.at("codec_name") : "");
  EXPECT_TRUE(codecs.count("h264")) << log;
  EXPECT_TRUE(codecs.count("aac")) << log;
}

// One packet of the capture as tshark dissected it.
struct WirePacket {
  double time = 0;
  int seq = -1;
  bool marker = false;
  uint32_t rtp_time = 0;
  int pt = -1;
  Bytes payload;
  std::vector<int> rtcp_types;
};

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ':' || hex[i] == ',') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  size_t b = 0;
  for (;;) {
    size_t e = line.find('\t', b);
    f.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return f;
}

// The RTP packets sent to `port` (decoded as RTP) and the RTCP ones sent to port + 1.
std::vector<WirePacket> ReadCapture(const std::string& pcap, int port, bool rtcp, std::string* log) {
  const int p = rtcp ? port + 1 : port;
  const std::string fields = rtcp ? "-e frame.time_relative -e rtcp.pt"
                                  : "-e frame.time_relative -e rtp.seq -e rtp.marker -e rtp.timestamp "
                                    "-e rtp.p_type -e rtp.payload";
  const std::string cmd = "tshark -n -r " + velktest::Quote(pcap) + " -d udp.port==" + std::to_string(p) +
                          (rtcp ? ",rtcp" : ",rtp") + " -Y 'udp.dstport==" + std::to_string(p) +
                          "' -T fields -E separator=/t " + fields + " 2>/dev/null";
  const std::string text = velktest::run_capture(cmd);
  if (log && rtcp) *log += text;
  std::istringstream in(text);
  std::vector<WirePacket> out;
  std::string line;
  while (std::getline(in, line)) {
    auto f = SplitTabs(line);
    WirePacket w;
    w.time = std::atof(f[0].c_str());
    if (rtcp) {
      if (f.size() > 1) {
        std::stringstream types(f[1]);
        std::string t;
        while (std::getline(types, t, ',')) w.rtcp_types.push_back(std::atoi(t.c_str()));
      }
    } else {
      if (f.size() < 6) continue;
      w.seq = std::atoi(f[1].c_str());
      w.marker = f[2] == "1" || f[2] == "True";
      w.rtp_time = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
      w.pt = std::atoi(f[4].c_str());
      w.payload = FromHex(f[5]);
    }
    out.push_back(std::move(w));
  }
  if (log) *log += cmd + ": " + std::to_string(out.size()) + " packets\n";
  return out;
}

TEST_F(RtspClients, TsharkSeesWellFormedRtpAndReports) {
  if (!velktest::have_tool("tshark")) GTEST_SKIP() << "no tshark";
  if (getuid() != 0 && !Has(velktest::Shell("tshark -D"), "Loopback"))
    GTEST_SKIP() << "no capture rights on the loopback";
  const std::string pcap = Tmp("rtp.pcapng"), tlog = Tmp("tshark.log");
  std::thread capture([&] {
    velktest::run_capture("timeout 60 tshark -i lo -f udp -a duration:20 -w " + velktest::Quote(pcap) + " 2> " +
                    velktest::Quote(tlog));
  });
  const bool capturing = WaitFor([&] { return Has(ReadAll(tlog), "Capture started"); }, 20000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the filter in place
  rtspload::LoadClient client;
  rtspload::Options o;
  o.port = port_;
  o.name = kName;
  bool ran = false;
  if (capturing && client.AddSessions(o, 1) == 1) ran = client.RunFor(13000);
  const rtspload::SessionStats s = client.Session(0);
  client.Teardown();
  capture.join();
  ASSERT_TRUE(capturing) << ReadAll(tlog);
  ASSERT_TRUE(ran) << s.error;
  const rtspload::TrackStats* v = s.Track("video");
  const rtspload::TrackStats* a = s.Track("audio");
  ASSERT_TRUE(v && a);

  std::string log;
  auto video = ReadCapture(pcap, v->client_rtp_port, false, &log);
  auto audio = ReadCapture(pcap, a->client_rtp_port, false, &log);
  ASSERT_GT(video.size(), 200u) << log;
  ASSERT_GT(audio.size(), 300u) << log;

  // Video: no gaps; a marker at the end of every NAL unit and therefore on
  // the last packet of every access unit; FU-A fragments in order with
  // their start and end bits; STAP-A packets whose units add up.
  int fu_series = 0, stap = 0, single = 0, open_fu = -1;
  int au_one_mark = 0, aus = 0;
  std::map<uint32_t, int> marks_per_au;
  for (size_t i = 0; i < video.size(); ++i) {
    const WirePacket& w = video[i];
    ASSERT_EQ(96, w.pt);
    if (i > 0) {
      ASSERT_EQ((video[i - 1].seq + 1) & 0xffff, w.seq) << "sequence gap at packet " << i;
    }
    ASSERT_FALSE(w.payload.empty());
    const int type = w.payload[0] & 0x1f;
    if (w.marker) ++marks_per_au[w.rtp_time];
    // The marker ends the access unit: on its last packet and on no other.
    const bool last_of_au = i + 1 == video.size() || video[i + 1].rtp_time != w.rtp_time;
    if (i + 1 < video.size()) {
      EXPECT_EQ(last_of_au, w.marker) << "marker at packet " << i;
    }
    if (type == 28) {
      ASSERT_GE(w.payload.size(), 3u);
      const bool start = w.payload[1] & 0x80, end = w.payload[1] & 0x40;
      EXPECT_FALSE(start && end) << i;
      if (start) {
        EXPECT_EQ(-1, open_fu) << "FU-A started inside another at packet " << i;
        open_fu = w.payload[1] & 0x1f;
        ++fu_series;
      } else if (open_fu < 0) {
        // The capture may begin inside a series only before the first key packet.
        EXPECT_LT(fu_series, 1) << "FU-A fragment without a start at packet " << i;
      } else {
        EXPECT_EQ(open_fu, w.payload[1] & 0x1f) << i;
      }
      if (end) open_fu = -1;
    } else {
      EXPECT_EQ(-1, open_fu) << "FU-A series cut at packet " << i;
      open_fu = -1;
      if (type == 24) {
        ++stap;
        size_t k = 1;
        int units = 0;
        while (k + 2 <= w.payload.size()) {
          const size_t len = (size_t(w.payload[k]) << 8) | w.payload[k + 1];
          ASSERT_GT(len, 0u);
          k += 2 + len;
          ++units;
        }
        EXPECT_EQ(w.payload.size(), k) << "STAP-A units overrun at packet " << i;
        EXPECT_GE(units, 2) << i;
      } else {
        EXPECT_TRUE(type >= 1 && type <= 23) << type;
        ++single;
      }
    }
    EXPECT_LE(w.payload.size() + 12, 1412u);
  }
  for (const auto& [ts, marks] : marks_per_au) {
    ++aus;
    if (marks == 1) ++au_one_mark;
  }
  EXPECT_EQ(aus, au_one_mark) << "access units with more than one marked packet";
  EXPECT_GT(fu_series, 0);
  EXPECT_GT(stap, 0) << "no small slices aggregated";
  // 13 s at 25 fps, minus the wait for the first key packet.
  EXPECT_GE(aus, 10 * kFps);
  EXPECT_GT(single, 0);

  // Audio: no gaps, every packet one whole AU: AU-headers-length 16, then
  // size (13 bits) and index 0, the size that of a pushed frame's payload.
  for (size_t i = 0; i < audio.size(); ++i) {
    const WirePacket& w = audio[i];
    ASSERT_EQ(97, w.pt);
    if (i > 0) {
      ASSERT_EQ((audio[i - 1].seq + 1) & 0xffff, w.seq) << "sequence gap at packet " << i;
    }
    ASSERT_GE(w.payload.size(), 5u);
    EXPECT_TRUE(w.marker);
    EXPECT_EQ(0, w.payload[0]);
    EXPECT_EQ(16, w.payload[1]);
    const int size = (w.payload[2] << 5) | (w.payload[3] >> 3);
    EXPECT_EQ(0, w.payload[3] & 7);
    EXPECT_EQ(static_cast<int>(w.payload.size()) - 4, size) << i;
    EXPECT_TRUE(g_clip->audio_raw_sizes.count(size)) << "AU size " << size << " was never pushed";
    if (i > 0) {
      const uint32_t d = w.rtp_time - audio[i - 1].rtp_time;
      // Samples of the time stamp step: 21 or 22 ms, 37 ms where the clip loops.
      EXPECT_TRUE(d >= 1000 && d <= 1800) << "audio RTP time step " << d << " at " << i;
    }
  }

  // Sender reports on both tracks: one with the first packet, then one about every 5 s.
  for (const rtspload::TrackStats* t : {v, a}) {
    auto rtcp = ReadCapture(pcap, t->client_rtp_port, true, &log);
    std::vector<double> sr;
    for (const WirePacket& w : rtcp)
      if (std::find(w.rtcp_types.begin(), w.rtcp_types.end(), 200) != w.rtcp_types.end()) sr.push_back(w.time);
    ASSERT_GE(sr.size(), 2u) << t->media << "\n" << log;
    for (size_t i = 1; i < sr.size(); ++i) {
      EXPECT_GE(sr[i] - sr[i - 1], 4.9) << t->media;
      EXPECT_LE(sr[i] - sr[i - 1], 8.0) << t->media;
    }
    // The client's count; the capture may miss the first report, which
    // comes with the first packet, when it starts a moment late.
    EXPECT_LE(sr.size(), t->rtcp_sr) << t->media << "\n" << log;
    EXPECT_GE(sr.size() + 1, t->rtcp_sr) << t->media << "\n" << log;
  }
}

// 1000 playing sessions for 20 s, 100 more that only set up, then 24 more
// playing up to the limit of 1024, one refused, and everything torn down.
TEST_F(RtspClients, RtspLoadThousandSessions) {
  constexpr int kPlaying = 1000, kWaiting = 100, kMore = 24;
  const int fds_before = OpenDescriptors();
  {
    rtspload::LoadClient client;
    rtspload::Options o;
    o.port = port_;
    o.name = kName;
    o.timeout_ms = 30000;
    const auto t0 = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    ASSERT_EQ(kPlaying, client.AddSessions(o, kPlaying)) << client.Session(0).error;
    std::printf("[ load     ] %d sessions playing after %.1f s\n", kPlaying, seconds());
    rtspload::Options idle = o;
    idle.play = false;
    ASSERT_EQ(kWaiting, client.AddSessions(idle, kWaiting));
    std::printf("[ load     ] %d more set up after %.1f s\n", kWaiting, seconds());
    EXPECT_TRUE(WaitFor([&] { return Status(VLQ_RTSP_STATUS_CLIENTS) == kPlaying; }, 15000))
        << Status(VLQ_RTSP_STATUS_CLIENTS);
    const double rx0 = client.ReceiverCpuSeconds();
    const auto r0 = Clock::now();
    EXPECT_TRUE(client.RunFor(20000));
    const uint32_t pushed_ms = last_video_ms_;
    std::printf("[ load     ] received for %.1f s, the client's thread at %.0f%% of a core\n", seconds(),
                100 * (client.ReceiverCpuSeconds() - rx0) /
                    std::chrono::duration<double>(Clock::now() - r0).count());
    const auto snap = client.Snapshot();
    ASSERT_EQ(static_cast<size_t>(kPlaying + kWaiting), snap.size());
    int bad = 0;
    int64_t worst_lag = 0;
    for (int i = 0; i < kPlaying && bad < 10; ++i) {
      const auto& s = snap[i];
      const rtspload::TrackStats* v = s.Track("video");
      const rtspload::TrackStats* a = s.Track("audio");
      ASSERT_TRUE(v && a) << i;
      const bool ok = v->started && a->started && v->gaps == 0 && a->gaps == 0 && v->out_of_order == 0 &&
                      a->out_of_order == 0 && v->bad == 0 && a->bad == 0;
      // Units pushed since its first key packet against units received
      // (the video RTP clock is the pushed milliseconds times 90): the
      // waiting sessions must not hold the stream back. A sender that
      // spent even 1 ms per waiting client and packet would deliver a
      // fraction of them; a busy machine may lag by a few seconds.
      const int64_t received = v->started ? (v->last_rtp_time - v->first_rtp_time) / (90 * kFrameMs) + 1 : 0;
      const int64_t pushed = v->started ? (int64_t(pushed_ms) - v->first_rtp_time / 90) / kFrameMs + 1 : 0;
      const bool in_step = v->started && received * 10 >= pushed * 9;
      worst_lag = std::max(worst_lag, pushed - received);
      if (!ok || !in_step) {
        ++bad;
        ADD_FAILURE() << "session " << i << ": video started " << v->started << " packets " << v->packets
                      << " gaps " << v->gaps << " late " << v->out_of_order << " units " << received << " of "
                      << pushed << "; audio started " << a->started << " packets " << a->packets << " gaps "
                      << a->gaps << " late " << a->out_of_order;
      }
      if (ok) {
        EXPECT_GE(v->rtcp_sr, 3u) << i;
      }
    }
    std::printf("[ load     ] the furthest behind of the playing sessions: %lld video units\n",
                static_cast<long long>(worst_lag));
    for (int i = kPlaying; i < kPlaying + kWaiting; ++i)
      for (const auto& t : snap[i].tracks) EXPECT_EQ(0u, t.packets + t.before_key) << "waiting session " << i;

    // Up to the limit, then one more is refused at SETUP.
    EXPECT_EQ(kMore, client.AddSessions(o, kMore));
    EXPECT_TRUE(WaitFor([&] { return Status(VLQ_RTSP_STATUS_CLIENTS) == kPlaying + kMore; }, 15000))
        << Status(VLQ_RTSP_STATUS_CLIENTS);
    EXPECT_EQ(0, client.AddSessions(o, 1));
    const auto refused = client.Session(client.size() - 1);
    ASSERT_FALSE(refused.tracks.empty());
    EXPECT_EQ(403, refused.tracks[0].setup_status);

    const int torn = client.Teardown(32, 60000);
    if (torn != kPlaying + kWaiting + kMore) {
      std::map<std::string, int> outcome;
      const auto all = client.Snapshot();
      for (size_t i = 0; i < all.size(); ++i)
        ++outcome[(i < kPlaying ? "playing " : i < kPlaying + kWaiting ? "waiting " : "more ") +
                  std::to_string(all[i].teardown_status)];
      std::string text;
      for (const auto& [k, n] : outcome) text += k + ": " + std::to_string(n) + "\n";
      ADD_FAILURE() << "TEARDOWN answered 200 for " << torn << " sessions of " << kPlaying + kWaiting + kMore
                    << "\n" << text;
    }
    std::printf("[ load     ] torn down after %.1f s\n", seconds());
    EXPECT_TRUE(WaitFor([&] { return Status(VLQ_RTSP_STATUS_CLIENTS) == 0; }, 30000))
        << Status(VLQ_RTSP_STATUS_CLIENTS);
  }
  // The server closes the connections' sockets as their threads see the close.
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == fds_before; }, 30000))
      << OpenDescriptors() << " descriptors open, " << fds_before << " before";
}

}  // namespace
