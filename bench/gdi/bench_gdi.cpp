// GDI text and GDI+ scaling: a line of 40 characters at 24 px drawn with
// ExtTextOutW beside FreeType's own load-render-blend loop over the same
// face, and Graphics::DrawImage (high-quality bicubic) of a 1080p picture
// to 720p beside libswscale's bicubic (BGRA to BGRA, the same pixels in
// memory), all in process and on one thread, in interleaved rounds.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gdiplus.h"
#include "interleaved.h"
#include "windows.h"

namespace {

// Four benchmark functions form two pairs, each doing its setup and teardown outside the timed
// loop so that only drawing or scaling is measured. The text pair shares this line and the canvas
// size, the scaling pair shares the picture and the byte count. main registers them by name, runs
// them and looks the results up by the same names.
const char16_t kLine[] = u"Velkora preview 0123456789 ABCDEFGHIJKLM";  // 40 characters
// Leaves out the terminating zero. It is both the length given to ExtTextOutW and the FreeType
// loop bound, so it must change together with kLine.
constexpr int kChars = 40;
constexpr int kCanvasW = 1024, kCanvasH = 48;
const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void BM_GdiTextOut(benchmark::State& state) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // The negative height asks for a top-down bitmap, with row 0 first in memory as in the FreeType
  // canvas.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kCanvasW, -kCanvasH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The previous objects are kept because a bitmap or font should be deselected before it is
  // deleted.
  HGDIOBJ old_bm = SelectObject(dc, bm);
  // Height -24: a 24-pixel em, the size FreeType is given below.
  HFONT font = CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  for (auto _ : state) {
    ExtTextOutW(dc, 4, 8, 0, nullptr, kLine, kChars, nullptr);
    benchmark::DoNotOptimize(bits);
  }
  state.SetItemsProcessed(state.iterations() * kChars);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bm);
  DeleteObject(font);
  DeleteObject(bm);
  DeleteDC(dc);
}

// FreeType's own loop: load and render each glyph, blend its coverage into
// a 32-bit canvas.
void BM_FreeTypeLoop(benchmark::State& state) {
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kFace, 0, &face)) {
    state.SkipWithError("no FreeType face");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, 24);
  std::vector<uint32_t> canvas((size_t)kCanvasW * kCanvasH);
  // Font metrics are in 1/64 pixel, hence the shift. ExtTextOutW takes the top of the text cell,
  // here 8, while FreeType places glyphs from the baseline, one ascender lower.
  int baseline = 8 + (int)(face->size->metrics.ascender >> 6);
  for (auto _ : state) {
    int pen = 4;
    for (int i = 0; i < kChars; ++i) {
      // A character that fails to load is skipped without moving the pen.
      if (FT_Load_Char(face, kLine[i], FT_LOAD_RENDER)) continue;
      FT_GlyphSlot g = face->glyph;
      for (unsigned r = 0; r < g->bitmap.rows; ++r) {
        int y = baseline - g->bitmap_top + (int)r;
        if (y < 0 || y >= kCanvasH) continue;
        // The pitch is signed, so the row is cast to a signed type to keep a negative pitch from
        // wrapping.
        const uint8_t* cov = g->bitmap.buffer + (ptrdiff_t)r * g->bitmap.pitch;
        for (unsigned c = 0; c < g->bitmap.width; ++c) {
          int x = pen + g->bitmap_left + (int)c;
          if (x < 0 || x >= kCanvasW || !cov[c]) continue;
          uint32_t& p = canvas[(size_t)y * kCanvasW + x];
          // One channel stands for all three, since the canvas only ever holds greys.
          uint32_t a = cov[c], d = p & 0xFF;
          // White over grey, rounded to nearest: coverage 128 on black gives (32640 + 127) / 255 =
          // 128. The canvas is not cleared between iterations, so the next pass blends over 128
          // and gives 192.
          uint32_t v = (255 * a + d * (255 - a) + 127) / 255;
          p = v | v << 8 | v << 16;
        }
      }
      // Adding 32 rounds the advance to the nearest pixel: 544/64, or 8.5, becomes 9.
      pen += (int)((g->advance.x + 32) >> 6);
    }
    benchmark::DoNotOptimize(canvas.data());
  }
  state.SetItemsProcessed(state.iterations() * kChars);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

constexpr int kSrcW = 1920, kSrcH = 1080, kDstW = 1280, kDstH = 720;

// Bytes read and pictures made per iteration of a scaling run.
void CountScaled(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * (int64_t)kSrcW * kSrcH * 4);
  state.SetItemsProcessed(state.iterations());
}

// Red ramps across, green ramps down and blue is a checkerboard of 16-pixel squares, all opaque.
// At x 960, y 540 the pixel is 0xFF7F7FFF.
std::vector<uint32_t> Picture() {
  std::vector<uint32_t> px((size_t)kSrcW * kSrcH);
  for (int y = 0; y < kSrcH; ++y)
    for (int x = 0; x < kSrcW; ++x)
      px[(size_t)y * kSrcW + x] = 0xFF000000u | (uint32_t)((x * 255) / kSrcW) << 16 | (uint32_t)((y * 255) / kSrcH) << 8 |
                                  (uint32_t)(((x / 16 + y / 16) & 1) * 255);
  return px;
}

void BM_GdiplusBicubic(benchmark::State& state) {
  ULONG_PTR token;
  Gdiplus::GdiplusStartupInput in;
  Gdiplus::GdiplusStartup(&token, &in, nullptr);
  std::vector<uint32_t> px = Picture();
  {
    // The bitmap uses the memory of px directly, so px must outlive it. The enclosing block
    // destroys the GDI+ objects before GdiplusShutdown.
    Gdiplus::Bitmap src(kSrcW, kSrcH, kSrcW * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(px.data()));
    Gdiplus::Bitmap dst(kDstW, kDstH, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&dst);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    // Source copy overwrites the target instead of blending with it, which matches what swscale
    // does.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    for (auto _ : state) {
      if (g.DrawImage(&src, 0, 0, kDstW, kDstH) != Gdiplus::Ok) state.SkipWithError("DrawImage failed");
    }
  }
  CountScaled(state);
  Gdiplus::GdiplusShutdown(token);
}

void BM_SwscaleBicubic(benchmark::State& state) {
  std::vector<uint32_t> px = Picture(), out((size_t)kDstW * kDstH);
  SwsContext* sws = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_BGRA, kDstW, kDstH, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("no swscale context");
    return;
  }
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(px.data())};
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
  int src_stride[1] = {kSrcW * 4}, dst_stride[1] = {kDstW * 4};
  for (auto _ : state) {
    // The whole picture goes in as a single slice, from row 0 to kSrcH.
    sws_scale(sws, src, src_stride, 0, kSrcH, dst, dst_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
  CountScaled(state);
}

}  // namespace

int main(int argc, char** argv) {
  auto reg = [](const char* name, void (*fn)(benchmark::State&), benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name, fn)->Unit(unit)->UseRealTime()->MeasureProcessCPUTime();
  };
  reg("text/gdi_exttextout", BM_GdiTextOut, benchmark::kMicrosecond);
  reg("text/freetype_loop", BM_FreeTypeLoop, benchmark::kMicrosecond);
  reg("scale/gdiplus_bicubic", BM_GdiplusBicubic, benchmark::kMillisecond);
  reg("scale/swscale_bicubic", BM_SwscaleBicubic, benchmark::kMillisecond);
  velk::bench::InitializeInterleaved(&argc, argv);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nIn process, one thread each (above 1: ours is better):\n");
  // The names must match the registered ones exactly, with ours first and the yardstick second.
  reporter.PrintPair("40 chars at 24 px: GDI vs FreeType loop", "text/gdi_exttextout", "text/freetype_loop");
  reporter.PrintPair("1080p to 720p bicubic BGRA: GDI+ vs libswscale", "scale/gdiplus_bicubic",
                     "scale/swscale_bicubic");
  benchmark::Shutdown();
  return 0;
}
