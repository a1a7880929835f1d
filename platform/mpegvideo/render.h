// Renders a decoded picture (planar 4:2:0, 4:2:2 or 4:4:4 in a frame slot)
// into an output buffer: YUY2, YV12, RGB32/24/565/555/444 and RGB8, with
// half width and height, field select, a vertical deinterlace filter and
// the picture adjustment tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg_video_engine.h"

namespace mpegvideo {

struct SourcePicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int yStride = 0;
  int cStride = 0;
  int width = 0;   // luma samples per row and rows held
  int height = 0;
  int cWidth = 0;
  int cHeight = 0;
  int chromaFormat = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  bool interlaced = false;  // chroma rows alternate fields
};

// Picture adjustment: brightness, contrast, the two chroma offsets and
// saturation, each -128..128 (0 neutral).
struct Adjustment {
  int brightness = 0;
  int contrast = 0;
  int cb = 0;
  int cr = 0;
  int saturation = 0;
  bool Neutral() const { return !brightness && !contrast && !cb && !cr && !saturation; }
};

struct RenderTarget {
  DWORD format = 0;   // EMPEG_FORMAT_
  int width = 0;      // output width and height
  int height = 0;
  long stride = 0;    // bytes per row
  size_t offset = 0;  // of the first pixel
  bool halfWidth = false;
  bool halfHeight = false;
  int field = EMPEG_FIELD_FRAME;
  bool deinterlace = false;
};

// Bytes the target needs in its buffer; 0 when the target cannot be
// rendered (no conversion, bad sizes, stride too small).
uint64_t RequiredBytes(const RenderTarget& t);

// EMPEG_RENDER_OK, or EMPEG_RENDER_BAD_GEOMETRY when the target does not
// fit cb bytes or has no conversion.
int RenderPicture(const SourcePicture& src, const RenderTarget& t, const Adjustment& adj, uint8_t* buf, size_t cb);

// The RGB8 colour table (BGRX, 256 entries; 0 to 9 and 246 to 255 zero).
const uint8_t* Rgb8Palette();

}  // namespace mpegvideo
