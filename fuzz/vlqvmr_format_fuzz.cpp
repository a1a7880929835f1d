// The video renderer's reading of what upstream hands it: a connection
// type's format block (VideoInfo or VideoInfo2, any subtype), the layout of
// the video in a window of any size, and the main layer's crop cut out of a
// sample of any length, whose planes are read to their last byte.
//
// Input: byte 0 picks the subtype (mod 8, UYVY last) and bit 3 the format
// type; bytes 1..16 are the crop (four little-endian int32), 17..24 a
// window size (two int32), 25..28 the sample length (mod 1 MiB); the rest
// is the format block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dvdmedia.h"
#include "renderer.h"

namespace {

int32_t Int(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 29) return 0;
  static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32,
                                          &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_P010,  &MEDIASUBTYPE_P210,
                                          &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_UYVY};
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(kSubtypes[data[0] % 8]);
  mt.SetFormatType((data[0] & 8) ? &FORMAT_VideoInfo : &FORMAT_VideoInfo2);
  if (size > 29) mt.SetFormat(data + 29, ULONG(size - 29));
  vlqvmr::VmrFormat f;
  if (FAILED(vlqvmr::DeriveFormat(mt, &f))) return 0;
  const vlqvmr::VmrViewport v =
      vlqvmr::LayoutViewport(data[0] >> 4 & 3, data[0] >> 6 & 1, f.aspectX, f.aspectY, Int(data + 17), Int(data + 21));
  if (v.w < 0 || v.h < 0) __builtin_trap();
  const int32_t crop[4] = {Int(data + 1), Int(data + 5), Int(data + 9), Int(data + 13)};
  std::vector<uint8_t> sample(uint32_t(Int(data + 25)) % (1u << 20));
  const uint8_t *plane0 = nullptr, *plane1 = nullptr;
  if (!vlqvmr::CropPlanes(sample.data(), int32_t(sample.size()), f, crop, &plane0, &plane1)) return 0;
  // What a video layer of the crop's size reads from each plane: its rows,
  // each as long as its width needs (chroma in pairs, 4:2:0 rows halved).
  const int64_t w = int64_t(crop[2]) - crop[0] + 1, h = int64_t(crop[3]) - crop[1] + 1, pairs = (w + 1) / 2;
  int64_t lumaRow = 0, chromaRow = 0, chromaRows = 0;
  switch (f.inputFormat) {
    case VMR_INPUT_YUY2: lumaRow = pairs * 4; break;
    case VMR_INPUT_RGB24: lumaRow = w * 3; break;
    case VMR_INPUT_NV12: lumaRow = w, chromaRow = pairs * 2, chromaRows = (h + 1) / 2; break;
    case VMR_INPUT_P010: lumaRow = w * 2, chromaRow = pairs * 4, chromaRows = (h + 1) / 2; break;
    case VMR_INPUT_P210: lumaRow = w * 2, chromaRow = pairs * 4, chromaRows = h; break;
    default: lumaRow = w * 4; break;
  }
  volatile uint8_t sink = plane0[(h - 1) * f.rowBytes + lumaRow - 1];
  if (chromaRows) sink = sink + plane1[(chromaRows - 1) * f.rowBytes + chromaRow - 1];
  (void)sink;
  return 0;
}
