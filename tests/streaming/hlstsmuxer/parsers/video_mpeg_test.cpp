// MPEG video header objects on hand-made headers cut at every byte, and
// the MPEG video parser's units and display times.
#include <gtest/gtest.h>

#include <memory>

#include "video_fixture.h"
#include "video_parsers.h"

using namespace hlstsmuxer;
using namespace hlsvidtest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Most significant bit first; Done() pads the last byte with zeros.
class Bits {
 public:
  // Writes the low n bits of v and ignores the higher ones, so Put(5, 3) adds 101. A byte reaches
  // out_ only once it is full, which is why Done() must be called to get the last one.
  Bits& Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      cur_ = uint8_t(cur_ << 1 | ((v >> i) & 1));
      if (++fill_ == 8) {
        out_.push_back(cur_);
        cur_ = 0;
        fill_ = 0;
      }
    }
    return *this;
  }
  Bytes Done() {
    while (fill_) Put(0, 1);
    return out_;
  }

 private:
  Bytes out_;
  uint8_t cur_ = 0;
  int fill_ = 0;
};

// The builders below start at the value byte, since that is where Parse begins. Tests put this
// prefix between objects themselves, and CopyOutput is expected to give it back in front of the
// object.
const Bytes kPrefix = {0, 0, 1};

// Sequence header from its value byte: 160 x `vertical`, frame_rate_code,
// optional matrices (filled with `fill`).
Bytes Sequence(uint32_t rateCode, bool intra = false, bool nonIntra = false, uint32_t vertical = 120,
               uint8_t fill = 0x11) {
  Bits b;
  // Without matrices the fields add up to 72 bits, so the header is exactly 9 bytes and Done()
  // pads nothing.
  b.Put(0xB3, 8).Put(160, 12).Put(vertical, 12).Put(1, 4).Put(rateCode, 4);
  b.Put(1000, 18).Put(1, 1).Put(20, 10).Put(0, 1).Put(intra, 1);
  // This matrix starts at bit 71, so each of its entries lies across two bytes. The flag written
  // after it brings the second matrix back to a byte boundary.
  for (int i = 0; intra && i < 64; ++i) b.Put(fill, 8);
  b.Put(nonIntra, 1);
  for (int i = 0; nonIntra && i < 64; ++i) b.Put(fill, 8);
  return b.Done();
}
Bytes SequenceExtension(bool lowDelay) {
  Bits b;
  // The size and frame rate extension fields are all zero, so the height and rate of the sequence
  // header before it stay as they are.
  b.Put(0xB5, 8).Put(1, 4).Put(0x48, 8).Put(1, 1).Put(1, 2).Put(0, 2).Put(0, 2).Put(0, 12).Put(1, 1);
  b.Put(0, 8).Put(lowDelay, 1).Put(0, 2).Put(0, 5);
  return b.Done();
}
Bytes DisplayExtension(bool colour) {
  Bits b;
  b.Put(0xB5, 8).Put(2, 4).Put(5, 3).Put(colour, 1);
  // The three colour bytes move the display size 24 bits further on, so a reader has to heed the
  // flag to find the end of the extension.
  if (colour) b.Put(1, 8).Put(1, 8).Put(1, 8);
  b.Put(160, 14).Put(1, 1).Put(120, 14);
  return b.Done();
}
Bytes ScalableExtension(uint32_t mode) {
  Bits b;
  // Mode 0 is data partitioning and ends after these fields. Other modes have more to follow,
  // which the caller adds as plain bytes.
  b.Put(0xB5, 8).Put(5, 4).Put(mode, 2).Put(0, 4);
  return b.Done();
}
Bytes Gop(bool badStuffing = false) {
  Bits b;
  // The last five bits fill up the fifth byte and must be zero. badStuffing sets the lowest of
  // them, and the object is then expected to fail.
  b.Put(0xB8, 8).Put(0, 25).Put(1, 1).Put(0, 1).Put(badStuffing ? 1 : 0, 5);
  return b.Done();
}
// Picture header: temporal_reference, picture_coding_type, the vector
// codes its type has, no extra information.
Bytes Picture(uint32_t type, uint32_t temporal = 0) {
  Bits b;
  b.Put(0x00, 8).Put(temporal, 10).Put(type, 3).Put(0xFFFF, 16);
  // P pictures carry one flag and a 3-bit code for forward vectors, B pictures the same again for
  // backward ones. Other types get neither, so the flag for extra information comes at a different
  // bit for I, P and B.
  if (type == 2) b.Put(0b0111, 4);
  if (type == 3) b.Put(0b01110111, 8);
  b.Put(1, 1).Put(0xA5, 8).Put(0, 1);  // one extra_information_picture byte
  return b.Done();
}
// Picture coding extension with composite_display_flag and v_axis.
Bytes PictureExtension(bool composite, bool vAxis) {
  Bits b;
  b.Put(0xB5, 8).Put(8, 4).Put(0xFFFF, 16).Put(0, 2).Put(3, 2).Put(0, 8).Put(1, 1).Put(composite, 1);
  // This bit is written even when `composite` is clear; picture_b_extension sends it as a one in
  // that state and still expects a complete object.
  b.Put(vAxis, 1);
  if (composite) b.Put(3, 3).Put(1, 1).Put(0x55, 7).Put(0xAA, 8);  // field_sequence .. phase
  return b.Done();
}
// A slice whose data is `data`.
Bytes Slice(uint8_t row, Bytes data, bool mpeg2 = false) {
  Bits b;
  b.Put(row, 8).Put(8, 5);  // quantiser scale
  // Both branches write the same zero bit, so `mpeg2` does not change the bytes. The header and
  // first data bits take 22 bits, padded to 3 bytes, and `data` then starts on a byte boundary.
  if (mpeg2) b.Put(0, 1);   // no slice extension
  else b.Put(0, 1);         // no extra_bit_slice
  b.Put(1, 1).Put(0x35, 7);
  Bytes out = b.Done();
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// `output` stays empty unless the object completed.
struct ObjectRun {
  bool complete = false;
  bool failed = false;
  Bytes output;
  size_t end = 0;  // where the scan goes on, in the whole byte string
};

// Runs an object over `bytes` (from its value byte), in one piece or cut at
// `cut`, as the parser would.
ObjectRun RunObject(CMpegData* d, const Bytes& bytes, size_t cut = 0) {
  ObjectRun r;
  const size_t first = cut ? cut : bytes.size();
  int32_t pos = 0;
  r.complete = d->Parse(bytes.data(), &pos, int32_t(first));
  r.end = size_t(pos);
  // The second piece is handed over only when the first left the object neither complete nor
  // failed. It goes to the same object, which has to carry its state from one Parse call to the
  // next. Positions count from the start of each piece, so pos goes back to 0 and `end` adds
  // `cut`.
  if (!r.complete && !d->failed && cut) {
    pos = 0;
    r.complete = d->Parse(bytes.data() + cut, &pos, int32_t(bytes.size() - cut));
    r.end = cut + size_t(pos);
  }
  r.failed = d->failed;
  // The length and bytes are asked for only after Parse has returned true.
  if (r.complete) {
    r.output.resize(size_t(d->OutputLength()));
    d->CopyOutput(r.output.data());
  }
  return r;
}

struct ObjectCase {
  const char* name;
  std::function<std::unique_ptr<CMpegData>()> make;
  Bytes body;      // the object's bytes from its value byte
  Bytes after;     // what follows it
  bool fails;
};

std::unique_ptr<CMpegData> NewSequence() { return std::make_unique<CVideoSequenceMpegData>(); }
std::unique_ptr<CMpegData> NewGop() { return std::make_unique<CGopMpegData>(); }
std::unique_ptr<CMpegData> NewPicture() { return std::make_unique<CPictureMpegData>(); }
std::unique_ptr<CMpegData> NewSlice1() { return std::make_unique<CSliceMpegData>(); }

std::vector<ObjectCase> ObjectCases() {
  // An object takes in extensions (0xB5) and user data (0xB2) that follow its header, but has to
  // stop at 0xB8 and at the slice value 0x02. The bytes behind those values let the cuts run past
  // the start code too.
  const Bytes next = {0, 0, 1, 0xB8, 0, 0};
  const Bytes sliceNext = {0, 0, 1, 0x02, 0x40};
  // slice_22_zero_bits stays one short of a start code: 0x80 0x00 0x01 has 7 + 8 + 7 = 22 zero
  // bits between its ones, while a prefix has 23. In sequence_extra_zeros the zeros ahead of the
  // next prefix count as part of the object. The failing rows break a rule the parser checks: a
  // nonzero byte right after the header, stuffing that is set, or a picture type outside 1 to 4.
  return {
      {"sequence", NewSequence, Sequence(4), next, false},
      {"sequence_matrices", NewSequence, Sequence(3, true, true), next, false},
      {"sequence_intra_only", NewSequence, Sequence(3, true, false, 120, 0x00), next, false},
      {"sequence_mpeg2", NewSequence,
       Cat({Sequence(3), kPrefix, SequenceExtension(true), kPrefix, DisplayExtension(true)}), next, false},
      {"sequence_display_plain", NewSequence,
       Cat({Sequence(3), kPrefix, SequenceExtension(false), kPrefix, DisplayExtension(false)}), next, false},
      {"sequence_partitioned", NewSequence,
       Cat({Sequence(3), kPrefix, SequenceExtension(false), kPrefix, ScalableExtension(0)}), next, false},
      {"sequence_user_data", NewSequence, Cat({Sequence(5), kPrefix, Bytes{0xB2, 'u', 's', 'e', 'r'}}), next,
       false},
      {"sequence_extra_zeros", NewSequence, Cat({Sequence(4), Bytes{0, 0}}), next, false},
      {"gop", NewGop, Gop(), next, false},
      {"gop_extension_user_data", NewGop,
       Cat({Gop(), kPrefix, Bytes{0xB5, 0x30, 0x01}, kPrefix, Bytes{0xB2, 0x55}}), next, false},
      {"picture_i", NewPicture, Picture(1), next, false},
      {"picture_p", NewPicture, Picture(2), next, false},
      {"picture_b_extension", NewPicture, Cat({Picture(3), kPrefix, PictureExtension(false, true)}), sliceNext,
       false},
      {"picture_composite", NewPicture, Cat({Picture(3), kPrefix, PictureExtension(true, false)}), sliceNext,
       false},
      {"picture_d", NewPicture, Picture(4), next, false},
      {"slice_mpeg1", NewSlice1, Slice(1, {0xFF, 0x80}), sliceNext, false},
      {"slice_22_zero_bits", NewSlice1, Slice(1, {0x80, 0x00, 0x01, 0xF0}), sliceNext, false},
      {"slice_mpeg2", [] { return std::make_unique<CSliceMpeg2Data>(120, 0); }, Slice(1, {0x12, 0x80}, true),
       sliceNext, false},
      {"sequence_matrices_nonzero_after", NewSequence, Cat({Sequence(3, true, true), Bytes{0x22}}), next, true},
      {"gop_stuffing_set", NewGop, Gop(true), next, true},
      {"picture_type_5", NewPicture, Picture(5), next, true},
      {"picture_type_0", NewPicture, Picture(0), next, true},
  };
}

TEST(VideoMpegData, ObjectsEndBeforeTheNextStartCodeWhereverCut) {
  for (const ObjectCase& c : ObjectCases()) {
    SCOPED_TRACE(c.name);
    const Bytes all = Cat({c.body, c.after});
    for (size_t cut = 0; cut < all.size(); ++cut) {
      SCOPED_TRACE("cut " + std::to_string(cut));
      // Parse leaves state behind, so each cut needs a new object. Cut 0 stands for the whole
      // string in one piece.
      auto d = c.make();
      const ObjectRun r = RunObject(d.get(), all, cut);
      if (c.fails) {
        EXPECT_TRUE(r.failed);
        EXPECT_FALSE(r.complete);
        continue;
      }
      ASSERT_TRUE(r.complete);
      EXPECT_EQ(r.output, Cat({kPrefix, c.body}));
      // The scan goes on at the prefix, or at 0 of the second piece with
      // the prefix bytes that came before it borrowed.
      // A slice ends with the prefix, other objects with the value after it.
      const size_t reach = d->kind == CMpegData::kSlice ? 2 : 3;
      // With a 9-byte sequence header and a cut at 11, two prefix bytes went by in the first
      // piece, so borrowed is 2 and the scan goes on at 11, the start of the second. At 12 the
      // header still waits for the value byte and borrows 3, while a slice cut after its whole
      // prefix has already ended and borrows none.
      if (cut && cut > c.body.size() && cut <= c.body.size() + reach) {
        EXPECT_EQ(d->borrowed, cut - c.body.size());
        EXPECT_EQ(r.end, cut);
      } else {
        EXPECT_EQ(d->borrowed, 0);
        EXPECT_EQ(r.end, c.body.size());
      }
    }
  }
}

TEST(VideoMpegData, SequenceFields) {
  struct Case {
    Bytes body;
    // Frames per second times 100 with the rest cut off: code 1, 23.976, gives 2397. Codes 0 and 9
    // name no rate and give 0xFFFFFFFF.
    uint32_t rate;
    uint32_t mpeg2;
    uint16_t vertical;
    uint8_t partitioned;
  };
  const Case cases[] = {
      {Sequence(4), 2997, 0, 120, 0},
      {Sequence(1), 2397, 0, 120, 0},
      {Sequence(8, true, true, 1088), 6000, 0, 1088, 0},
      {Sequence(0), 0xFFFFFFFF, 0, 120, 0},
      {Sequence(9), 0xFFFFFFFF, 0, 120, 0},
      {Cat({Sequence(3), kPrefix, SequenceExtension(true), kPrefix, DisplayExtension(true)}), 2500, 1, 120, 0},
      {Cat({Sequence(3), kPrefix, SequenceExtension(true), kPrefix, ScalableExtension(0)}), 2500, 1, 120, 1},
      {Cat({Sequence(3), kPrefix, SequenceExtension(true), kPrefix, ScalableExtension(1), Bytes(6, 0x77)}), 2500,
       1, 120, 0},
  };
  for (const Case& c : cases) {
    CVideoSequenceMpegData d;
    const ObjectRun r = RunObject(&d, Cat({c.body, Bytes{0, 0, 1, 0x00}}));
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(d.frameRateX100, c.rate);
    EXPECT_EQ(d.isMpeg2, c.mpeg2);
    EXPECT_EQ(d.verticalSize, c.vertical);
    EXPECT_EQ(d.dataPartitioning, c.partitioned);
  }
  // The MPEG-1 sequence header of 12 bytes.
  CVideoSequenceMpegData d;
  // The 9 bytes of the header plus the 3 of the prefix, which the output includes.
  const ObjectRun r = RunObject(&d, Cat({Sequence(4), Bytes{0, 0, 1, 0xB8}}));
  EXPECT_EQ(r.output.size(), 12u);
}

TEST(VideoMpegData, Mpeg2SliceHeaderFieldsFollowTheSequence) {
  // Tall pictures add slice_vertical_position_extension, partitioning
  // priority_breakpoint: 15 zero header bits, the extension flag and its
  // 8 zero bits, then data opening with 15 zeros. A reader that took fewer
  // header bits would count 23 zeros too early and fail the slice.
  Bits b;
  // Read with the right widths, the header ends after the 8 zeros and one more, and the data opens
  // with 15. The plain reader takes only 5 bits and one zero flag as header, so the later 8 + 1 +
  // 15 = 24 zeros all count as data and pass the limit.
  b.Put(0x01, 8).Put(0, 3).Put(0, 7).Put(0, 5).Put(1, 1).Put(0, 8).Put(0, 1);
  b.Put(0, 15).Put(1, 1).Put(0x7F, 7);
  const Bytes body = Cat({b.Done(), Bytes{0xC3}});
  const Bytes all = Cat({body, Bytes{0, 0, 1, 0x01}});
  // 2900 lines is above 2800, where MPEG-2 slices gain the three extra position bits, and the 1
  // stands for data partitioning, which adds the seven breakpoint bits.
  CSliceMpeg2Data tall(2900, 1);
  const ObjectRun r = RunObject(&tall, all);
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.output, Cat({kPrefix, body}));
  CSliceMpeg2Data plain(120, 0);
  EXPECT_TRUE(RunObject(&plain, all).failed);
}

// A hand-made MPEG-1 stream in decoding order I0 P3 B1 B2 P6, one
// picture per sample.
std::vector<Bytes> Pictures(uint32_t rateCode) {
  // Pairs of picture type and temporal reference, in decoding order.
  const std::pair<uint32_t, uint32_t> order[] = {{1, 0}, {2, 3}, {3, 1}, {3, 2}, {2, 6}};
  std::vector<Bytes> samples;
  for (const auto& [type, temporal] : order) {
    Bytes s = Cat({kPrefix, Picture(type, temporal), kPrefix, Slice(1, {0xAA, 0x80}), kPrefix,
                   Slice(2, {0x55, 0x80})});
    // Only the first sample has a sequence header, so the others mean nothing to a parser that has
    // not seen it.
    if (samples.empty()) s = Cat({kPrefix, Sequence(rateCode), kPrefix, Gop(), s});
    samples.push_back(s);
  }
  return samples;
}

// Stamps rise in decoding order, one kPeriod per sample, so display times that differ from them
// must come from the parser. With `end` false the last picture stays in the parser for the caller
// to look at.
std::vector<Out> FeedPictures(CMpegVideoElementaryStreamPacketBuffer* parser, const std::vector<Bytes>& samples,
                              int64_t base, bool end) {
  std::vector<Out> out;
  for (size_t i = 0; i < samples.size(); ++i) Feed(parser, samples[i], base + int64_t(i) * kPeriod, &out);
  if (end) {
    parser->EndOfStream();
    Drain(parser, &out);
  }
  return out;
}

TEST(VideoMpegParser, BPicturesGetTheirDisplayTimes) {
  CMpegVideoElementaryStreamPacketBuffer parser;
  const auto samples = Pictures(3);
  const auto out = FeedPictures(&parser, samples, 90000, false);
  ASSERT_EQ(out.size(), 4u);  // P6 waits for what follows it
  // P3 arrives stamped 90000 + 3600 but is shown after both B pictures, so it moves to 3 x 3600 =
  // 10800 past the base, and B1 and B2 take the two places before it.
  const int64_t want[] = {90000, 90000 + 10800, 90000 + 3600, 90000 + 7200};
  const char types[] = {'I', 'P', 'B', 'B'};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].start, want[i]) << i;
    EXPECT_EQ(TypeLetter(out[i].frameType), types[i]);
    EXPECT_EQ(out[i].bytes, samples[i]) << i;
    EXPECT_EQ(out[i].parsed, 0);
  }
  EXPECT_EQ(out[0].keyFrame, 1);
  EXPECT_EQ(out[1].keyFrame, 0);
  // The end of the stream lets P6 go, timed after B2.
  parser.EndOfStream();
  std::vector<Out> rest;
  Drain(&parser, &rest);
  ASSERT_EQ(rest.size(), 1u);
  // The temporal reference 6 does not count here: no pictures 4 and 5 came, so P6 is expected one
  // period after P3, at 4 x 3600 and not 6 x 3600.
  EXPECT_EQ(rest[0].start, 90000 + 4 * 3600);
  EXPECT_EQ(rest[0].bytes, samples[4]);
}

TEST(VideoMpegParser, TrailingBPicturesLeaveAtTheEnd) {
  CMpegVideoElementaryStreamPacketBuffer parser;
  auto samples = Pictures(3);
  samples.pop_back();  // I0 P3 B1 B2, then the end
  const auto out = FeedPictures(&parser, samples, 0, true);
  ASSERT_EQ(out.size(), 4u);
  // No later reference picture follows B2, yet P3 must still be placed behind both B pictures, at
  // 3 x 3600.
  EXPECT_EQ(out[1].start, 10800);
  EXPECT_EQ(out[2].start, 3600);
  EXPECT_EQ(out[3].start, 7200);
}

TEST(VideoMpegParser, UnknownFrameRateKeepsTheSampleTimes) {
  for (uint32_t code : {0u, 9u, 15u}) {
    CMpegVideoElementaryStreamPacketBuffer parser;
    const auto out = FeedPictures(&parser, Pictures(code), 500, true);
    EXPECT_EQ(parser.FramePeriod(), -1);
    ASSERT_EQ(out.size(), 5u);
    // Without a period nothing is reordered in time, so P3 keeps 500 + 3600 although B1 and B2 are
    // shown before it.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].start, 500 + int64_t(i) * kPeriod);
  }
}

TEST(VideoMpegParser, FramePeriods) {
  // Ticks of 90 kHz, rounded to the nearest. Code 1 gives 9000000 / 2397 = 3754.7, hence 3755.
  const std::pair<uint32_t, int32_t> cases[] = {{1, 3755}, {2, 3750}, {3, 3600}, {4, 3003},
                                                {5, 3000}, {6, 1800}, {7, 1502}, {8, 1500}};
  for (const auto& [code, period] : cases) {
    CMpegVideoElementaryStreamPacketBuffer parser;
    const auto out = FeedPictures(&parser, Pictures(code), 0, true);
    EXPECT_EQ(parser.FramePeriod(), period);
    ASSERT_EQ(out.size(), 5u);
    // The samples are stamped 3600 apart whatever the code, so these times show that the period
    // comes from the sequence header.
    EXPECT_EQ(out[1].start, 3 * period);
    EXPECT_EQ(out[2].start, period);
  }
}

TEST(VideoMpegParser, PicturesBeforeTheFirstSequenceHeaderAreDropped) {
  CMpegVideoElementaryStreamPacketBuffer parser;
  auto samples = Pictures(3);
  std::vector<Out> out;
  // A picture and slices first, then the stream from its sequence header.
  Feed(&parser, Cat({kPrefix, Picture(2), kPrefix, Slice(1, {0x80})}), 0, &out);
  for (size_t i = 0; i < samples.size(); ++i) Feed(&parser, samples[i], int64_t(i + 1) * kPeriod, &out);
  parser.EndOfStream();
  Drain(&parser, &out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].bytes, samples[0]);
  // The dropped picture came at time 0, which must not pass to the first unit kept.
  EXPECT_EQ(out[0].start, kPeriod);
  // After a reset, again until a sequence header.
  parser.Reset();
  std::vector<Out> again;
  // These samples have no sequence header, and the one seen before the reset must no longer count.
  Feed(&parser, samples[1], 0, &again);
  Feed(&parser, samples[2], 0, &again);
  parser.EndOfStream();
  Drain(&parser, &again);
  EXPECT_TRUE(again.empty());
}

TEST(VideoMpegParser, PrefixSplitOverSamplesIsFound) {
  const Bytes stream = [] {
    Bytes all;
    for (const Bytes& s : Pictures(3)) all.insert(all.end(), s.begin(), s.end());
    return all;
  }();
  // Both samples carry time 0, as only the bytes matter here. Five packets that join up to the
  // whole stream show that no byte is lost or doubled when a cut falls inside a prefix.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    CMpegVideoElementaryStreamPacketBuffer parser;
    std::vector<Out> out;
    Feed(&parser, stream.data(), cut, 0, &out);
    Feed(&parser, stream.data() + cut, stream.size() - cut, 0, &out);
    parser.EndOfStream();
    Drain(&parser, &out);
    ASSERT_EQ(out.size(), 5u) << cut;
    EXPECT_EQ(Joined(out), stream) << cut;
  }
}

}  // namespace
