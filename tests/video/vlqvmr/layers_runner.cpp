// The text layer for layers_model.py. "motion <mode> <speed> <slope>
// <duration> <delay> <x> <y> <l> <t> <r> <b>": the bitmap size, then per
// composed frame (300 at 29.97) started, visible, out-of-view count and
// the visible part. "outline <width>": the bitmap size, then the rendered
// 24-bit values and composed texels, one pixel a line, then the first
// bytes and outline marks, one row a line, bottom row first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlqvmr_layers.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  vlqvmr::CVelkTextLayer layer(nullptr);
  vlqvmr::TextLayerParams p;
  p.text = u"Velkora news";
  if (std::strcmp(argv[1], "outline") == 0 && argc == 3) {
    p.outlineWidth = std::atoi(argv[2]);
    p.textColour = 0x3366CC;
    p.backgroundColour = 0x00FF80;
    p.outlineColour = 0xA01020;
    p.textTransparency = 30;
    p.backgroundTransparency = 70;
    if (layer.Create(p, 640, 360, 2997) != 0) return 3;
    std::printf("%d %d\n", layer.m_bitmapWidth, layer.m_bitmapHeight);
    // The rendered 24-bit values and the composed texels, bottom row first.
    for (int y = 0; y < layer.m_bitmapHeight; ++y)
      for (int x = 0; x < layer.m_bitmapWidth; ++x) {
        const uint8_t* b = &layer.m_bitmap[size_t(y) * layer.m_stride + x * 3];
        std::printf("%06x %08x\n", b[0] | b[1] << 8 | b[2] << 16, layer.m_texels[size_t(y) * layer.m_bitmapWidth + x]);
      }
    for (const auto* plane : {&layer.m_bitmap, &layer.m_outline})
      for (int y = 0; y < layer.m_bitmapHeight; ++y) {
        for (int x = 0; x < layer.m_bitmapWidth; ++x)
          std::printf("%c", (*plane)[size_t(y) * layer.m_stride + x * 3] ? '1' : '0');
        std::printf("\n");
      }
    return 0;
  }
  if (std::strcmp(argv[1], "motion") != 0 || argc != 13) return 2;
  p.mode = std::atoi(argv[2]);
  p.speed = std::atoi(argv[3]);
  p.slope = int32_t(std::strtoll(argv[4], nullptr, 0));
  p.duration = uint32_t(std::strtoul(argv[5], nullptr, 0));
  p.startDelay = uint32_t(std::strtoul(argv[6], nullptr, 0));
  p.x0 = std::atoi(argv[7]);
  p.y0 = std::atoi(argv[8]);
  p.clipLeft = std::atoi(argv[9]);
  p.clipTop = std::atoi(argv[10]);
  p.clipRight = std::atoi(argv[11]);
  p.clipBottom = std::atoi(argv[12]);
  if (layer.Create(p, 640, 360, 2997) != 0) return 3;
  std::printf("%d %d\n", layer.m_bitmapWidth, layer.m_bitmapHeight);
  const int64_t t0 = 123456789;
  for (int f = 0; f < 300; ++f) {
    layer.UpdatePosition(t0 + int64_t(f) * 333667, false);
    std::printf("%d %d %d %d %d %d %d %d %d\n", layer.m_started, layer.m_visible, layer.m_outOfView, layer.m_destX,
                layer.m_destY, layer.m_srcX, layer.m_srcY, layer.m_width, layer.m_height);
  }
  return 0;
}
