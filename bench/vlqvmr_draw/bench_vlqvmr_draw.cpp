// The renderer's drawing at 1080p on the software Direct3D 10 device,
// beside libyuv in the same process on the same frames, interleaved:
// - a YUY2 frame through "fxYuvOverlay" and the canvas scaled onto a
//   1280x720 back buffer (linear pass), against YUY2ToARGB + ARGBScale
//   (bilinear);
// - a B,G,R,A layer with alpha blended onto the canvas, against ARGBBlend;
// - a beauty-face frame (ours only).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "interleaved.h"
#include "vlqvmr_presenter.h"
#include "windows.h"

namespace {

constexpr int kW = 1920, kH = 1080, kOutW = 1280, kOutH = 720;

// Shared by the three drawing benchmarks and the two libyuv ones. The byte vectors are filled
// before the window and device are made, so the libyuv side has its input even when ok stays
// false; ok turns true at the very end of the constructor.
struct Setup {
  HWND window = nullptr;
  vlqvmr::CVelkD3dPresenter presenter;
  ID3D10Texture2D* yuy2 = nullptr;
  ID3D10Texture2D* bgra = nullptr;
  std::vector<uint8_t> yuy2Bytes, bgraBytes, canvasBytes, argb, scaled;
  bool ok = false;
  Setup() {
    // A fixed seed gives the same bytes on each run, so timings from different runs are over the
    // same pictures.
    std::mt19937 g(79);
    yuy2Bytes.resize(size_t(kW) * 2 * kH);
    // The top byte of the random word, 0 to 255, is folded into 16 to 235: 255 % 220 = 35, which
    // gives 51. Luma and chroma bytes are treated alike.
    for (auto& b : yuy2Bytes) b = uint8_t(16 + (g() >> 24) % 220);
    bgraBytes.resize(size_t(kW) * 4 * kH);
    for (auto& b : bgraBytes) b = uint8_t(g() >> 24);
    canvasBytes.resize(bgraBytes.size());
    for (auto& b : canvasBytes) b = uint8_t(g() >> 24);
    argb.resize(bgraBytes.size());
    scaled.resize(size_t(kOutW) * 4 * kOutH);
    window = CreateWindowExW(0, u"STATIC", u"bench", WS_POPUP, 0, 0, kOutW, kOutH, nullptr, nullptr, nullptr,
                             nullptr);
    // An early return still leaves a fully constructed object, so the destructor runs later. That
    // is why it tests the textures and the window for null.
    if (!window || presenter.CreateDevice(kW, kH, 0, window) != 0) return;
    // The packed frame fills the left half of a kW-texel texture.
    if (FAILED(presenter.CreateLayerTexture(kW, kH, &yuy2)) || FAILED(presenter.CreateLayerTexture(kW, kH, &bgra)))
      return;
    // The layer is uploaded once, here, so the blend and beauty timings hold drawing and no
    // upload. The YUY2 benchmark uploads inside its loop instead.
    presenter.UploadTexture(bgra, bgraBytes.data(), kW, kH, kW * 4, 0);
    ok = true;
  }
  // The textures go before the device they came from, and the window last, because the device was
  // created on it.
  ~Setup() {
    if (yuy2) yuy2->Release();
    if (bgra) bgra->Release();
    presenter.ReleaseDevice();
    if (window) DestroyWindow(window);
  }
};

// Built at the first call and kept until the process exits. The benchmarks call it before their
// timed loop, so making the device and the random pictures is not measured.
Setup& S() {
  static Setup s;
  return s;
}

void Yuy2Ours(benchmark::State& st) {
  Setup& s = S();
  if (!s.ok) return st.SkipWithError("no device");
  for (auto _ : st) {
    s.presenter.UploadTexture(s.yuy2, s.yuy2Bytes.data(), kW, kH, kW * 2, 1);
    s.presenter.SelectRenderTarget(1);
    // The presenter is shared and the other two drawing benchmarks leave 258 here, so the value is
    // set again before the draw.
    s.presenter.m_colourSpace = 0;
    s.presenter.m_sourceWidth = kW;
    s.presenter.DrawTexture(s.yuy2, nullptr, nullptr, 0);
    s.presenter.m_samplerPass = 1;
    s.presenter.DrawCanvasToTarget();
  }
}
// There is no test of ok, since this side works on the byte vectors alone.
void Yuy2Libyuv(benchmark::State& st) {
  Setup& s = S();
  for (auto _ : st) {
    // Two steps: the whole frame becomes ARGB at full size (7680 bytes a row), then that picture
    // is scaled to 1280x720.
    libyuv::YUY2ToARGB(s.yuy2Bytes.data(), kW * 2, s.argb.data(), kW * 4, kW, kH);
    libyuv::ARGBScale(s.argb.data(), kW * 4, kW, kH, s.scaled.data(), kOutW * 4, kOutW, kOutH,
                      libyuv::kFilterBilinear);
    benchmark::ClobberMemory();
  }
}
void BlendOurs(benchmark::State& st) {
  Setup& s = S();
  if (!s.ok) return st.SkipWithError("no device");
  for (auto _ : st) {
    s.presenter.SelectRenderTarget(1);
    s.presenter.m_colourSpace = 258;
    s.presenter.m_sourceFormat = 3;
    s.presenter.DrawTexture(s.bgra, nullptr, nullptr, 0);
  }
}
void BlendLibyuv(benchmark::State& st) {
  Setup& s = S();
  for (auto _ : st) {
    // The result goes to argb and not back into canvasBytes, so each iteration blends over the
    // same background.
    libyuv::ARGBBlend(s.bgraBytes.data(), kW * 4, s.canvasBytes.data(), kW * 4, s.argb.data(), kW * 4, kW, kH);
    benchmark::ClobberMemory();
  }
}
void BeautyOurs(benchmark::State& st) {
  Setup& s = S();
  if (!s.ok) return st.SkipWithError("no device");
  for (auto _ : st) {
    s.presenter.SelectRenderTarget(1);
    s.presenter.m_colourSpace = 258;
    s.presenter.m_sourceFormat = 2;
    s.presenter.m_beautyFace = 1;
    s.presenter.m_whiteLevel = 5;
    s.presenter.m_softenSkin = 10;
    s.presenter.DrawTexture(s.bgra, nullptr, nullptr, 0);
    // Switched off again because BlendOurs draws with the same presenter and does not set this
    // field itself.
    s.presenter.m_beautyFace = 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s [--benchmark_...]\n  the renderer's drawing at 1080p beside libyuv\n", argv[0]);
      return 0;
    }
    if (a.rfind("--benchmark_", 0) != 0) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a.c_str());
      return 2;
    }
  }
  benchmark::RegisterBenchmark("yuy2_overlay_to_720p/ours", Yuy2Ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("yuy2_overlay_to_720p/libyuv", Yuy2Libyuv)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bgra_blend/ours", BlendOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bgra_blend/libyuv", BlendLibyuv)->Unit(benchmark::kMillisecond);
  // A fixed count of one keeps the library from repeating the pass to find an iteration count.
  benchmark::RegisterBenchmark("beauty_face/ours", BeautyOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
  velk::bench::InitializeInterleaved(&argc, argv, 3);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nms per 1080p frame; libyuv / ours (above 1: ours faster)\n");
  for (const char* n : {"yuy2_overlay_to_720p", "bgra_blend", "beauty_face"}) {
    const double ours = reporter.Real(std::string(n) + "/ours"), theirs = reporter.Real(std::string(n) + "/libyuv");
    std::printf("%-28s ours %9.2f ms", n, ours);
    // beauty_face has no libyuv benchmark, so the ratio needs both times to be positive. 2 ms for
    // libyuv against 8 ms for ours prints 0.2500x.
    if (theirs > 0 && ours > 0) std::printf("  libyuv %7.3f ms  ratio %.4fx", theirs, theirs / ours);
    std::printf("\n");
  }
  reporter.PrintPair("fxYuvOverlay + DrawCanvasToTarget vs YUY2ToARGB + ARGBScale", "yuy2_overlay_to_720p/ours",
                     "yuy2_overlay_to_720p/libyuv");
  reporter.PrintPair("blended BGRA layer vs ARGBBlend", "bgra_blend/ours", "bgra_blend/libyuv");
  benchmark::Shutdown();
  return 0;
}
