// The MPEG audio frame parser on hand-made frames: lengths and durations
// from the header, frames split over samples, headers split over samples,
// release by time, resynchronisation and bounds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio_fixture.h"
#include "audio_parsers.h"

namespace {

using hlstsmuxer::CMpegAudioElementaryStreamPacketBuffer;
using hlstsmuxer::MpegAudioFrameInfo;
using hlsesatest::Drain;
using hlsesatest::Got;

// Header bytes 1 and 2 of the frames below.
constexpr uint8_t kMpeg1Layer2 = 0xFD;  // MPEG-1, Layer II, no CRC
constexpr uint8_t k48k192 = 0xA4;       // 192 kbit/s, 48 kHz: 576 bytes, 2160 ticks

// A frame of `length` bytes: the header, then bytes counting from `fill`.
std::vector<uint8_t> Frame(uint8_t b1, uint8_t b2, size_t length, uint8_t fill) {
  std::vector<uint8_t> f(length);
  f[0] = 0xFF;
  f[1] = b1;
  f[2] = b2;
  f[3] = 0xC4;
  for (size_t i = 4; i < length; ++i) f[i] = uint8_t(fill + i) & 0x7F;  // no 0xFF inside
  return f;
}

std::vector<uint8_t> Frame576(uint8_t fill) { return Frame(kMpeg1Layer2, k48k192, 576, fill); }

void Add(CMpegAudioElementaryStreamPacketBuffer& p, int64_t start, const uint8_t* bytes, size_t n) {
  EXPECT_TRUE(p.AddSample(0, start, start + 1, int32_t(n), bytes));
}
void Add(CMpegAudioElementaryStreamPacketBuffer& p, int64_t start, const std::vector<uint8_t>& v) {
  Add(p, start, v.data(), v.size());
}

std::vector<Got> Ended(CMpegAudioElementaryStreamPacketBuffer& p) {
  std::vector<Got> got;
  Drain(p, &got);
  p.EndOfStream();
  Drain(p, &got);
  return got;
}

TEST(MpegAudioFrame, LengthAndDurationFromTheHeader) {
  struct Case {
    const char* what;
    uint8_t b1, b2;
    uint32_t version, layer, length, duration;
  };
  const Case cases[] = {
      {"MPEG-1 L2 48k 192k", 0xFD, 0xA4, 0, 1, 576, 2160},
      {"MPEG-1 L3 44.1k 128k padded", 0xFB, 0x92, 0, 2, 418, 2351},
      {"MPEG-1 L3 44.1k 128k", 0xFB, 0x90, 0, 2, 417, 2351},
      {"MPEG-2 L3 22.05k 64k", 0xF3, 0x80, 1, 2, 208, 2351},
      {"MPEG-2 L2 24k 64k", 0xF5, 0x84, 1, 1, 384, 4320},
      {"MPEG-1 L1 32k 384k padded", 0xFF, 0xCA, 0, 0, 580, 1080},
      {"MPEG-1 L1 32k 448k", 0xFF, 0xE8, 0, 0, 672, 1080},
      {"MPEG-2 L1 24k 256k", 0xF7, 0xE4, 1, 0, 512, 1440},
      {"MPEG-2.5 L3 8k 16k", 0xE3, 0x28, 2, 2, 144, 6480},
  };
  for (const Case& c : cases) {
    const uint8_t h[3] = {0xFF, c.b1, c.b2};
    MpegAudioFrameInfo info;
    ASSERT_TRUE(hlstsmuxer::ReadMpegAudioFrameInfo(h, &info)) << c.what;
    EXPECT_EQ(c.version, info.version) << c.what;
    EXPECT_EQ(c.layer, info.layer) << c.what;
    EXPECT_EQ(c.length, info.length) << c.what;
    EXPECT_EQ(c.duration, info.duration) << c.what;
  }
  const uint8_t refused[][3] = {
      {0xFF, 0xEB, 0x90},  // reserved version
      {0xFF, 0xF9, 0x90},  // reserved layer
      {0xFF, 0xFB, 0x00},  // free format
      {0xFF, 0xFB, 0xF0},  // bit-rate index 15
      {0xFF, 0xFB, 0x9C},  // sampling index 3
      {0xFE, 0xFB, 0x90},  // no sync
      {0xFF, 0x1B, 0x90},
  };
  for (const auto& h : refused) {
    MpegAudioFrameInfo info;
    EXPECT_FALSE(hlstsmuxer::ReadMpegAudioFrameInfo(h, &info)) << int(h[1]) << " " << int(h[2]);
  }
}

TEST(MpegAudioParser, FramesOfOneSampleShareItsTimeAndLeaveOnceALaterFrameWaits) {
  CMpegAudioElementaryStreamPacketBuffer p;
  std::vector<uint8_t> two = Frame576(0);
  const std::vector<uint8_t> second = Frame576(9);
  two.insert(two.end(), second.begin(), second.end());
  Add(p, 0, two);
  EXPECT_EQ(0u, p.mpegVersion);
  EXPECT_EQ(1u, p.layer);
  EXPECT_EQ(2160u, p.frameDuration);
  std::vector<Got> got;
  for (int64_t t = 2160; t <= 4320; t += 2160) {
    Add(p, t, Frame576(uint8_t(t)));
    Drain(p, &got);
    EXPECT_TRUE(got.empty()) << "every frame lies within 4500 ticks of the first";
  }
  Add(p, 6480, Frame576(1));
  Drain(p, &got);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0, got[0].start);
  EXPECT_EQ(1, got[0].stop);
  EXPECT_EQ(4 * 2160, got[0].duration) << "four frames";
  EXPECT_EQ(4u * 576, got[0].data.size());
  EXPECT_EQ(0, got[0].keyFrame);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), got[0].data.begin()));
}

TEST(MpegAudioParser, FramesAndHeadersSplitOverSamplesAreJoined) {
  // Cut points inside the frame: in its body, right after the header's
  // first and second bytes, and a sample of one byte.
  const std::vector<std::vector<size_t>> cuts = {{300}, {1}, {2}, {1, 1}, {2, 1, 300}, {575}};
  for (const auto& cut : cuts) {
    CMpegAudioElementaryStreamPacketBuffer p;
    std::vector<uint8_t> stream = {0x12, 0x00};  // junk before the frame
    const std::vector<uint8_t> frame = Frame576(3);
    stream.insert(stream.end(), frame.begin(), frame.end());
    size_t at = 0;
    int64_t t = 1000;
    for (size_t c : cut) {
      Add(p, t, stream.data() + at, c + (at == 0 ? 2 : 0));
      at += c + (at == 0 ? 2 : 0);
      t += 500;
    }
    Add(p, t, stream.data() + at, stream.size() - at);
    const std::vector<Got> got = Ended(p);
    ASSERT_EQ(1u, got.size()) << cut.size() << " cuts, first " << cut[0];
    EXPECT_EQ(frame, got[0].data) << cut[0];
    EXPECT_EQ(1000, got[0].start) << "the time of the sample the frame's first byte came in";
  }
}

TEST(MpegAudioParser, BadHeadersAreSkippedAByteAtATime) {
  CMpegAudioElementaryStreamPacketBuffer p;
  std::vector<uint8_t> stream = {0xFF, 0xFB, 0xF0,   // bit-rate index 15
                                 0xFF, 0xFB, 0x9C,   // sampling index 3
                                 0xFF, 0xE1, 0x00,   // MPEG-2.5 with a reserved layer
                                 0xFF, 0xFB, 0x00};  // free format
  const std::vector<uint8_t> frame = Frame576(5);
  stream.insert(stream.end(), frame.begin(), frame.end());
  Add(p, 0, stream);
  const std::vector<Got> got = Ended(p);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(frame, got[0].data);
  EXPECT_EQ(0u, p.mpegVersion) << "only an accepted header sets the version";
}

TEST(MpegAudioParser, EndOfStreamHandsOutWholeFramesAndDropsAnUnfinishedOne) {
  CMpegAudioElementaryStreamPacketBuffer p;
  const std::vector<uint8_t> frame = Frame576(0);
  Add(p, 0, frame);
  Add(p, 2160, frame.data(), 100);
  std::vector<Got> got = Ended(p);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(frame, got[0].data);
  EXPECT_EQ(2160, got[0].duration);

  // A reset drops frames but keeps the version and the duration.
  Add(p, 0, frame);
  p.Reset();
  EXPECT_TRUE(Ended(p).empty());
  EXPECT_EQ(0u, p.mpegVersion);
  EXPECT_EQ(2160u, p.frameDuration);
  EXPECT_EQ(CMpegAudioElementaryStreamPacketBuffer::kUnknown, p.layer);
  Add(p, 0, frame.data() + 200, 376);  // the rest of no frame: skipped
  Add(p, 0, frame);
  got = Ended(p);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(frame, got[0].data);
}

TEST(MpegAudioParser, FramesWhoseTimesDoNotAdvanceLeaveAtTheSizeBound) {
  CMpegAudioElementaryStreamPacketBuffer p;
  const std::vector<uint8_t> frame = Frame576(0);
  std::vector<Got> got;
  size_t sent = 0;
  for (; sent < 3 * hlstsmuxer::kMaxCoalescedBytes; sent += frame.size()) {
    Add(p, 0, frame);
    Drain(p, &got);
  }
  EXPECT_GE(got.size(), 2u) << "untimed frames are not held without end";
  for (const Got& g : got) EXPECT_LE(g.data.size(), hlstsmuxer::kMaxCoalescedBytes + frame.size());
  p.EndOfStream();
  Drain(p, &got);
  EXPECT_EQ(sent, hlsesatest::Joined(got).size());
}

TEST(MpegAudioParser, HostileSamplesNeitherCrashNorStick) {
  CMpegAudioElementaryStreamPacketBuffer p;
  EXPECT_FALSE(p.AddSample(0, 0, 0, -5, nullptr));
  EXPECT_FALSE(p.AddSample(0, 0, 0, 3, nullptr));
  EXPECT_TRUE(p.AddSample(0, 0, 0, 0, nullptr));
  // A header claiming a frame far longer than what follows, then garbage.
  uint64_t s = 99;
  std::vector<uint8_t> junk(20000);
  for (uint8_t& b : junk) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    b = uint8_t(s >> 56);
  }
  for (size_t at = 0; at < junk.size(); at += 37) Add(p, int64_t(at), junk.data() + at, std::min<size_t>(37, junk.size() - at));
  std::vector<Got> got = Ended(p);
  // Whatever came out is whole frames by their own headers.
  for (const Got& g : got) {
    size_t at = 0;
    while (at < g.data.size()) {
      MpegAudioFrameInfo info;
      ASSERT_TRUE(at + 3 <= g.data.size() && hlstsmuxer::ReadMpegAudioFrameInfo(&g.data[at], &info));
      at += info.length;
    }
    EXPECT_EQ(at, g.data.size());
  }
  // The parser still works afterwards.
  const std::vector<uint8_t> frame = Frame576(0);
  Add(p, 0, frame);
  got = Ended(p);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(frame, got[0].data);
}

}  // namespace
