// Draws one layer through the presenter for techniques_model.py: reads the
// draw parameters and the layer's texels, writes the canvas (R,G,B,A rows).
#include <cstdio>
#include <cstring>
#include <vector>

#include "vlqvmr_presenter.h"

// Exit code 2 means bad arguments, a bad input file or an output that cannot be opened; 3 means
// the presenter failed.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  int32_t n[22];
  float x[9];
  // The input starts with 22 four-byte integers and 9 floats, 124 bytes in native byte order; w *
  // th * 4 texel bytes follow.
  if (std::fread(n, 4, 22, f) != 22 || std::fread(x, 4, 9, f) != 9) return 2;
  const int w = n[0], h = n[1], th = n[21];  // the layer may be shorter than the canvas
  // The sizes are checked before they are multiplied, which keeps the texel buffer within 4 MiB.
  if (w <= 0 || h <= 0 || w > 1024 || h > 1024 || th <= 0 || th > h) return 2;
  std::vector<uint8_t> texels(size_t(w) * th * 4);
  if (std::fread(texels.data(), 1, texels.size(), f) != texels.size()) return 2;
  std::fclose(f);
  vlqvmr::CVelkD3dPresenter p;
  if (p.CreateDevice(w, h, n[20], nullptr) != 0) return 3;
  p.m_background = uint32_t(n[19]);
  p.ClearTarget();
  ID3D10Texture2D* tex = nullptr;
  if (FAILED(p.CreateLayerTexture(w, th, &tex)) || p.UploadTexture(tex, texels.data(), w, th, w * 4, 0) != 0) return 3;
  p.m_colourSpace = n[2];
  p.m_sourceFormat = n[3];
  p.m_sourceWidth = n[4];
  p.m_toneMapping = n[6];
  p.m_maxLuminance = n[7];
  p.m_hdrContrast = n[8];
  p.m_hdrBrightness = n[9];
  p.m_hdrSaturation = n[10];
  p.m_adjustBrightness = n[11];
  p.m_adjustContrast = n[12];
  p.m_adjustSaturation = n[13];
  p.m_adjustHue = n[14];
  p.m_beautyFace = uint8_t(n[15]);
  p.m_softenSkin = n[16];
  p.m_whiteLevel = n[17];
  p.m_samplerPass = uint32_t(n[18]);
  p.m_layerAlpha = x[0];
  // x[0] is the alpha, x[1] to x[4] the key and x[5] to x[8] its deviation, four floats of 16
  // bytes each.
  std::memcpy(p.m_colourKey, x + 1, 16);
  std::memcpy(p.m_keyDeviation, x + 5, 16);
  p.DrawTexture(tex, nullptr, nullptr, uint32_t(n[5]));
  tex->Release();
  void* data = nullptr;
  uint32_t pitch = 0;
  if (p.MapCanvas(&data, &pitch) != 0) return 3;
  FILE* o = std::fopen(argv[2], "wb");
  if (!o) return 2;
  // A mapped row may be longer than w * 4 bytes, so rows are written singly and the output has no
  // padding.
  for (int y = 0; y < h; ++y) std::fwrite(static_cast<uint8_t*>(data) + size_t(y) * pitch, 1, size_t(w) * 4, o);
  std::fclose(o);
  p.m_readBack->Unmap(0);
  return 0;
}
