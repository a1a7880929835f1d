// The packetiser's roads end to end: ffmpeg-made streams through the pins'
// parsers and one road into a TS file that ffprobe, ffmpeg, tstools and the
// shared checker read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <map>
#include <set>

#include "es_parser.h"
#include "pes_time.h"
#include "probe.h"
#include "testing.h"
#include "ts_driver.h"

using namespace hlspkttest;
using namespace hlstsmuxer;

namespace {

constexpr double kSeconds = 3.0;

// The ffmpeg-made fixtures, made once in the build tree and shared by the
// binary's test processes; each process writes its streams to a folder of
// its own.
class Fixtures {
 public:
  static Fixtures& Get() {
    static Fixtures f;
    return f;
  }
  const Source& Video(const std::string& codec) {
    auto it = video_.find(codec);
    if (it == video_.end()) it = video_.emplace(codec, MakeVideoSource(shared_, codec, kSeconds)).first;
    return it->second;
  }
  const Source& Audio(const std::string& codec) {
    auto it = audio_.find(codec);
    if (it == audio_.end()) it = audio_.emplace(codec, MakeAudioSource(shared_, codec, kSeconds)).first;
    return it->second;
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

 private:
  Fixtures() {
    char tmpl[] = "/tmp/hlspkt-XXXXXX";
    folder_ = mkdtemp(tmpl);
    shared_ = velktest::bin_dir() + "/../hlsts_packetiser_fixtures";
    mkdir(shared_.c_str(), 0755);
  }
  ~Fixtures() { velktest::Shell("rm -rf " + velktest::Quote(folder_)); }
  std::string folder_, shared_;
  std::map<std::string, Source> video_, audio_;
};

struct Expected {
  std::string id;    // "0x1011"
  std::string codec;  // ffprobe codec_name
  std::string tag;   // stream type as ffprobe's codec_tag ("0x001b")
};

// Independent readers over a written stream: one program with the expected
// streams, a silent full decode, every source picture with its PTS, and the
// checkers.
void ExpectCleanStream(const std::string& path, const std::vector<Expected>& streams, const Source* video,
                       const Source* audio, const std::string& pcrPid = "") {
  SCOPED_TRACE(path);
  const auto programs = velktest::ProbeCsv(path, "-show_entries program=program_id");
  EXPECT_EQ(1u, programs.size());
  const auto probed = velktest::ProbeStreams(path);
  ASSERT_EQ(streams.size(), probed.size());
  for (const Expected& e : streams) {
    bool found = false;
    for (const auto& s : probed) {
      if (s.at("id") != e.id) continue;
      found = true;
      EXPECT_EQ(e.codec, s.at("codec_name")) << e.id;
      EXPECT_EQ(e.tag, s.at("codec_tag")) << e.id;
    }
    EXPECT_TRUE(found) << e.id;
  }
  int status = 0;
  EXPECT_EQ("", velktest::DecodeErrors(path, "", &status));
  EXPECT_EQ(0, status);
  if (video) {
    EXPECT_EQ(int(video->units.size()), velktest::CountFrames(path, "v:0"));
    std::vector<int64_t> want, got = velktest::PacketPts(path, "v:0");
    for (const SourceUnit& u : video->units) want.push_back(u.pts);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
  }
  if (audio) {
    // Every audio frame reached the stream (none was dropped as late).
    EXPECT_EQ(int(audio->units.size()), velktest::CountFrames(path, "a:0"));
  }
  const size_t packets = velktest::read_file(path).size() / 188;
  const std::string report = velktest::Shell("tsreport " + velktest::Quote(path));
  EXPECT_NE(std::string::npos, report.find("Read " + std::to_string(packets) + " TS packets")) << report;
  if (!pcrPid.empty()) {
    const auto pcr = velktest::ProbeCsv(path, "-show_entries program=pcr_pid");
    ASSERT_FALSE(pcr.empty());
    EXPECT_EQ(std::strtol(pcrPid.c_str(), nullptr, 16), std::atol(pcr[0].c_str()));
  }
  const std::string tool = std::string(VELK_SHARED_TOOLS) + "/tscheck.py";
  if (!velktest::file_exists(tool)) {
    GTEST_SKIP() << tool << " not found (configure with VELK_SHARED_TOOLS): the checker did not run";
  }
  const std::string checked = velktest::Shell("python3 " + velktest::Quote(tool) + " " + velktest::Quote(path) +
                                             " --pcr-max-ms 100 --psi-max-ms 500; echo exit=$?");
  EXPECT_NE(std::string::npos, checked.find("exit=0")) << checked;
}

// The rate between successive PCRs after the first second lies within 1 %
// of `rate`, and the padding is null packets on 0x1FFF.
void ExpectConstantRate(const std::vector<uint8_t>& ts, uint32_t pcrPid, int64_t rate) {
  const auto packets = ReadPackets(ts);
  int64_t first = -1, lastPcr = -1;
  size_t lastAt = 0, nulls = 0, checked = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].pid == 0x1FFF) ++nulls;
    if (packets[i].pid != pcrPid || packets[i].pcr < 0) continue;
    const int64_t pcr = packets[i].pcr;
    if (first < 0) first = pcr;
    if (lastPcr >= 0 && lastPcr - first >= 27000000) {
      const double bits = double(i - lastAt) * 188 * 8;
      const double seconds = double(pcr - lastPcr) / 27e6;
      ASSERT_GT(seconds, 0) << "packet " << i;
      EXPECT_NEAR(double(rate), bits / seconds, rate * 0.01) << "PCRs at packets " << lastAt << " and " << i;
      ++checked;
    }
    lastPcr = pcr;
    lastAt = i;
  }
  EXPECT_GT(checked, 10u);
  EXPECT_GT(nulls, packets.size() / 4);
}

const Expected kH264{"0x1011", "h264", "0x001b"};
const Expected kAac{"0x1100", "aac", "0x000f"};

struct RoadCase {
  const char* name;
  Road road;
  uint32_t latency;
  int64_t rate;
  int32_t timingFactor = -1;
};

class RoadsTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(RoadsTest, H264AndAac) {
  const RoadCase& c = GetParam();
  Fixtures& f = Fixtures::Get();
  const Source& v = f.Video("h264");
  const Source& a = f.Audio("aac");
  ASSERT_EQ(75u, v.units.size());
  MuxSettings st;
  st.road = c.road;
  st.latencyMode = c.latency;
  st.muxRate = c.rate;
  st.configure = [&](CTsMaker& m) { m.SetTimingFactor(c.timingFactor); };
  MuxResult r = RunSession(&v, {&a}, st);
  EXPECT_EQ(0, r.resets);
  ASSERT_FALSE(r.ts.empty());
  EXPECT_EQ(1, r.blockKinds.front());
  const std::string out = f.Path(std::string("h264_aac_") + c.name + ".ts");
  WriteFile(out, r.ts);
  ExpectCleanStream(out, {kH264, kAac}, &v, &a, "0xc9");
  if (c.rate) ExpectConstantRate(r.ts, 0xC9, c.rate);
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadsTest,
                         ::testing::Values(RoadCase{"frames0", Road::kFrames, 0, 0},
                                           RoadCase{"frames1", Road::kFrames, 1, 0},
                                           RoadCase{"frames_rate", Road::kFrames, 0, 4000000},
                                           // The short start of latency mode 1 with timing factor 0.
                                           RoadCase{"frames1_rate_factor0", Road::kFrames, 1, 4000000, 0},
                                           RoadCase{"gops_rate", Road::kGops, 2, 4000000},
                                           RoadCase{"gops_norate", Road::kGops, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Segment files on: every key frame begins a block of kind 1 that opens
// with the PAT; NIT and SDT ride along, and ffprobe reads the names.
TEST(SessionTest, FileOutputWithNitAndSdt) {
  Fixtures& f = Fixtures::Get();
  const Source& v = f.Video("h264");
  const Source& a = f.Audio("aac");
  MuxSettings st;
  st.fileOutput = true;
  st.nit = true;
  st.serviceName = "Velk service";
  st.providerName = "Velkora";
  MuxResult r = RunSession(&v, {&a}, st);
  const std::string out = f.Path("file_output.ts");
  WriteFile(out, r.ts);
  size_t keys = 0;
  for (const SourceUnit& u : v.units) keys += u.key;
  size_t forced = 0;
  for (size_t i = 0; i < r.blockKinds.size(); ++i) {
    if (r.blockKinds[i] != 1) continue;
    ++forced;
    const uint8_t* p = r.ts.data() + r.blockStarts[i];
    EXPECT_TRUE(p[0] == 0x47 && p[1] == 0x40 && p[2] == 0x00) << "block " << i;
  }
  EXPECT_EQ(keys, forced);
  int nit = 0, sdt = 0;
  for (const TsPacketInfo& p : ReadPackets(r.ts)) {
    nit += p.pid == 0x10;
    sdt += p.pid == 0x11;
  }
  EXPECT_GE(nit, 2);
  EXPECT_GE(sdt, 2);
  const std::string programs = velktest::Ffprobe(out, "-show_programs");
  EXPECT_NE(std::string::npos, programs.find("TAG:service_name=Velk service")) << programs;
  EXPECT_NE(std::string::npos, programs.find("TAG:service_provider=Velkora")) << programs;
  ExpectCleanStream(out, {kH264, kAac}, &v, &a, "0xc9");
}

// A transport-stream pin beside the video: its unit-start packets ride in
// the video road's stream on the pin's PID, their PTS less the offset; the
// others are dropped.
TEST(SessionTest, ReadyMadePacketsRideTheVideoRoad) {
  Fixtures& f = Fixtures::Get();
  const Source& v = f.Video("h264");
  f.Audio("aac");
  const std::string in = velktest::read_file(f.Audio("aac").tsPath);
  MuxSettings st;
  st.readyMade.assign(in.begin(), in.end());
  st.readyMadeOffset = 10000000;  // 1 s
  MuxResult r = RunSession(&v, {}, st);
  size_t starts = 0;
  std::vector<int64_t> inPts;
  for (size_t at = 0; at + 188 <= st.readyMade.size(); at += 188) {
    const uint8_t* p = st.readyMade.data() + at;
    if (!(p[1] & 0x40)) continue;
    ++starts;
    const size_t h = (p[3] & 0x20) ? 5 + p[4] : 4;
    if (p[h] == 0 && p[h + 1] == 0 && p[h + 2] == 1 && (p[h + 7] & 0xC0) == 0x80)
      inPts.push_back(int64_t(velkbits::ReadPesTimeStamp(p + h + 9)));
  }
  std::vector<int64_t> outPts;
  size_t forwarded = 0;
  for (size_t at = 0; at + 188 <= r.ts.size(); at += 188) {
    const uint8_t* p = r.ts.data() + at;
    if (uint32_t((p[1] & 0x1F) << 8 | p[2]) != 0x1100) continue;
    ++forwarded;
    const size_t h = (p[3] & 0x20) ? 5 + p[4] : 4;
    if (p[h] == 0 && p[h + 1] == 0 && p[h + 2] == 1 && (p[h + 7] & 0xC0) == 0x80)
      outPts.push_back(int64_t(velkbits::ReadPesTimeStamp(p + h + 9)));
  }
  EXPECT_GT(starts, 10u);
  EXPECT_EQ(starts, forwarded);
  ASSERT_EQ(inPts.size(), outPts.size());
  for (size_t i = 0; i < inPts.size(); ++i) EXPECT_EQ(inPts[i] - 90000, outPts[i]) << i;
  const std::string out = f.Path("ready_made.ts");
  WriteFile(out, r.ts);
  EXPECT_EQ(int(v.units.size()), velktest::CountFrames(out, "v:0"));
}

// The filter's threads: two pins push from their own threads while the
// multiplexing thread runs the road and an output thread takes the blocks
// under the queue lock; every picture arrives, in order, with no deadlock.
TEST(SessionTest, PinsMuxAndOutputOnTheirOwnThreads) {
  Fixtures& f = Fixtures::Get();
  const Source& v = f.Video("h264");
  const Source& a = f.Audio("aac");
  CTsMaker m;
  m.SetMode(false, false, kHlsStreamH264);
  m.AddStream(kHlsStreamAac, 0);
  m.AssignPids();
  BlockQueue queue;
  CCritSec lock;
  HANDLE data = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int64_t> now{1};
  std::atomic<int> pinsDone{0};
  std::atomic<bool> muxDone{false};
  std::vector<uint8_t> ts;
  auto pin = [&](const Source* s, uint32_t kind) {
    for (const SourceUnit& u : s->units) {
      auto* p = new CElementaryStreamPacket;
      p->Assign(u.bytes.data(), uint32_t(u.bytes.size()));
      p->start = u.pts;
      p->stop = u.pts + 1;
      p->frameType = u.frameType;
      p->keyFrame = u.frameType == kFrameI;
      p->duration = s->frameTicks;
      p->arrivalClock = now.fetch_add(1);
      m.PushAccessUnit(kind, 0, p);
    }
    ++pinsDone;
  };
  std::thread output([&] {
    for (;;) {
      const bool last = muxDone.load();
      WaitForSingleObject(data, 20);
      ResetEvent(data);
      lock.Lock();
      for (PooledBlock* b : queue) {
        ts.insert(ts.end(), b->buffer, b->buffer + b->size);
        delete b;
      }
      queue.clear();
      lock.Unlock();
      if (last) break;
    }
  });
  std::thread video(pin, &v, kHlsStreamH264), audio(pin, &a, kHlsStreamAac);
  while (pinsDone.load() < 2) m.MuxFrames(&queue, &lock, data, now.fetch_add(1), 0, nullptr);
  video.join();
  audio.join();
  m.MuxFrames(&queue, &lock, data, now.fetch_add(1), 0, nullptr);
  m.EndOfStream(&queue, &lock, data, now.fetch_add(1));
  muxDone = true;
  output.join();
  CloseHandle(data);
  const std::string out = f.Path("threads.ts");
  WriteFile(out, ts);
  EXPECT_EQ(int(v.units.size()), velktest::CountFrames(out, "v:0"));
  EXPECT_EQ("", velktest::DecodeErrors(out));
}

// Streams without access unit delimiters, one unit per sample through the
// pin's parser: every picture is written, the first key frame included.
TEST(SessionTest, StreamsWithoutDelimitersKeepEveryFrame) {
  Fixtures& f = Fixtures::Get();
  const Source& a = f.Audio("aac");
  for (const char* codec : {"h264_noaud", "hevc_noaud"}) {
    SCOPED_TRACE(codec);
    const Source& v = f.Video(codec);
    ASSERT_EQ(75u, v.units.size());
    for (const SourceUnit& u : v.units) {
      const bool aud = codec[0] == 'h' && codec[1] == '2' ? (u.bytes.size() > 4 && (u.bytes[4] & 0x1F) == 9)
                                                          : (u.bytes.size() > 4 && (u.bytes[4] >> 1) == 35);
      ASSERT_FALSE(aud) << "the fixture still has delimiters";
    }
    MuxSettings st;
    st.wholeVideoSamples = true;
    MuxResult r = RunSession(&v, {&a}, st);
    const std::string out = f.Path(std::string("noaud_") + codec + ".ts");
    WriteFile(out, r.ts);
    const bool h264 = codec[1] == '2';
    ExpectCleanStream(out, {{"0x1011", h264 ? "h264" : "hevc", h264 ? "0x001b" : "0x0024"}, kAac}, &v, &a, "0xc9");
  }
}

// The first byte after the PES start code of each unit start on `pid`.
std::set<int> PesStreamIds(const std::vector<uint8_t>& ts, uint32_t pid) {
  std::set<int> ids;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    if (uint32_t((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[1] & 0x40)) continue;
    size_t h = (p[3] & 0x20) ? 5 + p[4] : 4;
    if (h + 4 <= 188 && p[h] == 0 && p[h + 1] == 0 && p[h + 2] == 1) ids.insert(p[h + 3]);
  }
  return ids;
}

// Packets without payload (PCR-only ones) repeat the counter of the last
// payload packet on their PID: a PCR PID shared with audio counts as one
// stream.
void ExpectCountersRepeatedWithoutPayload(const std::vector<uint8_t>& ts) {
  std::map<uint32_t, int> last;
  int pcrOnly = 0, wrong = 0;
  for (const TsPacketInfo& p : ReadPackets(ts)) {
    if (p.afc & 1) {
      last[p.pid] = p.cc;
    } else if (p.afc == 2 && last.count(p.pid)) {
      ++pcrOnly;
      if (p.cc != last[p.pid]) ++wrong;
    }
  }
  EXPECT_EQ(0, wrong) << "of " << pcrOnly << " packets without payload";
}

// Other codecs and PID plans, each through one road.
struct CodecCase {
  const char* name;
  const char* video;  // "" for the audio-only road
  const char* audio;
  Road road;
  int64_t rate;
  std::vector<Expected> streams;
  const char* pcrPid;
  int audioStreamId;
  // Given PIDs (PMT, PCR, video, audio); a PCR PID of 0 means the video's.
  std::vector<uint32_t> pids = {};
};

class CodecsTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecsTest, ReadsBack) {
  const CodecCase& c = GetParam();
  Fixtures& f = Fixtures::Get();
  const Source* v = *c.video ? &f.Video(c.video) : nullptr;
  const Source& a = f.Audio(c.audio);
  ASSERT_FALSE(a.units.empty());
  MuxSettings st;
  st.road = c.road;
  st.latencyMode = c.road == Road::kGops ? 2 : 0;
  st.muxRate = c.rate;
  if (!c.pids.empty())
    st.configure = [&](CTsMaker& m) { m.SetPids(c.pids[0], int32_t(c.pids[1]), c.pids[2], c.pids[3]); };
  MuxResult r = RunSession(v, {&a}, st);
  EXPECT_EQ(0, r.resets);
  ASSERT_FALSE(r.ts.empty());
  const std::string out = f.Path(std::string("codec_") + c.name + ".ts");
  WriteFile(out, r.ts);
  const uint32_t audioPid = uint32_t(std::strtol(c.streams.back().id.c_str(), nullptr, 16));
  EXPECT_EQ(std::set<int>{c.audioStreamId}, PesStreamIds(r.ts, audioPid));
  ExpectCountersRepeatedWithoutPayload(r.ts);
  ExpectCleanStream(out, c.streams, v, &a, c.pcrPid);
  if (c.rate) ExpectConstantRate(r.ts, uint32_t(std::strtol(c.pcrPid, nullptr, 16)), c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecsTest,
    ::testing::Values(
        // MPEG-2 leads: the PCR PID 0xC9 is the audio PID as well.
        CodecCase{"mpeg2_mp2", "mpeg2", "mp2", Road::kFrames, 0,
                  {{"0xc8", "mpeg2video", "0x0002"}, {"0xc9", "mp2", "0x0003"}}, "0xc9", 0xC0},
        CodecCase{"mpeg2_mp2_rate", "mpeg2", "mp2", Road::kGops, 4000000,
                  {{"0xc8", "mpeg2video", "0x0002"}, {"0xc9", "mp2", "0x0003"}}, "0xc9", 0xC0},
        CodecCase{"hevc_ac3", "hevc", "ac3", Road::kFrames, 0,
                  {{"0x1011", "hevc", "0x0024"}, {"0x1100", "ac3", "0x0006"}}, "0xc9", 0xBD},
        CodecCase{"h264_eac3", "h264", "eac3", Road::kGops, 4000000,
                  {{"0x1011", "h264", "0x001b"}, {"0x1100", "eac3", "0x0006"}}, "0xc9", 0xBD},
        CodecCase{"h264_mp3", "h264", "mp3", Road::kFrames, 4000000,
                  {{"0x1011", "h264", "0x001b"}, {"0x1100", "mp3", "0x0003"}}, "0xc9", 0xC0},
        // The PCR rides in the video packets.
        CodecCase{"h264_aac_pcr_in_video", "h264", "aac", Road::kFrames, 0,
                  {{"0x101", "h264", "0x001b"}, {"0x110", "aac", "0x000f"}}, "0x101", 0xC0,
                  {0x100, 0, 0x101, 0x110}},
        CodecCase{"h264_aac_pcr_in_video_gops", "h264", "aac", Road::kGops, 4000000,
                  {{"0x101", "h264", "0x001b"}, {"0x110", "aac", "0x000f"}}, "0x101", 0xC0,
                  {0x100, 0, 0x101, 0x110}},
        // The audio-only road: the PCR rides on the audio PID.
        CodecCase{"aac_only", "", "aac", Road::kAudioOnly, 0, {{"0xc9", "aac", "0x000f"}}, "0xc9", 0xC0},
        CodecCase{"ac3_only", "", "ac3", Road::kAudioOnly, 0, {{"0xc9", "ac3", "0x0006"}}, "0xc9", 0xBD},
        CodecCase{"mp2_only", "", "mp2", Road::kAudioOnly, 0, {{"0xc9", "mp2", "0x0003"}}, "0xc9", 0xC0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
