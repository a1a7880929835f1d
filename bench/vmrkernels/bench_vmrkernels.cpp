// The VMR connector's kernels at 1080p on the plain and the SSSE3 rows,
// beside libyuv's nearest conversion in the same run; prints ours / libyuv.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "vmr_kernels.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Both buffers hold 4 bytes per pixel, 8294400 in all. That is the widest layout in the table, so
// every kernel's input and output fits.
struct Buffers {
  std::vector<uint8_t> in, out;
  Buffers() : in(size_t(kW) * kH * 4), out(size_t(kW) * kH * 4) {
    // A multiplicative hash gives a repeatable, noise-like pattern, the same in each run: index 1
    // yields 0x9E and index 2 yields 0x3C.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * 2654435761u) >> 24);
  }
};
// Built on the first call and then shared by all runs. The benchmarks call it before their timed
// loop, so the fill isn't measured.
Buffers& Bufs() {
  static Buffers b;
  return b;
}

using Ours = std::function<void(const uint8_t*, uint8_t*, const vlqvmrcnt::KernelRows*)>;
using Theirs = std::function<void(const uint8_t*, uint8_t*)>;

// Pairs one of our conversions with its libyuv counterpart. Both read the same input and write the
// same output buffer, so results overwrite each other and only the time counts.
struct Kernel {
  const char* name;
  Ours ours;
  Theirs libyuv;
};

std::vector<Kernel> Kernels() {
  using namespace vlqvmrcnt;
  const int w = kW, h = kH;
  return {
      {"Yuy2ToYv12", [=](auto s, auto d, auto k) { Yuy2ToYv12(s, d, w, h, 2 * w, w, k); },
       [=](auto s, auto d) {
         // YV12 stores V before U. V therefore goes to offset w * h = 2073600 and U to w * h * 5 /
         // 4 = 2592000, while libyuv takes the U pointer first.
         libyuv::YUY2ToI420(s, 2 * w, d, w, d + w * h * 5 / 4, w / 2, d + w * h, w / 2, w, h);
       }},
      {"Yuy2ToI420", [=](auto s, auto d, auto k) { Yuy2ToI420(s, d, w, h, 2 * w, w, k); },
       [=](auto s, auto d) {
         // I420 has the planes the other way round: U at 2073600, V at 2592000.
         libyuv::YUY2ToI420(s, 2 * w, d, w, d + w * h, w / 2, d + w * h * 5 / 4, w / 2, w, h);
       }},
      {"Yuy2ToNv12", [=](auto s, auto d, auto k) { Yuy2ToNv12(s, d, w, h, 2 * w, w, k); },
       [=](auto s, auto d) { libyuv::YUY2ToNV12(s, 2 * w, d, w, d + w * h, w, w, h); }},
      {"Yuy2ToUyvy", [=](auto s, auto d, auto k) { Yuy2ToUyvy(s, d, w, h, 2 * w, 2 * w, k); },
       [=](auto s, auto d) {
         // libyuv has no direct YUY2 to UYVY: through I422, as the tests check.
         static std::vector<uint8_t> planes(size_t(w) * h * 2);
         // The scratch buffer holds a full Y plane and two half-width ones, so U starts at 2073600
         // and V at 3110400 of 4147200 bytes. It is allocated on the first call only.
         uint8_t* y = planes.data();
         uint8_t* u = y + w * h;
         uint8_t* v = u + w * h / 2;
         libyuv::YUY2ToI422(s, 2 * w, y, w, u, w / 2, v, w / 2, w, h);
         libyuv::I422ToUYVY(y, w, u, w / 2, v, w / 2, d, 2 * w, w, h);
       }},
      {"Yuy2ToY216", [=](auto s, auto d, auto k) { Yuy2ToY216(s, d, w, h, 2 * w, 4 * w, k); },
       [=](auto s, auto d) {  // nearest: 8-bit to 16-bit samples
         // Width and strides count samples, not bytes: a row has 2 * w = 3840 of them, which fills
         // 4 * w bytes at 16 bits each.
         libyuv::Convert8To16Plane(s, 2 * w, reinterpret_cast<uint16_t*>(d), 2 * w, 256, 2 * w, h);
       }},
      {"Yuy2ToY410", [=](auto s, auto d, auto k) { Yuy2ToY410(s, d, w, h, 2 * w, 4 * w, k); },
       [=](auto s, auto d) { libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h); }},
      {"Yuy2ToRgb24", [=](auto s, auto d, auto k) { Yuy2ToRgb24(s, d, w, -h, 2 * w, 3 * w, k); },
       [=](auto s, auto d) {
         // Goes through ARGB in two steps, so the libyuv time covers both conversions. The static
         // buffer keeps the allocation out of later calls.
         static std::vector<uint8_t> argb(size_t(w) * h * 4);
         libyuv::YUY2ToARGB(s, 2 * w, argb.data(), 4 * w, w, h);
         libyuv::ARGBToRGB24(argb.data(), 4 * w, d, 3 * w, w, h);
       }},
      {"Yuy2ToRgb32", [=](auto s, auto d, auto k) { Yuy2ToRgb32(s, d, w, -h, 2 * w, 4 * w, k); },
       [=](auto s, auto d) { libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h); }},
      {"Rgb24ToYuy2", [=](auto s, auto d, auto k) { Rgb24ToYuy2(s, d, w, -h, 3 * w, 2 * w, k); },
       [=](auto s, auto d) {
         // The reverse direction takes the same detour: RGB24 is widened to ARGB first and then
         // packed to YUY2.
         static std::vector<uint8_t> argb(size_t(w) * h * 4);
         libyuv::RGB24ToARGB(s, 3 * w, argb.data(), 4 * w, w, h);
         libyuv::ARGBToYUY2(argb.data(), 4 * w, d, 2 * w, w, h);
       }},
      {"Rgb24ToRgb32", [=](auto s, auto d, auto k) { Rgb24ToRgb32(s, d, w, -h, 3 * w, 4 * w, k); },
       [=](auto s, auto d) { libyuv::RGB24ToARGB(s, 3 * w, d, 4 * w, w, h); }},
      {"CopyRows16", [=](auto s, auto d, auto) { CopyRows16(s, d, 2 * w, h, 2 * w, 2 * w); },
       [=](auto s, auto d) { libyuv::CopyPlane(s, 2 * w, d, 2 * w, 2 * w, h); }},
  };
}

void BenchOurs(benchmark::State& state, Kernel k, bool simd) {
  auto& b = Bufs();
  // The row table is picked outside the timed loop. CopyRows16 ignores it, so its plain and simd
  // runs time the same call.
  const auto* rows = simd ? &vlqvmrcnt::SimdKernelRows() : &vlqvmrcnt::PlainKernelRows();
  for (auto _ : state) {
    k.ours(b.in.data(), b.out.data(), rows);
    // Makes the compiler treat the output as read, so it can't drop the conversion as dead work.
    benchmark::ClobberMemory();
  }
}

void BenchLibyuv(benchmark::State& state, Kernel k) {
  auto& b = Bufs();
  for (auto _ : state) {
    k.libyuv(b.in.data(), b.out.data());
    benchmark::ClobberMemory();
  }
}

// Builds both the registered name and the key for the later lookup, for example
// "Yuy2ToYv12/1080p/simd". The two uses must stay identical or the ratios find no result.
std::string Name(const Kernel& k, const char* variant) { return std::string(k.name) + "/1080p/" + variant; }

}  // namespace

int main(int argc, char** argv) {
  const auto kernels = Kernels();
  for (const Kernel& k : kernels) {
    // Three runs per kernel, 33 for the 11 entries, must be registered before
    // RunSpecifiedBenchmarks.
    benchmark::RegisterBenchmark(Name(k, "plain").c_str(), BenchOurs, k, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name(k, "simd").c_str(), BenchOurs, k, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name(k, "libyuv").c_str(), BenchLibyuv, k)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  velk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours / libyuv at 1080p (below 1: faster than libyuv)\n");
  for (const Kernel& k : kernels) {
    // Both ratios divide by the same libyuv run: 0.5 ms against 1.0 ms prints as 0.5.
    reporter.PrintRatio((std::string(k.name) + " simd").c_str(), Name(k, "simd"), Name(k, "libyuv"));
    reporter.PrintRatio((std::string(k.name) + " plain").c_str(), Name(k, "plain"), Name(k, "libyuv"));
  }
  benchmark::Shutdown();
  return 0;
}
