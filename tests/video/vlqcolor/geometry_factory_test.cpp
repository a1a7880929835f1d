// Geometry of the colour types, the configuration record, the pair table
// and the converter interface.
#include <set>
#include <tuple>

#include "color_test_util.h"

using namespace colortest;

namespace {

// One row of expected geometry: stride and size in bytes, aligned width in pixels. V210 goes by
// blocks of 48 pixels in 128 bytes, so width 49 needs two blocks: aligned width 96, stride 256
// and, at 2 rows, size 512.
struct GeometryCase {
  int type, width, height, stride, aligned, size;  // size -1: the type has none
};

TEST(ColorGeometry, StrideAlignedWidthAndSizeTable) {
  const GeometryCase cases[] = {
      {VLQ_COLOR_YUY2, 1920, 1080, 3840, 1920, 3840 * 1080},
      {VLQ_COLOR_IYUV, 1920, 1080, 1920, 1920, 3110400},
      {VLQ_COLOR_YV12, 641, 3, 641, 641, (3 * 641 * 3) / 2},
      {VLQ_COLOR_Y410, 100, 10, 400, 100, 4000},
      {VLQ_COLOR_V210, 1, 2, 128, 48, 256},
      {VLQ_COLOR_V210, 47, 2, 128, 48, 256},
      {VLQ_COLOR_V210, 48, 2, 128, 48, 256},
      {VLQ_COLOR_V210, 49, 2, 256, 96, 512},
      {VLQ_COLOR_V210, 1280, 720, 3456, 1296, 3456 * 720},
      {VLQ_COLOR_V210, 1920, 1080, 5120, 1920, 5120 * 1080},
      {VLQ_COLOR_I010, 1920, 1080, 3840, 1920, 3840 * 1080 * 3 / 2},
      {VLQ_COLOR_I210, 1920, 1080, 3840, 1920, 3840 * 1080 * 2},
      {VLQ_COLOR_I410, 64, 4, 128, 64, 128 * 4 * 3},
      {VLQ_COLOR_I420, 1920, 1080, 1920, 1920, 3110400},
      {VLQ_COLOR_P010, 1280, 720, 2560, 1280, 2560 * 720 * 3 / 2},
      {VLQ_COLOR_P210, 1280, 720, 2560, 1280, 2560 * 720 * 2},
      {VLQ_COLOR_NV12, 1920, 1080, 1920, 1920, 3110400},
      {VLQ_COLOR_NV12, 1000, 10, 1024, 1024, 1024 * 15},
      {VLQ_COLOR_NV12, 1, 2, 32, 32, 96},
      {VLQ_COLOR_RGB24, 7, 3, 21, 7, 63},
      {VLQ_COLOR_RGB32, 7, 3, 28, 7, 84},
      {VLQ_COLOR_R8G8B8A8, 7, 3, 28, 7, -1},
      {VLQ_COLOR_NV12_422, 100, 10, 100, 100, 2000},
      {VLQ_COLOR_I420_TFF, 1920, 1080, 1920, 1920, 3110400},
      {VLQ_COLOR_I010_TFF, 1920, 1080, 3840, 1920, -1},
      {VLQ_COLOR_I210_TFF, 1920, 1080, 3840, 1920, 3840 * 1080 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " width " + std::to_string(c.width));
    const auto t = VLQ_COLOR_TYPE(c.type);
    // No expected value is -7, so an output that a call leaves unwritten shows up.
    int32_t stride = -7, aligned = -7, stride2 = -7, size = -7;
    EXPECT_EQ(0, GetColorFormatStrideSize(t, c.width, c.height, &stride));
    EXPECT_EQ(c.stride, stride);
    EXPECT_EQ(0, GetColorFormatBufStrideSize(t, c.width, c.height, &aligned, &stride2));
    EXPECT_EQ(c.aligned, aligned);
    // The stride that belongs to the aligned width.
    if (c.type == VLQ_COLOR_V210) {
      EXPECT_EQ(aligned / 48 * 128, stride2);
    }
    else EXPECT_EQ(c.stride, stride2);
    // A type without a size is refused with 1 whether the stride is derived (-1) or given, and the
    // output must keep its -7.
    if (c.size < 0) {
      EXPECT_EQ(1, GetColorFormatBufferSize(t, c.width, c.height, -1, &size));
      EXPECT_EQ(1, GetColorFormatBufferSize(t, c.width, c.height, c.stride, &size));
      EXPECT_EQ(-7, size);
    } else {
      EXPECT_EQ(0, GetColorFormatBufferSize(t, c.width, c.height, -1, &size));
      EXPECT_EQ(c.size, size);
    }
  }
}

TEST(ColorGeometry, ExplicitStrideAndInvalidTypes) {
  int32_t size = 0;
  EXPECT_EQ(0, GetColorFormatBufferSize(VLQ_COLOR_I420, 1920, 1080, 2048, &size));
  // 2048 * 1080 luma bytes plus half as many for chroma: 2211840 + 1105920.
  EXPECT_EQ(3317760, size);
  // Type 0 has no geometry, although the factory accepts it as the input of a row copy. Refused
  // calls must leave their outputs alone, so one check after all four calls is enough.
  for (int t : {0, -1, 20, 1000}) {
    int32_t a = -7, b = -7;
    EXPECT_EQ(1, GetColorFormatStrideSize(VLQ_COLOR_TYPE(t), 64, 64, &a));
    EXPECT_EQ(1, GetColorFormatBufStrideSize(VLQ_COLOR_TYPE(t), 64, 64, &a, &b));
    EXPECT_EQ(1, GetColorFormatBufferSize(VLQ_COLOR_TYPE(t), 64, 64, -1, &a));
    EXPECT_EQ(1, GetColorFormatBufferSize(VLQ_COLOR_TYPE(t), 64, 64, 256, &a));
    EXPECT_EQ(-7, a);
    EXPECT_EQ(-7, b);
  }
}

TEST(ColorConfig, DefaultsAndCopies) {
  // The non-zero fill exposes a default that the constructor fails to set; zeroed memory could
  // hide that for nThreads. A plain byte array does not guarantee the record's alignment, hence
  // alignas.
  alignas(CColorSpaceCfg) unsigned char storage[sizeof(CColorSpaceCfg)];
  std::memset(storage, 0x5A, sizeof storage);
  auto* c = new (storage) CColorSpaceCfg;
  EXPECT_EQ(0, c->nThreads);
  EXPECT_EQ(-1, c->nInputStride);
  EXPECT_EQ(-1, c->nOutputStride);
  EXPECT_EQ(1, c->nScale);
  c->nWidth = 10, c->nHeight = 20, c->eInputType = 5, c->eOutputType = 7, c->nThreads = 3;
  CColorSpaceCfg copy(*c);
  CColorSpaceCfg assigned;
  assigned = *c;
  for (const CColorSpaceCfg* x : {&copy, &assigned}) {
    EXPECT_EQ(std::make_tuple(3, 10, 20, 5, 7, -1, -1, 1),
              std::make_tuple(x->nThreads, x->nWidth, x->nHeight, x->eInputType, x->eOutputType, x->nInputStride,
                              x->nOutputStride, x->nScale));
  }
  // Placement new has no matching delete here, so the destructor is called by hand while the
  // storage still exists.
  c->~CColorSpaceCfg();
}

// Supported (input, output, scale) triples; scale 0 stands for "any".
std::set<std::tuple<int, int, int>> SupportedPairs() {
  std::set<std::tuple<int, int, int>> s;
  // Enters the pair once for each of the scales 1, 2 and 3, so that a lookup by the exact triple
  // finds it; no scale of 0 is stored.
  auto any = [&](int in, int out) {
    for (int sc : {1, 2, 3}) s.insert({in, out, sc});
  };
  // Input 0 is the row copy. With strides given it takes every output number the factory test
  // tries, even -1, 0 and 20.
  for (int out = -1; out <= 20; ++out) any(0, out);
  any(1, 9), any(1, 16), any(1, 17);
  s.insert({1, 13, 1}), s.insert({1, 13, 2}), s.insert({1, 1, 2});
  any(2, 9), any(3, 9);
  any(4, 1), any(4, 6), any(4, 7), any(4, 8), any(4, 13), any(4, 18), any(4, 19);
  any(5, 7), any(5, 6), any(5, 1), any(5, 13);
  any(6, 10), any(7, 5), any(7, 11), any(8, 4);
  s.insert({10, 6, 1}), s.insert({10, 6, 2}), any(10, 12), any(10, 13), s.insert({10, 10, 2});
  s.insert({11, 7, 1}), s.insert({11, 7, 2}), any(11, 1), any(11, 13), s.insert({11, 11, 2});
  any(12, 13), any(12, 1), s.insert({12, 12, 2});
  any(13, 14), any(13, 15), any(14, 13), s.insert({14, 14, 2});
  return s;
}

TEST(ColorFactory, EveryListedPairConvertsAndEveryOtherIsRefused) {
  const auto supported = SupportedPairs();
  int built = 0;
  for (int in = -1; in <= 20; ++in)
    for (int out = -1; out <= 20; ++out)
      for (int scale : {1, 2, 3}) {
        CColorSpaceCfg cfg = Cfg(in, out, 96, 8, 1, scale);
        // Explicit strides keep this test about the pair table: input 0 cannot derive an input
        // stride, and an output such as -1 has no stride to derive.
        cfg.nInputStride = cfg.nOutputStride = 1024;
        // The non-null start value proves that a refusal writes null rather than leaving p alone.
        CVideoColorFormatConverter* p = reinterpret_cast<CVideoColorFormatConverter*>(&cfg);
        const int32_t r = CreateColorFormatConverter(cfg, &p);
        const bool want = supported.count({in, out, scale}) != 0;
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out) + " scale " + std::to_string(scale));
        if (want) {
          EXPECT_EQ(0, r);
          ASSERT_NE(nullptr, p);
          // A frame of zeros converts without fault.
          std::vector<uint8_t> a(1024 * 8 * 3, 0), b(1024 * 8 * 3, 0);
          EXPECT_EQ(0, p->Convert(a.data(), b.data()));
          ++built;
        } else {
          EXPECT_EQ(-1, r);
          EXPECT_EQ(nullptr, p);
        }
        FreeColorFormatConverter(p);
      }
  // The table holds 164 triples, 66 from input 0 and 98 from the other inputs, so the bound also
  // catches a table that has lost either group.
  EXPECT_GT(built, 100);
}

TEST(ColorFactory, StridesComputedWrittenBackOrRefused) {
  CColorSpaceCfg cfg = Cfg(VLQ_COLOR_V210, VLQ_COLOR_I210, 1280, 4);
  Converter c;
  ASSERT_EQ(0, c.Create(cfg));
  // Create takes the record by reference and writes the derived strides into it: 1280 pixels align
  // to 1296 for V210, which is 27 blocks of 128 bytes, and I210 has 2 bytes per luma sample.
  EXPECT_EQ(3456, cfg.nInputStride);
  EXPECT_EQ(2560, cfg.nOutputStride);

  // A row copy needs its input stride; the output stride comes from the
  // output type.
  CVideoColorFormatConverter* untouched = reinterpret_cast<CVideoColorFormatConverter*>(&cfg);
  CVideoColorFormatConverter* p = untouched;
  CColorSpaceCfg copy = Cfg(0, VLQ_COLOR_RGB24, 10, 4);
  EXPECT_EQ(1, CreateColorFormatConverter(copy, &p));
  EXPECT_EQ(untouched, p);
  // With strides given, output 20 is refused with -1 and a null pointer. Here its stride cannot be
  // derived, which gives 1 and leaves p as it was, so that failure takes precedence over the pair
  // table.
  CColorSpaceCfg bad = Cfg(VLQ_COLOR_YUY2, 20, 10, 4);
  EXPECT_EQ(1, CreateColorFormatConverter(bad, &p));
  EXPECT_EQ(untouched, p);

  copy.nInputStride = 40;
  Converter rc;
  ASSERT_EQ(0, rc.Create(copy));
  EXPECT_EQ(30, copy.nOutputStride);
  // The converter keeps what it was built with.
  copy.nWidth = 1000;
  // Four rows at strides 40 and 30. The row length defaults to the width taken as bytes, so 10
  // bytes of each row are copied and the other 20 keep the 0xEE fill.
  std::vector<uint8_t> src(160), dst(120, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  ASSERT_EQ(0, rc->Convert(src.data(), dst.data()));
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 30; ++x) EXPECT_EQ(x < 10 ? src[r * 40 + x] : 0xEE, dst[r * 30 + x]) << r << "," << x;
}

TEST(ColorFactory, RowCopyParameters) {
  CColorSpaceCfg cfg = Cfg(0, VLQ_COLOR_RGB24, 4, 3);
  cfg.nInputStride = 8;
  cfg.nOutputStride = 6;
  Converter c;
  ASSERT_EQ(0, c.Create(cfg));
  // Parameters set after creation replace the built strides 8 and 6, so row 1 is read at offset 7
  // and written at offset 5. The buffers are sized for the new values: 3 * 7 and 3 * 5 bytes.
  EXPECT_EQ(0, c->SetConvertParam(VLQ_CONVERT_PARAM_ROW_BYTES, 5));
  EXPECT_EQ(0, c->SetConvertParam(VLQ_CONVERT_PARAM_OUTPUT_STRIDE, 5));
  EXPECT_EQ(0, c->SetConvertParam(VLQ_CONVERT_PARAM_INPUT_STRIDE, 7));
  EXPECT_EQ(1, c->SetConvertParam(VLQ_CONVERT_PARAM_ALPHA, 7));
  std::vector<uint8_t> src(21), dst(15, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i + 1);
  ASSERT_EQ(0, c->Convert(src.data(), dst.data()));
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(src[r * 7 + x], dst[r * 5 + x]);
}

TEST(ColorFactory, ParameterIdsTakenPerConverter) {
  struct Case {
    int in, out;
    // Ids that must be accepted with 0; the others from 0 to 5 must return 1. For NV12 to YUY2, 2
    // and 3 pass and 0, 1, 4 and 5 are refused.
    std::set<int> taken;
  };
  const Case cases[] = {
      {VLQ_COLOR_RGB24, VLQ_COLOR_RGB32, {1, 3}},   {VLQ_COLOR_RGB24, VLQ_COLOR_R8G8B8A8, {1, 3}},
      {VLQ_COLOR_NV12, VLQ_COLOR_YUY2, {2, 3}},     {VLQ_COLOR_YUY2, VLQ_COLOR_NV12_422, {3}},
      {VLQ_COLOR_YUY2, VLQ_COLOR_I420, {}},          {VLQ_COLOR_V210, VLQ_COLOR_YUY2, {}},
      {VLQ_COLOR_P010, VLQ_COLOR_RGB24, {}},
  };
  for (const auto& k : cases) {
    CColorSpaceCfg cfg = Cfg(k.in, k.out, 64, 4);
    Converter c;
    ASSERT_EQ(0, c.Create(cfg));
    for (int id = 0; id <= 5; ++id) EXPECT_EQ(k.taken.count(id) ? 0 : 1, c->SetConvertParam(id, 256)) << k.in << "->" << k.out << " id " << id;
  }
  // Freeing null must do nothing: Converter frees its pointer before each creation and in its
  // destructor, even when nothing was built.
  FreeColorFormatConverter(nullptr);
}

}  // namespace
