// The overlay mixer's moving text layer.
#include <algorithm>
#include <cstring>

#include "vlqvmr_layers.h"

namespace vlqvmr {

// Draws text once with GDI, turns it into a 32-bit texture and moves that across the canvas over
// time. Create copies the settings and the font and calls Render, which draws the glyph mask,
// grows the outline mask from it and goes on to Compose for the colours and RebuildTexture for the
// upload. UpdatePosition then works out from the stream time where the picture stands and which
// part of it lies inside the clip region. A transparency percentage becomes alpha here: 0 gives
// 255, 50 gives 128, 100 gives 0.
uint32_t OpacityOf(int32_t t) { return uint32_t(std::min(256 - (t * 256) / 100, 255)); }

namespace {

// B,G,R,A texel of a 0x00BBGGRR colour.
uint32_t Texel(uint32_t colour, uint32_t alpha) {
  // The colour has red in its low byte and the texel has blue there, so the two swap places:
  // 0x000000FF (red) with alpha 255 becomes 0xFFFF0000.
  const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  return b | g << 8 | r << 16 | alpha << 24;
}

// The result belongs to the layer, which deletes it itself, so the caller's font can go away after
// the call. A null font gives a default 24-unit fixed-pitch one; a handle GetObjectW cannot
// describe gives null.
HFONT CopyFont(HFONT font) {
  if (font) {
    LOGFONTW lf;
    if (GetObjectW(font, sizeof lf, &lf) == int(sizeof lf)) return CreateFontIndirectW(&lf);
    return nullptr;
  }
  return CreateFontW(24, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, nullptr);
}

}  // namespace

// A null presenter is accepted: RebuildTexture then makes no texture, and Create can still
// succeed.
CVelkTextLayer::CVelkTextLayer(CVelkD3dPresenter* presenter) : m_presenter(presenter) {}
CVelkTextLayer::~CVelkTextLayer() { Destroy(); }

bool CVelkTextLayer::SetRegion(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t canvasWidth,
                               int32_t canvasHeight) {
  // The stored edges are inclusive. On a canvas 1920 wide, a right edge of 0 (meaning the whole
  // width) or of 1920 and more becomes 1919; negative left and top edges become 0.
  const int32_t region[4] = {std::max(left, 0), std::max(top, 0),
                             right == 0 || right >= canvasWidth ? canvasWidth - 1 : right,
                             bottom == 0 || bottom >= canvasHeight ? canvasHeight - 1 : bottom};
  if (m_left == region[0] && m_top == region[1] && m_right == region[2] && m_bottom == region[3]) return false;
  m_left = region[0];
  m_top = region[1];
  m_right = region[2];
  m_bottom = region[3];
  return true;
}

// Sets the point the movement starts from. The drawn position follows at a later UpdatePosition
// that gets as far as computing it.
bool CVelkTextLayer::MoveTo(int32_t x, int32_t y) {
  if (m_x == x && m_y == y) return false;
  m_x = x;
  m_y = y;
  return true;
}

int32_t CVelkTextLayer::Create(const TextLayerParams& p, int32_t canvasWidth, int32_t canvasHeight,
                               int32_t frameRate) {
  // Checked before a member is written, so a refused call leaves an existing text as it was.
  if (!p.text || p.mode < 0 || p.mode > 3) return -1;
  m_textColour = p.textColour;
  m_backgroundColour = p.backgroundColour;
  m_outlineColour = p.outlineColour;
  m_outlineWidth = p.outlineWidth;
  m_mode = p.mode;
  m_speed = p.speed;
  m_slope = p.slope;
  // The unsigned cast turns a negative value into a huge one, so -5 ends as 100 (invisible) and
  // not as 0.
  m_backgroundTransparency = uint32_t(p.backgroundTransparency) > 100 ? 100 : p.backgroundTransparency;
  m_textTransparency = uint32_t(p.textTransparency) > 100 ? 100 : p.textTransparency;
  m_x = p.x0;
  m_y = p.y0;
  m_canvasWidth = canvasWidth;
  m_canvasHeight = canvasHeight;
  SetRegion(p.clipLeft, p.clipTop, p.clipRight, p.clipBottom, canvasWidth, canvasHeight);
  m_startDelay = p.startDelay;
  m_duration = p.duration;
  // A rate of 0 would divide by zero: taken as 29.97.
  m_frameRate = frameRate > 0 ? frameRate : 2997;
  // The rate is in hundredths of a frame per second and the result in units of 100 ns: 2500 gives
  // 400000, which is 40 ms.
  m_frameDuration = 1000000000LL / m_frameRate;
  m_text.clear();
  const std::u16string text(p.text);
  if (m_mode < 2) {
    m_text = text;
  } else {
    // Modes 2 and 3 set one character per line: "AB" becomes "A", newline, "B". The last newline
    // is removed so that it adds no empty line to the measured height.
    for (char16_t c : text) {
      m_text += c;
      m_text += u'\n';
    }
    if (!m_text.empty()) m_text.pop_back();
  }
  if (m_font) DeleteObject(m_font);
  m_font = CopyFont(p.font);
  if (!m_font || !Render()) return -2;
  // -1 means the clock has not started; the first UpdatePosition without the initial flag stores
  // its time here. The call below places the text at frame 0 beforehand.
  m_startTime = -1;
  UpdatePosition(0, true);
  return 0;
}

bool CVelkTextLayer::Render() {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  HGDIOBJ oldFont = SelectObject(dc, m_font);
  const UINT format = m_mode < 2 ? DT_SINGLELINE : DT_CENTER;
  RECT measure{0, 0, 0, 0};
  // DT_CALCRECT draws nothing and fills in the size, which the bitmap must have before the real
  // drawing.
  DrawTextW(dc, m_text.c_str(), int(m_text.size()), &measure, format | DT_CALCRECT);
  const int m = m_outlineWidth >= 2 ? m_outlineWidth : 0;
  // Room for the outline: with an outline of 5 and text 100 wide in mode 0, bw is 111 and the text
  // starts at x = 5, leaving 6 pixels on the right.
  int bw = measure.right + m + 6 + (m_mode >= 2 ? 10 : 0);
  int bh = measure.bottom + m + 6;
  if (m_outlineWidth > 6) {
    bw += 6;
    bh += 6;
  }
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
  bmi.bmiHeader.biWidth = bw;
  // A positive height means a bottom-up bitmap: row 0 of m_bitmap is the lowest line, and the
  // outline and texels keep that row order.
  bmi.bmiHeader.biHeight = bh;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  bmi.bmiHeader.biCompression = BI_RGB;
  HBITMAP bitmap = CreateDIBitmap(dc, &bmi.bmiHeader, 0, nullptr, nullptr, 0);
  if (!bitmap) {
    SelectObject(dc, oldFont);
    DeleteDC(dc);
    return false;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // White on black makes the picture a mask; the real colours come in Compose, so changing
  // transparency needs no new drawing.
  SetTextColor(dc, 0xFFFFFF);
  SetBkColor(dc, 0);
  RECT r{m, m, m + bw, m + bh};
  DrawTextW(dc, m_text.c_str(), int(m_text.size()), &r, format);
  // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
  // before the read.
  SelectObject(dc, oldBitmap);
  m_bitmapWidth = bw;
  m_bitmapHeight = bh;
  // DIB rows are padded to a multiple of 4 bytes: 111 pixels need 333 bytes and take 336.
  m_stride = (bw * 3 + 3) & ~3;
  m_bitmap.assign(size_t(m_stride) * bh, 0);
  const bool read = GetDIBits(dc, bitmap, 0, UINT(bh), m_bitmap.data(), &bmi, DIB_RGB_COLORS) == bh;
  DeleteObject(bitmap);
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  // Tested after the clean-up, so the GDI objects are freed on failure too.
  if (!read) return false;
  m_outline.assign(m_bitmap.size(), 0);
  if (m_outlineWidth >= 1) {
    const int rr = m_outlineWidth;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        // A pixel of the text itself gets no outline. One byte of the three is enough to tell, as
        // the mask is drawn in white on black.
        if (m_bitmap[size_t(y) * m_stride + x * 3] != 0) continue;
        bool near = false;
        for (int dy = -rr; dy <= rr && !near; ++dy)
          for (int dx = -rr; dx <= rr && !near; ++dx) {
            const int sx = x + dx, sy = y + dy;
            // Keeps the search to a disc inside the bitmap. With radius 1 the four direct
            // neighbours count and the diagonals, at 1 + 1 > 1, do not.
            if (dx * dx + dy * dy > rr * rr || sx < 0 || sy < 0 || sx >= bw || sy >= bh) continue;
            near = m_bitmap[size_t(sy) * m_stride + sx * 3] != 0;
          }
        if (near) std::memset(&m_outline[size_t(y) * m_stride + x * 3], 0xFF, 3);
      }
  }
  Compose();
  RebuildTexture();
  return true;
}

void CVelkTextLayer::Compose() {
  const uint32_t text = Texel(m_textColour, OpacityOf(m_textTransparency));
  // The outline shares the text's transparency; the background has its own.
  const uint32_t outline = Texel(m_outlineColour, OpacityOf(m_textTransparency));
  const uint32_t back = Texel(m_backgroundColour, OpacityOf(m_backgroundTransparency));
  const bool withOutline = m_outlineWidth >= 1;
  m_texels.assign(size_t(m_bitmapWidth) * m_bitmapHeight, 0);
  for (int y = 0; y < m_bitmapHeight; ++y)
    for (int x = 0; x < m_bitmapWidth; ++x) {
      const uint8_t* p = &m_bitmap[size_t(y) * m_stride + x * 3];
      uint32_t t = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
      // The mask has 24 bits. Filling the top byte for text pixels makes the alpha come from the
      // text colour too; without it they would carry the background's alpha.
      if (t & 0x800000) t |= 0xFF000000u;
      uint32_t v;
      if (withOutline) {
        const uint32_t o = m_outline[size_t(y) * m_stride + x * 3] ? 0xFFFFFFFFu : 0u;
        // The masks choose in order of priority: text, then outline, then background.
        v = (t & text) | (~t & o & outline) | (~t & ~o & back);
      } else {
        v = (t & text) | (~t & back);
      }
      m_texels[size_t(y) * m_bitmapWidth + x] = v;
    }
}

void CVelkTextLayer::RebuildTexture() {
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  // Without a device the layer stays without a texture and Render still reports success;
  // SetTransparency returns -32 in that state.
  if (!m_presenter || !m_presenter->m_device || m_bitmapWidth <= 0 || m_bitmapHeight <= 0) return;
  if (FAILED(m_presenter->CreateLayerTexture(m_bitmapWidth, m_bitmapHeight, &m_texture))) {
    m_texture = nullptr;
    return;
  }
  m_presenter->UploadTexture(m_texture, reinterpret_cast<const uint8_t*>(m_texels.data()), m_bitmapWidth,
                             m_bitmapHeight, m_bitmapWidth * 4, 0);
}

int32_t CVelkTextLayer::SetTransparency(int32_t background, int32_t text) {
  if (!m_texture) return -32;
  background = uint32_t(background) > 100 ? 100 : background;
  text = uint32_t(text) > 100 ? 100 : text;
  // Unchanged values skip the new texture and upload.
  if (background == m_backgroundTransparency && text == m_textTransparency) return 0;
  m_backgroundTransparency = background;
  m_textTransparency = text;
  Compose();
  RebuildTexture();
  return 0;
}

int32_t CVelkTextLayer::SetFont(HFONT font) {
  if (!font) return -1;
  if (!m_font) return -9;
  // Copied before the old font is deleted, so a failed copy leaves the layer with a usable font.
  HFONT copy = CopyFont(font);
  if (!copy) return -32;
  DeleteObject(m_font);
  m_font = copy;
  return Render() ? 0 : -32;
}

void CVelkTextLayer::UpdatePosition(int64_t time, bool initial) {
  const int64_t D = m_duration;
  if (!initial) {
    if (m_startTime == -1) m_startTime = time;
    // Times are in 100 ns and the delay in ms, hence the 10000. Until the delay is over the
    // position from the last placement stands.
    if ((time - m_startTime) / 10000 < int64_t(m_startDelay)) {
      m_started = 0;
      return;
    }
    m_started = 1;
    // Start 0, delay 500 and duration 2000 end the text once the time passes 2500 ms. The
    // out-of-view counter goes to 30 at once instead of counting up.
    if (m_duration != 0 && m_duration != 0xFFFFFFFFu && m_startTime / 10000 + m_startDelay + D < time / 10000) {
      m_outOfView = 30;
      m_visible = 0;
      return;
    }
    // This duration means standing text: it stays where the initial placement put it.
    if (m_duration == 0xFFFFFFFFu) return;
  }
  // Whole frames since the delay ended, so the text moves in steps of a canvas frame however often
  // this is called.
  const int64_t n = initial ? 0 : (time - int64_t(m_startDelay) * 10000 - m_startTime) / m_frameDuration;
  // The speed is in hundredths of a pixel per frame, rounded: 250 after 3 frames gives 8.
  const int64_t s = (int64_t(m_speed) * n + 50) / 100;
  const bool timed = m_duration != 0 && m_duration != 0xFFFFFFFFu;
  // The step over a distance: the speed's, or the whole distance in D ms.
  auto step = [&](int64_t distance) { return timed ? n * m_frameDuration * distance / (D * 10000) : s; };
  const int64_t W = m_canvasWidth, H = m_canvasHeight, w = m_bitmapWidth, h = m_bitmapHeight, x = m_x, y = m_y;
  const bool horizontal = m_mode < 2;
  // Main coordinate: X for modes 0 and 1, Y for 2 and 3.
  int64_t mainStart, mainSign, mainDistance;
  switch (m_mode) {
    case 0:
      // Starts with its left edge at x and has left the canvas after x + w pixels.
      mainStart = x, mainSign = -1, mainDistance = x + w;
      break;
    case 1:
      // Moving right, the text starts with its right edge at x and is gone when its left edge
      // reaches W.
      mainStart = x - w, mainSign = 1, mainDistance = W - x + w;
      break;
    case 2:
      mainStart = y, mainSign = -1, mainDistance = y + h;
      break;
    default:
      mainStart = y - h, mainSign = 1, mainDistance = H - y + h;
  }
  const int64_t sideStart = horizontal ? y : x;
  // Sideways: up (or left) is -1, down (or right) +1.
  auto sideDistance = [&](int64_t sign) {
    if (horizontal) return sign < 0 ? y + h : H - y;
    return sign < 0 ? x + w : W - x;
  };
  int64_t mainPos = mainStart, sidePos = sideStart;
  // These two values stand for a purely sideways movement, which no finite ratio can express.
  if (m_slope == 0x7FFFFFFF || m_slope == int32_t(0x80000000u)) {
    const int64_t sign = m_slope == 0x7FFFFFFF ? -1 : 1;
    sidePos = sideStart + sign * step(sideDistance(sign));
  } else if (m_slope == 0) {
    // Straight along the main direction (no division by the slope).
    mainPos = mainStart + mainSign * step(mainDistance);
  } else {
    // The slope is sideways pixels per 1000 along the main direction: with 500, a main step of 400
    // moves the text 200 sideways.
    const int64_t k = m_slope < 0 ? -int64_t(m_slope) : m_slope;
    int64_t sideSign;
    switch (m_mode) {
      case 0:
        sideSign = m_slope < 0 ? -1 : 1;  // up-left, down-left
        break;
      case 1:
        sideSign = m_slope < 0 ? 1 : -1;  // down-right, up-right
        break;
      case 2:
        sideSign = m_slope < 0 ? 1 : -1;  // up-right, up-left
        break;
      default:
        sideSign = m_slope < 0 ? -1 : 1;  // down-left, down-right
    }
    const int64_t sd = sideDistance(sideSign);
    // The direction whose edge is reached first leads and the other follows by the ratio. With k =
    // 500, main distance 1000 and side distance 300, the side leads: 150 sideways goes with 300
    // along the main direction.
    if (sd * 1000 <= k * mainDistance) {
      const int64_t ss = step(sd);
      sidePos = sideStart + sideSign * ss;
      mainPos = mainStart + mainSign * (ss * 1000 / k);
    } else {
      const int64_t ms = step(mainDistance);
      mainPos = mainStart + mainSign * ms;
      sidePos = sideStart + sideSign * (k * ms / 1000);
    }
  }
  int64_t X = horizontal ? mainPos : sidePos, Y = horizontal ? sidePos : mainPos;
  bool out;
  // Tests the edge the text comes in from: in mode 0, X at W or beyond is still right of the
  // canvas. The far edge is left to the region test below.
  switch (m_mode) {
    case 0:
      out = X >= W;
      break;
    case 1:
      out = X + w <= 0;
      break;
    case 2:
      out = Y >= H;
      break;
    default:
      out = Y + h <= 0;
  }
  if (out) {
    ++m_outOfView;
    m_visible = 0;
    return;
  }
  // Rounds down to an even column, also below zero: 101 becomes 100 and -3 becomes -4.
  X &= ~int64_t(1);
  const int64_t L = m_left, T = m_top, R = m_right, B = m_bottom;
  if (X >= R || X + w - 1 <= L || Y > B || Y + h - 1 < T) {
    ++m_outOfView;
    m_visible = 0;
    return;
  }
  m_visible = 1;
  m_outOfView = 0;
  // What the region cuts off moves into the source offset: with L = 0, X = -20 and w = 100,
  // drawing starts at column 0 from source column 20 and is 80 wide.
  m_destX = int32_t(std::max(L, X));
  m_destY = int32_t(std::max(T, Y));
  m_srcX = int32_t(L >= X ? L - X : 0);
  m_srcY = int32_t(T >= Y ? T - Y : 0);
  int64_t width = std::min(R, X + w - 1) - m_destX + 1;
  const int64_t height = std::min(B, Y + h - 1) - m_destY + 1;
  // A cut picture is kept to an even width, 81 of 101 becoming 80; an uncut one keeps its own. A
  // remaining width of 1 thus becomes 0 and is hidden below.
  if (width % 2 != 0 && width < w) --width;
  m_width = int32_t(width);
  m_height = int32_t(height);
  if (m_width == 0 || m_height == 0) {
    m_outOfView = 1;
    m_visible = 0;
  }
}

// Can run twice, since the handles are cleared. Afterwards SetFont returns -9 until Create has
// made a font again.
void CVelkTextLayer::Destroy() {
  if (m_font) DeleteObject(m_font);
  m_font = nullptr;
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  m_bitmap.clear();
  m_outline.clear();
  m_texels.clear();
}

}  // namespace vlqvmr
