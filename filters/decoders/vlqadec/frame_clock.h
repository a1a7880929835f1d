// The decoder's output clock: one frame duration per delivered frame,
// corrected to the stream's time stamps only when they deviate stably.
#pragma once

#include <cstdint>

namespace vlqadec {

// Differences and sums that wrap instead of overflowing: the times come
// from upstream unchecked.
inline int64_t WrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t WrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

struct FrameClock {
  int64_t next_start = 0;  // 100 ns
  int64_t duration = 0;    // scaled frame duration
  int64_t last_deviation = 0;
  int32_t stable_count = 0;

  void Start(int64_t frame_duration, int64_t t) {
    next_start = t;
    duration = frame_duration;
    last_deviation = 0;
    stable_count = 0;
  }
  void Advance() { next_start = WrapAdd(next_start, duration); }
  void Advance(int64_t frame_duration) { next_start = WrapAdd(next_start, frame_duration); }

  // Stamps within 2 ms change nothing; the third of a run of deviations
  // within 2 ms of each other moves the clock when it lies ahead, or more
  // than about two frames behind.
  void Correct(int64_t t) {
    constexpr int64_t kNear = 20000;
    const int64_t d = WrapSub(t, next_start);
    if (d > -kNear && d < kNear) {
      last_deviation = 0;
      stable_count = 0;
      return;
    }
    const int64_t change = WrapSub(d, last_deviation);
    if (change > -kNear && change < kNear) {
      ++stable_count;
    } else {
      stable_count = 0;
    }
    last_deviation = d;
    if (stable_count == 2) {
      stable_count = 0;
      if (d > 0 || d < WrapSub(kNear, WrapAdd(duration, duration))) next_start = t;
    }
  }
};

}  // namespace vlqadec
