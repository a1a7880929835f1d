/*
 * Translates between DirectShow video types and what the decoder renders, in both directions.
 * OutputTypeAt picks a row from one of two fixed tables and builds a complete media type from it
 * and the sequence record; UpdateVih2Type rewrites an existing type when the record changes, and
 * the two share FillBitmap, AlignHeight and BitRateOf so that their sizes agree. OutputGeometryOf
 * goes the other way and reads a format code, stride and start offset out of a type. The tables
 * are constant and nothing is remembered between calls.
 */
#include "output_types.h"

#include <dvdmedia.h>
#include <uuids.h>

#include <cstring>
#include <new>

namespace vlqvdec {

namespace {

// The block size is tested before the cast, and the two out parameters are written only when a
// header is returned. `header_end` is where colour masks would begin.
const BITMAPINFOHEADER* BitmapOf(const AM_MEDIA_TYPE& mt, const RECT** target, size_t* header_end) {
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    *target = &v->rcTarget;
    *header_end = sizeof(VIDEOINFOHEADER);
    return &v->bmiHeader;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    *target = &v->rcTarget;
    *header_end = sizeof(VIDEOINFOHEADER2);
    return &v->bmiHeader;
  }
  return nullptr;
}

// Fallback for subtypes that OutputGeometryOf does not list: the bit count decides, and at 16 bits
// the colour masks do. Masks are read only if all 12 bytes lie inside the block; without a match
// the format counts as RGB555.
int32_t CodeFromBitmap(const AM_MEDIA_TYPE& mt, const BITMAPINFOHEADER& bi, size_t header_end) {
  switch (bi.biBitCount) {
    case 16: {
      if (bi.biCompression == BI_BITFIELDS && mt.cbFormat >= header_end + 12) {
        DWORD m[3];
        std::memcpy(m, mt.pbFormat + header_end, sizeof m);
        if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) return kFormatRgb565;
        if (m[0] == 0x0F00 && m[1] == 0x00F0 && m[2] == 0x000F) return kFormatRgb444;
      }
      return kFormatRgb555;
    }
    case 24:
      return kFormatRgb24;
    case 32:
      return kFormatRgb32;
    default:
      return kFormatOther;
  }
}

}  // namespace

uint64_t DibBytes(int64_t width, int64_t height, int bit_count) {
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  // Rows are rounded up to 32 bits: 5 pixels at 24 bits are 120 bits, rounded to 128, so 16 bytes.
  // For YV12 the 12 bits are an average over all planes: 720 x 480 gives 1080 x 480 = 518400.
  const uint64_t row = ((uint64_t(width) * uint64_t(bit_count) + 31) & ~uint64_t(31)) / 8;
  return row * uint64_t(height);
}

bool OutputGeometryOf(const AM_MEDIA_TYPE& mt, OutputGeometry* g) {
  const RECT* target = nullptr;
  size_t header_end = 0;
  const BITMAPINFOHEADER* bi = BitmapOf(mt, &target, &header_end);
  if (!bi) return false;
  // The subtype takes precedence over the bitmap header. For RGB codes a height of zero or less
  // then selects the top-down code, so kFormatRgb32 (6) becomes 7.
  int32_t code;
  if (mt.subtype == MEDIASUBTYPE_YUY2)
    code = kFormatYuy2;
  else if (mt.subtype == MEDIASUBTYPE_UYVY)
    code = kFormatUyvy;
  else if (mt.subtype == MEDIASUBTYPE_YV12)
    code = kFormatYv12;
  else if (mt.subtype == MEDIASUBTYPE_RGB24)
    code = kFormatRgb24;
  else if (mt.subtype == MEDIASUBTYPE_RGB32)
    code = kFormatRgb32;
  else if (mt.subtype == MEDIASUBTYPE_RGB565)
    code = kFormatRgb565;
  else if (mt.subtype == MEDIASUBTYPE_RGB555)
    code = kFormatRgb555;
  else if (mt.subtype == MEDIASUBTYPE_RGB8)
    code = kFormatRgb8;
  else
    code = CodeFromBitmap(mt, *bi, header_end);
  // Packed YUV codes have one orientation; RGB ones split by the height's sign.
  if (code >= kFormatRgb24 && bi->biHeight <= 0) code += 1;
  g->code = code;
  const int64_t h = bi->biHeight < 0 ? -int64_t(bi->biHeight) : int64_t(bi->biHeight);
  // Planar YV12 rows are the luma rows: two thirds of the bytes per line.
  const int64_t per_line = h == 0 ? 0 : code == kFormatYv12 ? int64_t(bi->biSizeImage) * 2 / (3 * h)
                                                            : int64_t(bi->biSizeImage) / h;
  // The stride comes from biSizeImage, not biWidth, so padding in the rows is counted. YV12 at 720
  // x 480 with 518400 bytes gives 518400 * 2 / 1440 = 720. A zero height gives 0 instead of a
  // division by zero.
  g->stride = h == 0 ? 0 : int32_t((per_line + 3) & ~int64_t(3));
  const bool empty = target->right <= target->left || target->bottom <= target->top;
  // For YUY2 with left 16, top 2 and stride 1440 this is (16 * 16 + 7) / 8 = 32 plus 2880, so 2912
  // bytes. An empty target rectangle means the picture starts at 0.
  g->target_offset =
      empty ? 0 : int32_t((int64_t(bi->biBitCount) * target->left + 7) / 8 + int64_t(g->stride) * target->top);
  return true;
}

// ---------------------------------------------------------------------------

namespace {

enum class Block { kVih, kVih2 };

// One row of an offer list. OutputTypeAt uses row numbers directly (the first 4 rows skipped
// without DXVA, row 10 or 7 swapped by chroma), so inserting or moving a row means changing those
// numbers as well.
struct Entry {
  const GUID* subtype;
  WORD bits;
  DWORD compression;
  Block block;
  DWORD masks[3];  // all 0: none written
  bool palette;
  bool dxva;
  bool screen_saver;
};

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kYv12 = MAKEFOURCC('Y', 'V', '1', '2');

// With overlay hardware; entry 10 is chosen by the chroma format.
const Entry kOverlayList[] = {
    {&DXVA_ModeMPEG2_C, 16, kYuy2, Block::kVih2, {}, false, true, false},
    {&DXVA_ModeMPEG2_D, 16, kYuy2, Block::kVih2, {}, false, true, false},
    {&DXVA_ModeMPEG2_A, 16, kYuy2, Block::kVih2, {}, false, true, false},
    {&DXVA_ModeMPEG2_B, 16, kYuy2, Block::kVih2, {}, false, true, false},
    {&MEDIASUBTYPE_YUY2, 16, kYuy2, Block::kVih2, {}, false, false, false},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, Block::kVih2, {}, false, false, false},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, Block::kVih2, {}, false, false, false},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, Block::kVih2, {0xF800, 0x07E0, 0x001F}, false, false, false},
    {&MEDIASUBTYPE_RGB555, 16, BI_RGB, Block::kVih2, {}, false, false, false},
    {&MEDIASUBTYPE_RGB8, 8, BI_RGB, Block::kVih2, {}, true, false, false},
    {&MEDIASUBTYPE_YV12, 12, kYv12, Block::kVih2, {}, false, false, false},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, Block::kVih, {0xFF0000, 0xFF00, 0xFF}, false, false, true},
};
const Entry kOverlayYuy2 = {&MEDIASUBTYPE_YUY2, 16, kYuy2, Block::kVih2, {}, false, false, false};

// Without overlay hardware; entry 7 is chosen by the chroma format.
const Entry kPlainList[] = {
    {&MEDIASUBTYPE_YUY2, 16, kYuy2, Block::kVih2, {}, false, false, false},
    {&MEDIASUBTYPE_YUY2, 16, kYuy2, Block::kVih, {0xFF00FF, 0xFF00, 0xFF000000}, false, false, false},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, Block::kVih, {0xFF0000, 0xFF00, 0xFF}, false, false, false},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, Block::kVih, {0xFF0000, 0xFF00, 0xFF}, false, false, false},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, Block::kVih, {0xF800, 0x07E0, 0x001F}, false, false, false},
    {&MEDIASUBTYPE_RGB555, 16, BI_RGB, Block::kVih, {0x7C00, 0x03E0, 0x001F}, false, false, false},
    {&MEDIASUBTYPE_RGB8, 8, BI_RGB, Block::kVih, {}, true, false, false},
    {&MEDIASUBTYPE_YV12, 12, kYv12, Block::kVih, {}, false, false, false},
};
const Entry kPlainYuy2 = {&MEDIASUBTYPE_YUY2, 16, kYuy2, Block::kVih2, {}, false, false, false};

// Halves are rounded up: 333667 becomes 166834.
LONGLONG OfferedDuration(const SequenceRecord& rec, bool double_rate) {
  return double_rate ? (rec.avg_time_per_frame + 1) / 2 : rec.avg_time_per_frame;
}

// Writes every field of the header, with a positive height and no palette count. Callers that need
// a top-down height, an aligned height or a palette must set it afterwards.
void FillBitmap(BITMAPINFOHEADER* bi, const SequenceRecord& rec, WORD bits, DWORD compression) {
  bi->biSize = sizeof(BITMAPINFOHEADER);
  bi->biWidth = rec.output_width;
  bi->biHeight = rec.output_height;
  bi->biPlanes = 1;
  bi->biBitCount = bits;
  bi->biCompression = compression;
  bi->biXPelsPerMeter = rec.x_pels_per_metre;
  bi->biYPelsPerMeter = rec.y_pels_per_metre;
  const uint64_t size = DibBytes(rec.output_width, rec.output_height, bits);
  bi->biSizeImage = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(size);
  bi->biClrUsed = 0;
  bi->biClrImportant = 0;
}

DWORD BitRateOf(DWORD size_image, LONGLONG duration) {
  if (duration <= 0) return 0;
  // 80000000 is 8 bits times the 10000000 units of 100 ns in a second. 829440 bytes at 400000
  // units give 165888000 bits per second. The product of any 32-bit size fits in 64 bits; only the
  // result needs the cap.
  const uint64_t r = (uint64_t(size_image) * 80000000ull + uint64_t(duration) / 2) / uint64_t(duration);
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(r);
}

// DXVA surfaces have heights in whole macroblocks.
void AlignHeight(BITMAPINFOHEADER* bi, RECT* source) {
  const LONG h = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
  if (h % 16 == 0) return;
  // Grows away from zero whatever the sign: 1080 becomes 1088 and -1080 becomes -1088, with the
  // source rectangle following by the same 8 lines.
  const LONG grow = 16 - h % 16;
  bi->biHeight = bi->biHeight < 0 ? bi->biHeight - grow : bi->biHeight + grow;
  source->bottom += grow;
}

}  // namespace

HRESULT OutputTypeAt(int position, const CMediaType& input, const SequenceRecord& rec, const OutputChoices& c,
                     CMediaType* out) {
  if (position < 0) return E_INVALIDARG;
  // The limit applies to the position, not the table row: without DXVA, positions 0 to 6 still
  // reach overlay rows 4 to 10.
  if (!c.enable_video_info && position >= 7) return VFW_S_NO_MORE_ITEMS;
  const Entry* e;
  if (c.overlay) {
    const int index = c.dxva_allowed ? position : position + 4;
    if (index >= int(sizeof kOverlayList / sizeof kOverlayList[0])) return VFW_S_NO_MORE_ITEMS;
    e = &kOverlayList[index];
    if (index == 10 && rec.chroma_code != 1) e = &kOverlayYuy2;
    // Ending the list here hides nothing else, because this is the last row.
    if (e->screen_saver && !c.screen_saver) return VFW_S_NO_MORE_ITEMS;
  } else {
    if (position >= int(sizeof kPlainList / sizeof kPlainList[0])) return VFW_S_NO_MORE_ITEMS;
    e = &kPlainList[position];
    if (position == 7 && rec.chroma_code != 1) e = &kPlainYuy2;
  }

  const bool masks = e->masks[0] || e->masks[1] || e->masks[2];
  const size_t head = e->block == Block::kVih2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
  // A palette takes 1024 bytes after the header, masks 12. A row with a palette never gets masks,
  // even if it had some.
  const size_t size = head + (e->palette ? 256 * sizeof(RGBQUAD) : masks ? 3 * sizeof(DWORD) : 0);

  CMediaType mt;
  if (FAILED(mt.Set(input))) return E_OUTOFMEMORY;
  // The input's own VIDEOINFOHEADER2 part carries over into a VIDEOINFOHEADER2.
  const bool keep = input.majortype == MEDIATYPE_Video && input.formattype == FORMAT_MPEG2Video &&
                    e->block == Block::kVih2 && input.cbFormat >= sizeof(VIDEOINFOHEADER2);
  BYTE* block = new (std::nothrow) BYTE[size];
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, size);
  // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so its front can be copied as it is. Fields not
  // assigned below, such as dwCopyProtectFlags, thus keep the input's values; otherwise they stay
  // zero.
  if (keep) std::memcpy(block, input.pbFormat, sizeof(VIDEOINFOHEADER2));
  BOOL set = mt.SetFormat(block, ULONG(size));
  delete[] block;
  if (!set) return E_OUTOFMEMORY;

  const RECT rect = {0, 0, rec.output_width, rec.output_height};
  const LONGLONG duration = OfferedDuration(rec, c.double_rate);
  BITMAPINFOHEADER* bi;
  if (e->block == Block::kVih2) {
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
    v->rcSource = rect;
    v->AvgTimePerFrame = duration;
    bi = &v->bmiHeader;
    FillBitmap(bi, rec, e->bits, e->compression);
    if (e->dxva) AlignHeight(bi, &v->rcSource);
    // Must follow AlignHeight, so that the target gets the enlarged rectangle too.
    v->rcTarget = v->rcSource;
    // Uses the full picture duration even when AvgTimePerFrame above was halved for double rate.
    v->dwBitRate = BitRateOf(bi->biSizeImage, rec.avg_time_per_frame);
    v->dwBitErrorRate = 0;
    v->dwInterlaceFlags = AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOrWeave;
    v->dwPictAspectRatioX = DWORD(rec.aspect_x);
    v->dwPictAspectRatioY = DWORD(rec.aspect_y);
    v->dwControlFlags = DWORD(rec.control_flags);
    v->dwReserved2 = 0;
    mt.SetFormatType(&FORMAT_VideoInfo2);
  } else {
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
    v->rcSource = v->rcTarget = rect;
    v->AvgTimePerFrame = duration;
    bi = &v->bmiHeader;
    FillBitmap(bi, rec, e->bits, e->compression);
    v->dwBitRate = BitRateOf(bi->biSizeImage, rec.avg_time_per_frame);
    v->dwBitErrorRate = 0;
    mt.SetFormatType(&FORMAT_VideoInfo);
  }
  if (e->palette) {
    bi->biClrUsed = 256;
    BuildPalette(c.system_palette, c.fixed_palette, reinterpret_cast<RGBQUAD*>(mt.pbFormat + head));
  } else if (masks) {
    std::memcpy(mt.pbFormat + head, e->masks, sizeof e->masks);
  }
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(e->subtype);
  mt.SetTemporalCompression(FALSE);
  mt.SetSampleSize(e->dxva ? 4 : bi->biSizeImage);
  *out = mt;
  return S_OK;
}

// Works inside the existing block without resizing it, so masks or a palette behind the header
// survive. Bit count, compression, orientation and biClrUsed are saved first because FillBitmap
// overwrites them.
HRESULT UpdateVih2Type(CMediaType* mt, const SequenceRecord& rec, bool double_rate) {
  if (mt->formattype != FORMAT_VideoInfo2 || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER2))
    return E_INVALIDARG;
  auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat);
  v->rcSource = {0, 0, rec.output_width, rec.output_height};
  v->AvgTimePerFrame = (double_rate ? (rec.avg_time_per_frame + 1) / 2 : rec.avg_time_per_frame);
  v->dwControlFlags = DWORD(rec.control_flags);
  const WORD bits = v->bmiHeader.biBitCount;
  const DWORD compression = v->bmiHeader.biCompression;
  const bool top_down = v->bmiHeader.biHeight < 0;
  const DWORD clr = v->bmiHeader.biClrUsed;
  FillBitmap(&v->bmiHeader, rec, bits, compression);
  // The sign goes back before AlignHeight runs, which handles both orientations.
  if (top_down) v->bmiHeader.biHeight = -v->bmiHeader.biHeight;
  v->bmiHeader.biClrUsed = clr;
  const bool dxva = IsDxvaMpeg2Mode(mt->subtype);
  if (dxva) AlignHeight(&v->bmiHeader, &v->rcSource);
  v->rcTarget = v->rcSource;
  v->dwBitRate = BitRateOf(v->bmiHeader.biSizeImage, rec.avg_time_per_frame);
  mt->SetSampleSize(dxva ? 4 : v->bmiHeader.biSizeImage);
  return S_OK;
}

// ---------------------------------------------------------------------------

void BuildPalette(const RGBQUAD* system_palette, const RGBQUAD* fixed, RGBQUAD out[256]) {
  // Cleared first, so a range whose source pointer is null stays black.
  std::memset(out, 0, 256 * sizeof(RGBQUAD));
  if (system_palette) {
    for (int i = 0; i < 10; ++i) out[i] = system_palette[i];
    for (int i = 246; i < 256; ++i) out[i] = system_palette[i];
  }
  // 236 entries from index 10 end at 245, just short of the upper system range, so the two sources
  // never overlap.
  if (fixed) std::memcpy(out + 10, fixed + 10, 236 * sizeof(RGBQUAD));
}

}  // namespace vlqvdec
