// The presenter under Xvfb: a 640x360 window showing a YUY2 layer and a
// label; the X screenshot (xwd, converted by ImageMagick) equals the
// presented image exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "magick_compare.h"
#include "testing.h"
#include "vlqvmr_layers.h"
#include "windows.h"
#include "xvfb_server.h"

namespace {

// Answering WM_ERASEBKGND with 1 claims the background is already erased, so no default painting
// covers the presented picture before the screenshot is taken.
LRESULT CALLBACK QuietProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(h, msg, wp, lp);
}

class ScreenTest : public velktest::RootTest {};

TEST_F(ScreenTest, ScreenshotEqualsThePresentedImage) {
  for (const char* tool : {"Xvfb", "xwd", "convert", "compare"})
    if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, x11-apps, imagemagick)";
  velktest::XvfbServer& server = velktest::SharedXvfb();
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  // DISPLAY is set before the window is made and unset at the end, so later tests in the process
  // do not inherit it.
  setenv("DISPLAY", server.display().c_str(), 1);
  velktest::write_file(root_.path() + "/platform.ini", "[Display]\nX11=1\n");
  WNDCLASSW wc{};
  wc.lpfnWndProc = QuietProc;
  wc.lpszClassName = u"VelkVmrScreen";
  RegisterClassW(&wc);
  // The window covers rows 30 to 389 of the 480, so it lies wholly on the screen.
  const int x = 0, y = 30, w = 640, h = 360;  // the shared server's screen is 640x480
  // WS_POPUP gives no border or title, so the client area is the full 640x360.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, u"vmr", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);

  vlqvmr::CVelkD3dPresenter p;
  // The canvas is half the window each way, so the picture is enlarged on its way to the target,
  // whose width must be 640.
  const int vw = 320, vh = 180;
  ASSERT_EQ(p.CreateDevice(vw, vh, 0, hwnd), 0);
  ASSERT_EQ(p.m_targetWidth, w);
  // A YUY2 ramp: texel k of a row holds pixels 2k and 2k + 1.
  std::vector<uint8_t> yuy2(size_t(vw) * vh * 4);
  // Bytes are Y, U, Y, V. Texel 10 of row 0 holds luma 46 and 47, U 64 and V 190.
  for (int r = 0; r < vh; ++r)
    for (int k = 0; k < vw; ++k) {
      uint8_t* t = &yuy2[(size_t(r) * vw + k) * 4];
      t[0] = uint8_t(16 + (k * 3 + r) % 220);
      t[1] = uint8_t(64 + r % 128);
      t[2] = uint8_t(16 + (k * 3 + r + 1) % 220);
      t[3] = uint8_t(200 - k % 128);
    }
  ID3D10Texture2D* frame = nullptr;
  ASSERT_EQ(p.CreateLayerTexture(vw, vh, &frame), S_OK);
  ASSERT_EQ(p.UploadTexture(frame, yuy2.data(), vw, vh, vw * 4, 0), 0);
  p.m_colourSpace = 2;
  p.m_sourceWidth = vw;
  p.DrawTexture(frame, nullptr, nullptr, 0);
  frame->Release();
  vlqvmr::CVelkLabelLayer label(&p);
  vlqvmr::LabelLayerParams lp;
  lp.text = u"Velkora";
  lp.x0 = 20;
  lp.y0 = 12;
  lp.textColour = 0x00FFFF;
  lp.backgroundTransparency = 40;
  ASSERT_EQ(label.Create(lp, vw, vh), 0);
  ASSERT_NE(label.m_texture, nullptr);
  // The frame's colour settings are still in the presenter, so the label sets its own before its
  // draw.
  p.m_colourSpace = 258;
  p.m_sourceFormat = 3;
  // The right and bottom edges are inclusive: a label 100 wide at x 20 ends at 119.
  const int32_t dest[4] = {label.m_destX, label.m_destY, label.m_destX + label.m_visibleWidth - 1,
                           label.m_destY + label.m_visibleHeight - 1};
  const float whole[4] = {0, 0, 1, 1};
  p.DrawTexture(label.m_texture, dest, whole, 0x80 | 0x2);
  p.m_samplerPass = 1;
  ASSERT_EQ(p.DrawCanvasToTarget(), 0);
  ASSERT_EQ(p.m_swapChain->Present(0, 0), S_OK);

  UINT pw = 0, ph = 0;
  std::vector<BYTE> img(size_t(w) * h * 4);
  ASSERT_TRUE(VelkDxgiPresentedImage(hwnd, &pw, &ph, img.data(), img.size()));
  ASSERT_EQ(pw, UINT(w));
  const std::string ours = root_.path() + "/presented.png", shot = root_.path() + "/screen.png";
  ASSERT_TRUE(velktest::RgbaToPng(img, w, h, ours));
  ASSERT_TRUE(velktest::ScreenToPng(server.display(), x, y, w, h, shot));
  EXPECT_EQ(velktest::PixelDifferences(shot, ours), 0) << "screenshot differs from the presented image";
  // This runs after a mismatch too, because EXPECT_EQ does not end the test.
  if (const char* keep = getenv("VELK_KEEP_SCREENSHOT")) velktest::run_program("/bin/cp", {shot, ours, keep});
  // The label's yellow text is on the screen.
  bool yellow = false;
  // Equal pictures could both lack the label, so its text colour is looked for as well: 0x00FFFF
  // has red in the low byte, giving R 255, G 255, B 0.
  for (size_t i = 0; i < img.size(); i += 4) yellow |= img[i] == 255 && img[i + 1] == 255 && img[i + 2] == 0;
  EXPECT_TRUE(yellow);
  // The label was built on the presenter, so it goes first, then the device, then the window.
  label.Destroy();
  p.ReleaseDevice();
  DestroyWindow(hwnd);
  unsetenv("DISPLAY");
}

}  // namespace
