// The image codecs behind GDI+: BMP (our own), PNG (libpng), JPEG
// (libjpeg-turbo) and TIFF (libtiff), between file bytes and 32-bit ARGB
// rows. Every read is bounds-checked; a damaged or truncated file is an
// error, never a partial picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::gdip {

enum class Codec { Bmp, Png, Jpeg, Tiff };

// Pixels as 0xAARRGGBB values (bytes B, G, R, A in memory), top row first.
struct Decoded {
  int width = 0;
  int height = 0;
  Codec codec = Codec::Bmp;
  std::vector<uint32_t> argb;
};

enum class DecodeResult { Ok, UnknownFormat, Damaged, TooLarge };

// The largest picture decoded, in pixels.
constexpr int64_t kMaxDecodedPixels = int64_t(1) << 25;

DecodeResult decode_image(const uint8_t* data, size_t size, Decoded& out);

// Encodes width x height pixels (rows `stride` pixels apart); quality is
// for JPEG (1..100). False when the encoder fails.
bool encode_image(Codec codec, int width, int height, const uint32_t* argb, size_t stride, int quality,
                  std::string& out);

}  // namespace velk::gdip
