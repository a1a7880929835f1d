// Draws one scene of rules_model.py on the software device: reads the
// scene file, writes the target's bytes (or, for mode 3, the UNORM bytes of
// the floats given).
#include <cstdio>
#include <vector>

#include "graphics/d3d10_raster.h"
#include "scene.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  int32_t h[8];
  if (std::fread(h, 4, 8, f) != 8) return 2;
  const int mode = h[0], w = h[1], ht = h[2], sampler = h[3], tw = h[4], th = h[5], n = h[6];
  if (w <= 0 || ht <= 0 || w > 4096 || ht > 4096 || tw < 0 || th < 0 || tw > 4096 || th > 4096 || n < 0 ||
      n > (1 << 20))
    return 2;
  std::vector<float> verts(size_t(n) * 5);
  std::vector<uint8_t> tex(size_t(tw) * th * 4), init(size_t(w) * ht * 4);
  float colour[4];
  if (std::fread(verts.data(), 4, verts.size(), f) != verts.size() || std::fread(tex.data(), 1, tex.size(), f) != tex.size() ||
      std::fread(init.data(), 1, init.size(), f) != init.size() || std::fread(colour, 4, 4, f) != 4)
    return 2;
  std::fclose(f);
  std::vector<uint8_t> out;
  if (mode == 3) {
    for (size_t i = 0; i < size_t(n) * 5; ++i) out.push_back(velk::d3d10::to_unorm(verts[i]));
  } else {
    d3d10test::Scene scene;
    if (!scene.Open(w, ht, init.data())) return 3;
    ID3D10Texture2D* t = tw ? scene.Texture(tw, th, tex.data()) : nullptr;
    const char* technique = mode == 0 ? "count" : mode == 1 ? "sample" : "blend";
    const bool ok = scene.Draw(technique, verts, D3D10_PRIMITIVE_TOPOLOGY(h[7]), t, colour, sampler);
    if (t) t->Release();
    if (!ok) return 3;
    out = scene.Read();
  }
  FILE* o = std::fopen(argv[2], "wb");
  if (!o) return 2;
  std::fwrite(out.data(), 1, out.size(), o);
  std::fclose(o);
  return 0;
}
