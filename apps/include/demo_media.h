// A generated moving pattern (YUY2) and a sine tone (interleaved 16-bit
// PCM) for the demos: plain bytes, no library types.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkdemo {

// One YUY2 picture of width x height (width even): diagonal luma bands and
// a bright square that move with the frame number, chroma varying across
// the picture.
inline void FillPattern(uint32_t width, uint32_t height, int frame, std::vector<uint8_t>& out) {
  out.resize(size_t(width) * height * 2);
  const int square = int(height / 4);
  const int sx = int((frame * 8) % (width > uint32_t(square) ? width - square : 1));
  const int sy = int(height / 3);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = out.data() + size_t(y) * width * 2;
    const bool inRows = int(y) >= sy && int(y) < sy + square;
    for (uint32_t x = 0; x + 1 < width; x += 2) {
      const bool inSquare = inRows && int(x) >= sx && int(x) < sx + square;
      const uint8_t luma =
          inSquare ? 235 : uint8_t(16 + ((x + y + uint32_t(frame) * 4) / 8 % 2) * 96 + (y * 64 / height));
      row[x * 2 + 0] = luma;
      row[x * 2 + 1] = uint8_t(64 + x * 128 / width);
      row[x * 2 + 2] = luma;
      row[x * 2 + 3] = uint8_t(64 + y * 128 / height);
    }
  }
}

// `count` interleaved 16-bit samples per channel of a `hz` tone at `rate`,
// starting at sample `first`.
inline void FillTone(uint32_t rate, uint32_t channels, double hz, int64_t first, int count,
                     std::vector<uint8_t>& out) {
  out.resize(size_t(count) * channels * 2);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < count; ++i) {
    const double t = double(first + i) / rate;
    const int16_t v = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * t)));
    for (uint32_t c = 0; c < channels; ++c) s[size_t(i) * channels + c] = v;
  }
}

}  // namespace velkdemo
