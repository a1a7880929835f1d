// The decoder's video output: the media types it offers, the format code
// and geometry the engine renders with, and the RGB8 palette.
#pragma once

#include <dxva.h>
#include <streams.h>

#include <cstdint>

#include "sequence.h"

namespace vlqvdec {

// Output format codes; the odd one of a pair is top-down.
enum FormatCode : int32_t {
  kFormatYuy2 = 1,
  kFormatUyvy = 2,
  kFormatYv12 = 3,
  kFormatRgb24 = 4,
  kFormatRgb32 = 6,
  kFormatRgb565 = 8,
  kFormatRgb555 = 10,
  kFormatRgb444 = 12,
  kFormatRgb8 = 14,
  kFormatOther = 16,
};

struct OutputGeometry {
  int32_t code = 0;
  int32_t stride = 0;
  int32_t target_offset = 0;
};

// The code and geometry of an accepted output type (VIDEOINFOHEADER or
// VIDEOINFOHEADER2); false when its format block is not one of them.
bool OutputGeometryOf(const AM_MEDIA_TYPE& mt, OutputGeometry* g);

// What the type list depends on.
struct OutputChoices {
  bool overlay = false;          // overlay hardware found
  bool dxva_allowed = false;     // the DXVA entries may be offered
  bool double_rate = false;      // two samples per interlaced picture
  bool enable_video_info = true; // positions 7 and up offered
  bool screen_saver = false;     // the screen-blanking program is running
  const RGBQUAD* system_palette = nullptr;  // 256 entries; 0-9 and 246-255 used
  const RGBQUAD* fixed_palette = nullptr;   // 256 entries; 10-245 used
};

// Output type `position` built on the input type `input`: S_OK,
// VFW_S_NO_MORE_ITEMS past the list, E_INVALIDARG for a negative position,
// E_OUTOFMEMORY.
HRESULT OutputTypeAt(int position, const CMediaType& input, const SequenceRecord& rec, const OutputChoices& c,
                     CMediaType* out);

// A VIDEOINFOHEADER2 output type brought up to the record in place (sizes,
// duration, control flags, bitmap header, sample size).
HRESULT UpdateVih2Type(CMediaType* mt, const SequenceRecord& rec, bool double_rate);

// The RGB8 palette: entries 10 to 245 of the engine's fixed colours
// between the system's 20 (either may be null: zeros).
void BuildPalette(const RGBQUAD* system_palette, const RGBQUAD* fixed, RGBQUAD out[256]);

// Bytes of a DIB of that size (rows rounded up to 4 bytes), in 64 bits.
uint64_t DibBytes(int64_t width, int64_t height, int bit_count);

}  // namespace vlqvdec
