// ffmpeg-made AAC, MPEG audio, AC-3 and E-AC-3 streams through their
// parsers in random-sized samples of 1 to 4000 bytes with the source's
// times: every byte comes out once, in order, in packets cut as the
// parsers' rules say.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "audio_fixture.h"
#include "audio_parsers.h"
#include "probe.h"
#include "testing.h"

namespace {

using hlsesatest::AudioFixture;
using hlsesatest::Feed;
using hlsesatest::FeedStream;
using hlsesatest::Fixture;
using hlsesatest::Got;
using hlsesatest::Joined;

class HlsAudioStream : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so no fixture is requested
  // without the tools.
  void SetUp() override {
    if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  }
};

// Offsets of the packets' first bytes in the joined output.
std::vector<size_t> PacketOffsets(const std::vector<Got>& got) {
  std::vector<size_t> at;
  size_t sum = 0;
  for (const Got& g : got) {
    at.push_back(sum);
    sum += g.data.size();
  }
  return at;
}

// Packets begin no more than 4500 ticks apart from what they hold, and the
// next one more than 4500 ticks later.
void ExpectSpans(const std::vector<Got>& got, const char* name) {
  // The comparison is strict: a start exactly kCoalesceSpan after the packet's first still belongs
  // to that packet. The loop begins at 1 because the first packet has no predecessor.
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i].start - got[i - 1].start, hlstsmuxer::kCoalesceSpan) << name << " packet " << i;
  }
}

// Random cuts ignore frame borders, so this test compares the joined bytes and the timing but not
// where packets begin; the one-frame-per-sample test checks that.
TEST_F(HlsAudioStream, AacAndAc3ComeOutWholeInRandomSamples) {
  struct Case {
    const char* name;
    bool ac3;
    uint32_t mode;
    uint8_t bsid;
  };
  // The base buffer takes the ADTS stream and the derived one both AC-3 kinds, which it tells
  // apart by mode: 0 with bsid 8, 1 with bsid 16.
  const Case cases[] = {{"adts", false, 0, 0}, {"ac3", true, 0, 8}, {"eac3", true, 1, 16}};
  for (const Case& c : cases) {
    const AudioFixture& f = Fixture(c.name);
    std::unique_ptr<hlstsmuxer::CElementaryStreamPacketBuffer> parser;
    if (c.ac3) {
      parser = std::make_unique<hlstsmuxer::CAc3AudioElementaryStreamPacketBuffer>();
    } else {
      parser = std::make_unique<hlstsmuxer::CElementaryStreamPacketBuffer>();
    }
    const std::vector<Got> got = FeedStream(*parser, f, Feed());
    EXPECT_EQ(f.bytes, Joined(got)) << c.name;
    ExpectSpans(got, c.name);
    EXPECT_GE(got.size(), 5u) << c.name;
    for (const Got& g : got) EXPECT_EQ(1, g.keyFrame);
    // A packet's duration is the distance to the next packet's start, so the last one, having no
    // successor, is left out.
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i + 1].start - got[i].start, got[i].duration);
    if (c.ac3) {
      uint32_t mode = 0;
      // bsmod starts at 9, a value the stream does not carry, so the later check for 0 proves that
      // GetAc3Info wrote it.
      uint8_t bsid = 0, bsmod = 9, acmod = 0;
      static_cast<hlstsmuxer::CAc3AudioElementaryStreamPacketBuffer&>(*parser).GetAc3Info(&mode, &bsid, &bsmod,
                                                                                            &acmod);
      EXPECT_EQ(c.mode, mode) << c.name;
      EXPECT_EQ(c.bsid, bsid) << c.name;
      EXPECT_EQ(0, bsmod) << c.name;
      EXPECT_EQ(2, acmod) << c.name << ": stereo";
    }
  }
}

TEST_F(HlsAudioStream, OneFramePerSampleGivesPacketsOfWholeFramesThatDecode) {
  for (const char* name : {"adts", "ac3"}) {
    const AudioFixture& f = Fixture(name);
    hlstsmuxer::CAc3AudioElementaryStreamPacketBuffer ac3;
    hlstsmuxer::CElementaryStreamPacketBuffer aac;
    hlstsmuxer::CElementaryStreamPacketBuffer& parser = std::string(name) == "ac3" ? ac3 : aac;
    std::vector<Got> got;
    for (size_t i = 0; i < f.frames.size(); ++i) {
      const int64_t t = int64_t(i) * f.frameTicks;
      // With one whole frame per sample, sample borders are frame borders, which is what lets the
      // test demand that packets start on them.
      ASSERT_TRUE(parser.AddSample(0, t, t + f.frameTicks, int32_t(f.frames[i].size), &f.bytes[f.frames[i].pos]));
      hlsesatest::Drain(parser, &got);
    }
    parser.EndOfStream();
    hlsesatest::Drain(parser, &got);
    std::set<size_t> starts;
    for (const auto& s : f.frames) starts.insert(s.pos);
    for (size_t at : PacketOffsets(got)) EXPECT_TRUE(starts.count(at)) << name << " packet at " << at;
    // Frames within 50 ms of the packet's first: 3 AAC frames of 1920 ticks, 2 AC-3 of 2880.
    const size_t perPacket = size_t(hlstsmuxer::kCoalesceSpan / f.frameTicks) + 1;
    // Both codecs come to 5760 ticks: 4500 / 1920 + 1 = 3 AAC frames, 4500 / 2880 + 1 = 2 AC-3
    // frames. The last packet may hold fewer frames, so it is not checked.
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(int64_t(perPacket) * f.frameTicks, got[i].duration);
    const std::string out = ::testing::TempDir() + "/hlsesa_out_" + name;
    const std::vector<uint8_t> all = Joined(got);
    velktest::write_file(out, std::string(all.begin(), all.end()));
    int status = -1;
    // The output name has no extension, so the demuxer is forced with -f here and in the frame
    // count.
    EXPECT_EQ("", velktest::DecodeErrors(out, std::string("-f ") + (std::string(name) == "ac3" ? "ac3" : "aac"), &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(int(f.frames.size()), velktest::CountFrames(out, "a:0", std::string("-f ") + (std::string(name) == "ac3" ? "ac3" : "aac")));
  }
}

TEST_F(HlsAudioStream, Ac3WithBsid17IsRefused) {
  // A copy, because the cached fixture is shared with the other tests and must keep its real
  // headers.
  AudioFixture f = Fixture("ac3");
  // Byte 5 of an AC-3 frame holds bsid in its upper five bits and bsmod in the lower three, which
  // are kept. With bsmod 0, bsid 8 is 0x40 and becomes 0x88 for 17.
  for (const auto& s : f.frames) f.bytes[s.pos + 5] = uint8_t((17 << 3) | (f.bytes[s.pos + 5] & 7));
  hlstsmuxer::CAc3AudioElementaryStreamPacketBuffer parser;
  const std::vector<Got> got = FeedStream(parser, f, Feed());
  EXPECT_TRUE(got.empty());
  uint32_t mode = 0;
  uint8_t bsid = 0;
  parser.GetAc3Info(&mode, &bsid, nullptr, nullptr);
  // A refused stream yields no packets and a mode of all ones, yet the bsid that caused the
  // refusal is still reported. Null pointers are passed for the values not wanted.
  EXPECT_EQ(0xFFFFFFFFu, mode);
  EXPECT_EQ(17, bsid);
}

TEST_F(HlsAudioStream, MpegAudioComesOutInWholeFramesWithItsVersion) {
  struct Case {
    const char* name;
    uint32_t version, layer;
  };
  // Layer is stored as one less than its number, so Layer II is 1. Version is 0 for MPEG-1, 1 for
  // MPEG-2 at 22050 Hz and 2 for MPEG-2.5 at 8000 Hz.
  const Case cases[] = {{"mp2", 0, 1}, {"mp3", 0, 2}, {"mp3_22k", 1, 2}, {"mp3_8k", 2, 2}};
  for (const Case& c : cases) {
    const AudioFixture& f = Fixture(c.name);
    // Samples of at most 7 bytes spread a frame over many calls and can split its 4-byte header,
    // so the parser has to carry partial frames between samples.
    for (size_t maxPiece : {size_t(4000), size_t(7)}) {
      hlstsmuxer::CMpegAudioElementaryStreamPacketBuffer parser;
      Feed feed;
      feed.maxPiece = maxPiece;
      const std::vector<Got> got = FeedStream(parser, f, feed);
      EXPECT_EQ(f.bytes, Joined(got)) << c.name << " in samples up to " << maxPiece;
      EXPECT_EQ(c.version, parser.mpegVersion) << c.name;
      EXPECT_EQ(c.layer, parser.layer) << c.name;
      EXPECT_EQ(uint32_t(f.frameTicks), parser.frameDuration) << c.name;
      ExpectSpans(got, c.name);
      std::set<size_t> starts;
      for (const auto& s : f.frames) starts.insert(s.pos);
      const std::vector<size_t> offsets = PacketOffsets(got);
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(starts.count(offsets[i])) << c.name << " packet " << i;
        const size_t end = i + 1 < got.size() ? offsets[i + 1] : f.bytes.size();
        // Counts the frame starts from this packet's offset up to the next one's. For the last
        // packet the end is the stream size, past every start, so it is counted too. Three mp2
        // frames, for example, must give a duration of 3 * 2160 = 6480.
        const size_t frames = size_t(std::distance(starts.lower_bound(offsets[i]), starts.lower_bound(end)));
        EXPECT_EQ(int64_t(frames) * f.frameTicks, got[i].duration) << c.name << " packet " << i;
        EXPECT_EQ(got[i].start + 1, got[i].stop);
        // MPEG audio packets leave keyFrame at 0, unlike the AAC and AC-3 packets above, which set
        // it to 1.
        EXPECT_EQ(0, got[i].keyFrame);
      }
    }
  }
}

}  // namespace
