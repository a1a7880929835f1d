// The image decoders behind GDI+ (BMP, PNG, JPEG, TIFF), fed whole files:
// a decode either fails or gives exactly width x height pixels within the
// size limit.
#include <cstdint>
#include <cstdlib>

#include "graphics/gdip_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::gdip::Decoded out;
  if (velk::gdip::decode_image(data, size, out) == velk::gdip::DecodeResult::Ok) {
    if (out.width <= 0 || out.height <= 0 || (int64_t)out.width * out.height > velk::gdip::kMaxDecodedPixels ||
        out.argb.size() != (size_t)out.width * out.height)
      abort();
    // Whatever was read can be written again.
    std::string bmp;
    if (!velk::gdip::encode_image(velk::gdip::Codec::Bmp, out.width, out.height, out.argb.data(), (size_t)out.width, 75,
                                  bmp))
      abort();
  } else if (!out.argb.empty()) {
    abort();
  }
  return 0;
}
