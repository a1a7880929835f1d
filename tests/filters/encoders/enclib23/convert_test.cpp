// The input conversions: the SSE2 rows against the C rows byte for byte at
// many widths and unaligned pointers, every column of odd-sized pictures
// converted, and NV12 and P010 read as their own layouts.
#include <gtest/gtest.h>

#include <random>

#include "enc_fixture.h"
#include "yuv_convert.h"

namespace enctest {

namespace {

using namespace enclib23;

// Target planes for one conversion, prefilled with 0xEE so that a column or line left unwritten
// shows up against the expected picture. chroma_lines must stay declared before u and v: members
// are initialised in declaration order and the chroma sizes are computed from it.
struct Planes {
  int width, height, chroma_lines;
  std::vector<uint8_t> y, u, v;
  Planes(int w, int h, bool c422)
      : width(w),
        height(h),
        chroma_lines(c422 ? h : h / 2),
        y(size_t(w) * h, 0xEE),
        u(size_t(w / 2) * chroma_lines, 0xEE),
        v(size_t(w / 2) * chroma_lines, 0xEE) {}
  // Points into this object's own vectors, so the result is usable only while the Planes object
  // lives and its vectors keep their size. The strides are tight, with no padding between lines.
  PlanarPicture pic() { return {{y.data(), u.data(), v.data()}, {width, width / 2, width / 2}}; }
};

// The same seed gives the same bytes on every run, so a mismatch can be reproduced.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = uint8_t(gen());
  return out;
}

TEST(Enclib23YuyvRows, Sse2MatchesTheReferenceAtAnyWidthAndAlignment) {
  const YuyvRows c = YuyvRowsC(), any = YuyvRowsAny(), sse2 = YuyvRowsSSE2();
  for (int width : {2, 14, 16, 18, 30, 32, 48, 702, 1366, 1400, 1920}) {
    for (int offset : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " offset " << offset);
      // The eight spare bytes leave room for the largest offset, 3, without reading past the
      // buffer.
      std::vector<uint8_t> src0 = Random(size_t(width) * 2 + 8, unsigned(width)),
                           src1 = Random(size_t(width) * 2 + 8, unsigned(width) + 7);
      const uint8_t* s0 = src0.data() + offset;
      const uint8_t* s1 = src1.data() + offset;
      // The bare SSE2 set is compared only at multiples of 16; at other widths its entry is null
      // and skipped. The "any" set runs at every width, so 702, which leaves 14 pixels after 43
      // blocks of 16, tests its tail.
      for (const YuyvRows* rows : {&any, width % 16 == 0 ? &sse2 : nullptr}) {
        if (!rows) continue;
        // One guard byte follows each row. It is equal in both buffers at the start, so the
        // whole-vector comparison fails if just one of the two rows overruns.
        std::vector<uint8_t> ya(width + 1, 1), yb(width + 1, 1);
        c.y(s0, ya.data(), width);
        rows->y(s0, yb.data(), width);
        EXPECT_EQ(ya, yb);
        std::vector<uint8_t> ua(width / 2 + 1, 2), va(width / 2 + 1, 3), ub(ua), vb(va);
        c.uv422(s0, ua.data(), va.data(), width);
        rows->uv422(s0, ub.data(), vb.data(), width);
        EXPECT_EQ(ua, ub);
        EXPECT_EQ(va, vb);
        c.uv420(s0, s1, ua.data(), va.data(), width);
        rows->uv420(s0, s1, ub.data(), vb.data(), width);
        EXPECT_EQ(ua, ub);
        EXPECT_EQ(va, vb);
        // Nothing past the row is written.
        EXPECT_EQ(yb[width], 1);
        EXPECT_EQ(ub[width / 2], 2);
      }
    }
  }
}

// Every column and line of an odd-sized picture matches the planar picture
// it was made from.
TEST(Enclib23Conversions, EveryColumnOfEveryLayoutIsConverted) {
  // None of these widths is a multiple of 16: they leave 14, 6, 8 and 2 pixels over.
  for (auto [w, h] : {std::pair{702, 6}, {1366, 4}, {1400, 2}, {18, 10}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Picture422 p = MakePicture(w, h, 3, 0);
    const int cw = w / 2;
    std::vector<uint8_t> u420 = Chroma420(p.u, cw, h), v420 = Chroma420(p.v, cw, h);

    Planes a(w, h, false);
    ConvertPicture(kInputYUY2, false, ToYuy2(p).data(), w, h, a.pic(), w, h);
    EXPECT_EQ(a.y, p.y);
    EXPECT_EQ(a.u, u420);
    EXPECT_EQ(a.v, v420);

    Planes b(w, h, true);
    ConvertPicture(kInputYUY2, true, ToYuy2(p).data(), w, h, b.pic(), w, h);
    EXPECT_EQ(b.y, p.y);
    EXPECT_EQ(b.u, p.u);
    EXPECT_EQ(b.v, p.v);

    for (InputKind kind : {kInputNV12, kInputP010}) {
      SCOPED_TRACE(kind == kInputNV12 ? "NV12" : "P010");
      std::vector<uint8_t> src = kind == kInputNV12 ? ToNv12(p) : ToP010(p);
      // For 702x6, NV12 has 4212 luma bytes and 2106 chroma bytes, 6318 in all; P010 takes twice
      // that.
      ASSERT_EQ(src.size(), InputPictureSize(kind, w, h));
      Planes c(w, h, false);
      ConvertPicture(kind, false, src.data(), w, h, c.pic(), w, h);
      EXPECT_EQ(c.y, p.y);
      EXPECT_EQ(c.u, u420);
      EXPECT_EQ(c.v, v420);
      // 4:2:2 from 4:2:0: each chroma line twice.
      Planes d(w, h, true);
      ConvertPicture(kind, true, src.data(), w, h, d.pic(), w, h);
      for (int line = 0; line < h; ++line)
        EXPECT_TRUE(std::equal(d.u.begin() + line * cw, d.u.begin() + (line + 1) * cw, u420.begin() + (line / 2) * cw));
    }
  }
}

TEST(Enclib23Conversions, SmallerTargetTakesTheTopLeftWithTheSourceStrides) {
  const int w = 36, h = 8;
  Picture422 p = MakePicture(w, h, 1, 0);
  Planes out(32, 4, false);
  // The source is 36x8 and the target 32x4. Source lines must be stepped by 36 bytes, and the
  // chroma starts after all eight source lines, at byte 288, not after the four that are
  // converted.
  ConvertPicture(kInputNV12, false, ToNv12(p).data(), w, h, out.pic(), 32, 4);
  std::vector<uint8_t> u420 = Chroma420(p.u, w / 2, h);
  for (int line = 0; line < 4; ++line) {
    EXPECT_TRUE(std::equal(out.y.begin() + line * 32, out.y.begin() + line * 32 + 32, p.y.begin() + line * w));
  }
  for (int line = 0; line < 2; ++line)
    EXPECT_TRUE(std::equal(out.u.begin() + line * 16, out.u.begin() + line * 16 + 16, u420.begin() + line * (w / 2)));
}

}  // namespace

}  // namespace enctest
