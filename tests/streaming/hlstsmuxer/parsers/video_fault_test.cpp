// The video parsers under hostile input: units that never end, random and
// truncated bytes, empty and oddly timed samples, endless header runs.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "video_fixture.h"
#include "video_parsers.h"

using namespace hlstsmuxer;
using namespace hlsvidtest;

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
  const char* name;
  std::function<std::unique_ptr<CEsParser>()> make;
  std::function<uint64_t(CEsParser*)> held;
  Bytes opening;  // opens a unit (or header) that the endless data continues
};

std::vector<Kind> Kinds() {
  auto nal = [](CEsParser* p) { return static_cast<CNalAccessUnitBuffer*>(p)->HeldBytes(); };
  return {
      {"h264", [] { return std::make_unique<CH264ElementaryStreamPacketBuffer>(); }, nal,
       {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88}},
      {"hevc", [] { return std::make_unique<CH265ElementaryStreamPacketBuffer>(); }, nal,
       {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x26, 0x01, 0xAF}},
      {"mpeg2",
       [] { return std::make_unique<CMpegVideoElementaryStreamPacketBuffer>(); },
       [](CEsParser* p) { return static_cast<CMpegVideoElementaryStreamPacketBuffer*>(p)->HeldBytes(); },
       {0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x13, 0x00, 0x00, 0x00, 0x00, 0, 0, 1, 0xB8, 0, 0, 0, 0,
        0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x42}},
  };
}

TEST(VideoFault, EndlessUnitStaysBounded) {
  // 64 MiB without a start code after the unit opened, in 1 MiB samples.
  const Bytes block(1 << 20, 0xA7);
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    auto parser = k.make();
    std::vector<Out> out;
    Feed(parser.get(), k.opening, 0, &out);
    uint64_t most = 0;
    uint64_t handed = 0;
    for (int i = 0; i < 64; ++i) {
      Feed(parser.get(), block, 0, &out);
      most = std::max(most, k.held(parser.get()));
      for (const Out& o : out) handed = std::max<uint64_t>(handed, o.bytes.size());
      out.clear();
    }
    EXPECT_LE(most, kMaxHeldVideoBytes);
    EXPECT_LE(handed, kMaxHeldVideoBytes + 4);
    // The stream goes on normally once its next unit begins.
    Feed(parser.get(), k.opening, 90000, &out);
    Feed(parser.get(), k.opening, 93600, &out);
    parser->EndOfStream();
    Drain(parser.get(), &out);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(k.held(parser.get()), 0u);
  }
}

TEST(VideoFault, HostileBytesNeitherCrashNorGrow) {
  std::mt19937 rng(38);
  // Random bytes, rich in start codes and in the values these parsers look at.
  Bytes hostile(1 << 20);
  const uint8_t interesting[] = {0x00, 0x01, 0x09, 0x46, 0x65, 0x67, 0xB3, 0xB5, 0xB8, 0xB2, 0x41, 0x26, 0xFF};
  for (uint8_t& b : hostile) b = (rng() & 1) ? interesting[rng() % sizeof interesting] : uint8_t(rng());
  std::vector<Bytes> inputs = {hostile};
  for (const char* name : {"h264_aud", "hevc_aud", "mpeg2"}) {
    if (const Clip* clip = GetClip(name)) {
      // Truncated, and with bytes flipped.
      Bytes cut(clip->bytes.begin(), clip->bytes.begin() + clip->bytes.size() / 3);
      inputs.push_back(cut);
      for (size_t i = 0; i < cut.size(); i += 97) cut[i] = uint8_t(rng());
      inputs.push_back(cut);
    }
  }
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    for (const Bytes& in : inputs) {
      auto parser = k.make();
      std::vector<Out> out;
      size_t pos = 0;
      int64_t t = 0;
      while (pos < in.size()) {
        const size_t n = std::min<size_t>(1 + rng() % 4000, in.size() - pos);
        // Times that jump about, repeat and run backwards.
        t = (rng() % 5 == 0) ? int64_t(rng()) - (int64_t(1) << 31) : t + 1;
        Feed(parser.get(), in.data() + pos, n, t, &out);
        EXPECT_LE(k.held(parser.get()), kMaxHeldVideoBytes + in.size());
        pos += n;
        if (rng() % 50 == 0) {
          // Empty and absent samples.
          parser->AddSample(0, t, t, 0, in.data());
          parser->AddSample(0, t, t, -5, in.data());
          parser->AddSample(0, t, t, 10, nullptr);
        }
      }
      parser->EndOfStream();
      Drain(parser.get(), &out);
      for (const Out& o : out) EXPECT_FALSE(o.bytes.empty());
      parser->Reset();
      EXPECT_EQ(k.held(parser.get()), 0u);
    }
  }
}

TEST(VideoFault, HeaderRunWithoutPicturesIsEmptied) {
  // A sequence header and GOP headers without a picture never make a
  // unit: past 8000 waiting objects the parser starts again and forgets
  // the frame rate.
  CMpegVideoElementaryStreamPacketBuffer parser;
  const Bytes seq = {0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x13, 0x00, 0x00, 0x00, 0x00};
  const Bytes gop = {0, 0, 1, 0xB8, 0, 0, 0, 0};
  std::vector<Out> out;
  Feed(&parser, seq, 0, &out);
  Bytes gops;
  for (int i = 0; i < 8001; ++i) gops.insert(gops.end(), gop.begin(), gop.end());
  Feed(&parser, gops, 0, &out);
  EXPECT_EQ(parser.FramePeriod(), 3600);
  EXPECT_GT(parser.HeldBytes(), 8000u * 5);
  Feed(&parser, gop, 0, &out);
  EXPECT_EQ(parser.FramePeriod(), -1);
  EXPECT_LT(parser.HeldBytes(), 16u);
  EXPECT_TRUE(out.empty());
}

TEST(VideoFault, ResetDropsWhatIsHeldAndTheParsersGoOn) {
  for (const char* name : {"h264_aud", "hevc_aud", "mpeg2"}) {
    SCOPED_TRACE(name);
    const Clip* clip = GetClip(name);
    if (!clip) GTEST_SKIP() << "no clip";
    const int kind = name[0] == 'm' ? 3 : name[1] == '2' ? 1 : 6;
    std::unique_ptr<CEsParser> parser;
    if (kind == 1) parser = std::make_unique<CH264ElementaryStreamPacketBuffer>();
    if (kind == 6) parser = std::make_unique<CH265ElementaryStreamPacketBuffer>();
    if (kind == 3) parser = std::make_unique<CMpegVideoElementaryStreamPacketBuffer>();
    std::vector<Out> out;
    // Half a clip, a reset in the middle of a unit, then the clip whole
    // later on the same time line (MPEG video keeps its anchor time, and
    // its times only move forward).
    Feed(parser.get(), clip->bytes.data(), clip->units[5].pos + 10, 0, &out);
    parser->Reset();
    out.clear();
    const int64_t later = 900000;
    const auto again = FeedUnits(parser.get(), *clip, [&](size_t i) { return later + clip->units[i].pts; });
    ASSERT_EQ(again.size(), clip->units.size());
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].start, later + clip->units[i].pts) << i;
  }
}

}  // namespace
