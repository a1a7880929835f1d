// The FLV writer driven directly with ffmpeg-made streams: what it writes
// is read back by ffprobe and by the tests' own tag reader. Start rules and
// offsets, the end of stream, audio kinds, splits and run states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "access_units.h"
#include "flv_multiplexer.h"
#include "flv_mux_tags.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_flv_mux.h"

using namespace vlqflvmx;
namespace fs = std::filesystem;
namespace vt = velk::dstest;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kVideoFrame = 333333;  // 30 fps, 100 ns
constexpr int64_t kAacFrame = 213333;    // 1024 samples at 48 kHz

Bytes ReadBytes(const std::string& path) {
  std::string s = velktest::read_file(path);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const std::string& path, const Bytes& b) { velktest::write_file(path, std::string(b.begin(), b.end())); }

// An Annex B stream cut into access units (each with its parameter sets,
// SEI and AUD), as an encoder delivers them.
std::vector<Bytes> SplitAccessUnits(const Bytes& es) {
  return velktest::SplitAccessUnits(std::string(es.begin(), es.end()));
}

// ADTS frames, whole, or only their payloads.
std::vector<Bytes> SplitAdts(const Bytes& es, bool payload_only) {
  std::vector<Bytes> out;
  size_t p = 0;
  while (p + 7 <= es.size() && es[p] == 0xFF && (es[p + 1] & 0xF6) == 0xF0) {
    const size_t len = (size_t(es[p + 3] & 3) << 11) | (size_t(es[p + 4]) << 3) | (es[p + 5] >> 5);
    const size_t header = (es[p + 1] & 1) ? 7 : 9;
    if (len < header || p + len > es.size()) break;
    out.emplace_back(es.begin() + long(p + (payload_only ? header : 0)), es.begin() + long(p + len));
    p += len;
  }
  return out;
}

struct Fixtures {
  std::string dir;
  Bytes video;         // 3 s 320x240, GOP 30, no B-frames, AUDs
  Bytes video_b;       // 3 s with 2 B-frames, no AUDs
  Bytes video_big;     // 4 s at 2 Mbit/s, GOP 30
  Bytes aac;           // 4 s of ADTS, 48 kHz stereo
  Bytes mp3_mono, mp3_stereo, mp3_22k, mp2, latm, ac3;
  std::string video_b_flv;  // as libavformat wrote it
};

Fixtures* g_fx = nullptr;

bool Make(const std::string& args, Bytes* out, const std::string& path) {
  if (!velktest::Ffmpeg(args + " " + velktest::Quote(path))) return false;
  *out = ReadBytes(path);
  return !out->empty();
}

class FlvWriterEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) return;
    auto* fx = new Fixtures;
    char tmpl[] = "/tmp/flvmux_fx_XXXXXX";
    fx->dir = mkdtemp(tmpl);
    const std::string d = fx->dir + "/";
    const std::string x264 = " -c:v libx264 -pix_fmt yuv420p -preset ultrafast -x264-params keyint=30:min-keyint=30:scenecut=0";
    const std::string src = "-f lavfi -i testsrc2=size=320x240:rate=30 -t 3";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=";
    bool ok = Make(src + x264 + ":aud=1 -bf 0 -f h264", &fx->video, d + "v.h264") &&
              Make(src + x264 + " -bf 2 -preset medium -f flv", &fx->video_b, d + "vb.flv") &&
              Make("-i " + velktest::Quote(d + "vb.flv") + " -c copy -bsf:v h264_mp4toannexb -f h264", &fx->video_b,
                   d + "vb.h264") &&
              Make("-f lavfi -i testsrc2=size=640x360:rate=30 -t 4" + x264 + " -b:v 2M -bf 0 -f h264", &fx->video_big,
                   d + "vbig.h264") &&
              Make(tone + "48000 -t 4 -ac 2 -c:a aac -f adts", &fx->aac, d + "a.aac") &&
              Make(tone + "44100 -t 2 -ac 1 -c:a libmp3lame -b:a 64k -f mp3", &fx->mp3_mono, d + "m.mp3") &&
              Make(tone + "44100 -t 2 -ac 2 -c:a libmp3lame -b:a 128k -f mp3", &fx->mp3_stereo, d + "s.mp3") &&
              Make(tone + "22050 -t 2 -ac 2 -c:a libmp3lame -b:a 64k -f mp3", &fx->mp3_22k, d + "l.mp3") &&
              Make(tone + "44100 -t 2 -ac 2 -c:a mp2 -b:a 128k -f mp2", &fx->mp2, d + "a.mp2") &&
              Make(tone + "48000 -t 2 -ac 2 -c:a aac -f latm", &fx->latm, d + "a.latm") &&
              Make(tone + "48000 -t 2 -ac 2 -c:a ac3 -f ac3", &fx->ac3, d + "a.ac3");
    fx->video_b_flv = d + "vb.flv";
    if (ok) g_fx = fx;
    else delete fx;
  }
  void TearDown() override {
    if (g_fx) fs::remove_all(g_fx->dir);
    delete g_fx;
    g_fx = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FlvWriterEnv);

// Keeps every unit delivered on the output.
class Collector : public IFlvSink {
 public:
  bool connected = true;
  bool Connected() override { return connected; }
  bool Deliver(const uint8_t* data, size_t length) override {
    units.emplace_back(data, data + length);
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  std::vector<Bytes> units;
  Bytes bytes;
};

// Samples of both streams, merged by time.
struct Sample {
  bool video;
  Bytes data;
  int64_t time;
};

std::vector<Sample> Interleave(const std::vector<Bytes>& video, int64_t v0, const std::vector<Bytes>& audio, int64_t a0,
                               int64_t audio_step) {
  std::vector<Sample> out;
  size_t i = 0, k = 0;
  while (i < video.size() || k < audio.size()) {
    const int64_t tv = v0 + int64_t(i) * kVideoFrame, ta = a0 + int64_t(k) * audio_step;
    if (k >= audio.size() || (i < video.size() && tv <= ta)) out.push_back({true, video[i++], tv});
    else out.push_back({false, audio[k++], ta});
  }
  return out;
}

void Feed(CMultiplexer& mux, const std::vector<Sample>& samples) {
  for (const Sample& s : samples) {
    if (s.video) mux.AddVideo(s.data.data(), s.data.size(), true, s.time);
    else mux.AddAudio(s.data.data(), s.data.size(), true, s.time);
    mux.WriteStep();
  }
}

const uint8_t kAsc48kStereo[2] = {0x11, 0x90};

// Video alone, 30 fps from time 0, to its end.
void MuxVideoOnly(const std::vector<Bytes>& video, Collector* out) {
  CMultiplexer mux(out);
  FlvSettings s;
  s.streams = 2;
  mux.Configure(s);
  for (size_t i = 0; i < video.size(); ++i) {
    mux.AddVideo(video[i].data(), video[i].size(), true, int64_t(i) * kVideoFrame);
    mux.WriteStep();
  }
  mux.Finish();
}

class FlvWriterTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    if (!g_fx) GTEST_SKIP() << "ffmpeg with libx264, libmp3lame and ffprobe are needed";
    ASSERT_TRUE(velktest::register_module("vlqflvmx"));
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  std::string Save(const Bytes& b, const std::string& name) {
    const std::string p = Path(name);
    WriteBytes(p, b);
    return p;
  }
  static std::vector<flvtest::Tag> TagsOf(const flvtest::Stream& s, int type) {
    std::vector<flvtest::Tag> out;
    for (const auto& t : s.tags)
      if (t.type == type) out.push_back(t);
    return out;
  }
};

}  // namespace

// H.264 and raw AAC frames: the header units at time 0, every frame
// written (the last access unit included, at end of stream), composition
// 0 without reordering, key frames on the IDR pictures, and a file that
// ffprobe and ffmpeg read cleanly.
TEST_F(FlvWriterTest, VideoAndAacStream) {
  const auto video = SplitAccessUnits(g_fx->video);
  const auto audio = SplitAdts(g_fx->aac, true);
  ASSERT_EQ(90u, video.size());
  ASSERT_GT(audio.size(), 187u);
  Collector out;
  CMultiplexer mux(&out);
  FlvSettings s;
  s.values.framerate = 30;
  mux.Configure(s);
  mux.SetAudioMode(1, kAsc48kStereo, 2);
  Feed(mux, Interleave(video, 10000000, audio, 10000000, kAacFrame));
  EXPECT_TRUE(mux.Started());
  mux.Finish();

  const auto flv = flvtest::Parse(out.bytes);
  ASSERT_TRUE(flv.ok) << flv.error;
  EXPECT_EQ(5, flv.flags);
  ASSERT_GE(flv.tags.size(), 3u);
  EXPECT_EQ(445u, out.units.at(0).size());
  EXPECT_EQ(18, flv.tags[0].type);
  EXPECT_EQ(9, flv.tags[1].type);
  EXPECT_EQ(0, flv.tags[1].packet_type());
  EXPECT_EQ(8, flv.tags[2].type);
  EXPECT_EQ(0xAF, flv.tags[2].data.at(0));
  EXPECT_EQ(0, flv.tags[2].data.at(1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, flv.tags[i].timestamp);
  const auto m = flvtest::ParseMetadata(flv.tags[0].data);
  EXPECT_EQ(320, m.values.at("width"));
  EXPECT_EQ(240, m.values.at("height"));
  EXPECT_EQ(48000, m.values.at("audiosamplerate"));
  EXPECT_EQ(1.0, m.values.at("stereo"));

  const auto vtags = TagsOf(flv, 9), atags = TagsOf(flv, 8);
  ASSERT_EQ(91u, vtags.size());  // the sequence header and every frame
  ASSERT_EQ(audio.size() + 1, atags.size());
  for (size_t i = 1; i < vtags.size(); ++i) {
    EXPECT_EQ(0, vtags[i].composition()) << i;
    EXPECT_EQ((i - 1) % 30 == 0 ? 1 : 2, vtags[i].frame_type()) << i;
    if (i > 1) { EXPECT_GT(vtags[i].timestamp, vtags[i - 1].timestamp) << i; }
  }
  // The first tags carry about 400 ms.
  EXPECT_EQ(400u, vtags[1].timestamp);
  EXPECT_EQ(400u, atags[1].timestamp);
  for (size_t i = 0; i < flv.tags.size(); ++i) EXPECT_EQ(flv.tags[i].data_size + 11, flv.tags[i].prev_size);

  const std::string file = Save(out.bytes, "out.flv");
  auto v = velktest::ProbeStream(file, "v:0", "-count_frames");
  EXPECT_EQ("h264", v["codec_name"]);
  EXPECT_EQ("320", v["width"]);
  EXPECT_EQ("90", v["nb_read_frames"]);
  auto a = velktest::ProbeStream(file, "a:0", "-count_frames");
  EXPECT_EQ("aac", a["codec_name"]);
  EXPECT_EQ("48000", a["sample_rate"]);
  EXPECT_EQ("2", a["channels"]);
  EXPECT_EQ(std::to_string(audio.size()), a["nb_read_frames"]);
  EXPECT_EQ("", velktest::DecodeErrors(file));
}

// The start offset and alignment cases: first times of audio and video,
// what the first tags carry.
TEST_F(FlvWriterTest, StartOffsetAndAlignment) {
  const auto video = SplitAccessUnits(g_fx->video);
  const auto audio = SplitAdts(g_fx->aac, true);
  struct Case {
    int64_t a0, v0;
    uint32_t first_audio, first_video;
    uint32_t offset;
    size_t audio_dropped;
  } cases[] = {
      {10000000, 11000000, 400, 500, 600, 0},
      // 1.0 + 0.15 < 1.2: audio is dropped from the head until it is not.
      {10000000, 12000000, 400, 537, 663, 3},
      {6000000000LL, 6000000000LL, 400, 400, 599600, 0},
      {3000000, 3000000, 300, 300, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v0);
    Collector out;
    CMultiplexer mux(&out);
    mux.Configure(FlvSettings{});
    mux.SetAudioMode(1, kAsc48kStereo, 2);
    Feed(mux, Interleave(video, c.v0, audio, c.a0, kAacFrame));
    mux.Finish();
    EXPECT_EQ(c.offset, mux.StartOffset());
    const auto flv = flvtest::Parse(out.bytes);
    ASSERT_TRUE(flv.ok) << flv.error;
    const auto vtags = TagsOf(flv, 9), atags = TagsOf(flv, 8);
    ASSERT_GT(vtags.size(), 2u);
    ASSERT_GT(atags.size(), 2u);
    EXPECT_EQ(c.first_video, vtags[1].timestamp);
    EXPECT_EQ(c.first_audio, atags[1].timestamp);
    EXPECT_EQ(audio.size() - c.audio_dropped, atags.size() - 1);
  }
}

// Streams too short for the start thresholds are written at the end, with
// what is there.
TEST_F(FlvWriterTest, ShortStreamWrittenAtEnd) {
  const auto video = SplitAccessUnits(g_fx->video);
  const auto audio = SplitAdts(g_fx->aac, true);
  Collector out;
  CMultiplexer mux(&out);
  mux.Configure(FlvSettings{});
  mux.SetAudioMode(1, kAsc48kStereo, 2);
  Feed(mux, Interleave({video.begin(), video.begin() + 3}, 10000000, {audio.begin(), audio.begin() + 4}, 10000000,
                       kAacFrame));
  EXPECT_FALSE(mux.Started());
  EXPECT_TRUE(out.bytes.empty());
  mux.Finish();
  const auto flv = flvtest::Parse(out.bytes);
  ASSERT_TRUE(flv.ok) << flv.error;
  EXPECT_EQ(5, flv.flags);
  EXPECT_EQ(4u, TagsOf(flv, 9).size());
  EXPECT_EQ(5u, TagsOf(flv, 8).size());
  EXPECT_EQ(3, velktest::CountFrames(Save(out.bytes, "short.flv"), "v:0"));

  // Video alone, two frames.
  Collector out2;
  CMultiplexer mux2(&out2);
  mux2.Configure(FlvSettings{});
  for (int i = 0; i < 2; ++i) mux2.AddVideo(video[size_t(i)].data(), video[size_t(i)].size(), true, i * kVideoFrame);
  mux2.WriteStep();
  mux2.Finish();
  const auto flv2 = flvtest::Parse(out2.bytes);
  EXPECT_EQ(1, flv2.flags);
  EXPECT_EQ(3u, TagsOf(flv2, 9).size());
}

// With reordering the composition time is each picture's presentation
// offset, as libavformat's own FLV muxer writes it for the same stream.
TEST_F(FlvWriterTest, BFramesCompositionMatchesFfmpeg) {
  const auto video = SplitAccessUnits(g_fx->video_b);
  Collector out;
  MuxVideoOnly(video, &out);
  const std::string ours = Save(out.bytes, "ours.flv"), ref = g_fx->video_b_flv;
  auto offsets = [](const std::string& f) {
    std::vector<long> d;
    for (const std::string& line : velktest::ProbeCsv(f, "-select_streams v -show_entries packet=pts,dts")) {
      const size_t comma = line.find(',');
      if (comma != std::string::npos) d.push_back(std::atol(line.c_str()) - std::atol(line.c_str() + comma + 1));
    }
    return d;
  };
  const auto a = offsets(ours), b = offsets(ref);
  ASSERT_EQ(90u, b.size());
  EXPECT_EQ(b, a);
  bool any = false;
  for (long x : a) any = any || x > 0;
  EXPECT_TRUE(any);
}

// MPEG audio: the sound byte by rate and channels, no sequence header,
// the start offset kept at 0; AC-3 beside video gives a video-only file;
// AAC in LATM is written as AAC.
TEST_F(FlvWriterTest, AudioKinds) {
  struct Case {
    const Bytes* data;
    int first_byte;
    const char* codec;
    const char* channels;
    int64_t bitrate;
  } cases[] = {{&g_fx->mp3_mono, 0x2E, "mp3", "1", 64000},
               {&g_fx->mp3_stereo, 0x2F, "mp3", "2", 128000},
               {&g_fx->mp3_22k, 0x2B, "mp3", "2", 64000},
               {&g_fx->mp2, 0x2F, "mp2", "2", 128000},
               {&g_fx->latm, 0xAF, "aac", "2", 130000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + std::string(" ") + std::to_string(c.first_byte));
    Collector out;
    CMultiplexer mux(&out);
    FlvSettings s;
    s.streams = 1;
    mux.Configure(s);
    mux.SetAudioMode(0, nullptr, 0);
    // Cut anywhere: 1000-byte samples, timed by the bit rate.
    const Bytes& d = *c.data;
    for (size_t p = 0; p < d.size(); p += 1000) {
      mux.AddAudio(d.data() + p, std::min<size_t>(1000, d.size() - p), true,
                   10000000 + int64_t(p) * 80000000 / c.bitrate);
      mux.WriteStep();
    }
    mux.Finish();
    const auto flv = flvtest::Parse(out.bytes);
    ASSERT_TRUE(flv.ok) << flv.error;
    EXPECT_EQ(4, flv.flags);
    const auto atags = TagsOf(flv, 8);
    ASSERT_GT(atags.size(), 10u);
    for (size_t i = c.first_byte == 0xAF ? 1 : 0; i < atags.size(); ++i)
      ASSERT_EQ(c.first_byte, atags[i].data.at(0)) << i;
    if (c.first_byte != 0xAF) { EXPECT_EQ(0u, mux.StartOffset()); }
    if (c.data == &g_fx->mp2) {
      for (const auto& t : atags) EXPECT_TRUE(t.data_size - 1 == 417 || t.data_size - 1 == 418) << t.data_size;
    }
    const std::string file = Save(out.bytes, "audio.flv");
    auto a = velktest::ProbeStream(file, "a:0");
    EXPECT_EQ(c.codec, a["codec_name"]);
    EXPECT_EQ(c.channels, a["channels"]);
    EXPECT_EQ("", velktest::DecodeErrors(file));
  }

  // AC-3 beside video: video only.
  const auto video = SplitAccessUnits(g_fx->video);
  Collector out;
  CMultiplexer mux(&out);
  mux.Configure(FlvSettings{});
  mux.SetAudioMode(0, nullptr, 0);
  std::vector<Bytes> chunks;
  for (size_t p = 0; p < g_fx->ac3.size(); p += 768) chunks.emplace_back(g_fx->ac3.begin() + long(p),
                                                                         g_fx->ac3.begin() + long(std::min(p + 768, g_fx->ac3.size())));
  Feed(mux, Interleave(video, 10000000, chunks, 10000000, 160000));
  mux.Finish();
  const auto flv = flvtest::Parse(out.bytes);
  EXPECT_EQ(1, flv.flags);
  EXPECT_TRUE(TagsOf(flv, 8).empty());
  EXPECT_EQ(91u, TagsOf(flv, 9).size());
}

// Auto split at a byte limit: out.flv, out_1.flv, ... (a name in the way
// gives "(1)_n"), each beginning with the header units, no frame lost,
// the callback told of every file but the first.
TEST_F(FlvWriterTest, SizeSplits) {
  const auto video = SplitAccessUnits(g_fx->video_big);
  const auto audio = SplitAdts(g_fx->aac, true);
  ASSERT_EQ(120u, video.size());
  const std::string dir = Path("rec");
  const std::string name = dir + "/out.flv";
  fs::create_directories(dir);
  velktest::write_file(dir + "/out_2.flv", "old");
  struct Names {
    std::vector<std::u16string> list;
  } names;
  Collector out;
  CMultiplexer mux(&out);
  FlvSettings s;
  s.options = VLQ_FLVMUX_OPTION_WRITE_FILE | VLQ_FLVMUX_OPTION_AUTO_SPLIT;
  s.file_name = std::u16string(name.begin(), name.end());
  s.byte_limit = 200 * 1024;
  s.callback = [](LPCWSTR n, void* ctx) { static_cast<Names*>(ctx)->list.emplace_back(n); };
  s.callback_context = &names;
  mux.Configure(s);
  mux.SetAudioMode(1, kAsc48kStereo, 2);
  Feed(mux, Interleave(video, 10000000, {audio.begin(), audio.begin() + 187}, 10000000, kAacFrame));
  mux.Finish();

  std::vector<std::string> files = {name, dir + "/out_1.flv", dir + "/out(1)_2.flv", dir + "/out(1)_3.flv"};
  ASSERT_GE(mux.FilesOpened(), 4);
  for (int n = 4; n < mux.FilesOpened(); ++n) files.push_back(dir + "/out(1)_" + std::to_string(n) + ".flv");
  EXPECT_EQ("old", velktest::read_file(dir + "/out_2.flv"));
  ASSERT_EQ(files.size() - 1, names.list.size());
  size_t vframes = 0, aframes = 0;
  Bytes all;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    if (i) { EXPECT_EQ(std::u16string(files[i].begin(), files[i].end()), names.list[i - 1]); }
    const Bytes b = ReadBytes(files[i]);
    all.insert(all.end(), b.begin(), b.end());
    if (i + 1 < files.size()) { EXPECT_LE(b.size(), size_t(s.byte_limit)); }
    const auto flv = flvtest::Parse(b);
    ASSERT_TRUE(flv.ok) << flv.error;
    ASSERT_GE(flv.tags.size(), 4u);
    EXPECT_EQ(18, flv.tags[0].type);
    EXPECT_EQ(0, flv.tags[1].packet_type());
    EXPECT_EQ(0, flv.tags[2].data.at(1));
    vframes += TagsOf(flv, 9).size() - 1;
    aframes += TagsOf(flv, 8).size() - 1;
    EXPECT_EQ("h264", velktest::ProbeStream(files[i], "v:0")["codec_name"]);
  }
  EXPECT_EQ(video.size(), vframes);
  EXPECT_EQ(187u, aframes);
  // The output pin carried the same bytes.
  EXPECT_EQ(all, out.bytes);

  // Without auto split the first file ends at the limit, and nothing more
  // goes anywhere.
  Collector out2;
  CMultiplexer mux2(&out2);
  const std::string one = Path("one.flv");
  s.options = VLQ_FLVMUX_OPTION_WRITE_FILE;
  s.file_name = std::u16string(one.begin(), one.end());
  names.list.clear();
  mux2.Configure(s);
  mux2.SetAudioMode(1, kAsc48kStereo, 2);
  Feed(mux2, Interleave(video, 10000000, {audio.begin(), audio.begin() + 187}, 10000000, kAacFrame));
  mux2.Finish();
  EXPECT_EQ(1, mux2.FilesOpened());
  EXPECT_TRUE(names.list.empty());
  const Bytes b = ReadBytes(one);
  EXPECT_LE(b.size(), size_t(s.byte_limit));
  EXPECT_GT(b.size(), size_t(s.byte_limit) - 40000);
  EXPECT_EQ(b, out2.bytes);
}

// Run state 2 pauses at the next key frame, 1 resumes into a new numbered
// file with new header units, 4 writes out what is buffered and drops
// input until 1 or 2.
TEST_F(FlvWriterTest, RunStates) {
  // 4 s, key frames at 0, 30, 60 and 90.
  const auto video = SplitAccessUnits(g_fx->video_big);
  const auto audio = SplitAdts(g_fx->aac, true);
  const auto samples = Interleave(video, 10000000, {audio.begin(), audio.begin() + 187}, 10000000, kAacFrame);
  // A Windows name in folders that do not exist yet: they are made.
  const std::string name = Path("c/rec/day 1/run.flv");
  ASSERT_FALSE(fs::exists(Path("c/rec")));
  Collector out;
  CMultiplexer mux(&out);
  FlvSettings s;
  s.options = VLQ_FLVMUX_OPTION_WRITE_FILE;
  s.file_name = u"c:\\rec\\day 1\\run.flv";
  mux.Configure(s);
  mux.SetAudioMode(1, kAsc48kStereo, 2);
  size_t i = 0;
  auto feed_until = [&](int64_t t) {
    for (; i < samples.size() && samples[i].time < t; ++i) Feed(mux, {samples[i]});
  };
  feed_until(10000000 + 10 * kVideoFrame);  // frames 0..9
  mux.SetRunState(2);
  feed_until(10000000 + 36 * kVideoFrame);  // the pause takes effect at frame 30
  EXPECT_EQ(2, mux.CurrentRunState());
  mux.SetRunState(1);  // the new file starts at frame 60
  feed_until(10000000 + 70 * kVideoFrame);
  mux.SetRunState(4);
  EXPECT_EQ(4, mux.CurrentRunState());
  const size_t after_flush = out.bytes.size();
  feed_until(10000000 + 75 * kVideoFrame);
  EXPECT_EQ(after_flush, out.bytes.size());  // input dropped
  mux.SetRunState(1);
  feed_until(INT64_MAX);
  mux.Finish();

  const auto first = flvtest::Parse(ReadBytes(name));
  ASSERT_TRUE(first.ok) << first.error;
  const auto v1 = TagsOf(first, 9);
  // Written up to the key frame that reached the head while pausing: the
  // frames of the first GOP and no more.
  ASSERT_GE(v1.size(), 2u);
  EXPECT_LE(v1.size() - 1, 30u);
  EXPECT_GE(v1.size() - 1, 10u);
  const auto second = flvtest::Parse(ReadBytes(Path("c/rec/day 1/run_1.flv")));
  ASSERT_TRUE(second.ok) << second.error;
  const auto v2 = TagsOf(second, 9);
  ASSERT_GE(v2.size(), 2u);
  EXPECT_LE(v2.size() - 1, 10u);  // frames 60 to 69
  EXPECT_EQ(1, v2[1].frame_type());
  const auto third = flvtest::Parse(ReadBytes(Path("c/rec/day 1/run_2.flv")));
  ASSERT_TRUE(third.ok) << third.error;
  EXPECT_EQ(18, third.tags.at(0).type);
  EXPECT_EQ(1, TagsOf(third, 9).at(1).frame_type());
  for (const std::string f : {"run.flv", "run_1.flv", "run_2.flv"})
    EXPECT_EQ("", velktest::DecodeErrors(Path("c/rec/day 1/" + f))) << f;
}

// A frame too large for one unit is refused; the frames around it are
// written.
TEST_F(FlvWriterTest, OversizedFrameRefused) {
  auto video = SplitAccessUnits(g_fx->video);
  // A 2.5 MiB filler NAL unit inside frame 40.
  Bytes filler = {0, 0, 0, 1, 0x0C};
  filler.resize(filler.size() + 2621440, 0xFF);
  filler.push_back(0x80);
  video[40].insert(video[40].end(), filler.begin(), filler.end());
  Collector out;
  MuxVideoOnly(video, &out);
  size_t largest = 0;
  for (const Bytes& u : out.units) largest = std::max(largest, u.size());
  EXPECT_LE(largest, kStagingSize);
  const auto vtags = TagsOf(flvtest::Parse(out.bytes), 9);
  EXPECT_EQ(90u, vtags.size());  // the sequence header and 89 frames
}

namespace {

std::vector<vt::ScriptItem> Script(const std::vector<Bytes>& frames, int64_t t0, int64_t step) {
  std::vector<vt::ScriptItem> items;
  for (size_t i = 0; i < frames.size(); ++i) {
    vt::ScriptItem it;
    it.data = frames[i];
    it.start = t0 + int64_t(i) * step;
    it.stop = it.start + step;
    it.sync_point = i == 0;  // times count without sync points
    items.push_back(it);
  }
  return items;
}

// The filter between two scripted sources and a collecting sink.
struct FilterRun {
  std::vector<vt::ScriptItem> video, audio;
  CMediaType audio_type = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  LONG streams = 0;
  Bytes out;
  int ends = 0;
};

void RunFilter(FilterRun* r) {
  CComPtr<IBaseFilter> mux;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkFlvMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux));
  CComQIPtr<IVelkFlvMux> ctl(mux);
  ASSERT_HR(S_OK, ctl->SetParam(VLQ_FLVMUX_PROPERTY_STREAMS, &r->streams));
  vt::GraphRunner g;
  ASSERT_HR(S_OK, g.Add(mux, u"FLV Mux"));
  auto add_source = [&](const CMediaType& mt, LONG size, const std::vector<vt::ScriptItem>& script, LPCWSTR name,
                        LPCWSTR pin) {
    vt::ScriptedSource* src = vt::ScriptedSource::Create(mt, 4, size);
    src->SetScript(script);
    CComPtr<IBaseFilter> f(src);
    ASSERT_HR(S_OK, g.Add(f, name));
    CComPtr<IPin> in;
    ASSERT_HR(S_OK, mux->FindPin(pin, &in));
    ASSERT_HR(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(f, PINDIR_OUTPUT), in, nullptr));
  };
  if (!r->video.empty())
    add_source(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1), 1 << 20, r->video, u"video", u"VideoIn");
  if (!r->audio.empty()) add_source(r->audio_type, 1 << 16, r->audio, u"audio", u"AudioIn");
  vt::CollectingSink* sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL));
  CComPtr<IBaseFilter> out(sink);
  ASSERT_HR(S_OK, g.Add(out, u"sink"));
  ASSERT_HR(S_OK, g.Connect(mux, out));
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(sink->WaitForEndOfStream(20000));
  ASSERT_HR(S_OK, g.Stop());
  for (const auto& smp : sink->Samples()) r->out.insert(r->out.end(), smp.data.begin(), smp.data.end());
  r->ends = sink->EndOfStreamCount();
}

}  // namespace

// The streams setting leaves the other input out; empty samples are
// passed over; sample times count whether or not a sample is a sync point.
TEST_F(FlvWriterTest, FilterStreamsSetting) {
  const auto video = SplitAccessUnits(g_fx->video);
  const auto adts = SplitAdts(g_fx->aac, false);
  struct Case {
    LONG streams;
    int flags;
    size_t vframes, aframes;
    // The two sources run free: "both" waits for the two streams where the
  // automatic choice could start with the one that came first.
  } cases[] = {{3, 5, 90, adts.size()}, {1, 4, 0, adts.size()}, {2, 1, 90, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streams);
    FilterRun r;
    r.streams = c.streams;
    r.video = Script(video, 10000000, kVideoFrame);
    // From frame 60 on the video comes a second later: a time the list
    // sees only when samples that are no sync points keep their times.
    for (size_t i = 60; i < r.video.size(); ++i) r.video[i].start += 10000000;
    r.video.insert(r.video.begin() + 45, vt::ScriptItem{});  // no data
    r.video[45].start = r.video[44].start + 1;
    r.audio = Script(adts, 10000000, kAacFrame);
    RunFilter(&r);
    EXPECT_EQ(1, r.ends);
    const auto flv = flvtest::Parse(r.out);
    ASSERT_TRUE(flv.ok) << flv.error;
    EXPECT_EQ(c.flags, flv.flags);
    const auto vtags = TagsOf(flv, 9), atags = TagsOf(flv, 8);
    EXPECT_EQ(c.vframes ? c.vframes + 1 : 0, vtags.size());
    EXPECT_EQ(c.aframes ? c.aframes + 1 : 0, atags.size());
    for (size_t i = 2; i < vtags.size(); ++i) ASSERT_GT(vtags[i].timestamp, vtags[i - 1].timestamp) << i;
    if (c.vframes) {
      EXPECT_NEAR(1033, int(vtags[61].timestamp - vtags[60].timestamp), 2);
      EXPECT_NEAR(33, int(vtags[60].timestamp - vtags[59].timestamp), 2);
    }
    if (c.streams == 3) {
      const std::string file = Save(r.out, "filter.flv");
      EXPECT_EQ(90, velktest::CountFrames(file, "v:0"));
      EXPECT_EQ("", velktest::DecodeErrors(file));
    }
  }
}

// MPEG audio announced by its media type: the stream is parsed as MPEG
// audio and a mono one says so in every tag.
TEST_F(FlvWriterTest, FilterMpegAudioType) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const Bytes& d = channels == 1 ? g_fx->mp3_mono : g_fx->mp3_stereo;
    FilterRun r;
    WAVEFORMATEX wf{};
    wf.wFormatTag = 0x55;
    wf.nChannels = WORD(channels);
    wf.nSamplesPerSec = 44100;
    r.audio_type.SetFormatType(&FORMAT_WaveFormatEx);
    r.audio_type.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
    r.audio_type.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    std::vector<Bytes> chunks;
    for (size_t p = 0; p < d.size(); p += 700) chunks.emplace_back(d.begin() + long(p), d.begin() + long(std::min(p + 700, d.size())));
    r.audio = Script(chunks, 10000000, 700 * 80000000LL / (channels == 1 ? 64000 : 128000));
    RunFilter(&r);
    const auto flv = flvtest::Parse(r.out);
    ASSERT_TRUE(flv.ok) << flv.error;
    EXPECT_EQ(4, flv.flags);
    const auto atags = TagsOf(flv, 8);
    ASSERT_GT(atags.size(), 50u);
    for (const auto& t : atags) ASSERT_EQ(channels == 1 ? 0x2E : 0x2F, t.data.at(0));
  }
}

// A few frames, too few for the start thresholds, are written at the end
// of the stream.
TEST_F(FlvWriterTest, FilterShortStream) {
  const auto video = SplitAccessUnits(g_fx->video);
  const auto adts = SplitAdts(g_fx->aac, false);
  FilterRun r;
  r.video = Script({video.begin(), video.begin() + 5}, 10000000, kVideoFrame);
  r.audio = Script({adts.begin(), adts.begin() + 6}, 10000000, kAacFrame);
  RunFilter(&r);
  EXPECT_EQ(1, r.ends);
  const auto flv = flvtest::Parse(r.out);
  ASSERT_TRUE(flv.ok) << flv.error;
  EXPECT_EQ(5, flv.flags);
  EXPECT_EQ(6u, TagsOf(flv, 9).size());
  EXPECT_EQ(7u, TagsOf(flv, 8).size());
}
