// The image conversions' kernels at 1920 x 1080 beside OpenCV doing the
// same work in the same run: grey scale (OpenCV: to grey and back to four
// channels), the sharpen kernel (filter2D with the same 3 x 3 weights), the
// adaptive median of radius 1 and 2 (medianBlur 3 and 5) and the quarter
// turn (rotate). Both run in process on the same picture held in memory,
// on one thread (cv::setNumThreads(1); the kernels have no threads), in
// interleaved rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_kernels.h"
#include "interleaved.h"

namespace {

using namespace VelkImageProcessSDK;

// At four bytes a pixel the picture is 1920 * 1080 * 4 = 8,294,400 bytes. The cast comes first so
// that the whole product is worked out in 64 bits.
constexpr int kW = 1920, kH = 1080;
constexpr int64_t kBytes = (int64_t)kW * kH * 4;

// Both sides of a pair count one source picture per iteration, whatever work they do inside it, so
// their byte and pixel rates compare directly. It is called after the timed loop, when
// iterations() is final.
void Count(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
}

// A photo-like picture: smooth gradients, a few edges and sensor noise.
const std::vector<BYTE>& Picture() {
  // The static is filled once, on the first call. Each benchmark fetches the picture before its
  // timed loop, so generating it is not measured.
  static const std::vector<BYTE> px = [] {
    std::vector<BYTE> p((size_t)kW * kH * 4);
    // The fixed seed gives the same noise on each run of the program.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 6);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        BYTE* q = &p[((size_t)y * kW + x) * 4];
        // Tiles of 120 x 90 pixels alternate like a chessboard. At x = 130, y = 10 the sum is 1 +
        // 0, which is odd, so 60 is added; at x = 10, y = 10 it is 0 and nothing is added.
        const int edge = ((x / 120 + y / 90) & 1) * 60;
        const int base[3] = {x * 180 / kW + edge, y * 200 / kH, (x + y) * 150 / (kW + kH) + edge};
        // Noise can push a value outside a byte: a base of 0 with noise of -3 must become 0, while
        // a bare cast would wrap it to 253.
        for (int c = 0; c < 3; ++c) q[c] = (BYTE)std::clamp((int)(base[c] + noise(rng)), 0, 255);
        q[3] = 255;
      }
    return p;
  }();
  return px;
}

// The Mat is only a header over the shared vector: it neither copies nor owns the pixels. The
// const_cast is there because the constructor takes a plain pointer, so callers must use the
// result as a source and never write to it.
cv::Mat PictureMat() { return cv::Mat(kH, kW, CV_8UC4, const_cast<BYTE*>(Picture().data())); }

void BM_Grey(benchmark::State& state) {
  const std::vector<BYTE>& src = Picture();
  std::vector<BYTE> dst(src.size());
  for (auto _ : state) {
    // The kernel takes a single row, so the loop steps through the picture 7,680 bytes at a time.
    for (int y = 0; y < kH; ++y) GreyRow(&src[(size_t)y * kW * 4], &dst[(size_t)y * kW * 4], kW);
    benchmark::DoNotOptimize(dst.data());
  }
  Count(state);
}

void BM_OpenCvGrey(benchmark::State& state) {
  // OpenCV allocates grey and dst in the first iteration and reuses them afterwards, since size
  // and type stay the same.
  cv::Mat src = PictureMat(), grey, dst;
  for (auto _ : state) {
    cv::cvtColor(src, grey, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(grey, dst, cv::COLOR_GRAY2BGRA);
    benchmark::DoNotOptimize(dst.data);
  }
  Count(state);
}

void BM_Sharpen(benchmark::State& state) {
  const std::vector<BYTE>& src = Picture();
  std::vector<BYTE> dst(src.size());
  for (auto _ : state) {
    SharpenPlane(src.data(), dst.data(), kW, kH);
    benchmark::DoNotOptimize(dst.data());
  }
  Count(state);
}

void BM_OpenCvSharpen(benchmark::State& state) {
  cv::Mat src = PictureMat(), dst;
  // The weights add up to 5 - 4 = 1, so flat areas keep their brightness.
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
  for (auto _ : state) {
    // A depth of -1 keeps the source's 8 bits per channel.
    cv::filter2D(src, dst, -1, kernel);
    benchmark::DoNotOptimize(dst.data);
  }
  Count(state);
}

void BM_Median(benchmark::State& state) {
  const int radius = (int)state.range(0);
  const std::vector<BYTE>& src = Picture();
  std::vector<BYTE> dst(src.size());
  for (auto _ : state) {
    MedianPlane(src.data(), dst.data(), kW, kH, radius);
    benchmark::DoNotOptimize(dst.data());
  }
  Count(state);
}

void BM_OpenCvMedian(benchmark::State& state) {
  // OpenCV wants the side of the window, not its radius: 1 becomes 3 and 2 becomes 5.
  const int side = 2 * (int)state.range(0) + 1;
  cv::Mat src = PictureMat(), dst;
  for (auto _ : state) {
    cv::medianBlur(src, dst, side);
    benchmark::DoNotOptimize(dst.data);
  }
  Count(state);
}

void BM_Rotate(benchmark::State& state) {
  const std::vector<BYTE>& src = Picture();
  // The turned picture is 1080 wide and 1920 high but has the same number of bytes, so the
  // source's size fits.
  std::vector<BYTE> dst(src.size());
  for (auto _ : state) {
    RotatePlane(src.data(), kW, kH, 90, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  Count(state);
}

void BM_OpenCvRotate(benchmark::State& state) {
  cv::Mat src = PictureMat(), dst;
  for (auto _ : state) {
    cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
    benchmark::DoNotOptimize(dst.data);
  }
  Count(state);
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    // Returning the registered benchmark lets the median lines below chain their arguments onto
    // it.
    return benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
  };
  reg("grey/velk", BM_Grey);
  reg("grey/opencv", BM_OpenCvGrey);
  reg("sharpen/velk", BM_Sharpen);
  reg("sharpen/opencv", BM_OpenCvSharpen);
  reg("median/velk", BM_Median)->Arg(1)->Arg(2);
  reg("median/opencv", BM_OpenCvMedian)->Arg(1)->Arg(2);
  reg("rotate/velk", BM_Rotate);
  reg("rotate/opencv", BM_OpenCvRotate);
  velk::bench::InitializeInterleaved(&argc, argv);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n1920x1080 BGRA in memory, one thread each (above 1: ours is better):\n");
  reporter.PrintPair("grey vs OpenCV cvtColor pair", "grey/velk", "grey/opencv");
  reporter.PrintPair("sharpen vs OpenCV filter2D", "sharpen/velk", "sharpen/opencv");
  // The trailing /1 is the radius given by Arg(1), so these names must follow any change to the
  // registrations above.
  reporter.PrintPair("median 3x3 (adaptive) vs OpenCV medianBlur 3", "median/velk/1", "median/opencv/1");
  reporter.PrintPair("median 5x5 (adaptive) vs OpenCV medianBlur 5", "median/velk/2", "median/opencv/2");
  reporter.PrintPair("rotate 90 vs OpenCV rotate", "rotate/velk", "rotate/opencv");
  benchmark::Shutdown();
  return 0;
}
