// IImageOverlay::OverlayText: one line of text drawn with a GDI font into
// a 1-bit mask, whose set bits are blended into a copy of the current
// image in the text colour.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "renderers.h"

namespace VelkImageProcessSDK {

namespace {

// Draws text as one history operation: the renderer measures it, places it, draws it into a
// monochrome bitmap, reads the bits back as a mask and blends the text colour wherever a bit is
// set. Placement comes before the bitmap is created because it may widen the mask and shift the
// text inside it. Font, mask and placement stay in the renderer between calls, under its own lock.
constexpr int kOpText = 116;

// A 1-bit DIB header with room for its two colours.
struct MonoInfo {
  BITMAPINFOHEADER header;
  // GetDIBits writes a two-entry colour table behind the header for a 1-bit image; BITMAPINFO
  // alone has room for one entry.
  RGBQUAD colours[2];
};

}  // namespace

CTextOverlay::~CTextOverlay() {
  if (m_font) DeleteObject(m_font);
}

// Changes mw and textOffset as well as returning the placement, so the caller must build its mask
// from the changed values. The skips count mask columns and rows that lie left of or above the
// image.
Placement CTextOverlay::Place(int x, int y, int w, int h, int& mw, int mh, int& textOffset) {
  Placement p;
  const int64_t xe = EvenFloor(x), f = xe + mw - 1, g = (int64_t)y + mh - 1;
  if (xe >= (int64_t)w - 1 || f <= 0 || y > h - 1 || g < 0) return p;
  p.x0 = (int)std::max<int64_t>(xe, 0);
  p.y0 = std::max(y, 0);
  p.skipX = (int)std::max<int64_t>(-xe, 0);
  p.skipY = (int)std::max<int64_t>(-(int64_t)y, 0);
  int64_t vw = std::min<int64_t>(w, f + 1) - p.x0, vh = std::min<int64_t>(h, g + 1) - p.y0;
  if (vw != mw && vw % 2 != 0) --vw;
  if (vw == 0) return p;
  // Widths end up as multiples of 4: a cut width of 10 becomes 8. Only an uncut width can still be
  // odd here, and one with remainder 3 at the left edge grows by a column, together with the mask.
  if (vw % 4 != 0) {
    if (p.x0 == 0 && vw % 4 == 3) {
      ++vw;
      ++mw;
    } else {
      vw -= vw % 4;
    }
    if (vw == 0) return p;
  }
  // The blend starts at a byte of the mask: the mask grows on the left and
  // the text moves with it, so it stays where it was on the image.
  if (p.skipX % 8 != 0) {
    // For skipX = 6, grow is 2: the skip becomes 8 and the text starts 2 columns later, so each
    // glyph column still lands on the same image column.
    int grow = 8 - p.skipX % 8;
    p.skipX += grow;
    mw += grow;
    textOffset += grow;
  }
  p.width = (int)vw;
  p.height = (int)vh;
  p.visible = true;
  return p;
}

int CTextOverlay::Overlay(const WCHAR* text, POINT position, const LOGFONTW* font, COLORREF colour,
                          DWORD transparency, OwnedImage& result) {
  CAutoLock hold(&m_cs);
  TakeSize(result);
  Settings(position, transparency);
  m_colour = colour & 0xFFFFFF;
  // The renderer owns one font at a time. Render deselects it before returning, so it can be
  // deleted here or in the destructor.
  if (m_font) DeleteObject(m_font);
  m_font = font ? CreateFontIndirectW(font) : nullptr;
  int rc;
  if (!text || !font) {
    rc = E_POINTER;
  } else {
    // Longer texts are cut to what the renderer holds.
    size_t n = 0;
    while (n < kMaxText - 1 && text[n]) ++n;
    std::copy_n(text, n, m_text);
    m_text[n] = 0;
    rc = Render();
    if (rc == 0) Blend(result);
  }
  return rc;
}

int CTextOverlay::Render() {
  if (!m_font) return 1;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return 1;
  int rc = 1;
  HBITMAP bitmap = nullptr;
  HGDIOBJ oldFont = SelectObject(dc, m_font);
  size_t n = 0;
  while (m_text[n]) ++n;
  // The added space is drawn but not measured, so the centring below ignores it.
  std::u16string drawn(m_text, n);
  drawn += u' ';
  SIZE size{0, 0};
  if (GetTextExtentPoint32W(dc, m_text, (int)n, &size) && size.cx >= 0 && size.cy >= 0) {
    const int cx = size.cx, cy = size.cy;
    // The mask is 10 to 13 columns wider than the text and a multiple of 4: cx = 5 gives 16, cx =
    // 7 gives 20. The offset then centres the text, at 5 and 6.
    int mw = cx % 4 == 3 ? cx + 13 : (cx + 12) & ~3;
    const int mh = cy + 2;
    int offset = (mw - cx) / 2;
    m_place = Place(m_position.x, m_position.y, m_width, m_height, mw, mh, offset);
    bitmap = CreateBitmap(mw, mh, 1, 1, nullptr);
    if (bitmap) {
      HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
      // White on black makes the glyph pixels the set bits that Blend tests for.
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkColor(dc, RGB(0, 0, 0));
      RECT box{0, 0, mw, mh};
      BOOL ok = ExtTextOutW(dc, offset, 0, ETO_OPAQUE | ETO_CLIPPED, &box, drawn.data(), (UINT)drawn.size(), nullptr);
      // GetDIBits requires that the bitmap is not selected into a device context.
      SelectObject(dc, oldBitmap);
      // DIB rows are padded to 32 bits: 18 columns take 4 bytes, 33 take 8.
      const int stride = ((mw + 31) / 8) & ~3;
      try {
        if (ok && (mw != m_maskWidth || mh != m_maskHeight || m_mask.size() != (size_t)stride * mh)) {
          m_mask.assign((size_t)stride * mh, 0);
          m_maskWidth = mw;
          m_maskHeight = mh;
          m_maskStride = stride;
        }
        MonoInfo info{};
        info.header = BottomUpHeader(mw, mh, 1);
        if (ok && GetDIBits(dc, bitmap, 0, (UINT)mh, m_mask.data(), reinterpret_cast<BITMAPINFO*>(&info),
                            DIB_RGB_COLORS) == mh)
          rc = 0;
      } catch (const std::bad_alloc&) {
        m_mask.clear();
        m_maskWidth = m_maskHeight = m_maskStride = 0;
        rc = -6;
      }
    }
  }
  SelectObject(dc, oldFont);
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(dc);
  if (rc != 0) return rc;
  Weights();
  return 0;
}

void CTextOverlay::Blend(OwnedImage& result) const {
  if (!m_place.visible) return;
  const Placement& p = m_place;
  // Held inside the image and the mask whatever the placement decided.
  const int vw = std::min({p.width, m_width - p.x0, m_maskWidth - p.skipX});
  const int vh = std::min({p.height, m_height - p.y0, m_maskHeight - p.skipY});
  const BYTE r = GetRValue(m_colour), g = GetGValue(m_colour), b = GetBValue(m_colour);
  for (int i = 0; i < vh; ++i) {
    // The mask is stored bottom row first, so the row index is turned round: with 18 rows, top row
    // 0 is read from row 17.
    const BYTE* mask = m_mask.data() + (size_t)(m_maskHeight - 1 - (p.skipY + i)) * m_maskStride;
    BYTE* px = result.buf.pixels + (size_t)(p.y0 + i) * result.buf.stride + (size_t)p.x0 * 4;
    for (int j = 0; j < vw; ++j, px += 4) {
      const int col = p.skipX + j;
      // The leftmost pixel is the highest bit of its byte: column 10 is bit 5 of byte 1.
      if (!((mask[col >> 3] >> (7 - (col & 7))) & 1)) continue;
      px[0] = BlendChannel(b, m_overlayWeight, px[0], m_imageWeight);
      px[1] = BlendChannel(g, m_overlayWeight, px[1], m_imageWeight);
      px[2] = BlendChannel(r, m_overlayWeight, px[2], m_imageWeight);
    }
  }
}

// ---------------------------------------------------------------------------

int CImageProcessor::OverlayText(const WCHAR* text, POINT position, const LOGFONTW* font, COLORREF colour,
                                 DWORD transparency) {
  return RunOperation(kOpText, [&](const ImageBuffer& src, OwnedImage& out) {
    int rc = CopyImage(src, out);
    if (rc != 0) return rc;
    if (!m_textOverlay) return -6;
    return m_textOverlay->Overlay(text, position, font, colour, transparency, out);
  });
}

}  // namespace VelkImageProcessSDK
