// The application object, the frame with its toolbar and status bar, the
// view, the single-document template and the file dialog.
#include "afxwin.h"
#include "ole2.h"
#include "velk_resources.h"

namespace {

// Set by the CWinApp constructor on its own thread; on other threads the accessors below return
// null.
thread_local CWinApp* t_app = nullptr;

// These pixel sizes are shared by LoadFrame, which creates the bars, and RecalcLayout, which
// places them, so the two agree.
constexpr int kMenuHeight = 22;
constexpr int kToolbarHeight = 26;
constexpr int kItemHeight = 20;
constexpr int kItemWidth = 220;
constexpr UINT kMenuBarId = 0xE802;
constexpr int kStatusHeight = 20;
constexpr int kButtonWidth = 64;
constexpr UINT kToolbarId = 0xE800;
constexpr UINT kStatusId = 0xE801;
constexpr UINT kViewId = 0xE900;

// The bars and menus are painted in the button face colour.
bool paint_face(HWND h, UINT msg) {
  // False tells the calling procedure to go on to DefWindowProcW. The BeginPaint and EndPaint pair
  // is needed even for a plain fill, since it validates the area and stops WM_PAINT from
  // repeating.
  if (msg != WM_PAINT) return false;
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(h, &ps);
  RECT rc{};
  ::GetClientRect(h, &rc);
  HBRUSH face = ::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
  ::FillRect(dc, &rc, face);
  ::DeleteObject(face);
  ::EndPaint(h, &ps);
  return true;
}

// The toolbar's buttons hand their clicks to the frame as commands.
LRESULT CALLBACK toolbar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // The lParam is sent as 0 in place of the button's handle, because CFrameWnd::OnCommand takes a
  // zero there as a menu or toolbar command and checks that it is enabled.
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED)
    return ::SendMessageW(::GetParent(h), WM_COMMAND, MAKEWPARAM(LOWORD(wp), 0), 0);
  if (paint_face(h, msg)) return 0;
  return ::DefWindowProcW(h, msg, wp, lp);
}

// A menu title opens its menu; an item of an open menu closes it and runs
// its command once the menu has gone.
LRESULT CALLBACK menubar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    // LoadFrame gives each title button its index in m_popups as child id, so the low word can go
    // straight to ShowMenu.
    if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(::GetParent(h))))
      frame->ShowMenu((int)LOWORD(wp));
    return 0;
  }
  if (paint_face(h, msg)) return 0;
  return ::DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK popup_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    // The owner must be read first: CloseMenu destroys h, and the owner could not be looked up
    // afterwards. The command is posted, not sent, so it runs after this click has unwound from
    // the destroyed window.
    HWND owner = ::GetWindow(h, GW_OWNER);
    if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(owner))) frame->CloseMenu();
    ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(LOWORD(wp), 0), 0);
    return 0;
  }
  if (paint_face(h, msg)) return 0;
  return ::DefWindowProcW(h, msg, wp, lp);
}

void register_bar_class(const WCHAR* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  // A class brush may be given as a system colour index plus one.
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);  // a second registration fails harmlessly
}

// A menu text as a button shows it: no mnemonic marks, the accelerator
// after some space.
std::u16string item_text(const CString& text) {
  // "&Open\tCtrl+O" becomes "Open    Ctrl+O".
  std::u16string t = text.str();
  std::erase(t, u'&');
  if (size_t tab = t.find(u'\t'); tab != std::u16string::npos) t.replace(tab, 1, u"    ");
  return t;
}

}  // namespace

// ----- application
CWinApp::CWinApp() {
  // Published in the constructor, so AfxGetApp and the instance handle work as soon as the
  // application object exists. A later object on the same thread takes the place over.
  t_app = this;
  m_hInstance = VelkThisModule();
}

CWinApp::~CWinApp() {
  // An object that has since been replaced must not clear its successor.
  if (t_app == this) t_app = nullptr;
}

CWinApp* AfxGetApp() { return t_app; }
CWnd* AfxGetMainWnd() { return t_app ? t_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return t_app ? t_app->m_hInstance : nullptr; }

int AfxMessageBox(LPCWSTR text, UINT type) {
  CWnd* main = AfxGetMainWnd();
  return ::MessageBoxW(main ? main->m_hWnd : nullptr, text, u"", type);
}

BOOL AfxOleInit() { return SUCCEEDED(OleInitialize(nullptr)); }
void AfxEnableControlContainer() {}

BOOL AfxInitCommonControls() {
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  return InitCommonControlsEx(&icc);
}

BOOL CWinApp::OnIdle(LONG) {
  // Run calls this whenever the queue is empty, which is how toolbar buttons follow the state of
  // the program. The frame object can outlive its window, hence the handle check.
  if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd)) {
    if (frame->m_hWnd) frame->UpdateToolbar();
  }
  return FALSE;
}

int CWinApp::Run() {
  MSG msg;
  for (;;) {
    // PM_NOREMOVE only looks: the idle work runs once the queue has drained, and GetMessageW then
    // blocks until something arrives.
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) OnIdle(0);
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW gives 0 for WM_QUIT, whose wParam is the exit code, and -1 on an error, which
    // must end the loop too.
    if (got <= 0) {
      m_exit = got == 0 ? (int)msg.wParam : -1;
      break;
    }
    // Only the object of the addressed window is asked, not its parents. TRUE means the message
    // was consumed and is neither translated nor dispatched.
    CWnd* target = CWnd::FromHandlePermanent(msg.hwnd);
    if (target && target->PreTranslateMessage(&msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return ExitInstance();
}

// ----- file dialog
CFileDialog::CFileDialog(BOOL open, LPCWSTR defExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter, CWnd* parent)
    : m_open(open) {
  if (defExt) m_defExt = defExt;
  // "a|b|c||" becomes "a\0b\0c\0\0".
  if (filter) {
    m_filter = filter;
    for (auto& c : m_filter)
      if (c == u'|') c = u'\0';
    // Together with the terminator from c_str() this guarantees the double null that ends the
    // list, even if the filter came without its closing bars.
    m_filter.push_back(u'\0');
  }
  if (fileName) {
    // Copies at most 1023 characters, so the last of the 1024 places reported in nMaxFile remains
    // for the terminator.
    size_t n = std::min<size_t>(std::char_traits<char16_t>::length(fileName), 1023);
    std::copy(fileName, fileName + n, m_file);
  }
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hwndOwner = parent ? parent->m_hWnd : (AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr);
  // m_ofn points into this object's own strings and buffer, so they must stay in place and
  // unchanged until DoModal has returned.
  m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
  m_ofn.lpstrFile = m_file;
  m_ofn.nMaxFile = 1024;
  m_ofn.lpstrDefExt = m_defExt.empty() ? nullptr : m_defExt.c_str();
  m_ofn.Flags = flags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() {
  // Both functions return FALSE for a cancel and for an error alike, so the caller sees IDCANCEL
  // in either case.
  BOOL ok = m_open ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
  return ok ? IDOK : IDCANCEL;
}

CString CFileDialog::GetFileExt() const {
  std::u16string p = m_file;
  size_t slash = p.find_last_of(u"\\/");
  size_t dot = p.rfind(u'.');
  // A dot before the last separator belongs to a folder: "C:\dir.old\file" has no extension, while
  // "notes.txt" gives "txt" without the dot.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return CString();
  return CString(p.substr(dot + 1));
}

// ----- frame
BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
END_MESSAGE_MAP()

CFrameWnd::~CFrameWnd() {
  // Destroyed here while the object is still a CFrameWnd, so WM_DESTROY reaches this class's
  // handler; in the base destructor it no longer would. The bitmaps go after the buttons that show
  // them.
  if (m_hWnd) ::DestroyWindow(m_hWnd);
  for (HBITMAP b : m_toolbarImages) ::DeleteObject(b);
}

BOOL CFrameWnd::LoadFrame(UINT id, LPCWSTR title, int width, int height) {
  // Resources are read before any window is made, because they decide which bars and buttons are
  // created. A missing menu, accelerator table or toolbar is not an error; its part simply stays
  // empty.
  HINSTANCE inst = AfxGetInstanceHandle();
  if (const velk::res::Menu* menu = VelkFindMenu(inst, id)) {
    m_popups.clear();
    m_menu.clear();
    for (const auto& p : menu->popups) {
      Popup popup{CString(p.title), {}};
      for (const auto& item : p.items) {
        // Id 0 is a separator. It stays in the popup's list, where ShowMenu turns it into a gap,
        // but gets no entry in m_menu, the text lookup by command id.
        popup.ids.push_back(item.id);
        if (item.id) m_menu.push_back({item.id, CString(item.text)});
      }
      m_popups.push_back(std::move(popup));
    }
  }
  if (const velk::res::Accelerators* keys = VelkFindAccelerators(inst, id)) {
    m_accels.clear();
    for (const auto& k : keys->keys) m_accels.push_back({k.vk, (k.flags & FCONTROL) != 0, (k.flags & FALT) != 0, k.id});
  }
  // The toolbar's images: the bitmap of its id, cut into one a button.
  const velk::res::Toolbar* bar = VelkFindToolbar(inst, id);
  if (bar) m_toolbar = bar->buttons;
  for (HBITMAP b : m_toolbarImages) ::DeleteObject(b);
  m_toolbarImages.clear();
  if (HBITMAP strip = bar ? ::LoadBitmapW(inst, MAKEINTRESOURCEW(id)) : nullptr) {
    BITMAP bm{};
    ::GetObjectW(strip, sizeof bm, &bm);
    HDC screen = ::GetDC(nullptr);
    HDC from = ::CreateCompatibleDC(screen), to = ::CreateCompatibleDC(screen);
    HGDIOBJ old_from = ::SelectObject(from, strip);
    // Only whole images are cut: a strip 50 wide with cx 16 gives images at 0, 16 and 32. The cx
    // test keeps a zero width from looping forever.
    for (int x = 0; bar->cx > 0 && x + bar->cx <= bm.bmWidth; x += bar->cx) {
      // Made compatible with the screen because a new memory context holds a monochrome bitmap and
      // would yield monochrome images.
      HBITMAP image = ::CreateCompatibleBitmap(screen, bar->cx, bar->cy);
      // Each image is selected out again after the copy, since a bitmap cannot be selected into
      // another context or deleted while it is still selected here.
      HGDIOBJ old_to = ::SelectObject(to, image);
      ::BitBlt(to, 0, 0, bar->cx, bar->cy, from, x, 0, SRCCOPY);
      ::SelectObject(to, old_to);
      m_toolbarImages.push_back(image);
    }
    ::SelectObject(from, old_from);
    ::DeleteDC(from);
    ::DeleteDC(to);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(strip);
  }
  if (!CreateEx(0, nullptr, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, 0))
    return FALSE;
  static const WCHAR kToolbarClass[] = u"AfxToolbar";
  static const WCHAR kMenuBarClass[] = u"AfxMenuBar";
  register_bar_class(kToolbarClass, toolbar_proc);
  register_bar_class(kMenuBarClass, menubar_proc);
  if (!m_popups.empty()) {
    m_menuWnd = ::CreateWindowExW(0, kMenuBarClass, u"Menu Bar", WS_CHILD | WS_VISIBLE, 0, 0, width, kMenuHeight,
                                  m_hWnd, (HMENU)(UINT_PTR)kMenuBarId, nullptr, nullptr);
    int mx = 0;
    for (size_t i = 0; i < m_popups.size(); ++i) {
      std::u16string t = item_text(m_popups[i].title);
      // The width is estimated from the text length: "File" gets 16 + 7 * 4 = 44 pixels.
      int w = 16 + 7 * (int)t.size();
      ::CreateWindowExW(0, u"Button", t.c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, mx, 1, w, kMenuHeight - 2,
                        m_menuWnd, (HMENU)(UINT_PTR)i, nullptr, nullptr);
      mx += w;
    }
  }
  m_toolbarWnd = ::CreateWindowExW(0, kToolbarClass, u"Standard", WS_CHILD | WS_VISIBLE, 0, MenuHeight(), width,
                                   kToolbarHeight, m_hWnd, (HMENU)(UINT_PTR)kToolbarId, nullptr, nullptr);
  int x = 2;
  // Counts real buttons only, because the image strip has no picture for a separator.
  size_t index = 0;
  for (UINT id : m_toolbar) {
    if (id == 0) {
      x += 8;
      continue;
    }
    CString text;
    for (const auto& item : m_menu)
      if (item.id == id) text = item.text;
    // The menu text without its accelerator and mnemonic names the button;
    // a button with an image shows the image.
    std::u16string t = text.str();
    if (size_t tab = t.find(u'\t'); tab != std::u16string::npos) t.resize(tab);
    std::erase(t, u'&');
    HBITMAP image = index < m_toolbarImages.size() ? m_toolbarImages[index] : nullptr;
    ++index;
    // Images exist only if a toolbar resource was found, so bar is not null when image is set. An
    // image 16 wide gives a button of 23.
    int w = image ? bar->cx + 7 : kButtonWidth;
    HWND b = ::CreateWindowExW(0, u"Button", t.c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | (image ? BS_BITMAP : 0),
                               x, 2, w, kToolbarHeight - 4, m_toolbarWnd, (HMENU)(UINT_PTR)id, nullptr, nullptr);
    if (image) ::SendMessageW(b, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)image);
    x += w + 2;
  }
  m_statusWnd = ::CreateWindowExW(0, u"Static", u"Ready", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, width, kStatusHeight,
                                  m_hWnd, (HMENU)(UINT_PTR)kStatusId, nullptr, nullptr);
  // OnCreateBars runs last, when the frame and its own bars exist; a result other than 0 makes the
  // whole load fail.
  return OnCreateBars() == 0;
}

void CFrameWnd::RecalcLayout() {
  RECT rc{};
  GetClientRect(&rc);
  int w = rc.right, h = rc.bottom;
  const int top = MenuHeight() + kToolbarHeight;
  // WM_SIZE can arrive while the frame is still being created, when the bars and the view do not
  // exist yet, so each is checked.
  if (m_menuWnd) ::MoveWindow(m_menuWnd, 0, 0, w, kMenuHeight, TRUE);
  if (m_toolbarWnd) ::MoveWindow(m_toolbarWnd, 0, MenuHeight(), w, kToolbarHeight, TRUE);
  if (m_statusWnd) ::MoveWindow(m_statusWnd, 0, h - kStatusHeight, w, kStatusHeight, TRUE);
  // The view gets what the bars leave over. In a very small frame that would be negative, so the
  // height is held at 0.
  if (m_pViewActive && m_pViewActive->m_hWnd)
    ::MoveWindow(m_pViewActive->m_hWnd, 0, top, w, std::max(0, h - top - kStatusHeight), TRUE);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, UINT nCode, CCmdUI* pUI) {
  // The view (and its document), then the frame, then the application.
  if (m_pViewActive && m_pViewActive->OnCmdMsg(nID, nCode, pUI)) return TRUE;
  // Asked separately so the document still gets commands while no view is active.
  if (m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pUI)) return TRUE;
  if (CWnd::OnCmdMsg(nID, nCode, pUI)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode, pUI);
}

BOOL CFrameWnd::IsCommandEnabled(UINT id) {
  CCmdUI ui;
  ui.m_nID = id;
  // This runs the update handler if there is one. A handler that leaves m_bHandled unset has not
  // decided, and the probe below does.
  if (OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &ui) && ui.m_bHandled) return ui.m_bEnabled;
  // Without an update handler a command is enabled when something handles it.
  CCmdUI probe;
  probe.m_nID = id;
  // Passing a CCmdUI with CN_COMMAND makes CCmdTarget::OnCmdMsg report the handler without running
  // it; a null pointer here would execute the command.
  return OnCmdMsg(id, CN_COMMAND, &probe) && probe.m_bHandled;
}

BOOL CFrameWnd::OnCommand(WPARAM wp, LPARAM lp) {
  UINT id = LOWORD(wp);
  // Control notifications carry the control's handle in lParam; menu, toolbar and accelerator
  // commands carry zero.
  if (!lp) {
    CloseMenu();
    // Menu, toolbar and accelerator commands run only while enabled.
    if (!IsCommandEnabled(id)) return TRUE;
    // The close is posted, so the window is destroyed only after this command has returned.
    if (id == ID_APP_EXIT) {
      ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      return TRUE;
    }
    return OnCmdMsg(id, CN_COMMAND, nullptr);
  }
  return CWnd::OnCommand(wp, lp);
}

BOOL CFrameWnd::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (msg == WM_SIZE) {
    RecalcLayout();
    *result = 0;
    return TRUE;
  }
  if (msg == WM_CLOSE) {
    ::DestroyWindow(m_hWnd);
    *result = 0;
    return TRUE;
  }
  // The children still exist at this point, so the view can release what depends on its window.
  // Only the main window ends the message loop, and the message then continues to the message map.
  if (msg == WM_DESTROY) {
    CloseMenu();
    if (m_pViewActive) m_pViewActive->OnDestroyView();
    if (AfxGetMainWnd() == this) ::PostQuitMessage(0);
  }
  return CWnd::OnWndMsg(msg, wp, lp, result);
}

HWND CFrameWnd::ToolbarButton(UINT id) const { return m_toolbarWnd ? ::GetDlgItem(m_toolbarWnd, (int)id) : nullptr; }

HWND CFrameWnd::MenuButton(int index) const { return m_menuWnd ? ::GetDlgItem(m_menuWnd, index) : nullptr; }

void CFrameWnd::CloseMenu() {
  // The members are cleared before the window is destroyed, so a call that comes in during the
  // destruction finds no open menu.
  HWND open = m_popupWnd;
  m_popupWnd = nullptr;
  m_popupIndex = -1;
  if (open) ::DestroyWindow(open);
}

void CFrameWnd::ShowMenu(int index) {
  // Must be taken before CloseMenu resets m_popupIndex. A click on the title of the open menu
  // therefore just closes it.
  bool same = index == m_popupIndex;
  CloseMenu();
  if (same || index < 0 || (size_t)index >= m_popups.size()) return;
  static const WCHAR kPopupClass[] = u"AfxMenuPopup";
  register_bar_class(kPopupClass, popup_proc);
  const Popup& p = m_popups[(size_t)index];
  // Three items and one separator make 2 + 3 * 20 + 6 = 68 pixels.
  int height = 2;
  for (UINT id : p.ids) height += id ? kItemHeight : 6;
  // The menu is a popup window, placed in screen coordinates, so the title's screen rectangle puts
  // it directly below the button.
  RECT title{};
  ::GetWindowRect(MenuButton(index), &title);
  // The frame is passed as owner, and popup_proc finds its way back to it through GW_OWNER.
  m_popupWnd = ::CreateWindowExW(0, kPopupClass, item_text(p.title).c_str(), WS_POPUP | WS_BORDER, title.left,
                                 title.bottom, kItemWidth, height, m_hWnd, nullptr, nullptr, nullptr);
  if (!m_popupWnd) return;
  m_popupIndex = index;
  int y = 1;
  for (UINT id : p.ids) {
    if (!id) {
      y += 6;
      continue;
    }
    CString text;
    for (const auto& item : m_menu)
      if (item.id == id) text = item.text;
    // The enabled state is set once, as the menu opens; OnCommand checks again when the item is
    // chosen.
    HWND b = ::CreateWindowExW(0, u"Button", item_text(text).c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 1, y,
                               kItemWidth - 2, kItemHeight, m_popupWnd, (HMENU)(UINT_PTR)id, nullptr, nullptr);
    ::EnableWindow(b, IsCommandEnabled(id));
    y += kItemHeight;
  }
  ::ShowWindow(m_popupWnd, SW_SHOW);
}

UINT CFrameWnd::Accelerator(WORD vk, bool ctrl, bool alt) const {
  // Modifiers must match exactly, so an entry for Ctrl+S does not fire on Ctrl+Alt+S. The result 0
  // means no accelerator.
  for (const auto& a : m_accels)
    if (a.vk == vk && a.ctrl == ctrl && a.alt == alt) return a.id;
  return 0;
}

void CFrameWnd::UpdateToolbar() {
  for (UINT id : m_toolbar) {
    HWND b = id ? ToolbarButton(id) : nullptr;
    if (!b) continue;
    BOOL on = IsCommandEnabled(id);
    // Touches the button only on a real change, as this runs on every idle pass and would
    // otherwise cause needless repainting.
    if ((::IsWindowEnabled(b) != FALSE) != (on != FALSE)) ::EnableWindow(b, on);
  }
}

// ----- view
BEGIN_MESSAGE_MAP(CView, CWnd)
END_MESSAGE_MAP()

void CView::OnPaint() {
  // The context lives until OnDraw has returned, and its destructor then ends the paint.
  CPaintDC dc(this);
  OnDraw(&dc);
}

BOOL CView::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  // A WM_PAINT entry in the message map takes precedence over OnDraw; the message then goes on to
  // the base class.
  if (msg == WM_PAINT && !FindEntry(WM_PAINT, 0, 0)) {
    OnPaint();
    *result = 0;
    return TRUE;
  }
  // Alt combinations arrive as WM_SYSKEYDOWN, so the kind of message supplies the Alt state, while
  // a negative GetKeyState means Ctrl is down. Keys without a match continue to the message map.
  if ((msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) && m_frame) {
    UINT id = m_frame->Accelerator((WORD)wp, ::GetKeyState(VK_CONTROL) < 0, msg == WM_SYSKEYDOWN);
    if (id) {
      ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(id, 1), 0);
      *result = 0;
      return TRUE;
    }
  }
  // Accelerators are looked up from the view's key messages, so a click has to bring the focus
  // back to it.
  if (msg == WM_LBUTTONDOWN) ::SetFocus(m_hWnd);
  return CWnd::OnWndMsg(msg, wp, lp, result);
}

// ----- template
CSingleDocTemplate::~CSingleDocTemplate() {
  // The frame goes first because its WM_DESTROY calls OnDestroyView on the view, which must still
  // exist; the view goes before the document it points to.
  m_frameObj.reset();  // destroys the frame's windows, the view's with them
  m_viewObj.reset();
  m_docObj.reset();
}

CFrameWnd* CSingleDocTemplate::OpenDocumentFile(LPCWSTR title, int width, int height) {
  m_docObj = m_doc();
  m_frameObj = m_frame();
  m_viewObj = m_view();
  // On this and the later failures the objects stay with the template, whose destructor frees
  // them.
  if (!m_docObj || !m_frameObj || !m_viewObj) return nullptr;
  CFrameWnd* f = m_frameObj.get();
  // The links are set before any window exists, because messages sent during creation may already
  // need them.
  f->m_pDocument = m_docObj.get();
  m_viewObj->m_pDocument = m_docObj.get();
  m_viewObj->m_frame = f;
  if (!f->LoadFrame(m_id, title, width, height)) return nullptr;
  // The 10 by 10 size is provisional; RecalcLayout sets the real one once the view is active.
  if (!m_viewObj->CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0, 10, 10, f->m_hWnd,
                           kViewId))
    return nullptr;
  f->m_pViewActive = m_viewObj.get();
  if (!m_viewObj->OnCreateView()) return nullptr;
  f->RecalcLayout();
  // The document is initialised before OnInitialUpdate, so the view's first update sees its
  // contents.
  if (!m_docObj->OnNewDocument()) return nullptr;
  m_viewObj->OnInitialUpdate();
  ::SetFocus(m_viewObj->m_hWnd);
  return f;
}
