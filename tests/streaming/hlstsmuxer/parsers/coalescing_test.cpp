// The AAC and AC-3 coalescing buffers on hand-made samples.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio_fixture.h"
#include "audio_parsers.h"

namespace {

using hlstsmuxer::CAc3AudioElementaryStreamPacketBuffer;
using hlstsmuxer::CElementaryStreamPacket;
using hlstsmuxer::CElementaryStreamPacketBuffer;
using hlsesatest::Drain;
using hlsesatest::Got;

// The raw pointer from GetPacket is owned here, so a taken packet is deleted when the test's
// variable goes. Null means nothing is ready.
std::unique_ptr<CElementaryStreamPacket> Take(hlstsmuxer::CEsParser& p) {
  return std::unique_ptr<CElementaryStreamPacket>(p.GetPacket(77));
}

// Stop is always start + 10, and the expected stops and durations below count on that. The bytes
// vector dies on return, so a packet read later cannot rest on its memory.
bool Add(hlstsmuxer::CEsParser& p, int64_t start, std::vector<uint8_t> bytes) {
  return p.AddSample(5, start, start + 10, int32_t(bytes.size()), bytes.data());
}

TEST(CoalescingBuffer, StartsWithinFiftyMillisecondsJoinAndALaterOneClosesThePacket) {
  CElementaryStreamPacketBuffer b;
  EXPECT_TRUE(Add(b, 0, {1, 2}));
  EXPECT_TRUE(Add(b, 1000, {3}));
  // 4500 ticks at 90 kHz are 50 ms, and the limit is inclusive: 4500 - 0 still joins, while 4501
  // below begins a new packet.
  EXPECT_TRUE(Add(b, 4500, {4, 5}));
  EXPECT_EQ(nullptr, Take(b)) << "the open packet is held back";
  EXPECT_TRUE(Add(b, 4501, {6}));
  auto p = Take(b);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4, 5}), std::vector<uint8_t>(p->data, p->data + p->size));
  EXPECT_EQ(0, p->start);
  EXPECT_EQ(4510, p->stop) << "stop of the last sample merged";
  // Duration runs to the start of the sample that closed the packet, 4501 - 0, and not to the
  // merged stop of 4510.
  EXPECT_EQ(4501, p->duration);
  EXPECT_EQ(1, p->keyFrame);
  EXPECT_EQ(1, p->complete);
  EXPECT_EQ(5, p->arrivalClock) << "the clock of the sample that began it";
  EXPECT_EQ(0u, p->frameType);
  EXPECT_EQ(nullptr, Take(b)) << "only the first packet can be taken";
}

TEST(CoalescingBuffer, EarlierStartsMergeAndAnEmptyLateSampleOnlyCloses) {
  CElementaryStreamPacketBuffer b;
  Add(b, 10000, {1});
  Add(b, 9000, {2});  // before the packet's start: merged
  // 15000 - 10000 is past the 4500 limit, so this closes the packet although it brings no bytes.
  EXPECT_TRUE(Add(b, 15000, {}));
  auto p = Take(b);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2u, p->size);
  // 15000 - 10000: the merged sample at 9000 did not move the start back, or this would be 6000.
  EXPECT_EQ(5000, p->duration);
  EXPECT_EQ(nullptr, Take(b)) << "the empty sample made no packet";
  EXPECT_FALSE(b.AddSample(0, 0, 0, 4, nullptr)) << "bytes missing";
}

TEST(CoalescingBuffer, EndOfStreamHandsOutTheHeldPacketAndResetDropsIt) {
  CElementaryStreamPacketBuffer b;
  Add(b, 0, {1, 2, 3});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, Take(b));
  b.EndOfStream();
  auto p = Take(b);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(3u, p->size);
  EXPECT_EQ(10, p->duration) << "to the last merged sample's stop";

  Add(b, 0, {1});
  // Without the reset, EndOfStream would hand out the one-byte packet, as it did above.
  b.Reset();
  b.EndOfStream();
  EXPECT_EQ(nullptr, Take(b));
}

// Untimed samples repeat the last times: without a bound they would grow
// one packet for ever.
TEST(CoalescingBuffer, SamplesWhoseTimesDoNotAdvanceAreClosedAtTheSizeBound) {
  CElementaryStreamPacketBuffer b;
  std::vector<uint8_t> sample(1000);
  std::vector<Got> got;
  size_t total = 0;
  // The loop ends with total at four times the bound or more. As no packet may exceed the bound,
  // at least four must come out.
  for (size_t i = 0; total < 4 * hlstsmuxer::kMaxCoalescedBytes; ++i, total += sample.size()) {
    sample[0] = uint8_t(i);
    ASSERT_TRUE(b.AddSample(0, 3000, 3001, int32_t(sample.size()), sample.data()));
    Drain(b, &got);
  }
  b.EndOfStream();
  Drain(b, &got);
  ASSERT_GE(got.size(), 4u);
  size_t sum = 0;
  for (const Got& g : got) {
    EXPECT_LE(g.data.size(), hlstsmuxer::kMaxCoalescedBytes);
    EXPECT_EQ(3000, g.start);
    // The last packet was closed by EndOfStream and not by a further sample, so it is exempt. For
    // the others the closing sample also starts at 3000, which gives 3000 - 3000 = 0.
    if (&g != &got.back()) {
      EXPECT_EQ(0, g.duration) << "closed by the bound";
    }
    sum += g.data.size();
  }
  EXPECT_EQ(total, sum) << "nothing lost at the bound";
}

std::vector<uint8_t> Ac3Header(uint8_t b2, uint8_t b4, uint8_t b5, uint8_t b6) {
  return {0x0B, 0x77, b2, 0x00, b4, b5, b6, 0x00};
}

TEST(Ac3Buffer, TheFirstSampleMustStartWithAUsableHeader) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sample;
    bool taken;
    uint32_t mode;
    uint8_t bsid, bsmod, acmod;
  };
  // In the AC-3 row byte 5 holds bsid 8 in its upper five bits and bsmod 5 in its lower three, and
  // the top three bits of 0x47 (010) give acmod 2. The E-AC-3 acmod comes from byte 4 instead:
  // bits 3 to 1 of 0x0D are 110, or 6. The refused bsid 17 is still reported, while mode stays at
  // 0xFFFFFFFF.
  const Case cases[] = {
      {"six bytes", {0x0B, 0x77, 0, 0, 0, 0x40}, false, 0xFFFFFFFF, 0, 0, 0},
      {"bad sync", {0x0B, 0x78, 0, 0, 0, 0x40, 0, 0}, false, 0xFFFFFFFF, 0, 0, 0},
      {"AC-3 bsid 8", Ac3Header(0, 0, (8 << 3) | 5, 0x47), true, 0, 8, 5, 2},
      {"E-AC-3 bsid 16", Ac3Header(0x80, 0x0D, 16 << 3, 0), true, 1, 16, 2, 6},
      {"bsid 17", Ac3Header(0, 0, 17 << 3, 0xE0), false, 0xFFFFFFFF, 17, 0, 0},
  };
  for (const Case& c : cases) {
    CAc3AudioElementaryStreamPacketBuffer b;
    EXPECT_EQ(c.taken, Add(b, 0, c.sample)) << c.what;
    // Starting at 0 shows that GetAc3Info itself writes 0xFFFFFFFF for a refused header.
    uint32_t mode = 0;
    uint8_t bsid = 0, bsmod = 0, acmod = 0;
    b.GetAc3Info(&mode, &bsid, &bsmod, &acmod);
    EXPECT_EQ(c.mode, mode) << c.what;
    EXPECT_EQ(c.bsid, bsid) << c.what;
    EXPECT_EQ(c.bsmod, bsmod) << c.what;
    EXPECT_EQ(c.acmod, acmod) << c.what;
    b.EndOfStream();
    auto p = Take(b);
    EXPECT_EQ(c.taken, p != nullptr) << c.what;
  }
}

TEST(Ac3Buffer, OnceAHeaderIsKnownSamplesAreNoLongerChecked) {
  CAc3AudioElementaryStreamPacketBuffer b;
  EXPECT_FALSE(Add(b, 0, {1, 2, 3}));
  EXPECT_TRUE(Add(b, 0, Ac3Header(0, 0, 8 << 3, 0x40)));
  // The same three bytes were refused as a first sample. Now they pass as a continuation of the
  // stream.
  EXPECT_TRUE(Add(b, 100, {1, 2, 3}));
  b.Reset();
  EXPECT_TRUE(Add(b, 0, {9})) << "a reset keeps the header";
  // 7 is not an expected mode, so reading 0 proves the value was written. The null arguments are
  // outputs the caller does not want.
  uint32_t mode = 7;
  b.GetAc3Info(&mode, nullptr, nullptr, nullptr);
  EXPECT_EQ(0u, mode);
}

}  // namespace
