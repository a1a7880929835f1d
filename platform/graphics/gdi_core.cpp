// GDI objects and device contexts: the handle table, stock objects,
// bitmaps and DIB sections, DIB transfers and block copies.
#include <algorithm>
#include <utility>
#include <vector>
#include <cstring>

#include "graphics/gdi_internal.h"

namespace velk::gdi {

namespace {

// Keeps GDI objects in one handle table and moves pixels between DIB memory and surfaces, the
// pixel buffers behind bitmaps and DCs. Exported calls that touch the table take lock(), turn
// handles into shared pointers with find() or find_dc(), then work on the object or its surface;
// the inner helpers rely on their caller for the lock. A DC holds handles for its pen, brush, font
// and bitmap plus a pointer to the surface it draws on, and SelectObject changes bitmap and
// surface together. Pixels pass through Surface::put and get, or as raw rows where the formats
// agree.
constexpr int kMaxSide = 1 << 16;
// Caps the product as well, since two sides of 65536 would make 2^32 pixels. 16384 x 16384 is
// exactly 2^28 and still allowed.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

struct Table {
  std::map<uintptr_t, std::shared_ptr<Object>> objects;
  // Handles grow by 4 from here and aren't used again, so a handle that has been removed finds
  // nothing instead of a newer object.
  uintptr_t next = 0x40000;
  HGDIOBJ stock[DC_PEN + 1] = {};
};

Table& table() {
  static Table t;
  return t;
}

uint8_t nearest_index(const RGBQUAD* pal, COLORREF c) {
  auto dist = [&](const RGBQUAD& q) {
    int dr = q.rgbRed - GetRValue(c), dg = q.rgbGreen - GetGValue(c), db = q.rgbBlue - GetBValue(c);
    return dr * dr + dg * dg + db * db;
  };
  // The strict comparison gives a tie to index 0. With black and white, grey 128 has squared
  // distances 49152 and 48387 and becomes 1; grey 127 becomes 0.
  return dist(pal[1]) < dist(pal[0]) ? 1 : 0;
}

std::shared_ptr<Object> make(Kind k) {
  auto o = std::make_shared<Object>();
  o->kind = k;
  return o;
}

void init_stock() {
  Table& t = table();
  // WHITE_BRUSH is the first slot filled, so a handle in it means that the table was set up
  // before. This runs on first use, under the caller's lock.
  if (t.stock[WHITE_BRUSH]) return;
  auto brush = [&](int i, COLORREF c, bool null) {
    auto o = make(Kind::Brush);
    o->stock = true;
    o->brush.color = c;
    o->brush.null = null;
    t.stock[i] = add(o);
  };
  auto pen = [&](int i, COLORREF c, int style) {
    auto o = make(Kind::Pen);
    o->stock = true;
    o->pen.color = c;
    o->pen.style = style;
    t.stock[i] = add(o);
  };
  brush(WHITE_BRUSH, 0xFFFFFF, false);
  brush(LTGRAY_BRUSH, 0xC0C0C0, false);
  brush(GRAY_BRUSH, 0x808080, false);
  brush(DKGRAY_BRUSH, 0x404040, false);
  brush(BLACK_BRUSH, 0, false);
  brush(NULL_BRUSH, 0, true);
  brush(DC_BRUSH, 0xFFFFFF, false);
  pen(WHITE_PEN, 0xFFFFFF, PS_SOLID);
  pen(BLACK_PEN, 0, PS_SOLID);
  pen(NULL_PEN, 0, PS_NULL);
  pen(DC_PEN, 0, PS_SOLID);
  for (int i : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
    auto o = make(Kind::Font);
    o->stock = true;
    o->font = default_font();
    t.stock[i] = add(o);
  }
  // The 1 x 1 monochrome bitmap every fresh memory DC holds.
  auto bm = make(Kind::Bitmap);
  bm->stock = true;
  bm->surface = make_surface(1, 1, 1, false);
  t.stock[9] = add(bm);  // index 9 is not a stock object number of its own
}

HGDIOBJ stock(int i) {
  init_stock();
  return table().stock[i];
}

HGDIOBJ default_bitmap() { return stock(9); }

std::shared_ptr<DC> new_dc(bool memory) {
  auto dc = std::make_shared<DC>();
  dc->memory = memory;
  dc->st.pen = stock(BLACK_PEN);
  dc->st.brush = stock(WHITE_BRUSH);
  dc->st.font = stock(SYSTEM_FONT);
  if (memory) {
    // A memory DC starts on the shared stock bitmap, so it has a surface before a bitmap is
    // selected. A window DC gets its surface from new_window_dc() and find_dc().
    dc->st.bitmap = default_bitmap();
    dc->surface = find(dc->st.bitmap)->surface;
  }
  return dc;
}

// Bits per pixel and validity of a DIB header this code can read or write.
bool dib_format(const BITMAPINFOHEADER& h, bool for_reading) {
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > kMaxSide || h.biHeight > kMaxSide || -h.biHeight > kMaxSide)
    return false;
  if (h.biCompression != BI_RGB) return false;
  switch (h.biBitCount) {
    case 1:
    case 24:
    case 32: return true;
    // 8 bits are read through the DIB's palette; surfaces here aren't made in that depth, so it
    // can't be a target.
    case 8: return for_reading;
    default: return false;
  }
}

// The colour of pixel x of a DIB row.
COLORREF dib_pixel(const uint8_t* row, int x, int bpp, const RGBQUAD* pal) {
  switch (bpp) {
    case 1: {
      // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
      const RGBQUAD& q = pal[(row[x >> 3] >> (7 - (x & 7))) & 1];
      return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    case 8: {
      const RGBQUAD& q = pal[row[x]];
      return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    case 24: return RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    default: return RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  }
}

// Copies DIB rows into a surface (the DIB's rows start at scan line
// `start`, counted from the bottom for a bottom-up DIB).
int put_dib_rows(Surface& s, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi) {
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (!dib_format(h, true) || !bits) return 0;
  int height = std::abs(h.biHeight);
  bool bottom_up = h.biHeight > 0;
  int stride = dib_stride(h.biWidth, h.biBitCount);
  const RGBQUAD* pal = bmi->bmiColors;
  int done = 0;
  for (UINT i = 0; i < lines; ++i) {
    // `scan` counts rows of the whole DIB, while `bits` begins at row `start`; hence src below
    // uses i and the position uses scan. In a bottom-up DIB of height 10, scan 0 is y = 9.
    int scan = (int)(start + i);  // DIB row order in memory
    if (scan >= height) break;
    int y = bottom_up ? height - 1 - scan : scan;
    // Rows below the surface are passed over and not counted in the result; a later row of a
    // bottom-up DIB may still land.
    if (y >= s.height) continue;
    const uint8_t* src = static_cast<const uint8_t*>(bits) + (size_t)i * stride;
    int w = std::min<int>(h.biWidth, s.width);
    // The raw copy keeps the fourth byte of each pixel, where put() would store 0.
    if (s.bpp == 32 && h.biBitCount == 32) {
      memcpy(s.row(y), src, (size_t)w * 4);
    } else {
      for (int x = 0; x < w; ++x) s.put(x, y, dib_pixel(src, x, h.biBitCount, pal));
    }
    ++done;
  }
  return done;
}

}  // namespace

// ---------------------------------------------------------------------------
// Surfaces

int dib_stride(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

std::shared_ptr<Surface> make_surface(int width, int height, int bpp, bool bottom_up) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide || (int64_t)width * height > kMaxPixels)
    return nullptr;
  auto s = std::make_shared<Surface>();
  s->width = width;
  s->height = height;
  s->bpp = bpp;
  // A row is padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
  // bytes. A width or height of 0 still gets room for one, so that `top` points into real memory.
  s->stride = dib_stride(std::max(width, 1), bpp);
  s->own.assign((size_t)s->stride * std::max(height, 1), 0);
  s->bottom_up = bottom_up;
  // `top` is the picture's upper row and `step` leads to the row below it. For 4 x 3 pixels of 32
  // bits stored bottom-up the stride is 16, top lies at byte 32 and step is -16.
  s->top = bottom_up ? s->own.data() + (size_t)s->stride * (std::max(height, 1) - 1) : s->own.data();
  s->step = bottom_up ? -(ptrdiff_t)s->stride : (ptrdiff_t)s->stride;
  return s;
}

void Surface::put(int x, int y, COLORREF c) {
  if (!inside(x, y)) return;
  uint8_t* p = row(y);
  switch (bpp) {
    case 1: {
      uint8_t bit = (uint8_t)(0x80 >> (x & 7));
      if (nearest_index(palette, c))
        p[x >> 3] |= bit;
      else
        p[x >> 3] &= (uint8_t)~bit;
      break;
    }
    case 24:
      p += x * 3;
      p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
      break;
    default:
      p += x * 4;
      p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0;
      break;
  }
}

COLORREF Surface::get(int x, int y) const {
  if (!inside(x, y)) return CLR_INVALID;
  return dib_pixel(row(y), x, bpp, palette);
}

void Surface::blend(int x, int y, COLORREF c, int a) {
  if (a <= 0 || !inside(x, y)) return;
  // One bit can't hold a mix, so half coverage decides: from 128 up the pixel is set.
  if (a >= 255 || bpp == 1) {
    if (a >= 128) put(x, y, c);
    return;
  }
  COLORREF d = get(x, y);
  // Adding 127 rounds to the nearest: 255 over 0 at a = 128 gives (32640 + 127) / 255 = 128.
  auto mix = [&](int f, int b) { return (f * a + b * (255 - a) + 127) / 255; };
  put(x, y, RGB(mix(GetRValue(c), GetRValue(d)), mix(GetGValue(c), GetGValue(d)), mix(GetBValue(c), GetBValue(d))));
}

void Surface::fill_span(int x0, int x1, int y, COLORREF c) {
  if (y < 0 || y >= height) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width);
  if (x0 >= x1) return;
  if (bpp == 32) {
    // Same bytes as put() writes, on a little-endian machine: RGB(0x11, 0x22, 0x33) gives
    // 0x00112233, stored as 33 22 11 00.
    uint32_t v = (uint32_t)GetBValue(c) | (uint32_t)GetGValue(c) << 8 | (uint32_t)GetRValue(c) << 16;
    uint32_t* p = reinterpret_cast<uint32_t*>(row(y));
    std::fill(p + x0, p + x1, v);
    return;
  }
  for (int x = x0; x < x1; ++x) put(x, y, c);
}

// ---------------------------------------------------------------------------
// Object table

std::recursive_mutex& lock() {
  // Recursive because exported calls nest: RestoreDC calls SelectObject and CreateDIBitmap calls
  // CreateBitmap, and the inner call locks again on the same thread.
  static std::recursive_mutex m;
  return m;
}

HGDIOBJ add(std::shared_ptr<Object> o) {
  Table& t = table();
  uintptr_t h = t.next;
  t.next += 4;
  t.objects[h] = std::move(o);
  return (HGDIOBJ)h;
}

std::shared_ptr<Object> find(HGDIOBJ h) {
  auto& objs = table().objects;
  auto it = objs.find((uintptr_t)h);
  // The shared pointer keeps the object alive for the caller even if its handle is removed
  // meanwhile.
  return it == objs.end() ? nullptr : it->second;
}

std::shared_ptr<Object> find(HGDIOBJ h, Kind k) {
  auto o = find(h);
  return o && o->kind == k ? o : nullptr;
}

std::shared_ptr<DC> find_dc(HDC h) {
  auto o = find((HGDIOBJ)h, Kind::DC);
  if (!o) return nullptr;
  DC& dc = *o->dc;
  // A window DC follows the window's size.
  if (dc.window) dc.surface = window_surface(dc.window);
  return o->dc;
}

bool remove(HGDIOBJ h) { return table().objects.erase((uintptr_t)h) != 0; }

HDC new_window_dc(HWND hwnd) {
  auto o = make(Kind::DC);
  o->dc = new_dc(false);
  o->dc->window = hwnd;
  // Without a window the DC has no surface; BitBlt with SRCCOPY and StretchDIBits then report
  // success and draw nothing.
  if (hwnd) o->dc->surface = window_surface(hwnd);
  return (HDC)add(o);
}

}  // namespace velk::gdi

using namespace velk::gdi;

// ---------------------------------------------------------------------------
// Device contexts

EXTERN_C HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (hdc && !find_dc(hdc)) return nullptr;
  auto o = std::make_shared<Object>();
  o->kind = Kind::DC;
  o->dc = new_dc(true);
  return (HDC)add(o);
}

EXTERN_C BOOL WINAPI DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(lock());
  return find_dc(hdc) && remove((HGDIOBJ)hdc) ? TRUE : FALSE;
}

EXTERN_C int WINAPI GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    // Millimetres at 96 dots per inch, 25.4 / 96 in whole numbers: 1920 pixels give 508.
    case HORZSIZE: return GetSystemMetrics(SM_CXSCREEN) * 254 / 960;
    case VERTSIZE: return GetSystemMetrics(SM_CYSCREEN) * 254 / 960;
    case BITSPIXEL: return dc->memory && dc->surface ? dc->surface->bpp : 32;
    case PLANES: return 1;
    default: return 0;
  }
}

EXTERN_C UINT WINAPI GetSystemPaletteEntries(HDC hdc, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) {
  // The static colours of the system palette.
  static const BYTE kLow[10][3] = {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                                   {128, 0, 128}, {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
  static const BYTE kHigh[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                                    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    if (!find_dc(hdc)) return 0;
  }
  if (!pPalEntries) return 256;
  if (iStart >= 256) return 0;
  // Compares with what is left instead of adding start and count, which could wrap. Start 250 with
  // 10 entries gives 6.
  UINT n = cEntries < 256 - iStart ? cEntries : 256 - iStart;
  for (UINT i = 0; i < n; ++i) {
    UINT e = iStart + i;
    // The fixed colours fill the first and last ten slots; 10 to 245 come out black.
    const BYTE* c = e < 10 ? kLow[e] : (e >= 246 ? kHigh[e - 246] : nullptr);
    pPalEntries[i].peRed = c ? c[0] : 0;
    pPalEntries[i].peGreen = c ? c[1] : 0;
    pPalEntries[i].peBlue = c ? c[2] : 0;
    pPalEntries[i].peFlags = 0;
  }
  return n;
}

EXTERN_C int WINAPI SaveDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->st);
  // The level returned counts from 1, so 0 is left to mean failure and RestoreDC can take the
  // level as it is.
  return (int)dc->saved.size();
}

EXTERN_C BOOL WINAPI RestoreDC(HDC hdc, int n) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc) return FALSE;
  int count = (int)dc->saved.size();
  // Negative n counts back from the newest: with 3 saved states -1 gives index 2, while level 2
  // gives index 1. n = 0 becomes -1 and is refused.
  int index = n < 0 ? count + n : n - 1;
  if (index < 0 || index >= count) return FALSE;
  DCState st = dc->saved[(size_t)index];
  dc->saved.resize((size_t)index);
  // Goes through SelectObject so that the DC's surface changes along with the bitmap handle;
  // assigning st alone would leave the old surface in place.
  if (st.bitmap != dc->st.bitmap) SelectObject(hdc, st.bitmap);
  dc->st = st;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Objects

EXTERN_C HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  auto o = find(h);
  if (!dc || !o) return nullptr;
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case Kind::Pen: old = dc->st.pen, dc->st.pen = h; break;
    case Kind::Brush: old = dc->st.brush, dc->st.brush = h; break;
    case Kind::Font: old = dc->st.font, dc->st.font = h; break;
    case Kind::Bitmap:
      if (!dc->memory) return nullptr;
      old = dc->st.bitmap;
      dc->st.bitmap = h;
      // The DC shares the surface, so the pixels outlive the bitmap's handle if that is deleted
      // while selected.
      dc->surface = o->surface;
      break;
    case Kind::DC: return nullptr;
  }
  return old;
}

EXTERN_C BOOL WINAPI DeleteObject(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto o = find(h);
  if (!o || o->kind == Kind::DC) return FALSE;
  if (o->stock) return TRUE;
  // A DC that still holds the object keeps using it; its handle goes.
  return remove(h) ? TRUE : FALSE;
}

EXTERN_C HGDIOBJ WINAPI GetStockObject(int i) {
  std::lock_guard<std::recursive_mutex> g(lock());
  // Slot 9 holds the private default bitmap, and the other numbers refused here have no object
  // behind them.
  if (i < 0 || i > DC_PEN || i == 9 || i == 10 || i == 11 || i == 12 || (i > 13 && i < 17)) return nullptr;
  return stock(i);
}

EXTERN_C HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->st.pen;
    case OBJ_BRUSH: return dc->st.brush;
    case OBJ_FONT: return dc->st.font;
    case OBJ_BITMAP: return dc->st.bitmap;
    default: return nullptr;
  }
}

EXTERN_C DWORD WINAPI GetObjectType(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto o = find(h);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Font: return OBJ_FONT;
    case Kind::DC: return o->dc->memory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

EXTERN_C int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto o = find(h);
  if (!o) return 0;
  auto give = [&](const void* data, int size) {
    // A null buffer asks for the size; one that is too small gets 0 and is left untouched.
    if (!pv) return size;
    if (c < size) return 0;
    memcpy(pv, data, (size_t)size);
    return size;
  };
  switch (o->kind) {
    case Kind::Font: return give(&o->font->logfont, (int)sizeof(LOGFONTW));
    case Kind::Pen: {
      LOGPEN lp{(UINT)o->pen.style, POINT{o->pen.width, 0}, o->pen.color};
      return give(&lp, (int)sizeof lp);
    }
    case Kind::Brush: {
      LOGBRUSH lb{o->brush.null ? (UINT)BS_NULL : (UINT)BS_SOLID, o->brush.color, 0};
      return give(&lb, (int)sizeof lb);
    }
    case Kind::Bitmap: {
      const Surface& s = *o->surface;
      DIBSECTION ds{};
      ds.dsBm.bmWidth = s.width;
      ds.dsBm.bmHeight = s.height;
      ds.dsBm.bmWidthBytes = s.stride;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = (WORD)s.bpp;
      if (s.dib) {
        // The lowest address of the pixels, which for a bottom-up section is the bottom row;
        // CreateDIBSection gives the same pointer through ppvBits.
        ds.dsBm.bmBits = s.bottom_up ? s.row(s.height - 1) : s.top;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = s.width;
        ds.dsBmih.biHeight = s.bottom_up ? s.height : -s.height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = (WORD)s.bpp;
        ds.dsBmih.biSizeImage = (DWORD)(s.stride * s.height);
        // A caller with room for just a BITMAP falls through and gets that part, with bmBits set.
        if (c >= (int)sizeof(DIBSECTION) || !pv) return give(&ds, (int)sizeof ds);
      }
      return give(&ds.dsBm, (int)sizeof(BITMAP));
    }
    case Kind::DC: return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Bitmaps

EXTERN_C HBITMAP WINAPI CreateBitmap(int w, int h, UINT planes, UINT bits, const void* lpBits) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (planes != 1 || (bits != 1 && bits != 24 && bits != 32) || w <= 0 || h <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = make_surface(w, h, (int)bits, false);
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpBits) {
    // Device bitmaps are given as rows of words (2-byte aligned).
    size_t row = (((size_t)w * bits + 15) / 16) * 2;
    // Source rows are packed to 2 bytes and surface rows to 4: 3 pixels of 24 bits take 10 bytes
    // here and 12 there. Both are walked by their own row size, and the smaller one is copied.
    for (int y = 0; y < h; ++y)
      memcpy(s->row(y), static_cast<const uint8_t*>(lpBits) + row * y, std::min<size_t>(row, (size_t)s->stride));
  }
  auto o = std::make_shared<Object>();
  o->kind = Kind::Bitmap;
  o->surface = s;
  return (HBITMAP)add(o);
}

EXTERN_C HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc) return nullptr;
  // A fresh memory DC holds the one-bit stock bitmap, so it leads to a one-bit bitmap. Other
  // formats, 24 bits included, give 32.
  int bpp = dc->memory && dc->surface ? (dc->surface->bpp == 1 ? 1 : 32) : 32;
  return CreateBitmap(std::max(cx, 1), std::max(cy, 1), 1, (UINT)bpp, nullptr);
}

EXTERN_C HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT, void** ppvBits, HANDLE, DWORD) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (ppvBits) *ppvBits = nullptr;
  if (!pbmi || !dib_format(pbmi->bmiHeader, false)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  auto s = make_surface(h.biWidth, std::abs(h.biHeight), h.biBitCount, h.biHeight > 0);
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->dib = true;
  if (h.biBitCount == 1) {
    s->palette[0] = pbmi->bmiColors[0];
    s->palette[1] = pbmi->bmiColors[1];
  }
  // The start of the buffer whatever the row order, so the caller writes DIB rows in memory order.
  // The pointer holds as long as the surface does.
  if (ppvBits) *ppvBits = s->own.data();
  auto o = std::make_shared<Object>();
  o->kind = Kind::Bitmap;
  o->surface = s;
  return (HBITMAP)add(o);
}

EXTERN_C HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                                       const BITMAPINFO* pbmi, UINT) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (!pbmih || (hdc && !find_dc(hdc))) return nullptr;
  LONG w = pbmih->biWidth, h = std::abs(pbmih->biHeight);
  // The size comes from pbmih and the format is fixed at 32 bits; pbmi describes just the initial
  // pixels, which put_dib_rows converts.
  HBITMAP bm = CreateBitmap(w, h, 1, 32, nullptr);
  if (!bm) return nullptr;
  if ((flInit & CBM_INIT) && pjBits && pbmi) put_dib_rows(*find(bm)->surface, 0, (UINT)h, pjBits, pbmi);
  return bm;
}

EXTERN_C int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi,
                              UINT) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto o = find(hbm, Kind::Bitmap);
  if (!o || !bmi) return 0;
  return put_dib_rows(*o->surface, start, lines, bits, bmi);
}

EXTERN_C int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi, UINT) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto o = find(hbm, Kind::Bitmap);
  if (!o || !bmi || (hdc && !find_dc(hdc))) return 0;
  const Surface& s = *o->surface;
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (!bits) {
    // Describe the bitmap (bit count 0) or size the asked format.
    if (h.biBitCount == 0) {
      h.biWidth = s.width;
      h.biHeight = s.height;
      h.biPlanes = 1;
      h.biBitCount = (WORD)s.bpp;
      h.biCompression = BI_RGB;
    }
    // For a request with its own bit count the size is worked out from the caller's width and
    // height, not the bitmap's.
    h.biSizeImage = (DWORD)(dib_stride(h.biWidth, h.biBitCount) * std::abs(h.biHeight));
    return 1;
  }
  if (h.biWidth != s.width || !dib_format(h, false)) return 0;
  int height = std::abs(h.biHeight);
  bool bottom_up = h.biHeight > 0;
  int bpp = h.biBitCount;
  int stride = dib_stride(s.width, bpp);
  RGBQUAD pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  if (bpp == 1) {
    // A one-bit bitmap hands out its own palette, because its bits are copied as they are below;
    // other bitmaps are reduced to black and white.
    if (s.bpp == 1) pal[0] = s.palette[0], pal[1] = s.palette[1];
    bmi->bmiColors[0] = pal[0];
    (&bmi->bmiColors[0])[1] = pal[1];
  }
  int done = 0;
  for (UINT i = 0; i < lines; ++i) {
    int scan = (int)(start + i);
    if (scan >= height) break;
    int y = bottom_up ? height - 1 - scan : scan;
    uint8_t* dst = static_cast<uint8_t*>(bits) + (size_t)i * stride;
    // Clears the padding, the fourth byte of converted 32-bit pixels and the one-bit pixels; the
    // conversion below sets bits without clearing others.
    memset(dst, 0, (size_t)stride);
    if (y < s.height) {
      if (bpp == s.bpp && bpp != 1) {
        memcpy(dst, s.row(y), (size_t)stride);
      } else if (bpp == 1 && s.bpp == 1) {
        memcpy(dst, s.row(y), (size_t)std::min(stride, s.stride));
      } else {
        for (int x = 0; x < s.width; ++x) {
          COLORREF c = s.get(x, y);
          if (bpp == 1) {
            if (nearest_index(pal, c)) dst[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
          } else {
            uint8_t* p = dst + x * (bpp / 8);
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
          }
        }
      }
    }
    // Rows past the bitmap's height come out zero and still count.
    ++done;
  }
  return done;
}

// The drawing calls here write to the surface before they return, so nothing waits to be flushed.
EXTERN_C BOOL WINAPI GdiFlush(void) { return TRUE; }

// ---------------------------------------------------------------------------
// Block transfers

EXTERN_C BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc) return FALSE;
  // Raster operations other than SRCCOPY are left to PatBlt, which isn't given the source DC.
  if (rop != SRCCOPY) return PatBlt(hdc, x, y, cx, cy, rop);
  auto src = find_dc(hdcSrc);
  if (!src) return FALSE;
  if (!dc->surface || !src->surface) return TRUE;
  Surface& d = *dc->surface;
  const Surface& s = *src->surface;
  for (int j = 0; j < cy; ++j) {
    int dy = y + j, sy = y1 + j;
    if (dy < 0 || dy >= d.height || sy < 0 || sy >= s.height) continue;
    // The range of i that lies inside both surfaces. With x = -5, cx = 20, x1 = 0, a target 10
    // wide and a source 100 wide it runs from 5 up to 15, so source pixels 5 to 14 land on 0 to 9.
    int i0 = std::max({0, -x, -x1}), i1 = std::min({cx, d.width - x, s.width - x1});
    if (i0 >= i1) continue;
    if (d.bpp == 32 && s.bpp == 32) {
      memcpy(d.row(dy) + (x + i0) * 4, s.row(sy) + (x1 + i0) * 4, (size_t)(i1 - i0) * 4);
    } else {
      for (int i = i0; i < i1; ++i) d.put(x + i, dy, s.get(x1 + i, sy));
    }
  }
  return TRUE;
}

EXTERN_C int WINAPI StretchDIBits(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs,
                                  const void* bits, const BITMAPINFO* bmi, UINT, DWORD rop) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  // A wd or hd of 0 must be turned away here, as both are divisors below.
  if (!dc || !bits || !bmi || rop != SRCCOPY || !dib_format(bmi->bmiHeader, true) || wd == 0 || hd == 0) return 0;
  if (!dc->surface) return std::abs(hd);
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  int height = std::abs(h.biHeight), stride = dib_stride(h.biWidth, h.biBitCount);
  Surface& d = *dc->surface;
  // Nearest source pixel; source rows counted from the top of the picture.
  // The columns that land on the surface, with their source column, are
  // the same for every row.
  std::vector<std::pair<int, int>> columns;  // (dx, sx)
  columns.reserve((size_t)std::min(std::abs(wd), d.width));
  for (int i = 0; i < std::abs(wd); ++i) {
    // A negative width mirrors: from xd = 10 with wd = -3 the columns go to 10, 9 and 8.
    int dx = xd + (wd < 0 ? -i : i);
    // The 64-bit product can't overflow before the division. Stretching 2 source pixels over 4
    // gives columns 0, 0, 1, 1.
    int sx = xs + (int)((int64_t)i * ws / std::abs(wd));
    if (sx >= 0 && sx < h.biWidth && dx >= 0 && dx < d.width) columns.emplace_back(dx, sx);
  }
  // 32 bits to 32 bits: put(dib_pixel()) is B, G, R and a zero byte.
  const bool words = h.biBitCount == 32 && d.bpp == 32;
  for (int j = 0; j < std::abs(hd); ++j) {
    int dy = yd + (hd < 0 ? -j : j);
    int sy = ys + (int)((int64_t)j * hs / std::abs(hd));
    if (sy < 0 || sy >= height || dy < 0 || dy >= d.height) continue;
    int mem_row = h.biHeight > 0 ? height - 1 - sy : sy;
    const uint8_t* row = static_cast<const uint8_t*>(bits) + (size_t)mem_row * stride;
    uint8_t* out = d.row(dy);
    for (const auto& [dx, sx] : columns) {
      if (words) {
        uint32_t px;
        memcpy(&px, row + (size_t)sx * 4, 4);
        px &= 0x00FFFFFFu;  // little-endian B, G, R, A
        memcpy(out + (size_t)dx * 4, &px, 4);
      } else {
        d.put(dx, dy, dib_pixel(row, sx, h.biBitCount, bmi->bmiColors));
      }
    }
  }
  return std::abs(hd);
}
