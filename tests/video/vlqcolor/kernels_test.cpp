// Row kernels and banding, reached through the library's internals: every
// SIMD row against its plain row, every converter built on SIMD rows
// against the same converter on plain rows, the bands the workers get, and
// the layouts of the field-first and half-size converters.
#include <algorithm>
#include <functional>
#include <map>

#include "color_test_util.h"
#include "convert_base.h"
#include "convert_kinds.h"
#include "rows.h"

using namespace colortest;
using namespace vlqcolor;

namespace {

// Widths that exercise the vector steps and every tail length.
std::vector<int> TestWidths() {
  std::vector<int> w;
  for (int i = 1; i <= 70; ++i) w.push_back(i);
  for (int i : {127, 128, 129, 1918, 1920, 1922}) w.push_back(i);
  return w;
}

// Runs `row` on the plain set and on every SIMD set over the same
// (unaligned) input and compares the outputs byte for byte.
void CompareRows(const char* name, size_t inBytes, size_t outBytes,
                 const std::function<void(const RowSet&, const uint8_t* in, uint8_t* out)>& row) {
  SCOPED_TRACE(name);
  // Off the vector alignment, on the samples' own.
  constexpr size_t kOffset = 4;
  const std::vector<uint8_t> in = RandomBytes(inBytes + kOffset, uint32_t(inBytes));
  std::vector<uint8_t> a(outBytes + kOffset, 0x11);
  row(PlainRows(), in.data() + kOffset, a.data() + kOffset);
  for (const NamedRowSet& set : AvailableSimdRows()) {
    std::vector<uint8_t> b(outBytes + kOffset, 0x11);
    row(*set.rows, in.data() + kOffset, b.data() + kOffset);
    EXPECT_TRUE(a == b) << set.name;
  }
}

TEST(ColorRows, SimdRowsEqualPlainRowsAtEveryWidth) {
  if (!HaveSimdRows()) GTEST_SKIP() << "no SIMD rows on this processor";
  for (int w : TestWidths()) {
    SCOPED_TRACE("width " + std::to_string(w));
    const size_t n = size_t(w);
    for (const YuvCoeffs* k : {&kBt601, &kBt709}) {
      CompareRows("YUY2ToRGB24", 2 * n, 3 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.YUY2ToRGB24(i, o, w, *k); });
      CompareRows("YUY2ToRGB24Half", 4 * n, 3 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.YUY2ToRGB24Half(i, o, w, *k); });
      CompareRows("I422ToRGB24", 2 * n, 3 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
        r.I422ToRGB24(i, i + n, i + n + n / 2, o, w, *k);
      });
      CompareRows("Y410ToRGB24", 4 * n, 3 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
        r.Y410ToRGB24(reinterpret_cast<const uint32_t*>(i), o, w, *k);
      });
      CompareRows("NV12ToRGB24", 2 * n, 3 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
        r.NV12ToRGB24(i, i + n, o, w, *k);
      });
      CompareRows("P016ToRGB24", 4 * n, 3 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
        r.P016ToRGB24(reinterpret_cast<const uint16_t*>(i), reinterpret_cast<const uint16_t*>(i + 2 * n), o, w, *k);
      });
    }
    CompareRows("YUY2ToNV12422", 2 * n, 2 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.YUY2ToNV12422(i, o, o + n, w); });
    CompareRows("YUY2ToY", 2 * n, n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.YUY2ToY(i, o, w); });
    CompareRows("YUY2ToUV", 2 * n, n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.YUY2ToUV(i, o, o + n / 2, w); });
    auto s16 = [](const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); };
    auto d16 = [](uint8_t* p) { return reinterpret_cast<uint16_t*>(p); };
    CompareRows("ShiftLeft6", 2 * n, 2 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.ShiftLeft6(s16(i), d16(o), w); });
    CompareRows("ShiftRight6", 2 * n, 2 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.ShiftRight6(s16(i), d16(o), w); });
    CompareRows("MergeUVShift6", 4 * n, 4 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
      r.MergeUVShift6(s16(i), s16(i + 2 * n), d16(o), w);
    });
    CompareRows("SplitUVShift6", 4 * n, 4 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
      r.SplitUVShift6(s16(i), d16(o), d16(o + 2 * n), w);
    });
    CompareRows("HalfShiftRight6", 4 * n, 2 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.HalfShiftRight6(s16(i), d16(o), w); });
    CompareRows("HalfSplitUVShift6", 8 * n, 4 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
      r.HalfSplitUVShift6(s16(i), d16(o), d16(o + 2 * n), w);
    });
    CompareRows("NV12ToYUY2", 2 * n, 2 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.NV12ToYUY2(i, i + n, o, w); });
    CompareRows("RGB24ToRGB32", 3 * n, 4 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.RGB24ToRGB32(i, o, w, 200); });
    CompareRows("RGB24ToRGBA", 3 * n, 4 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.RGB24ToRGBA(i, o, w, 7); });
    CompareRows("RGB32ToRGB24", 4 * n, 3 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.RGB32ToRGB24(i, o, w); });
    CompareRows("V210ToYUY2", 3 * n + 32, 2 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.V210ToYUY2(i, o, w); });
    CompareRows("V210ToPlanar16", 3 * n + 32, 4 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) {
      r.V210ToPlanar16(i, w, d16(o), d16(o + 2 * n), d16(o + 3 * n));
    });
    CompareRows("HighBytes", 2 * n, n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.HighBytes(s16(i), o, w); });
    CompareRows("KeepEven16", 4 * n, 2 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.KeepEven16(i, o, w); });
    CompareRows("KeepEven32", 8 * n, 4 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.KeepEven32(i, o, w); });
    CompareRows("KeepEven64", 16 * n, 8 * n, [&](const RowSet& r, const uint8_t* i, uint8_t* o) { r.KeepEven64(i, o, w); });
  }
}

TEST(ColorRows, SimdYuvToRgbEqualsPlainAtEveryLumaAndChromaEdge) {
  if (!HaveSimdRows()) GTEST_SKIP() << "no SIMD rows on this processor";
  // Each row: Y 0..255 with one U, V pair; every U against the edge values
  // of V and every V against those of U, where 16-bit sums come closest to
  // overflowing.
  const int edges[] = {0, 1, 2, 15, 16, 17, 64, 127, 128, 129, 192, 235, 240, 253, 254, 255};
  std::vector<std::pair<int, int>> pairs;
  for (int x = 0; x < 256; ++x)
    for (int e : edges) pairs.push_back({x, e}), pairs.push_back({e, x});
  std::vector<uint8_t> y(256), u(128), v(128), a(768), b(768);
  for (int i = 0; i < 256; ++i) y[i] = uint8_t(i);
  for (const YuvCoeffs* k : {&kBt601, &kBt709})
    for (const NamedRowSet& set : AvailableSimdRows()) {
      int bad = 0;
      for (auto [uu, vv] : pairs) {
        std::fill(u.begin(), u.end(), uint8_t(uu));
        std::fill(v.begin(), v.end(), uint8_t(vv));
        I422ToRGB24Row_C(y.data(), u.data(), v.data(), a.data(), 256, *k);
        set.rows->I422ToRGB24(y.data(), u.data(), v.data(), b.data(), 256, *k);
        bad += a != b;
      }
      EXPECT_EQ(0, bad) << set.name << (k == &kBt601 ? " BT.601" : " BT.709");
    }
}

// Every supported pair at full and half size.
struct Pair {
  int in, out, scale;
};
const Pair kPairs[] = {
    {0, 13, 1},  {1, 9, 1},   {1, 16, 1},  {1, 13, 1},  {1, 13, 2},  {1, 1, 2},   {1, 17, 1},  {2, 9, 1},
    {3, 9, 1},   {4, 1, 1},   {4, 6, 1},   {4, 7, 1},   {4, 8, 1},   {4, 13, 1},  {4, 13, 3},  {4, 18, 1},
    {4, 19, 1},  {5, 7, 1},   {5, 6, 1},   {5, 1, 1},   {5, 13, 1},  {6, 10, 1},  {7, 5, 1},   {7, 11, 1},
    {8, 4, 1},   {10, 6, 1},  {10, 6, 2},  {10, 12, 1}, {10, 13, 1}, {10, 10, 2}, {11, 7, 1},  {11, 7, 2},
    {11, 1, 1},  {11, 13, 1}, {11, 11, 2}, {12, 13, 1}, {12, 1, 1},  {12, 12, 2}, {13, 14, 1}, {13, 15, 1},
    {14, 13, 1}, {14, 14, 2},
};

// Input and output bytes a frame of this pair needs at w x h, with room.
size_t FrameBytes(int w, int h) { return size_t(w + 64) * size_t(h + 4) * 8; }

// `workPerWorker` above 0 replaces the work a worker must get (1: every
// band on its own worker).
std::vector<uint8_t> RunPair(const Pair& p, int w, int h, int threads, const RowSet& rows, const std::vector<uint8_t>& in,
                             int64_t workPerWorker = 0) {
  CColorSpaceCfg cfg = Cfg(p.in, p.out, w, h, threads, p.scale);
  if (p.in == 0) cfg.nInputStride = 3 * w;
  CVideoColorFormatConverter* c = nullptr;
  EXPECT_EQ(0, CreateConverter(cfg, &c, rows));
  std::vector<uint8_t> src(in), out(FrameBytes(w, h), 0x3C);
  if (c) {
    if (workPerWorker > 0) static_cast<CMediaFormatConvert*>(c)->SetWorkPerWorker(workPerWorker);
    EXPECT_EQ(0, c->Convert(src.data(), out.data()));
  }
  FreeColorFormatConverter(c);
  return out;
}

TEST(ColorRows, EveryConverterGivesTheSameBytesOnSimdAndPlainRows) {
  for (const Pair& p : kPairs)
    for (int w : {1920, 1918, 66, 17, 6}) {
      const int h = 6;
      SCOPED_TRACE(std::to_string(p.in) + "->" + std::to_string(p.out) + " scale " + std::to_string(p.scale) +
                   " width " + std::to_string(w));
      const std::vector<uint8_t> in = RandomBytes(FrameBytes(w, h), uint32_t(w * 31 + p.in));
      EXPECT_TRUE(RunPair(p, w, h, 1, PlainRows(), in) == RunPair(p, w, h, 1, SimdRows(), in));
    }
}

TEST(ColorBands, BandedOutputEqualsOneThreadAtAnyHeight) {
  const int w = 48;
  std::map<int, std::vector<uint8_t>> inputs;
  for (int h : {1080, 1082, 241, 59}) inputs[h] = RandomBytes(FrameBytes(w, h), uint32_t(h));
  for (const Pair& p : kPairs)
    for (const auto& [h, in] : inputs) {
      SCOPED_TRACE(std::to_string(p.in) + "->" + std::to_string(p.out) + " scale " + std::to_string(p.scale) +
                   " height " + std::to_string(h));
      const std::vector<uint8_t> one = RunPair(p, w, h, 1, SimdRows(), in);
      // Every band on its own worker, and the bands shared out in runs.
      for (int threads : {2, 4, 8})
        for (int64_t work : {int64_t(1), int64_t(w) * h / 2, int64_t(w) * h / 3})
          EXPECT_TRUE(RunPair(p, w, h, threads, SimdRows(), in, work) == one) << threads << " threads, work " << work;
    }
}

// Bytes of a frame as a caller sizes it: the type's buffer size at its
// default stride, or the layout's own size where the type has none.
size_t CallerFrameBytes(int type, int w, int h) {
  if (type == VLQ_COLOR_R8G8B8A8) return size_t(4 * w) * h;
  if (type == VLQ_COLOR_I010_TFF) return size_t(3 * w) * h;
  int32_t size = 0;
  EXPECT_EQ(0, GetColorFormatBufferSize(VLQ_COLOR_TYPE(type), w, h, -1, &size)) << type;
  return size_t(size);
}

TEST(ColorBands, OddSizesStayInsideBuffersOfTheTypesSize) {
  // Buffers of exactly the caller's size on the heap: ASan reports any
  // read or write past them.
  for (const Pair& p : kPairs) {
    if (p.in == 0) continue;
    for (auto [w, h] : {std::pair{17, 7}, std::pair{1, 1}, std::pair{35, 121}, std::pair{2, 3}, std::pair{1281, 5}}) {
      SCOPED_TRACE(std::to_string(p.in) + "->" + std::to_string(p.out) + " scale " + std::to_string(p.scale) + " " +
                   std::to_string(w) + "x" + std::to_string(h));
      for (int threads : {1, 4}) {
        CColorSpaceCfg cfg = Cfg(p.in, p.out, w, h, threads, p.scale);
        CVideoColorFormatConverter* c = nullptr;
        ASSERT_EQ(0, CreateColorFormatConverter(cfg, &c));
        std::vector<uint8_t> in = RandomBytes(CallerFrameBytes(p.in, w, h), uint32_t(w * h));
        std::vector<uint8_t> out(CallerFrameBytes(p.out, w, h));
        EXPECT_EQ(0, c->Convert(in.data(), out.data()));
        FreeColorFormatConverter(c);
      }
    }
  }
}

std::vector<std::pair<int32_t, int32_t>> BandsOf(int in, int out, int h, int threads) {
  CColorSpaceCfg cfg = Cfg(in, out, 64, h, threads);
  CVideoColorFormatConverter* c = nullptr;
  EXPECT_EQ(0, CreateColorFormatConverter(cfg, &c));
  auto* m = dynamic_cast<CMediaFormatConvert*>(c);
  std::vector<std::pair<int32_t, int32_t>> bands = m ? m->Bands() : std::vector<std::pair<int32_t, int32_t>>{};
  FreeColorFormatConverter(c);
  return bands;
}

TEST(ColorBands, BandsFollowTheWorkerCountAndMinimumHeight) {
  using B = std::vector<std::pair<int32_t, int32_t>>;
  B eight;
  for (int j = 0; j < 6; ++j) eight.push_back({136 * j, 136 * (j + 1)});
  eight.push_back({816, 1080});
  EXPECT_EQ(eight, BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 1080, 8));
  EXPECT_EQ((B{{0, 270}, {270, 540}, {540, 810}, {810, 1080}}), BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 1080, 4));
  B sixteen;
  for (int j = 0; j < 8; ++j) sixteen.push_back({60 * j, 60 * (j + 1)});
  EXPECT_EQ(sixteen, BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 480, 16));
  EXPECT_EQ((B{{0, 100}}), BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 100, 2));
  // Too short for a band: the caller's thread converts.
  EXPECT_EQ(B{}, BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 59, 8));
  EXPECT_EQ(B{}, BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 1080, 1));
  EXPECT_EQ(B{}, BandsOf(VLQ_COLOR_IYUV, VLQ_COLOR_I420, 1080, 8));
  // Four-row kernels start their bands on multiples of four.
  for (auto [in, out] : {std::pair{VLQ_COLOR_YUY2, VLQ_COLOR_I420_TFF}, std::pair{VLQ_COLOR_Y410, VLQ_COLOR_I010_TFF}})
    for (auto [first, end] : BandsOf(in, out, 1080, 8)) EXPECT_EQ(0, first % 4) << first;
  // -1: one worker per logical processor, 0: one per physical core.
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(std::min<size_t>(si.dwNumberOfProcessors, 36) > 1 ? std::min<size_t>(si.dwNumberOfProcessors, 36) : 0,
            BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 2160, -1).size());
  DWORD len = 0;
  GetLogicalProcessorInformation(nullptr, &len);
  const size_t cores = len / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  EXPECT_EQ(cores > 1 ? std::min<size_t>(cores, 36) : 0, BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 2160, 0).size());
}

int ActiveWorkers(int in, int out, int w, int h, int threads, int scale = 1) {
  CColorSpaceCfg cfg = Cfg(in, out, w, h, threads, scale);
  CVideoColorFormatConverter* c = nullptr;
  EXPECT_EQ(0, CreateColorFormatConverter(cfg, &c));
  auto* m = dynamic_cast<CMediaFormatConvert*>(c);
  const int n = m ? m->ActiveWorkers() : -1;
  FreeColorFormatConverter(c);
  return n;
}

TEST(ColorBands, WorkersThatConvertFollowTheWorkAndTheProcessors) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const int procs = int(si.dwNumberOfProcessors);
  // A repack of 1080p pays for every band, of 576p for two; a smaller
  // picture stays on the caller's thread.
  EXPECT_EQ(std::min(7, procs), ActiveWorkers(VLQ_COLOR_YUY2, VLQ_COLOR_I420, 1920, 1080, 8));
  EXPECT_EQ(std::min(2, procs), ActiveWorkers(VLQ_COLOR_YUY2, VLQ_COLOR_I420, 720, 576, 8));
  EXPECT_EQ(1, ActiveWorkers(VLQ_COLOR_YUY2, VLQ_COLOR_I420, 640, 480, 8));
  EXPECT_EQ(1, ActiveWorkers(VLQ_COLOR_YUY2, VLQ_COLOR_I420, 176, 144, 8));
  // YUV to RGB costs more a pixel: 640x480 pays for six of its eight bands.
  EXPECT_EQ(std::min(6, procs), ActiveWorkers(VLQ_COLOR_NV12, VLQ_COLOR_RGB24, 640, 480, 8));
  EXPECT_EQ(1, ActiveWorkers(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 1920, 1080, 1));
  // Half size reads half the rows: 640x480 stays on the caller's thread.
  EXPECT_EQ(1, ActiveWorkers(VLQ_COLOR_NV12, VLQ_COLOR_NV12, 640, 480, 8, 2));
  EXPECT_EQ(std::min(5, procs), ActiveWorkers(VLQ_COLOR_NV12, VLQ_COLOR_NV12, 1920, 1080, 8, 2));
  // The bands themselves stay as the worker count decides them.
  EXPECT_EQ(8u, BandsOf(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, 480, 8).size());
}

TEST(ColorLayouts, Yuy2ToI420TopFieldFirst) {
  const int w = 8, h = 8;
  std::vector<uint8_t> yuy2(size_t(2 * w) * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < 2 * w; ++x) yuy2[size_t(r) * 2 * w + x] = uint8_t(r * 16 + x);
  const std::vector<uint8_t> out = ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_I420_TFF, w, h), yuy2, size_t(w) * h * 3 / 2);
  const size_t bottom = size_t(w) * h * 3 / 4;
  for (int fr = 0; fr < h / 2; ++fr)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(yuy2[size_t(2 * fr) * 2 * w + 2 * x], out[size_t(fr) * w + x]);
      EXPECT_EQ(yuy2[size_t(2 * fr + 1) * 2 * w + 2 * x], out[bottom + size_t(fr) * w + x]);
    }
  // Each field's chroma comes from the row between its two luma rows.
  for (int cr = 0; cr < h / 4; ++cr)
    for (int j = 0; j < w / 2; ++j) {
      const size_t u = size_t(w) * h / 2 + size_t(cr) * w / 2 + j, v = size_t(w) * h * 5 / 8 + size_t(cr) * w / 2 + j;
      EXPECT_EQ(yuy2[size_t(4 * cr + 1) * 2 * w + 4 * j + 1], out[u]);
      EXPECT_EQ(yuy2[size_t(4 * cr + 1) * 2 * w + 4 * j + 3], out[v]);
      EXPECT_EQ(yuy2[size_t(4 * cr + 2) * 2 * w + 4 * j + 1], out[bottom + u]);
      EXPECT_EQ(yuy2[size_t(4 * cr + 2) * 2 * w + 4 * j + 3], out[bottom + v]);
    }
}

TEST(ColorLayouts, Y410ToYuy2TakesTheTopEightBits) {
  auto word = [](uint32_t u, uint32_t y, uint32_t v) { return u | y << 10 | v << 20; };
  const uint32_t px[2] = {word(1023, 0, 1023), word(4, 7, 515)};
  std::vector<uint8_t> in(8);
  std::memcpy(in.data(), px, 8);
  const auto out = ConvertFrame(Cfg(VLQ_COLOR_Y410, VLQ_COLOR_YUY2, 2, 1), in, 4);
  EXPECT_EQ((std::vector<uint8_t>{0, 255, 1, 255}), out);
  const uint32_t px2[2] = {word(4, 7, 515), word(0, 0, 0)};
  std::memcpy(in.data(), px2, 8);
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 0, 128}), ConvertFrame(Cfg(VLQ_COLOR_Y410, VLQ_COLOR_YUY2, 2, 1), in, 4));
}

TEST(ColorLayouts, HalfSizeConvertersKeepTheirPixels) {
  const int w = 16, h = 8;
  // YUY2 to RGB24 at half size: pixels 0, 2, 4, ... of rows 0, 2, ...,
  // each with the chroma of its pair.
  const auto yuy2 = RandomBytes(size_t(2 * w) * h, 77);
  const auto half = ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, w, h, 1, 2), yuy2, size_t(3 * w / 2) * h / 2);
  for (int k = 0; k < h / 2; ++k)
    for (int i = 0; i < w / 2; ++i) {
      const uint8_t* p = &yuy2[size_t(2 * k) * 2 * w + 4 * i];
      const Bgr want = ModelPixel(p[0], p[1], p[3], false);
      EXPECT_EQ(0, std::memcmp(&want, &half[(size_t(k) * w / 2 + i) * 3], 3)) << k << "," << i;
    }
  // The same pixels whatever the width takes (vector steps or not).
  for (int wide : {16, 18, 24}) {
    std::vector<uint8_t> rows(size_t(2 * wide) * 2);
    std::memcpy(rows.data(), yuy2.data(), 32);
    const auto o = ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, wide, 2, 1, 2), rows, size_t(3 * wide / 2));
    EXPECT_EQ(0, std::memcmp(o.data(), half.data(), 24)) << wide;
  }

  // P010 to I010 at half size: luma rows 4j, 4j+1, the first two samples of
  // every four; chroma row 2j, every second position.
  const auto p010 = RandomSamples10(size_t(w) * h * 3 / 2, 5, 6);
  const int ow = w / 2, oh = h / 2, a = ow * oh;
  const auto i010 = ConvertFrame(Cfg(VLQ_COLOR_P010, VLQ_COLOR_I010, w, h, 1, 2), p010, size_t(a) * 3);
  for (int j = 0; j < h / 4; ++j)
    for (int i = 0; i < ow; ++i) {
      const int src = (i / 2) * 4 + i % 2;
      EXPECT_EQ(Get16(p010, (size_t(4 * j) * w + src) * 2) >> 6, Get16(i010, (size_t(2 * j) * ow + i) * 2));
      EXPECT_EQ(Get16(p010, (size_t(4 * j + 1) * w + src) * 2) >> 6, Get16(i010, (size_t(2 * j + 1) * ow + i) * 2));
    }
  for (int j = 0; j < oh / 2; ++j)
    for (int i = 0; i < ow / 2; ++i) {
      const size_t c = size_t(2 * w * h) + (size_t(2 * j) * w + 4 * i) * 2;
      EXPECT_EQ(Get16(p010, c) >> 6, Get16(i010, 2 * size_t(a) + (size_t(j) * ow / 2 + i) * 2));
      EXPECT_EQ(Get16(p010, c + 2) >> 6, Get16(i010, 2 * size_t(a) + size_t(a) / 2 + (size_t(j) * ow / 2 + i) * 2));
    }

  // NV12 at half size: luma rows 4j and 4j+2, the output at the output
  // stride with its U, V plane at output stride * h / 2.
  int32_t ns = 0;
  GetColorFormatStrideSize(VLQ_COLOR_NV12, w, h, &ns);
  const auto nv12 = RandomBytes(size_t(ns) * h * 3 / 2, 6);
  const auto nh = ConvertFrame(Cfg(VLQ_COLOR_NV12, VLQ_COLOR_NV12, w, h, 1, 2), nv12, size_t(ns) * h);
  for (int j = 0; j < h / 4; ++j)
    for (int i = 0; i < ow; ++i) {
      const int src = (i / 2) * 4 + i % 2;
      EXPECT_EQ(nv12[size_t(4 * j) * ns + src], nh[size_t(2 * j) * ns + i]);
      EXPECT_EQ(nv12[size_t(4 * j + 2) * ns + src], nh[size_t(2 * j + 1) * ns + i]);
    }
  for (int j = 0; j < oh / 2; ++j)
    for (int i = 0; i < ow / 2; ++i) {
      EXPECT_EQ(nv12[size_t(ns) * h + size_t(2 * j) * ns + 4 * i], nh[size_t(ns) * oh + size_t(j) * ns + 2 * i]);
      EXPECT_EQ(nv12[size_t(ns) * h + size_t(2 * j) * ns + 4 * i + 1], nh[size_t(ns) * oh + size_t(j) * ns + 2 * i + 1]);
    }
}

TEST(ColorLayouts, Y410DecimationStep) {
  const int w = 9, h = 9;
  const auto y410 = RandomBytes(size_t(4 * w) * h, 12);
  const auto out = ConvertFrame(Cfg(VLQ_COLOR_Y410, VLQ_COLOR_RGB24, w, h, 1, 3), y410, size_t(3 * 3) * 3);
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 3; ++i) {
      uint32_t word;
      std::memcpy(&word, &y410[(size_t(3 * r) * w + 3 * i) * 4], 4);
      const Bgr want = ModelPixel(((word >> 10) & 0x3FF) >> 2, (word & 0x3FF) >> 2, ((word >> 20) & 0x3FF) >> 2, false);
      EXPECT_EQ(0, std::memcmp(&want, &out[(size_t(r) * 3 + i) * 3], 3));
    }
}

}  // namespace
