// The headless window object: classes, the window tree, placement,
// messages, bad handles and the RECT helpers.
#include <string>
#include <thread>
#include <vector>

#include "testing.h"
#include "windows.h"

namespace {

// One message as LogProc received it. lp is stored as a bare number, so where it was a pointer, as
// with the CREATESTRUCTW of WM_CREATE, it must not be followed after the message has been handled.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
// One log for all windows of the class, in order of arrival: back() is the latest message
// whichever window got it, and Count picks out one window.
std::vector<Seen> g_seen;

// Logs first and answers second, so a refused WM_CREATE is still on record. WM_USER + 1 returns
// 42, a result that shows the call came through here, and a creation parameter of 1 makes
// WM_CREATE return -1.
LRESULT CALLBACK LogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  g_seen.push_back({h, msg, wp, lp});
  if (msg == WM_USER + 1) return 42;
  if (msg == WM_CREATE && reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams == (LPVOID)1) return -1;
  return DefWindowProcW(h, msg, wp, lp);
}

// Each entry adds 1 if both window and message match, else 0. It compares handle values alone, so
// it also works for windows already destroyed.
int Count(HWND h, UINT msg) {
  int n = 0;
  for (const Seen& s : g_seen) n += s.hwnd == h && s.msg == msg;
  return n;
}

class WindowTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    g_seen.clear();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LogProc;
    // Room for two 8-byte values, at offsets 0 and 8. A read of 8 bytes at offset 12 would end at
    // 20, past the 16.
    wc.cbWndExtra = 16;
    wc.lpszClassName = kClass;
    // Each test case runs in its own process, but the binary may run them
    // all in one: the class outlives a test.
    if (!RegisterClassExW(&wc)) {
      ASSERT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
    }
  }
  // param reaches LogProc as lpCreateParams: nullptr lets creation go on, 1 has it refused.
  // Failure is returned as nullptr, with GetLastError left for the test to read.
  HWND Make(DWORD style, HWND parent, int x, int y, int w, int h, LPVOID param = nullptr) {
    return CreateWindowExW(0, kClass, u"Preview", style, x, y, w, h, parent, nullptr, nullptr, param);
  }
  static constexpr const char16_t* kClass = u"VelkTestWindow";
};

TEST_F(WindowTest, CreatePlaceAndDestroy) {
  HWND top = Make(WS_OVERLAPPEDWINDOW, nullptr, 100, 50, 800, 600);
  ASSERT_TRUE(top);
  EXPECT_EQ(Count(top, WM_NCCREATE), 1);
  EXPECT_EQ(Count(top, WM_CREATE), 1);
  HWND child = Make(WS_CHILD | WS_VISIBLE, top, 10, 20, 320, 240);
  ASSERT_TRUE(child);
  EXPECT_TRUE(IsWindow(top) && IsWindow(child));
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_TRUE(IsChild(top, child));

  RECT r;
  ASSERT_TRUE(GetClientRect(child, &r));
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 240);
  ASSERT_TRUE(GetWindowRect(child, &r));  // screen coordinates
  // The child's position counts from its parent: 100 + 10 = 110 and 50 + 20 = 70. The overlapped
  // style's frame adds no offset.
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 70);

  // Hidden parent hides the child; ShowWindow answers the old state.
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(top, SW_SHOW));
  // The second SW_SHOW found the window visible already, so it sent no further message.
  EXPECT_EQ(Count(top, WM_SHOWWINDOW), 1);

  // The two flags cancel the position 0, 0 and HWND_TOP, so only the size changes.
  ASSERT_TRUE(SetWindowPos(child, HWND_TOP, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER));
  EXPECT_EQ(Count(child, WM_SIZE), 2);  // at creation and now
  // Relies on WM_SIZE being the last message SetWindowPos causes. Its lParam holds the width in
  // the low word and the height in the high word.
  EXPECT_EQ(g_seen.back().lp, MAKELPARAM(640, 480));
  ASSERT_TRUE(MoveWindow(child, 5, 6, 7, 8, FALSE));
  ASSERT_TRUE(GetWindowRect(child, &r));
  // 100 + 5: the new position is again relative to the parent.
  EXPECT_EQ(r.left, 105);
  EXPECT_EQ(r.right - r.left, 7);
  ASSERT_TRUE(SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_TRUE(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_TOPMOST);

  // Window data: style, user data, extra bytes.
  SetWindowLongW(top, GWL_STYLE, (LONG)(WS_POPUP | WS_VISIBLE));
  EXPECT_EQ((DWORD)GetWindowLongW(top, GWL_STYLE), (DWORD)(WS_POPUP | WS_VISIBLE));
  // The setter answers the previous value, 0 on a new window.
  EXPECT_EQ(SetWindowLongPtrW(top, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(top, GWLP_USERDATA), 1234);
  SetWindowLongPtrW(top, 8, 77);
  EXPECT_EQ(GetWindowLongPtrW(top, 8), 77);
  // 0 is also a legal value of the extra bytes, so only the error code tells a failed read, and it
  // must be cleared beforehand.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(top, 12), 0);  // past cbWndExtra
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);

  ASSERT_TRUE(SetWindowTextW(top, u"Video"));
  char16_t text[8];
  // The result leaves out the terminator: 5 characters and a null fit in the 8.
  EXPECT_EQ(GetWindowTextW(top, text, 8), 5);
  EXPECT_EQ(std::u16string(text), u"Video");

  // Reparenting to the desktop makes the child top-level; cycles refused.
  EXPECT_EQ(SetParent(top, child), nullptr);
  EXPECT_EQ(SetParent(child, nullptr), top);
  EXPECT_EQ(GetParent(child), nullptr);
  // The old parent is given as the desktop window, although GetParent answered nullptr for the
  // same state. This also puts the child back under top, which the destruction below depends on.
  EXPECT_EQ(SetParent(child, top), GetDesktopWindow());

  ASSERT_TRUE(DestroyWindow(top));
  EXPECT_EQ(Count(top, WM_DESTROY), 1);
  EXPECT_EQ(Count(child, WM_DESTROY), 1);
  EXPECT_EQ(Count(child, WM_NCDESTROY), 1);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowTest, CreationFailures) {
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
  // WS_CHILD without a parent and WS_CHILD with a parent handle that names no window are different
  // errors.
  EXPECT_EQ(Make(WS_CHILD, nullptr, 0, 0, 1, 1), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TLW_WITH_WSCHILD);
  EXPECT_EQ(Make(WS_CHILD, (HWND)0x4444, 0, 0, 1, 1), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  // WM_CREATE answering -1 destroys the new window.
  EXPECT_EQ(Make(0, nullptr, 0, 0, 1, 1, (LPVOID)1), nullptr);
  // Make returned nullptr, so the log is the one place to learn the handle of the refused window.
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(Count(g_seen.back().hwnd, WM_NCDESTROY), 1);
  EXPECT_FALSE(IsWindow(g_seen.back().hwnd));
  // A second registration of the same name (any case) is refused.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // kClass in lower case.
  wc.lpszClassName = u"velktestwindow";
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
  wc.cbSize = 0;
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(RegisterClassExW(nullptr), 0);
  // Default position and size.
  HWND h = Make(0, nullptr, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
  RECT r;
  ASSERT_TRUE(GetWindowRect(h, &r));
  // With CW_USEDEFAULT as the width, the 0 passed as the height is not used either.
  EXPECT_EQ(r.right - r.left, 640);
  EXPECT_EQ(r.bottom - r.top, 480);
  DestroyWindow(h);
}

TEST_F(WindowTest, BadHandlesFailWithoutCrashing) {
  HWND gone = Make(0, nullptr, 0, 0, 10, 10);
  ASSERT_TRUE(DestroyWindow(gone));
  // Three kinds of bad handle: a made-up number, the handle of a destroyed window and a negative
  // value. The calls below must treat them alike.
  for (HWND h : {(HWND)0x1234, gone, (HWND)(LONG_PTR)-7}) {
    SCOPED_TRACE(testing::Message() << (void*)h);
    RECT r;
    POINT pt{1, 1};
    WINDOWPLACEMENT wp{};
    EXPECT_FALSE(IsWindow(h));
    // Without this the code checked below could be left over from the previous handle.
    SetLastError(0);
    EXPECT_FALSE(GetClientRect(h, &r));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(GetWindowRect(h, &r));
    EXPECT_FALSE(SetWindowPos(h, nullptr, 0, 0, 1, 1, 0));
    EXPECT_FALSE(MoveWindow(h, 0, 0, 1, 1, TRUE));
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_FALSE(DestroyWindow(h));
    // LogProc would have answered 42, so 0 shows that it was not called.
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 0, 0), 0);
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(GetParent(h), nullptr);
    EXPECT_EQ(SetParent(h, nullptr), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE), 0);
    EXPECT_FALSE(InvalidateRect(h, nullptr, TRUE));
    EXPECT_FALSE(GetWindowPlacement(h, &wp));
    EXPECT_FALSE(ClientToScreen(h, &pt));
    EXPECT_EQ(GetWindowTextLengthW(h), 0);
    MSG m;
    // An error must come back at once as -1; waiting for a message here would hang the test.
    EXPECT_EQ(GetMessageW(&m, h, 0, 0), -1);
    EXPECT_FALSE(PeekMessageW(&m, h, 0, 0, PM_REMOVE));
  }
  EXPECT_FALSE(IsWindow(nullptr));
  // Here the window is valid and the null RECT is what fails the call.
  EXPECT_FALSE(GetClientRect(GetDesktopWindow(), nullptr));
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
}

TEST_F(WindowTest, DesktopAndScreenMetrics) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  HWND desk = GetDesktopWindow();
  EXPECT_TRUE(IsWindow(desk));
  RECT r;
  ASSERT_TRUE(GetWindowRect(desk, &r));
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 1080);
  // The desktop has to survive this, as desk is used again below.
  EXPECT_FALSE(DestroyWindow(desk));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // The next query must show the new size without a restart, and so must the desktop handle
  // obtained earlier.
  velktest::write_file(root_.path() + "/platform.ini", "[Display]\nWidth=1280\nHeight=720\n");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  ASSERT_TRUE(GetClientRect(desk, &r));
  EXPECT_EQ(r.bottom, 720);
}

TEST_F(WindowTest, PostedMessagesAndTheLoop) {
  HWND h = Make(0, nullptr, 0, 0, 10, 10);
  // Sending calls LogProc directly and returns its answer; nothing enters the queue.
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 5, 6), 42);
  ASSERT_TRUE(PostMessageW(h, WM_USER + 2, 7, 8));
  ASSERT_TRUE(PostMessageW(h, WM_APP, 0, 0));
  MSG m;
  // Filtered peek leaves the other message queued.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_APP);
  // PM_NOREMOVE keeps the message for the GetMessageW that follows.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, (UINT)(WM_USER + 2));
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.hwnd, h);
  EXPECT_FALSE(TranslateMessage(&m));
  DispatchMessageW(&m);
  EXPECT_EQ(g_seen.back().msg, (UINT)(WM_USER + 2));
  EXPECT_EQ(g_seen.back().wp, (WPARAM)7);

  // One WM_PAINT for an invalidated window when the queue is empty.
  ASSERT_TRUE(InvalidateRect(h, nullptr, TRUE));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_PAINT);
  // Handing out WM_PAINT uses it up: nothing here validates the window, yet no second one comes.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

  // A message posted from another thread wakes the loop; WM_QUIT ends it.
  DWORD tid = GetCurrentThreadId();
  // tid was read on the test's own thread; GetCurrentThreadId inside the lambda would name the
  // poster. One message goes to the window and one to the thread.
  std::thread poster([&] {
    PostMessageW(h, WM_USER + 3, 0, 0);
    PostThreadMessageW(tid, WM_USER + 4, 0, 0);
  });
  int got = 0;
  // Stops after two messages, because a third GetMessageW would wait on an empty queue.
  while (got < 2 && GetMessageW(&m, nullptr, 0, 0) > 0) {
    // The thread message has no window, so dispatching it adds nothing to the log.
    DispatchMessageW(&m);
    ++got;
  }
  poster.join();
  EXPECT_EQ(Count(h, WM_USER + 3), 1);
  PostQuitMessage(3);
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, (WPARAM)3);
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFF, WM_USER, 0, 0));

  // Destroying the window drops what was posted to it.
  PostMessageW(h, WM_USER + 5, 0, 0);
  DestroyWindow(h);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(RectHelpers, Table) {
  struct Case {
    RECT a, b;
    BOOL intersects;
    RECT inter, uni;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, TRUE, {5, 5, 10, 10}, {0, 0, 15, 15}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, {0, 0, 0, 0}, {0, 0, 20, 10}},  // touching edges
      {{0, 0, 10, 10}, {2, 2, 4, 4}, TRUE, {2, 2, 4, 4}, {0, 0, 10, 10}},
      {{0, 0, 0, 0}, {1, 1, 3, 3}, FALSE, {0, 0, 0, 0}, {1, 1, 3, 3}},  // empty side ignored
  };
  for (const Case& c : cases) {
    RECT r;
    EXPECT_EQ(IntersectRect(&r, &c.a, &c.b), c.intersects);
    // Also checked when there is no overlap: the result must then be all zeros.
    EXPECT_TRUE(EqualRect(&r, &c.inter));
    UnionRect(&r, &c.a, &c.b);
    EXPECT_TRUE(EqualRect(&r, &c.uni));
  }
  RECT r;
  SetRect(&r, 1, 2, 3, 4);
  OffsetRect(&r, 10, 20);
  InflateRect(&r, 1, 1);
  // {1, 2, 3, 4} moved by 10, 20 is {11, 22, 13, 24}; one more on each side gives {10, 21, 14,
  // 25}.
  RECT want{10, 21, 14, 25};
  EXPECT_TRUE(EqualRect(&r, &want));
  RECT copy;
  CopyRect(&copy, &r);
  EXPECT_TRUE(EqualRect(&copy, &r));
  EXPECT_FALSE(IsRectEmpty(&r));
  SetRectEmpty(&r);
  EXPECT_TRUE(IsRectEmpty(&r));
  EXPECT_TRUE(IsRectEmpty(nullptr));
  EXPECT_FALSE(IntersectRect(nullptr, &r, &r));
  EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
  // The left and top edges belong to the rectangle; the right edge, 14, does not.
  EXPECT_TRUE(PtInRect(&want, POINT{10, 21}));
  EXPECT_FALSE(PtInRect(&want, POINT{14, 21}));
}

}  // namespace
