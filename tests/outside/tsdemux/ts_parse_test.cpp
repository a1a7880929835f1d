// The demultiplexer's own stream checks (ADTS frames, IDR pictures) and
// its route take-over.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "ts_parse.h"
#include "ts_routes.h"

namespace velktsdemux {

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(Streams, AdtsFramesAndIdrPictures) {
  // 48 kHz stereo AAC-LC, 12-byte frame.
  Bytes adts = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x9F, 0xFC, 1, 2, 3, 4, 5};
  AdtsFrame f;
  ASSERT_TRUE(ParseAdts(adts.data(), adts.size(), &f));
  EXPECT_EQ(f.size, 12u);
  EXPECT_EQ(f.sample_rate, 48000u);
  EXPECT_EQ(f.samples, 1024u);
  // The header gives a frame length of 12, so 11 bytes do not hold the whole frame.
  EXPECT_FALSE(ParseAdts(adts.data(), 11, &f)) << "cut short";
  Bytes badRate = adts;
  badRate[2] = 0x7C;  // rate index 15
  EXPECT_FALSE(ParseAdts(badRate.data(), badRate.size(), &f));

  // The low five bits of the byte after a start code are the NAL unit type: 0x65 gives 5, an IDR
  // slice, while 0x41 in the next stream gives 1, a slice of another picture. Both four-byte and
  // three-byte start codes occur.
  Bytes idr = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88};
  EXPECT_TRUE(H264HasIdr(idr.data(), idr.size()));
  Bytes p = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A};
  EXPECT_FALSE(H264HasIdr(p.data(), p.size()));
  // The first 14 bytes end right after the last 00 00 01, so there is no type byte left to read.
  EXPECT_FALSE(H264HasIdr(idr.data(), 14)) << "a start code at the very end";
}

// A new set of maps is taken over whole or not at all.
TEST(Routes, ATakeOverThatRunsOutOfMemoryLeavesEveryRouteItsAssembler) {
  struct Pin {};
  Pin a, b;
  using R = Route<Pin>;
  auto route = [](Pin* pin, uint16_t pid, MEDIA_SAMPLE_CONTENT content) {
    R r;
    r.pin = pin;
    r.pid = pid;
    r.content = content;
    return r;
  };
  std::vector<R> routes;
  routes.push_back(route(&a, 68, MEDIA_ELEMENTARY_STREAM));
  routes.push_back(route(&a, 0, MEDIA_MPEG2_PSI));
  routes.push_back(route(&b, 69, MEDIA_ELEMENTARY_STREAM));
  routes.push_back(route(&b, 69, MEDIA_TRANSPORT_PACKET));
  for (R& r : routes) EquipRoute(r);
  // Raw addresses identify the assemblers, so the checks below can tell a kept assembler from a
  // new one of the same kind.
  const velkbits::CPesAssembler* video = routes[0].pes.get();
  const velkbits::CPsiSectionAssembler* psi = routes[1].sections.get();
  // Builds a fresh set without assemblers for each call, so nothing equipped in a failed attempt
  // carries over. The order differs from `routes`: the PSI route moves from index 1 to 3, so
  // routes must be matched by content and not by position.
  auto wanted = [&] {
    std::vector<R> w;
    w.push_back(route(&a, 68, MEDIA_ELEMENTARY_STREAM));   // stays
    w.push_back(route(&b, 70, MEDIA_ELEMENTARY_STREAM));   // new
    w.push_back(route(&b, 0x1000, MEDIA_MPEG2_PSI));       // new
    w.push_back(route(&a, 0, MEDIA_MPEG2_PSI));            // stays
    return w;
  };
  // Out of memory at each new assembler in turn: nothing is taken over.
  for (int failAt = 0; failAt < 2; ++failAt) {
    // With failAt 0 the first route to be equipped fails; with failAt 1 one new route already has
    // its assembler when the second fails, which is where a half-done take-over would show.
    int calls = 0;
    auto failing = [&](R& r) {
      if (calls++ == failAt) throw std::bad_alloc();
      EquipRoute(r);
    };
    EXPECT_THROW(TakeOverRoutes(routes, wanted(), failing), std::bad_alloc);
    EXPECT_EQ(routes[0].pes.get(), video) << failAt;
    EXPECT_EQ(routes[1].sections.get(), psi) << failAt;
    EXPECT_NE(routes[2].pes, nullptr) << failAt;
  }
  std::vector<R> next = TakeOverRoutes(routes, wanted(), [](R& r) { EquipRoute(r); });
  ASSERT_EQ(next.size(), 4u);
  EXPECT_EQ(next[0].pes.get(), video) << "a route that stays keeps its state";
  EXPECT_EQ(next[3].sections.get(), psi);
  EXPECT_NE(next[1].pes, nullptr);
  EXPECT_NE(next[2].sections, nullptr);
  // An elementary stream route gets a PES assembler and no section assembler.
  EXPECT_EQ(next[1].sections, nullptr);
  EXPECT_EQ(routes[0].pes, nullptr) << "taken over";
  EXPECT_NE(routes[2].pes, nullptr) << "a route that went keeps its own until it is dropped";
}


}  // namespace velktsdemux
