// Composes one video layer through the overlay mixer for mixer_model.py:
// reads the layer and its settings and one frame, writes the canvas
// (R,G,B,A rows).
#include <cstdio>
#include <cstring>
#include <vector>

#include "vlqvmr_convert.h"
#include "vlqvmr_mixer.h"

namespace {

uint32_t g_seed = 0;
uint32_t Seed() { return g_seed; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  // Canvas w, h; format, stride, matrix; colour mode, key, tolerance; HDR
  // kind, maximum luminance, contrast, brightness, saturation, tone
  // mapping; dither seed.
  int32_t n[15];
  if (std::fread(n, 4, 15, f) != 15) return 2;
  const int32_t w = n[0], h = n[1];
  if (w <= 0 || h <= 0 || w > 1024 || h > 1024) return 2;
  std::vector<uint8_t> frame;
  uint8_t chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) frame.insert(frame.end(), chunk, chunk + got);
  std::fclose(f);
  g_seed = uint32_t(n[14]);
  vlqvmr::SetDitherSeedSource(Seed);
  vlqvmr::CVelkD3dOverlayMixer* m = vlqvmr::NewOverlayMixer();
  if (!m) return 3;
  const vlqvmr::VMR_CANVAS canvas{0, w, h, 2500, 0};
  int rc = 0;
  VLQ_VMR_VIDEO_LAYER layer{};
  layer.dwKind = 1;
  layer.dwId = 7;
  layer.dwCreate = 1;
  layer.dwZOrder = 5;
  layer.dwWidth = w;
  layer.dwHeight = h;
  layer.dwFormat = n[2];
  layer.dwStride = n[3];
  layer.dwMatrix = n[4];
  const VLQ_VMR_HDR_PARAM hdr{n[8], n[9], n[10], n[11], n[12], n[13]};
  int64_t time = 400000;
  if (m->Initialize(&canvas) != 0 || m->SetLayer(VMR_LAYER_VIDEO, &layer) != 0) {
    rc = 3;
  } else if (n[5] != 0 && m->SetLayerColorMode(7, n[5], uint32_t(n[6]), uint32_t(n[7])) != 0) {
    rc = 4;
  } else if (n[8] != 0 && m->SetLayerHdrToSdr(7, &hdr) != 0) {
    rc = 4;
  } else if (m->PushFrame(7, frame.data(), int32_t(frame.size()), &time, 0) != 0) {
    rc = 5;
  } else if (m->SelectRenderTarget(1) != 0 || m->ClearTarget() != 0 || m->Compose(time, 0) != 0) {
    rc = 6;
  } else {
    void* data = nullptr;
    uint32_t pitch = 0;
    FILE* o = nullptr;
    if (m->MapCanvas(&data, &pitch) != 0 || !(o = std::fopen(argv[2], "wb"))) {
      rc = 2;
    } else {
      for (int y = 0; y < h; ++y) std::fwrite(static_cast<uint8_t*>(data) + size_t(y) * pitch, 1, size_t(w) * 4, o);
      std::fclose(o);
      m->UnmapCanvas();
    }
  }
  m->Destroy();
  return rc;
}
