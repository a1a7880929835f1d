/*
 * Exercises the byte-stream layer in table-driven cases: finding start codes, splitting a buffer
 * into units, taking escape bytes out and turning length-prefixed units into start-code form.
 * FindStartCode reports the 00 00 01 itself, while NextStartCode and CNalScanner count one zero
 * before it as part of the code. The scanner is drained by calling Next until it returns false,
 * and each unit comes back as offsets into the caller's buffer. The tables also pin what is left
 * in the output when the input is damaged.
 */
#include "nal_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitsaver.h"

using velkbits::CBitReader;
using velkbits::CBitOverrun;

namespace {

using Bytes = std::vector<uint8_t>;
using velkbits::CNalScanner;
using velkbits::FindStartCode;
using velkbits::NalUnit;
using velkbits::NextStartCode;

TEST(StartCodes, FoundWhereTheyStandAndResumedWhereOneMayBegin) {
  struct Case {
    const char* name;
    Bytes data;
    size_t from;
    size_t found;
    // 3 or 4, or 0 for a row with no code, which also selects the branch of checks in the loop
    // below.
    size_t code_len;  // NextStartCode's form
    // Where a later scan has to start once more bytes arrive. With 40 50 60 00 00 that is 3, since
    // the two zeros may be the head of a code; with a final 03 nothing can be pending, so it is
    // the size, 6.
    size_t resume;    // checked when none is found
  };
  const Case cases[] = {
      {"three-byte code first", {0, 0, 1, 0x65}, 0, 0, 3, 0},
      {"four-byte code first", {0, 0, 0, 1, 0x65}, 0, 0, 4, 0},
      {"zero before `from` is not taken", {0, 0, 0, 1, 0x65}, 1, 1, 3, 0},
      {"code after payload", {0x65, 0x88, 0x84, 0, 0, 1, 0x41}, 0, 3, 3, 0},
      {"code as the last three bytes", {0x12, 0x34, 0, 0, 1}, 0, 2, 3, 0},
      {"00 00 02 is no code", {0, 0, 2, 0, 0, 3}, 0, 6, 0, 6},
      {"a split code resumes at its first zero", {0x40, 0x50, 0x60, 0, 0}, 0, 5, 0, 3},
      {"empty", {}, 0, 0, 0, 0},
      {"from past the end", {0, 0, 1}, 4, 3, 0, 4},
  };
  for (const Case& c : cases) {
    // 99 is expected by no row, so an output the search fails to write shows up as a mismatch.
    size_t resume = 99;
    const size_t found = FindStartCode(c.data.data(), c.data.size(), c.from, &resume);
    size_t len = 99;
    const size_t next = NextStartCode(c.data.data(), c.data.size(), c.from, &len);
    if (c.code_len == 0) {
      EXPECT_EQ(found, c.data.size()) << c.name;
      EXPECT_EQ(next, c.data.size()) << c.name;
      EXPECT_EQ(resume, c.resume) << c.name;
    } else {
      EXPECT_EQ(next, c.found) << c.name;
      // For 00 00 00 01 NextStartCode gives 0 and FindStartCode gives 1, the first of the last two
      // zeros. With `from` at 1 both give 1, as the zero before it is out of reach.
      EXPECT_EQ(found, c.code_len == 4 ? c.found + 1 : c.found) << c.name;
    }
    EXPECT_EQ(len, c.code_len) << c.name;
  }
}

TEST(StartCodes, ResumedScanFindsACodeSplitAcrossTwoPushes) {
  // A scan over a growing buffer, resumed where the last one stopped, finds
  // every code a scan of the whole finds.
  const Bytes whole = {0x11, 0, 0, 1, 0xB3, 0x22, 0x33, 0, 0, 0, 1, 0x00, 0x44, 0, 0, 1, 0xB8};
  std::vector<size_t> once, pieces;
  // Stepping by 3 moves past the code just found; a result equal to the size ends the loop. Here
  // the offsets are 1, 8 and 13.
  for (size_t i = 0; (i = FindStartCode(whole.data(), whole.size(), i)) < whole.size(); i += 3) once.push_back(i);
  for (size_t cut = 1; cut <= whole.size(); ++cut) {
    pieces.clear();
    size_t at = 0;
    // The second pass sees the whole buffer but starts at the carried position. When cut equals
    // the full size it must add nothing, or a code would be listed twice.
    for (size_t end : {cut, whole.size()}) {
      size_t resume = 0;
      for (;;) {
        const size_t i = FindStartCode(whole.data(), end, at, &resume);
        if (i >= end) {
          // Continuing from `end` instead would lose a split code: cut at 9, the first pass ends
          // after the zeros at 7 and 8, and the code at 8 is only complete in the second.
          at = resume;
          break;
        }
        pieces.push_back(i);
        at = i + 3;
      }
    }
    EXPECT_EQ(pieces, once) << "cut at " << cut;
  }
}

TEST(StartCodes, ReaderSeeksToTheNextCode) {
  const Bytes data = {0xAB, 0xCD, 0, 0, 1, 0x67, 0x42};
  CBitReader r(data.data(), int32_t(data.size()));
  r.SkipBits(3);  // inside a byte: aligned first
  velkbits::SeekStartCode(r);
  EXPECT_EQ(r.GetBytePos(), 2u);
  EXPECT_EQ(r.GetBits(32), 0x00000167u);
  // The 32 bits read end after the 67, so only 42 is left and the search runs out of data, which
  // is reported by throwing.
  EXPECT_THROW(velkbits::SeekStartCode(r), CBitOverrun);
}

// Renders each unit as "code:begin-end", with end exclusive, so "0:4-6" is a four-byte code at 0
// followed by a two-byte unit at 4 and 5.
std::vector<std::string> Units(const Bytes& d, size_t* first = nullptr) {
  CNalScanner scan(d.data(), d.size());
  if (first) *first = scan.first();
  std::vector<std::string> out;
  NalUnit n;
  while (scan.Next(&n)) {
    std::string s = std::to_string(n.code) + ":" + std::to_string(n.begin) + "-" + std::to_string(n.end);
    if (n.last) s += " last";
    out.push_back(s);
  }
  return out;
}

TEST(NalScanner, UnitsBetweenCodes) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::string> units;
  };
  // In the second row the zeros fill 5 to 9: the unit ends at 5, the next code takes 7 to 10, and
  // the zeros at 5 and 6 belong to neither. `last` marks a unit that runs to the end of the
  // buffer, so a buffer ending in a bare code yields no unit with that mark.
  const Case cases[] = {
      {"x264-like access unit",
       {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEB, 0, 0, 1, 0x65, 0x88},
       {"0:4-6", "6:10-12", "12:15-17 last"}},
      {"zero bytes before a code are no part of the unit", {0, 0, 1, 0x09, 0xF0, 0, 0, 0, 0, 0, 1, 0x41}, {"0:3-5", "7:11-12 last"}},
      {"the last unit keeps its trailing zeros", {0, 0, 1, 0x41, 0x9A, 0, 0}, {"0:3-7 last"}},
      {"touching codes give an empty unit", {0, 0, 1, 0, 0, 1, 0x41}, {"0:3-3", "3:6-7 last"}},
      {"a code at the very end gives none", {0, 0, 1, 0x41, 0, 0, 1}, {"0:3-4"}},
      {"no code", {0x41, 0x9A, 0x00}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Units(c.data), c.units) << c.name;
  size_t first = 0;
  Units({0xFF, 0, 0, 1, 0x41}, &first);
  EXPECT_EQ(first, 1u);
}

TEST(EmulationPrevention, RemovedAfterTwoZeros) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
    // False when a removed 03 stood before a byte above 3. The 03 is dropped all the same, so the
    // output is filled in either way.
    bool sound;
    // Counts output bytes, not input bytes: with 3, the input 00 00 03 01 gives 00 00 01, the
    // escape not being counted.
    size_t limit;
  };
  const Case cases[] = {
      {"one escape", {0x67, 0, 0, 3, 1, 0x42}, {0x67, 0, 0, 1, 0x42}, true, SIZE_MAX},
      {"escapes back to back", {0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}, true, SIZE_MAX},
      {"03 after an escape is kept", {0, 0, 3, 3}, {0, 0, 3}, true, SIZE_MAX},
      {"a lone 03 is data", {0, 3, 0, 0x11, 3}, {0, 3, 0, 0x11, 3}, true, SIZE_MAX},
      {"trailing escape dropped", {0x41, 0, 0, 3}, {0x41, 0, 0}, true, SIZE_MAX},
      {"escape before a byte above 3", {0x41, 0, 0, 3, 0x80, 0x12}, {0x41, 0, 0, 0x80, 0x12}, false, SIZE_MAX},
      {"cut at the limit", {0, 0, 3, 1, 2, 3, 4}, {0, 0, 1}, true, 3},
  };
  for (const Case& c : cases) {
    // The leftover EE must be gone afterwards, which shows that the output is replaced and not
    // appended to.
    Bytes out = {0xEE};
    EXPECT_EQ(velkbits::RemoveEmulationPrevention(c.in.data(), c.in.size(), &out, c.limit), c.sound) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(LengthPrefixed, RewrittenWithStartCodes) {
  struct Case {
    const char* name;
    Bytes in;
    int length_size;
    bool skip_empty;
    // False for a length that overruns the input, a cut length field or a size outside 1 to 4.
    // Units completed before the damage stay in the output, so a caller has to look at the result
    // and not at whether the output is empty.
    bool ok;
    Bytes out;
  };
  // The two empty-unit rows share their input: with two-byte lengths, 00 00 is an empty unit and
  // 00 01 announces the single byte 41. Only skip_empty decides whether a bare start code is
  // written for the first.
  const Case cases[] = {
      {"two-byte lengths", {0, 2, 0x67, 0x64, 0, 1, 0x68}, 2, false, true, {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68}},
      {"one-byte lengths", {1, 0x41, 1, 0x01}, 1, false, true, {0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x01}},
      {"three-byte lengths", {0, 0, 1, 0x41}, 3, false, true, {0, 0, 0, 1, 0x41}},
      {"four-byte lengths", {0, 0, 0, 1, 0x65}, 4, false, true, {0, 0, 0, 1, 0x65}},
      {"empty unit written bare", {0, 0, 0, 1, 0x41}, 2, false, true, {0, 0, 0, 1, 0, 0, 0, 1, 0x41}},
      {"empty unit skipped", {0, 0, 0, 1, 0x41}, 2, true, true, {0, 0, 0, 1, 0x41}},
      {"length past the end", {0, 1, 0x41, 0, 9, 0x68}, 2, false, false, {0, 0, 0, 1, 0x41}},
      {"length field cut", {0, 1, 0x41, 0}, 2, false, false, {0, 0, 0, 1, 0x41}},
      {"length size 0", {0, 1, 0x41}, 0, false, false, {}},
      {"length size 5", {0, 1, 0x41}, 5, false, false, {}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(velkbits::AppendLengthPrefixedAsAnnexB(c.in.data(), c.in.size(), c.length_size, c.skip_empty, &out), c.ok)
        << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
