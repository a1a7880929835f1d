// Shared inside the GDI implementation: pixel surfaces, the object table,
// device contexts and the font engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "windows.h"
#include "wingdi.h"

namespace velk::gdi {

// Rows of pixels of 1, 24 or 32 bits. row(0) is the top row whatever the
// layout in memory (a bottom-up DIB has a negative step).
struct Surface {
  int width = 0;
  int height = 0;
  int bpp = 32;
  std::vector<uint8_t> own;  // storage unless the bits belong to a DIB section
  uint8_t* top = nullptr;
  ptrdiff_t step = 0;
  int stride = 0;  // bytes per row in memory
  bool dib = false;
  bool bottom_up = false;
  RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

  uint8_t* row(int y) const { return top + step * y; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  void put(int x, int y, COLORREF c);
  COLORREF get(int x, int y) const;
  // Writes c blended over the pixel with coverage a (0..255).
  void blend(int x, int y, COLORREF c, int a);
  void fill_span(int x0, int x1, int y, COLORREF c);  // x0 <= x < x1, clipped
};

int dib_stride(int width, int bpp);
// A surface of the given size and depth in its own storage; bottom_up only
// changes the row order in memory. Null when the size is absurd.
std::shared_ptr<Surface> make_surface(int width, int height, int bpp, bool bottom_up);

// A realised font: a FreeType face at one pixel size with its metrics.
struct Glyph {
  int left = 0, top = 0, width = 0, rows = 0, pitch = 0, advance = 0;
  std::vector<uint8_t> coverage;  // rows x pitch bytes, 0..255 (mono: 0 or 255)
};

struct Font {
  LOGFONTW logfont{};
  std::string path;
  int ppem = 16;
  int ascent = 0, descent = 0, internal_leading = 0, avg_width = 0, max_width = 0;
  bool fixed = false;
  std::map<uint32_t, Glyph> glyphs[2];  // [0] grey, [1] mono
};

struct Pen {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Brush {
  bool null = false;
  COLORREF color = 0;
};

enum class Kind { Pen, Brush, Bitmap, Font, DC };

struct DCState {
  HGDIOBJ bitmap = nullptr, pen = nullptr, brush = nullptr, font = nullptr;
  COLORREF text = 0, bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  POINT pos{0, 0};
};

struct DC {
  bool memory = false;
  HWND window = nullptr;  // window DC: draws into the window's pixels
  std::shared_ptr<Surface> surface;
  DCState st;
  std::vector<DCState> saved;
};

struct Object {
  Kind kind;
  bool stock = false;
  Pen pen;
  Brush brush;
  std::shared_ptr<Surface> surface;
  std::shared_ptr<Font> font;
  std::shared_ptr<DC> dc;
};

// One lock for every GDI call.
std::recursive_mutex& lock();
HGDIOBJ add(std::shared_ptr<Object> o);
std::shared_ptr<Object> find(HGDIOBJ h);
std::shared_ptr<Object> find(HGDIOBJ h, Kind k);
std::shared_ptr<DC> find_dc(HDC h);
bool remove(HGDIOBJ h);
// A DC drawing into a window's pixels (null: the screen, which keeps none).
HDC new_window_dc(HWND hwnd);

// Fonts (gdi_text.cpp).
size_t strnlen16(const WCHAR* s, size_t max);
std::shared_ptr<Font> realise_font(const LOGFONTW& lf);
std::shared_ptr<Font> default_font();
// Renders one code point (cached); null when the face has no outline for it.
const Glyph* glyph(Font& f, uint32_t cp, bool mono);

// Window pixels (window DCs, the X11 view): the 32-bit top-down surface of
// a window sized to its client area, made or resized on demand.
std::shared_ptr<Surface> window_surface(HWND hwnd);
void forget_window(HWND hwnd);

}  // namespace velk::gdi
