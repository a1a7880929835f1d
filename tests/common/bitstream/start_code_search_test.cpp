// The start-code search over a stream in pieces: each code once its header
// byte is in, its zero run back to the last other byte, the same codes for
// every cut of the stream, and the run under way at a piece's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "nal_units.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Header offset and run start, both in the whole stream.
using Found = std::vector<std::pair<size_t, size_t>>;

// The codes of `stream` fed in pieces of `piece` bytes (0: whole), and the
// run under way at its end (zeros, 01 seen).
Found Search(const Bytes& stream, size_t piece, uint64_t* zeros = nullptr, bool* one = nullptr) {
  velkbits::CStartCodeSearch search;
  Found found;
  const size_t step = piece ? piece : stream.size();
  for (size_t at = 0; at < stream.size(); at += step) {
    const size_t n = std::min(step, stream.size() - at);
    size_t pos = 0;
    velkbits::CStartCodeSearch::Code c;
    while (search.Next(stream.data() + at, n, &pos, &c)) {
      EXPECT_LT(c.header, n);
      const size_t header = at + c.header;
      // A carried run began before this piece: found again by its length.
      size_t run = at + c.runStart;
      if (c.carried) {
        run = header - 1;
        while (run > 0 && stream[run - 1] == 0) --run;
      }
      found.emplace_back(header, run);
    }
    EXPECT_EQ(n, pos);
  }
  if (zeros) *zeros = search.zeros();
  if (one) *one = search.one();
  return found;
}

TEST(StartCodeSearch, CodesAndTheirRuns) {
  struct Case {
    const char* name;
    Bytes in;
    Found found;
    uint64_t zeros;  // run under way at the end
    bool one;
  };
  const Case cases[] = {
      {"three and four bytes", {0, 0, 1, 9, 0xAA, 0, 0, 0, 1, 0x67}, {{3, 0}, {9, 5}}, 0, false},
      {"long run", {7, 0, 0, 0, 0, 0, 1, 0x41}, {{7, 1}}, 0, false},
      {"one zero is no code", {0, 1, 5, 0, 0, 2, 0, 0, 1, 6}, {{9, 6}}, 0, false},
      {"a zero header starts no code", {0, 0, 1, 0, 0, 1, 5}, {{3, 0}}, 0, false},
      {"header to come", {0, 0, 1, 9, 3, 0, 0, 0, 1}, {{3, 0}}, 3, true},
      {"zeros at the end", {5, 0, 0, 1, 9, 0, 0}, {{4, 1}}, 2, false},
      {"nothing", {1, 2, 3, 4}, {}, 0, false},
      {"only zeros", {0, 0, 0, 0}, {}, 4, false},
  };
  for (const Case& c : cases) {
    uint64_t zeros = 99;
    bool one = true;
    EXPECT_EQ(c.found, Search(c.in, 0, &zeros, &one)) << c.name;
    EXPECT_EQ(c.zeros, zeros) << c.name;
    EXPECT_EQ(c.one, one) << c.name;
    for (size_t piece = 1; piece <= c.in.size(); ++piece) {
      uint64_t z = 99;
      bool o = true;
      EXPECT_EQ(c.found, Search(c.in, piece, &z, &o)) << c.name << " in pieces of " << piece;
      EXPECT_EQ(c.zeros, z) << c.name << " in pieces of " << piece;
      EXPECT_EQ(c.one, o) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(StartCodeSearch, PendingRunTellsWhereItBegan) {
  velkbits::CStartCodeSearch search;
  const Bytes a = {9, 9, 0, 0}, b = {0, 0}, c = {1, 0x65, 7};
  size_t pos = 0;
  velkbits::CStartCodeSearch::Code code;
  EXPECT_FALSE(search.Next(a.data(), a.size(), &pos, &code));
  ASSERT_TRUE(search.pending());
  EXPECT_FALSE(search.pendingCarried());
  EXPECT_EQ(2u, search.pendingStart());
  pos = 0;
  EXPECT_FALSE(search.Next(b.data(), b.size(), &pos, &code));
  EXPECT_TRUE(search.pendingCarried());
  EXPECT_EQ(4u, search.zeros());
  pos = 0;
  ASSERT_TRUE(search.Next(c.data(), c.size(), &pos, &code));
  EXPECT_TRUE(code.carried);
  EXPECT_EQ(1u, code.header);
  EXPECT_EQ(2u, pos);
  EXPECT_FALSE(search.Next(c.data(), c.size(), &pos, &code));
  EXPECT_FALSE(search.pending());
  search.Reset();
  EXPECT_EQ(0u, search.zeros());
}

}  // namespace
