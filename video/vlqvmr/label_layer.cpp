// The overlay mixer's label layer.
#include <algorithm>
#include <cstring>

#include "vlqvmr_layers.h"

namespace vlqvmr {
namespace {

// Swaps the first and third colour bytes and puts alpha on top: 0x00112233 with alpha 255 becomes
// 0xFF332211.
uint32_t Texel(uint32_t colour, uint32_t alpha) {
  return (colour >> 16 & 0xFF) | (colour >> 8 & 0xFF) << 8 | (colour & 0xFF) << 16 | alpha << 24;
}

}  // namespace

// The presenter is borrowed: Destroy does not release it, so it must outlive the layer.
CVelkLabelLayer::CVelkLabelLayer(CVelkD3dPresenter* presenter) : m_presenter(presenter) {}
CVelkLabelLayer::~CVelkLabelLayer() { Destroy(); }

// Returns -1 for null or overlong text and -2 when the font or the bitmap cannot be made. The
// length scan stops after kMaxText + 1 characters, so text without a terminator is refused rather
// than read on.
int32_t CVelkLabelLayer::Create(const LabelLayerParams& p, int32_t canvasWidth, int32_t canvasHeight) {
  if (!p.text) return -1;
  size_t length = 0;
  while (length <= kMaxText && p.text[length]) ++length;
  if (length > kMaxText) return -1;
  m_text.assign(p.text, length);
  m_textColour = p.textColour;
  m_backgroundColour = p.backgroundColour;
  m_backgroundTransparency = std::min(p.backgroundTransparency, 100);
  m_x = p.x0;
  m_y = p.y0;
  m_alignment = p.alignment;
  m_duration = p.duration;
  m_canvasWidth = canvasWidth;
  m_canvasHeight = canvasHeight;
  if (m_font) DeleteObject(m_font);
  m_font = nullptr;
  if (p.font) {
    LOGFONTW lf;
    // Makes a font of its own from the caller's description, so Destroy can delete m_font while
    // the caller keeps the original.
    if (GetObjectW(p.font, sizeof lf, &lf) == int(sizeof lf)) m_font = CreateFontIndirectW(&lf);
  } else {
    m_font = CreateFontW(24, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, nullptr);
  }
  if (!m_font || !Render()) return -2;
  if (m_duration == -1) {
    m_forever = 1;
  } else {
    m_forever = 0;
    // Expiry counts whole seconds of the tick count. Created at 5900 ms with duration 3, the label
    // expires at second 8, that is after 2.1 seconds.
    m_expiry = uint32_t(GetTickCount() / 1000 + uint32_t(m_duration));
  }
  return 0;
}

bool CVelkLabelLayer::Showing() const { return m_forever || GetTickCount() / 1000 < m_expiry; }

// Draws the text into a 1-bit bitmap, reads the bits back and turns them into texels. A texture
// that cannot be made is not a failure here: the texels stay, and RebuildTexture can be called
// again later.
bool CVelkLabelLayer::Render() {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  HGDIOBJ oldFont = SelectObject(dc, m_font);
  SIZE size{};
  GetTextExtentPoint32W(dc, m_text.c_str(), int(m_text.size()), &size);
  // Six columns on each side of the text, matching the x of 6 passed to ExtTextOutW.
  m_bitmapWidth = size.cx + 12;
  m_bitmapHeight = size.cy + 2;
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } bmi{};
  bmi.header.biSize = sizeof bmi.header;
  bmi.header.biWidth = m_bitmapWidth;
  // A positive height makes the rows bottom-up, which RebuildTexture and the kFlip in the mixer's
  // DrawLabel both count on.
  bmi.header.biHeight = m_bitmapHeight;
  bmi.header.biPlanes = 1;
  bmi.header.biBitCount = 1;
  bmi.header.biCompression = BI_RGB;
  // Entry 0 stays black from the zero fill, so a set bit means text and a clear bit background.
  bmi.colours[1] = {255, 255, 255, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bmi), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    SelectObject(dc, oldFont);
    DeleteDC(dc);
    return false;
  }
  // Needs the bitmap size from above and must come before RebuildTexture, which uploads just the
  // part that Place finds visible.
  Place();
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  SetTextColor(dc, 0xFFFFFF);
  SetBkColor(dc, 0);
  // The text and one space: 259 characters, the space and the terminator.
  char16_t line[kMaxText + 2] = {};
  std::memcpy(line, m_text.data(), m_text.size() * sizeof(char16_t));
  line[m_text.size()] = u' ';
  ExtTextOutW(dc, 6, 0, ETO_CLIPPED | ETO_OPAQUE, nullptr, line, UINT(m_text.size() + 1), nullptr);
  // GetDIBits requires that the bitmap is not selected into a device context.
  SelectObject(dc, oldBitmap);
  // Rows of 1-bit pixels are padded to 4 bytes: width 100 gives 131 / 32 = 4 words, or 16 bytes.
  const int stride = ((m_bitmapWidth + 31) / 32) * 4;
  m_bitmap.assign(size_t(stride) * m_bitmapHeight, 0);
  const bool read = GetDIBits(dc, bitmap, 0, UINT(m_bitmapHeight), m_bitmap.data(),
                              reinterpret_cast<BITMAPINFO*>(&bmi), DIB_RGB_COLORS) == m_bitmapHeight;
  DeleteObject(bitmap);
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  if (!read) return false;
  m_textTexel = Texel(m_textColour, 255);
  m_backgroundTexel = Texel(m_backgroundColour, OpacityOf(m_backgroundTransparency));
  Expand();
  RebuildTexture();
  return true;
}

// Works from the stored bits, so a new transparency needs no new text drawing.
void CVelkLabelLayer::Expand() {
  const int stride = ((m_bitmapWidth + 31) / 32) * 4;
  m_texels.assign(size_t(m_bitmapWidth) * m_bitmapHeight, 0);
  for (int y = 0; y < m_bitmapHeight; ++y)
    for (int x = 0; x < m_bitmapWidth; ++x) {
      // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20.
      const bool on = m_bitmap[size_t(y) * stride + x / 8] & (0x80 >> (x % 8));
      m_texels[size_t(y) * m_bitmapWidth + x] = on ? m_textTexel : m_backgroundTexel;
    }
}

void CVelkLabelLayer::Hide() {
  m_visible = 0;
  m_destX = m_destY = m_srcX = m_srcY = 0;
  m_visibleWidth = m_visibleHeight = 0;
}

// m_x is the left edge, the centre or the column just past the right edge. With m_x 200 and width
// 100 the columns are 200-299, 150-249 or 100-199; right is inclusive.
void CVelkLabelLayer::Place() {
  const int W = m_canvasWidth, H = m_canvasHeight, bw = m_bitmapWidth, bh = m_bitmapHeight;
  if (W == 0 || H == 0) return;
  int left, right;
  switch (m_alignment) {
    case 1:
      left = m_x, right = m_x + bw - 1;
      break;
    case 2:
      left = m_x - bw / 2, right = m_x + bw / 2 - 1;
      break;
    case 3:
      left = m_x - bw, right = m_x - 1;
      break;
    default:
      Hide();
      return;
  }
  // Hidden only when no column or row lies on the canvas.
  if (left >= W || right < 0 || m_y > H - 1 || m_y + bh - 1 < 0) {
    Hide();
    return;
  }
  m_visible = 1;
  m_destX = std::max(left, 0);
  m_destY = std::max(m_y, 0);
  // Columns cut off at the left are skipped in the source: left -30 at width 100 gives srcX 30,
  // destX 0 and 70 visible columns.
  m_srcX = left < 0 ? -left : 0;
  m_srcY = m_y < 0 ? -m_y : 0;
  m_visibleWidth = std::min(W, right + 1) - m_destX;
  m_visibleHeight = m_y + bh > H ? H - m_destY : m_y + bh - m_destY;
  if (m_visibleWidth <= 0 || m_visibleHeight <= 0) Hide();
}

void CVelkLabelLayer::RebuildTexture() {
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  if (!m_presenter || !m_presenter->m_device || !m_visible || m_texels.empty()) return;
  if (FAILED(m_presenter->CreateLayerTexture(m_visibleWidth, m_visibleHeight, &m_texture))) {
    m_texture = nullptr;
    return;
  }
  // Rows are bottom-up: the visible rows (top-down from source y) start at
  // bottom-up row bh - source y - visible height.
  const int row = m_bitmapHeight - m_srcY - m_visibleHeight;
  const uint32_t* first = m_texels.data() + size_t(row) * m_bitmapWidth + m_srcX;
  // The pitch is that of the full bitmap, because the visible part may be narrower than its rows.
  m_presenter->UploadTexture(m_texture, reinterpret_cast<const uint8_t*>(first), m_visibleWidth, m_visibleHeight,
                             m_bitmapWidth * 4, 0);
}

int32_t CVelkLabelLayer::SetPosition(const POINT* position) {
  if (!position) return -1;
  if (!m_texture) return -32;
  if (position->x == m_x && position->y == m_y) return 0;
  m_x = position->x;
  m_y = position->y;
  Place();
  RebuildTexture();
  return 0;
}

// Text stays opaque; just the background texel changes. Expand must run before the upload, which
// reads m_texels.
void CVelkLabelLayer::SetTransparency(int32_t transparency) {
  m_backgroundTransparency = std::min(std::max(transparency, 0), 100);
  m_textTexel = Texel(m_textColour, 255);
  m_backgroundTexel = Texel(m_backgroundColour, OpacityOf(m_backgroundTransparency));
  Expand();
  RebuildTexture();
}

// Nulls what it frees, so the destructor can run it again after an explicit call.
void CVelkLabelLayer::Destroy() {
  if (m_font) DeleteObject(m_font);
  m_font = nullptr;
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  m_bitmap.clear();
  m_texels.clear();
}

}  // namespace vlqvmr
