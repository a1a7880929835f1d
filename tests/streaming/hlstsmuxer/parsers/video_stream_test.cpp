// ffmpeg-made streams through the video parsers: whole units and
// random-sized samples give back every access unit with its bytes, type
// and display time.
#include <gtest/gtest.h>

#include <memory>

#include "video_fixture.h"
#include "video_parsers.h"

using namespace hlstsmuxer;
using namespace hlsvidtest;

namespace {

struct StreamCase {
  const char* clip;
  int kind;  // pin kind
};

std::unique_ptr<CEsParser> MakeParser(int kind) {
  switch (kind) {
    case 1: return std::make_unique<CH264ElementaryStreamPacketBuffer>();
    case 6: return std::make_unique<CH265ElementaryStreamPacketBuffer>();
    default: return std::make_unique<CMpegVideoElementaryStreamPacketBuffer>();
  }
}

// The stream as the parsers hand it on: MPEG video loses its sequence end code.
std::vector<uint8_t> Expected(const Clip& clip, int kind) {
  std::vector<uint8_t> b = clip.bytes;
  if (kind == 3 && b.size() >= 4 && b[b.size() - 4] == 0 && b[b.size() - 3] == 0 && b[b.size() - 2] == 1 &&
      b.back() == 0xB7)
    b.resize(b.size() - 4);
  return b;
}

// Every packet matches its reference unit: the same place in the stream
// (up to zero bytes a start code may take from its neighbour), the type.
void ExpectUnits(const Clip& clip, int kind, const std::vector<Out>& out) {
  ASSERT_EQ(Joined(out), Expected(clip, kind));
  ASSERT_EQ(out.size(), clip.units.size());
  size_t pos = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    const size_t ref = clip.units[i].pos;
    const size_t lo = std::min(pos, ref), hi = std::max(pos, ref);
    for (size_t k = lo; k < hi; ++k) ASSERT_EQ(clip.bytes[k], 0) << "boundary " << pos << " against " << ref;
    EXPECT_EQ(TypeLetter(out[i].frameType), clip.units[i].type);
    EXPECT_EQ(out[i].keyFrame, out[i].frameType == 1 ? 1 : 0);
    EXPECT_EQ(out[i].parsed, kind == 3 ? 0 : 1);
    EXPECT_EQ(out[i].stop, out[i].start + 1);
    pos += out[i].bytes.size();
  }
}

class VideoStreamTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    clip_ = GetClip(GetParam().clip);
    if (!clip_) GTEST_SKIP() << "ffmpeg could not make " << GetParam().clip;
  }
  const Clip* clip_ = nullptr;
};

TEST_P(VideoStreamTest, UnitPerSampleKeepsEveryUnitAndItsTime) {
  auto parser = MakeParser(GetParam().kind);
  const Clip& clip = *clip_;
  const std::vector<Out> out = FeedUnits(parser.get(), clip, [&](size_t i) { return clip.units[i].pts; });
  ExpectUnits(clip, GetParam().kind, out);
  for (size_t i = 0; i < out.size() && i < clip.units.size(); ++i) EXPECT_EQ(out[i].start, clip.units[i].pts) << i;
}

TEST_P(VideoStreamTest, RandomSizedSamplesKeepEveryUnit) {
  const Clip& clip = *clip_;
  const bool delimited = std::string(GetParam().clip).find("noaud") == std::string::npos;
  for (size_t maxSize : {size_t(4000), size_t(7)}) {
    SCOPED_TRACE("samples up to " + std::to_string(maxSize));
    auto parser = MakeParser(GetParam().kind);
    const std::vector<Out> out = FeedRandom(parser.get(), clip, 38, maxSize);
    if (!delimited) {
      // One unit per sample: nothing lost, nothing empty.
      EXPECT_EQ(Joined(out), clip.bytes);
      for (const Out& o : out) EXPECT_FALSE(o.bytes.empty());
      continue;
    }
    ExpectUnits(clip, GetParam().kind, out);
    if (GetParam().kind == 3) {
      // Display times come from the frame rate, whatever the sample cut.
      for (size_t i = 0; i < out.size() && i < clip.units.size(); ++i)
        EXPECT_EQ(out[i].start, clip.units[i].pts) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoStreamTest,
                         ::testing::Values(StreamCase{"h264_aud", 1}, StreamCase{"h264_noaud", 1},
                                           StreamCase{"hevc_aud", 6}, StreamCase{"hevc_noaud", 6},
                                           StreamCase{"mpeg2", 3}, StreamCase{"mpeg1", 3}),
                         [](const auto& info) { return std::string(info.param.clip); });

TEST(VideoStreamMpeg2, ArrivalOrderTimesBecomeDisplayTimes) {
  const Clip* clip = GetClip("mpeg2");
  if (!clip) GTEST_SKIP() << "no MPEG-2 clip";
  CMpegVideoElementaryStreamPacketBuffer parser;
  const std::vector<Out> out = FeedUnits(&parser, *clip, [](size_t i) { return int64_t(i) * kPeriod; });
  ASSERT_EQ(out.size(), clip->units.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].start, clip->units[i].pts) << i;
  EXPECT_EQ(parser.FramePeriod(), 3600);
  EXPECT_EQ(parser.isMpeg2, 1u);
}

TEST(VideoStreamNoDelimiters, FallBackToUnitPerSampleWithTheFirstKeyFrame) {
  for (const char* name : {"h264_noaud", "hevc_noaud"}) {
    SCOPED_TRACE(name);
    const Clip* clip = GetClip(name);
    if (!clip) GTEST_SKIP() << "no clip";
    std::unique_ptr<CNalAccessUnitBuffer> parser;
    if (name[0] == 'h' && name[1] == '2')
      parser = std::make_unique<CH264ElementaryStreamPacketBuffer>();
    else
      parser = std::make_unique<CH265ElementaryStreamPacketBuffer>();
    EXPECT_EQ(parser->DelimiterMode(), 1);
    std::vector<Out> out;
    // The first sample (parameter sets and the IRAP picture) comes out at once.
    Feed(parser.get(), clip->bytes.data(), clip->units[0].size, 0, &out);
    EXPECT_EQ(parser->DelimiterMode(), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frameType, 1u);
    EXPECT_EQ(out[0].keyFrame, 1);
    EXPECT_EQ(out[0].bytes, std::vector<uint8_t>(clip->bytes.begin(), clip->bytes.begin() + clip->units[0].size));
  }
}

}  // namespace
