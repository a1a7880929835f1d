// Headless windows that paint: WM_SIZE and WM_PAINT through the loop,
// BeginPaint's background, pixels read back through the window's DC,
// owners, the full-screen takeover and leave of the 3D preview, and a
// window on a thread of its own.
#include <atomic>
#include <thread>

#include "testing.h"
#include "windows.h"

namespace {

struct Log {
  int paints = 0;
  int sizes = 0;
  LPARAM last_size = 0;
  int destroys = 0;
};
Log g_log;

LRESULT CALLBACK PaintProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      ++g_log.sizes;
      g_log.last_size = lp;
      break;
    case WM_PAINT: {
      ++g_log.paints;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      HGDIOBJ old = SelectObject(dc, CreateSolidBrush(RGB(255, 0, 0)));
      Rectangle(dc, 10, 10, 30, 20);
      DeleteObject(SelectObject(dc, old));
      EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY:
      ++g_log.destroys;
      PostQuitMessage(0);
      break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

class PaintTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    g_log = Log{};
    WNDCLASSW wc{};
    wc.lpfnWndProc = PaintProc;
    wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 255));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClass;
    if (!RegisterClassW(&wc)) {
      ASSERT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
    }
  }
  // Dispatches what the queue holds now.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  static COLORREF WindowPixel(HWND h, int x, int y) {
    HDC dc = GetDC(h);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(h, dc);
    return c;
  }
  static constexpr const char16_t* kClass = u"VelkPaintTest";
};

TEST_F(PaintTest, SizeAndPaintThroughTheLoop) {
  HWND h = CreateWindowExW(0, kClass, u"Preview", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ(g_log.sizes, 1);
  EXPECT_EQ(g_log.last_size, MAKELPARAM(300, 200));
  RECT rc;
  ASSERT_TRUE(GetClientRect(h, &rc));
  EXPECT_EQ(rc.right, 300);
  EXPECT_EQ(rc.bottom, 200);
  Pump();
  EXPECT_EQ(g_log.paints, 1);
  Pump();
  EXPECT_EQ(g_log.paints, 1);  // painted windows are valid again
  // The class background, then the drawing.
  EXPECT_EQ(WindowPixel(h, 5, 5), RGB(0, 0, 255));
  EXPECT_EQ(WindowPixel(h, 10, 10), RGB(0, 0, 0));
  EXPECT_EQ(WindowPixel(h, 15, 15), RGB(255, 0, 0));
  EXPECT_EQ(WindowPixel(h, 30, 15), RGB(0, 0, 255));

  // Growing repaints at the new size; the pixels follow the client area.
  ASSERT_TRUE(SetWindowPos(h, nullptr, 0, 0, 400, 250, SWP_NOMOVE | SWP_NOZORDER));
  EXPECT_EQ(g_log.last_size, MAKELPARAM(400, 250));
  Pump();
  EXPECT_EQ(g_log.paints, 2);
  EXPECT_EQ(WindowPixel(h, 399, 249), RGB(0, 0, 255));
  EXPECT_EQ(WindowPixel(h, 400, 249), CLR_INVALID);

  // A hidden window is not painted.
  HWND hidden = CreateWindowExW(0, kClass, u"", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  Pump();
  EXPECT_EQ(g_log.paints, 2);
  DestroyWindow(hidden);
  DestroyWindow(h);
  EXPECT_FALSE(GetDC(h));
}

TEST_F(PaintTest, OwnersAndAncestors) {
  HWND top = CreateWindowExW(0, kClass, u"Main", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr, nullptr,
                             nullptr);
  HWND popup = CreateWindowExW(0, kClass, u"Tool", WS_POPUP, 10, 10, 50, 40, top, nullptr, nullptr, nullptr);
  HWND owned = CreateWindowExW(0, kClass, u"Owned", WS_OVERLAPPED, 20, 20, 50, 40, top, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, kClass, u"Child", WS_CHILD, 5, 5, 20, 20, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && popup && owned && child);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), top);
  EXPECT_EQ(GetParent(popup), top);       // a pop-up answers its owner
  EXPECT_EQ(GetParent(owned), nullptr);   // an overlapped one does not
  EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetWindow(top, GW_CHILD), child);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(popup, GA_ROOTOWNER), top);
  EXPECT_EQ(GetAncestor(top, GA_PARENT), GetDesktopWindow());
  // Owned windows are placed on the screen, not inside the owner.
  RECT r;
  ASSERT_TRUE(GetWindowRect(popup, &r));
  EXPECT_EQ(r.left, 10);
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, 105);
  RECT adjusted{0, 0, 320, 240};
  ASSERT_TRUE(AdjustWindowRect(&adjusted, WS_OVERLAPPEDWINDOW, FALSE));
  EXPECT_EQ(adjusted.right, 320);
  // The owner takes its owned windows with it.
  ASSERT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(popup));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(IsWindow(child));
}

// The 3D preview's full-screen takeover of the application's window and
// its return.
TEST_F(PaintTest, DesktopTakeoverAndLeave) {
  HMENU menu = reinterpret_cast<HMENU>(0x77);
  HWND h = CreateWindowExW(0, kClass, u"App", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60, 800, 600, nullptr, menu,
                           nullptr, nullptr);
  ASSERT_TRUE(h);
  WINDOWPLACEMENT saved{};
  saved.length = sizeof saved;
  ASSERT_TRUE(GetWindowPlacement(h, &saved));
  RECT desk;
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desk));
  HMENU saved_menu = GetMenu(h);
  EXPECT_EQ(saved_menu, menu);
  SetMenu(h, nullptr);
  SetWindowLongW(h, GWL_STYLE, (LONG)0x90000000);  // WS_POPUP | WS_VISIBLE
  ASSERT_TRUE(SetWindowPos(h, HWND_TOPMOST, desk.left, desk.top, desk.right - desk.left, desk.bottom - desk.top,
                           SWP_FRAMECHANGED));
  RECT rc;
  GetClientRect(h, &rc);
  EXPECT_EQ(rc.right, 1920);
  EXPECT_EQ(rc.bottom, 1080);
  EXPECT_EQ(g_log.last_size, MAKELPARAM(1920, 1080));
  EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);

  SetMenu(h, saved_menu);
  SetWindowLongW(h, GWL_STYLE, (LONG)(((DWORD)GetWindowLongW(h, GWL_STYLE) & 0x6F30FFFF) | 0x10CF0000));
  ASSERT_TRUE(SetWindowPlacement(h, &saved));
  ASSERT_TRUE(SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE));
  EXPECT_EQ((DWORD)GetWindowLongW(h, GWL_STYLE), (DWORD)(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  EXPECT_FALSE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  RECT wr;
  GetWindowRect(h, &wr);
  EXPECT_EQ(wr.left, 50);
  EXPECT_EQ(wr.right - wr.left, 800);
  EXPECT_EQ(GetMenu(h), menu);
  DestroyWindow(h);
}

// A default preview window on a thread of its own: the thread makes it,
// signals, runs its loop, and ends when the window is closed.
TEST_F(PaintTest, WindowThreadRunsItsLoop) {
  std::atomic<HWND> made{nullptr};
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  int loop_end = -1;
  std::thread t([&] {
    RECT r{0, 0, 320, 240};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND h = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kClass, u"Default Preview Window", WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                             nullptr, nullptr);
    ShowWindow(h, SW_SHOW);
    made = h;
    SetEvent(ready);
    MSG m;
    int rc;
    while ((rc = GetMessageW(&m, nullptr, 0, 0)) > 0) DispatchMessageW(&m);
    loop_end = rc;
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  HWND h = made;
  RECT rc;
  ASSERT_TRUE(GetClientRect(h, &rc));
  EXPECT_EQ(rc.right, 320);
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
  t.join();
  EXPECT_EQ(loop_end, 0);
  EXPECT_EQ(g_log.destroys, 1);
  EXPECT_FALSE(IsWindow(h));
  CloseHandle(ready);
}

}  // namespace
