// The layout conversions: vector rows equal to the C rows on random data
// at any width and alignment, and every pair of input and output layouts
// (and every eye placement) equal to a model built from whole-picture
// steps: views cut out, stretched, halved, stacked and interleaved.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "stereo_layout.h"
#include "velk_push_source.h"

namespace {

using namespace vlq3dpush;

// The standard fixes the output of mt19937 for a given seed, so a failure comes back with the same
// bytes on the next run.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST(StereoRows, VectorRowsEqualTheCRows) {
  // Widths are even because a YUY2 macropixel covers two pixels. The small ones run through the
  // leftover lengths that a row of 16-byte vector steps has to finish.
  std::vector<int> widths;
  for (int w = 2; w <= 70; w += 2) widths.push_back(w);
  widths.push_back(1366);
  widths.push_back(1920);
  for (int w : widths)
    for (int offset : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "width " << w << " offset " << offset);
      const std::vector<uint8_t> src = Random(size_t(w) * 4 + 64, unsigned(w * 7 + offset));
      const std::vector<uint8_t> other = Random(size_t(w) * 4 + 64, unsigned(w * 11 + offset));
      // Both buffers start with the same filler and are compared whole, so a vector row that
      // writes past its end shows up in the 64 spare bytes. They are not reset between the three
      // steps.
      std::vector<uint8_t> a(size_t(w) * 4 + 64, 0x5A), b = a;
      // The last argument is the output width, rounded down to whole macropixels: 6 gives 2, and 2
      // gives 0, an empty row.
      HalfWidthRow_C(src.data() + offset, a.data() + offset, w / 2 / 2 * 2);
      HalfWidthRow_SSSE3(src.data() + offset, b.data() + offset, w / 2 / 2 * 2);
      EXPECT_EQ(a, b) << "half width";
      DoubleWidthRow_C(src.data() + offset, a.data() + offset, w);
      DoubleWidthRow_SSSE3(src.data() + offset, b.data() + offset, w);
      EXPECT_EQ(a, b) << "double width";
      // The second source stays at offset 0 while the first moves, so the two inputs differ in
      // alignment. The length here is in bytes.
      MeanRow_C(src.data() + offset, other.data(), a.data() + offset, w * 2);
      MeanRow_SSE2(src.data() + offset, other.data(), b.data() + offset, w * 2);
      EXPECT_EQ(a, b) << "mean";
    }
}

TEST(StereoRows, StepsFollowTheirFormulas) {
  // Half width: Y0 of each source macropixel, means of the chroma.
  const uint8_t pair[8] = {10, 20, 30, 41, 50, 61, 70, 80};
  uint8_t half[4];
  // The third argument counts output pixels. U is (20 + 61 + 1) / 2 = 41 and V is (41 + 80 + 1) /
  // 2 = 61; the second luma of each source macropixel, 30 and 70, is dropped.
  HalfWidthRow_C(pair, half, 2);
  EXPECT_EQ(std::vector<uint8_t>(half, half + 4), (std::vector<uint8_t>{10, 41, 50, 61}));
  // Double width of (Y0 U Y1 V) (Y0' U' Y1' V').
  const uint8_t two[8] = {10, 100, 21, 200, 40, 104, 50, 208};
  uint8_t dbl[16];
  // Here the argument counts source pixels. Luma inside a macropixel rounds up, (10 + 21 + 1) / 2
  // = 16, unlike luma across two. New chroma weighs the nearer sample three times: (3 * 100 + 104
  // + 2) / 4 = 101.
  DoubleWidthRow_C(two, dbl, 4);
  EXPECT_EQ(std::vector<uint8_t>(dbl, dbl + 16),
            (std::vector<uint8_t>{10, 100, 16, 200, 21, 101, 30, 202,  // (21 + 40) / 2 rounded down
                                  40, 104, 45, 208, 50, 104, 50, 208}));  // the last macropixel
}

// A picture of `bytes` per line and `lines` lines, line step = bytes.
struct Image {
  size_t bytes = 0;
  int lines = 0;
  std::vector<uint8_t> px;
  uint8_t* Line(int i) { return px.data() + size_t(i) * bytes; }
  const uint8_t* Line(int i) const { return px.data() + size_t(i) * bytes; }
};

// The pixels start as zeros.
Image Make(size_t bytes, int lines) { return Image{bytes, lines, std::vector<uint8_t>(bytes * size_t(lines))}; }

// Columns [from, from + bytes) of every line.
Image Columns(const Image& s, size_t from, size_t bytes) {
  Image r = Make(bytes, s.lines);
  for (int i = 0; i < s.lines; i++) std::memcpy(r.Line(i), s.Line(i) + from, bytes);
  return r;
}
Image Lines(const Image& s, int first, int step, int count) {
  Image r = Make(s.bytes, count);
  for (int i = 0; i < count; i++) std::memcpy(r.Line(i), s.Line(first + i * step), s.bytes);
  return r;
}
// Doubles the width one macropixel at a time, each becoming two. The formulas are written out in
// bytes, apart from the row functions under test, so that the two can disagree.
Image StretchWidth(const Image& s) {
  Image r = Make(s.bytes * 2, s.lines);
  for (int i = 0; i < s.lines; i++) {
    const size_t mps = s.bytes / 4;
    for (size_t k = 0; k < mps; k++) {
      const uint8_t* m = s.Line(i) + 4 * k;
      // The last macropixel has no right neighbour; its chroma and second luma are repeated
      // instead of mixed.
      const uint8_t* n = k + 1 < mps ? m + 4 : nullptr;
      uint8_t* o = r.Line(i) + 8 * k;
      const uint8_t out[8] = {m[0], m[1], uint8_t((m[0] + m[2] + 1) / 2), m[3], m[2],
                              uint8_t(n ? (3 * m[1] + n[1] + 2) / 4 : m[1]), uint8_t(n ? (m[2] + n[0]) / 2 : m[2]),
                              uint8_t(n ? (3 * m[3] + n[3] + 2) / 4 : m[3])};
      std::memcpy(o, out, 8);
    }
  }
  return r;
}
Image HalveWidth(const Image& s) {
  Image r = Make(s.bytes / 2, s.lines);
  for (int i = 0; i < s.lines; i++)
    for (size_t k = 0; k < s.bytes / 8; k++) {
      // Eight bytes are two macropixels, of which the first luma of each and the means of the
      // chroma remain.
      const uint8_t* m = s.Line(i) + 8 * k;
      uint8_t* o = r.Line(i) + 4 * k;
      o[0] = m[0];
      o[1] = uint8_t((m[1] + m[5] + 1) / 2);
      o[2] = m[4];
      o[3] = uint8_t((m[3] + m[7] + 1) / 2);
    }
  return r;
}
// Rounds halves up, so Mean(1, 2) is 2, as the SSE2 byte average does.
uint8_t Mean(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) / 2); }
// Lines i to 2i, the lines between them the means, the last one doubled.
Image StretchHeight(const Image& s) {
  Image r = Make(s.bytes, s.lines * 2);
  for (int i = 0; i < s.lines; i++) {
    std::memcpy(r.Line(2 * i), s.Line(i), s.bytes);
    for (size_t b = 0; b < s.bytes; b++) r.Line(2 * i + 1)[b] = i + 1 < s.lines ? Mean(s.Line(i)[b], s.Line(i + 1)[b]) : s.Line(i)[b];
  }
  return r;
}
// Both pictures need the same number of lines; the line count comes from the first.
Image SideBySide(const Image& a, const Image& b) {
  Image r = Make(a.bytes + b.bytes, a.lines);
  for (int i = 0; i < a.lines; i++) {
    std::memcpy(r.Line(i), a.Line(i), a.bytes);
    std::memcpy(r.Line(i) + a.bytes, b.Line(i), b.bytes);
  }
  return r;
}
// Needs equal line widths, because the pixels are simply appended.
Image Stack(const Image& a, const Image& b) {
  Image r = a;
  r.px.insert(r.px.end(), b.px.begin(), b.px.end());
  r.lines += b.lines;
  return r;
}
// Puts `a` on the even lines and `b` on the odd ones; both must have the same number of lines.
Image Interleave(const Image& a, const Image& b) {
  Image r = Make(a.bytes, a.lines + b.lines);
  for (int i = 0; i < a.lines; i++) {
    std::memcpy(r.Line(2 * i), a.Line(i), a.bytes);
    std::memcpy(r.Line(2 * i + 1), b.Line(i), b.bytes);
  }
  return r;
}

// Cuts the source into a left and a right view and builds the output from them. Codes 3 and 4 are
// side by side, 5 and 6 top and bottom, 7 and 8 line by line, the odd code having the left view
// first; as outputs, 1 and 2 are the left or right view alone. Other codes, or fewer than two
// lines, give the source back unchanged.
Image Model(int in, int out, const Image& src) {
  const int h = src.lines, hv = h / 2;
  const bool sbs = in == 3 || in == 4, tb = in >= 5 && in <= 8;
  if ((!sbs && !tb) || out < 1 || out > 8 || h < 2) return src;
  Image L, R;
  if (sbs) {
    L = Columns(src, in == 3 ? 0 : src.bytes / 2, src.bytes / 2);
    R = Columns(src, in == 3 ? src.bytes / 2 : 0, src.bytes / 2);
  } else {
    const int lFirst = in == 5 ? 0 : in == 6 ? hv : in == 7 ? 0 : 1;
    const int rFirst = in == 5 ? hv : in == 6 ? 0 : in == 7 ? 1 : 0;
    const int step = in <= 6 ? 1 : 2;
    L = Lines(src, lFirst, step, hv);
    R = Lines(src, rFirst, step, hv);
  }
  const bool leftFirst = out == 1 || out == 3 || out == 5 || out == 7;
  const Image& A = leftFirst ? L : R;
  const Image& B = leftFirst ? R : L;
  Image r;
  if (sbs) {
    // Side-by-side views have full height, so stacking or interleaving them keeps the even lines
    // alone.
    auto evenStretched = [&](const Image& v) { return StretchWidth(Lines(v, 0, 2, hv)); };
    switch (out) {
      case 1: case 2: r = StretchWidth(A); break;
      case 3: case 4: r = SideBySide(A, B); break;
      case 5: case 6: r = Stack(evenStretched(A), evenStretched(B)); break;
      default: r = Interleave(evenStretched(A), evenStretched(B)); break;
    }
  } else {
    // Width is halved before height, and the order shows in the rounding. For U values 0 and 1
    // above 2 and 1, width first gives Mean(1, 2) = 2, while height first would give Mean(1, 1) =
    // 1.
    auto halved = [&](const Image& v) {
      // Halved lines on the even lines, means between them, the last copied.
      Image e = HalveWidth(v), t = Make(e.bytes, e.lines * 2);
      for (int i = 0; i < e.lines; i++) {
        std::memcpy(t.Line(2 * i), e.Line(i), e.bytes);
        for (size_t b = 0; b < e.bytes; b++)
          t.Line(2 * i + 1)[b] = i + 1 < e.lines ? Mean(e.Line(i)[b], e.Line(i + 1)[b]) : e.Line(i)[b];
      }
      return t;
    };
    switch (out) {
      case 1: case 2: r = StretchHeight(A); break;
      case 3: case 4: r = SideBySide(halved(A), halved(B)); break;
      case 5: case 6: r = Stack(A, B); break;
      default: r = Interleave(A, B); break;
    }
  }
  // Results built from hv lines per view are one line short when the height is odd; the last line
  // is repeated to fill it, so 7 lines come out as 6 plus a copy.
  if (r.lines < h) r = Stack(r, Lines(r, r.lines - 1, 1, 1));
  return r;
}

TEST(StereoLayout, EveryPairOfLayoutsMatchesTheModel) {
  for (int h : {10, 7}) {
    const int w = 48;
    Image src = Make(size_t(w) * 2, h);
    src.px = Random(src.px.size(), unsigned(h));
    // The codes run one past either end, so the unchanged copy for unknown layouts is covered too.
    for (int in = -1; in <= 9; in++)
      for (int out = -1; out <= 9; out++) {
        SCOPED_TRACE(testing::Message() << "height " << h << ", " << in << " to " << out);
        const Image want = Model(in, out, src);
        // The source read at a wider line step.
        const ptrdiff_t srcStride = w * 2 + 6;
        // The 6 spare bytes per line keep rows from starting at aligned addresses and expose code
        // that takes the picture width for the line step.
        std::vector<uint8_t> padded(size_t(srcStride) * size_t(h));
        for (int i = 0; i < h; i++) std::memcpy(padded.data() + i * srcStride, src.Line(i), src.bytes);
        for (bool plain : {false, true}) {
          // The target starts with noise, so a byte that is left unwritten does not match by luck.
          std::vector<uint8_t> dst = Random(want.px.size(), 99);
          ConvertFrame(in, out, padded.data(), dst.data(), {w, h, srcStride, w * 2}, Rows(plain));
          EXPECT_EQ(dst, want.px) << (plain ? "C rows" : "vector rows");
        }
      }
  }
}

TEST(StereoLayout, EyePlacementMatchesTheModel) {
  for (int h : {10, 7}) {
    const int w = 32;
    // `frame` stands for what the target already holds. Bytes outside the placed eye must come
    // through unchanged, and this is checked because `want` starts as a copy of it.
    Image left = Make(size_t(w) * 2, h), right = left, frame = left;
    left.px = Random(left.px.size(), 1);
    right.px = Random(right.px.size(), 2);
    frame.px = Random(frame.px.size(), 3);
    for (int out = -1; out <= 9; out++)
      for (Eye eye : {kLeftEye, kRightEye}) {
        SCOPED_TRACE(testing::Message() << "height " << h << ", layout " << out << ", eye " << eye);
        const Image& pic = eye == kLeftEye ? left : right;
        const bool isLeft = eye == kLeftEye;
        Image want = frame;
        const int hv = h / 2;
        switch (out) {
          case 3: case 4: {
            const Image half = HalveWidth(pic);
            // A halved view fills w bytes, half of a line. It goes to the left half for the left
            // eye in layout 3 and for the right eye in layout 4.
            const size_t at = (out == 3) == isLeft ? 0 : size_t(w);
            for (int i = 0; i < h; i++) std::memcpy(want.Line(i) + at, half.Line(i), size_t(w));
            break;
          }
          case 5: case 6: {
            const bool top = (out == 5) == isLeft;
            for (int j = 0; j < (top ? hv : h - hv); j++) std::memcpy(want.Line((top ? 0 : hv) + j), pic.Line(2 * j), want.bytes);
            break;
          }
          case 7: case 8: {
            const int parity = (out == 7) == isLeft ? 0 : 1;
            // Either eye gives its even source lines, also when they land on odd target lines.
            for (int j = 0; 2 * j + parity < h; j++) std::memcpy(want.Line(2 * j + parity), pic.Line(2 * j), want.bytes);
            break;
          }
          case 2:
            // Layout 2 shows the right view alone, so placing the left eye leaves the frame as it
            // was.
            if (!isLeft) want = pic;
            break;
          default:  // 1, 2D and codes out of range: the left view
            if (isLeft) want = pic;
            break;
        }
        for (bool plain : {false, true}) {
          std::vector<uint8_t> dst = frame.px;
          PlaceEye(eye, out, pic.px.data(), dst.data(), {w, h, w * 2, w * 2}, Rows(plain));
          EXPECT_EQ(dst, want.px);
        }
      }
  }
}

TEST(StereoLayout, LeftHalfGradientStretchesOverTheWholeWidth) {
  const int w = 64, h = 2;
  // The right half stays at 128, so a stretch that mixed across the border between the views would
  // give (62 + 128) / 2 = 95 in the last pixel instead of 62.
  std::vector<uint8_t> src(size_t(w) * 2 * h, 128), dst(src.size());
  // Luma climbs in steps of 2 over the left view, so the mean of two neighbours is exact and
  // output pixel q should simply hold q.
  for (int line = 0; line < h; line++)
    for (int p = 0; p < w / 2; p++) src[size_t(line) * w * 2 + size_t(p) * 2] = uint8_t(2 * p);
  ConvertFrame(VLQ_3D_LAYOUT_SBS_LR, VLQ_3D_LAYOUT_LEFT, src.data(), dst.data(), {w, h, w * 2, w * 2});
  for (int line = 0; line < h; line++)
    for (int q = 0; q < w; q++) {
      const int luma = dst[size_t(line) * w * 2 + size_t(q) * 2];
      EXPECT_EQ(luma, q < w - 1 ? q : w - 2) << q;  // the last pixel repeats the one before
    }
}

TEST(StereoLayout, LineInterleavedToTopBottomMovesLinesUnchanged) {
  const int w = 16, h = 6;
  std::vector<uint8_t> src = Random(size_t(w) * 2 * h, 5), dst(src.size());
  ConvertFrame(VLQ_3D_LAYOUT_LINE_LR, VLQ_3D_LAYOUT_TB_LR, src.data(), dst.data(), {w, h, w * 2, w * 2});
  for (int i = 0; i < h / 2; i++) {
    EXPECT_EQ(0, std::memcmp(dst.data() + i * w * 2, src.data() + 2 * i * w * 2, size_t(w) * 2)) << i;
    EXPECT_EQ(0, std::memcmp(dst.data() + (h / 2 + i) * w * 2, src.data() + (2 * i + 1) * w * 2, size_t(w) * 2)) << i;
  }
}

}  // namespace
