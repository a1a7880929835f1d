// ffmpeg-made streams pushed through the FLV multiplexer in a graph: the
// composition times of a stream with B-frames against libavformat's FLV
// muxer on the same bytes, the audio kinds the filter takes, and hostile
// input in front of good data.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "flv_graph_support.h"
#include "mmreg.h"

namespace flvtest {
namespace {

// `seconds` of 320x240 at 30 fps, GOP 30; `x264` adds options.
Streams Encode(const std::string& dir, double seconds, const std::string& x264, bool audio = true) {
  tstest::Encoding e;
  e.seconds = seconds;
  e.fps = 30;
  e.x264 = "-g 30 -sc_threshold 0 " + x264;
  e.audio = audio;
  return tstest::Encode(dir, e);
}

CMediaType AdtsType() { return AudioType(MEDIASUBTYPE_RAW_AAC1, 48000, 2, WAVE_FORMAT_RAW_AAC1); }

class FlvStreamTest : public FlvGraphTest {};

// The video of `out` against libavformat's FLV `ref` of the same pictures:
// per packet the same composition time, and the same decoded pictures.
// With `timing`, also rising decoding times, pictures shown a frame apart
// and a decode without complaints.
void ExpectReorderedLikeLibavformat(const std::string& out, const std::string& ref, bool timing) {
  const std::vector<Packet> want = ProbeFlvPackets(ref, "v"), got = ProbeFlvPackets(out, "v");
  ASSERT_EQ(got.size(), want.size());
  int reordered = 0, falling = 0;
  std::vector<int64_t> shown;
  for (size_t i = 0; i < got.size(); ++i) {
    // Both round to the millisecond, libavformat each time on its own, the
    // filter the offset itself: they may part by 1.
    EXPECT_NEAR(double(got[i].pts - got[i].dts), double(want[i].pts - want[i].dts), 1.0) << "packet " << i;
    falling += i && got[i].dts <= got[i - 1].dts;
    reordered += want[i].pts != want[i].dts;
    shown.push_back(got[i].pts);
  }
  EXPECT_GT(reordered, 0);  // the stream does reorder
  EXPECT_EQ(velktest::FrameMd5("-i " + velktest::Quote(out), "-map 0:v"),
            velktest::FrameMd5("-i " + velktest::Quote(ref), "-map 0:v"));
  if (!timing) return;
  EXPECT_EQ(falling, 0) << "packets whose decoding time does not rise";
  std::sort(shown.begin(), shown.end());
  std::vector<int64_t> uneven;
  for (size_t i = 1; i < shown.size(); ++i) {
    // Rounded to the millisecond twice: 32 to 35 ms.
    if (std::abs(double(shown[i] - shown[i - 1]) - 1000.0 / 30) > 1.5) uneven.push_back(shown[i] - shown[i - 1]);
  }
  EXPECT_TRUE(uneven.empty()) << uneven.size() << " pictures not a frame after the one before, the first "
                              << uneven.front() << " ms after it";
  EXPECT_EQ(velktest::DecodeErrors(out), "");
}

struct Reordered {
  Streams streams;  // without access-unit delimiters, presentation times
  std::string ref;  // libavformat's FLV of the encoder's own file
};

// Two B-frames between the reference pictures; with `decoding_times` each
// access unit carries its decoding time as libavformat has it, else its
// presentation time in decoding order (as the x264 filter stamps them).
Reordered EncodeReordered(const std::string& dir, bool decoding_times) {
  Reordered r;
  r.streams = Encode(dir, 2, "-bf 2 -x264-params aud=1");
  r.streams.video = StripDelimiters(r.streams.video);
  r.ref = dir + "/ref.flv";
  velktest::Ffmpeg("-i " + velktest::Quote(dir + "/src.mkv") + " -map 0:v -c copy -f flv " + velktest::Quote(r.ref));
  const std::vector<Packet> ref = ProbeFlvPackets(r.ref, "v");
  if (decoding_times && ref.size() == r.streams.video.size()) {
    for (size_t i = 0; i < ref.size(); ++i) r.streams.video[i].time = ref[i].dts * 10000;
  }
  return r;
}

std::string MuxReordered(const Reordered& r, const std::string& out) {
  MuxRun run;
  run.video = r.streams.video;
  run.audio = r.streams.audio;
  run.audio_type = AdtsType();
  run.out_path = out;
  EXPECT_EQ(S_OK, Mux(run).hr);
  return out;
}

TEST_F(FlvStreamTest, BFramesGetTheCompositionTimesLibavformatGives) {
  const Reordered r = EncodeReordered(root_.path(), true);
  ASSERT_GT(r.streams.video.size(), 50u);
  ExpectReorderedLikeLibavformat(MuxReordered(r, Path("out.flv")), r.ref, true);
}

// Presentation times in decoding order, as the x264 filter stamps its
// samples.
TEST_F(FlvStreamTest, BFramesStampedWithPresentationTimes) {
  const Reordered r = EncodeReordered(root_.path(), false);
  ASSERT_GT(r.streams.video.size(), 50u);
  ExpectReorderedLikeLibavformat(MuxReordered(r, Path("out.flv")), r.ref, true);
}

TEST_F(FlvStreamTest, AudioKinds) {
  const Streams video = Encode(root_.path(), 3, "-x264-params aud=1", false);
  ASSERT_FALSE(video.video.empty());
  struct Case {
    const char* name;
    std::string codec;  // ffmpeg's encoder and its options
    const char* format;
    GUID subtype;
    WORD tag;
    int rate, channels;
    const char* probe_codec;  // "" for a file without audio
    int first_byte;           // of every audio data tag, -1 unchecked
    std::vector<size_t> frame_sizes;  // the MPEG audio frames carried, when fixed
    // ffmpeg's FLV reader opens a new stream for every layer II packet
    // (FLV names only layer III) and its full decode crashes on them.
    bool decode = true;
  };
  const Case cases[] = {
      {"mp3 mono 44.1 kHz", "-c:a libmp3lame -b:a 64k -ac 1 -ar 44100 -write_xing 0 -id3v2_version 0", "mp3",
       MEDIASUBTYPE_MPEG1Payload, WAVE_FORMAT_MPEG, 44100, 1, "mp3", 0x2E, {}},
      {"mp3 stereo 44.1 kHz", "-c:a libmp3lame -b:a 128k -ac 2 -ar 44100 -write_xing 0 -id3v2_version 0", "mp3",
       MEDIASUBTYPE_MPEG1Payload, WAVE_FORMAT_MPEG, 44100, 2, "mp3", 0x2F, {}},
      {"mp3 stereo 22050 Hz", "-c:a libmp3lame -b:a 64k -ac 2 -ar 22050 -write_xing 0 -id3v2_version 0", "mp3",
       MEDIASUBTYPE_MPEG1Payload, WAVE_FORMAT_MPEG, 22050, 2, "mp3", 0x2B, {}},
      {"layer II 128 kbit/s", "-c:a mp2 -b:a 128k -ac 2 -ar 44100", "mp2", MEDIASUBTYPE_MPEG1Payload,
       WAVE_FORMAT_MPEG, 44100, 2, "mp2", 0x2F, {417, 418}, false},
      {"aac in latm", "-c:a aac -b:a 128k -ac 2", "latm", MEDIASUBTYPE_RAW_AAC1, WAVE_FORMAT_RAW_AAC1, 48000, 2,
       "aac", 0xAF, {}},
      {"ac-3", "-c:a ac3 -b:a 192k -ac 2", "ac3", MEDIASUBTYPE_RAW_AAC1, WAVE_FORMAT_RAW_AAC1, 48000, 2, "", -1, {}},
      {"e-ac-3", "-c:a eac3 -b:a 192k -ac 2", "eac3", MEDIASUBTYPE_RAW_AAC1, WAVE_FORMAT_RAW_AAC1, 48000, 2, "", -1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.format) + std::to_string(c.channels) + "_" + std::to_string(c.rate);
    const std::vector<uint8_t> es = MakeAudio(root_.path(), name + ".es", 3, c.codec, c.format);
    ASSERT_FALSE(es.empty());
    std::vector<Frame> audio;
    if (std::string(c.format) == "latm") {
      audio = SplitLoas(es, 1024 * 10000000LL / 48000);
    } else if (c.probe_codec[0]) {
      audio = SplitMpegAudio(es);
    } else {
      audio = tstest::SplitFixed(es, 768, 320000);  // 192 kbit/s: 768-byte frames
    }
    ASSERT_GT(audio.size(), 20u);
    MuxRun run;
    run.video = video.video;
    run.audio = audio;
    run.audio_type = AudioType(c.subtype, c.rate, c.channels, c.tag);
    run.out_path = Path(name + ".flv");
    ASSERT_EQ(S_OK, Mux(run).hr);
    const FlvFile flv = ParseFlv(ReadBytes(run.out_path));
    ASSERT_TRUE(flv.ok) << flv.error;
    EXPECT_EQ(flv.Of(9).size(), video.video.size());
    if (c.decode) {
      EXPECT_EQ(velktest::CountFrames(run.out_path, "v"), int(video.video.size()));
    }
    if (!c.probe_codec[0]) {
      EXPECT_EQ(flv.flags, 1);
      EXPECT_TRUE(flv.Of(8, false).empty());
      EXPECT_TRUE(velktest::ProbeStream(run.out_path, "a").empty());
      continue;
    }
    EXPECT_EQ(flv.flags, 5);
    velktest::ProbeFields a = velktest::ProbeStream(run.out_path, "a:0");
    EXPECT_EQ(a["codec_name"], c.probe_codec);
    EXPECT_EQ(a["channels"], std::to_string(c.channels));
    EXPECT_EQ(a["sample_rate"], std::to_string(c.rate));
    const std::vector<const FlvTag*> tags = flv.Of(8);
    ASSERT_FALSE(tags.empty());
    // All of the audio from the first frame the start keeps to the last.
    EXPECT_GE(tags.size() + 3, audio.size());
    EXPECT_LE(tags.size(), audio.size());
    std::set<size_t> sizes;
    for (const FlvTag* t : tags) {
      EXPECT_EQ(t->body[0], c.first_byte);
      if (c.first_byte != 0xAF) sizes.insert(t->body.size() - 1);
    }
    if (!c.frame_sizes.empty()) {
      EXPECT_EQ(sizes, std::set<size_t>(c.frame_sizes.begin(), c.frame_sizes.end()));
    }
    if (c.decode) {
      EXPECT_EQ(velktest::DecodeErrors(run.out_path), "");
    }
  }
}

// Streams too short for the start thresholds are written when they end,
// in streaming mode (the end of stream reaches the file writer) and in file
// mode (the filter's own EC_COMPLETE ends the graph), once.
TEST_F(FlvStreamTest, ShortStreamsAreWrittenAtTheirEnd) {
  const Streams s = Encode(root_.path(), 1, "-x264-params aud=1");
  ASSERT_GE(s.video.size(), 6u);
  ASSERT_GE(s.audio.size(), 4u);
  struct Case {
    const char* name;
    size_t video, audio;
    bool file_mode;
    int flags;
  };
  const Case cases[] = {
      {"both, streaming", 5, 3, false, 5}, {"both, own file", 5, 3, true, 5},
      {"video only", 4, 0, false, 1},      {"audio only, own file", 0, 3, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuxRun run;
    run.video.assign(s.video.begin(), s.video.begin() + long(c.video));
    run.audio.assign(s.audio.begin(), s.audio.begin() + long(c.audio));
    run.audio_type = AdtsType();
    const std::string path = Path(std::string(c.name) + ".flv");
    if (c.file_mode) {
      run.configure = [&](IBaseFilter*, IVelkFlvMux* mux) {
        DWORD options = VLQ_FLVMUX_OPTION_WRITE_FILE;
        ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &options));
        std::u16string name = U16(path);
        ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, name.data()));
      };
    } else {
      run.out_path = path;
    }
    const MuxResult r = Mux(run);
    ASSERT_EQ(S_OK, r.hr);
    EXPECT_EQ(r.completions, 1);
    const FlvFile flv = ParseFlv(ReadBytes(path));
    ASSERT_TRUE(flv.ok) << flv.error;
    EXPECT_EQ(flv.flags, c.flags);
    EXPECT_EQ(flv.Of(9).size(), c.video);
    EXPECT_EQ(flv.Of(8).size(), c.audio);
    // The output pin delivered the same bytes as the file holds.
    if (c.file_mode) {
      EXPECT_TRUE(ReadBytes(path) == r.out);
    }
  }
}

TEST_F(FlvStreamTest, HostileInputBetweenGoodData) {
  Streams good = Encode(root_.path(), 3, "-x264-params aud=1");
  ASSERT_GT(good.video.size(), 80u);
  std::mt19937 rng(36);
  auto random_bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
  };
  // The junk goes in after the first second, stamped like the frames
  // around it.
  const size_t vcut = 30, acut = 47;
  std::vector<Frame> vjunk, ajunk;
  auto add = [](std::vector<Frame>& to, std::vector<uint8_t> data, int64_t time, bool key) {
    Frame f;
    f.data = std::move(data);
    f.time = time;
    f.key = key;
    to.push_back(std::move(f));
  };
  const int64_t vt0 = good.video[vcut - 1].time, at0 = good.audio[acut - 1].time;
  const std::vector<uint8_t>& idr = good.video[0].data;
  for (int i = 0; i < 6; ++i) {
    add(vjunk, random_bytes(3000), vt0, i % 2 == 0);
    // A key frame cut short in the middle of a NAL unit.
    add(vjunk, std::vector<uint8_t>(idr.begin(), idr.begin() + long(idr.size() / 2)), vt0, true);
    // Parameter sets with fields out of range: every bit set, or a
    // profile without the rest; a slice header that runs out.
    std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67};
    const std::vector<uint8_t> tail = i % 2 ? std::vector<uint8_t>(40, 0xFF) : std::vector<uint8_t>{100, 0, 0};
    sps.insert(sps.end(), tail.begin(), tail.end());
    sps.insert(sps.end(), {0, 0, 0, 1, 0x68, 0xFF, 0xFF, 0, 0, 0, 1, 0x65, 0x88, 0x84});
    add(vjunk, sps, vt0, true);
    add(vjunk, {0, 0, 1}, vt0, false);
    add(vjunk, {0, 0, 0, 1, 0x65}, vt0, true);
  }
  // One sample of 25 MB.
  add(vjunk, random_bytes(25 << 20), vt0, true);
  // ADTS headers whose frame length, 0 to 8, is no longer than a header.
  for (int len = 0; len <= 8; ++len) {
    std::vector<uint8_t> h = {0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0xFC};
    h[3] = uint8_t(0x80 | ((len >> 11) & 3));
    h[4] = uint8_t((len >> 3) & 0xFF);
    h[5] = uint8_t(((len & 7) << 5) | 0x1F);
    h.resize(h.size() + 4, 0x21);
    add(ajunk, h, at0, true);
    add(ajunk, random_bytes(500), at0, true);
  }
  MuxRun run;
  run.video.assign(good.video.begin(), good.video.begin() + long(vcut));
  run.video.insert(run.video.end(), vjunk.begin(), vjunk.end());
  run.video.insert(run.video.end(), good.video.begin() + long(vcut), good.video.end());
  run.audio.assign(good.audio.begin(), good.audio.begin() + long(acut));
  run.audio.insert(run.audio.end(), ajunk.begin(), ajunk.end());
  run.audio.insert(run.audio.end(), good.audio.begin() + long(acut), good.audio.end());
  run.audio_type = AdtsType();
  run.video_buffer = 26 << 20;
  run.out_path = Path("out.flv");
  ASSERT_EQ(S_OK, Mux(run).hr);
  const FlvFile flv = ParseFlv(ReadBytes(run.out_path));
  ASSERT_TRUE(flv.ok) << flv.error;
  EXPECT_EQ(flv.flags, 5);
  // The good pictures after the junk are there: all but at most the GOP
  // the junk ran into; the audio all but a few frames around the junk.
  int keys = 0;
  for (const FlvTag* v : flv.Of(9)) keys += v->frame_type() == 1 && v->body.size() >= idr.size();
  const int good_keys = int(std::count_if(good.video.begin(), good.video.end(), [](const Frame& f) { return f.key; }));
  EXPECT_GE(keys, good_keys - 1);
  EXPECT_GE(flv.Of(9).size() + 30, good.video.size());
  EXPECT_GE(flv.Of(8).size() + 10, good.audio.size());
  EXPECT_EQ(velktest::ProbeStream(run.out_path, "v:0")["codec_name"], "h264");
  EXPECT_EQ(velktest::ProbeStream(run.out_path, "a:0")["codec_name"], "aac");
  EXPECT_GE(velktest::CountFrames(run.out_path, "v"), int(good.video.size()) - 30);
}

}  // namespace
}  // namespace flvtest
