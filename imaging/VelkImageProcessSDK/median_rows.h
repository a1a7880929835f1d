// The 3 x 3 step of the adaptive median over byte lanes, in vectors, one
// file per instruction set: each column of three sorted top to bottom once,
// then per lane the median of the nine as med3(largest low, median of the
// middles, smallest high), and the window's ends as the smallest low and
// largest high.
#pragma once

#include <cstdint>

namespace VelkImageProcessSDK {

// Scratch of the steps that keep their sorted columns in memory: three
// rows of `stride` bytes.
struct MedianColumns {
  uint8_t* lo;
  uint8_t* mid;
  uint8_t* hi;
};

// Lanes [begin, end) of the step when there is at least one vector of them
// (the last vector overlaps the one before it); returns the first lane not
// done: `end`, or `begin` for fewer lanes. `met` may be null.
int Median3LanesSse2(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                     uint8_t* met, const MedianColumns& cols);
int Median3LanesAvx2(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                     uint8_t* met, const MedianColumns& cols);
int Median3LanesAvx512(const uint8_t* u, const uint8_t* m, const uint8_t* d, int begin, int end, uint8_t* out,
                       uint8_t* met, const MedianColumns& cols);

namespace {

// The vectors of lanes [begin, end) (at least one), the last overlapping the
// one before it: emit(j, prev, cur, next) gets the columns of the vectors
// at j - kLanes, j and j + kLanes, each made once by columns(at) while the
// vectors follow each other. Internal to each instruction set's file.
template <int kLanes, class Make, class Emit>
__attribute__((always_inline)) inline void EachVector(int begin, int end, Make columns, Emit emit) {
  int j = begin;
  auto prev = columns(j - kLanes), cur = columns(j);
  for (;;) {
    const auto next = columns(j + kLanes);
    emit(j, prev, cur, next);
    if (j + kLanes == end) return;
    if (j + 2 * kLanes <= end) {
      j += kLanes;
      prev = cur;
      cur = next;
    } else {
      j = end - kLanes;
      prev = columns(j - kLanes);
      cur = columns(j);
    }
  }
}

}  // namespace

}  // namespace VelkImageProcessSDK
