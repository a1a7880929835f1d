// The audio frame list on the stream path: the kind recognised from the
// bytes, every frame once whatever the cut points, the last one at
// Drain(), frame times from the pieces' times, LATM payloads that decode
// like the original, AC-3 and E-AC-3 recognised and let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "audio_list_support.h"
#include "probe.h"

using namespace vlqflvmx;
using namespace flvaudtest;

namespace {

// One table row drives both sides of the test: sample_rate and samples set the times given to the
// pieces and are also what Format() must report. The duration is in 100 ns units and cut, not
// rounded: 1024 samples at 44100 Hz are 232199.5 units, so the row says 232199.
struct StreamCase {
  const char* fixture;
  int kind;
  int sample_rate;
  int channels;
  int samples;
  int64_t duration;
  size_t header;  // bytes of each frame the record leaves out
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StreamCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.fixture; }

class StreamPath : public ::testing::TestWithParam<StreamCase> {};

// Feeds the same fixture in three piece sizes to a fresh list each time and compares every frame
// with the span the fixture recorded, so the result may not depend on where the cuts fall.
TEST_P(StreamPath, EveryFrameOnceAtAnyCutWithItsTime) {
  const StreamCase& c = GetParam();
  const AudioFixture& f = Fixture(c.fixture);
  ASSERT_FALSE(f.frames.empty());
  // Pieces of up to 7 bytes, of up to 1500, of up to 40000 (several frames).
  for (size_t max_piece : {size_t(7), size_t(1500), size_t(40000)}) {
    SCOPED_TRACE(max_piece);
    CAudioFrameList list;
    list.SetMode(0, nullptr, 0);
    FeedOptions o = Cuts(max_piece);
    o.samples = c.samples;
    o.rate = c.sample_rate;
    // Feed() must not drain here, or the frame still held back at the end could not be told from
    // the others.
    o.drain = false;
    std::vector<Got> got;
    Feed(list, f, o, &got);
    // The last frame waits for a successor header that never comes ...
    EXPECT_EQ(got.size(), f.frames.size() - 1);
    list.Drain();
    Take(list, &got);
    // ... and goes at the end of the stream.
    ASSERT_EQ(got.size(), f.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const FrameSpan& s = f.frames[i];
      const std::vector<uint8_t> want(f.bytes.begin() + long(s.pos + c.header), f.bytes.begin() + long(s.pos + s.size));
      ASSERT_EQ(got[i].data, want) << "frame " << i;
      // The tolerance of 10 is one microsecond. Times made by summing the cut duration would not
      // hold it for long: 213333 instead of 213333.33 falls 10 units behind after 30 frames.
      ASSERT_NEAR(double(got[i].time), double(FrameTime(o.start, i, c.samples, c.sample_rate)), 10.0) << "frame " << i;
    }
    const AudioListFormat fmt = list.Format();
    EXPECT_EQ(fmt.kind, c.kind);
    EXPECT_EQ(fmt.sample_rate, c.sample_rate);
    EXPECT_EQ(fmt.channels, c.channels);
    EXPECT_EQ(fmt.samples_per_frame, c.samples);
    EXPECT_EQ(fmt.frame_duration, c.duration);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Stats().bytes, 0);
  }
}

// The fixture name becomes the test's suffix, so each row needs its own name, made of letters,
// digits and underscores only. The last column is 7 for ADTS, whose headers are left out, and 0
// for MPEG audio, whose frames are kept whole.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamPath,
    ::testing::Values(StreamCase{"adts", kAudioAacAdts, 48000, 2, 1024, 213333, 7},
                      StreamCase{"mp3_mono", kAudioMpeg, 44100, 1, 1152, 261224, 0},
                      StreamCase{"mp3_stereo", kAudioMpeg, 44100, 2, 1152, 261224, 0},
                      StreamCase{"adts_mono", kAudioAacAdts, 44100, 1, 1024, 232199, 7},
                      StreamCase{"mp3_22k", kAudioMpeg, 22050, 1, 576, 261224, 0},
                      StreamCase{"mp3_8k", kAudioMpeg, 8000, 1, 576, 720000, 0},
                      StreamCase{"mp2", kAudioMpeg, 44100, 2, 1152, 261224, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.fixture); });

TEST(AudioStream, FormatOfTheMpegAndAdtsStreams) {
  struct Row {
    const char* fixture;
    // These are the codes of the MPEG header's bit fields, not plain numbers: layer 2 is Layer II
    // but 1 is Layer III, and mode 3 is a single channel. The zeros in the ADTS rows are not
    // checked.
    int layer, mode, bit_rate;
    std::vector<uint8_t> config;  // empty: the first frame's header
  } rows[] = {
      {"mp2", 2, 0, 128000, {}},
      {"mp3_mono", 1, 3, 64000, {}},
      {"mp3_22k", 1, 3, 32000, {}},
      {"mp3_8k", 1, 3, 16000, {}},      // MPEG-2.5
      {"adts", 0, 0, 0, {0x11, 0x90}},  // AAC LC, 48 kHz, two channels
      {"adts_mono", 0, 0, 0, {0x12, 0x08}},  // AAC LC, 44.1 kHz, one channel
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    const AudioFixture& f = Fixture(r.fixture);
    CAudioFrameList list;
    // An empty config marks an MPEG row, which runs in mode 2; the ADTS rows leave the kind to be
    // recognised in mode 0.
    list.SetMode(r.config.empty() ? 2 : 0, nullptr, 0);
    FeedOptions o;
    std::vector<Got> got;
    Feed(list, f, o, &got);
    const AudioListFormat fmt = list.Format();
    std::vector<uint8_t> config(fmt.config, fmt.config + fmt.config_length);
    if (r.config.empty()) {
      EXPECT_EQ(fmt.layer, r.layer);
      EXPECT_EQ(fmt.mode, r.mode);
      EXPECT_EQ(fmt.bit_rate, r.bit_rate);
      // An MPEG audio header is four bytes long. The comparison needs a fixture that starts
      // directly with a frame, with no tag in front.
      EXPECT_EQ(config, std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + 4));
    } else {
      EXPECT_EQ(config, r.config);
    }
  }
  // Layer II at 44.1 kHz, 128 kbit/s: frames of 417 bytes and padded ones of 418.
  const AudioFixture& mp2 = Fixture("mp2");
  CAudioFrameList list;
  list.SetMode(2, nullptr, 0);
  FeedOptions o;
  o.samples = 1152;
  o.rate = 44100;
  std::vector<Got> got;
  Feed(list, mp2, o, &got);
  // The exact length is 144 * 128000 / 44100 = 417.96 bytes, so a stream needs both sizes to keep
  // its rate. The sum checked below rules out frames of any other length.
  size_t short_ones = 0, long_ones = 0;
  for (const Got& g : got) {
    short_ones += g.data.size() == 417;
    long_ones += g.data.size() == 418;
  }
  EXPECT_GT(short_ones, 0u);
  EXPECT_GT(long_ones, 0u);
  EXPECT_EQ(short_ones + long_ones, got.size());
}

TEST(AudioStream, AdtsWithCrcLosesNineHeaderBytes) {
  const AudioFixture& plain = Fixture("adts");
  AudioFixture crc = plain;
  crc.bytes = WithCrc(plain);
  // The spans are laid out again end to end, each two bytes longer for its checksum: a first frame
  // of 300 bytes becomes 302, and the second then starts at 302.
  size_t at = 0;
  for (FrameSpan& s : crc.frames) {
    s.pos = at;
    s.size += 2;
    at += s.size;
  }
  CAudioFrameList list;
  list.SetMode(0, nullptr, 0);
  FeedOptions o;
  std::vector<Got> got;
  Feed(list, crc, o, &got);
  ASSERT_EQ(got.size(), plain.frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const FrameSpan& s = plain.frames[i];
    ASSERT_EQ(got[i].data, std::vector<uint8_t>(plain.bytes.begin() + long(s.pos + 7), plain.bytes.begin() + long(s.pos + s.size)))
        << "frame " << i;
  }
}

TEST(AudioStream, LatmPayloadsAndConfigDecodeLikeTheOriginal) {
  const AudioFixture& f = Fixture("latm");
  for (size_t max_piece : {size_t(5), size_t(2000)}) {
    SCOPED_TRACE(max_piece);
    CAudioFrameList list;
    list.SetMode(0, nullptr, 0);
    FeedOptions o = Cuts(max_piece);
    std::vector<Got> got;
    Feed(list, f, o, &got);
    const AudioListFormat fmt = list.Format();
    EXPECT_EQ(fmt.kind, kAudioAacLatm);
    EXPECT_EQ(fmt.sample_rate, 48000);
    EXPECT_EQ(fmt.channels, 2);
    EXPECT_EQ(fmt.frame_duration, 213333);
    // Read as bits, 0x11 0x90 is 00010 0011 0010 000: object type 2 (AAC LC), rate index 3 (48
    // kHz), two channels, three zero bits. This has to stop the test on failure, as AdtsWrap()
    // below gets the configuration without its length.
    ASSERT_EQ(std::vector<uint8_t>(fmt.config, fmt.config + fmt.config_length), (std::vector<uint8_t>{0x11, 0x90}));
    ASSERT_EQ(got.size(), f.frames.size());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(double(got[i].time), double(FrameTime(o.start, i, 1024, 48000)), 10.0) << "frame " << i;
    // The payloads framed as ADTS with the configuration decode to the
    // same audio as the LATM stream itself.
    const std::string rebuilt = TempPath("latm_" + std::to_string(max_piece) + ".aac");
    std::ofstream out(rebuilt, std::ios::binary);
    for (const Got& g : got) {
      const std::vector<uint8_t> a = AdtsWrap(fmt.config, g.data, false);
      out.write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
    }
    // Closing writes out what the stream still buffers; the decoder opens the file by name and
    // could otherwise miss its end.
    out.close();
    const std::vector<std::string> want = velktest::FrameMd5("-f loas -i " + velktest::Quote(f.path));
    // Two failed decodes would both give an empty list and compare equal.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(velktest::FrameMd5("-f aac -i " + velktest::Quote(rebuilt)), want);
  }
}

TEST(AudioStream, Ac3AndEac3AreRecognisedAndGiveNoFrames) {
  struct Row {
    const char* fixture;
    // Both fixtures have 1536 samples per frame at 48 kHz, which is 32 ms or 320000 units. E-AC-3
    // is reported with the same kind as AC-3.
    int64_t duration;
  } rows[] = {{"ac3", 320000}, {"eac3", 320000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    CAudioFrameList list;
    list.SetMode(0, nullptr, 0);
    FeedOptions o;
    o.samples = 1536;
    o.max_piece = 999;
    std::vector<Got> got;
    Feed(list, Fixture(r.fixture), o, &got);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(list.Format().kind, kAudioAc3);
    EXPECT_EQ(list.Format().sample_rate, 48000);
    EXPECT_EQ(list.Format().frame_duration, r.duration);
    // The bytes went: a stream far longer than the buffer still fits.
    for (int i = 0; i < 80; ++i) EXPECT_EQ(list.Add(Fixture(r.fixture).bytes.data(), Fixture(r.fixture).bytes.size(), false, 0), 1);
  }
}

TEST(AudioStream, DataBeforeTheFirstTimeWaitsAndIsTimedBackFromIt) {
  const AudioFixture& f = Fixture("adts");
  CAudioFrameList list;
  list.SetMode(0, nullptr, 0);
  // The first three frames come without a time (0 is none), the rest with.
  const size_t third = f.frames[3].pos;
  // Accepted but not yet countable: Add() returns 1 while the frames wait for a time.
  EXPECT_EQ(list.Add(f.bytes.data(), third, true, 0), 1);
  EXPECT_EQ(list.Count(), 0u);
  // This is the time of frame 3, the first byte of the second piece, so frame 0 is expected at
  // 50000000 - 3 * 213333 = 49360001. A quarter of a frame is allowed, which still catches a shift
  // by one whole frame.
  const int64_t t3 = 50000000;
  list.Add(f.bytes.data() + third, f.bytes.size() - third, true, t3);
  list.Drain();
  std::vector<Got> got;
  Take(list, &got);
  ASSERT_EQ(got.size(), f.frames.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(double(got[i].time), double(t3 + (int64_t(i) - 3) * 213333), 213333.0 / 4) << "frame " << i;
}

TEST(AudioStream, StatisticsFollowQueueAndRemoval) {
  const AudioFixture& f = Fixture("mp2");
  CAudioFrameList list;
  list.SetMode(2, nullptr, 0);
  FeedOptions o;
  o.samples = 1152;
  o.rate = 44100;
  // Leaves the frames queued, so the statistics can be compared with the whole fixture.
  o.take = false;
  Feed(list, f, o, nullptr);
  const size_t n = f.frames.size();
  ASSERT_EQ(list.Count(), n);
  AudioListStats s = list.Stats();
  EXPECT_EQ(s.count, int64_t(n));
  EXPECT_EQ(s.head_time, o.start);
  // The duration reaches to the end of the last frame: the start of frame n - 1 counted from the
  // head, plus one frame length.
  EXPECT_NEAR(double(s.duration), double(FrameTime(0, n - 1, 1152, 44100) + 261224), 10.0);
  EXPECT_EQ(s.bytes, int64_t(f.bytes.size()));
  ASSERT_NE(list.At(1), nullptr);
  EXPECT_EQ(list.At(n), nullptr);
  // Copied before the removal, which makes this record the new head; head_time must then equal its
  // computed_time.
  const int64_t second = list.At(1)->computed_time;
  list.RemoveHead(true);
  s = list.Stats();
  EXPECT_EQ(s.count, int64_t(n - 1));
  EXPECT_EQ(s.head_time, second);
  EXPECT_EQ(s.bytes, int64_t(f.bytes.size() - f.frames[0].size));
  // Clear() drops the queued frames but keeps the recognised format, while Reset() forgets that
  // too. Afterwards the kind reads kAudioAacRaw, which real raw AAC also reports, so the zero
  // frame_duration is what shows that no stream is known.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Stats().duration, 0);
  EXPECT_EQ(list.Format().kind, kAudioMpeg);  // the stream is kept
  list.Reset();
  EXPECT_EQ(list.Format().kind, kAudioAacRaw);
  EXPECT_EQ(list.Format().frame_duration, 0);
}

}  // namespace
