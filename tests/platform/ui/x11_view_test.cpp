// The X11 view under Xvfb: a shown top-level window's screenshot (xwd,
// cropped by ImageMagick) equals the window's own pixels.
#include <filesystem>
#include <string>

#include "gdiplus.h"
#include "gdiplus_testing.h"
#include "magick_compare.h"
#include "testing.h"
#include "windows.h"
#include "xvfb_server.h"

namespace {

// Paints one fixed scene. Each object selected into the DC is swapped back out before it is
// deleted, because GDI does not properly delete a pen, brush or font that a DC still holds.
LRESULT CALLBACK ShownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH green = CreateSolidBrush(RGB(0, 160, 60));
    // The class has no background brush, so this fill is what colours the window. On the first
    // paint rcPaint is the full client area, which puts green under the corner pixel the test
    // reads.
    FillRect(dc, &ps.rcPaint, green);
    HGDIOBJ old_brush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    Ellipse(dc, 20, 15, 90, 85);
    HFONT font = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    HGDIOBJ old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 0));
    TextOutW(dc, 95, 40, u"Velk", 4);
    SelectObject(dc, old_font);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(font);
    DeleteObject(pen);
    DeleteObject(green);
    EndPaint(h, &ps);
    // BeginPaint has validated the window by now. Were it left invalid, WM_PAINT would come back
    // on each PeekMessageW and the test's loop would not end.
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

class X11ViewTest : public velktest::RootTest {};

TEST_F(X11ViewTest, ScreenshotShowsTheWindowsPixels) {
  for (const char* tool : {"Xvfb", "xwd", "convert", "compare"})
    if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, x11-apps, imagemagick)";
  velktest::XvfbServer& server = velktest::SharedXvfb();
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  // The display and the setting are in place before the window is made, so that it is shown on the
  // Xvfb screen.
  setenv("DISPLAY", server.display().c_str(), 1);
  velktest::write_file(root_.path() + "/platform.ini", "[Display]\nX11=1\n");

  WNDCLASSW wc{};
  wc.lpfnWndProc = ShownProc;
  wc.lpszClassName = u"VelkShownWindow";
  RegisterClassW(&wc);
  const int x = 40, y = 30, w = 160, h = 100;
  // A bare WS_POPUP has no caption or border, so client pixel (0,0) is screen point (40,30) and
  // the 160x100 crop of the screen lines up with the DC's pixels.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, u"Velk preview", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // the first WM_PAINT

  // The window's pixels, through its DC, saved by GDI+.
  HDC wdc = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(wdc);
  BITMAPINFO bi{};
  // The negative height makes the section top-down: its first row in memory is the top line, as
  // the positive stride of 640 bytes given to GDI+ below requires.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bm);
  ASSERT_TRUE(BitBlt(mem, 0, 0, w, h, wdc, 0, 0, SRCCOPY));
  ReleaseDC(hwnd, wdc);
  std::string dir = root_.path(), ours = dir + "/window.png", shot = dir + "/screen.png";
  {
    // This bitmap wraps the section's memory instead of copying it, so the block ends its life
    // before DeleteObject frees those bits.
    Gdiplus::Bitmap pixels(w, h, w * 4, PixelFormat32bppRGB, static_cast<BYTE*>(bits));
    CLSID png;
    ASSERT_TRUE(velktest::EncoderFor(u"image/png", &png));
    ASSERT_EQ(pixels.Save(std::u16string(ours.begin(), ours.end()).c_str(), &png), Gdiplus::Ok);
  }
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);

  ASSERT_TRUE(velktest::ScreenToPng(server.display(), x, y, w, h, shot));
  EXPECT_EQ(velktest::PixelDifferences(shot, ours), 0) << "screenshot " << shot << " differs from " << ours;
  // Not a blank screen: the window's green covers its corner.
  EXPECT_NE(velktest::run_capture("convert " + shot + " -format '%[pixel:p{1,1}]' info:"), "black");

  if (const char* keep = getenv("VELK_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep,
                                                                                    std::filesystem::copy_options::overwrite_existing);
  DestroyWindow(hwnd);
  unsetenv("DISPLAY");
}

}  // namespace
