// The RTSP server library read by real clients: ffprobe, ffmpeg,
// GStreamer's rtspsrc and VLC.
#include "rtsp_clients_fixture.h"

namespace {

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

// A refusal answers with the request's CSeq, so ffmpeg reports the
// server's status for a stream that is not there rather than a reply it
// cannot match ("CSeq 3 expected, 0 received"). The bytes of each refusal
// are checked on a plain socket in the request tests.
TEST_F(RtspClients, FfmpegReadsTheRefusalOfAMissingStream) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port_) + "/nosuch";
  const std::string err =
      velktest::Shell("timeout 30 ffmpeg -nostdin -v error -timeout 10000000 -i " + url + " -t 1 -f null - 2>&1");
  EXPECT_TRUE(Has(err, "404 Not Found")) << err;
  EXPECT_FALSE(Has(err, "CSeq")) << err;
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

}  // namespace
