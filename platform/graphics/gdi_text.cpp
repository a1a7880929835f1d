// Fonts and text: LOGFONTW mapped to a DejaVu face (the Chinese faces to
// WenQuanYi Micro Hei), FreeType glyphs cached per realised font,
// ExtTextOutW and DrawTextW. Every length is in whole pixels at 96 dpi; the
// extent of a string is the sum of its hinted advances, the same advances
// drawing uses.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/text.h"
#include "graphics/gdi_internal.h"

namespace velk::gdi {

namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kCjkFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr int kDefaultCell = 16;
constexpr int kMaxPpem = 2048;

// Holds the one FreeType library and its open faces by path. A null entry in faces records a file
// that would not open. The struct does no locking of its own; the text entry points below hold
// lock() while they reach it.
struct Engine {
  FT_Library lib = nullptr;
  bool failed = false;
  std::map<std::string, FT_Face> faces;
};

// Starts FreeType on first use. A failed start is remembered in failed, so later calls skip the
// attempt and find lib null.
Engine& engine() {
  static Engine e;
  if (!e.lib && !e.failed && FT_Init_FreeType(&e.lib)) e.failed = true;
  return e;
}

FT_Face face(const std::string& path) {
  Engine& e = engine();
  if (!e.lib) return nullptr;
  auto it = e.faces.find(path);
  if (it != e.faces.end()) return it->second;
  FT_Face f = nullptr;
  if (FT_New_Face(e.lib, path.c_str(), 0, &f)) f = nullptr;
  // Failures are stored as well, so a bad path is tried once and then answered from the map.
  e.faces[path] = f;
  return f;
}

bool has(const std::u16string& s, const char16_t* part) { return s.find(part) != std::u16string::npos; }

// The DejaVu file standing in for a face name, pitch and weight.
std::string face_file(const LOGFONTW& lf) {
  // The name may fill lfFaceName without a terminator, so its length is bounded by LF_FACESIZE.
  // Lowering it first lets the matches below use lower-case parts.
  std::u16string name = lower(std::u16string(lf.lfFaceName, strnlen16(lf.lfFaceName, LF_FACESIZE)));
  int pitch = lf.lfPitchAndFamily & 3, family = lf.lfPitchAndFamily & 0xF0;
  // Pitch and family count only when no name is given; a named face is judged by its name alone.
  bool mono = has(name, u"mono") || has(name, u"courier") || has(name, u"consolas") || has(name, u"console") ||
              has(name, u"fixedsys") || has(name, u"terminal") ||
              (name.empty() && (pitch == FIXED_PITCH || family == FF_MODERN));
  // Mono wins over serif, and a name holding both "sans" and "serif", such as "MS Sans Serif",
  // stays sans.
  bool serif = !mono && (has(name, u"times") || has(name, u"georgia") || has(name, u"garamond") ||
                         (has(name, u"serif") && !has(name, u"sans")) || (name.empty() && family == FF_ROMAN));
  // The Chinese faces map to WenQuanYi Micro Hei where it is installed.
  if (has(name, u"yahei") || has(name, u"simsun") || has(name, u"simhei") || has(name, u"wenquanyi") ||
      has(name, u"\u5b8b\u4f53") || has(name, u"\u9ed1\u4f53")) {
    // Returns before the weight is looked at, so bold makes no difference to this file. If it
    // can't be read, the choice falls through to DejaVu.
    if (access(kCjkFont, R_OK) == 0) return kCjkFont;
  }
  bool bold = lf.lfWeight >= FW_SEMIBOLD;
  std::string file = mono ? "DejaVuSansMono" : serif ? "DejaVuSerif" : "DejaVuSans";
  return kFontDir + file + (bold ? "-Bold.ttf" : ".ttf");
}

}  // namespace

size_t strnlen16(const WCHAR* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// Picks a file, then turns lfHeight into a pixel size and scales the face's design units to it.
// Null when the face can't be opened. No glyph is rendered here; glyph() does that on demand.
std::shared_ptr<Font> realise_font(const LOGFONTW& lf) {
  auto f = std::make_shared<Font>();
  f->logfont = lf;
  f->path = face_file(lf);
  FT_Face ft = face(f->path);
  if (!ft) return nullptr;
  int upem = ft->units_per_EM ? ft->units_per_EM : 2048;
  // FreeType gives the descender as a negative number below the baseline, hence the sign change.
  // These values stand only when the face has no OS/2 table.
  int win_ascent = ft->ascender, win_descent = -ft->descender, avg = upem / 2;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2))) {
    win_ascent = os2->usWinAscent;
    win_descent = os2->usWinDescent;
    avg = os2->xAvgCharWidth;
  }
  // Used as a divisor below, so it must not be zero.
  int cell_units = std::max(1, win_ascent + win_descent);
  LONG h = lf.lfHeight;
  if (h == 0) h = kDefaultCell;
  // A negative height is the character height (the em), a positive one the
  // cell height (ascent + descent).
  int64_t ppem = h < 0 ? -(int64_t)h : ((int64_t)h * upem + cell_units / 2) / cell_units;
  // Example with 2048 units per em, ascent 1901 and descent 483: a height of 16 gives (16 * 2048 +
  // 1192) / 2384 = 14 pixels per em, while a height of -16 gives 16.
  f->ppem = (int)std::clamp<int64_t>(ppem, 1, kMaxPpem);
  double scale = (double)f->ppem / upem;
  f->ascent = (int)std::lround(win_ascent * scale);
  // For a cell height the descent is what the ascent leaves over, so that rounding can't change
  // the requested total: in the example above the ascent is 13 and the descent 16 - 13 = 3.
  // Scaling both on their own could miss by a pixel.
  f->descent = h > 0 && h <= kMaxPpem ? (int)h - f->ascent : (int)std::lround(win_descent * scale);
  f->internal_leading = f->ascent + f->descent - f->ppem;
  f->avg_width = (int)std::lround(avg * scale);
  f->max_width = (int)std::lround(ft->max_advance_width * scale);
  f->fixed = FT_IS_FIXED_WIDTH(ft);
  return f;
}

// Realised once and then shared. A null result is kept too, which is why callers of dc_font check
// for null.
std::shared_ptr<Font> default_font() {
  static std::shared_ptr<Font> f = [] {
    LOGFONTW lf{};
    lf.lfHeight = kDefaultCell;
    lf.lfWeight = FW_NORMAL;
    return realise_font(lf);
  }();
  return f;
}

// Looks in the cache of the wanted mode, else loads, slants, renders and copies the glyph. The
// returned pointer stays valid while the font lives, since std::map does not move its entries on
// insertion. Failures are not cached and are tried again on the next call.
const Glyph* glyph(Font& f, uint32_t cp, bool mono) {
  auto& cache = f.glyphs[mono ? 1 : 0];
  auto it = cache.find(cp);
  if (it != cache.end()) return &it->second;
  FT_Face ft = face(f.path);
  if (!ft) return nullptr;
  // Advances come from the grey rendering so that both targets space text
  // the same way.
  int advance = 0;
  if (mono) {
    // This call has to come before the mono load: both use the same face, and a face has one glyph
    // slot that each load overwrites.
    const Glyph* grey = glyph(f, cp, false);
    if (!grey) return nullptr;
    advance = grey->advance;
  }
  // Fonts of different sizes share one face per path, so the size must be set again before each
  // load.
  if (FT_Set_Pixel_Sizes(ft, 0, (FT_UInt)f.ppem)) return nullptr;
  FT_Int32 flags = mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
  if (FT_Load_Char(ft, cp, flags)) return nullptr;
  // The slant is applied to the outline and so belongs between loading and rendering. It is made
  // here because face_file has no italic files to choose from.
  if (f.logfont.lfItalic) FT_GlyphSlot_Oblique(ft->glyph);
  if (FT_Render_Glyph(ft->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL)) return nullptr;
  FT_GlyphSlot slot = ft->glyph;
  Glyph g;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = (int)slot->bitmap.width;
  g.rows = (int)slot->bitmap.rows;
  g.pitch = g.width;
  // FreeType advances are in 1/64 pixel; adding 32 rounds to the nearest whole one, so 544 (8.5
  // pixels) becomes 9.
  g.advance = mono ? advance : (int)((slot->advance.x + 32) >> 6);
  g.coverage.assign((size_t)g.width * g.rows, 0);
  for (int y = 0; y < g.rows; ++y) {
    // Source rows are pitch bytes apart, which can differ from the width; the cached copy is
    // packed with one byte per pixel.
    const uint8_t* src = slot->bitmap.buffer + (ptrdiff_t)y * slot->bitmap.pitch;
    // Mono bitmaps hold eight pixels per byte, the leftmost in the top bit: x = 10 reads byte 1
    // shifted right by 5.
    for (int x = 0; x < g.width; ++x)
      g.coverage[(size_t)y * g.width + x] = mono ? ((src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : src[x];
  }
  return &cache.emplace(cp, std::move(g)).first->second;
}

}  // namespace velk::gdi

using namespace velk::gdi;

namespace {

// The next code point of a UTF-16 string and how many units it took.
uint32_t next_cp(const WCHAR* s, size_t n, size_t i, size_t* used) {
  char16_t c = s[i];
  // The i + 1 < n test keeps the read inside the string. A surrogate without its partner falls
  // through and is returned as it is, using one unit.
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
    *used = 2;
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + (((uint32_t)c - 0xD800) << 10) + ((uint32_t)s[i + 1] - 0xDC00);
  }
  *used = 1;
  return c;
}

// A DC whose font handle finds no font object gets the default font; the result can still be null
// if that failed to load.
std::shared_ptr<Font> dc_font(const DC& dc) {
  auto o = find(dc.st.font, Kind::Font);
  return o && o->font ? o->font : default_font();
}

// Measures with grey glyphs whatever the target, which agrees with mono drawing because mono
// glyphs copy the grey advance. A glyph that can't be loaded adds nothing.
int extent(Font& f, const WCHAR* s, size_t n) {
  int w = 0;
  for (size_t i = 0, used = 0; i < n; i += used) {
    const Glyph* g = glyph(f, next_cp(s, n, i, &used), false);
    if (g) w += g->advance;
  }
  return w;
}

// Half-open box: l and t are inside, r and b are not.
struct Clip {
  int l, t, r, b;
  bool contains(int x, int y) const { return x >= l && x < r && y >= t && y < b; }
};

void fill(Surface& s, const Clip& c, RECT r, COLORREF col) {
  int l = std::max<int>(r.left, c.l), rr = std::min<int>(r.right, c.r);
  for (int y = std::max<int>(r.top, c.t); y < std::min<int>(r.bottom, c.b); ++y) s.fill_span(l, rr, y, col);
}

// Draws a string with its top-left corner at (x, y).
void draw_string(DC& dc, int x, int y, UINT options, const RECT* rect, const WCHAR* s, size_t n, const INT* dx) {
  if (!dc.surface) return;
  Surface& surf = *dc.surface;
  auto font = dc_font(dc);
  if (!font) return;
  // The clip starts as the whole surface and is only ever narrowed, so the glyph loop can rely on
  // it for the surface bounds too.
  Clip clip{0, 0, surf.width, surf.height};
  if ((options & ETO_CLIPPED) && rect)
    clip = Clip{std::max<int>(0, rect->left), std::max<int>(0, rect->top), std::min<int>(surf.width, rect->right),
                std::min<int>(surf.height, rect->bottom)};
  // Independent of the background mode and of the text, so an empty string can be used to fill a
  // rectangle.
  if ((options & ETO_OPAQUE) && rect) fill(surf, Clip{0, 0, surf.width, surf.height}, *rect, dc.st.bk);
  int width = 0;
  if (dx) {
    for (size_t i = 0; i < n; ++i) width += dx[i];
  } else {
    width = extent(*font, s, n);
  }
  int height = font->ascent + font->descent;
  // Has to precede the glyphs, whose edges are blended over whatever colour is already there.
  if (dc.st.bk_mode == OPAQUE) fill(surf, clip, RECT{x, y, x + width, y + height}, dc.st.bk);
  // Mono coverage is 0 or 255, so no partly covered pixels reach a 1-bit surface.
  bool mono = surf.bpp == 1 || font->logfont.lfQuality == NONANTIALIASED_QUALITY;
  int pen = x, baseline = y + font->ascent;
  for (size_t i = 0, used = 0; i < n; i += used) {
    uint32_t cp = next_cp(s, n, i, &used);
    const Glyph* g = glyph(*font, cp, mono);
    if (g) {
      // The glyph's top counts upwards from the baseline while y grows downwards, hence the
      // subtraction.
      int gx = pen + g->left, gy = baseline - g->top;
      for (int r = 0; r < g->rows; ++r) {
        int py = gy + r;
        if (py < clip.t || py >= clip.b) continue;
        const uint8_t* cov = g->coverage.data() + (size_t)r * g->pitch;
        for (int c = 0; c < g->width; ++c)
          if (cov[c] && clip.contains(gx + c, py)) surf.blend(gx + c, py, dc.st.text, cov[c]);
      }
    }
    pen += dx ? dx[i] : (g ? g->advance : 0);
  }
  const LOGFONTW& lf = font->logfont;
  // One pixel up to 27 pixels per em, two from 28.
  int thick = std::max(1, font->ppem / 14);
  // Drawn after the loop because pen then holds the end of the text, including any spacing from
  // dx.
  if (lf.lfUnderline) fill(surf, clip, RECT{x, baseline + 1, pen, baseline + 1 + thick}, dc.st.text);
  if (lf.lfStrikeOut) {
    int sy = baseline - font->ascent / 3;
    fill(surf, clip, RECT{x, sy, pen, sy + thick}, dc.st.text);
  }
}

}  // namespace

EXTERN_C HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The face is opened now rather than at first drawing, so a font that can't be realised yields a
  // null handle here.
  auto font = realise_font(*lf);
  if (!font) return nullptr;
  auto o = std::make_shared<Object>();
  o->kind = Kind::Font;
  o->font = font;
  return (HFONT)add(o);
}

EXTERN_C HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily,
                                  LPCWSTR pszFaceName) {
  LOGFONTW lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  // Comparing with zero before the cast keeps a value such as 0x100 true; the cast alone would
  // make it 0.
  lf.lfItalic = (BYTE)(bItalic != 0);
  lf.lfUnderline = (BYTE)(bUnderline != 0);
  lf.lfStrikeOut = (BYTE)(bStrikeOut != 0);
  lf.lfCharSet = (BYTE)iCharSet;
  lf.lfOutPrecision = (BYTE)iOutPrecision;
  lf.lfClipPrecision = (BYTE)iClipPrecision;
  lf.lfQuality = (BYTE)iQuality;
  lf.lfPitchAndFamily = (BYTE)iPitchAndFamily;
  if (pszFaceName) {
    // At most LF_FACESIZE - 1 units are copied, so the zeroed structure always leaves a
    // terminator.
    size_t n = velk::gdi::strnlen16(pszFaceName, LF_FACESIZE - 1);
    std::copy_n(pszFaceName, n, lf.lfFaceName);
  }
  return CreateFontIndirectW(&lf);
}

EXTERN_C BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int c, LPSIZE size) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  // A null string is accepted when c is 0; the result is then zero wide but a full line high.
  if (!dc || !size || c < 0 || (!s && c > 0)) return FALSE;
  auto font = dc_font(*dc);
  if (!font) return FALSE;
  size->cx = extent(*font, s, (size_t)c);
  size->cy = font->ascent + font->descent;
  return TRUE;
}

EXTERN_C BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc || !tm) return FALSE;
  auto font = dc_font(*dc);
  if (!font) return FALSE;
  *tm = TEXTMETRICW{};
  tm->tmAscent = font->ascent;
  tm->tmDescent = font->descent;
  tm->tmHeight = font->ascent + font->descent;
  tm->tmInternalLeading = font->internal_leading;
  tm->tmAveCharWidth = font->avg_width;
  tm->tmMaxCharWidth = font->max_width;
  tm->tmWeight = font->logfont.lfWeight ? font->logfont.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = font->logfont.lfItalic;
  tm->tmUnderlined = font->logfont.lfUnderline;
  tm->tmStruckOut = font->logfont.lfStrikeOut;
  // As on Windows, the pitch bit is set for variable-pitch faces.
  tm->tmPitchAndFamily = (BYTE)((font->fixed ? 0 : 1) | 4 /* outline */);
  tm->tmCharSet = font->logfont.lfCharSet;
  return TRUE;
}

EXTERN_C BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR s, UINT c,
                                 const INT* dx) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc || (!s && c > 0)) return FALSE;
  draw_string(*dc, x, y, options, rect, s, c, dx);
  return TRUE;
}

EXTERN_C BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int c) {
  // Checked before the cast, which would turn a negative count into a huge one.
  if (c < 0) return FALSE;
  return ExtTextOutW(hdc, x, y, 0, nullptr, s, (UINT)c, nullptr);
}

// Strips prefixes, splits and wraps the text into lines, measures them, then either reports the
// size or draws line by line. Returns the total height of the lines, or 0 on failure.
EXTERN_C int WINAPI DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rc, UINT format) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  if (!dc || !rc || !text) return 0;
  auto font = dc_font(*dc);
  if (!font) return 0;
  size_t n = count < 0 ? std::char_traits<char16_t>::length(text) : (size_t)count;
  // Prefix characters: "&&" is an ampersand, a single '&' vanishes.
  std::u16string s;
  for (size_t i = 0; i < n; ++i) {
    if (!(format & DT_NOPREFIX) && text[i] == u'&') {
      // The extra ++i steps over the second ampersand: "a&&b&c" becomes "a&bc".
      if (i + 1 < n && text[i + 1] == u'&') s += u'&', ++i;
      continue;
    }
    s += text[i];
  }
  std::vector<std::u16string> lines;
  if (format & DT_SINGLELINE) {
    std::u16string one;
    for (char16_t ch : s)
      if (ch != u'\r' && ch != u'\n') one += ch;
    lines.push_back(one);
  } else {
    std::u16string cur;
    for (size_t i = 0; i < s.size(); ++i) {
      // Skips the first half of a CR LF pair so that the pair ends one line, not two. A lone CR or
      // LF also ends a line.
      if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') continue;
      if (s[i] == u'\n' || s[i] == u'\r') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur += s[i];
      }
    }
    // Pushed even when empty, so there is at least one line and empty text has the height of one.
    lines.push_back(cur);
    if (format & DT_WORDBREAK) {
      // Greedy breaks at spaces so that each line fits the width.
      int limit = rc->right - rc->left;
      std::vector<std::u16string> wrapped;
      for (const auto& line : lines) {
        std::u16string rest = line;
        while (!rest.empty() && extent(*font, rest.data(), rest.size()) > limit) {
          size_t cut = std::u16string::npos;
          // Searching from the end finds the longest piece that fits. Index 0 is left out, so a
          // cut never yields an empty piece.
          for (size_t i = rest.size(); i-- > 1;)
            if (rest[i] == u' ' && extent(*font, rest.data(), i) <= limit) {
              cut = i;
              break;
            }
          if (cut == std::u16string::npos) break;
          wrapped.push_back(rest.substr(0, cut));
          rest = rest.substr(cut + 1);
        }
        wrapped.push_back(rest);
      }
      lines.swap(wrapped);
    }
  }
  int line_h = font->ascent + font->descent;
  int total = line_h * (int)lines.size();
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, extent(*font, l.data(), l.size()));
  // Only right and bottom change, and nothing is drawn. The width is that of the widest line after
  // wrapping.
  if (format & DT_CALCRECT) {
    rc->right = rc->left + widest;
    rc->bottom = rc->top + total;
    return total;
  }
  int y = rc->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = rc->top + (rc->bottom - rc->top - line_h) / 2;
    // Bottom overrides centre when both flags are set, as right does for the horizontal position
    // below.
    if (format & DT_BOTTOM) y = rc->bottom - line_h;
  }
  UINT options = (format & DT_NOCLIP) ? 0 : ETO_CLIPPED;
  for (const auto& l : lines) {
    int w = extent(*font, l.data(), l.size());
    int x = rc->left;
    // A line wider than the rectangle starts left of it, losing both ends to the clip unless
    // DT_NOCLIP is set.
    if (format & DT_CENTER) x = rc->left + (rc->right - rc->left - w) / 2;
    if (format & DT_RIGHT) x = rc->right - w;
    draw_string(*dc, x, y, options, rc, l.data(), l.size(), nullptr);
    y += line_h;
  }
  return total;
}
