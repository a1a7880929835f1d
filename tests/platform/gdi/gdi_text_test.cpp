// GDI text: face mapping, LOGFONT heights at 96 dpi, extents that match
// the ink that is drawn, opaque and clipped ExtTextOutW, 1-bit text and
// DrawTextW's measuring and alignment.
#include <cstring>

#include "gdi_fixture.h"

namespace {

using gditest::Canvas;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

class Font {
 public:
  explicit Font(const LOGFONTW& lf) : h_(CreateFontIndirectW(&lf)) {}
  Font(int height, const char16_t* face, DWORD pitch = DEFAULT_PITCH, int weight = FW_NORMAL)
      : h_(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitch, face)) {}
  ~Font() { DeleteObject(h_); }
  HFONT get() const { return h_; }

 private:
  HFONT h_;
};

SIZE Extent(HDC dc, const char16_t* s) {
  SIZE sz{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, s, (int)std::char_traits<char16_t>::length(s), &sz));
  return sz;
}

TEST(GdiText, HeightsFollowLogfontRules) {
  Canvas c(8, 8);
  // A positive height is the cell (ascent + descent), a negative one the
  // character height, which leaves room above for accents.
  for (int h : {12, 16, 24, 28, 40}) {
    Font f(h, u"Arial");
    SelectObject(c.dc(), f.get());
    EXPECT_EQ(Extent(c.dc(), u"Ag").cy, h) << h;
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, h);
  }
  Font em(-24, u"");
  SelectObject(c.dc(), em.get());
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
  EXPECT_GT(tm.tmHeight, 24);
  EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 24);
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
}

TEST(GdiText, FaceNamesMapToProportionalOrFixedFaces) {
  Canvas c(8, 8);
  struct {
    const char16_t* face;
    DWORD pitch;
    bool fixed;
  } cases[] = {{u"Arial", DEFAULT_PITCH, false},       {u"", DEFAULT_PITCH, false},
               {u"Courier New", DEFAULT_PITCH, true},  {u"Consolas", DEFAULT_PITCH, true},
               {u"", FIXED_PITCH, true},               {u"Times New Roman", DEFAULT_PITCH, false}};
  for (const auto& k : cases) {
    Font f(24, k.face, k.pitch);
    SelectObject(c.dc(), f.get());
    bool same = Extent(c.dc(), u"iiii").cx == Extent(c.dc(), u"WWWW").cx;
    EXPECT_EQ(same, k.fixed) << (k.face[0] ? "named" : "default") << " pitch " << k.pitch;
    SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
  }
  // Bold is wider; the logical font reads back as given.
  Font regular(24, u"Arial"), bold(24, u"Arial", DEFAULT_PITCH, FW_BOLD);
  SelectObject(c.dc(), regular.get());
  LONG w_regular = Extent(c.dc(), u"Medical image").cx;
  SelectObject(c.dc(), bold.get());
  EXPECT_GT(Extent(c.dc(), u"Medical image").cx, w_regular);
  LOGFONTW lf{};
  ASSERT_EQ(GetObjectW(bold.get(), sizeof lf, &lf), (int)sizeof lf);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfHeight, 24);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
}

// What is drawn lies inside the measured box and fills most of its width.
TEST(GdiText, DrawnInkMatchesTheExtent) {
  Canvas c(600, 60);
  c.clear(kWhite);
  Font f(-24, u"");
  SelectObject(c.dc(), f.get());
  const char16_t* text = u"Overlay 0123456789 ABCDEFGHIJ abcdefghij";  // 40 characters
  SIZE sz = Extent(c.dc(), text);
  SetBkMode(c.dc(), TRANSPARENT);
  SetTextColor(c.dc(), kBlack);
  ASSERT_TRUE(ExtTextOutW(c.dc(), 5, 10, 0, nullptr, text, 40, nullptr));
  RECT ink = c.ink(kWhite);
  EXPECT_GE(ink.left, 5);
  EXPECT_GE(ink.top, 10);
  EXPECT_LE(ink.right, 5 + sz.cx);
  EXPECT_LE(ink.bottom, 10 + sz.cy);
  EXPECT_GE(ink.right - ink.left, sz.cx - 6);
  // Glyph edges are grey on a colour target.
  bool grey = false;
  for (int y = ink.top; y < ink.bottom && !grey; ++y)
    for (int x = ink.left; x < ink.right; ++x) {
      COLORREF p = c.at(x, y);
      if (p != kWhite && p != kBlack) grey = true;
    }
  EXPECT_TRUE(grey);
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
}

TEST(GdiText, OpaqueAndClippedOutput) {
  Canvas c(120, 40);
  c.clear(kWhite);
  Font f(20, u"Tahoma");
  SelectObject(c.dc(), f.get());
  SetTextColor(c.dc(), RGB(0, 0, 255));
  SetBkColor(c.dc(), RGB(255, 255, 0));
  // ETO_OPAQUE fills the rectangle; ETO_CLIPPED keeps everything inside it.
  RECT r{10, 5, 40, 30};
  ASSERT_TRUE(ExtTextOutW(c.dc(), 12, 8, ETO_OPAQUE | ETO_CLIPPED, &r, u"WWWWWWWW", 8, nullptr));
  EXPECT_EQ(gditest::Box(c.ink(kWhite)), "10,5,40,30");
  EXPECT_EQ(c.at(10, 5), RGB(255, 255, 0));
  // Without a rectangle, an opaque background mode fills the text's cell.
  c.clear(kWhite);
  SIZE sz = Extent(c.dc(), u"ab");
  ASSERT_TRUE(ExtTextOutW(c.dc(), 50, 2, ETO_OPAQUE | ETO_CLIPPED, nullptr, u"ab", 2, nullptr));
  EXPECT_EQ(gditest::Box(c.ink(kWhite)), gditest::Box(RECT{50, 2, 50 + sz.cx, 2 + sz.cy}));
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
}

// The label layer's rendering: a 1-bit bottom-up bitmap of the text width
// + 12, the text and a space drawn at (6, 0) white on black.
TEST(GdiText, OneBitLabelBitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  Font f(24, u"", FIXED_PITCH);
  HGDIOBJ old_font = SelectObject(dc, f.get());
  SIZE sz{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Label", 5, &sz));
  const int bw = sz.cx + 12, bh = sz.cy + 2, stride = ((bw + 31) / 32) * 4;
  std::vector<BYTE> info = gditest::DibInfo(bw, bh, 1);
  auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(dc, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(bm);
  HGDIOBJ old = SelectObject(dc, bm);
  SetTextColor(dc, kWhite);
  SetBkColor(dc, kBlack);
  ASSERT_TRUE(ExtTextOutW(dc, 6, 0, ETO_CLIPPED | ETO_OPAQUE, nullptr, u"Label ", 6, nullptr));
  SelectObject(dc, old);
  std::vector<BYTE> rows((size_t)stride * bh, 0);
  ASSERT_EQ(GetDIBits(dc, bm, 0, bh, rows.data(), bi, DIB_RGB_COLORS), bh);
  int minx = bw, maxx = -1, miny = bh, maxy = -1;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x)
      if (rows[(size_t)(bh - 1 - y) * stride + x / 8] & (0x80 >> (x % 8))) {
        minx = std::min(minx, x), maxx = std::max(maxx, x);
        miny = std::min(miny, y), maxy = std::max(maxy, y);
      }
  ASSERT_GE(maxx, 0) << "no text drawn";
  EXPECT_GE(minx, 6);
  EXPECT_LT(maxx, 6 + sz.cx);
  EXPECT_GE(miny, 0);
  EXPECT_LT(maxy, sz.cy);
  SelectObject(dc, old_font);
  DeleteObject(bm);
  DeleteDC(dc);
}

TEST(GdiText, DrawTextMeasuresAndAligns) {
  Canvas c(200, 120);
  Font f(24, nullptr, FIXED_PITCH);
  SelectObject(c.dc(), f.get());
  SIZE one = Extent(c.dc(), u"Wide line");
  RECT calc{0, 0, 0, 0};
  EXPECT_EQ(DrawTextW(c.dc(), u"Wide line", -1, &calc, DT_CALCRECT | DT_SINGLELINE), one.cy);
  EXPECT_EQ(calc.right, one.cx);
  EXPECT_EQ(calc.bottom, one.cy);
  // The vertical text layer puts one character a line, centred.
  calc = RECT{0, 0, 0, 0};
  EXPECT_EQ(DrawTextW(c.dc(), u"A\nB\nC", -1, &calc, DT_CALCRECT | DT_CENTER), 3 * one.cy);
  EXPECT_EQ(calc.right, Extent(c.dc(), u"A").cx);
  // A prefix ampersand takes no room.
  calc = RECT{0, 0, 0, 0};
  DrawTextW(c.dc(), u"&Save", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(calc.right, Extent(c.dc(), u"Save").cx);

  c.clear(kBlack);
  SetTextColor(c.dc(), kWhite);
  SetBkColor(c.dc(), kBlack);
  RECT box{0, 0, 200, 120};
  DrawTextW(c.dc(), u"A\nB", -1, &box, DT_CENTER);
  RECT ink = c.ink(kBlack);
  int w = Extent(c.dc(), u"A").cx;
  EXPECT_GE(ink.left, (200 - w) / 2);
  EXPECT_LE(ink.right, (200 - w) / 2 + w);
  EXPECT_GT(ink.bottom, one.cy);
  EXPECT_LE(ink.bottom, 2 * one.cy);
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
}

}  // namespace
