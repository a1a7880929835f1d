// GDI shapes, bitmaps and DIB transfers: the rasterisation rules (no
// smoothing, end point and right/bottom edge left out), DIB row order and
// padding, 1-bit targets, device caps and MulDiv.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gdi_fixture.h"

namespace {

using gditest::Canvas;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

void Pen(HDC dc, int width, COLORREF c) { DeleteObject(SelectObject(dc, CreatePen(PS_SOLID, width, c))); }
void Brush(HDC dc, COLORREF c) { DeleteObject(SelectObject(dc, CreateSolidBrush(c))); }

TEST(GdiDraw, LineLeavesOutItsEndPoint) {
  Canvas c(12, 3);
  c.clear(kWhite);
  Pen(c.dc(), 1, kRed);
  MoveToEx(c.dc(), 0, 0, nullptr);
  LineTo(c.dc(), 10, 0);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.at(x, 0), kRed) << x;
  EXPECT_EQ(c.at(10, 0), kWhite);
  // A diagonal covers one pixel per step from where the last line ended.
  POINT pos;
  LineTo(c.dc(), 8, 2);
  MoveToEx(c.dc(), 0, 0, &pos);
  EXPECT_EQ(pos.x, 8);
  EXPECT_EQ(pos.y, 2);
  EXPECT_EQ(c.picture(kRed),
            "###########.\n"
            ".........#..\n"
            "............\n");
}

// Lines are rasterised as Bresenham's walk (reference below, from a to b
// without b), also when their ends lie far off the surface: only the part
// over the surface costs anything, and the pixels are the walk's own.
TEST(GdiDraw, LinesMatchTheWalkAndFarEndsAreCheap) {
  auto walk = [](int x0, int y0, int x1, int y1, std::string& pic, int w, int h) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
      if (x0 >= 0 && y0 >= 0 && x0 < w && y0 < h) pic[(size_t)y0 * (w + 1) + x0] = '#';
      int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  };
  const int w = 16, h = 12;
  struct Seg {
    int x0, y0, x1, y1;
  } segs[] = {{0, 0, 15, 4},  {15, 11, 0, 0}, {3, 11, 9, 0},   {2, 2, 13, 13}, {14, 1, 1, 6},
              {-5, 3, 20, 8}, {7, -9, 2, 30}, {0, 11, 15, 10}, {5, 5, 5, 5},   {-40, -30, 40, 30}};
  for (const Seg& g : segs) {
    Canvas c(w, h);
    c.clear(kWhite);
    Pen(c.dc(), 1, kRed);
    MoveToEx(c.dc(), g.x0, g.y0, nullptr);
    LineTo(c.dc(), g.x1, g.y1);
    std::string want;
    for (int y = 0; y < h; ++y) want += std::string(w, '.') + "\n";
    walk(g.x0, g.y0, g.x1, g.y1, want, w, h);
    EXPECT_EQ(c.picture(kRed), want) << g.x0 << "," << g.y0 << " - " << g.x1 << "," << g.y1;
  }
  // Ends two billion pixels away: the row and the diagonal across the
  // surface, at once (a walk from end to end would take minutes).
  Canvas c(w, h);
  c.clear(kWhite);
  for (int width : {1, 3}) {
    Pen(c.dc(), width, kRed);
    MoveToEx(c.dc(), -2000000000, 5, nullptr);
    LineTo(c.dc(), 2000000000, 5);
    MoveToEx(c.dc(), -2000000000, -2000000000, nullptr);
    LineTo(c.dc(), 2000000000, 2000000000);
  }
  for (int x = 0; x < w; ++x) EXPECT_EQ(c.at(x, 5), kRed) << x;
  for (int i = 0; i < h; ++i) EXPECT_EQ(c.at(i, i), kRed) << i;
  EXPECT_EQ(c.at(0, 11), kWhite);
  // Boxes reaching the ends of the coordinate range are clipped, not
  // overflowed.
  Brush(c.dc(), RGB(0, 0, 255));
  Pen(c.dc(), 1, kRed);
  EXPECT_TRUE(Ellipse(c.dc(), INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  EXPECT_TRUE(Rectangle(c.dc(), INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  EXPECT_EQ(c.at(8, 8), RGB(0, 0, 255));
}

TEST(GdiDraw, WidePensCoverTheirWidth) {
  struct Case {
    int width;
    int rows_from, rows_to;  // rows covered around y = 5
  } cases[] = {{2, 4, 5}, {3, 4, 6}, {4, 3, 6}, {5, 3, 7}};
  for (const Case& k : cases) {
    Canvas c(30, 11);
    c.clear(kWhite);
    Pen(c.dc(), k.width, kRed);
    MoveToEx(c.dc(), 10, 5, nullptr);
    LineTo(c.dc(), 20, 5);
    for (int y = 0; y < 11; ++y) {
      bool covered = y >= k.rows_from && y <= k.rows_to;
      EXPECT_EQ(c.at(15, y) == kRed, covered) << "width " << k.width << " row " << y;
    }
    // Round ends reach past both end points, by half the width.
    EXPECT_EQ(c.at(20 + (k.width - 1) / 2, 5), kRed) << k.width;
    EXPECT_EQ(c.at(21 + k.width / 2, 5), kWhite) << k.width;
  }
}

TEST(GdiDraw, RectangleOutlineAndFill) {
  Canvas c(24, 24);
  c.clear(kWhite);
  Pen(c.dc(), 1, kRed);
  Brush(c.dc(), RGB(0, 0, 255));
  // The canvas of the image processor draws {10, 10, 20, 20} as
  // Rectangle(10, 10, 19, 19): the outline runs from (10, 10) to (18, 18).
  Rectangle(c.dc(), 10, 10, 19, 19);
  for (int i = 10; i <= 18; ++i) {
    EXPECT_EQ(c.at(i, 10), kRed);
    EXPECT_EQ(c.at(i, 18), kRed);
    EXPECT_EQ(c.at(10, i), kRed);
    EXPECT_EQ(c.at(18, i), kRed);
  }
  EXPECT_EQ(c.at(19, 15), kWhite);
  EXPECT_EQ(c.at(15, 19), kWhite);
  EXPECT_EQ(c.at(14, 14), RGB(0, 0, 255));
  // Null brush keeps the inside; null pen fills one pixel less.
  SelectObject(c.dc(), GetStockObject(NULL_BRUSH));
  Rectangle(c.dc(), 0, 0, 5, 5);
  EXPECT_EQ(c.at(2, 2), kWhite);
  EXPECT_EQ(c.at(4, 4), kRed);
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  SelectObject(c.dc(), GetStockObject(BLACK_BRUSH));
  Rectangle(c.dc(), 0, 20, 4, 24);
  EXPECT_EQ(c.at(2, 22), RGB(0, 0, 0));
  EXPECT_EQ(c.at(3, 22), kWhite);
}

TEST(GdiDraw, EllipseStaysInsideItsBox) {
  Canvas c(13, 13);
  c.clear(kWhite);
  Pen(c.dc(), 1, kRed);
  Brush(c.dc(), kWhite);
  Ellipse(c.dc(), 1, 1, 12, 12);
  EXPECT_EQ(c.picture(kRed),
            ".............\n"
            "....#####....\n"
            "...#.....#...\n"
            "..#.......#..\n"
            ".#.........#.\n"
            ".#.........#.\n"
            ".#.........#.\n"
            ".#.........#.\n"
            ".#.........#.\n"
            "..#.......#..\n"
            "...#.....#...\n"
            "....#####....\n"
            ".............\n");
  // The image processor's ellipse of centre (6, 6) and radius 3 is
  // Ellipse(2, 2, 8, 8): six pixels wide, up and left of the centre.
  c.clear(kWhite);
  Brush(c.dc(), RGB(0, 255, 0));
  Ellipse(c.dc(), 2, 2, 8, 8);
  EXPECT_EQ(gditest::Box(c.ink(kWhite)), "2,2,8,8");
  EXPECT_EQ(c.at(4, 4), RGB(0, 255, 0));
  // A wide pen straddles the outline.
  c.clear(kWhite);
  Pen(c.dc(), 3, kRed);
  Ellipse(c.dc(), 2, 2, 11, 11);
  EXPECT_EQ(c.at(1, 6), kRed);
  EXPECT_EQ(c.at(3, 6), kRed);
  EXPECT_EQ(c.at(6, 6), RGB(0, 255, 0));
}

// The image processor's drawing: a key-colour canvas, an outline pen,
// read back as 24-bit bottom-up rows; only the pen's pixels carry the
// colour.
TEST(GdiDraw, KeyColourCanvasReadAsBottomUpRows) {
  const int w = 7, h = 5;
  COLORREF colour = RGB(10, 200, 30), key = RGB(255 - 10, 255 - 200, 255 - 30);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(bm && bits);
  HGDIOBJ old = SelectObject(dc, bm);
  HBRUSH brush = CreateSolidBrush(key);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  PatBlt(dc, 0, 0, w, h, PATCOPY);
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  Rectangle(dc, 1, 1, 5, 4);
  // A bottom-up 32-bit section: the first row in memory is the bottom line.
  const BYTE* mem = static_cast<const BYTE*>(bits);
  EXPECT_EQ(mem[(3 * w + 1) * 4 + 1], 200);  // (1, 1) lies in memory row 3

  const int stride = ((w * 24 + 31) / 32) * 4;
  std::vector<BYTE> mask((size_t)stride * h, 0xEE);
  BITMAPINFO out{};
  out.bmiHeader = bi.bmiHeader;
  out.bmiHeader.biBitCount = 24;
  SelectObject(dc, old);
  ASSERT_EQ(GetDIBits(dc, bm, 0, h, mask.data(), &out, DIB_RGB_COLORS), h);
  std::string seen;
  for (int y = 0; y < h; ++y) {
    const BYTE* row = mask.data() + (size_t)(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      const BYTE* p = row + x * 3;
      seen += p[0] == 30 && p[1] == 200 && p[2] == 10 ? '#' : (p[0] == 255 - 30 && p[1] == 55 ? 'k' : '?');
    }
    seen += '\n';
    // Row padding is written as zeros.
    for (int i = w * 3; i < stride; ++i) EXPECT_EQ(row[i], 0);
  }
  EXPECT_EQ(seen,
            "kkkkkkk\n"
            "k####kk\n"
            "k#kk#kk\n"
            "k####kk\n"
            "kkkkkkk\n");
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(pen);
  DeleteObject(brush);
  DeleteObject(bm);
  DeleteDC(dc);
}

TEST(GdiDraw, MonochromeBitmapsAndOneBitRows) {
  HDC dc = CreateCompatibleDC(nullptr);
  // A fresh memory DC holds a 1-bit bitmap, so compatible bitmaps are 1-bit.
  HBITMAP mono = CreateCompatibleBitmap(dc, 20, 3);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(mono, sizeof info, &info), (int)sizeof info);
  EXPECT_EQ(info.bmBitsPixel, 1);
  HGDIOBJ old = SelectObject(dc, mono);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);
  PatBlt(dc, 0, 0, 20, 3, BLACKNESS);
  Pen(dc, 1, RGB(255, 255, 255));
  MoveToEx(dc, 2, 0, nullptr);
  LineTo(dc, 12, 0);  // top row, columns 2..11
  SetPixel(dc, 19, 2, RGB(250, 250, 250));  // near white becomes white
  SelectObject(dc, old);

  std::vector<BYTE> info_mem = gditest::DibInfo(20, 3, 1);
  auto* bi = reinterpret_cast<BITMAPINFO*>(info_mem.data());
  bi->bmiColors[0] = RGBQUAD{9, 9, 9, 9};  // written by the call
  BYTE rows[3 * 4];
  memset(rows, 0xAA, sizeof rows);
  ASSERT_EQ(GetDIBits(dc, mono, 0, 3, rows, bi, DIB_RGB_COLORS), 3);
  // Bottom-up, four bytes a row, most significant bit leftmost.
  const BYTE expect[3 * 4] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xF0, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(rows, expect, sizeof rows));
  EXPECT_EQ(bi->bmiColors[0].rgbRed, 0);
  EXPECT_EQ(bi->bmiColors[1].rgbRed, 255);
  // With no buffer the call sizes the image.
  bi->bmiHeader.biSizeImage = 0;
  EXPECT_EQ(GetDIBits(dc, mono, 0, 3, nullptr, bi, DIB_RGB_COLORS), 1);
  EXPECT_EQ(bi->bmiHeader.biSizeImage, 12u);
  DeleteObject(mono);
  DeleteDC(dc);
}

TEST(GdiDraw, CreateDIBitmapTakesItsBits) {
  // 2 x 2, 24-bit bottom-up: bottom row blue, green; top row red, white.
  BYTE bits[2 * 8] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 2;
  bi.bmiHeader.biHeight = 2;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateDIBitmap(dc, &bi.bmiHeader, CBM_INIT, bits, &bi, DIB_RGB_COLORS);
  ASSERT_TRUE(bm);
  HGDIOBJ old = SelectObject(dc, bm);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), kWhite);
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 255, 0));
  SelectObject(dc, old);
  // Without CBM_INIT the bitmap starts black and is drawable in colour.
  HBITMAP blank = CreateDIBitmap(dc, &bi.bmiHeader, 0, nullptr, nullptr, DIB_RGB_COLORS);
  old = SelectObject(dc, blank);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));
  SetPixel(dc, 1, 1, RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  SelectObject(dc, old);
  DeleteObject(blank);
  DeleteObject(bm);
  DeleteDC(dc);
}

TEST(GdiDraw, BitBltCopiesAndClips) {
  Canvas src(4, 4), dst(6, 6);
  src.clear(RGB(9, 9, 9));
  SetPixel(src.dc(), 3, 3, kRed);
  dst.clear(kWhite);
  EXPECT_TRUE(BitBlt(dst.dc(), 3, 3, 4, 4, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(dst.at(2, 2), kWhite);
  EXPECT_EQ(dst.at(3, 3), RGB(9, 9, 9));
  EXPECT_EQ(dst.at(5, 5), RGB(9, 9, 9));
  EXPECT_TRUE(BitBlt(dst.dc(), -3, -3, 4, 4, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(dst.at(0, 0), kRed);
}

// StretchDIBits takes the nearest source pixel (source rows from the top
// of the picture, a negative width or height mirrors), draws only what
// lands on the surface, and leaves 32-bit sources' alpha out; 24-bit
// sources (rows padded to 4 bytes, bottom-up) go the same way.
TEST(GdiDraw, StretchDIBitsNearestPixelsClippedAndMirrored) {
  constexpr int kSw = 3, kSh = 2;
  auto source = [](int x, int y) { return RGB(40 + x * 60, 30 + y * 100, 200); };
  std::vector<uint8_t> bits32, bits24;
  for (int y = 0; y < kSh; ++y)
    for (int x = 0; x < kSw; ++x) {
      const COLORREF c = source(x, y);
      bits32.insert(bits32.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0xFF});
    }
  for (int y = kSh - 1; y >= 0; --y) {  // bottom-up
    for (int x = 0; x < kSw; ++x) {
      const COLORREF c = source(x, y);
      bits24.insert(bits24.end(), {GetBValue(c), GetGValue(c), GetRValue(c)});
    }
    bits24.resize((bits24.size() + 3) & ~size_t(3));
  }
  const struct {
    const char* name;
    int xd, yd, wd, hd, xs, ys, ws, hs;
  } cases[] = {
      {"same size", 1, 1, 3, 2, 0, 0, 3, 2},
      {"twice the size", 0, 0, 6, 4, 0, 0, 3, 2},
      {"mirrored both ways", 5, 3, -6, -4, 0, 0, 3, 2},
      {"partly off the left and the top", -2, -1, 6, 4, 0, 0, 3, 2},
      {"partly off the right and the bottom", 6, 5, 6, 4, 0, 0, 3, 2},
      {"a part of the source", 2, 2, 4, 2, 1, 1, 2, 1},
  };
  for (int bpp : {32, 24}) {
    std::vector<BYTE> info = gditest::DibInfo(kSw, bpp == 32 ? -kSh : kSh, bpp);
    const std::vector<uint8_t>& bits = bpp == 32 ? bits32 : bits24;
    for (const auto& k : cases) {
      Canvas c(8, 7);
      c.clear(kWhite);
      EXPECT_EQ(StretchDIBits(c.dc(), k.xd, k.yd, k.wd, k.hd, k.xs, k.ys, k.ws, k.hs, bits.data(),
                              reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, SRCCOPY),
                std::abs(k.hd));
      for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
          COLORREF want = kWhite;
          const int i = k.wd < 0 ? k.xd - x : x - k.xd, j = k.hd < 0 ? k.yd - y : y - k.yd;
          if (i >= 0 && i < std::abs(k.wd) && j >= 0 && j < std::abs(k.hd))
            want = source(k.xs + i * k.ws / std::abs(k.wd), k.ys + j * k.hs / std::abs(k.hd));
          ASSERT_EQ(c.at(x, y), want) << k.name << ", " << bpp << " bits, at " << x << "," << y;
        }
    }
  }
}

TEST(GdiDraw, DeviceCapsAndMulDiv) {
  HDC screen = GetDC(nullptr);
  ASSERT_TRUE(screen);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  // A point size becomes a font height as the medical-image sink does it.
  EXPECT_EQ(-MulDiv(18, GetDeviceCaps(screen, LOGPIXELSY), 72), -24);
  ReleaseDC(nullptr, screen);
  struct {
    int a, b, c, want;
  } cases[] = {{10, 96, 72, 13}, {12, 96, 72, 16}, {-5, 3, 2, -8}, {5, -3, 2, -8}, {5, 3, -2, -8},
               {1, 1, 0, -1},    {0x7FFFFFFF, 2, 1, -1}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
  for (const auto& k : cases) EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.want) << k.a << " " << k.b << " " << k.c;
}

TEST(GdiDraw, BadHandlesAndFormatsAreRefused) {
  HDC bogus = reinterpret_cast<HDC>(0x1234);
  EXPECT_EQ(SelectObject(bogus, GetStockObject(BLACK_PEN)), nullptr);
  EXPECT_FALSE(DeleteDC(bogus));
  EXPECT_FALSE(LineTo(bogus, 1, 1));
  EXPECT_FALSE(Rectangle(bogus, 0, 0, 1, 1));
  EXPECT_EQ(GetPixel(bogus, 0, 0), CLR_INVALID);
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x5678)));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 1 << 20;
  bi.bmiHeader.biHeight = 1 << 20;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  bi.bmiHeader.biWidth = 4;
  bi.bmiHeader.biHeight = 4;
  bi.bmiHeader.biBitCount = 7;
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetDIBits(nullptr, reinterpret_cast<HBITMAP>(0x9999), 0, 1, nullptr, &bi, DIB_RGB_COLORS), 0);
  // Stock objects survive DeleteObject.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), (DWORD)OBJ_BRUSH);
}

}  // namespace
