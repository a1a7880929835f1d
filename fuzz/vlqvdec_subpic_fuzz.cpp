// The DVD subpicture decoder beside the MPEG video engine: any bytes as
// subpicture data, taken in pieces, then mixed into a YUY2 and a YV12
// picture. The first byte: bits 0-3 the piece size (x 16, 0 whole),
// bit 4 a highlight over part of the picture, bit 5 a small picture
// (the rectangle cut by its edges).
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpeg_subpicture.h"
#include "mpeg_video_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t cfg = data[0];
  EMPEGSubpictureDecoder* d = EMPEGSubpictureDecoder::Create();
  if (!d) return 0;
  const LONG w = (cfg & 0x20) ? 64 : 720, h = (cfg & 0x20) ? 48 : 576;
  d->SetSize(w, h);
  BYTE palette[64];
  for (int i = 0; i < 64; ++i) palette[i] = BYTE(i * 37);
  d->SetPalette(palette, sizeof palette);
  if (cfg & 0x10) {
    BYTE hli[24] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 40, 0, 30, 0, 0x21, 0x43, 0xFF, 0x8F};
    d->SetHighlight(hli, sizeof hli);
  }
  const size_t piece = (cfg & 0x0F) ? size_t(cfg & 0x0F) * 16 : size;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    // Each piece in a buffer of its exact size.
    std::vector<BYTE> copy(data + at, data + at + n);
    d->TakeData(copy.data(), DWORD(copy.size()), 0, 0);
  }
  d->SetMixInterval(0, 400000);
  std::vector<BYTE> yuy2(size_t(w) * size_t(h) * 2, 0x80);
  d->Mix(yuy2.data(), DWORD(yuy2.size()), EMPEG_FORMAT_YUY2, w, h, w * 2);
  std::vector<BYTE> yv12(size_t(w) * size_t(h) * 3 / 2, 0x80);
  d->Mix(yv12.data(), DWORD(yv12.size()), EMPEG_FORMAT_YV12, w, h, w);
  d->Reset();
  EMPEGSubpictureDecoder::Destroy(d);
  return 0;
}
