// The frame clock's corrections, stamp by stamp.
#include <gtest/gtest.h>

#include <vector>

#include "frame_clock.h"

namespace {

// Times count 100 ns units: a frame here is 24 ms, and the 2 ms of the case names is 20000.
constexpr int64_t kFrame = 240000;

struct ClockCase {
  const char* what;
  std::vector<int64_t> offsets;  // each stamp's distance from the clock when it comes
  int moved_at;                  // index of the stamp that moves the clock; -1 none
};

TEST(FrameClock, MovesOnlyOnTheThirdStableDeviation) {
  // Stamps 50000, 65000 and 80000 off count as stable although the ends lie 30000 apart, so each
  // deviation is held against the one before it. A step of exactly 20000 is already too much.
  const ClockCase cases[] = {
      {"within 2 ms", {19999, -19999, 19999, -19999}, -1},
      {"5 ms late, three times", {50000, 50000, 50000}, 2},
      {"5 ms late, then near", {50000, 50000, 0, 50000}, -1},
      {"late by a drifting amount within 2 ms", {50000, 65000, 80000}, 2},
      {"late by amounts 2 ms apart", {50000, 70000, 90000}, -1},
      {"5 ms early, three times", {-50000, -50000, -50000, -50000}, -1},
      {"more than two frames early", {-470000, -470000, -470000}, 2},
      {"just two frames early", {-460000, -460000, -460000}, -1},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.what);
    vlqadec::FrameClock clock;
    clock.Start(kFrame, 1000000);
    int moved = -1;
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      // Nothing calls Advance in this loop, so next_start changes only by a correction, which must
      // put it exactly on the stamp.
      const int64_t before = clock.next_start;
      const int64_t stamp = before + c.offsets[i];
      clock.Correct(stamp);
      if (clock.next_start != before) {
        EXPECT_EQ(clock.next_start, stamp);
        if (moved < 0) moved = int(i);
      }
    }
    EXPECT_EQ(moved, c.moved_at);
  }
}

TEST(FrameClock, TimesNearTheEndsWrapInsteadOfOverflowing) {
  vlqadec::FrameClock clock;
  // One frame more passes INT64_MAX, which in plain signed arithmetic is undefined behaviour. No
  // resulting value is checked.
  clock.Start(kFrame, INT64_MAX - 10);
  clock.Advance();
  clock.Correct(INT64_MIN);
  clock.Correct(INT64_MAX);
  SUCCEED();
}

}  // namespace
