// Frames of exactly their rows (no slack, one heap block a plane, starting
// one byte off the allocator's alignment) so that ASan's red zones catch any
// byte a kernel touches outside them.
#pragma once

#include <cstring>
#include <random>

#include "kernel_cases.h"

namespace vmrtest {

struct Frame {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<PlaneShape> shapes;
  Frame(Fmt f, int w, int h, uint8_t fill = 0) : shapes(Planes(f, w, h)) {
    for (const PlaneShape& s : shapes) blocks.emplace_back(1 + size_t(s.rowBytes) * s.rows, fill);
  }
  uint8_t* Plane(size_t i) { return blocks[i].data() + 1; }
  const uint8_t* Plane(size_t i) const { return blocks[i].data() + 1; }
  void Randomize(uint32_t seed) {
    std::mt19937 g(seed);
    for (auto& b : blocks)
      for (auto& x : b) x = uint8_t(g() >> 24);
  }
  bool operator==(const Frame& o) const { return blocks == o.blocks; }
  // Rows in reverse order, plane by plane.
  Frame Flipped() const {
    Frame f = *this;
    for (size_t i = 0; i < shapes.size(); ++i)
      for (int r = 0; r < shapes[i].rows; ++r)
        std::memcpy(f.Plane(i) + size_t(r) * shapes[i].rowBytes,
                    Plane(i) + size_t(shapes[i].rows - 1 - r) * shapes[i].rowBytes, size_t(shapes[i].rowBytes));
    return f;
  }
};

inline void RunOn(const Kernel& k, const Frame& in, Frame& out, int w, int rows, const Params& p,
                  const vlqvmr::KernelRows* rowsSet) {
  Io io{};
  for (size_t i = 0; i < in.shapes.size(); ++i) {
    io.in[i] = in.Plane(i);
    io.inStride[i] = in.shapes[i].rowBytes;
  }
  for (size_t i = 0; i < out.shapes.size(); ++i) {
    io.out[i] = out.Plane(i);
    io.outStride[i] = out.shapes[i].rowBytes;
  }
  k.run(io, w, rows, p, rowsSet);
}

}  // namespace vmrtest
