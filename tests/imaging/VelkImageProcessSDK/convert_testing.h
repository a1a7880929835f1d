// Small pictures for the conversion tests: B, G, R, A bytes, top row first,
// rows width x 4 apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "VelkImageProcessor.h"

namespace imconvtest {

// Four single bytes leave no padding, so a row of Px is the packed B, G, R, A layout that bytes()
// and FromBytes rely on.
struct Px {
  BYTE b, g, r, a;
  bool operator==(const Px&) const = default;
};

// The casts keep the low 8 bits, so 256 gives 0 and -1 gives 255.
inline Px Grey(int v, int a = 255) { return Px{(BYTE)v, (BYTE)v, (BYTE)v, (BYTE)a}; }

inline std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << int(p.b) << "," << int(p.g) << "," << int(p.r) << "," << int(p.a) << ")";
}

struct Picture {
  LONG width = 0, height = 0;
  std::vector<Px> px;  // row after row

  Picture() = default;
  // The pixels are taken as they come: p must hold w x h of them, or at() indexes past the end.
  Picture(LONG w, LONG h, std::vector<Px> p) : width(w), height(h), px(std::move(p)) {}
  Picture(LONG w, LONG h, Px fill) : width(w), height(h), px((size_t)w * h, fill) {}

  // No bounds check. The index is worked out in size_t, so a large picture does not overflow LONG.
  Px& at(LONG x, LONG y) { return px[(size_t)y * width + x]; }
  const Px& at(LONG x, LONG y) const { return px[(size_t)y * width + x]; }
  BYTE* bytes() { return px.empty() ? nullptr : reinterpret_cast<BYTE*>(px.data()); }
  const BYTE* bytes() const { return px.empty() ? nullptr : reinterpret_cast<const BYTE*>(px.data()); }
  bool operator==(const Picture&) const = default;

  // p must hold w x h x 4 bytes with no gap between rows; for an empty picture it is not read and
  // may be null.
  static Picture FromBytes(LONG w, LONG h, const BYTE* p) {
    Picture out(w, h, Px{});
    if (!out.px.empty()) std::memcpy(out.px.data(), p, out.px.size() * 4);
    return out;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Picture& p) {
  os << p.width << "x" << p.height << " {";
  for (size_t i = 0; i < p.px.size(); ++i) os << (i ? " " : "") << p.px[i];
  return os << "}";
}

// Random bytes in every channel, alpha included.
inline Picture Noise(LONG w, LONG h, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p(w, h, Px{});
  // Braces evaluate left to right, so the four draws go to B, G, R, A in that order and a seed
  // gives the same picture each time.
  for (Px& q : p.px) q = Px{(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), (BYTE)rng()};
  return p;
}

}  // namespace imconvtest
