// GDI+ helpers for tests: the encoder of a MIME type, found the way the
// image processor finds it (count, size, read all, first exact match).
#pragma once

#include <string>
#include <vector>

#include "gdiplus.h"

namespace velktest {

inline bool EncoderFor(const char16_t* mime, CLSID* clsid) {
  UINT num = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&num, &size) != Gdiplus::Ok || size == 0) return false;
  std::vector<BYTE> buf(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
  if (Gdiplus::GetImageEncoders(num, size, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < num; ++i)
    if (std::u16string(codecs[i].MimeType) == mime) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  return false;
}

}  // namespace velktest
