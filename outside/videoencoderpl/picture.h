// Raw input pictures (NV12, YUY2, P010) into the planar pictures the codec
// libraries take: 4:2:0 or 4:2:2, 8 bits or 16-bit samples of 10 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VideoEncoderPL {

struct PlanarFormat {
  int32_t kind = 0;  // HW_INPUT_*
  int32_t width = 0;
  int32_t height = 0;
  bool chroma422 = false;
  int bitDepth = 8;
};

// Bytes of one input picture of `kind` at width x height (0 for an unknown
// kind).
size_t InputPictureBytes(int32_t kind, int32_t width, int32_t height);

// Three planes, each sample 1 byte (8 bits) or 2 bytes (10 bits).
class PlanarPicture {
 public:
  // False for a format that cannot be converted (4:2:2 from a 4:2:0 input,
  // odd sizes, unknown kinds).
  bool Allocate(const PlanarFormat& f);
  // `src` holds InputPictureBytes of the format.
  void Convert(const uint8_t* src);

  uint8_t* plane(int i) { return m_planes[i].data(); }
  // Bytes per line.
  int stride(int i) const { return m_stride[i]; }

 private:
  template <class T>
  void ConvertTo(const uint8_t* src);

  PlanarFormat m_format;
  std::vector<uint8_t> m_planes[3];
  int m_stride[3] = {0, 0, 0};
};

}  // namespace VideoEncoderPL
