// H.264 and HEVC parsers on hand-made units: where units begin and end,
// start codes split over samples, frame types from slice headers, and the
// fall-back for streams without delimiters.
#include <gtest/gtest.h>

#include "nal_writer.h"
#include "video_fixture.h"
#include "video_parsers.h"

using namespace hlstsmuxer;
using namespace hlsvidtest;
using velktest::NalWriter;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};

// An H.264 slice NAL of `type` (1 or 5) with first_mb_in_slice 0 and slice_type.
Bytes H264Slice(int type, uint32_t sliceType) {
  NalWriter w;
  w.Ue(0);
  w.Ue(sliceType);
  w.Bits(0xA5, 8);
  return w.Nal(uint8_t(0x60 | type));
}

// An HEVC NAL of `type`: its two header bytes, then the fields `body` writes.
template <typename F>
Bytes HevcNal(int type, F body) {
  NalWriter w;
  w.Bits(uint32_t(type) << 1, 8);
  w.Bits(1, 8);
  body(w);
  return w.Unit();
}
Bytes HevcAud() {
  return HevcNal(35, [](NalWriter& w) { w.Bits(2, 3); });
}
// A first slice segment (or a later one) with pps id 0 and slice_type.
Bytes HevcSlice(int type, uint32_t sliceType, bool first = true, uint32_t extraBits = 0) {
  return HevcNal(type, [&](NalWriter& w) {
    w.Bits(first ? 1 : 0, 1);
    if (type >= 16 && type <= 23) w.Bits(0, 1);
    w.Ue(0);
    if (!first) {
      // What a reader that took this for a first segment would see as
      // slice_type 2 (I).
      w.Ue(2);
      w.Ue(2);
      return;
    }
    w.Bits(0, int(extraBits));
    w.Ue(sliceType);
    w.Bits(0x5A, 8);
  });
}
Bytes HevcPps(uint32_t extraBits) {
  return HevcNal(34, [&](NalWriter& w) {
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 1);  // dependent_slice_segments_enabled_flag
    w.Bits(0, 1);  // output_flag_present_flag
    w.Bits(extraBits, 3);
    w.Bits(0xF, 4);
  });
}

// One sample, then the end of the stream.
std::vector<Out> Whole(CEsParser* parser, const Bytes& b) {
  std::vector<Out> out;
  Feed(parser, b, 0, &out);
  parser->EndOfStream();
  Drain(parser, &out);
  return out;
}

TEST(VideoNalH264, UnitLeavesWhenTheNextDelimiterArrives) {
  CH264ElementaryStreamPacketBuffer parser;
  std::vector<Out> out;
  Feed(&parser, Bytes{0, 0, 0, 1, 0x09, 0xF0}, 100, &out);
  Feed(&parser, kSps, 200, &out);
  Feed(&parser, kIdr, 300, &out);
  EXPECT_TRUE(out.empty());
  Feed(&parser, kAud, 400, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Cat({kAud, kSps, kIdr}));
  EXPECT_EQ(out[0].start, 100);
  EXPECT_EQ(out[0].stop, 101);
  EXPECT_EQ(out[0].frameType, 1u);
  EXPECT_EQ(out[0].keyFrame, 1);
  // The end of the stream hands out the unit held back.
  parser.EndOfStream();
  Drain(&parser, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].bytes, kAud);
  EXPECT_EQ(out[1].start, 400);
  EXPECT_EQ(parser.HeldBytes(), 0u);
}

TEST(VideoNalH264, DataBeforeTheFirstDelimiterIsDropped) {
  CH264ElementaryStreamPacketBuffer parser;
  const Bytes sei = {0, 0, 1, 0x06, 0x05, 0x01, 0x80};
  const auto out = Whole(&parser, Cat({sei, kAud, kIdr}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Cat({kAud, kIdr}));
  EXPECT_EQ(parser.DelimiterMode(), 1);
}

TEST(VideoNalH264, ExtraZeroBytesGoToTheUnitTheDelimiterOpens) {
  CH264ElementaryStreamPacketBuffer parser;
  const Bytes five = {0, 0, 0, 0, 0, 1, 0x09, 0xF0};
  const auto out = Whole(&parser, Cat({kAud, kIdr, five, kIdr}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes, Cat({kAud, kIdr}));
  EXPECT_EQ(out[1].bytes, Cat({five, kIdr}));
}

// Three units cut at every place into two samples, and into single bytes:
// the same units as from one sample, each beginning with its whole start
// code, timed by the sample it began in.
TEST(VideoNalH264, UnitsSurviveEveryCut) {
  const Bytes p = H264Slice(1, 0), b = H264Slice(1, 1);
  const Bytes u1 = Cat({kAud, kSps, kIdr}), u2 = Cat({kAud, p}), u3 = Cat({kAud, b});
  const Bytes stream = Cat({u1, u2, u3});
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    CH264ElementaryStreamPacketBuffer parser;
    std::vector<Out> out;
    Feed(&parser, stream.data(), cut, 0, &out);
    Feed(&parser, stream.data() + cut, stream.size() - cut, 1000, &out);
    parser.EndOfStream();
    Drain(&parser, &out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bytes, u1);
    EXPECT_EQ(out[1].bytes, u2);
    EXPECT_EQ(out[2].bytes, u3);
    // A unit is timed by the sample its delimiter's header byte is in.
    EXPECT_EQ(out[1].start, cut > u1.size() + 4 ? 0 : 1000);
    EXPECT_EQ(out[2].start, cut > u1.size() + u2.size() + 4 ? 0 : 1000);
    EXPECT_EQ(TypeLetter(out[0].frameType), 'I');
    EXPECT_EQ(TypeLetter(out[1].frameType), 'P');
    EXPECT_EQ(TypeLetter(out[2].frameType), 'B');
  }
  CH264ElementaryStreamPacketBuffer parser;
  std::vector<Out> out;
  for (size_t i = 0; i < stream.size(); ++i) Feed(&parser, &stream[i], 1, int64_t(i), &out);
  parser.EndOfStream();
  Drain(&parser, &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].bytes, u2);
  EXPECT_EQ(out[1].start, int64_t(u1.size() + 4));
}

TEST(VideoNalH264, FrameTypeFromSliceHeaders) {
  struct Case {
    Bytes slices;
    char type;
  };
  const Case cases[] = {
      {H264Slice(1, 0), 'P'}, {H264Slice(1, 1), 'B'}, {H264Slice(1, 2), 'I'}, {H264Slice(1, 3), 'P'},
      {H264Slice(1, 4), 'I'}, {H264Slice(1, 5), 'P'}, {H264Slice(1, 6), 'B'}, {H264Slice(1, 7), 'I'},
      {H264Slice(1, 8), 'P'}, {H264Slice(1, 9), 'I'},
      {H264Slice(1, 12), 'P'},                          // no such slice type: left as it was
      {Bytes{0, 0, 1, 0x41}, 'P'},                      // header cut short
      {kIdr, 'I'},                                      // IDR slice
      {Cat({H264Slice(1, 2), H264Slice(1, 1)}), 'B'},   // the last slice decides
      {Cat({kIdr, H264Slice(1, 0)}), 'P'},
  };
  for (const Case& c : cases) {
    CH264ElementaryStreamPacketBuffer parser;
    const auto out = Whole(&parser, Cat({kAud, c.slices}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(TypeLetter(out[0].frameType), c.type) << ::testing::PrintToString(c.slices);
  }
}

TEST(VideoNalH264, NoDelimitersGiveOneUnitPerSample) {
  // Starting at a parameter set, or at a slice of a stream joined late.
  for (const Bytes& first : {Cat({kSps, kIdr}), H264Slice(1, 0)}) {
    CH264ElementaryStreamPacketBuffer parser;
    std::vector<Out> out;
    Feed(&parser, first, 10, &out);
    Feed(&parser, H264Slice(1, 1), 20, &out);
    Feed(&parser, Bytes{}, 25, &out);  // empty: no unit
    Feed(&parser, H264Slice(1, 0), 30, &out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bytes, first);
    EXPECT_EQ(out[0].start, 10);
    EXPECT_EQ(out[1].start, 20);
    EXPECT_EQ(TypeLetter(out[1].frameType), 'B');
    EXPECT_EQ(out[2].start, 30);
    EXPECT_EQ(parser.DelimiterMode(), 0);
    // Delimiters that turn up later change nothing.
    Feed(&parser, Cat({kAud, kIdr}), 40, &out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3].bytes, Cat({kAud, kIdr}));
  }
}

TEST(VideoNalH264, StartCodeCarriedIntoTheFallbackUnit) {
  CH264ElementaryStreamPacketBuffer parser;
  std::vector<Out> out;
  Feed(&parser, Bytes{0, 0}, 0, &out);
  Feed(&parser, Bytes(kSps.begin() + 2, kSps.end()), 5, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, kSps);
}

TEST(VideoNalH264, ResetKeepsDelimiterModeOnAStreamWithDelimiters) {
  CH264ElementaryStreamPacketBuffer parser;
  std::vector<Out> out;
  Feed(&parser, Cat({kAud, kIdr}), 0, &out);
  parser.Reset();
  EXPECT_EQ(parser.HeldBytes(), 0u);
  // The rest of a unit cut by the reset, then the next one.
  Feed(&parser, H264Slice(1, 0), 10, &out);
  Feed(&parser, Cat({kAud, H264Slice(1, 1)}), 20, &out);
  parser.EndOfStream();
  Drain(&parser, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Cat({kAud, H264Slice(1, 1)}));
  EXPECT_EQ(parser.DelimiterMode(), 1);
}

TEST(VideoNalHevc, FrameTypeFromFirstSliceSegments) {
  struct Case {
    Bytes nals;
    char type;
  };
  const Case cases[] = {
      {HevcSlice(1, 0), 'B'},
      {HevcSlice(1, 1), 'P'},
      {HevcSlice(1, 2), 'I'},
      {HevcSlice(1, 3), '?'},
      {HevcSlice(21, 2), 'I'},  // CRA
      {HevcSlice(19, 1), 'I'},  // IDR: not read further
      {HevcSlice(20, 1), 'I'},
      {HevcSlice(16, 1), 'P'},  // BLA: no_output_of_prior_pics_flag skipped
      // A later segment of the picture does not decide.
      {Cat({HevcSlice(1, 1), HevcSlice(1, 0, false)}), 'P'},
      {Cat({HevcSlice(1, 0), HevcSlice(1, 2)}), 'I'},
      // Extra slice header bits from the picture parameter set.
      {Cat({HevcPps(2), HevcSlice(1, 0, true, 2)}), 'B'},
      {Cat({HevcPps(3), HevcSlice(1, 1, true, 3)}), 'P'},
  };
  for (const Case& c : cases) {
    CH265ElementaryStreamPacketBuffer parser;
    const auto out = Whole(&parser, Cat({HevcAud(), c.nals}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(TypeLetter(out[0].frameType), c.type) << ::testing::PrintToString(c.nals);
    EXPECT_EQ(out[0].parsed, 1);
  }
}

TEST(VideoNalHevc, ParameterSetsBeforeAnyDelimiterKeepTheirSample) {
  const Bytes vps = HevcNal(32, [](NalWriter& w) { w.Bits(0x0C01, 16); });
  const Bytes sps = HevcNal(33, [](NalWriter& w) { w.Bits(0x0101, 16); });
  const Bytes first = Cat({vps, sps, HevcPps(0), HevcSlice(19, 2)});
  CH265ElementaryStreamPacketBuffer parser;
  std::vector<Out> out;
  Feed(&parser, first, 0, &out);
  EXPECT_EQ(parser.DelimiterMode(), 0);
  Feed(&parser, HevcSlice(1, 1), kPeriod, &out);
  Feed(&parser, HevcSlice(0, 0), 2 * kPeriod, &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].bytes, first);
  EXPECT_EQ(TypeLetter(out[0].frameType), 'I');
  EXPECT_EQ(out[1].start, kPeriod);
  EXPECT_EQ(TypeLetter(out[1].frameType), 'P');
  EXPECT_EQ(out[2].start, 2 * kPeriod);
  EXPECT_EQ(TypeLetter(out[2].frameType), 'B');
}

TEST(VideoNalHevc, EmptyClosingPieceAddsNoChunk) {
  // A delimiter at the very start of a sample closes the unit of the last
  // sample with nothing more from this one.
  CH265ElementaryStreamPacketBuffer parser;
  std::vector<Out> out;
  Feed(&parser, Cat({HevcAud(), HevcSlice(1, 1)}), 0, &out);
  Feed(&parser, Cat({HevcAud(), HevcSlice(1, 0)}), kPeriod, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Cat({HevcAud(), HevcSlice(1, 1)}));
}

}  // namespace
