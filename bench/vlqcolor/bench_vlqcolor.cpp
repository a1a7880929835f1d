// Colour conversion speed: ms per 1080p and 2160p frame of every converter
// on 1 and 8 threads and on the plain rows, beside libyuv's equivalent
// function (single-threaded) in the same run, with the ratios.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert_kinds.h"
#include "ratio_reporter.h"
#include "rows.h"
#include "vlqcolor.h"

namespace {

struct Size {
  const char* name;
  int w, h;
};
const Size kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

// Two buffers big enough for any frame of any type at the largest size.
struct Buffers {
  std::vector<uint8_t> in, out;
  Buffers() {
    const size_t n = size_t(3840 + 64) * (2160 + 4) * 8;
    in.assign(n, 0);
    out.assign(n, 0);
    for (size_t i = 0; i < n; ++i) in[i] = uint8_t((i * 2654435761u) >> 24);
  }
};
Buffers& Bufs() {
  static Buffers b;
  return b;
}

using Yardstick = std::function<void(int w, int h, uint8_t* in, uint8_t* out)>;

struct Kernel {
  const char* name;
  int in, out, scale;
  Yardstick libyuv;  // empty: libyuv has no equivalent
};

auto u16 = [](uint8_t* p) { return reinterpret_cast<uint16_t*>(p); };

std::vector<Kernel> Kernels() {
  using namespace libyuv;
  return {
      {"YUY2->I420", 1, 9, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         YUY2ToI420(i, 2 * w, o, w, o + w * h, w / 2, o + w * h * 5 / 4, w / 2, w, h);
       }},
      {"YUY2->NV12_422", 1, 16, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         YUY2ToI422(i, 2 * w, o, w, o + w * h, w / 2, o + w * h * 3 / 2, w / 2, w, h);
       }},
      {"YUY2->RGB24", 1, 13, 1, [](int w, int h, uint8_t* i, uint8_t* o) { YUY2ToARGB(i, 2 * w, o, 4 * w, w, h); }},
      // The same conversion against libyuv's way to the same RGB24 bytes:
      // planes first, then RGB24.
      {"YUY2->RGB24 (2-pass)", 1, 13, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         uint8_t* planes = o + size_t(3 * w) * h;
         YUY2ToI422(i, 2 * w, planes, w, planes + w * h, w / 2, planes + w * h * 3 / 2, w / 2, w, h);
         I422ToRGB24(planes, w, planes + w * h, w / 2, planes + w * h * 3 / 2, w / 2, o, 3 * w, w, h);
       }},
      {"YUY2->RGB24/2", 1, 13, 2, {}},
      {"YUY2->YUY2/2", 1, 1, 2, {}},
      {"YUY2->I420_TFF", 1, 17, 1, {}},
      {"IYUV->I420", 2, 9, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         I420Copy(i, w, i + w * h, w / 2, i + w * h * 5 / 4, w / 2, o, w, o + w * h, w / 2, o + w * h * 5 / 4, w / 2, w, h);
       }},
      {"Y410->YUY2", 4, 1, 1, {}},
      {"Y410->I010", 4, 6, 1, {}},
      {"Y410->I210", 4, 7, 1, {}},
      {"Y410->I410", 4, 8, 1, {}},
      {"Y410->RGB24", 4, 13, 1, {}},
      {"Y410->I010_TFF", 4, 18, 1, {}},
      {"Y410->I210_TFF", 4, 19, 1, {}},
      {"v210->I210", 5, 7, 1, {}},
      {"v210->I010", 5, 6, 1, {}},
      {"v210->YUY2", 5, 1, 1, {}},
      {"v210->RGB24", 5, 13, 1, {}},
      {"I010->P010", 6, 10, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         I010ToP010(u16(i), w, u16(i + 2 * w * h), w / 2, u16(i + 2 * w * h + w * h / 2), w / 2, u16(o), w,
                    u16(o + 2 * w * h), w, w, h);
       }},
      {"I210->v210", 7, 5, 1, {}},
      {"I210->P210", 7, 11, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         I210ToP210(u16(i), w, u16(i + 2 * w * h), w / 2, u16(i + 3 * w * h), w / 2, u16(o), w, u16(o + 2 * w * h), w,
                    w, h);
       }},
      {"I410->Y410", 8, 4, 1, {}},
      {"P010->I010", 10, 6, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         P010ToI010(u16(i), w, u16(i + 2 * w * h), w, u16(o), w, u16(o + 2 * w * h), w / 2,
                    u16(o + 2 * w * h + w * h / 2), w / 2, w, h);
       }},
      {"P010->I010/2", 10, 6, 2, {}},
      {"P010->NV12", 10, 12, 1, {}},
      {"P010->RGB24", 10, 13, 1, {}},
      {"P010->P010/2", 10, 10, 2, {}},
      {"P210->I210", 11, 7, 1, {}},
      {"P210->I210/2", 11, 7, 2, {}},
      {"P210->YUY2", 11, 1, 1, {}},
      {"P210->RGB24", 11, 13, 1, {}},
      {"P210->P210/2", 11, 11, 2, {}},
      {"NV12->RGB24", 12, 13, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) { NV12ToRGB24(i, w, i + w * h, w, o, 3 * w, w, h); }},
      {"NV12->YUY2", 12, 1, 1, {}},
      {"NV12->NV12/2", 12, 12, 2,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         NV12Scale(i, w, i + w * h, w, w, h, o, w / 2, o + w * h, w / 2, w / 2, h / 2, kFilterNone);
       }},
      {"RGB24->RGB32", 13, 14, 1, [](int w, int h, uint8_t* i, uint8_t* o) { RGB24ToARGB(i, 3 * w, o, 4 * w, w, h); }},
      {"RGB24->R8G8B8A8", 13, 15, 1, [](int w, int h, uint8_t* i, uint8_t* o) { RAWToARGB(i, 3 * w, o, 4 * w, w, h); }},
      {"RGB32->RGB24", 14, 13, 1, [](int w, int h, uint8_t* i, uint8_t* o) { ARGBToRGB24(i, 4 * w, o, 3 * w, w, h); }},
      {"RGB32->RGB32/2", 14, 14, 2,
       [](int w, int h, uint8_t* i, uint8_t* o) { ARGBScale(i, 4 * w, w, h, o, 2 * w, w / 2, h / 2, kFilterNone); }},
  };
}

void BenchConverter(benchmark::State& state, Kernel k, Size s, int threads, bool simd) {
  CColorSpaceCfg cfg;
  cfg.nWidth = s.w;
  cfg.nHeight = s.h;
  cfg.eInputType = k.in;
  cfg.eOutputType = k.out;
  cfg.nScale = k.scale;
  cfg.nThreads = threads;
  CVideoColorFormatConverter* c = nullptr;
  if (vlqcolor::CreateConverter(cfg, &c, vlqcolor::Rows(simd)) != 0 || !c) {
    state.SkipWithError("no converter");
    return;
  }
  Buffers& b = Bufs();
  for (auto _ : state) {
    c->Convert(b.in.data(), b.out.data());
    benchmark::ClobberMemory();
  }
  FreeColorFormatConverter(c);
}

void BenchLibyuv(benchmark::State& state, Kernel k, Size s) {
  Buffers& b = Bufs();
  for (auto _ : state) {
    k.libyuv(s.w, s.h, b.in.data(), b.out.data());
    benchmark::ClobberMemory();
  }
}

std::string Name(const Kernel& k, const Size& s, const char* variant) {
  return std::string(k.name) + "/" + s.name + "/" + variant;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Kernel> kernels = Kernels();
  for (const Kernel& k : kernels)
    for (const Size& s : kSizes) {
      for (auto [variant, threads, simd] : {std::tuple{"t1", 1, true}, std::tuple{"t8", 8, true}, std::tuple{"plain", 1, false}})
        benchmark::RegisterBenchmark(Name(k, s, variant).c_str(), BenchConverter, k, s, threads, simd)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.05);
      if (k.libyuv)
        benchmark::RegisterBenchmark(Name(k, s, "libyuv").c_str(), BenchLibyuv, k, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.05);
    }
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-22s %-6s %9s %9s %9s %9s %9s %9s\n", "kernel", "size", "ms t1", "ms t8", "ms plain", "ms libyuv",
              "t1/libyuv", "t8/libyuv");
  for (const Kernel& k : kernels)
    for (const Size& s : kSizes) {
      const double t1 = reporter.Time(Name(k, s, "t1")), t8 = reporter.Time(Name(k, s, "t8"));
      const double plain = reporter.Time(Name(k, s, "plain")), ly = reporter.Time(Name(k, s, "libyuv"));
      if (t1 < 0) continue;
      if (ly > 0)
        std::printf("%-22s %-6s %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f%s\n", k.name, s.name, t1, t8, plain, ly, t1 / ly,
                    t8 / ly, t1 > ly ? "  (t1 slower than libyuv)" : "");
      else
        std::printf("%-22s %-6s %9.3f %9.3f %9.3f %9s %9s %9s\n", k.name, s.name, t1, t8, plain, "-", "-", "-");
    }
  benchmark::Shutdown();
  return 0;
}
