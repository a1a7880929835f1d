// The AVI Splitter under faults: downstream that holds every buffer or
// blocks in Receive, seeks and rate changes while it does, and damaged
// copies of the fixtures played through a graph: each stop returns, each
// graph ends or fails to connect with a clear HRESULT.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "avisplit_fixture.h"
#include "digest.h"
#include "testing.h"
#include "uuids.h"
#include "vfwmsgs.h"

namespace {

using namespace avisplittest;
namespace vt = velk::dstest;

constexpr DWORD kWait = 120000;
constexpr LONGLONG kSecond = 10000000;

class AviFaultTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::have_tool("ffmpeg"));
    ASSERT_TRUE(velktest::register_module("velkavisplit"));
    ASSERT_TRUE(velktest::register_module("velkasync"));
  }
};

LONGLONG Seek(AviGraph& g, LONGLONG t) {
  for (int i = 0; i < g.OutputCount(); ++i)
    EXPECT_EQ(S_OK, g.Seeking(i)->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  return t;
}

// The samples after the last break in the stream (the last seek).
std::vector<vt::ReceivedSample> SinceLastBreak(const std::vector<vt::ReceivedSample>& all) {
  size_t first = 0;
  for (size_t k = 0; k < all.size(); ++k)
    if (all[k].flags & AM_SAMPLE_DATADISCONTINUITY) first = k;
  return {all.begin() + long(first), all.end()};
}

TEST_F(AviFaultTest, StopReturnsWhileDownstreamHoldsEveryBuffer) {
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open(FixtureBytes(kMjpegPcm)));
  g.Sink(0)->SetHold(1000);
  ASSERT_EQ(S_OK, g.Control()->Run());
  // The video pin's buffers all held: the delivery thread waits for one.
  ASSERT_TRUE(vt::WaitUntil([&] { return g.Sink(0)->HeldCount() >= 2; }, kWait));
  EXPECT_EQ(S_OK, g.Filter()->Stop());
  g.Sink(0)->ReleaseHeld(1000);
  EXPECT_EQ(S_OK, g.Control()->Stop());
}

TEST_F(AviFaultTest, SeekThroughABlockedDownstreamLandsOnTheKeyFrame) {
  const std::string path = FixturePath(kX264Mp3);
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open({}, path));
  for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->SetBlockReceive(true);
  ASSERT_EQ(S_OK, g.Control()->Run());
  ASSERT_TRUE(g.Sink(0)->WaitForSamples(1, kWait));
  // The flush lets go of the blocked Receive; the seek then finishes.
  Seek(g, 5 * kSecond + 200000);
  for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->SetBlockReceive(false);
  ASSERT_TRUE(g.WaitAllEos(kWait));
  g.Control()->Stop();
  EXPECT_GE(g.Sink(0)->BeginFlushCount(), 1);
  const auto video = SinceLastBreak(g.Sink(0)->Samples());
  ASSERT_EQ(125u, video.size());
  EXPECT_EQ(PacketMd5(path, "v:0")[125], velktest::md5_hex(video[0].data));
  EXPECT_NE(0u, video[0].flags & AM_SAMPLE_SPLICEPOINT);
  EXPECT_EQ(5 * kSecond, g.Sink(0)->InputPin()->CurrentStartTime());
}

TEST_F(AviFaultTest, RateChangeWhilePlayingStartsASegmentAtThatRate) {
  AviGraph g;
  ASSERT_EQ(S_OK, g.Open(FixtureBytes(kMjpegPcm)));
  for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->SetBlockReceive(true);
  ASSERT_EQ(S_OK, g.Control()->Run());
  ASSERT_TRUE(g.Sink(0)->WaitForSamples(1, kWait));
  for (int i = 0; i < g.OutputCount(); ++i) ASSERT_EQ(S_OK, g.Seeking(i)->SetRate(2.0));
  for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->SetBlockReceive(false);
  ASSERT_TRUE(g.WaitAllEos(kWait));
  g.Control()->Stop();
  EXPECT_EQ(2.0, g.Sink(0)->InputPin()->CurrentRate());
  const LONGLONG from = g.Sink(0)->InputPin()->CurrentStartTime();
  const auto video = SinceLastBreak(g.Sink(0)->Samples());
  ASSERT_GE(video.size(), 2u);
  // Times run from the segment's start at half length.
  EXPECT_EQ(0, video[0].start);
  EXPECT_EQ(200000, video[1].start);
  EXPECT_EQ(size_t((10 * kSecond - from) / 400000), video.size());
}

// Every chunk header and index in the file zeroed where `tag` stands.
void ZeroChunks(Bytes& b, const char* tag) {
  for (size_t at = 0; at + 8 <= b.size(); ++at) {
    if (memcmp(b.data() + at, tag, strlen(tag)) != 0) continue;
    uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
    size = uint32_t(std::min<uint64_t>(size, b.size() - at - 8));
    memset(b.data() + at + 8, 0, size);
  }
}

TEST_F(AviFaultTest, DamagedCopiesPlayWhatCanBeReadOrFailToConnect) {
  const std::pair<const char*, std::function<void(Bytes&)>> damages[] = {
      {"cut at 40%", [](Bytes& b) { b.resize(b.size() * 4 / 10); }},
      {"cut inside the header", [](Bytes& b) { b.resize(1000); }},
      {"bytes flipped", [](Bytes& b) {
         for (size_t i = 100; i < b.size(); i += 1499) b[i] = uint8_t(~b[i]);
       }},
      {"indexes zeroed", [](Bytes& b) {
         ZeroChunks(b, "idx1");
         ZeroChunks(b, "ix0");
         ZeroChunks(b, "indx");
       }},
      {"chunk sizes huge", [](Bytes& b) {
         for (size_t i = 0; i + 8 <= b.size(); ++i)
           if (memcmp(b.data() + i, "00dc", 4) == 0 && i % 3 == 0) memset(b.data() + i + 4, 0xFE, 4);
       }},
  };
  for (FixtureId id : {kMjpegPcm, kX264Mp3, kAudioFirst}) {
    for (const auto& [name, damage] : damages) {
      SCOPED_TRACE(std::string(name) + " of " + std::to_string(int(id)));
      Bytes b = FixtureBytes(id);
      damage(b);
      AviGraph g;
      const HRESULT hr = g.Open(b);
      if (FAILED(hr)) {
        EXPECT_TRUE(hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_FILE_TOO_SHORT) << std::hex << hr;
        continue;
      }
      ASSERT_TRUE(g.RunToEnd(kWait));
      for (int i = 0; i < g.OutputCount(); ++i) EXPECT_EQ(1, g.Sink(i)->EndOfStreamCount());
    }
  }
}

}  // namespace
