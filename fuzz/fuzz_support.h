// Small helpers the harnesses share: a generator that turns a few bytes of
// the input into piece sizes and times, and a runtime root for harnesses
// whose code writes files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velkfuzz {

// splitmix64: the same seed gives the same pieces, so a saved input
// replays exactly.
class Rng {
 public:
  explicit Rng(uint64_t seed) : m_s(seed) {}
  uint64_t Next() {
    uint64_t z = (m_s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [lo, hi].
  uint64_t Range(uint64_t lo, uint64_t hi) { return lo + Next() % (hi - lo + 1); }
  bool OneIn(unsigned n) { return Next() % n == 0; }

 private:
  uint64_t m_s;
};

// Points VELK_ROOT at a fresh folder under /tmp unless it is set, so the
// files a harness's code writes stay out of the developer's root.
// The engines' inputs: stream bytes, then five setting bytes (a seed of
// two for the generator, three for the harness). False when the input is
// too short or too long to use.
struct EngineInput {
  const uint8_t* cfg = nullptr;  // the five setting bytes
  size_t n = 0;                  // stream bytes before them
  bool Read(const uint8_t* data, size_t size) {
    if (size < 6 || size > (1u << 20)) return false;
    cfg = data + size - 5;
    n = size - 5;
    return true;
  }
  uint64_t Seed() const { return uint64_t(cfg[0]) << 8 | cfg[1]; }
};

// Inputs whose last byte is a setting: the bytes before it, copied to a
// buffer of their exact size so a read past the end is seen, and the byte.
struct KnobInput {
  std::vector<uint8_t> bytes;
  uint8_t knob = 0;
  bool Read(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return false;
    knob = data[size - 1];
    bytes.assign(data, data + size - 1);
    return true;
  }
};

inline void UsePrivateRoot() {
  if (std::getenv("VELK_ROOT")) return;
  char tmpl[] = "/tmp/velk-fuzz-XXXXXX";
  if (const char* dir = mkdtemp(tmpl)) setenv("VELK_ROOT", dir, 1);
}

}  // namespace velkfuzz
