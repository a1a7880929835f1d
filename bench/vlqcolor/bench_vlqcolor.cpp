// Colour conversion speed: every converter at 576p, 1080p and 2160p on one
// thread and on eight, beside libyuv doing the same conversion in the same
// process on the same input in memory, in interleaved rounds. The set-up
// runs both once and says whether their bytes agree; where the pair's
// defined result differs from libyuv's (other coefficients, other pixels
// kept, another layout), the yardstick does the same work and the note
// says how the results differ. At the end, per pair: throughput and CPU
// ratios against libyuv, and eight threads against one.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert_kinds.h"
#include "interleaved.h"
#include "rows.h"
#include "vlqcolor.h"

namespace {

// Measures a table of colour conversions at three frame sizes against libyuv where it has a
// counterpart. Kernels() holds the table; main walks it three times, to compare output bytes, to
// register the benchmarks and to print the ratios. Both sides read the same input and write into
// output buffers that are shared by all kernels, which works because the benchmarks run one after
// another. Name() builds the benchmark names for registration and for the report, so the two
// always match.
struct Size {
  const char* name;
  int w, h;
};
// The smallest size has exactly 576 rows, the limit the table's notes give for the change to
// BT.709, so the RGB24 pairs are seen on both sides of it.
const Size kSizes[] = {{"576p", 720, 576}, {"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

// Input and output buffers big enough for any frame of any type at the
// largest size; the input starts one line in, so a yardstick may read a
// little before its first sample.
constexpr size_t kLead = 64 * 1024;
// Random-looking but repeatable input, as 8-bit data and as 10-bit samples, and one output buffer
// for each side.
struct Buffers {
  std::vector<uint8_t> in8, in10, ours, theirs;
  Buffers() {
    // Eight bytes a pixel for a padded 3904 x 2164 frame plus the lead: 67651584 bytes. The most
    // demanding yardstick needs five bytes a pixel, for RGB24 with scratch planes behind it.
    const size_t n = size_t(3840 + 64) * (2160 + 4) * 8 + kLead;
    in8.resize(n);
    in10.resize(n);
    // Takes bits 24 to 31 of a multiplicative hash of the index: i = 1 gives 158, i = 2 gives 60.
    // Neighbouring bytes look unrelated, yet each run sees the same data.
    for (size_t i = 0; i < n; ++i) in8[i] = uint8_t((i * 2654435761u) >> 24);
    // Low-aligned 10-bit samples for the I0x0 / I410 sources.
    for (size_t i = 0; i + 1 < n; i += 2) {
      // The mask keeps samples within 0 to 1023 with the upper six bits clear; i = 2 gives 110.
      const uint16_t s = uint16_t(((i * 2654435761u) >> 16) & 0x3FF);
      std::memcpy(&in10[i], &s, 2);
    }
    ours.assign(n, 0);
    theirs.assign(n, 0);
  }
};
// Built at the first call, which CompareOutputs or Input makes before any timed loop is entered.
Buffers& Bufs() {
  static Buffers b;
  return b;
}

using Yardstick = std::function<void(int w, int h, uint8_t* in, uint8_t* out)>;

// One conversion, with its yardstick if there is one. An entry that has a yardstick but no byte
// count must have a note, because CompareOutputs prints it without checking for null.
struct Kernel {
  // Becomes part of the benchmark name, so it has to be unique in the table.
  const char* name;
  // Colour type codes as the converter configuration takes them, and the divisor for width and
  // height: 1 keeps the size, 2 halves both.
  int in, out, scale;
  Yardstick libyuv;  // empty: libyuv has no equivalent
  // Output bytes both write for a w x h frame (0: layouts differ).
  std::function<size_t(int w, int h)> bytes;
  // Why the results differ where the pair defines another result.
  const char* note;
};

// Offsets are added to the byte pointer before this cast and so count bytes, while the strides
// passed beside it count 16-bit samples.
auto u16 = [](uint8_t* p) { return reinterpret_cast<uint16_t*>(p); };
// Widens before multiplying, so the product is formed in size_t.
size_t Area(int w, int h) { return size_t(w) * size_t(h); }

// The yardsticks treat frames as tightly packed planes, one straight after the other. In I420, U
// starts at w * h and V at w * h * 5 / 4: for 720 x 576 that is 414720 and 518400, and the frame
// ends at 622080.
std::vector<Kernel> Kernels() {
  using namespace libyuv;
  return {
      // Luma, and the chroma of the upper row of each pair: libyuv's
      // 4:2:2 rows over the even rows, its luma rows over the odd ones.
      {"YUY2->I420", 1, 9, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // Doubled strides make libyuv step over every second row. At w = 720 an input row is 1440
         // bytes and the stride 2880, so rows 0, 2, 4 and so on give luma and chroma.
         YUY2ToI422(i, 4 * w, o, 2 * w, o + w * h, w / 2, o + w * h * 5 / 4, w / 2, w, h / 2);
         // Starts one row down in both buffers and fills in the luma of rows 1, 3, 5 and so on;
         // their chroma is dropped.
         YUY2ToY(i + 2 * w, 4 * w, o + w, 2 * w, w, h / 2);
       },
       [](int w, int h) { return Area(w, h) * 3 / 2; }, nullptr},
      {"YUY2->I420 (libyuv averages chroma)", 1, 9, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // With its ordinary strides this call reads the chroma of both rows of a pair, so its U
         // and V planes differ from ours.
         YUY2ToI420(i, 2 * w, o, w, o + w * h, w / 2, o + w * h * 5 / 4, w / 2, w, h);
       },
       [](int w, int h) { return Area(w, h) * 3 / 2; },
       "libyuv averages the chroma of each row pair; ours takes the upper row's"},
      {"YUY2->NV12_422", 1, 16, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // At 4:2:2 each chroma plane has w / 2 samples on all h rows, so U takes w * h / 2 bytes
         // and V starts at w * h * 3 / 2.
         YUY2ToI422(i, 2 * w, o, w, o + w * h, w / 2, o + w * h * 3 / 2, w / 2, w, h);
       },
       nullptr, "libyuv writes separate U and V planes (I422); ours one interleaved plane"},
      // libyuv's way to RGB24 bytes from YUY2: planes first, then RGB24.
      {"YUY2->RGB24", 1, 13, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // The intermediate planes go behind the RGB24 result in the same buffer. At 2160p they
         // run from byte 24883200 to 41472000, inside the allocation and beyond the bytes that are
         // compared.
         uint8_t* planes = o + size_t(3 * w) * h;
         YUY2ToI422(i, 2 * w, planes, w, planes + w * h, w / 2, planes + w * h * 3 / 2, w / 2, w, h);
         I422ToRGB24(planes, w, planes + w * h, w / 2, planes + w * h * 3 / 2, w / 2, o, 3 * w, w, h);
       },
       [](int w, int h) { return Area(w, h) * 3; }, "ours BT.709 above 576 rows (libyuv BT.601), 8-bit against libyuv's 6-bit fixed point"},
      {"YUY2->RGB24 (libyuv to ARGB)", 1, 13, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) { YUY2ToARGB(i, 2 * w, o, 4 * w, w, h); }, nullptr,
       "libyuv writes four bytes a pixel; one pass"},
      {"YUY2->RGB24/2", 1, 13, 2, {}, nullptr, nullptr},
      {"YUY2->YUY2/2", 1, 1, 2, {}, nullptr, nullptr},
      {"YUY2->I420_TFF", 1, 17, 1, {}, nullptr, nullptr},
      {"IYUV->I420", 2, 9, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         I420Copy(i, w, i + w * h, w / 2, i + w * h * 5 / 4, w / 2, o, w, o + w * h, w / 2, o + w * h * 5 / 4, w / 2, w, h);
       },
       [](int w, int h) { return Area(w, h) * 3 / 2; }, nullptr},
      {"YV12->I420", 3, 9, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // YV12 stores V before U, so the two source offsets are swapped against the IYUV entry
         // while the destination stays the same.
         I420Copy(i, w, i + w * h * 5 / 4, w / 2, i + w * h, w / 2, o, w, o + w * h, w / 2, o + w * h * 5 / 4, w / 2, w, h);
       },
       [](int w, int h) { return Area(w, h) * 3 / 2; }, nullptr},
      {"Y410->YUY2", 4, 1, 1, {}, nullptr, nullptr},
      {"Y410->I010", 4, 6, 1, {}, nullptr, nullptr},
      {"Y410->I210", 4, 7, 1, {}, nullptr, nullptr},
      {"Y410->I410", 4, 8, 1, {}, nullptr, nullptr},
      {"Y410->RGB24", 4, 13, 1, {}, nullptr, nullptr},
      {"Y410->I010_TFF", 4, 18, 1, {}, nullptr, nullptr},
      {"Y410->I210_TFF", 4, 19, 1, {}, nullptr, nullptr},
      {"v210->I210", 5, 7, 1, {}, nullptr, nullptr},
      {"v210->I010", 5, 6, 1, {}, nullptr, nullptr},
      {"v210->YUY2", 5, 1, 1, {}, nullptr, nullptr},
      {"v210->RGB24", 5, 13, 1, {}, nullptr, nullptr},
      {"I010->P010", 6, 10, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // Luma takes 2 * w * h bytes and each chroma plane w * h / 2, hence the V offset. The
         // output's chroma is a single interleaved plane, w samples wide.
         I010ToP010(u16(i), w, u16(i + 2 * w * h), w / 2, u16(i + 2 * w * h + w * h / 2), w / 2, u16(o), w,
                    u16(o + 2 * w * h), w, w, h);
       },
       [](int w, int h) { return Area(w, h) * 3; }, nullptr},
      {"I210->v210", 7, 5, 1, {}, nullptr, nullptr},
      {"I210->P210", 7, 11, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // The chroma planes have full height here, so each takes w * h bytes and V starts at 3 *
         // w * h.
         I210ToP210(u16(i), w, u16(i + 2 * w * h), w / 2, u16(i + 3 * w * h), w / 2, u16(o), w, u16(o + 2 * w * h), w,
                    w, h);
       },
       [](int w, int h) { return Area(w, h) * 4; }, nullptr},
      {"I410->Y410", 8, 4, 1, {}, nullptr, nullptr},
      {"P010->I010", 10, 6, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // The way back from P010: one interleaved chroma plane of w samples a row is split into
         // two of w / 2.
         P010ToI010(u16(i), w, u16(i + 2 * w * h), w, u16(o), w, u16(o + 2 * w * h), w / 2,
                    u16(o + 2 * w * h + w * h / 2), w / 2, w, h);
       },
       [](int w, int h) { return Area(w, h) * 3; }, nullptr},
      {"P010->I010/2", 10, 6, 2, {}, nullptr, nullptr},
      {"P010->NV12", 10, 12, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // The high byte of each sample: (s * 256) >> 16.
         Convert16To8Plane(u16(i), w, o, w, 256, w, h);
         // Interleaved chroma is w samples wide and h / 2 rows high, so it can be narrowed like a
         // luma plane of that size. A sample of 0xABCD becomes 0xAB.
         Convert16To8Plane(u16(i + 2 * w * h), w, o + w * h, w, 256, w, h / 2);
       },
       [](int w, int h) { return Area(w, h) * 3 / 2; }, nullptr},
      {"P010->RGB24", 10, 13, 1, {}, nullptr, nullptr},
      {"P010->P010/2", 10, 10, 2, {}, nullptr, nullptr},
      {"P210->I210", 11, 7, 1, {}, nullptr, nullptr},
      {"P210->I210/2", 11, 7, 2, {}, nullptr, nullptr},
      {"P210->YUY2", 11, 1, 1, {}, nullptr, nullptr},
      {"P210->RGB24", 11, 13, 1, {}, nullptr, nullptr},
      {"P210->P210/2", 11, 11, 2, {}, nullptr, nullptr},
      {"NV12->RGB24", 12, 13, 1,
       [](int w, int h, uint8_t* i, uint8_t* o) { NV12ToRGB24(i, w, i + w * h, w, o, 3 * w, w, h); },
       [](int w, int h) { return Area(w, h) * 3; }, "ours BT.709 above 576 rows (libyuv BT.601), 8-bit against libyuv's 6-bit fixed point"},
      {"NV12->YUY2", 12, 1, 1, {}, nullptr, nullptr},
      {"NV12->NV12/2", 12, 12, 2,
       [](int w, int h, uint8_t* i, uint8_t* o) {
         // Our output keeps the input's stride.
         NV12Scale(i, w, i + w * h, w, w, h, o, w, o + w * (h / 2), w, w / 2, h / 2, kFilterNone);
       },
       [](int w, int h) { return Area(w, h) * 3 / 4; },
       "ours keeps the first two samples of every four, libyuv every second sample of the odd rows"},
      {"RGB24->RGB32", 13, 14, 1, [](int w, int h, uint8_t* i, uint8_t* o) { RGB24ToARGB(i, 3 * w, o, 4 * w, w, h); },
       [](int w, int h) { return Area(w, h) * 4; }, nullptr},
      {"RGB24->R8G8B8A8", 13, 15, 1, [](int w, int h, uint8_t* i, uint8_t* o) { RAWToARGB(i, 3 * w, o, 4 * w, w, h); },
       [](int w, int h) { return Area(w, h) * 4; }, nullptr},
      {"RGB32->RGB24", 14, 13, 1, [](int w, int h, uint8_t* i, uint8_t* o) { ARGBToRGB24(i, 4 * w, o, 3 * w, w, h); },
       [](int w, int h) { return Area(w, h) * 3; }, nullptr},
      {"RGB32->RGB32/2", 14, 14, 2,
       [](int w, int h, uint8_t* i, uint8_t* o) { ARGBScale(i, 4 * w, w, h, o, 4 * w, w / 2, h / 2, kFilterNone); },
       [](int w, int h) { return Area(w, h) * 2; },
       "ours keeps the first two pixels of every four, libyuv every second pixel of the odd rows"},
  };
}

// Both sides get their source pointer here, so they read the same bytes, kLead into the buffer.
uint8_t* Input(const Kernel& k) {
  Buffers& b = Bufs();
  // These types keep 10-bit samples in the low bits of 16-bit words; the random bytes of in8 would
  // put values above 1023 into them.
  const bool tenBit = k.in == VLQ_COLOR_I010 || k.in == VLQ_COLOR_I210 || k.in == VLQ_COLOR_I410;
  return (tenBit ? b.in10.data() : b.in8.data()) + kLead;
}

// Returns null when the converter cannot be made. Otherwise the caller owns it and must hand it to
// FreeColorFormatConverter.
CVideoColorFormatConverter* NewConverter(const Kernel& k, const Size& s, int threads) {
  CColorSpaceCfg cfg;
  cfg.nWidth = s.w;
  cfg.nHeight = s.h;
  cfg.eInputType = k.in;
  cfg.eOutputType = k.out;
  cfg.nScale = k.scale;
  cfg.nThreads = threads;
  CVideoColorFormatConverter* c = nullptr;
  if (vlqcolor::CreateConverter(cfg, &c, vlqcolor::SimdRows()) != 0) return nullptr;
  return c;
}

// Serves the throughput figures alone. A type or size that is refused gives 0, which shows as zero
// throughput and does not stop the benchmark.
size_t InputBytes(const Kernel& k, const Size& s) {
  int32_t n = 0;
  if (GetColorFormatBufferSize(VLQ_COLOR_TYPE(k.in), s.w, s.h, -1, &n) != 0) return 0;
  return size_t(n);
}

void BenchOurs(benchmark::State& state, Kernel k, Size s, int threads) {
  // Made once before the loop, so the set-up of the converter is not part of the time.
  CVideoColorFormatConverter* c = NewConverter(k, s, threads);
  if (!c) {
    state.SkipWithError("no converter");
    return;
  }
  uint8_t* in = Input(k);
  for (auto _ : state) {
    c->Convert(in, Bufs().ours.data());
    // Makes the compiler treat the output as read, so the conversion's writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  // Both sides count input bytes, so the rates stay comparable even where the output layouts
  // differ.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(InputBytes(k, s)));
  FreeColorFormatConverter(c);
}

// Must be registered with a filled k.libyuv, as main does; calling an empty std::function throws.
void BenchLibyuv(benchmark::State& state, Kernel k, Size s) {
  uint8_t* in = Input(k);
  for (auto _ : state) {
    k.libyuv(s.w, s.h, in, Bufs().theirs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(InputBytes(k, s)));
}

// Gives names such as "BM_ours/YUY2->I420/1080p/t8"; without a variant the last part is left off.
std::string Name(const char* who, const Kernel& k, const Size& s, const char* variant = nullptr) {
  std::string n = std::string(who) + "/" + k.name + "/" + s.name;
  return variant ? n + "/" + variant : n;
}

// One run of each on the same input: do the bytes agree?
void CompareOutputs(const Kernel& k, const Size& s) {
  Buffers& b = Bufs();
  CVideoColorFormatConverter* c = NewConverter(k, s, 1);
  // A pair whose converter cannot be made is left out of this list; its benchmark reports the
  // error later.
  if (!c) return;
  // Clears what the previous pair left behind, so that bytes one side never writes compare as zero
  // and not as old data.
  std::memset(b.ours.data(), 0, b.ours.size());
  std::memset(b.theirs.data(), 0, b.theirs.size());
  c->Convert(Input(k), b.ours.data());
  FreeColorFormatConverter(c);
  k.libyuv(s.w, s.h, Input(k), b.theirs.data());
  std::string what = std::string(k.name) + " " + s.name;
  // Without a byte count the layouts cannot be compared position by position, so both conversions
  // have run but the note alone is printed.
  if (!k.bytes) {
    std::printf("%-48s same work, other layout: %s\n", what.c_str(), k.note);
    return;
  }
  const size_t n = k.bytes(s.w, s.h);
  size_t differ = 0;
  int maxDiff = 0;
  for (size_t i = 0; i < n; ++i)
    if (b.ours[i] != b.theirs[i]) {
      ++differ;
      // Keeps the largest distance between two bytes: 200 against 197 counts as 3. A small maximum
      // points to rounding, a large one to other samples or coefficients.
      maxDiff = std::max(maxDiff, std::abs(int(b.ours[i]) - int(b.theirs[i])));
    }
  // A difference without a note in the table is printed as UNEXPECTED, so a change in the
  // converter's result shows up here.
  if (differ == 0)
    std::printf("%-48s same output bytes (%zu)\n", what.c_str(), n);
  else
    std::printf("%-48s %zu of %zu bytes differ (by up to %d): same work; %s\n", what.c_str(), differ, n, maxDiff,
                k.note ? k.note : "UNEXPECTED");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Kernel> kernels = Kernels();
  std::printf("Outputs, ours against libyuv on the same input:\n");
  // The comparison runs ahead of the benchmarks and does not stop the program; its outcome is text
  // to read.
  for (const Kernel& k : kernels)
    for (const Size& s : kSizes)
      if (k.libyuv) CompareOutputs(k, s);
  std::printf("\n");

  // Registration has to be finished before RunSpecifiedBenchmarks below. The kernel and size are
  // handed over by value.
  for (const Kernel& k : kernels)
    for (const Size& s : kSizes) {
      // The thread count goes to the converter, not to the benchmark library, so one benchmark
      // thread calls Convert in both cases.
      for (int threads : {1, 8})
        benchmark::RegisterBenchmark(Name("BM_ours", k, s, threads == 1 ? "t1" : "t8").c_str(), BenchOurs, k, s, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime()
            ->MinTime(0.02);
      // Entries without a yardstick still run on one and on eight threads; they are missing from
      // the first table below and appear in the second.
      if (k.libyuv)
        benchmark::RegisterBenchmark(Name("BM_libyuv", k, s).c_str(), BenchLibyuv, k, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime()
            ->MinTime(0.02);
    }
  // Short runs in many rounds: the interleave follows the machine's load closely.
  velk::bench::InitializeInterleaved(&argc, argv, 15);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nOurs on one thread against libyuv (above 1: ours is better):\n");
  for (const Kernel& k : kernels)
    for (const Size& s : kSizes)
      if (k.libyuv) reporter.PrintPair((std::string(k.name) + " " + s.name).c_str(), Name("BM_ours", k, s, "t1"),
                                       Name("BM_libyuv", k, s));
  std::printf("\nOurs on eight threads against one (above 1: banding helps):\n");
  // Both names of a pair are ours here, so every kernel in the table can be listed.
  for (const Kernel& k : kernels)
    for (const Size& s : kSizes)
      reporter.PrintPair((std::string(k.name) + " " + s.name + " t8/t1").c_str(), Name("BM_ours", k, s, "t8"),
                         Name("BM_ours", k, s, "t1"));
  benchmark::Shutdown();
  return 0;
}
