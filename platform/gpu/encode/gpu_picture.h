// Raw input pictures (NV12, YUY2, P010, ARGB, planar 4:4:4) into the planar
// pictures the codec libraries take: 4:2:0, 4:2:2 or 4:4:4, 8 bits or
// 16-bit samples of 10 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::gpuenc {

// Input layouts. The first three keep the numbers of the hardware encoder
// library's input kinds.
enum InputKind : int32_t {
  kInputNV12 = 0,
  kInputYUY2 = 1,
  kInputP010 = 2,
  kInputARGB = 3,    // 4 bytes a pixel, B G R A in memory, rows top-down
  kInputYUV444 = 4,  // three full planes of 8 bits
};

struct PlanarFormat {
  int32_t kind = kInputNV12;
  int32_t width = 0;
  int32_t height = 0;
  bool chroma422 = false;
  bool chroma444 = false;
  int bitDepth = 8;
};

// Bytes of one tightly packed input picture of `kind` at width x height (0
// for an unknown kind).
size_t InputPictureBytes(int32_t kind, int32_t width, int32_t height);
// Bytes per row of the first plane of `kind` (0 for an unknown kind).
size_t InputRowBytes(int32_t kind, int32_t width);

// Three planes, each sample 1 byte (8 bits) or 2 bytes (10 bits).
class PlanarPicture {
 public:
  // False for a format that cannot be converted (4:2:2 or 4:4:4 from a
  // 4:2:0 input, odd sizes, unknown kinds).
  bool Allocate(const PlanarFormat& f);
  // `src` holds one input picture of the format whose rows are `pitch`
  // bytes apart (0: tightly packed); the planes of the semi-planar and
  // planar kinds follow each other at pitch x height.
  void Convert(const uint8_t* src, size_t pitch = 0);

  // An 8-bit NV12 picture taken as it lies (two planes, no copy), for an
  // encoder that reads NV12 itself; Allocate or Convert end it.
  void WrapNV12(uint8_t* luma, uint8_t* chroma, int pitch);
  bool IsWrappedNV12() const { return m_wrapped[0] != nullptr; }

  uint8_t* plane(int i) { return m_wrapped[0] ? m_wrapped[i] : m_planes[i].data(); }
  // Bytes per line.
  int stride(int i) const { return m_wrapped[0] ? m_wrappedPitch : m_stride[i]; }
  const PlanarFormat& format() const { return m_format; }

 private:
  template <class T>
  void ConvertTo(const uint8_t* src, size_t pitch);

  PlanarFormat m_format;
  std::vector<uint8_t> m_planes[3];
  int m_stride[3] = {0, 0, 0};
  uint8_t* m_wrapped[3] = {nullptr, nullptr, nullptr};
  int m_wrappedPitch = 0;
};

}  // namespace velk::gpuenc
