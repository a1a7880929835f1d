// The sample-conversion set-up, its callbacks and dither table, and the
// kernels' worked examples.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "frames.h"
#include "vlqcolor.h"
#include "vlqvmr_convert.h"

using namespace vmrtest;
using namespace vlqvmr;

namespace {

// Releases the converter record when the test function ends, including the early return of a
// failed ASSERT, so what a set-up allocated does not outlive its test.
struct Record {
  SampleConverter c{};
  ~Record() { ReleaseSampleConverter(&c); }
};

std::vector<uint8_t> Bgra(const std::vector<uint8_t>& out, int x) {
  return {out[4 * x], out[4 * x + 1], out[4 * x + 2], out[4 * x + 3]};
}

// ---- Worked examples ----------------------------------------------------

TEST(VmrWorkedExamples, KeyedYuvPixels) {
  // A row of width 1 still needs four bytes in yuy2, since a lone pixel takes its chroma from a
  // whole pair. The bgra list is compared for the RGB-keyed rows alone; the YUV-keyed rows leave
  // it empty and have their alpha checked.
  struct Case {
    const char* what;
    std::vector<uint8_t> yuy2;  // one row
    int width;
    bool studio, keyYuv;
    uint32_t matrix, key, tol;
    std::vector<std::vector<uint8_t>> bgra;
  };
  // In the first row both pixels share U 90 and V 200, and the second is 50 brighter in Y, so B
  // goes from 31 to 81 and G from 74 to 124, while R would reach 211 + 50 = 261 and is clamped to
  // 255. The key 0xAA323C46 holds alpha 0xAA, then Y 50 (0x32), U 60 (0x3C) and V 70 (0x46).
  const Case cases[] = {
      {"BT.709 studio", {100, 90, 150, 200}, 2, true, false, 2, 0, 0, {{31, 74, 211, 0xC3}, {81, 124, 255, 0xC3}}},
      {"expanding Y 16 and 235", {16, 128, 235, 128}, 2, false, false, 0, 0, 0, {{0, 0, 0, 0xC3}, {255, 255, 255, 0xC3}}},
      {"expanding Y 10 and 255", {10, 128, 255, 128}, 2, false, false, 0, 0, 0, {{0, 0, 0, 0xC3}, {255, 255, 255, 0xC3}}},
      // YUV key with tolerance 0: both lumas, U and V exact; alpha for both.
      {"YUV key match", {50, 60, 50, 70}, 2, true, true, 0, 0xAA323C46, 0, {{}, {}}},
      {"YUV key second luma off", {50, 60, 51, 70}, 2, true, true, 0, 0xAA323C46, 0, {{}, {}}},
      {"YUV key U off", {50, 61, 50, 70}, 2, true, true, 0, 0xAA323C46, 0, {{}, {}}},
      // A lone last pixel: its pair's chroma, its own luma in the key.
      {"odd width, lone pixel keyed", {50, 60, 99, 70}, 1, true, true, 0, 0xAA323C46, 0, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(4 * size_t(c.width), 0);
    // keyYuv wins over studio here and picks a studio kernel, so a YUV-keyed row must also set
    // studio, or KeyCoeffs below would be asked for the other range.
    const auto fn = c.keyYuv ? Yuy2ToBgraKeyYuvStudio : c.studio ? Yuy2ToBgraKeyRgbStudio : Yuy2ToBgraKeyRgb;
    // Unless given, a key no pixel here matches.
    const uint32_t key = c.key ? c.key : 0xAA123456;
    // The constant alpha 0x1C3 is wider than a byte; unmatched pixels are expected to carry its
    // low byte, 0xC3.
    fn(c.yuy2.data(), out.data(), c.width, 1, 4, 4 * c.width, KeyCoeffs(c.matrix, c.studio), key, c.tol, 0x1C3,
       nullptr);
    for (int x = 0; x < c.width; ++x) {
      if (c.keyYuv) {
        // The row's label decides the expectation, so renaming "YUV key match" also means changing
        // this string. The key is judged for the pair as a whole: one luma or chroma byte off
        // leaves both pixels at 0xC3. At width 1 the second luma, 99, has no say.
        const bool match = std::string(c.what) == "YUV key match" || c.width == 1;
        EXPECT_EQ(match ? 0xAA : 0xC3, out[4 * x + 3]) << "pixel " << x;
      } else {
        EXPECT_EQ(c.bgra[x], Bgra(out, x)) << "pixel " << x;
      }
    }
  }
}

TEST(VmrWorkedExamples, RgbKeyToleranceAndOwnAlpha) {
  // Key 0x808080 with alpha byte 0, tolerance 0x101010.
  const std::vector<uint8_t> px = {0x70, 0x7F, 0x90, 0x11, 0x70, 0x7F, 0x91, 0x22};  // B, G, R, A
  std::vector<uint8_t> out(8);
  // The tolerance is per channel and inclusive: 0x70 and 0x90 both lie 0x10 from 0x80 and match,
  // while R 0x91 lies 0x11 away and fails the whole pixel. A match writes the key's top byte, here
  // 0x00, as alpha and leaves the colour bytes as they were.
  Rgb32KeyRgb(px.data(), out.data(), 2, 1, 8, 8, 0x00808080, 0x101010, 0x1C3, nullptr);
  EXPECT_EQ((std::vector<uint8_t>{0x70, 0x7F, 0x90, 0x00}), Bgra(out, 0));
  EXPECT_EQ((std::vector<uint8_t>{0x70, 0x7F, 0x91, 0xC3}), Bgra(out, 1));
  // Constant alpha -1 keeps each unmatched pixel's own alpha, in both keys.
  Rgb32KeyRgb(px.data(), out.data(), 2, 1, 8, 8, 0x00000000, 0, -1, nullptr);
  EXPECT_EQ(0x11, out[3]);
  EXPECT_EQ(0x22, out[7]);
  Rgb32KeyYuv(px.data(), out.data(), 2, 1, 8, 8, 0x00000000, 0, -1, nullptr);
  EXPECT_EQ(0x11, out[3]);
  EXPECT_EQ(0x22, out[7]);
}

TEST(VmrWorkedExamples, P010HighBytesAndDither) {
  struct Case {
    uint16_t y, uv, d;
    uint8_t outY, outC;
  };
  // The dither value is added to the 16-bit sample before its high byte is taken: 0x1234 + 0xFF =
  // 0x1333 gives 0x13. The sum must saturate: 0xFFC0 + 0xFF passes 16 bits and would wrap to
  // 0x00BF, turning white into 0x00 instead of 0xFF.
  const Case cases[] = {
      {0x1234, 0xABCD, 0, 0x12, 0xAB},
      {0x1234, 0xABCD, 0xFF, 0x13, 0xAC},
      {0xFFC0, 0xFFC0, 0xFF, 0xFF, 0xFF},
      {0x3FC0, 0x3F80, 0, 0x3F, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.y << " " << c.uv << " " << c.d);
    const uint16_t y[2] = {c.y, c.y}, uv[2] = {c.uv, c.uv};
    // One row of the table is 32 entries. Filling them all with one value makes the result
    // independent of which entry the kernel takes for luma or chroma.
    std::vector<uint16_t> table(32, c.d);
    uint8_t out[4] = {};
    P010ToYuy2Dithered(y, uv, out, 2, 1, 4, 4, 4, table.data(), nullptr);
    EXPECT_EQ(c.outY, out[0]);
    EXPECT_EQ(c.outC, out[1]);
    // With a dither of zero, the dithered kernel must give exactly the bytes of the plain one.
    if (c.d == 0) {
      uint8_t plain[4] = {};
      P010ToYuy2(y, uv, plain, 2, 1, 4, 4, 4, nullptr);
      EXPECT_EQ(0, std::memcmp(plain, out, 4));
    }
  }
}

TEST(VmrWorkedExamples, ReadBackColours) {
  struct Case {
    const char* what;
    decltype(&RgbaToYuy2Bt601) fn;
    uint8_t r, g, b;
    uint8_t y, u, v;
  };
  // These values pin the exact rounding: white comes out as 234, one below the nominal 235. The
  // Studio functions keep black and white at the ends of the byte range, 0 and 255.
  const Case cases[] = {
      {"red 601", RgbaToYuy2Bt601, 255, 0, 0, 81, 90, 239},
      {"red 709", RgbaToYuy2Bt709, 255, 0, 0, 62, 102, 239},
      {"blue 601", RgbaToYuy2Bt601, 0, 0, 255, 40, 239, 109},
      {"blue 709", RgbaToYuy2Bt709, 0, 0, 255, 31, 239, 117},
      {"white 601", RgbaToYuy2Bt601, 255, 255, 255, 234, 128, 128},
      {"white 709", RgbaToYuy2Bt709, 255, 255, 255, 234, 128, 128},
      {"white 601 studio", RgbaToYuy2Bt601Studio, 255, 255, 255, 255, 128, 128},
      {"white 709 studio", RgbaToYuy2Bt709Studio, 255, 255, 255, 255, 128, 128},
      {"black 601", RgbaToYuy2Bt601, 0, 0, 0, 16, 128, 128},
      {"black 709 studio", RgbaToYuy2Bt709Studio, 0, 0, 0, 0, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two equal pixels make the shared U and V independent of how the pair is combined. The fourth
    // byte, 9, must not reach the output.
    const uint8_t px[8] = {c.r, c.g, c.b, 9, c.r, c.g, c.b, 9};
    uint8_t out[4] = {};
    c.fn(px, out, 2, 1, 8, 4, nullptr);
    EXPECT_EQ(c.y, out[0]);
    EXPECT_EQ(c.u, out[1]);
    EXPECT_EQ(c.y, out[2]);
    EXPECT_EQ(c.v, out[3]);
  }
  const uint8_t px[4] = {1, 2, 3, 4};
  uint8_t out[4] = {};
  SwapRedBlue(px, out, 1, 1, 4, 4, nullptr);
  EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 4}), std::vector<uint8_t>(out, out + 4));
}

// The mended coverage: exact widths, odd rows and pixels.
TEST(VmrWorkedExamples, ExactCoverage) {
  // Width 21 and 7 convert every pixel; width 13 writes 13 in every row.
  for (int w : {21, 7, 13}) {
    SCOPED_TRACE(w);
    Frame in(Fmt::kYuy2In, w, 2), out(Fmt::kBgra, w, 2, 0xEE);
    in.Randomize(1);
    RunOn(Find("Yuy2ToBgraKeyRgb"), in, out, w, 2, Params{}, nullptr);
    // The output starts as 0xEE, so an alpha byte that still holds it marks a pixel that was never
    // written. Rows are packed at 4 * w bytes, so x runs straight on through both of them: 42
    // pixels at width 21.
    for (int x = 0; x < 2 * w; ++x) EXPECT_NE(0xEE, out.Plane(0)[4 * x + 3]) << "pixel " << x;
    Frame rgb(Fmt::kRgb24, w, 3), o24(Fmt::kBgra, w, 3, 0xEE);
    rgb.Randomize(2);
    Params p;
    p.alpha = 0x77;
    RunOn(Find("Rgb24ToBgraKeyYuv"), rgb, o24, w, 3, p, nullptr);
    // This is the alpha of the last pixel in each row, where a kernel working in steps would stop
    // short. At width 13 and row 2 the offset is 104 + 48 + 3 = 155, the last byte of the frame.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(0x77, o24.Plane(0)[size_t(r) * 4 * w + 4 * (w - 1) + 3]) << "row " << r;
  }
  // A 5-row NV12 frame converts row 4 with chroma row 2.
  Frame nv(Fmt::kNv12, 4, 5), yuy(Fmt::kYuy2Out, 4, 5, 0xEE);
  nv.Randomize(3);
  RunOn(Find("Nv12ToYuy2"), nv, yuy, 4, 5, Params{}, nullptr);
  // Luma row 4 starts at 4 * 4 = 16, chroma row 2 at 2 * 4 = 8 and output row 4 at 4 * 8 = 32. U
  // and V alternate in both layouts, so chroma byte x lands at 2 * x + 1.
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(nv.Plane(0)[16 + x], yuy.Plane(0)[32 + 2 * x]);
    EXPECT_EQ(nv.Plane(1)[8 + x], yuy.Plane(0)[32 + 2 * x + 1]);
  }
  // A 3-row NV12 read-back: row 2's luma, and chroma row 1 from row 2 alone.
  Frame rgba(Fmt::kBgra, 2, 3), n12(Fmt::kNv12, 2, 3, 0xEE);
  // Rows 0 and 1 are black and row 2 is pure red, written in R, G, B, A order into a frame that
  // merely supplies four bytes a pixel.
  for (int i = 0; i < 3; ++i) {
    const uint8_t c = uint8_t(i == 2 ? 255 : 0);
    for (int x = 0; x < 2; ++x) std::memcpy(rgba.Plane(0) + 8 * i + 4 * x, std::array<uint8_t, 4>{c, 0, 0, 0}.data(), 4);
  }
  RunOn(Find("RgbaToNv12Bt601"), rgba, n12, 2, 3, Params{}, nullptr);
  // 81, 90 and 239 are the BT.601 values of undiluted red. Averaging row 2 with a black row, or
  // with bytes past the frame, would give other chroma.
  EXPECT_EQ(81, n12.Plane(0)[4]);
  EXPECT_EQ(90, n12.Plane(1)[2]);
  EXPECT_EQ(239, n12.Plane(1)[3]);
}

// ---- Set-up ---------------------------------------------------------------

TEST(VmrSampleConverter, SetupEdgeCases) {
  const VMR_COLOR_KEY key{0x11223344, 0x050505, VMR_KEY_RGB, 0x80};
  struct Case {
    const char* what;
    uint32_t code;
    int32_t range;
    uint32_t flags;
    int32_t height;
    int32_t result;
    SAMPLE_CONVERT_FN fn;
    SAMPLE_CONVERT_PLANES_FN planes;
    bool converter;
    uint32_t matrix;
    int32_t dither;
  };
  // For NV12, P010 and P210 the matrix is the code without its group bits, so 0x204 gives 4; codes
  // below 0x100 are kept whole. The two NV12 rows at 1080 and 1081 lines sit on either side of the
  // height from which a library converter is made.
  const Case cases[] = {
      {"NV12 at 1080 lines", 0x102, 1, 0, 1080, 0, ConvertNv12, ConvertNv12Planes, false, 2, 0},
      {"NV12 at 1081 lines", 0x102, 1, 0, 1081, 0, ConvertNv12, ConvertNv12Planes, true, 2, 0},
      {"NV12 keyed", 0x104, 1, VMR_CONVERT_KEYED, 1081, 0, ConvertNv12Keyed, ConvertNv12KeyedPlanes, false, 4, 0},
      {"ARGB32 plain", 0x108, 1, 0, 720, -1, nullptr, nullptr, false, 0x108, 0},
      {"YUY2 keyed", 2, 1, VMR_CONVERT_KEYED, 720, 0, ConvertYuy2Keyed, nullptr, false, 2, 0},
      {"YUY2 plain", 2, 1, 0, 720, -1, nullptr, nullptr, false, 2, 0},
      {"RGB32 plain", 6, 1, 0, 720, -1, nullptr, nullptr, false, 6, 0},
      {"RGB32 keyed", 7, 1, VMR_CONVERT_KEYED, 720, 0, ConvertRgb32Keyed, nullptr, false, 7, 0},
      {"RGB24 plain", 8, 1, 0, 720, 0, ConvertRgb24, nullptr, true, 8, 0},
      {"RGB24 keyed", 9, 1, VMR_CONVERT_KEYED, 720, 0, ConvertRgb24Keyed, nullptr, true, 9, 0},
      {"P010 0x201", 0x201, 1, 0, 720, -1, nullptr, nullptr, false, 0, 0},
      {"P010 0x204", 0x204, 1, 0, 720, 0, ConvertP010, ConvertP010Planes, false, 4, 1},
      {"P010 keyed", 0x200, 1, VMR_CONVERT_KEYED, 720, 0, ConvertP010Keyed, ConvertP010KeyedPlanes, false, 0, 1},
      {"P210", 0x402, 1, 0, 720, 0, ConvertP210, ConvertP210Planes, false, 2, 1},
      {"P210 keyed", 0x404, 1, VMR_CONVERT_KEYED, 720, 0, ConvertP210Keyed, ConvertP210KeyedPlanes, false, 4, 1},
      {"code 1", 1, 1, VMR_CONVERT_KEYED, 720, -1, nullptr, nullptr, false, 0, 0},
      {"code 0x10A", 0x10A, 1, VMR_CONVERT_KEYED, 720, -1, nullptr, nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    // The rows that must fail list null callbacks and dither 0, so a set-up has to clear these
    // fields even when it returns -1.
    r.c.pfnConvert = ConvertP210;  // stale callbacks from an earlier set-up
    r.c.pfnConvertPlanes = ConvertP210Planes;
    r.c.bDither = 1;
    EXPECT_EQ(c.result, SetupSampleConverter(&r.c, c.code, c.range, c.flags, &key, 1920, c.height, -1, -1));
    EXPECT_EQ(c.fn, r.c.pfnConvert);
    EXPECT_EQ(c.planes, r.c.pfnConvertPlanes);
    EXPECT_EQ(c.converter, r.c.pConverter != nullptr);
    // A failed set-up's matrix is not compared, except for 0x108, which returns -1 and yet must
    // leave its code in dwMatrix and -1 in nAlpha.
    if (c.result == 0 || c.code == 0x108) {
      EXPECT_EQ(c.matrix, r.c.dwMatrix);
    }
    EXPECT_EQ(c.dither, r.c.bDither);
    if (c.code == 0x108) {
      EXPECT_EQ(-1, r.c.nAlpha);
    }
    // The key is stored before the code is judged or regardless of it: the keyed rows with codes 1
    // and 0x10A fail, and their key fields are still expected in the record.
    if (c.flags & VMR_CONVERT_KEYED) {
      EXPECT_EQ(key.dwKeyColor, r.c.dwKeyColor);
      EXPECT_EQ(key.dwKeyTolerance, r.c.dwKeyTolerance);
      EXPECT_EQ(key.dwKeySpace, r.c.dwKeySpace);
      if (c.code != 0x108) {
        EXPECT_EQ(key.nAlpha, r.c.nAlpha);
      }
    }
  }
}

// A set-up that makes no converter drops the one an earlier set-up made
// for taller frames.
TEST(VmrSampleConverter, SetupWithoutConverterDropsTheOldOne) {
  Record r;
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x102, 1, 0, nullptr, 64, 1081, -1, -1));
  ASSERT_NE(nullptr, r.c.pConverter);
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x102, 1, 0, nullptr, 64, 1080, -1, -1));
  EXPECT_EQ(nullptr, r.c.pConverter);
  Frame nv(Fmt::kNv12, 64, 1080), a(Fmt::kYuy2Out, 64, 1080), b(Fmt::kYuy2Out, 64, 1080);
  nv.Randomize(6);
  // One buffer holds 1080 luma rows and then 540 chroma rows, 1620 rows of 64 bytes, which is the
  // layout pfnConvert takes.
  std::vector<uint8_t> one(size_t(64) * 1620);
  std::memcpy(one.data(), nv.Plane(0), size_t(64) * 1080);
  std::memcpy(one.data() + size_t(64) * 1080, nv.Plane(1), size_t(64) * 540);
  r.c.pfnConvert(&r.c, a.Plane(0), one.data(), 64, 1080, 128, 64);
  RunOn(Find("Nv12ToYuy2"), nv, b, 64, 1080, Params{}, nullptr);
  EXPECT_TRUE(a == b);
}

TEST(VmrSampleConverter, RangeSelector) {
  Record r;
  // The order of the pairs matters, because one record goes through them all. 2 turns the studio
  // range on and 1 turns it off, while 0 and 3 keep what the previous set-up left, so each is
  // tried after both.
  for (auto [range, studio] : {std::pair{2, 1u}, std::pair{0, 1u}, std::pair{3, 1u}, std::pair{1, 0u},
                               std::pair{0, 0u}, std::pair{3, 0u}}) {
    SetupSampleConverter(&r.c, 0x100, range, 0, nullptr, 64, 64, -1, -1);
    EXPECT_EQ(studio, r.c.bStudioRange) << "range " << range;
  }
}

TEST(VmrSampleConverter, KeyedCallbacksConvertNothingForBadKeySpaceMatrixOrSource) {
  Record r;
  VMR_COLOR_KEY key{0, 0, 3, 0x80};
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x100, 1, VMR_CONVERT_KEYED, &key, 16, 4, -1, -1));
  Frame nv(Fmt::kNv12, 16, 4), out(Fmt::kBgra, 16, 4, 0x5A);
  nv.Randomize(4);
  const Frame before = out;
  // An unknown key space passes set-up and is caught at conversion. The callback still returns 0,
  // so the untouched output is the sole sign that nothing was converted.
  EXPECT_EQ(0, r.c.pfnConvertPlanes(&r.c, out.Plane(0), nv.Plane(0), nv.Plane(1), 16, 4, 64, 16));
  EXPECT_TRUE(out == before) << "key space 3";
  // The callbacks read these fields from the record on each call, so changing them here takes
  // effect without a new set-up. The key space is made valid first, which leaves the matrix as the
  // one bad value.
  r.c.dwKeySpace = VMR_KEY_RGB;
  r.c.dwMatrix = 3;
  EXPECT_EQ(0, r.c.pfnConvertPlanes(&r.c, out.Plane(0), nv.Plane(0), nv.Plane(1), 16, 4, 64, 16));
  EXPECT_TRUE(out == before) << "matrix 3";
  key.dwKeySpace = VMR_KEY_YUV;
  // A fresh, valid set-up leaves the null source as the one reason to convert nothing.
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 2, 1, VMR_CONVERT_KEYED, &key, 16, 4, -1, -1));
  EXPECT_EQ(0, r.c.pfnConvert(&r.c, out.Plane(0), nullptr, 16, 4, 64, 32));
  EXPECT_TRUE(out == before) << "null source";
}

// The one-buffer callbacks find the chroma plane below the luma plane and
// give the kernels' bytes; keyed callbacks pick the kernel and table.
TEST(VmrSampleConverter, CallbacksEqualTheirKernels) {
  const int w = 18, h = 6;
  const VMR_COLOR_KEY key{0x40808080, 0x303030, VMR_KEY_YUV, 0x1C3};
  Frame p010(Fmt::kP010, w, h);
  p010.Randomize(8);
  std::vector<uint8_t> one(p010.blocks[0].size() - 1 + p010.blocks[1].size() - 1);
  std::memcpy(one.data(), p010.Plane(0), size_t(2 * w) * h);
  // Chroma has to begin right after 2 * w * h = 216 bytes of luma, because the one-buffer callback
  // is given no separate pointer to it.
  std::memcpy(one.data() + size_t(2 * w) * h, p010.Plane(1), p010.blocks[1].size() - 1);
  // P010 stride 2w with chroma rows of 2w bytes: the one-buffer layout.
  Record r;
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x202, 2, VMR_CONVERT_KEYED, &key, w, h, -1, -1));
  Frame a(Fmt::kBgra, w, h), b(Fmt::kBgra, w, h);
  r.c.pfnConvert(&r.c, a.Plane(0), one.data(), w, h, 4 * w, 2 * w);
  Params p;
  // Code 0x202 stands for matrix 2 and range 2 for studio, so the direct kernel run needs the same
  // pair to be comparable.
  p.coeffs = KeyCoeffs(2, true);
  p.key = key.dwKeyColor;
  p.tolerance = key.dwKeyTolerance;
  p.alpha = key.nAlpha;
  RunOn(Find("P010ToBgraKeyYuvStudio"), p010, b, w, h, p, nullptr);
  EXPECT_TRUE(a == b);
  // Plain P210 from one buffer.
  Frame p210(Fmt::kP210, w, h);
  p210.Randomize(9);
  // P210 has as many chroma rows as luma rows, so the buffer holds two planes of 2 * w * h bytes
  // each.
  std::vector<uint8_t> one210(size_t(4 * w) * h);
  std::memcpy(one210.data(), p210.Plane(0), size_t(2 * w) * h);
  std::memcpy(one210.data() + size_t(2 * w) * h, p210.Plane(1), size_t(2 * w) * h);
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x400, 1, 0, nullptr, w, h, -1, -1));
  Frame c(Fmt::kYuy2Out, w, h), d(Fmt::kYuy2Out, w, h);
  r.c.pfnConvert(&r.c, c.Plane(0), one210.data(), w, h, 2 * w, 2 * w);
  RunOn(Find("P210ToYuy2"), p210, d, w, h, Params{}, nullptr);
  EXPECT_TRUE(c == d);
}

// Reports failure both ways, by a null pointer and by an error code, in place of the library's own
// factory.
int32_t RefuseConverter(CColorSpaceCfg&, CVideoColorFormatConverter** out) {
  *out = nullptr;
  return VLQ_COLOR_EC_NO_MEMORY;
}
// The factory is global state. The destructor puts the default back, so a failed ASSERT cannot
// leave later tests without converters.
struct RefusingFactory {
  RefusingFactory() { SetConverterFactory(RefuseConverter); }
  ~RefusingFactory() { SetConverterFactory(nullptr); }
};

// A converter the library does not make leaves the local kernels to
// convert; one it makes gives the same frame.
TEST(VmrSampleConverter, RefusedLibraryConverterStillConverts) {
  const int w = 20, h = 4;
  Frame rgb(Fmt::kRgb24, w, h);
  rgb.Randomize(10);
  Frame want(Fmt::kBgra, w, h);
  Params p;
  p.alpha = 0x80;
  RunOn(Find("Rgb24ToRgba"), rgb, want, w, h, p, nullptr);
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse);
    // The optional lives for one pass of the loop, so the refusal ends before the second pass
    // expects a real converter.
    std::optional<RefusingFactory> factory;
    if (refuse) factory.emplace();
    Record r;
    // An RGB24 set-up without a key leaves nAlpha alone, so the value placed here must show up as
    // the alpha of the converted frame.
    r.c.nAlpha = 0x80;
    ASSERT_EQ(0, SetupSampleConverter(&r.c, 8, 1, 0, nullptr, w, h, -1, 4 * w));
    EXPECT_EQ(!refuse, r.c.pConverter != nullptr);
    Frame got(Fmt::kBgra, w, h);
    r.c.pfnConvert(&r.c, got.Plane(0), rgb.Plane(0), w, h, 4 * w, 3 * w);
    EXPECT_TRUE(got == want);
  }
  // NV12 above 1080 lines with a refused converter.
  RefusingFactory factory;
  Record r;
  // 1082 lines would normally call for a library converter. Its refusal is not an error: set-up
  // returns 0 and the callback falls back to the local kernel.
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x100, 1, 0, nullptr, 8, 1082, -1, -1));
  EXPECT_EQ(nullptr, r.c.pConverter);
  Frame nv(Fmt::kNv12, 8, 1082), a(Fmt::kYuy2Out, 8, 1082), b(Fmt::kYuy2Out, 8, 1082);
  nv.Randomize(11);
  std::vector<uint8_t> one(size_t(8) * 1082 + size_t(8) * 541);
  std::memcpy(one.data(), nv.Plane(0), size_t(8) * 1082);
  std::memcpy(one.data() + size_t(8) * 1082, nv.Plane(1), size_t(8) * 541);
  r.c.pfnConvert(&r.c, a.Plane(0), one.data(), 8, 1082, 16, 8);
  RunOn(Find("Nv12ToYuy2"), nv, b, 8, 1082, Params{}, nullptr);
  EXPECT_TRUE(a == b);
}

// ---- Dither table --------------------------------------------------------

uint32_t FixedSeed() { return 0x2468ACE; }

// The number of coming allocations to refuse. It drops below zero as later ones succeed, so tests
// assign it rather than add to it.
std::atomic<int> g_failAllocs{0};
void* MaybeFailingAlloc(size_t n) {
  // fetch_sub returns the value before the subtraction: set to 1, the first call sees 1 and fails,
  // the next sees 0 and succeeds.
  if (g_failAllocs.fetch_sub(1) > 0) return nullptr;
  // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 112.
  return std::aligned_alloc(16, (n + 15) & ~size_t(15));
}

// Declare this before the Record in a test. Locals are destroyed in reverse order, so the table is
// released while this allocator and its matching free are still installed.
struct DitherHooks {
  DitherHooks() {
    SetDitherSeedSource(FixedSeed);
    SetDitherAllocator(MaybeFailingAlloc, std::free);
  }
  ~DitherHooks() {
    SetDitherSeedSource(nullptr);
    SetDitherAllocator(nullptr, nullptr);
    g_failAllocs = 0;
  }
};

TEST(VmrDither, TableReusedWhileLargeEnoughAndRebuiltBeyond) {
  DitherHooks hooks;
  Record r;
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x200, 1, 0, nullptr, 16, 1080, -1, -1));
  PrepareDitherTable(&r.c, 1080);
  ASSERT_NE(nullptr, r.c.pDitherTable);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r.c.pDitherTable) % 16);
  // Four vectors of eight 16-bit values make the 32 entries a row takes in the table.
  EXPECT_EQ(4, r.c.nDitherVectors);
  EXPECT_EQ(8, r.c.nDitherVectorLength);
  const uint16_t* first = r.c.pDitherTable;
  std::vector<uint16_t> frame(size_t(16) * 720 * 3 / 2, 0x4000);
  std::vector<uint8_t> out(size_t(32) * 720);
  // 720 rows fit in the table built for 1080, so the same pointer and row count must remain.
  r.c.pfnConvert(&r.c, out.data(), frame.data(), 16, 720, 32, 32);
  EXPECT_EQ(first, r.c.pDitherTable);
  EXPECT_EQ(1080, r.c.nDitherRows);
  std::vector<uint16_t> big(size_t(16) * 1088 * 3 / 2, 0x4000);
  std::vector<uint8_t> bigOut(size_t(32) * 1088);
  // 1088 rows exceed 1080, which forces a rebuild. The new address is not compared with the old
  // one, since an allocator may hand out the same block again.
  r.c.pfnConvert(&r.c, bigOut.data(), big.data(), 16, 1088, 32, 32);
  EXPECT_EQ(1088, r.c.nDitherRows);
  ASSERT_NE(nullptr, r.c.pDitherTable);
  // The rebuilt table starts again from the seed.
  std::vector<uint16_t> want(size_t(1088) * 32);
  BuildDitherTable(want.data(), 1088, FixedSeed());
  EXPECT_EQ(0, std::memcmp(want.data(), r.c.pDitherTable, want.size() * 2));
}

TEST(VmrDither, FailedAllocationSkipsOneFrameThenRetries) {
  DitherHooks hooks;
  Record r;
  ASSERT_EQ(0, SetupSampleConverter(&r.c, 0x200, 1, 0, nullptr, 16, 4, -1, -1));
  std::vector<uint16_t> frame(size_t(16) * 6, 0x8000);
  std::vector<uint8_t> out(size_t(32) * 4, 0x5A);
  // Armed after set-up, so the refusal falls on the table that the first conversion asks for.
  g_failAllocs = 1;
  r.c.pfnConvert(&r.c, out.data(), frame.data(), 16, 4, 32, 32);
  EXPECT_EQ(nullptr, r.c.pDitherTable);
  EXPECT_EQ(std::vector<uint8_t>(out.size(), 0x5A), out) << "a frame without a table is skipped";
  r.c.pfnConvert(&r.c, out.data(), frame.data(), 16, 4, 32, 32);
  ASSERT_NE(nullptr, r.c.pDitherTable);
  // The samples are 0x8000, and a saturating dither cannot bring their high byte below 0x80, so
  // 0x5A would mean the frame was skipped again.
  EXPECT_NE(0x5A, out[0]);
}

// Builders racing on the process-wide generator each still get the whole
// lane sequence of their seed.
TEST(VmrDither, ConcurrentBuildersEachGetTheExactSequence) {
  constexpr int kRows = 2000, kThreads = 4;
  std::vector<uint16_t> want(size_t(kRows) * 32);
  // The reference is built before any thread starts, so nothing competes for the generator.
  BuildDitherTable(want.data(), kRows, 99);
  std::vector<std::vector<uint16_t>> got(kThreads, std::vector<uint16_t>(want.size()));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it. The rest is captured by reference
  // and outlives the threads, which are joined below; each one writes to its own vector.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Spinning until all four have arrived makes the builds overlap; otherwise an early thread
      // could finish before the last one starts.
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < 5; ++i) BuildDitherTable(got[t].data(), kRows, 99);
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[t] == want) << "builder " << t;
}

}  // namespace
