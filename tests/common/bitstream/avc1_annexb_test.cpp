// Length-prefixed samples to start-code form: where the parameter sets
// go, what empty units and a trailing length field become, and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "avc1_annexb.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velkbits::Avc1Conversion;
using velkbits::Avc1EmptyUnit;
using velkbits::Avc1SetPlacement;

// The low five bits of an H.264 header byte give the unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS),
// 0x65 is 5 (IDR slice) and 0x41 is 1 (other slice).
constexpr uint8_t kAud = 0x09, kSps = 0x67, kPps = 0x68, kIdr = 0x65, kSlice = 0x41, kSei = 0x06;
// The sets are already in start-code form. Their payload bytes 0xAA and 0xBB differ from the 0x80
// that Sample writes, so an inserted set cannot be mistaken for one carried by the sample.
const Bytes kSets = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB};

// Units with two-byte lengths; a unit of one byte is its header only.
Bytes Sample(std::initializer_list<uint8_t> headers) {
  Bytes s;
  for (uint8_t h : headers) {
    // A header of 0 stands for an empty unit and becomes a bare zero length. Sample({kSlice, 0})
    // gives 00 02 41 80 00 00.
    if (h == 0) {
      s.insert(s.end(), {0, 0});
    } else {
      s.insert(s.end(), {0, 2, h, 0x80});
    }
  }
  return s;
}

// The start-code form of the same units, "S" marking where the sets go.
Bytes Expected(std::initializer_list<int> headers) {
  Bytes s;
  for (int h : headers) {
    // 'S' is 0x53, which is none of the header constants, so it can share the list with them.
    if (h == 'S') {
      s.insert(s.end(), kSets.begin(), kSets.end());
    } else if (h == 0) {
      s.insert(s.end(), {0, 0, 0, 1});
    } else {
      s.insert(s.end(), {0, 0, 0, 1, uint8_t(h), 0x80});
    }
  }
  return s;
}

// The defaults are the lenient choice for empty units, no key sample, and no tolerance for a
// trailing length; each case names just what differs.
Avc1Conversion How(Avc1SetPlacement sets, Avc1EmptyUnit empty = Avc1EmptyUnit::kSkip, bool key = false,
                   bool trailing = false) {
  Avc1Conversion h;
  h.lengthSize = 2;
  h.sets = sets;
  h.empty = empty;
  h.keySample = key;
  h.passTrailingLength = trailing;
  return h;
}

TEST(Avc1Conversion, ParameterSetsGoWhereThePlacementSays) {
  using P = Avc1SetPlacement;
  struct Case {
    const char* name;
    Avc1Conversion how;
    Bytes in;
    Bytes out;
  };
  // The bare-IDR placement decides while walking the units: the sets go ahead of the first IDR
  // slice unless an SPS came earlier, so an SPS after that slice does not hold them back. The
  // key-sample placement depends on the whole sample: an SPS at any position suppresses the sets,
  // and otherwise they follow the leading delimiter, even when no IDR slice is present.
  const Case cases[] = {
      {"none: never", How(P::kNone), Sample({kAud, kIdr}), Expected({kAud, kIdr})},
      {"bare IDR: ahead of the IDR slice", How(P::kBeforeBareIdr), Sample({kAud, kSei, kIdr, kIdr}),
       Expected({kAud, kSei, 'S', kIdr, kIdr})},
      {"bare IDR: an SPS before it", How(P::kBeforeBareIdr), Sample({kSps, kPps, kIdr}),
       Expected({kSps, kPps, kIdr})},
      {"bare IDR: an SPS only after it", How(P::kBeforeBareIdr), Sample({kIdr, kSps, kIdr}),
       Expected({'S', kIdr, kSps, kIdr})},
      {"bare IDR: a PPS is no SPS", How(P::kBeforeBareIdr), Sample({kPps, kIdr}), Expected({kPps, 'S', kIdr})},
      {"bare IDR: no IDR slice", How(P::kBeforeBareIdr), Sample({kSlice, kSlice}), Expected({kSlice, kSlice})},
      {"key sample: after the delimiter", How(P::kKeySampleWithoutSps, Avc1EmptyUnit::kSkip, true),
       Sample({kAud, kSei, kIdr}), Expected({kAud, 'S', kSei, kIdr})},
      {"key sample: an SPS anywhere", How(P::kKeySampleWithoutSps, Avc1EmptyUnit::kSkip, true),
       Sample({kAud, kIdr, kSps}), Expected({kAud, kIdr, kSps})},
      {"key sample: empty units passed over", How(P::kKeySampleWithoutSps, Avc1EmptyUnit::kSkip, true),
       Sample({0, kAud, 0, kSlice}), Expected({kAud, 'S', kSlice})},
      {"key sample: not a key sample", How(P::kKeySampleWithoutSps), Sample({kAud, kIdr}), Expected({kAud, kIdr})},
      {"key sample: only delimiters", How(P::kKeySampleWithoutSps, Avc1EmptyUnit::kSkip, true),
       Sample({kAud, kAud}), Expected({kAud, kAud})},
  };
  for (const Case& c : cases) {
    // The byte already in the output must survive, which shows that the conversion adds to the
    // caller's buffer.
    Bytes out = {0xEE};  // appended to, not replaced
    EXPECT_TRUE(velkbits::AppendAvc1AsAnnexB(c.in.data(), c.in.size(), c.how, kSets, &out)) << c.name;
    Bytes want = {0xEE};
    want.insert(want.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(want, out) << c.name;
  }
}

TEST(Avc1Conversion, EmptyUnitsTrailingLengthsAndRefusals) {
  using E = Avc1EmptyUnit;
  const Avc1SetPlacement none = Avc1SetPlacement::kNone;
  struct Case {
    const char* name;
    Avc1Conversion how;
    Bytes in;
    bool ok;
    Bytes out;  // what was appended, on failure too
  };
  // Each of the three starts with one good slice and then breaks differently: half of a two-byte
  // length, a length of 3 with one byte behind it, and a length of 7 with nothing behind it.
  const Bytes cutLength = {0, 2, kSlice, 0x80, 0};
  const Bytes pastEnd = {0, 2, kSlice, 0x80, 0, 3, kIdr};
  const Bytes bareLength = {0, 2, kSlice, 0x80, 0, 7};
  // The trailing-length option forgives a complete length field that ends the sample, whatever its
  // value, and it takes precedence over refusing empty units. It does not cover a cut length field
  // or a unit with some of its bytes present. Units converted before a refusal stay in the output.
  const Case cases[] = {
      {"bare start code", How(none, E::kBareStartCode), Sample({kSlice, 0, kSlice}), true,
       Expected({kSlice, 0, kSlice})},
      {"skipped", How(none, E::kSkip), Sample({0, kSlice, 0}), true, Expected({kSlice})},
      {"refused inside", How(none, E::kRefuse), Sample({kSlice, 0, kSlice}), false, Expected({kSlice})},
      {"refused at the end", How(none, E::kRefuse), Sample({kSlice, 0}), false, Expected({kSlice})},
      {"trailing zero length passed over", How(none, E::kRefuse, false, true), Sample({kSlice, 0}), true,
       Expected({kSlice})},
      {"trailing length with no unit passed over", How(none, E::kRefuse, false, true), bareLength, true,
       Expected({kSlice})},
      {"trailing length with no unit", How(none, E::kSkip), bareLength, false, Expected({kSlice})},
      {"length field cut", How(none, E::kSkip, false, true), cutLength, false, Expected({kSlice})},
      {"unit past the end", How(none, E::kSkip, false, true), pastEnd, false, Expected({kSlice})},
      {"empty sample", How(none, E::kRefuse), {}, true, {}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(c.ok, velkbits::AppendAvc1AsAnnexB(c.in.data(), c.in.size(), c.how, kSets, &out)) << c.name;
    EXPECT_EQ(c.out, out) << c.name;
  }
}

TEST(Avc1Conversion, LengthSizesOneToFour) {
  for (int32_t size : {1, 2, 3, 4}) {
    // The length is big-endian, so size - 1 zeros followed by 3 encode a three-byte unit at every
    // width; for size 4 that is 00 00 00 03.
    Bytes in(size_t(size - 1), 0);
    in.insert(in.end(), {3, kSlice, 1, 2});
    Avc1Conversion how;
    how.lengthSize = size;
    Bytes out;
    EXPECT_TRUE(velkbits::AppendAvc1AsAnnexB(in.data(), in.size(), how, kSets, &out)) << size;
    EXPECT_EQ((Bytes{0, 0, 0, 1, kSlice, 1, 2}), out) << size;
  }
  // A length size outside 1 to 4 is refused before anything is appended.
  for (int32_t size : {0, 5, -1}) {
    const Bytes in = {0, 1, kSlice};
    Avc1Conversion how;
    how.lengthSize = size;
    Bytes out;
    EXPECT_FALSE(velkbits::AppendAvc1AsAnnexB(in.data(), in.size(), how, kSets, &out)) << size;
    EXPECT_TRUE(out.empty());
  }
  Bytes out;
  // A null pointer is refused when the size claims data, but with size 0 it is a valid empty
  // sample.
  EXPECT_FALSE(velkbits::AppendAvc1AsAnnexB(nullptr, 4, Avc1Conversion(), kSets, &out));
  EXPECT_TRUE(velkbits::AppendAvc1AsAnnexB(nullptr, 0, Avc1Conversion(), kSets, &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
