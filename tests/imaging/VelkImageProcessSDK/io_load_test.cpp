// Loading caller frames: the three pixel formats, row order by the sign of
// the height, refused records; the 4:2:2 kernel against its plain row.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image_fixtures.h"
#include "pixel_convert.h"

using namespace imgtest;

namespace {

// A 4:2:2 frame of `w` x `h` where every pair of row r is (Y, U, V) of rows[r].
struct Yuv {
  BYTE y, u, v;
};
std::vector<BYTE> Yuy2Rows(int w, const std::vector<Yuv>& rows) {
  std::vector<BYTE> b;
  for (const Yuv& c : rows)
    for (int x = 0; x < w / 2; ++x) b.insert(b.end(), {c.y, c.u, c.y, c.v});
  return b;
}

}  // namespace

TEST(ImageLoad, RefusedRecordsKeepImageAndHistory) {
  ProcessorPtr p = NewProcessor();
  const Picture before = Pattern(3, 2);
  ASSERT_EQ(Load(*p, before), 0);
  ASSERT_EQ(Fill(*p, 9), 0);
  std::vector<BYTE> px(64 * 4, 0x55);
  struct Case {
    const char* what;
    ImageBuffer buf;
    int reserved;
    int rc;
  } cases[] = {
      {"reserved not 0", {4, 4, 16, 0, px.data()}, 1, -3},
      {"format 3", {4, 4, 16, 3, px.data()}, 0, -3},
      {"format -1", {4, 4, 16, -1, px.data()}, 0, -3},
      {"zero width", {0, 4, 16, 0, px.data()}, 0, -3},
      {"zero height", {4, 0, 16, 0, px.data()}, 0, -3},
      {"negative width", {-4, 4, 16, 0, px.data()}, 0, -3},
      {"stride shorter than a row", {4, 4, 12, 0, px.data()}, 0, -3},
      {"24-bit stride shorter than a row", {4, 4, 11, 1, px.data()}, 0, -3},
      {"absurd size", {1 << 20, 1 << 20, 1 << 22, 0, px.data()}, 0, -3},
      {"no pixels", {4, 4, 16, 0, nullptr}, 0, -4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p->LoadImage(&c.buf, c.reserved), c.rc) << c.what;
    EXPECT_EQ(Current(*p).at(0, 0), 9u) << c.what;
  }
  EXPECT_EQ(p->LoadImage(nullptr, 0), -4);
  ASSERT_EQ(p->Undo(), 0);
  EXPECT_EQ(Current(*p), before);
}

TEST(ImageLoad, Bgr24GetsOpaqueAlphaAndTightStride) {
  ProcessorPtr p = NewProcessor();
  // Width 3, stride 12 (three padding bytes a row), two rows.
  std::vector<BYTE> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};
  ImageBuffer buf{3, 2, 12, VELK_IMAGE_FORMAT_BGR24, px.data()};
  ASSERT_EQ(p->LoadImage(&buf, 0), 0);
  ImageBuffer out{};
  ASSERT_EQ(p->LockFrame(0, 0, &out), 0);
  EXPECT_EQ(out.stride, 12);
  EXPECT_EQ(out.format, 0);
  const Picture got = FromBuffer(out);
  p->UnlockFrame(&out);
  const Picture want{3, 2, {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A, 0xFF0F0E0D, 0xFF121110}};
  EXPECT_EQ(got, want);
}

// Formats 0 and 1 keep the caller's row order whatever the sign of the
// height; the rows are read with the caller's stride.
TEST(ImageLoad, BgraRowsKeepTheirOrder) {
  ProcessorPtr p = NewProcessor();
  const Picture pic = Pattern(3, 4);
  std::vector<BYTE> tight = Bgra(pic);
  std::vector<BYTE> padded;
  for (int y = 0; y < 4; ++y) {
    padded.insert(padded.end(), tight.begin() + y * 12, tight.begin() + y * 12 + 12);
    padded.insert(padded.end(), 8, 0xAB);
  }
  for (LONG h : {4, -4}) {
    ImageBuffer buf{3, h, 20, VELK_IMAGE_FORMAT_BGRA32, padded.data()};
    ASSERT_EQ(p->LoadImage(&buf, 0), 0);
    EXPECT_EQ(Current(*p), pic) << h;
  }
}

TEST(ImageLoad, Yuy2Colours) {
  struct Case {
    const char* what;
    Yuv yuv;
    uint32_t argb;
  } cases[] = {
      {"black", {16, 128, 128}, 0x00000000},
      {"below black", {0, 128, 128}, 0x00000000},
      {"white", {235, 128, 128}, 0x00FFFFFF},
      {"red", {81, 90, 240}, 0x00FF0000},
      {"blue", {41, 240, 110}, 0x000000FF},
      {"mid grey", {126, 128, 128}, 0x00808080},
  };
  ProcessorPtr p = NewProcessor();
  for (const Case& c : cases) {
    for (int w : {2, 8, 18}) {  // below, at and past one vector step
      std::vector<BYTE> px = Yuy2Rows(w, {c.yuv, c.yuv});
      ImageBuffer buf{w, 2, w * 2, VELK_IMAGE_FORMAT_YUY2, px.data()};
      ASSERT_EQ(p->LoadImage(&buf, 0), 0) << c.what;
      const Picture got = Current(*p);
      for (uint32_t v : got.px) ASSERT_EQ(v, c.argb) << c.what << " width " << w;
    }
  }
}

// A positive height means the first row in memory is the bottom row.
TEST(ImageLoad, Yuy2RowOrderFollowsTheHeightSign) {
  ProcessorPtr p = NewProcessor();
  const Yuv red{81, 90, 240}, blue{41, 240, 110};
  std::vector<BYTE> px = Yuy2Rows(4, {red, blue});
  ImageBuffer up{4, 2, 8, VELK_IMAGE_FORMAT_YUY2, px.data()};
  ASSERT_EQ(p->LoadImage(&up, 0), 0);
  Picture got = Current(*p);
  EXPECT_EQ(got.at(0, 0), 0x000000FFu);
  EXPECT_EQ(got.at(3, 1), 0x00FF0000u);
  ImageBuffer down{4, -2, 8, VELK_IMAGE_FORMAT_YUY2, px.data()};
  ASSERT_EQ(p->LoadImage(&down, 0), 0);
  got = Current(*p);
  EXPECT_EQ(got.height, 2);
  EXPECT_EQ(got.at(0, 0), 0x00FF0000u);
  EXPECT_EQ(got.at(3, 1), 0x000000FFu);
}

// The vector row gives the plain row's bytes for every width and any
// alignment, and writes nothing past the converted pixels.
TEST(ImageLoad, Yuy2KernelMatchesThePlainRow) {
  std::mt19937 rng(7);
  std::vector<BYTE> src(2 * 70 + 1);
  for (int round = 0; round < 20; ++round) {
    for (auto& b : src) b = BYTE(rng());
    for (int w = 0; w <= 66; ++w) {
      for (int offset : {0, 1}) {
        std::vector<BYTE> a(size_t(w) * 4 + 8, 0xCD), b(size_t(w) * 4 + 8, 0xCD);
        VelkImageProcessSDK::Yuy2RowToBgra_C(src.data() + offset, a.data() + offset, w);
        VelkImageProcessSDK::Yuy2RowToBgra(src.data() + offset, b.data() + offset, w);
        ASSERT_EQ(a, b) << "width " << w << " offset " << offset;
        for (size_t i = size_t(w & ~1) * 4 + size_t(offset); i < a.size(); ++i) ASSERT_EQ(b[i], 0xCD) << w;
      }
    }
  }
}
