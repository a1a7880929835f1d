// The two headers of a BMP file holding 32-bit B, G, R, A pixels with the
// top row first (a negative height), as the snapshot writers lay it out.
// C++ only.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#include <cstring>

#include "wingdi.h"

namespace velk::bmp {

inline constexpr DWORD kHeaderBytes = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);

struct Headers {
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER info;
};

// The headers of a width x height picture, rows of width x 4 bytes.
inline Headers TopDown32(int32_t width, int32_t height) {
  const DWORD image = DWORD(uint64_t(uint32_t(width)) * uint32_t(height) * 4);
  Headers h{};
  h.file.bfType = 0x4D42;  // "BM"
  h.file.bfSize = kHeaderBytes + image;
  h.file.bfOffBits = kHeaderBytes;
  h.info.biSize = sizeof(BITMAPINFOHEADER);
  h.info.biWidth = width;
  h.info.biHeight = -height;
  h.info.biPlanes = 1;
  h.info.biBitCount = 32;
  h.info.biCompression = BI_RGB;
  h.info.biSizeImage = image;
  return h;
}

// The two headers as they stand in a file: kHeaderBytes bytes at `out`.
inline void Write(const Headers& h, uint8_t* out) {
  std::memcpy(out, &h.file, sizeof h.file);
  std::memcpy(out + sizeof h.file, &h.info, sizeof h.info);
}

}  // namespace velk::bmp

#endif  // __cplusplus
