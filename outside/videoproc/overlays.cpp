/*
 * Keeps the text, time, image, marquee and device context overlays and blends them onto YUY2
 * frames. The setters check their arguments and store the state under m_lock; pictures and text
 * end up as BGRA sprites, made with GDI+ and GDI. Draw holds the same lock for a whole frame and
 * renders text again when its recorded state calls for it. It blends basic overlays first, then
 * text slots, media content by priority, marquees and the device context picture on top. Each call
 * also drops expired media content and moves the marquees by one step, so it belongs once to each
 * output frame.
 */
#include "overlays.h"

#include <algorithm>
#include <cstring>

#include "gdiplus.h"
#include "windows.h"

namespace velkvideoproc {

namespace {

constexpr DWORD kForever = 0xFFFFFFFF;
constexpr int kDefaultFontSize = 24;


OverlayInfo DefaultInfo() {
  OverlayInfo i{};
  i.bEnableOverlay = 1;
  i.dwFontSize = kDefaultFontSize;
  i.dwFontColor = 0xFFFFFF;
  return i;
}

// A top-down 32-bit DIB section selected into a memory DC.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;
  int w = 0, h = 0;
  // The negative height makes the rows top-down, and 32-bit pixels leave no row padding, so pixel
  // (x, y) lies at (y * w + x) * 4. After a failure the destructor frees what was made so far.
  // Call it once per Canvas.
  bool Make(int width, int height) {
    dc = CreateCompatibleDC(nullptr);
    if (!dc) return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* p = nullptr;
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    if (!bmp || !p) return false;
    old = SelectObject(dc, bmp);
    bits = static_cast<uint8_t*>(p);
    w = width, h = height;
    memset(bits, 0, size_t(w) * 4 * size_t(h));
    return true;
  }
  ~Canvas() {
    // GDI does not delete a bitmap properly while it is selected, so the old one goes back first
    // and the DC is deleted last.
    if (dc && old) SelectObject(dc, old);
    if (bmp) DeleteObject(bmp);
    if (dc) DeleteDC(dc);
  }
};

// Coverage of white text: the channel maximum.
inline uint8_t Cover(const uint8_t* px) { return std::max({px[0], px[1], px[2]}); }

}  // namespace

// Measures the text, draws it white on black, and takes the brightness of each pixel as its
// coverage when colouring. A font passed in stays the caller's; one created here is deleted at the
// end.
bool RenderText(const std::u16string& text, int size, HANDLE hFont, uint32_t rgb, uint32_t edgeRgb, int edge,
                Sprite& out) {
  // Cleared first, so that a failure leaves an empty sprite, which Draw tests for with marquees.
  out = Sprite();
  if (text.empty()) return false;
  HDC probe = CreateCompatibleDC(nullptr);
  if (!probe) return false;
  HFONT own = nullptr;
  HFONT font = static_cast<HFONT>(hFont);
  if (!font) {
    LOGFONTW lf{};
    // A negative height asks for the character height and not the cell height. Size 0 becomes 24,
    // and size 3 is raised to 6.
    lf.lfHeight = -std::clamp(size > 0 ? size : kDefaultFontSize, 6, 400);
    lf.lfWeight = 400;
    const char16_t face[] = u"DejaVu Sans";
    memcpy(lf.lfFaceName, face, sizeof(face));
    own = font = CreateFontIndirectW(&lf);
  }
  SIZE ext{};
  HGDIOBJ oldFont = font ? SelectObject(probe, font) : nullptr;
  const BOOL measured = GetTextExtentPoint32W(probe, text.c_str(), int(text.size()), &ext);
  if (oldFont) SelectObject(probe, oldFont);
  DeleteDC(probe);
  edge = std::clamp(edge, 0, 8);
  bool ok = false;
  if (measured && ext.cx > 0 && ext.cy > 0 && ext.cx < 8192 && ext.cy < 4096) {
    Canvas c;
    const int w = ext.cx + 2 * edge, h = ext.cy + 2 * edge;
    if (c.Make(w, h)) {
      HGDIOBJ f = font ? SelectObject(c.dc, font) : nullptr;
      SetBkMode(c.dc, TRANSPARENT);
      SetTextColor(c.dc, RGB(255, 255, 255));
      ExtTextOutW(c.dc, edge, edge, 0, nullptr, text.c_str(), UINT(text.size()), nullptr);
      // GDI may batch its drawing, so it has to be flushed before the bits are read directly.
      GdiFlush();
      if (f) SelectObject(c.dc, f);
      out.w = w, out.h = h;
      out.bgra.assign(size_t(w) * 4 * size_t(h), 0);
      const uint8_t tb = rgb & 0xFF, tg = (rgb >> 8) & 0xFF, tr = (rgb >> 16) & 0xFF;
      const uint8_t eb = edgeRgb & 0xFF, eg = (edgeRgb >> 8) & 0xFF, er = (edgeRgb >> 16) & 0xFF;
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          uint8_t* o = &out.bgra[(size_t(y) * w + x) * 4];
          const uint8_t a = Cover(c.bits + (size_t(y) * w + x) * 4);
          uint8_t ea = 0;
          // The edge is the strongest coverage in the square around the pixel: edge = 2 looks at 5
          // * 5 = 25 pixels. Without an edge the loop is skipped and ea stays 0.
          for (int dy = -edge; dy <= edge && edge; dy++)
            for (int dx = -edge; dx <= edge; dx++) {
              const int sx = x + dx, sy = y + dy;
              if (sx >= 0 && sy >= 0 && sx < w && sy < h) ea = std::max(ea, Cover(c.bits + (size_t(sy) * w + sx) * 4));
            }
          // Text over its edge.
          const int alpha = std::max<int>(a, ea);
          if (!alpha) continue;
          // Share of the text colour in the mix. With a = 128 and ea = 255, alpha is 255 and ta is
          // 128, so about half text and half edge colour. Without an edge ta is 255 and the
          // coverage goes into alpha alone.
          const int ta = a * 255 / alpha;
          o[0] = uint8_t((tb * ta + eb * (255 - ta)) / 255);
          o[1] = uint8_t((tg * ta + eg * (255 - ta)) / 255);
          o[2] = uint8_t((tr * ta + er * (255 - ta)) / 255);
          o[3] = uint8_t(alpha);
        }
      }
      ok = true;
    }
  }
  if (own) DeleteObject(own);
  return ok;
}

bool LoadImageFile(const std::u16string& path, Sprite& out) {
  out = Sprite();
  if (path.empty()) return false;
  std::unique_ptr<Gdiplus::Bitmap> bmp(Gdiplus::Bitmap::FromFile(path.c_str()));
  // FromFile can return an object even if loading failed, so the status has to be asked as well.
  if (!bmp || bmp->GetLastStatus() != Gdiplus::Ok) return false;
  const int w = int(bmp->GetWidth()), h = int(bmp->GetHeight());
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
  Gdiplus::Rect r(0, 0, w, h);
  Gdiplus::BitmapData d{};
  if (bmp->LockBits(&r, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &d) != Gdiplus::Ok) return false;
  out.w = w, out.h = h;
  out.bgra.resize(size_t(w) * 4 * size_t(h));
  // Copied row by row, because Stride need not equal w * 4 and may be negative.
  for (int y = 0; y < h; y++)
    memcpy(&out.bgra[size_t(y) * w * 4], static_cast<const uint8_t*>(d.Scan0) + ptrdiff_t(y) * d.Stride,
           size_t(w) * 4);
  bmp->UnlockBits(&d);
  return true;
}

std::u16string FormatTime(uint32_t format) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char buf[64];
  switch (format) {
    case 1:
      snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond);
      break;
    case 2:
      snprintf(buf, sizeof buf, "%02u/%02u/%04u %02u:%02u:%02u", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute,
               t.wSecond);
      break;
    case 3:
      snprintf(buf, sizeof buf, "%02u.%02u.%04u %02u:%02u:%02u", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
               t.wSecond);
      break;
    default:
      snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
      break;
  }
  return std::u16string(buf, buf + strlen(buf));
}

// Here 0 seconds hides the item. kForever gets the latest time point directly instead of being
// added to the clock.
void Overlays::Timed::Start(DWORD seconds) {
  shown = seconds != 0;
  until = seconds == kForever ? Clock::time_point::max() : Clock::now() + std::chrono::seconds(seconds);
}

Overlays::Overlays() {
  for (Basic& b : m_basic) b.info = DefaultInfo();
  for (TextSlot& s : m_slots) {
    s.info.dwVersion = 2;
    s.info.dwFontSize = kDefaultFontSize;
    s.info.dwFontColor = 0xFFFFFF;
    // This value stands for no background in Draw, so plain black, 0x000000, remains usable as a
    // background colour.
    s.info.dwBackColor = 0xFF000000;
  }
}

HRESULT Overlays::GetProperty(DWORD kind, OverlayInfo* info) {
  if (!info) return E_POINTER;
  if (kind > 2) return E_INVALIDARG;
  CAutoLock l(&m_lock);
  *info = m_basic[kind].info;
  return S_OK;
}

// Needs no redraw flag: Draw compares the font size and colour with those last rendered.
HRESULT Overlays::SetProperty(DWORD kind, const OverlayInfo& info) {
  if (kind > 2 || info.dwTransparency > 100 || info.Position.dwAlignment > 4 || info.dwFontSize > 400)
    return E_INVALIDARG;
  CAutoLock l(&m_lock);
  m_basic[kind].info = info;
  return S_OK;
}

HRESULT Overlays::SetText(LPCWSTR text, DWORD seconds) {
  CAutoLock l(&m_lock);
  // A null text keeps the stored one and just restarts its time.
  if (text) m_basic[0].text = text;
  m_basic[0].time.Start(seconds);
  return S_OK;
}

HRESULT Overlays::SetTime(DWORD format, DWORD seconds) {
  if (format > 3) return E_INVALIDARG;
  CAutoLock l(&m_lock);
  m_basic[1].format = format;
  m_basic[1].time.Start(seconds);
  return S_OK;
}

HRESULT Overlays::SetImage(LPCWSTR path, DWORD seconds) {
  if (!path) return E_POINTER;
  Sprite s;
  // The file is loaded before the lock is taken, so slow loading does not hold up Draw, and a
  // failure leaves the old image in place. With 0 seconds nothing is loaded.
  if (seconds != 0 && !LoadImageFile(path, s)) return E_INVALIDARG;
  CAutoLock l(&m_lock);
  m_basic[2].text = path;
  m_basic[2].sprite = std::move(s);
  m_basic[2].time.Start(seconds);
  return S_OK;
}

HRESULT Overlays::GetTextEx(DWORD slot, VLQ_VIDEOPROC_TEXT_INFO* info) {
  if (!info) return E_POINTER;
  if (slot >= 8 || info->dwVersion != 2) return E_INVALIDARG;
  CAutoLock l(&m_lock);
  *info = m_slots[slot].info;
  return S_OK;
}

HRESULT Overlays::SetTextEx(DWORD slot, LPCWSTR text, DWORD seconds, DWORD id, DWORD apply,
                            const VLQ_VIDEOPROC_TEXT_INFO* info) {
  if (slot >= 8) return E_INVALIDARG;
  if (apply && !info) return E_POINTER;
  if (apply && (info->dwVersion != 2 || info->dwTransparency > 100 || info->dwAlignment > 4 || info->dwFontSize > 400))
    return E_INVALIDARG;
  CAutoLock l(&m_lock);
  TextSlot& s = m_slots[slot];
  if (apply) s.info = *info;
  if (text) s.text = text;
  // Set after the info is copied, so the id and seconds arguments win over the fields in the
  // caller's record.
  s.info.dwID = id;
  s.info.dwDuration = seconds;
  s.time.Start(seconds);
  s.dirty = true;
  return S_OK;
}

// Does three jobs, chosen by the arguments: a disabled info removes the item, null content changes
// the settings of an existing one, and otherwise the item is created or replaced.
HRESULT Overlays::MediaContent(DWORD type, const void* content, DWORD seconds, DWORD id, DWORD priority,
                               const OverlayInfo& info) {
  if (info.dwTransparency > 100 || info.Position.dwAlignment > 4 || info.dwFontSize > 400) return E_INVALIDARG;
  CAutoLock l(&m_lock);
  if (!info.bEnableOverlay) {
    return m_content.erase(id) ? S_OK : E_INVALIDARG;
  }
  auto found = m_content.find(id);
  if (!content) {
    // Settings of a shown item only.
    if (found == m_content.end()) return E_POINTER;
    found->second.info = info;
    return S_OK;
  }
  // Built apart from the map, so content that fails a check below leaves an existing item with
  // this id as it was.
  Content c;
  c.type = type;
  c.priority = priority;
  c.info = info;
  switch (type) {
    case 0:
      c.text = static_cast<LPCWSTR>(content);
      break;
    case 1:
      c.format = *static_cast<const uint32_t*>(content);
      if (c.format > 3) return E_INVALIDARG;
      break;
    case 2: {
      auto* img = static_cast<const VLQ_VIDEOPROC_IMAGE_CONTENT*>(content);
      if (!img->lpFileName) return E_POINTER;
      c.text = img->lpFileName;
      if (!LoadImageFile(c.text, c.sprite)) return E_INVALIDARG;
      break;
    }
    case 6:
      c.box = *static_cast<const VLQ_VIDEOPROC_RECT_CONTENT*>(content);
      if (c.box.dwWidth > 8192 || c.box.dwHeight > 8192) return E_INVALIDARG;
      break;
    default:
      return E_INVALIDARG;
  }
  // Unlike in the other setters, 0 seconds means without end here; removal goes through
  // bEnableOverlay.
  c.time.Start(seconds == 0 ? kForever : seconds);
  m_content[id] = std::move(c);
  return S_OK;
}

HRESULT Overlays::AddMarquee(DWORD item, const VLQ_VIDEOPROC_MARQUEE_INFO& info, DWORD show) {
  if (info.dwVersion != 1 || info.dwDirection > 3 || info.dwTransparency > 100) return E_INVALIDARG;
  if (!info.wszMarquee) return E_POINTER;
  CAutoLock l(&m_lock);
  Marquee& m = m_marquees[item];
  m.info = info;
  m.text = info.wszMarquee;
  m.info.wszMarquee = nullptr;  // the copy in m.text is used
  m.visible = show != 0;
  m.added = Clock::now();
  m.step = 0;
  // Colours arrive as COLORREF.
  auto swap = [](DWORD c) { return DWORD(((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16)); };
  // The sprite is made once, so Draw does not need hFont later. swap exchanges red and blue:
  // COLORREF 0x0000FF, red, becomes 0xFF0000. If rendering fails, the marquee stays listed with an
  // empty sprite.
  RenderText(m.text, kDefaultFontSize, info.hFont, swap(info.dwFontColor), swap(info.dwEdgeColor),
             int(info.dwEdgeWeight), m.sprite);
  return S_OK;
}

HRESULT Overlays::SetMarqueeState(DWORD item, const VLQ_VIDEOPROC_OVERLAY_STATE& state) {
  if (state.dwVersion != 1) return E_INVALIDARG;
  CAutoLock l(&m_lock);
  auto it = m_marquees.find(item);
  if (it == m_marquees.end()) return E_INVALIDARG;
  // Draw does not advance the step of a hidden marquee, so it goes on from the same place when
  // shown again.
  it->second.visible = state.bVisible != 0;
  return S_OK;
}

HRESULT Overlays::GetMarqueeState(DWORD item, VLQ_VIDEOPROC_OVERLAY_STATE* state) {
  if (!state) return E_POINTER;
  if (state->dwVersion != 1) return E_INVALIDARG;
  CAutoLock l(&m_lock);
  auto it = m_marquees.find(item);
  if (it == m_marquees.end()) return E_INVALIDARG;
  state->bVisible = it->second.visible ? 1 : 0;
  return S_OK;
}

HRESULT Overlays::SetDC(DWORD clear, HDC hdc, DWORD w, DWORD h, DWORD bkColor, DWORD bkTransparency, DWORD x,
                        DWORD y, DWORD align) {
  if (clear) {
    CAutoLock l(&m_lock);
    m_dc = DcPicture();
    return S_OK;
  }
  if (!hdc) return E_POINTER;
  if (bkTransparency > 100 || align > 4 || w == 0 || h == 0 || w > 4096 || h > 4096) return E_INVALIDARG;
  Canvas c;
  if (!c.Make(int(w), int(h))) return E_OUTOFMEMORY;
  // The pixels are copied now, so later drawing on hdc does not change the overlay.
  if (!BitBlt(c.dc, 0, 0, int(w), int(h), hdc, 0, 0, SRCCOPY)) return E_INVALIDARG;
  GdiFlush();
  DcPicture p;
  p.shown = true;
  p.pos = WindowPosition{x, y, align};
  p.sprite.w = int(w), p.sprite.h = int(h);
  p.sprite.bgra.assign(c.bits, c.bits + size_t(w) * 4 * h);
  const uint8_t bkA = uint8_t(OpacityOf(bkTransparency) * 255 / 256);
  const uint8_t kr = GetRValue(bkColor), kg = GetGValue(bkColor), kb = GetBValue(bkColor);
  for (size_t i = 0; i < p.sprite.bgra.size(); i += 4) {
    uint8_t* px = &p.sprite.bgra[i];
    // GDI does not supply a usable alpha, so it is set here: pixels of exactly the background
    // colour get the background's opacity, and the others are opaque.
    px[3] = (px[0] == kb && px[1] == kg && px[2] == kr) ? bkA : 255;
  }
  CAutoLock l(&m_lock);
  m_dc = std::move(p);
  return S_OK;
}

bool Overlays::Any() {
  CAutoLock l(&m_lock);
  const auto now = Clock::now();
  for (const Basic& b : m_basic)
    if (b.info.bEnableOverlay && b.time.Visible(now)) return true;
  for (const TextSlot& s : m_slots)
    if (s.info.bEnable && s.time.Visible(now)) return true;
  // This may be true although nothing will be seen: hidden marquees count, and so does expired
  // content until Draw removes it.
  return !m_content.empty() || !m_marquees.empty() || m_dc.shown;
}

void Overlays::Position(const Frame& f, int w, int h, DWORD x, DWORD y, DWORD align, int& px, int& py) {
  // The cap keeps large DWORD values from turning negative as int. With a 640 wide frame, w = 100
  // and x = 10, alignment 1 gives 640 - 100 - 10 = 530. Alignment 4 ignores x and y.
  const int X = int(std::min<DWORD>(x, 16384)), Y = int(std::min<DWORD>(y, 16384));
  switch (align) {
    case 1: px = f.w - w - X, py = Y; break;
    case 2: px = X, py = f.h - h - Y; break;
    case 3: px = f.w - w - X, py = f.h - h - Y; break;
    case 4: px = (f.w - w) / 2, py = (f.h - h) / 2; break;
    default: px = X, py = Y; break;
  }
}

void Overlays::DrawSprite(Frame& f, Sprite& s, const OverlayInfo& info) {
  int x, y;
  Position(f, s.w, s.h, info.Position.dwXPos, info.Position.dwYPos, info.Position.dwAlignment, x, y);
  BlendBgra(f, s.bgra.data(), s.w, s.h, s.w * 4, x, y, OpacityOf(info.dwTransparency));
}

void Overlays::Draw(Frame& f) {
  CAutoLock l(&m_lock);
  const auto now = Clock::now();
  // Text, time, image.
  for (int k = 0; k < 3; k++) {
    Basic& b = m_basic[k];
    if (!b.info.bEnableOverlay || !b.time.Visible(now)) continue;
    if (k < 2) {
      const std::u16string text = k == 0 ? b.text : FormatTime(b.format);
      // The time string changes once a second at most, so most frames reuse the sprite.
      if (text != b.drawnText || b.drawnSize != b.info.dwFontSize || b.drawnColor != b.info.dwFontColor) {
        RenderText(text, int(b.info.dwFontSize), nullptr, b.info.dwFontColor, 0, 0, b.sprite);
        b.drawnText = text, b.drawnSize = b.info.dwFontSize, b.drawnColor = b.info.dwFontColor;
      }
    }
    DrawSprite(f, b.sprite, b.info);
  }
  for (TextSlot& s : m_slots) {
    if (!s.info.bEnable || !s.time.Visible(now)) continue;
    if (s.dirty) {
      RenderText(s.text, int(s.info.dwFontSize), nullptr, s.info.dwFontColor, 0, 0, s.sprite);
      s.dirty = false;
    }
    int x, y;
    Position(f, s.sprite.w, s.sprite.h, s.info.dwXPos, s.info.dwYPos, s.info.dwAlignment, x, y);
    const int op = OpacityOf(s.info.dwTransparency);
    if (s.info.dwBackColor != 0xFF000000) BlendBox(f, x, y, s.sprite.w, s.sprite.h, s.info.dwBackColor, op);
    BlendBgra(f, s.sprite.bgra.data(), s.sprite.w, s.sprite.h, s.sprite.w * 4, x, y, op);
  }
  // Media content, expired items dropped, by rising priority.
  std::vector<Content*> order;
  // Erasing one item leaves pointers to the others valid for the maps of the standard library, so
  // order can be filled in the same loop.
  for (auto it = m_content.begin(); it != m_content.end();) {
    if (!it->second.time.Visible(now)) {
      it = m_content.erase(it);
      continue;
    }
    order.push_back(&it->second);
    ++it;
  }
  // Higher priorities are drawn later and so lie on top; equal ones keep the order of the map.
  std::stable_sort(order.begin(), order.end(), [](Content* a, Content* b) { return a->priority < b->priority; });
  for (Content* c : order) {
    if (c->type == 6) {
      int x, y;
      Position(f, int(c->box.dwWidth), int(c->box.dwHeight), c->info.Position.dwXPos, c->info.Position.dwYPos,
               c->info.Position.dwAlignment, x, y);
      BlendBox(f, x, y, int(c->box.dwWidth), int(c->box.dwHeight), c->box.dwColor, OpacityOf(c->info.dwTransparency));
      continue;
    }
    if (c->type == 0 || c->type == 1) {
      const std::u16string text = c->type == 0 ? c->text : FormatTime(c->format);
      if (text != c->drawnText) {
        RenderText(text, int(c->info.dwFontSize), nullptr, c->info.dwFontColor, 0, 0, c->sprite);
        c->drawnText = text;
      }
    }
    DrawSprite(f, c->sprite, c->info);
  }
  // Marquees.
  for (auto it = m_marquees.begin(); it != m_marquees.end(); ++it) {
    Marquee& m = it->second;
    if (!m.visible || m.sprite.w == 0) continue;
    const auto start = m.added + std::chrono::seconds(m.info.dwStartTime);
    if (now < start) continue;
    // A duration of 0 or kForever has no end; otherwise it counts from the delayed start, not from
    // when the marquee was added.
    if (m.info.dwDuration != 0 && m.info.dwDuration != kForever &&
        now >= start + std::chrono::seconds(m.info.dwDuration))
      continue;
    // The step counts drawn frames, so the speed is in pixels per frame and depends on the frame
    // rate.
    const int64_t move = m.step * int64_t(m.info.dwSpeedByPixels);
    m.step++;
    int x = int(std::min<DWORD>(m.info.dwXPos, 16384)), y = int(std::min<DWORD>(m.info.dwYPos, 16384));
    // The path is the frame plus the sprite, so a marquee leaves the picture completely before it
    // enters on the other side.
    const int64_t spanX = f.w + m.sprite.w, spanY = f.h + m.sprite.h;
    switch (m.info.dwDirection) {
      // Adding spanX keeps the remainder from going negative. With x = 0, a 100 wide sprite, a 640
      // wide frame and move = 150: (100 - 150 + 740) % 740 - 100 = 590.
      case 0: x = int((x + m.sprite.w - move % spanX + spanX) % spanX) - m.sprite.w; break;
      case 1: x = int((x + m.sprite.w + move) % spanX) - m.sprite.w; break;
      case 2: y = int((y + m.sprite.h - move % spanY + spanY) % spanY) - m.sprite.h; break;
      default: y = int((y + m.sprite.h + move) % spanY) - m.sprite.h; break;
    }
    const int op = OpacityOf(m.info.dwTransparency);
    if (m.info.dwBKColor != 0xFFFFFFFF) {
      const DWORD c = m.info.dwBKColor;
      BlendBox(f, x, y, m.sprite.w, m.sprite.h, ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16), op);
    }
    BlendBgra(f, m.sprite.bgra.data(), m.sprite.w, m.sprite.h, m.sprite.w * 4, x, y, op);
  }
  if (m_dc.shown) {
    int x, y;
    Position(f, m_dc.sprite.w, m_dc.sprite.h, m_dc.pos.dwXPos, m_dc.pos.dwYPos, m_dc.pos.dwAlignment, x, y);
    // Full opacity, because SetDC has already put the transparency into the alpha of the pixels.
    BlendBgra(f, m_dc.sprite.bgra.data(), m_dc.sprite.w, m_dc.sprite.h, m_dc.sprite.w * 4, x, y, 256);
  }
}

}  // namespace velkvideoproc
