// The renderer's kernels at 1080p and 2160p on the plain and the SIMD rows,
// beside libyuv in the same process on the same frames, in interleaved
// rounds. The repacks and the red-blue swap are the same conversions as
// their libyuv chains; the keyed kernels stand beside libyuv's unkeyed
// YUV to ARGB and the read-backs beside its ARGB to YUY2 and ABGR to NV12,
// for speed only.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "interleaved.h"
#include "vlqvmr_convert.h"
#include "vlqvmr_kernels.h"

namespace {

using namespace vlqvmr;

// One picture size with its buffers. All three hold four bytes a pixel, the widest layout used
// here, so the same random bytes can be read as YUY2, NV12, P010, P210, RGB24 or RGB32. At 1080p
// each is 8,294,400 bytes.
struct Frames {
  int w, h;
  std::vector<uint8_t> in, out, scratch;
  Frames(int w, int h) : w(w), h(h), in(size_t(w) * h * 4), out(size_t(w) * h * 4), scratch(size_t(w) * h * 4) {
    std::mt19937 g(75);
    for (auto& x : in) x = uint8_t(g() >> 24);
  }
};

// Both sizes are built at the first call, whichever is asked for, and then shared by all the
// benchmarks. Kernels read in and overwrite out and scratch, so no result outlives the next
// benchmark. A height other than 1080 gets the 2160 set.
Frames& FramesFor(int h) {
  static Frames hd(1920, 1080), uhd(3840, 2160);
  return h == 1080 ? hd : uhd;
}

using Ours = std::function<void(Frames&, const KernelRows*)>;
using Theirs = std::function<void(Frames&)>;

// One kernel and its yardstick. The row table is an argument of ours, so a single lambda serves
// both the plain and the SIMD variant; family is just the first part of the benchmark's name.
struct Entry {
  const char* family;
  const char* name;
  Ours ours;
  Theirs libyuv;
};

// Offsets added to the result count 16-bit samples: w * h past it skips 2 * w * h bytes, a whole
// 16-bit luma plane.
uint16_t* U16(uint8_t* p) { return reinterpret_cast<uint16_t*>(p); }

// P010 / P210 as libyuv does it: high bytes, chroma split, then packed.
void LibyuvP16ToYuy2(Frames& f, bool p210) {
  // P210 has a chroma row for each luma row, P010 one for two: 1080 against 540 at 1080p.
  const int w = f.w, h = f.h, ch = p210 ? h : h / 2;
  // Scratch is cut into luma, interleaved chroma, U and V. At 1080p they start at 0, 2,073,600,
  // 4,147,200 and 5,184,000 and end at 6,220,800, inside the 8,294,400 bytes there are.
  uint8_t* y8 = f.scratch.data();
  uint8_t* uv8 = y8 + size_t(w) * h;
  uint8_t* u = uv8 + size_t(w) * h;
  uint8_t* v = u + size_t(w / 2) * h;
  // Scale 256 multiplies and then drops 16 bits, which keeps the high byte: 0xABCD becomes 0xAB.
  // The source stride is in samples here, so it is w and not 2 * w.
  libyuv::Convert16To8Plane(U16(f.in.data()), w, y8, w, 256, w, h);
  libyuv::Convert16To8Plane(U16(f.in.data()) + size_t(w) * h, w, uv8, w, 256, w, ch);
  libyuv::SplitUVPlane(uv8, w, u, w / 2, v, w / 2, w / 2, ch);
  if (p210)
    libyuv::I422ToYUY2(y8, w, u, w / 2, v, w / 2, f.out.data(), 2 * w, w, h);
  else
    libyuv::I420ToYUY2(y8, w, u, w / 2, v, w / 2, f.out.data(), 2 * w, w, h);
}

// Made once, at the first call, for 2160 rows of 32 entries (69,120 values). That is enough for
// the 1080 row frames too, so both sizes use one table.
std::vector<uint16_t>& DitherTable() {
  static std::vector<uint16_t> t = [] {
    std::vector<uint16_t> v(size_t(2160) * 32);
    BuildDitherTable(v.data(), 2160, 12345);
    return v;
  }();
  return t;
}

std::vector<Entry> Entries() {
  // Both are split by byte: the key is 0x80 in each of its three low bytes and the tolerance 0x10.
  // The lambdas below capture them by value, as the entries outlive this function.
  const uint32_t key = 0x00808080, tol = 0x101010;
  return {
      {"keyed", "Yuy2ToBgraKeyRgb",
       [=](Frames& f, const KernelRows* k) {
         Yuy2ToBgraKeyRgb(f.in.data(), f.out.data(), f.w, f.h, 2 * f.w, 4 * f.w, KeyCoeffs(2, false), key, tol, 0xFF,
                          k);
       },
       [](Frames& f) { libyuv::YUY2ToARGB(f.in.data(), 2 * f.w, f.out.data(), 4 * f.w, f.w, f.h); }},
      {"keyed", "Yuy2ToBgraKeyYuvStudio",
       [=](Frames& f, const KernelRows* k) {
         Yuy2ToBgraKeyYuvStudio(f.in.data(), f.out.data(), f.w, f.h, 2 * f.w, 4 * f.w, KeyCoeffs(2, true), key, tol,
                                0xFF, k);
       },
       [](Frames& f) { libyuv::YUY2ToARGB(f.in.data(), 2 * f.w, f.out.data(), 4 * f.w, f.w, f.h); }},
      {"keyed", "Nv12ToBgraKeyRgb",
       [=](Frames& f, const KernelRows* k) {
         // The interleaved chroma plane begins right after w * h luma bytes. It has half the rows
         // but the same stride, since w / 2 pairs take w bytes.
         Nv12ToBgraKeyRgb(f.in.data(), f.in.data() + size_t(f.w) * f.h, f.out.data(), f.w, f.h, f.w, f.w, 4 * f.w,
                          KeyCoeffs(2, false), key, tol, 0xFF, k);
       },
       [](Frames& f) {
         libyuv::NV12ToARGBMatrix(f.in.data(), f.w, f.in.data() + size_t(f.w) * f.h, f.w, f.out.data(), 4 * f.w,
                                  &libyuv::kYuvH709Constants, f.w, f.h);
       }},
      {"keyed", "P010ToBgraKeyRgb",
       [=](Frames& f, const KernelRows* k) {
         // The kernel takes its strides in bytes, 2 * w for 16-bit samples, while the libyuv call
         // beside it takes the same strides in samples, w. The plane offset is in samples in both,
         // because it is added to a 16-bit pointer.
         P010ToBgraKeyRgb(U16(f.in.data()), U16(f.in.data()) + size_t(f.w) * f.h, f.out.data(), f.w, f.h, 2 * f.w,
                          2 * f.w, 4 * f.w, KeyCoeffs(2, false), key, tol, 0xFF, k);
       },
       [](Frames& f) {
         libyuv::P010ToARGBMatrix(U16(f.in.data()), f.w, U16(f.in.data()) + size_t(f.w) * f.h, f.w, f.out.data(),
                                  4 * f.w, &libyuv::kYuvH709Constants, f.w, f.h);
       }},
      {"keyed", "Rgb32KeyRgb",
       [=](Frames& f, const KernelRows* k) {
         // The yardstick here is a plain copy that makes no key test, so the ratio shows what
         // keying costs over moving the pixels.
         Rgb32KeyRgb(f.in.data(), f.out.data(), f.w, f.h, 4 * f.w, 4 * f.w, key, tol, -1, k);
       },
       [](Frames& f) { libyuv::ARGBCopy(f.in.data(), 4 * f.w, f.out.data(), 4 * f.w, f.w, f.h); }},
      {"repack", "Nv12ToYuy2",
       [](Frames& f, const KernelRows* k) {
         Nv12ToYuy2(f.in.data(), f.in.data() + size_t(f.w) * f.h, f.out.data(), f.w, f.h, f.w, f.w, 2 * f.w, k);
       },
       [](Frames& f) {
         // libyuv goes by way of I420: the chroma pairs are split into two quarter-size planes in
         // scratch, 960 x 540 = 518,400 bytes each at 1080p, and then packed with the luma.
         uint8_t* u = f.scratch.data();
         uint8_t* v = u + size_t(f.w / 2) * (f.h / 2);
         libyuv::SplitUVPlane(f.in.data() + size_t(f.w) * f.h, f.w, u, f.w / 2, v, f.w / 2, f.w / 2, f.h / 2);
         libyuv::I420ToYUY2(f.in.data(), f.w, u, f.w / 2, v, f.w / 2, f.out.data(), 2 * f.w, f.w, f.h);
       }},
      {"repack", "P010ToYuy2",
       [](Frames& f, const KernelRows* k) {
         P010ToYuy2(U16(f.in.data()), U16(f.in.data()) + size_t(f.w) * f.h, f.out.data(), f.w, f.h, 2 * f.w, 2 * f.w,
                    2 * f.w, k);
       },
       [](Frames& f) { LibyuvP16ToYuy2(f, false); }},
      {"repack", "P010ToYuy2Dithered",
       [](Frames& f, const KernelRows* k) {
         // The yardstick is the same undithered chain as for P010ToYuy2, so the two entries
         // together also show the cost of the dither.
         P010ToYuy2Dithered(U16(f.in.data()), U16(f.in.data()) + size_t(f.w) * f.h, f.out.data(), f.w, f.h, 2 * f.w,
                            2 * f.w, 2 * f.w, DitherTable().data(), k);
       },
       [](Frames& f) { LibyuvP16ToYuy2(f, false); }},
      {"repack", "P210ToYuy2",
       [](Frames& f, const KernelRows* k) {
         P210ToYuy2(U16(f.in.data()), U16(f.in.data()) + size_t(f.w) * f.h, f.out.data(), f.w, f.h, 2 * f.w, 2 * f.w,
                    2 * f.w, k);
       },
       [](Frames& f) { LibyuvP16ToYuy2(f, true); }},
      {"repack", "Rgb24ToRgba",
       [](Frames& f, const KernelRows* k) {
         Rgb24ToRgba(f.in.data(), f.out.data(), f.w, f.h, 3 * f.w, 4 * f.w, 0xFF, k);
       },
       [](Frames& f) { libyuv::RAWToARGB(f.in.data(), 3 * f.w, f.out.data(), 4 * f.w, f.w, f.h); }},
      {"readback", "RgbaToYuy2Bt601",
       [](Frames& f, const KernelRows* k) {
         RgbaToYuy2Bt601(f.in.data(), f.out.data(), f.w, f.h, 4 * f.w, 2 * f.w, k);
       },
       [](Frames& f) { libyuv::ARGBToYUY2(f.in.data(), 4 * f.w, f.out.data(), 2 * f.w, f.w, f.h); }},
      {"readback", "RgbaToNv12Bt601",
       [](Frames& f, const KernelRows* k) {
         // Luma is written to the start of out and chroma right behind it, 1.5 bytes a pixel in
         // all, well within the four that out has.
         RgbaToNv12Bt601(f.in.data(), f.out.data(), f.out.data() + size_t(f.w) * f.h, f.w, f.h, 4 * f.w, f.w, f.w, k);
       },
       [](Frames& f) {
         libyuv::ABGRToNV12(f.in.data(), 4 * f.w, f.out.data(), f.w, f.out.data() + size_t(f.w) * f.h, f.w, f.w, f.h);
       }},
      {"readback", "SwapRedBlue",
       [](Frames& f, const KernelRows* k) { SwapRedBlue(f.in.data(), f.out.data(), f.w, f.h, 4 * f.w, 4 * f.w, k); },
       [](Frames& f) { libyuv::ARGBToABGR(f.in.data(), 4 * f.w, f.out.data(), 4 * f.w, f.w, f.h); }},
  };
}

// The name is both what a benchmark is registered under and what the reporter is asked for at the
// end, so both go through here. An example is repack/Nv12ToYuy2/1080p/simd.
std::string Name(const Entry& e, int h, const char* variant) {
  return std::string(e.family) + "/" + e.name + "/" + (h == 1080 ? "1080p" : "2160p") + "/" + variant;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s [--benchmark_...]\n  the renderer kernels beside libyuv at 1080p and 2160p\n", argv[0]);
      return 0;
    }
    // Anything that does not start with the library's own prefix is refused before a benchmark is
    // registered.
    if (a.rfind("--benchmark_", 0) != 0) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a.c_str());
      return 2;
    }
  }
  const auto entries = Entries();
  for (int h : {1080, 2160})
    for (const Entry& e : entries) {
      // The entry and the height are captured by value: the lambdas run long after these loops
      // have ended.
      benchmark::RegisterBenchmark(Name(e, h, "plain").c_str(), [e, h](benchmark::State& s) {
        // Fetched before the timed loop, so filling the buffers at the first call is not counted.
        Frames& f = FramesFor(h);
        for (auto _ : s) {
          e.ours(f, &PlainKernelRows());
          // Makes the written pixels count as used, so the compiler cannot drop the work as dead
          // stores.
          benchmark::ClobberMemory();
        }
      })->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(Name(e, h, "simd").c_str(), [e, h](benchmark::State& s) {
        Frames& f = FramesFor(h);
        for (auto _ : s) {
          e.ours(f, &SimdKernelRows());
          benchmark::ClobberMemory();
        }
      })->Unit(benchmark::kMillisecond);
      // libyuv takes no row table, so one run of it per size is the yardstick for both the plain
      // and the SIMD variant.
      benchmark::RegisterBenchmark(Name(e, h, "libyuv").c_str(), [e, h](benchmark::State& s) {
        Frames& f = FramesFor(h);
        for (auto _ : s) {
          e.libyuv(f);
          benchmark::ClobberMemory();
        }
      })->Unit(benchmark::kMillisecond);
    }
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nlibyuv / ours (above 1: ours faster; keyed and read-back yardsticks are speed only)\n");
  for (int h : {1080, 2160})
    for (const Entry& e : entries) {
      const std::string what = std::string(e.name) + (h == 1080 ? " 1080p" : " 2160p");
      // The benchmark under test comes first and libyuv second; both names must match those
      // registered above.
      reporter.PrintPair((what + " simd").c_str(), Name(e, h, "simd"), Name(e, h, "libyuv"));
      reporter.PrintPair((what + " plain").c_str(), Name(e, h, "plain"), Name(e, h, "libyuv"));
    }
  benchmark::Shutdown();
  return 0;
}
