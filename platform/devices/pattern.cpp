// The simulated cards' test pattern: a luma ramp with a moving bar and the
// frame counter as black and white blocks in the top-left corner.
#include <algorithm>
#include <cstring>
#include <vector>

#include "velk_cards.h"

namespace velk::cards {

namespace {

// The ends of the 8-bit video luma range; add_yuy2_grain clamps to the same values.
constexpr uint8_t kWhite = 235, kBlack = 16;

// Mean luma of the middle half of one block.
template <class At>
uint8_t block_mean(const At& at, int x0, int y0, int block) {
  // Skips a quarter on each side, so blurred block edges do not count: a block of 8 uses samples 2
  // to 5, a block of 1 its only sample.
  int from = block / 4, to = block - block / 4;
  unsigned sum = 0, n = 0;
  for (int y = y0 + from; y < y0 + to; ++y)
    for (int x = x0 + from; x < x0 + to; ++x) sum += at(x, y), ++n;
  return n ? static_cast<uint8_t>(sum / n) : 0;
}

template <class At>
uint32_t read_counter(const At& at, int width, int height) {
  // Has to be the layout draw_yuy2_frame used, so the size passed in must be that of the drawn
  // frame.
  CounterLayout l = counter_layout(width, height);
  uint32_t v = 0;
  for (int i = 0; i < 32; ++i) {
    int x = (i % l.per_row) * l.block, y = (i / l.per_row) * l.block;
    // A frame too small for all 32 blocks reads as 0, the same result as a counter of 0.
    if (x + l.block > width || y + l.block > height) return 0;
    // The first block is the highest bit. 128 lies about midway between kBlack and kWhite, which
    // leaves room for noise and coding loss.
    v = (v << 1) | (block_mean(at, x, y, l.block) >= 128 ? 1u : 0u);
  }
  return v;
}

}  // namespace

CounterLayout counter_layout(int width, int height) {
  CounterLayout l;
  // Half the width and height at most, in multiples of 8 where the frame
  // is large enough; small frames use all of it.
  int b = std::min(width / 2 / l.per_row, height / 2 / l.rows);
  // A size of 20 is cut to 16. Below 8 the blocks are sized from the whole frame instead, and
  // never become smaller than one pixel.
  l.block = b >= 8 ? b & ~7 : std::max(1, std::min(width / l.per_row, height / l.rows));
  return l;
}

void draw_yuy2_frame(uint8_t* dst, int stride, int width, int height, uint32_t n, bool blue) {
  if (!dst || width < 2 || height < 1) return;
  // Plain blue in BT.601 values, without a counter. Its luma of 41 is under the threshold, so the
  // read functions return 0 for it.
  if (blue) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x + 1 < width; x += 2) {
        row[x * 2] = 41, row[x * 2 + 1] = 240, row[x * 2 + 2] = 41, row[x * 2 + 3] = 110;
      }
    }
    return;
  }
  // An even width of at least 16 pixels, because two pixels share one chroma pair.
  int bar_w = std::max(16, width / 16) & ~1;
  // The bar moves 8 pixels per frame and starts hidden left of the picture. At width 1920 it is
  // 120 wide and the cycle is 2040 pixels: frame 0 puts it at -120, frame 15 at 0, and frame 255
  // at -120 again. The 64-bit product keeps large counters from overflowing.
  int bar_x = static_cast<int>((static_cast<uint64_t>(n) * 8) % static_cast<uint64_t>(width + bar_w)) - bar_w;
  // Rows differ only in their U value, which changes 64 times down the
  // frame: each distinct row is built once and copied.
  std::vector<uint8_t> row_buf(static_cast<size_t>(width) * 2);
  // No byte equals -1, so the first row is always built.
  int built_u = -1;
  const size_t row_bytes = static_cast<size_t>(width / 2) * 4;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
    uint8_t u = static_cast<uint8_t>(96 + (y * 64) / std::max(1, height - 1));
    if (u != built_u) {
      for (int x = 0; x + 1 < width; x += 2) {
        bool in_bar = x >= bar_x && x < bar_x + bar_w;
        uint8_t* p = row_buf.data() + x * 2;
        p[0] = in_bar ? 200 : static_cast<uint8_t>(48 + (x * 160) / std::max(1, width - 1));
        p[1] = in_bar ? 90 : u;
        p[2] = in_bar ? 200 : static_cast<uint8_t>(48 + ((x + 1) * 160) / std::max(1, width - 1));
        p[3] = in_bar ? 200 : 144;
      }
      built_u = u;
    }
    std::memcpy(row, row_buf.data(), row_bytes);
  }
  // Drawn last, so that neither ramp nor bar covers the counter.
  CounterLayout l = counter_layout(width, height);
  for (int i = 0; i < 32; ++i) {
    bool one = (n >> (31 - i)) & 1u;
    int x0 = (i % l.per_row) * l.block, y0 = (i / l.per_row) * l.block;
    for (int y = y0; y < std::min(height, y0 + l.block); ++y) {
      uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
      for (int x = x0; x < std::min(width, x0 + l.block); ++x) {
        row[x * 2] = one ? kWhite : kBlack;
        // Neutral chroma, U on even and V on odd pixels, makes the blocks grey-free black or
        // white.
        row[x * 2 + 1] = 128;
      }
    }
  }
}

void add_yuy2_grain(uint8_t* dst, int stride, int width, int height, uint32_t n) {
  if (!dst || width < 2 || height < 1) return;
  const CounterLayout l = counter_layout(width, height);
  const int cw = l.block * l.per_row, ch = l.block * l.rows;
  // The seed depends only on `n`, so the same frame number gives the same grain each time.
  uint32_t state = 0x9E3779B9u ^ (n * 0x85EBCA6Bu);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
    // Rows that cross the counter start to the right of it, which keeps its blocks exact.
    for (int x = y < ch ? cw : 0; x < width; ++x) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;  // xorshift32
      // The low five bits give an offset from -16 to 15; chroma is not touched.
      const int v = row[x * 2] + static_cast<int>(state & 31) - 16;
      row[x * 2] = static_cast<uint8_t>(std::clamp(v, 16, 235));
    }
  }
}

uint32_t read_counter_luma(const uint8_t* y, int stride, int width, int height) {
  if (!y) return 0;
  return read_counter([&](int x, int r) { return y[static_cast<ptrdiff_t>(r) * stride + x]; }, width, height);
}

// Luma is every second byte in YUY2, hence x * 2 where the planar version uses x.
uint32_t read_counter_yuy2(const uint8_t* yuy2, int stride, int width, int height) {
  if (!yuy2) return 0;
  return read_counter([&](int x, int r) { return yuy2[static_cast<ptrdiff_t>(r) * stride + x * 2]; }, width, height);
}

}  // namespace velk::cards
