// The three stream types end to end: HLS files served to ffprobe and curl,
// HTTP-TS bodies to many raw clients and to a decoder that joins late,
// HTTP-FLV bodies cut at random places to raw clients and to ffmpeg, and
// the state, client count and send rate the status interface reports.
// The platform's headers go before the system's (which define names the
// platform declares).
#include "sink_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "probe.h"

extern char** environ;

using namespace sinktest;
namespace fs = std::filesystem;

namespace {

std::string Str(const Bytes& b, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, b.size());
  return std::string(b.begin() + long(from), b.begin() + long(to));
}

std::string WriteScratch(const std::string& name, const std::string& data) {
  const std::string path = ScratchFolder("out") + "/" + name;
  velktest::write_file(path, data);
  return path;
}

// bytes[from, to) pushed, cut after each of `cuts` that falls inside.
bool PushCutRange(Sink& sink, const Bytes& bytes, const std::vector<size_t>& cuts, size_t from, size_t to) {
  size_t at = from;
  for (size_t cut : cuts) {
    if (cut <= at) continue;
    if (cut >= to) break;
    if (sink.Push(bytes.data() + at, cut - at) != S_OK) return false;
    at = cut;
  }
  return at >= to || sink.Push(bytes.data() + at, to - at) == S_OK;
}

// A program in the background, stdin and stdout on /dev/null, stderr into
// a file; killed at the end if it is still running.
class Background {
 public:
  Background(std::vector<std::string> args, const std::string& err_path) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Background() { Wait(0); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Exit status once it ended by itself within `ms`; -1 when it had to be
  // killed.
  int Wait(int ms) {
    if (pid_ <= 0) return status_;
    const int64_t deadline = rawhttp::NowMs() + ms;
    int st = 0;
    for (;;) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
      }
      if (rawhttp::NowMs() >= deadline) break;
      usleep(5000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -2;
};

class HttpSinkStream : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterSink());
    port_ = rawhttp::FreePort();
    ASSERT_NE(0, port_);
  }
  int port_ = 0;
};

// ---- HLS ----

struct HlsCase {
  const char* name;
  // Empty: the default folder below the temporary folder.
  std::u16string folder;
};
void PrintTo(const HlsCase& c, std::ostream* os) { *os << c.name; }

class HttpSinkStreamHls : public HttpSinkStream, public ::testing::WithParamInterface<HlsCase> {};

// Playlist and segments written by the segmenter are served whole, byte
// for byte as on disk, with their types; Stop takes every file away.
TEST_P(HttpSinkStreamHls, ServesSegmenterFilesAndRemovesThemAtStop) {
  const HlsCase& c = GetParam();
  // Where the files are looked for (a configured folder is not created by
  // the filter).
  std::string below = HostTempFolder() + "/VelkHLS";
  if (!c.folder.empty()) {
    below = HostPath(c.folder);
    fs::create_directories(below);
  }
  Sink sink(VLQ_HTTP_SINK_HLS, port_, u"test", c.folder);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.cfg()->SetSegmentDuration(4000));
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_TRUE(sink.PushRange(AvTs(), 188 * 7));

  // One playlist, in the stream's folder.
  std::vector<std::string> files = HlsFilesBelow(below);
  std::vector<std::string> playlists;
  for (const auto& f : files)
    if (fs::path(f).filename() == "index.m3u8") playlists.push_back(f);
  ASSERT_EQ(1u, playlists.size()) << ::testing::PrintToString(files);
  const fs::path folder = fs::path(below) / fs::path(playlists[0]).parent_path();
  const std::string playlist = velktest::read_file((folder / "index.m3u8").string());
  const std::vector<std::string> segments = PlaylistSegments(playlist);
  // 20 s cut at key frames into 4 s segments; the last one is still open.
  ASSERT_GE(segments.size(), 4u) << playlist;

  // curl fetches the playlist and every listed segment in one run.
  std::vector<std::string> names = {"index.m3u8"};
  names.insert(names.end(), segments.begin(), segments.end());
  const std::string out = ScratchFolder("curl");
  std::string cmd =
      "curl -sS --max-time 20 -w '%{http_code}|%{content_type}|%header{content-length}|%{size_download}\\n'";
  for (const auto& n : names) cmd += " -o " + velktest::Quote(out + "/" + n) + " " + Url(port_, "/test/" + n);
  const std::string report = velktest::Shell(cmd);
  std::vector<std::string> lines;
  for (size_t at = 0; at < report.size();) {
    const size_t end = report.find('\n', at);
    lines.push_back(report.substr(at, end - at));
    at = end == std::string::npos ? report.size() : end + 1;
  }
  ASSERT_EQ(names.size(), lines.size()) << report;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string disk = (folder / names[i]).string();
    const std::string size = std::to_string(fs::file_size(disk));
    const std::string type = i == 0 ? "application/vnd.apple.mpegurl" : "video/MP2T";
    EXPECT_EQ("200|" + type + "|" + size + "|" + size, lines[i]);
    EXPECT_EQ(0, velktest::run_program("/usr/bin/cmp", {"-s", disk, out + "/" + names[i]}));
  }

  // A player finds both streams through the playlist.
  std::vector<std::string> codecs;
  for (const auto& s : velktest::ProbeStreams(Url(port_, "/test/index.m3u8"))) codecs.push_back(s.at("codec_name"));
  std::sort(codecs.begin(), codecs.end());
  EXPECT_EQ((std::vector<std::string>{"aac", "h264"}), codecs);

  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_EQ(std::vector<std::string>{}, HlsFilesBelow(c.folder.empty() ? HostTempFolder() : below));
}

INSTANTIATE_TEST_SUITE_P(Folders, HttpSinkStreamHls,
                         ::testing::Values(HlsCase{"Default", u""},
                                           // without its trailing separator
                                           HlsCase{"Configured", u"C:\\hls\\live"}),
                         [](const ::testing::TestParamInfo<HlsCase>& i) { return std::string(i.param.name); });

// ---- HTTP-TS ----

// 64 clients attached before the stream starts each get the stream whole.
TEST_F(HttpSinkStream, HttpTsSixtyFourClientsGetEveryByte) {
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port_);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  constexpr int kClients = 64;
  std::vector<std::unique_ptr<rawhttp::Connection>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<rawhttp::Connection>(port_));
    ASSERT_TRUE(clients.back()->ok());
    ASSERT_TRUE(clients.back()->Send(GetRequest("/test")));
  }
  for (auto& c : clients) {
    rawhttp::Response r;
    ASSERT_TRUE(c->ReadHead(&r, 10000));
    ASSERT_EQ(200, r.status);
    ASSERT_EQ("application/octet-stream", r.Header("Content-Type"));
    ASSERT_FALSE(r.Has("Content-Length"));
  }
  EXPECT_EQ(kClients, sink.Clients());

  const Bytes& ts = AvTs();
  ASSERT_TRUE(sink.PushRange(ts, 188 * 7));
  std::vector<rawhttp::Connection*> conns;
  for (auto& c : clients) conns.push_back(c.get());
  EXPECT_TRUE(rawhttp::ReadAllUntil(conns, std::vector<size_t>(kClients, ts.size()), 30000));
  const std::string want = Str(ts);
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(clients[i]->buffer() == want) << "client " << i;

  clients.clear();
  EXPECT_TRUE(sink.WaitClients(0, 10000));
}

// Nothing is kept for a stream nobody watches: far more than the stream's
// block budget pushed with no client leaves a later client fully served. A
// client that joins at a key frame gets exactly what followed and decodes
// it without a complaint.
TEST_F(HttpSinkStream, HttpTsLateJoinerGetsWhatFollowsAndDecodes) {
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port_);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());

  const Bytes filler = SyntheticTs(5577);  // just under 1 MiB
  for (int i = 0; i < 80; ++i) ASSERT_HR(S_OK, sink.Push(filler.data(), filler.size()));

  const Bytes& ts = AvTs();
  const std::vector<size_t> joins = CleanTsJoins(ts);
  ASSERT_GE(joins.size(), 3u);
  const size_t join = joins[joins.size() / 2];
  ASSERT_TRUE(sink.PushRange(ts, 188 * 7, 0, join));

  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.Send(GetRequest("/test")));
  rawhttp::Response r;
  ASSERT_TRUE(c.ReadHead(&r, 5000));
  ASSERT_EQ(200, r.status);
  EXPECT_EQ(1, r.Count("Access-Control-Allow-Origin"));
  EXPECT_TRUE(c.buffer().empty());

  ASSERT_TRUE(sink.PushRange(ts, 188 * 7, join));
  ASSERT_TRUE(c.ReadBody(ts.size() - join, 10000)) << c.buffer().size() << " of " << ts.size() - join;
  ASSERT_TRUE(c.buffer() == Str(ts, join));

  const std::string file = WriteScratch("joined.ts", c.buffer());
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(file, "", &status));
  EXPECT_EQ(0, status);
  EXPECT_GE(velktest::CountFrames(file, "v"), 100);
}

// ---- HTTP-FLV ----

struct FlvCase {
  const char* name;
  bool audio_only;
  // Where the client joins, as a share of the file (0: before anything).
  double join;
  size_t max_gap;
};
void PrintTo(const FlvCase& c, std::ostream* os) { *os << c.name; }

class HttpSinkStreamFlv : public HttpSinkStream, public ::testing::WithParamInterface<FlvCase> {};

// The header block first, then tags from a key frame on (from the next tag
// for audio only), whatever the cuts of the byte stream.
TEST_P(HttpSinkStreamFlv, RawClientGetsHeaderThenTagsFromItsStart) {
  const FlvCase& p = GetParam();
  const Bytes& flv = p.audio_only ? AudioFlv() : AvFlv();
  ASSERT_GT(flv.size(), 10000u);
  const std::vector<size_t> cuts = RandomCuts(flv.size(), p.max_gap, 41);
  size_t join = 0;
  if (p.join > 0) join = *std::lower_bound(cuts.begin(), cuts.end(), size_t(double(flv.size()) * p.join));

  Sink sink(VLQ_HTTP_SINK_HTTP_FLV, port_);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_TRUE(PushCutRange(sink, flv, cuts, 0, join));

  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.Send(GetRequest("/test")));
  rawhttp::Response r;
  ASSERT_TRUE(c.ReadHead(&r, 5000));
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("application/octet-stream", r.Header("Content-Type"));
  EXPECT_FALSE(r.Has("Content-Length"));

  const std::string want = FlvBodyAfter(flv, join);
  if (p.join > 0) {
    // A late joiner gets the whole header block at once.
    const size_t header = FlvBodyAfter(flv, flv.size()).size();
    ASSERT_TRUE(c.ReadBody(header, 5000));
    EXPECT_TRUE(c.buffer() == want.substr(0, header));
  }
  ASSERT_TRUE(PushCutRange(sink, flv, cuts, join, flv.size()));
  ASSERT_TRUE(c.ReadBody(want.size(), 10000)) << c.buffer().size() << " of " << want.size();
  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_TRUE(c.ReadUntilClosed(5000));
  EXPECT_EQ(want.size(), c.buffer().size());
  EXPECT_TRUE(c.buffer() == want);
}

INSTANTIATE_TEST_SUITE_P(Cuts, HttpSinkStreamFlv,
                         ::testing::Values(FlvCase{"AvFromStart", false, 0, 3000},
                                           FlvCase{"AvLate", false, 0.45, 700},
                                           FlvCase{"AvLateSmallCuts", false, 0.7, 40},
                                           FlvCase{"AudioFromStart", true, 0, 500},
                                           FlvCase{"AudioLate", true, 0.5, 90}),
                         [](const ::testing::TestParamInfo<FlvCase>& i) { return std::string(i.param.name); });

// ffmpeg as the player: what it copies out starts with both codecs set up
// and a key frame, and decodes cleanly; the same for one that joins late.
class HttpSinkStreamFlvFfmpeg : public HttpSinkStream, public ::testing::WithParamInterface<double> {};

TEST_P(HttpSinkStreamFlvFfmpeg, FfmpegCopiesFromAKeyFrame) {
  const Bytes& flv = AvFlv();
  const std::vector<size_t> cuts = RandomCuts(flv.size(), 2000, 7);
  size_t join = 0;
  if (GetParam() > 0) join = *std::lower_bound(cuts.begin(), cuts.end(), size_t(double(flv.size()) * GetParam()));

  Sink sink(VLQ_HTTP_SINK_HTTP_FLV, port_);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  ASSERT_TRUE(PushCutRange(sink, flv, cuts, 0, join));

  const std::string dir = ScratchFolder("ffmpeg");
  const std::string out = dir + "/copy.flv", err = dir + "/err.txt";
  // -copyinkf keeps leading non-key frames, so a start anywhere else shows.
  Background ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-i", Url(port_, "/test"), "-c", "copy", "-copyinkf", "-t",
                     "2", "-f", "flv", "-y", out},
                    err);
  ASSERT_TRUE(sink.WaitClients(1, 10000));
  // Until ffmpeg has opened its output it may not be attached yet: the
  // stream goes on slowly until then, then at full speed.
  size_t at = join;
  for (size_t cut : cuts) {
    if (cut <= at) continue;
    ASSERT_HR(S_OK, sink.Push(flv.data() + at, cut - at));
    at = cut;
    if (!fs::exists(out)) vt::WaitUntil([&] { return fs::exists(out); }, 4);
  }
  ASSERT_HR(S_OK, sink.Push(flv.data() + at, flv.size() - at));
  // Two seconds copied, ffmpeg ends by itself.
  EXPECT_EQ(0, ffmpeg.Wait(20000));
  EXPECT_EQ("", velktest::read_file(err));

  std::vector<std::string> codecs;
  for (const auto& s : velktest::ProbeStreams(out)) codecs.push_back(s.at("codec_name"));
  std::sort(codecs.begin(), codecs.end());
  EXPECT_EQ((std::vector<std::string>{"aac", "h264"}), codecs);
  const velktest::ProbeFields video = velktest::ProbeStream(out, "v:0");
  EXPECT_EQ("320", video.count("width") ? video.at("width") : "");
  const std::vector<velktest::ProbePacket> packets = velktest::ProbePackets(out, "v:0");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets.front().key);

  // A full decode, its complaints kept.
  EXPECT_EQ("", velktest::run_capture("ffprobe -v error -count_frames -show_entries stream=nb_read_frames " +
                                      velktest::Quote(out) + " 2>&1 >/dev/null"));
  EXPECT_GE(velktest::CountFrames(out, "v"), 40);
  EXPECT_GE(velktest::CountFrames(out, "a"), 40);
}

INSTANTIATE_TEST_SUITE_P(Joins, HttpSinkStreamFlvFfmpeg, ::testing::Values(0.0, 0.4),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return std::string(i.param > 0 ? "Late" : "FromStart");
                         });

// ---- status ----

// E_FAIL (nothing written) while no server runs in the process: before the
// first Run and after the last Stop; 2 idle and 3 while any connection is
// open, whatever it asked for.
TEST_F(HttpSinkStream, StatusFollowsServerAndConnections) {
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port_);
  Sink other(VLQ_HTTP_SINK_HLS, port_, u"other");
  ASSERT_TRUE(sink.ok() && other.ok());
  auto refused = [](IVelkStreamStatus* s) {
    int state = -7, count = -7, rate = -7;
    return s->GetStatus(&state) == E_FAIL && s->GetClientCount(&count) == E_FAIL && s->GetBitrate(&rate) == E_FAIL &&
           state == -7 && count == -7 && rate == -7;
  };
  auto status = [&] {
    int v = -7;
    return sink.status()->GetStatus(&v) == S_OK ? v : -1;
  };
  EXPECT_TRUE(refused(sink.status()));

  ASSERT_HR(S_OK, sink.Run());
  ASSERT_HR(S_OK, other.Run());
  EXPECT_EQ(VLQ_STREAM_STATE_LISTENING, status());
  int count = -7, rate = -7;
  EXPECT_HR(S_OK, sink.status()->GetClientCount(&count));
  EXPECT_HR(S_OK, sink.status()->GetBitrate(&rate));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, rate);
  EXPECT_HR(E_POINTER, sink.status()->GetStatus(nullptr));

  {
    // A connection that sends nothing counts; so does a live client.
    rawhttp::Connection silent(port_);
    ASSERT_TRUE(silent.ok());
    EXPECT_TRUE(vt::WaitUntil([&] { return status() == VLQ_STREAM_STATE_SERVING; }, 5000));
    EXPECT_EQ(1, sink.Clients());
    rawhttp::Connection live(port_);
    ASSERT_TRUE(live.Send(GetRequest("/test")));
    rawhttp::Response r;
    ASSERT_TRUE(live.ReadHead(&r, 5000));
    EXPECT_EQ(2, sink.Clients());
    EXPECT_EQ(2, other.Clients());  // one server for both filters
    EXPECT_EQ(VLQ_STREAM_STATE_SERVING, status());
  }
  EXPECT_TRUE(sink.WaitClients(0, 5000));
  EXPECT_EQ(VLQ_STREAM_STATE_LISTENING, status());

  // The server lives until the last filter stops.
  ASSERT_HR(S_OK, sink.Stop());
  EXPECT_EQ(VLQ_STREAM_STATE_LISTENING, status());
  ASSERT_HR(S_OK, other.Stop());
  EXPECT_TRUE(refused(sink.status()));
  EXPECT_TRUE(refused(other.status()));
}

// A curl client held to 500 KiB/s on a stream of that rate is measured at
// about 4000 kbit/s. (A stream much faster than the limit makes curl read
// in bursts of megabytes, which no 0.5 s window can smooth.)
TEST_F(HttpSinkStream, BitrateOfAThrottledClient) {
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port_);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  Background curl({"curl", "-sS", "--max-time", "30", "--limit-rate", "500k", "-o", "/dev/null", Url(port_, "/test")},
                  ScratchFolder("curl") + "/err.txt");
  ASSERT_TRUE(sink.WaitClients(1, 10000));

  // 68 packets every 25 ms: 511,360 bytes/s, 4091 kbit/s. The rate is
  // sampled as the stream goes, until it has held in range for a second.
  const Bytes chunk = SyntheticTs(68);
  const int64_t start = rawhttp::NowMs();
  int64_t next = start;
  std::vector<int> samples;
  int in_range = 0;
  while (rawhttp::NowMs() - start < 15000 && in_range < 5) {
    ASSERT_HR(S_OK, sink.Push(chunk.data(), chunk.size()));
    next += 25;
    const int64_t wait = next - rawhttp::NowMs();
    if (wait > 0) usleep(useconds_t(wait * 1000));
    if ((rawhttp::NowMs() - start) / 250 > int64_t(samples.size())) {
      int rate = -1;
      ASSERT_HR(S_OK, sink.status()->GetBitrate(&rate));
      samples.push_back(rate);
      in_range = rate >= 3000 && rate <= 5000 ? in_range + 1 : 0;
    }
  }
  EXPECT_EQ(5, in_range) << ::testing::PrintToString(samples);
  for (int s : samples) EXPECT_GE(s, 0);
}

// An unthrottled client: the measured rate is positive, never wrapped, and
// close to what the client itself counts.
TEST_F(HttpSinkStream, BitrateOfAFastClientIsNotWrapped) {
  Sink sink(VLQ_HTTP_SINK_HTTP_TS, port_);
  ASSERT_TRUE(sink.ok());
  ASSERT_HR(S_OK, sink.Run());
  rawhttp::Connection c(port_);
  ASSERT_TRUE(c.Send(GetRequest("/test")));
  rawhttp::Response r;
  ASSERT_TRUE(c.ReadHead(&r, 5000));

  // The client reads on its own thread and only counts.
  std::atomic<bool> done{false};
  std::atomic<uint64_t> received{0};
  std::thread reader([&] {
    while (!done) {
      const long n = c.ReadSome(20);
      if (n < 0) break;
      received += uint64_t(n);
      c.buffer().clear();
    }
  });

  // Samples of 1 MiB as fast as the client drains them (at most 8 MiB
  // ahead), for 2 s; the client's own rate after the first 0.7 s beside the
  // filter's samples in that time.
  const Bytes chunk = SyntheticTs(5577);
  uint64_t pushed = 0;
  const int64_t start = rawhttp::NowMs();
  uint64_t at_warm = 0;
  std::vector<int> samples;
  int64_t next_sample = start + 700;
  while (rawhttp::NowMs() - start < 2000) {
    if (pushed - received < (8u << 20)) {
      ASSERT_HR(S_OK, sink.Push(chunk.data(), chunk.size()));
      pushed += chunk.size();
    } else {
      vt::WaitUntil([&] { return pushed - received < (8u << 20); }, 5);
    }
    if (rawhttp::NowMs() >= next_sample) {
      if (samples.empty()) at_warm = received;
      int rate = -1;
      ASSERT_HR(S_OK, sink.status()->GetBitrate(&rate));
      samples.push_back(rate);
      next_sample += 100;
    }
  }
  const double client_kbps = double(received - at_warm) * 8 / double(rawhttp::NowMs() - start - 700);
  done = true;
  reader.join();

  ASSERT_FALSE(samples.empty());
  for (int s : samples) EXPECT_GE(s, 0) << ::testing::PrintToString(samples);
  std::vector<int> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const int median = sorted[sorted.size() / 2];
  EXPECT_GT(median, 0);
  EXPECT_GT(median, client_kbps / 2) << "client " << client_kbps << " kbit/s; " << ::testing::PrintToString(samples);
  EXPECT_LT(median, client_kbps * 2) << "client " << client_kbps << " kbit/s; " << ::testing::PrintToString(samples);
}

}  // namespace
