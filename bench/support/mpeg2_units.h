// MPEG-1/2 elementary streams for the MPEG video decoder's benchmarks: the
// stream cut into pictures (each with the headers in front of it), and the
// input type a demultiplexer would give for it.
#pragma once

#include <dvdmedia.h>
#include <streams.h>
#include <uuids.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace velk::bench {

inline bool IsMpegStartCode(const std::vector<uint8_t>& b, size_t i) {
  return b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// A new unit at a sequence, GOP or picture header once the current unit
// holds a picture.
inline std::vector<std::vector<uint8_t>> MpegPictureUnits(const std::vector<uint8_t>& es) {
  std::vector<std::vector<uint8_t>> units;
  size_t begin = 0;
  bool picture = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (!IsMpegStartCode(es, i)) continue;
    const uint8_t id = es[i + 3];
    if (picture && (id == 0xB3 || id == 0xB8 || id == 0x00)) {
      units.emplace_back(es.begin() + long(begin), es.begin() + long(i));
      begin = i;
      picture = false;
    }
    picture = picture || id == 0x00;
    i += 3;
  }
  units.emplace_back(es.begin() + long(begin), es.end());
  return units;
}

// MPEG2VIDEOINFO with the first unit's sequence header and its extension.
inline CMediaType Mpeg2InputType(const std::vector<uint8_t>& first) {
  size_t end = 4;
  while (end + 4 <= first.size() &&
         !(IsMpegStartCode(first, end) && (first[end + 3] == 0xB8 || first[end + 3] == 0)))
    ++end;
  std::vector<uint8_t> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + end);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
  info->cbSequenceHeader = DWORD(end);
  std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), first.data(), end);
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

}  // namespace velk::bench
