// The stereo full-screen preview through the library's exports: the
// window covers the desktop while the preview runs, the video rectangle
// cannot be moved, and the stop gives the window back.
#include <vector>

#include "Velk3DAPI.h"
#include "testing.h"
#include "windows.h"

namespace {

// Drives one stereo preview through the C exports, from object creation and setup to start, five
// pushed frames and stop. The window's rectangle, menu and style are known before the start, so
// the checks while running and after the stop compare against them. Setup calls come before the
// start, and the object is deleted before its window is destroyed.
TEST(PreviewExportsTest, StereoFullScreenTakesTheDesktop) {
  ASSERT_EQ(0, Velk3DInitialize());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"Velk3DExportsTest";
  RegisterClassExW(&wc);
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  // An arbitrary value is enough, since the test only compares the handle after the stop.
  const HMENU menu = reinterpret_cast<HMENU>(0x77);
  HWND hwnd = CreateWindowExW(0, u"Velk3DExportsTest", u"3D", style, 40, 30, 800, 450, nullptr, menu, nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  RECT app{}, desktop{}, rc{};
  GetWindowRect(hwnd, &app);
  GetWindowRect(GetDesktopWindow(), &desktop);

  VLQ_3D_HANDLE h = nullptr;
  ASSERT_EQ(0, Velk3DCreateObject(hwnd, &h));
  ASSERT_EQ(0, Velk3DSetInputType(h, 1));
  ASSERT_EQ(0, Velk3DSetInputVideoLayout(h, 3));
  ASSERT_EQ(0, Velk3DSetDisplayMode(h, 8));
  VLQ_VIDEO_SAMPLE_INFO video{320, 180, 0, 2997};
  ASSERT_EQ(0, Velk3DSetDataProperty(h, VLQ_3D_INPUTTYPE_RAWVIDEO, &video));
  // Before the start nothing is moved.
  RECT pos{0, 0, 320, 180};
  EXPECT_EQ(0, Velk3DSetVideoWindowPosition(h, &pos));

  ASSERT_EQ(0, Velk3DStartStreaming(h));
  GetWindowRect(hwnd, &rc);
  EXPECT_TRUE(EqualRect(&rc, &desktop));
  EXPECT_EQ(nullptr, GetMenu(hwnd));
  // 0x90000000 is WS_POPUP (0x80000000) plus WS_VISIBLE (0x10000000), so caption and borders are
  // gone.
  EXPECT_EQ(0x90000000u, DWORD(GetWindowLongW(hwnd, GWL_STYLE)));
  // The same rectangle returned 0 before the start; it is refused only while the stereo preview
  // runs.
  EXPECT_EQ(VLQ_3D_EC_STEREO_DISPLAY, Velk3DSetVideoWindowPosition(h, &pos));
  std::vector<BYTE> frame(320 * 180 * 2, 128), audio(6400, 0);
  // Times are in 100 ns units: 333667 is one frame at 29.97 per second, matching the 2997 set
  // above, so the stamps run from 0 to 1334668.
  for (int i = 0; i < 5; ++i) {
    VLQ_3D_INPUT_DATA a{1, VLQ_3D_INPUTTYPE_RAWAUDIO, i * 333667LL, DWORD(audio.size()), 0, audio.data()};
    // The stride of 640 is 320 pixels at two bytes each, which gives 115200 bytes over 180 rows.
    VLQ_3D_INPUT_DATA v{1, VLQ_3D_INPUTTYPE_RAWVIDEO, i * 333667LL, DWORD(frame.size()), 640, frame.data()};
    EXPECT_EQ(0, Velk3DProcessInputData(h, &a));
    EXPECT_EQ(0, Velk3DProcessInputData(h, &v));
  }
  EXPECT_EQ(0, Velk3DStopStreaming(h));

  GetWindowRect(hwnd, &rc);
  EXPECT_TRUE(EqualRect(&rc, &app));
  EXPECT_EQ(menu, GetMenu(hwnd));
  EXPECT_EQ(style, DWORD(GetWindowLongW(hwnd, GWL_STYLE)));
  // Only the topmost bit is tested, so other extended style bits may differ.
  EXPECT_EQ(0, GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(0, Velk3DDeleteObject(h));
  DestroyWindow(hwnd);
  Velk3DUninitialize();
}

}  // namespace
