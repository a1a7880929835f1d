// The live H.264 session of the encoder library the default H.264 device
// loads, driven in process: a stream stop keeps only what the encoder
// still holds, so the pictures held back must stay a bounded few whatever
// thread count the machine calls for, and a flush gives every picture out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"
#include "session.h"
#include "velk_videoencoderpl.h"

namespace {

using VideoEncoderPL::PlanarFormat;
using VideoEncoderPL::PlanarPicture;
using VideoEncoderPL::SessionSettings;

constexpr int kWidth = 320, kHeight = 240, kFrames = 60;
constexpr int64_t kFrameTime = 333333;

// An NV12 picture with a bar that moves a few pixels each frame.
std::vector<uint8_t> Frame(int n) {
  std::vector<uint8_t> nv12(size_t(kWidth) * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      nv12[size_t(y) * kWidth + size_t(x)] = uint8_t(((x + 3 * n) / 16 % 2) ? 200 : 40 + (y + n) % 64);
  return nv12;
}

struct Case {
  int threads;  // 0: the machine's own count
  int bFrames;
};

class LiveH264Session : public ::testing::TestWithParam<Case> {};

// N pictures in: at least N minus the B-pictures come out before the stop,
// and the flush gives the rest, N in all.
TEST_P(LiveH264Session, HoldsOnlyItsBPicturesAndFlushesThemAtStop) {
  const Case c = GetParam();
  SessionSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.bFrames = c.bFrames;
  s.threads = c.threads;
  auto session = VideoEncoderPL::OpenX264(s);
  ASSERT_TRUE(session);
  PlanarFormat f;
  f.kind = HW_INPUT_NV12;
  f.width = kWidth;
  f.height = kHeight;
  PlanarPicture picture;
  ASSERT_TRUE(picture.Allocate(f));

  int out = 0;
  std::vector<int64_t> times;
  auto emit = [&](const uint8_t*, size_t size, int64_t pts) {
    EXPECT_GT(size, 0u);
    times.push_back(pts);
    ++out;
  };
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> raw = Frame(i);
    picture.Convert(raw.data());
    ASSERT_GE(session->Encode(&picture, i * kFrameTime, emit), 0);
  }
  EXPECT_GE(out, kFrames - 2) << "held back: " << session->Delayed();
  EXPECT_LE(session->Delayed(), 2);

  for (int guard = 0; guard < 4096; ++guard) {
    const int got = session->Encode(nullptr, 0, emit);
    ASSERT_GE(got, 0);
    if (got == 0 && session->Delayed() <= 0) break;
  }
  EXPECT_EQ(kFrames, out);
  std::vector<int64_t> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < int(sorted.size()); ++i) EXPECT_EQ(i * kFrameTime, sorted[size_t(i)]) << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, LiveH264Session,
                         ::testing::Values(Case{0, 2}, Case{1, 2}, Case{19, 2}, Case{48, 2}, Case{19, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           return (c.threads ? std::to_string(c.threads) + "Threads" : std::string("MachineThreads")) +
                                  std::to_string(c.bFrames) + "B";
                         });

}  // namespace
